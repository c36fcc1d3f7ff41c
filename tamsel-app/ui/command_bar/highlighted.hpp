#pragma once

// A label with the byte ranges a match found drawn in a style of the caller's choosing: the
// label as Qt text and one format range per matched range, in UTF-16 positions of that text.
// Used for the labels of the command bar, the channel browser and the people picker.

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

// Lays the layout's text out as one line, unwrapped, in the formats given.
QTextLine one_line(QTextLayout& layout, const QList<QTextLayout::FormatRange>& formats);

// Draws the styled label on one 18 px line from `at` (the line's top left) in the painter's pen,
// at most `room` wide: what goes further is clipped, within the rows `band` (its top and
// height). Returns the width drawn.
double draw_line(QPainter& p, const Styled& styled, const QFont& font, QPointF at, double room,
                 const QRectF& band);

}  // namespace tamsel::ui::fuzzy
