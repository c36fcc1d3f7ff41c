#pragma once

// Drop shadows of rounded boxes, as the design gives them (colour, offset, blur, spread): the
// blur is a Gaussian of half the blur radius, drawn only outside the box. The blurred pictures
// are kept by shape and colour, so a panel that repaints each frame blurs once, and a box larger
// than its corners and blur need is drawn from a small picture with its middle stretched, so a
// panel that grows or shrinks does not blur again.

#include <array>
#include <span>

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>

class QPainter;

namespace tamsel::ui {

struct Shadow {
    QColor colour;
    QPointF offset;
    double blur = 0;
    double spread = 0;
};

// The two fixed shadows under overlay panels, cards, menus and the ring banner; the same in
// light and dark appearance.
const std::array<Shadow, 2>& panel_shadows();

// Paints the shadows in order under a box of corner radius `radius`.
void paint_shadow(QPainter& painter, const QRectF& box, double radius,
                  std::span<const Shadow> shadows = panel_shadows());

// The same, drawn from one picture of all the shadows kept for the box's size, radius and
// position within a device pixel: for a box painted again and again at one size, like a card.
void paint_kept_shadow(QPainter& painter, const QRectF& box, double radius,
                       std::span<const Shadow> shadows = panel_shadows());

// Where the shadows of a box can fall: what to repaint when the box moves or changes size.
QRectF shadow_bounds(const QRectF& box, std::span<const Shadow> shadows = panel_shadows());

// One shadow's picture of a box of that size for a pixel ratio, and where it is drawn against the
// box's top left.
struct ShadowImage {
    QImage image;
    QRectF rect;
};
ShadowImage shadow_image(const QSizeF& box, double radius, const Shadow& shadow, double ratio);

}  // namespace tamsel::ui
