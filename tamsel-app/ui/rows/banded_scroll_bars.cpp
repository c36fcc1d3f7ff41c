/*
 * Draws a scroll bar as a series of short strips, each painted by the base style into one reused
 * image and then copied to its place. `whole_ratio` decides whether strips can land on whole
 * device pixels; if not, or if the bar fits in one strip, the base style paints directly.
 */
#include "ui/rows/banded_scroll_bars.hpp"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOption>

namespace tamsel::ui::rows {
namespace {

class BandedScrollBars : public QProxyStyle {
  public:
    static constexpr int kBandPx = 64;

    explicit BandedScrollBars(const QString& key) : QProxyStyle(key) {}

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget) const override {
        // Other controls and null arguments end up as 0, so neither pointer is followed before it
        // has been checked.
        const int whole = control == CC_ScrollBar && option && painter ? whole_ratio(*painter) : 0;
        // The band is in logical pixels: ratio 2 gives 32, and ratio 3 gives 21, which is 63
        // device rows.
        const int band = whole > 0 ? std::max(1, kBandPx / whole) : 0;
        if (band == 0 || option->rect.height() <= band) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        const QRect all = option->rect;
        QImage strip(QSize(all.width(), band) * whole, QImage::Format_ARGB32_Premultiplied);
        strip.setDevicePixelRatio(whole);
        // `bottom()` is the last row inside the rectangle. A bar of 100 rows at ratio 2 gets three
        // bands of 32 and one of 4.
        for (int top = all.top(); top <= all.bottom(); top += band) {
            const int height = std::min(band, all.bottom() + 1 - top);
            // The image still holds the previous band.
            strip.fill(Qt::transparent);
            {
                QPainter p(&strip);
                p.setRenderHints(painter->renderHints());
                p.setFont(painter->font());
                p.setPen(painter->pen());
                p.setBrush(painter->brush());
                // The style still lays out the whole bar; the shift brings this band to the
                // image's origin, and the image's edges cut off the rest.
                p.translate(-all.left(), -top);
                QProxyStyle::drawComplexControl(control, option, &p, widget);
            }
            // The source rectangle counts device pixels, hence the factor.
            painter->drawImage(QPoint(all.left(), top), strip,
                               QRect(0, 0, all.width() * whole, height * whole));
        }
    }

  private:
    // The painter's device pixel ratio when it is whole and the painter moves by whole pixels
    // only; else 0.
    static int whole_ratio(const QPainter& painter) {
        const QTransform& t = painter.transform();
        if (t.type() > QTransform::TxTranslate || t.dx() != std::round(t.dx()) ||
            t.dy() != std::round(t.dy()) || !painter.device())
            return 0;
        const qreal ratio = painter.device()->devicePixelRatio();
        const int whole = static_cast<int>(std::lround(ratio));
        return whole >= 1 && std::abs(ratio - whole) < 1e-9 ? whole : 0;
    }
};

}  // namespace

QStyle* banded_scroll_bars() {
    // Becomes null when the application deletes the style, so a later call makes a new one.
    static QPointer<BandedScrollBars> style;
    if (!style) {
        style = new BandedScrollBars(QApplication::style()->name());
        style->setParent(qApp);
    }
    return style;
}

}  // namespace tamsel::ui::rows
