/*
 * Works out how a user's avatar looks and draws it, in two separate steps. look turns a palette,
 * an id, an optional user and a size into a Look of plain values, and paint draws that Look
 * without consulting the user or the palette again. look_now sits in front of look and settles
 * from the system clock whether the do-not-disturb badge is due. The colour depends on the id
 * alone, so it is there even when the user is not known, while the initials come from the name,
 * decoded and upper-cased through ICU.
 */
#include "ui/avatar/avatar.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include <QPainter>

#include "ui/clock/clock.hpp"
#include "ui/icon.hpp"
#include "ui/markup/fonts.hpp"

namespace tamsel::ui::avatar {
namespace {

constexpr UChar32 kReplacement = 0xFFFD;

// Decodes UTF-8 without ever failing: ill-formed bytes become the replacement character. There are
// never more characters than bytes, so the reserve is enough.
std::vector<UChar32> code_points(std::string_view s) {
    std::vector<UChar32> out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        // No character takes more than four bytes, so ICU's 32-bit index never sees the rest.
        const auto length = static_cast<std::int32_t>(std::min<std::size_t>(s.size() - i, 4));
        std::int32_t at = 0;
        UChar32 c = 0;
        // Moves at forward by at least one byte even on ill-formed input, which is what ends the
        // loop, and gives a negative c for it. The bytes C3 A9 give one character and advance by
        // two.
        U8_NEXT(s.data() + i, at, length, c);
        i += static_cast<std::size_t>(at);
        out.push_back(c < 0 ? kReplacement : c);
    }
    return out;
}

bool white_space(UChar32 c) {
    // The range from tab to carriage return covers the line feed, vertical tab and form feed too.
    // Beyond ASCII the Unicode property decides, so a no-break space also separates words.
    if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
    return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) != 0;
}

// The full, language-independent upper-case mapping of one character taken alone.
void append_upper(UChar32 c, std::u16string& out) {
    if (c < 0x80) {
        out.push_back(static_cast<char16_t>(c >= 'a' && c <= 'z' ? c - 32 : c));
        return;
    }
    // Two units hold any code point, which matters because the unsafe append checks no bounds.
    UChar source[2];
    std::int32_t n = 0;
    U16_APPEND_UNSAFE(source, n, c);
    // One character can grow when upper-cased, as ß becomes SS, so there is room for more than its
    // own units.
    UChar mapped[16];
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t m = u_strToUpper(mapped, 16, source, n, "", &status);
    // If the mapping fails, the character is kept as it was, so something is appended in every
    // case.
    if (U_FAILURE(status) || m <= 0) {
        out.append(reinterpret_cast<const char16_t*>(source), static_cast<std::size_t>(n));
        return;
    }
    out.append(reinterpret_cast<const char16_t*>(mapped), static_cast<std::size_t>(m));
}

}  // namespace

// The unsigned arithmetic wraps on overflow, which is well defined, and keeps the remainder from
// being negative. Bytes 1 and 2 give 1 * 31 + 2 = 33 before the remainder. Changing the formula or
// the number of colours would recolour existing users.
int colour_index(const tamsel_proto::ids::UserId& id) {
    std::uint32_t h = 0;
    for (const std::uint8_t b : id.bytes()) h = h * 31u + b;
    return static_cast<int>(h % kColours.size());
}

// Takes the first character of the first word and of the last. In "Ana Maria Costa" last is M and
// then C, giving AC; a single word gives one letter, and an empty or blank name a question mark.
std::string initials(std::string_view name, double size) {
    const std::vector<UChar32> chars = code_points(name);
    std::optional<UChar32> first;
    std::optional<UChar32> last;
    bool in_word = false;
    for (const UChar32 c : chars) {
        if (white_space(c)) {
            in_word = false;
            continue;
        }
        if (!in_word) {
            if (first) {
                last = c;
            } else {
                first = c;
            }
        }
        in_word = true;
    }
    if (!first) return "?";
    std::u16string upper;
    append_upper(*first, upper);
    if (last) append_upper(*last, upper);
    QString text = QString::fromStdU16String(upper);
    // The cut comes after upper-casing, so a letter that grew into two, such as ß into SS, is
    // still shortened to one.
    if (size < kSingleLetterBelow) {
        // One character, which may take two UTF-16 units.
        text.truncate(text.at(0).isHighSurrogate() && text.size() > 1 ? 2 : 1);
    }
    return text.toStdString();
}

