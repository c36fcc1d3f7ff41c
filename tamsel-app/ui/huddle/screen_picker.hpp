#pragma once

// The screen picker of an X desktop without a screen-sharing dialog of its own: a small window
// that lists each screen (numbered, with its size) and the top-level windows (by title, with
// their size), with Share and Cancel. Up and Down move the choice, Enter or a double click
// shares it, Escape or closing the window cancels. Nothing is shared before a choice.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QString>
#include <QWidget>

#include "tamsel_media/screen.hpp"

class QScrollBar;

namespace tamsel::ui {
class SmallButton;
}

namespace tamsel::ui::huddle {

inline constexpr int kPickerWidth = 440;
inline constexpr int kPickerPadding = 20;
inline constexpr int kPickerRowHeight = 40;
inline constexpr int kPickerRowsShown = 8;

// What a row shows: the screen's number or the window's title made fit for one line (not yet
// elided nor isolated), and the size.
struct PickerRow {
    QString title;
    QString size;
    bool screen = false;
};
std::vector<PickerRow> picker_rows(const std::vector<tamsel_media::screen::Choice>& choices);

class PickerList;

class ScreenPicker : public QWidget {
    Q_OBJECT
  public:
    using Answer = std::function<void(std::optional<std::size_t>)>;
    // `answer` runs once: with the chosen row, or none when the picker is cancelled, closed or
    // let go of without a choice.
    ScreenPicker(std::vector<tamsel_media::screen::Choice> choices, Answer answer,
                 QWidget* parent = nullptr);
    ~ScreenPicker() override;

    std::size_t selected() const;
    void select(std::size_t row);
    // Answers and closes.
    void share();
    void cancel();
    // The title as drawn in a row of the list: elided to the row and isolated.
    QString drawn_title(std::size_t row) const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void finish(std::optional<std::size_t> row);

    std::vector<PickerRow> rows_;
    Answer answer_;
    PickerList* list_ = nullptr;
    SmallButton* share_ = nullptr;
    SmallButton* cancel_ = nullptr;
};

// The application's chooser: each question shows a picker on the UI thread, in place of the
// one before; a retired question closes its picker.
std::shared_ptr<tamsel_media::screen::Chooser> window_chooser();

}  // namespace tamsel::ui::huddle
