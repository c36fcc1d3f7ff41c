#pragma once

// A person's status emoji as drawn after their name (sidebar, message rows, directory,
// details panel, status editor): a custom emoji's picture, or the text with its shortcodes
// turned into glyphs. Nothing when there is nothing to show, so that a caller can place the
// result straight into a row; the badge keeps its size there and never shrinks.

#include <optional>
#include <string_view>

#include <QFont>
#include <QImage>
#include <QPointF>
#include <QSizeF>
#include <QString>

class QPainter;

namespace tamsel::ui::status {

struct EmojiBadge {
    // A picture (drawn size × size) or, when it is null, the text.
    QImage picture;
    QString text;
    double size = 0;     // the box's height in px, and a picture's width
    double font_px = 0;  // 0.9 × size for a text
    QFont font;

    bool is_picture() const { return !picture.isNull(); }
    double line_height() const { return size; }
    // A picture's square, or the text's advance by one line.
    QSizeF box() const;
    void paint(QPainter& painter, const QPointF& top_left) const;
};

// The badge of a stored status emoji at a box size in px (22 in the status editor, 16 in the
// details panel and on a person's page, 15 in rows, 14 in lists). An empty text gives none, and
// so does a registered custom emoji whose picture has not loaded yet.
std::optional<EmojiBadge> emoji_badge(std::string_view text, double size);

}  // namespace tamsel::ui::status
