#pragma once

// Drawing the sidebar's pieces from its model: the panel, the top bar and the "jump-to" field,
// the rows of the scrolling list, the update card and the own card. Sizes are logical px.

#include <cstddef>

#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QSizeF>
#include <QString>

#include "app/theme.hpp"
#include "ui/sidebar/model.hpp"

class QPainter;

namespace tamsel::ui::sidebar {

inline constexpr double kPanelWidth = 248;
inline constexpr double kOuterMargin = 8;   // top, bottom and left of the panel
inline constexpr double kPanelPadding = 8;  // right, bottom and left inside it
inline constexpr double kPanelRadius = 10;
inline constexpr double kPanelAlpha = 0.78;  // no translucent backdrop on this desktop
// The top bar's left inset; the wide inset of other desktops makes room for window buttons.
inline constexpr double kTopBarInset = 12;
inline constexpr double kTopBarHeight = 52;
inline constexpr double kJumpHeight = 30;
inline constexpr double kJumpBelow = 8;
inline constexpr double kRowHeight = 28;
inline constexpr double kHeaderAbove = 12;
inline constexpr double kAddButton = 22;
inline constexpr double kUpdateCardHeight = 44;
inline constexpr double kCardBelow = 8;
inline constexpr double kMeCardAbove = 8;
inline constexpr double kMeCardHeight = 46;
// The whole column: the panel and its outer margin.
inline constexpr int kColumnWidth = static_cast<int>(kOuterMargin + kPanelWidth);

// Where the fixed parts of the column lie, in the column's coordinates.
struct Frame {
    QRectF panel;
    QRectF top_bar;
    QRectF compose;
    QRectF jump;
    QRectF list;
    QRectF card;    // the huddle card; empty without a joined huddle
    QRectF update;  // empty without a release
    QRectF footer;  // the block with the top border; empty while `me` is unknown
    QRectF me;

    bool operator==(const Frame&) const = default;
};
Frame frame(QSizeF size, const Model& model);

// A row's height in the list.
int row_height(const Row& row);
// The "+" button of a section header inside the row's rect.
QRectF add_button_rect(const QRectF& row_rect);
// The header's own 28 px line inside its row's rect (below the margin).
QRectF header_line(const QRectF& row_rect);
// The live-huddle wave of a conversation row, when it shows one.
QRectF wave_rect(const QRectF& row_rect, const Row& row);

// `hovered` holds the ids of the targets under the pointer (with hover groups).
void paint_panel(QPainter& painter, const Frame& frame, const theme::Palette& palette);
void paint_top(QPainter& painter, const Frame& frame, const theme::Palette& palette,
               const QString& workspace, const QSet<QString>& hovered);
void paint_row(QPainter& painter, const QRectF& rect, const Row& row, const theme::Palette& palette,
               const QSet<QString>& hovered);
void paint_update_card(QPainter& painter, const QRectF& rect,
                       const tamsel_core::account::AppRelease& r, const theme::Palette& palette,
                       bool hovered);
void paint_me_card(QPainter& painter, const Frame& frame, const MeCard& me,
                   const theme::Palette& palette, bool hovered);

// The square standing for a group conversation: the number of others, uncapped.
void group_leading(QPainter& painter, const QPointF& top_left, const theme::Palette& palette,
                   std::size_t count);
// The bell-off mark of a muted conversation, 12 × 12.
void muted_mark(QPainter& painter, const QPointF& top_left, const theme::Palette& palette);

}  // namespace tamsel::ui::sidebar
