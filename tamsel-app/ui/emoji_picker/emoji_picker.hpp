#pragma once

// The emoji picker: a search field with the skin-tone button, a row of section tabs, the grid
// of emoji nine to a row and a footer that previews the emoji under the pointer or the
// keyboard selection and offers "Add emoji". It never closes itself: it hands its host a
// picked text (a glyph in the chosen skin tone, or ":name:" for a custom emoji) or none when
// it should close without a choice, and the host closes it.
//
// Hosts either place an `EmojiPicker` themselves (the reaction popover) or call `show_picker`,
// which shows one as the window's popover and calls `done` exactly once.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QFont>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include "app/prefs.hpp"
#include "ui/emoji_picker/grid.hpp"
#include "ui/hit/hit.hpp"
#include "ui/hit/surface.hpp"
#include "ui/overlay/popover.hpp"

class QLineEdit;

namespace tamsel::ui {
class KeyMap;
namespace rows {
class RowList;
}
}  // namespace tamsel::ui

namespace tamsel::ui::emoji_picker {

inline constexpr int kWidth = 340;
inline constexpr int kHeight = 416;
inline constexpr int kRowHeight = 36;
inline constexpr int kGridHeight = 288;

// A picked text, or none: close without a choice.
using Done = std::function<void(std::optional<std::string>)>;

struct Options {
    // Where "Add emoji" dispatches "tamsel::AddCustomEmoji"; by default the application's.
    KeyMap* keys = nullptr;
    // The preferences read and written (skin tone, recents); by default the process's.
    prefs::Cell* prefs = nullptr;
};

class EmojiPicker final : public QWidget {
    Q_OBJECT
  public:
    explicit EmojiPicker(Done done, QWidget* parent = nullptr, Options options = {});
    ~EmojiPicker() override;

    // Builds the lists anew from the search text; the selection is kept within them.
    void rebuild();
    void step_rows(bool down);
    // Moves the selection along the flat item order.
    void step_items(int delta);
    // Records the use and hands the item's text to the host; nothing for an index past the end.
    void pick(std::size_t index);
    // The next skin tone (after dark, the default form again), saved in the preferences.
    void cycle_tone();
    // Scrolls the section's header to the top, when the section is shown and nothing is searched.
    void show_section(SectionKind kind);

    const Grid& grid() const { return grid_; }
    std::size_t selected() const { return selected_; }
    std::optional<std::size_t> hovered() const { return hovered_; }
    std::uint8_t skin_tone() const { return tone_; }
    QLineEdit* search() const { return search_; }
    rows::RowList* list() const { return list_; }
    // The tabs in order: "Frequently used", "Custom" when shown, then the groups.
    std::vector<SectionKind> tabs() const;
    // The tab drawn as active; none while searching.
    std::optional<SectionKind> active_tab();
    // The item the footer shows.
    std::optional<std::size_t> shown_item() const;
    // The header's, tabs' and footer's targets ("skin-tone", "emoji-tab-0", "add-emoji").
    const hit::Registry& targets();
    // The grid cells' targets ("emoji-12"), in the list viewport's coordinates.
    const hit::Registry& cells();

    QSize sizeHint() const override { return {kWidth, kHeight}; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    class Rows;

    bool on_key(const QKeyEvent& event);
    bool on_grid_mouse(QEvent& event);
    void searched();
    void add_emoji();
    void select(std::size_t index);
    void place_cells();
    void collect_targets();
    void paint_row(std::size_t row, QPainter& painter, const QRect& rect) const;
    void paint_footer(QPainter& painter, const QRectF& rect) const;

    Done done_;
    Options options_;
    Grid grid_;
    std::unique_ptr<Rows> rows_;
    QLineEdit* search_ = nullptr;
    rows::RowList* list_ = nullptr;
    std::size_t selected_ = 0;
    std::optional<std::size_t> hovered_;
    std::uint8_t tone_ = 0;
    // A tab's scroll until the person scrolls: the active tab follows it even where the list
    // cannot bring that header to the top.
    std::optional<std::size_t> pending_row_;
    hit::Registry targets_;
    hit::Registry cells_;
    hit::Clicks cell_clicks_;
    // The cell under the pointer.
    std::optional<std::size_t> pointer_cell_;
    QFont cell_font_;
    // The pointer over the header's, tabs' and footer's targets, and the one it hovers.
    std::unique_ptr<hit::Surface> surface_;
};

// Shows a picker as the popover of the anchor's window, beside `anchor` (in `anchor_widget`'s
// coordinates) on `side`, with the keyboard focus in its search field. `done` runs once, after
// the popover has closed: with the picked text, or with none when the picker was dismissed
// (Esc, a press outside it, "Add emoji", another popover or the window closing). The host
// gives the focus back to its text field in `done`. Returns the picker, which goes with the
// popover.
EmojiPicker* show_picker(QWidget* anchor_widget, QRect anchor, overlay::Side side, Done done,
                         Options options = {});

}  // namespace tamsel::ui::emoji_picker