// user may be null: the result then has a question mark and no badge, whatever dnd says, but keeps
// the colour of the id.
Look look(const theme::Palette& palette, const tamsel_proto::model::User* user,
          const tamsel_proto::ids::UserId& id, double size, bool dnd) {
    Look out;
    out.index = colour_index(id);
    out.size = size;
    // std::round takes halves away from zero.
    out.radius = std::clamp(std::round(0.19 * size), 3.0, 10.0);
    const auto& colours = kColours[static_cast<std::size_t>(out.index)];
    // The colour table holds pointers to palette members, so one index follows the theme in use.
    out.fill = (palette.*colours.fill).color();
    out.text = (palette.*colours.initials).color();
    if (out.index == kOutlinedIndex) out.border = palette.border_strong.color();
    out.font_px = std::max(std::round(0.38 * size), 9.0);
    out.initials = QString::fromStdString(user ? initials(user->name, size) : "?");
    if (user && dnd && size >= kBadgeFrom) {
        Badge badge;
        // At size 40 the badge is 18 wide, from 18.4, and starts at 40 - 14.4 = 25.6. It ends at
        // 43.6, so a fifth of it hangs over the avatar's edge.
        badge.size = std::clamp(std::round(0.46 * size), 10.0, 26.0);
        const double at = size - 0.8 * badge.size;
        badge.rect = QRectF(at, at, badge.size, badge.size);
        badge.fill = palette.bg.color();
        badge.moon = palette.text_secondary.color();
        badge.moon_size = 0.72 * badge.size;
        out.badge = badge;
    }
    return out;
}

Look look_now(const theme::Palette& palette, const tamsel_proto::model::User* user,
              const tamsel_proto::ids::UserId& id, double size) {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // The order matters: user is tested before it is dereferenced, and the status is not looked up
    // for sizes that carry no badge.
    const bool dnd = user && size >= kBadgeFrom && clock::dnd_active(*user, now);
    return look(palette, user, id, size, dnd);
}

QFont initials_font(const Look& look) {
    return theme::pixel_font(markup::sans_family(), look.font_px, 600);
}

void paint(QPainter& painter, const QPointF& top_left, const Look& look) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(top_left, QSizeF(look.size, look.size));
    painter.setBrush(look.fill);
    if (look.border) {
        painter.setPen(QPen(*look.border, 1));
        // A pen of width 1 straddles its path, so insetting by half a pixel keeps the border
        // inside the box. The radius shrinks by the same half to keep the outer curve.
        painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), look.radius - 0.5,
                                look.radius - 0.5);
    } else {
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(box, look.radius, look.radius);
    }
    painter.setPen(look.text);
    painter.setFont(initials_font(look));
    painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, look.initials);
    if (look.badge) {
        const Badge& badge = *look.badge;
        const QRectF rect = badge.rect.translated(top_left);
        // The text pen is still set at this point and would outline the badge.
        painter.setPen(Qt::NoPen);
        painter.setBrush(badge.fill);
        painter.drawRoundedRect(rect, 3, 3);
        const QPointF centre = rect.center();
        const double half = badge.moon_size / 2;
        paint_icon(painter, QRectF(centre.x() - half, centre.y() - half, 2 * half, 2 * half),
                   "icons/moon.svg", badge.moon);
    }
    painter.restore();
}

}  // namespace tamsel::ui::avatar
