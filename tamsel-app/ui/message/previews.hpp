#pragma once

// A link preview card under a message: a bar down its left side, the site, the title as a link
// (two lines at most), the description (three lines at most) and the preview picture, as a
// square thumbnail beside the text or, when it is wide, as a larger picture under it. The
// author of the message sees a remove button while the pointer is over the card.

#include <string>
#include <string_view>
#include <vector>

#include <QRectF>
#include <QString>
#include <QStringList>

#include "app/theme.hpp"
#include "tamsel_proto/model/file.hpp"
#include "ui/message/attachments.hpp"

class QPainter;

namespace tamsel::ui::previews {

namespace model = tamsel_proto::model;

inline constexpr double kMaxWidth = 480;
inline constexpr double kThumb = 72;
inline constexpr double kWideWidth = 400;
inline constexpr double kWideMaxHeight = 220;
inline constexpr double kRemove = 22;

// At least 400 px wide and at least 1.25 times as wide as high.
bool is_wide(const model::FileInfo& image);

// Only http and https links leave the program; anything else is refused with a warning.
bool openable(std::string_view url);
// Opens the link in the default browser when it is openable; false when refused.
bool open(std::string_view url);

// The card's ids, made from the caller's card id ("m-", the message id, "-", the index).
struct Ids {
    QString card, title, picture, remove;
};
Ids ids_of(const QString& card_id);

// The card laid out for a width, relative to its top-left corner.
struct Layout {
    Ids ids;
    QRectF card;
    QStringList site, title, description;  // the lines shown
    QRectF site_rect, title_rect, description_rect;
    QRectF picture;  // empty without a picture
    bool wide = false;
    QRectF remove;  // empty unless own
    double height = 0;
};

Layout layout(const model::LinkPreview& preview, const QString& card_id, bool own, double width);

// `hovered` is the element id under the pointer; `card_hovered` whether it is over the card.
void paint(QPainter& painter, const attachments::PictureArgs& args,
           const model::LinkPreview& preview, const Layout& layout, QPointF origin,
           const QString& hovered, bool card_hovered);

// The lines of a plain text wrapped at `width`, at most `max_lines`, the last one elided when
// the text goes on; line breaks in the text count as spaces.
QStringList clamp_lines(const QString& text, const QFont& font, double width, int max_lines);

}  // namespace tamsel::ui::previews
