#pragma once

// The home list's pieces of drawing: the colours it names, rows, pills, the header and
// chips, the empty and loading states, and the raised shadow of its toast and menu.

#include <array>
#include <optional>
#include <vector>

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>

#include "app/theme.hpp"
#include "tamsel_proto/model/user.hpp"
#include "ui/home/model.hpp"
#include "ui/shadow.hpp"

class QPainter;

namespace tamsel::ui::home {

inline constexpr int kWidth = 372;
inline constexpr int kHeaderHeight = 52;
inline constexpr int kChipsHeight = 34;
inline constexpr int kMenuWidth = 220;
inline constexpr int kToastHeight = 36;
inline constexpr int kListPadding = 8;

// The colours the design names, taken from the palette's entries.
struct Colours {
    QColor background, surface, subtle, selected, highlight, border, text, text_secondary,
        text_muted, accent, accent_subtle, accent_text, danger, danger_subtle;
};
Colours colours(const theme::Palette& palette);

QFont font_px(double px, int weight);
const std::array<Shadow, 2>& raised_shadows();

// Pill tones: new-message counts, row badges, an overdue reminder.
enum class Tone : std::uint8_t { Accent = 0, Neutral = 1, Danger = 2 };
QSizeF pill_size(const QString& text);
void paint_pill(QPainter& painter, QPointF top_left, const Colours& colours, const QString& text,
                Tone tone);

// The row's box inside the list's side padding.
QRectF row_box(const QRectF& rect);
int row_height(const Row& row, int width);
struct RowLook {
    bool selected = false;
    bool hovered = false;
    QString time;
};
void paint_row(QPainter& painter, const QRect& rect, const theme::Palette& palette, const Row& row,
               const tamsel_proto::model::User* user, const RowLook& look);

struct Header {
    QRectF title;
    std::optional<QRectF> show_done;
    std::optional<QRectF> all_done;
    struct PlacedChip {
        HomeFilter value;
        QString label;
        QRectF rect;
    };
    std::vector<PlacedChip> chips;
};
Header layout_header(HomeTab tab, HomeFilter filter, bool any_rows, int width);
void paint_header(QPainter& painter, const Colours& colours, const Header& header, HomeTab tab,
                  HomeFilter filter, const QString& hovered);

void paint_state(QPainter& painter, const Colours& colours, const QRect& area,
                 const EmptyState& state);

}  // namespace tamsel::ui::home
