/*
 * Turns a sign-in outcome into up to three pieces of text and paints them below the brand image as
 * one centred stack. The constructor derives the first text, and `set_lines` swaps it and
 * schedules a repaint. `paintEvent` measures the whole stack first and then draws it from the top,
 * so the sizes and gaps in both passes must agree. Colours are read at each paint, which is why a
 * change of appearance needs nothing but an update.
 */
#include "ui/placeholder/placeholder.hpp"

#include <QPainter>

#include "assets.hpp"
#include "theme.hpp"
#include "ui/markup/fonts.hpp"

namespace tamsel::ui {
namespace {

constexpr int kBrandPx = 72;

// Any outcome other than success or failure gets the headline alone, with `failed` left false.
Placeholder::Lines lines_for(const dev::Outcome& outcome) {
    Placeholder::Lines lines;
    if (const auto* ok = std::get_if<dev::Succeeded>(&outcome)) {
        lines.headline = QStringLiteral("Signed in");
        lines.detail = QString::fromStdString(ok->user.id.to_string());
        lines.note = QString::fromStdString(ok->server);
    } else if (const auto* failed = std::get_if<dev::Failed>(&outcome)) {
        lines.headline = QStringLiteral("Not signed in");
        lines.note = QString::fromStdString(dev::failure_message(*failed));
        lines.failed = true;
    } else {
        lines.headline = QStringLiteral("Not signed in");
    }
    return lines;
}

}  // namespace

Placeholder::Placeholder(const dev::Outcome& outcome, QWidget* parent)
    : QWidget(parent), lines_(lines_for(outcome)) {
    setWindowTitle(QStringLiteral("Tamsel"));
    setMinimumSize(360, 260);
    const auto png = assets::assets().load(assets::kBrandPath);
    // When the load fails or yields nothing, `brand_` stays null and the window works without the
    // picture.
    if (png && png.value()) brand_.loadFromData(*png.value(), "PNG");
    // `update` has overloads that take an area; `qOverload<>` picks the one without arguments.
    connect(&theme::Appearance::global(), &theme::Appearance::changed, this,
            qOverload<>(&QWidget::update));
}

void Placeholder::set_lines(Lines lines) {
    lines_ = std::move(lines);
    update();
}

void Placeholder::paintEvent(QPaintEvent*) {
    const theme::Palette& p = theme::tokens().palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.fillRect(rect(), p.bg.color());

    const QString sans = markup::sans_family();
    const QFont headline = theme::pixel_font(sans, 20, 600);
    const QFont detail = theme::pixel_font(markup::mono_family(), 13);
    const QFont note = theme::pixel_font(sans, 13);
    // 32 pixels stay free on each side, so the minimum width of 360 leaves 296 for text.
    const int width = this->width() - 64;
    const int left = 32;

    // Stack the pieces and centre the stack vertically.
    const int gap = 12;
    const QFontMetrics hm(headline), dm(detail), nm(note);
    // The note may wrap, so its height depends on the width. The flags and width must equal those
    // of the drawing call below, or the reserved height would not fit the text.
    const QRect note_box = nm.boundingRect(QRect(0, 0, width, 10000),
                                           Qt::AlignHCenter | Qt::TextWordWrap, lines_.note);
    // An empty detail or note takes neither its height nor its gap.
    int height = kBrandPx + 20 + hm.height();
    if (!lines_.detail.isEmpty()) height += gap + dm.height();
    if (!lines_.note.isEmpty()) height += gap + note_box.height();
    // A stack taller than the window starts 16 pixels down and runs out at the bottom, which keeps
    // the brand in view.
    int y = std::max(16, (this->height() - height) / 2);

    if (!brand_.isNull())
        painter.drawPixmap(QRect((this->width() - kBrandPx) / 2, y, kBrandPx, kBrandPx), brand_);
    // The space is used up even without a picture, as the measured height includes it.
    y += kBrandPx + 20;

    painter.setFont(headline);
    painter.setPen(p.text.color());
    painter.drawText(QRect(left, y, width, hm.height()), Qt::AlignHCenter, lines_.headline);
    y += hm.height();

    if (!lines_.detail.isEmpty()) {
        y += gap;
        painter.setFont(detail);
        painter.setPen(p.text_secondary.color());
        // A long id loses its middle, so both its ends stay readable.
        painter.drawText(QRect(left, y, width, dm.height()), Qt::AlignHCenter,
                         dm.elidedText(lines_.detail, Qt::ElideMiddle, width));
        y += dm.height();
    }
    if (!lines_.note.isEmpty()) {
        y += gap;
        painter.setFont(note);
        painter.setPen(lines_.failed ? p.danger.color() : p.text_muted.color());
        painter.drawText(QRect(left, y, width, note_box.height()),
                         Qt::AlignHCenter | Qt::TextWordWrap, lines_.note);
    }
}

}  // namespace tamsel::ui
