#pragma once

// The key-hint pill ("Ctrl+K", "Esc", "1"): 20 px high, 6 px padding at the sides, a 1 px
// `border_strong` outline with 3 px corners, the text at 11 px in `text_muted`, no fill.

#include <QFont>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include "app/theme.hpp"

class QPainter;

namespace tamsel::ui::command_bar {

inline constexpr double kKeycapHeight = 20;
inline constexpr double kKeycapPadding = 6;
inline constexpr double kKeycapRadius = 3;
inline constexpr double kKeycapTextPx = 11;

QFont keycap_font();
// The text's advance, the padding and the border by the fixed height.
QSizeF keycap_size(const QString& text);
void paint_keycap(QPainter& painter, const QPointF& top_left, const theme::Palette& palette,
                  const QString& text);

}  // namespace tamsel::ui::command_bar
