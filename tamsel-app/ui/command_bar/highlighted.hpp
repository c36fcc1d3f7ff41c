#pragma once

// A label with the byte ranges a match found drawn in a style of the caller's choosing: the
// label as Qt text and one format range per matched range, in UTF-16 positions of that text.
// Used for the labels of the command bar, the channel browser and the people picker.

#include <memory>
#include <span>
#include <string_view>

#include <QFont>
#include <QList>
#include <QRectF>
#include <QString>
#include <QTextCharFormat>
#include <QTextLayout>

#include "ui/fuzzy/fuzzy.hpp"

class QPainter;

namespace tamsel::ui::fuzzy {

struct Styled {
    QString text;
    QList<QTextLayout::FormatRange> formats;
};

// Ranges that do not fit the label or do not ascend are left out.
Styled highlighted(std::string_view label, std::span<const Range> ranges,
                   const QTextCharFormat& style);

// Lays the label out on one line of the layout in the font; a label wider than `width` is cut
// at the end with "…", keeping the emphasis of what stays.
QTextLine lay_out_line(QTextLayout& layout, Styled& styled, const QFont& font, double width);

// A label laid out by lay_out_line once, for drawing as often as needed.
struct LaidLine {
    std::unique_ptr<QTextLayout> layout;
    double width = 0;   // natural, at most the room
    double height = 0;  // of the line
};
LaidLine lay_out(Styled styled, const QFont& font, double room);

// Draws the laid-out label on one 18 px line from `at` (the line's top left) in the painter's
// pen, within the rows `band` (its top and height). Returns the width drawn.
double draw(QPainter& p, const LaidLine& line, QPointF at, const QRectF& band);

// Draws the styled label as `draw` does, cut with "…" to at most `room` wide.
double draw_line(QPainter& p, Styled styled, const QFont& font, QPointF at, double room,
                 const QRectF& band);

}  // namespace tamsel::ui::fuzzy
