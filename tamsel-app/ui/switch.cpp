/*
 * Works out how the on/off switch looks and paints it, and makes a form's field label. switch_look
 * turns the palette and the flag into colours and a knob rectangle without drawing; paint_switch
 * moves that rectangle to its place and fills the track, the shadows and the knob in that order,
 * so each lies over the one before. Nothing is kept between calls but the shadow table, built on
 * first use.
 */
#include "ui/switch.hpp"

#include <array>

#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "ui/markup/fonts.hpp"
#include "ui/shadow.hpp"

namespace tamsel::ui {
namespace {

const std::array<Shadow, 2>& knob_shadows() {
    static const std::array<Shadow, 2> shadows = {{
        {QColor(0, 0, 0, 26), QPointF(0, 1), 3, 0},
        {QColor(0, 0, 0, 26), QPointF(0, 1), 2, -1},
    }};
    return shadows;
}

}  // namespace

SwitchLook switch_look(const theme::Palette& palette, bool on) {
    SwitchLook look;
    look.track = on ? palette.strong.color() : palette.outline.color();
    look.knob = on ? palette.on_strong.color() : palette.bg.color();
    // With a 32 px track, 2 px of padding and a 14 px knob, x is 16 when on and 2 when off; y is
    // (18 - 14) / 2 = 2 in both cases.
    const double x = on ? kSwitchSize.width() - kSwitchPadding - kSwitchKnob : kSwitchPadding;
    look.knob_rect = QRectF(x, (kSwitchSize.height() - kSwitchKnob) / 2, kSwitchKnob, kSwitchKnob);
    return look;
}

void paint_switch(QPainter& painter, const QPointF& top_left, const theme::Palette& palette,
                  bool on) {
    const SwitchLook look = switch_look(palette, on);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track(top_left, kSwitchSize);
    const double radius = kSwitchSize.height() / 2;
    QPainterPath path;
    path.addRoundedRect(track, radius, radius);
    painter.fillPath(path, look.track);
    const QRectF knob = look.knob_rect.translated(top_left);
    paint_shadow(painter, knob, kSwitchKnob / 2, knob_shadows());
    QPainterPath round;
    round.addEllipse(knob);
    painter.fillPath(round, look.knob);
    painter.restore();
}

QFont field_label_font() {
    return theme::pixel_font(markup::sans_family(), 13, 500);
}

QLabel* field_label(const theme::Palette& palette, const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Set explicitly, since a QLabel otherwise guesses the format and could read markup in the
    // text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(field_label_font());
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, palette.text.color());
    label->setPalette(colours);
    return label;
}

}  // namespace tamsel::ui
