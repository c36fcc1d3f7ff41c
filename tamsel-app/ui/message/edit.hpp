#pragma once

// Editing a message in place. The editor is the composer in edit mode (Enter saves, Escape
// cancels, a blank text cancels too; mentions stay chips) with a line under it for a save that
// failed. `Editing` keeps at most one editor for a list of messages: submitting closes the editor
// at once and sends one edit request; when the server refuses or cannot be reached, the editor
// opens again on the message with the text that was submitted and the line "Couldn't save. Check
// your connection.", so that nothing typed is lost.

#include <functional>
#include <optional>
#include <string>

#include <QPointer>
#include <QWidget>
#include <boost/asio/awaitable.hpp>

#include "tamsel_core/client/client.hpp"
#include "tamsel_proto/ids.hpp"
#include "tamsel_proto/model/message.hpp"
#include "ui/composer/composer.hpp"
#include "ui/spawn.hpp"

namespace tamsel::ui::message {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;

// The edit request; its outcome only tells whether the server took the text.
using EditCall =
    std::function<boost::asio::awaitable<bool>(ids::ChannelId, ids::MessageId, std::string text)>;
// `edit_message` through the engine, logging a failure as "edit failed".
EditCall engine_edit(const tamsel_core::client::Client& client);

// Whether the text is nothing but white space.
bool blank(const std::string& text);

class Editor final : public QWidget {
    Q_OBJECT
  public:
    enum class Event { Submit, Cancel };
    Editor(const tamsel_core::client::Client& client, const std::string& text,
           std::function<void(Event, std::string)> events, QWidget* parent = nullptr,
           composer::ComposerOptions options = {});

    composer::Composer& composer() { return *composer_; }
    // Shows or hides the line of a failed save.
    void set_failed(bool failed);
    bool failed() const { return failed_; }
    void focus();
    QSize sizeHint() const override;

  Q_SIGNALS:
    // The editor's height changed.
    void resized();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void place();

    composer::Composer* composer_;
    std::function<void(Event, std::string)> events_;
    bool failed_ = false;
};

class Editing final : public QObject {
    Q_OBJECT
  public:
    // The editor is made a child of `host`; its owner places it.
    // The request runs where `where` runs it (the engine's runtime).
    Editing(QWidget* host, tamsel_core::client::Client client, ids::ChannelId channel,
            EditCall call, Runner where);
    ~Editing() override;

    // Opens the editor on the message with the text; an editor of another message closes
    // without sending anything.
    void start(const ids::MessageId& id, const std::string& text);
    // Closes the editor without sending anything.
    void stop();

    const std::optional<ids::MessageId>& id() const { return id_; }
    Editor* editor() const { return editor_; }

  Q_SIGNALS:
    // The editor opened, closed or moved to another message.
    void changed();

  private:
    void open(const ids::MessageId& id, const std::string& text, bool failed);
    void drop();
    void submitted(std::string text);

    QPointer<QWidget> host_;
    tamsel_core::client::Client client_;
    ids::ChannelId channel_;
    EditCall call_;
    Runner where_;
    std::optional<ids::MessageId> id_;
    QPointer<Editor> editor_;
};

}  // namespace tamsel::ui::message
