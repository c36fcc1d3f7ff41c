#pragma once

// The building blocks of the settings pane, as geometry and painting: a row (a title, an
// optional description and a control at its right end), a card (rows in a bordered box with
// a divider between two rows) and the time stepper of the quiet hours.

#include <cstdint>
#include <vector>

#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include "app/theme.hpp"

class QPainter;

namespace tamsel::ui::settings {

inline constexpr double kRowPadY = 12;
inline constexpr double kRowPadX = 16;
inline constexpr double kRowGap = 16;
inline constexpr double kTitleGap = 2;
inline constexpr double kDescriptionLine = 16;
inline constexpr double kCardRadius = 10;
inline constexpr double kDividerMargin = 16;

QFont row_title_font();
QFont row_description_font();

// One row laid out at a width: the title line, the description's lines, the control's box.
struct RowLayout {
    double height = 0;
    QRectF title;
    std::vector<QString> description;
    QPointF description_at;  // the top left of the first line
    QRectF control;
};

RowLayout row_layout(const QString& description, const QSizeF& control, double width);
// Paints the title and the description; the caller paints the control into its box.
void paint_row(QPainter& painter, const QPointF& top_left, const theme::Palette& palette,
               const QString& title, const RowLayout& row);

// A card of rows of these heights: its box, each row's box and the dividers, only between two
// consecutive rows.
struct CardLayout {
    QRectF box;
    std::vector<QRectF> rows;
    std::vector<QRectF> dividers;
};

CardLayout card_layout(const QPointF& top_left, double width, const std::vector<double>& heights);
void paint_card(QPainter& painter, const theme::Palette& palette, const CardLayout& card);

// Stepper values are minutes of the day; a step moves by half an hour and wraps at midnight.
inline constexpr int kDayMinutes = 1440;
inline constexpr int kStepMinutes = 30;
// Where a step of -1 (back) or +1 (forward) from `minutes` lands, within 0 … 1439; a value of
// a day or more, as a server may send, counts modulo the day.
std::uint16_t stepped(std::uint16_t minutes, int direction);

struct StepperLayout {
    QSizeF size;
    QRectF back;
    QRectF value;
    QRectF forward;
};

StepperLayout stepper_layout();
// `hovered`: 0 the back button, 1 the forward button, -1 neither.
void paint_stepper(QPainter& painter, const QPointF& top_left, const theme::Palette& palette,
                   std::uint16_t minutes, int hovered);

}  // namespace tamsel::ui::settings
