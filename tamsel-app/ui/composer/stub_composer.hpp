#pragma once

// A plain-text composer that stands in until the real one exists: the text as typed is its
// wire text (references it cannot show are kept as they are), Enter submits, Shift+Enter
// breaks the line, Escape cancels, and every change of the text is reported. Files handed to it
// are kept as paths; it uploads nothing, so a submit carries no file records.

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include <QPlainTextEdit>

#include "tamsel_proto/model/file.hpp"

namespace tamsel::ui::composer {

namespace composer_event {
struct Submit {
    std::string text;  // wire form, trailing white space removed
    std::vector<tamsel_proto::model::FileInfo> files;
};
struct Cancel {};
struct Changed {};
}  // namespace composer_event
using ComposerEvent =
    std::variant<composer_event::Submit, composer_event::Cancel, composer_event::Changed>;

class StubComposer final : public QPlainTextEdit {
    Q_OBJECT
  public:
    StubComposer(const std::string& placeholder, std::function<void(ComposerEvent)> events,
                 QWidget* parent = nullptr);

    // Loads the text without reporting a change.
    void set_wire_text(const std::string& text);
    std::string wire_text() const;
    void add_paths(const std::vector<std::string>& paths);
    const std::vector<std::string>& paths() const { return paths_; }
    void focus();

    QSize sizeHint() const override;

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void submit();

    std::function<void(ComposerEvent)> events_;
    std::vector<std::string> paths_;
    bool silent_ = false;
};

}  // namespace tamsel::ui::composer
