#pragma once

// A stroke icon of the program's assets ("icons/inbox.svg"), tinted with one colour. The
// pictures are drawn for the painter's pixel ratio and kept, so painting one in every row
// costs a lookup.

#include <string_view>

#include <QColor>
#include <QImage>
#include <QRectF>

class QPainter;

namespace tamsel::ui {

inline constexpr double kIconPx = 16;

// The icon drawn at `size` logical px for the pixel ratio, every pixel in `colour` at the
// icon's coverage; a null image for a path that is no asset.
QImage icon_image(std::string_view path, const QColor& colour, double size, double ratio);

// Paints the icon into the square `rect` (kIconPx unless a caller sizes it otherwise).
void paint_icon(QPainter& painter, const QRectF& rect, std::string_view path, const QColor& colour);

}  // namespace tamsel::ui
