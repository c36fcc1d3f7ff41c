#pragma once

// Two small drawings that forms and panels share: the on/off switch (the details panel's mute
// row, the new-channel dialog's "Make private", the settings window's switch rows) and a
// form's field label. Both only draw: the caller makes the surrounding row clickable, flips
// its own flag and draws again.

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include "app/theme.hpp"

class QLabel;
class QPainter;
class QWidget;

namespace tamsel::ui {

inline constexpr QSizeF kSwitchSize{32, 18};
inline constexpr double kSwitchPadding = 2;
inline constexpr double kSwitchKnob = 14;

struct SwitchLook {
    QColor track;  // the accent colour when on, the control colour when off
    QColor knob;   // on-accent when on, the surface when off
    // Within the track's box at (0, 0): at the end when on, at the start when off.
    QRectF knob_rect;
};

SwitchLook switch_look(const theme::Palette& palette, bool on);

// Paints the switch with its top left at the point: a fully rounded track, the knob with its two
// small shadows.
void paint_switch(QPainter& painter, const QPointF& top_left, const theme::Palette& palette,
                  bool on);

// A field label: 13 px, weight 500, in the text colour.
QFont field_label_font();
QLabel* field_label(const theme::Palette& palette, const QString& text, QWidget* parent = nullptr);

}  // namespace tamsel::ui
