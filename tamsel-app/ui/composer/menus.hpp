#pragma once

// The mention and emoji menus of a composer: a panel that floats above the composer's box, 8 px
// in from its left edge and 6 px above it (6 px below it where the window has no room above). The
// widget lives on the composer's window so that it is not clipped to the box, never takes the focus
// (the text area keeps it and steers the menu) and goes with the composer.

#include <cstddef>
#include <functional>
#include <variant>

#include <QWidget>

#include "ui/composer/composer.hpp"
#include "ui/hit/hit.hpp"

namespace tamsel::ui::composer {

inline constexpr int kMenuPadding = 4;
inline constexpr int kMenuHeader = 24;
inline constexpr int kMenuRow = 32;
// Room around the panel for its shadow, and the gap under it down to the box.
inline constexpr int kShadowSide = 36;
inline constexpr int kShadowTop = 24;

class MenuWidget final : public QWidget {
    Q_OBJECT
  public:
    MenuWidget(QWidget* window, std::function<void(std::size_t)> clicked);

    void show_menu(std::variant<MentionMenu, EmojiMenu> menu);
    // Places the panel against the box, both in the window's coordinates: above it, or below
    // it when there is no room above inside `bounds`, and slid sideways to stay inside them.
    void place(const QRect& box, const QRect& bounds);
    // Whether the panel lies below the box.
    bool below() const { return below_; }
    // The panel in the widget's coordinates.
    QRect panel() const;
    static int panel_height(std::size_t rows);
    const hit::Registry& targets() const { return targets_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    std::size_t rows() const;
    void collect_targets();

    std::function<void(std::size_t)> clicked_;
    std::variant<MentionMenu, EmojiMenu> menu_;
    bool below_ = false;
    hit::Registry targets_;
    hit::Clicks clicks_;
};

// The second label of a group row: its name and how many people it has.
std::string group_detail(const tamsel_proto::model::UserGroup& group);
// The label of an emoji row: ":" and the custom name, the first shortcode or the name, and ":".
std::string emoji_label(const EmojiItem& item);

}  // namespace tamsel::ui::composer
