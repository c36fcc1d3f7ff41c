#include "ui/markup/line_text.hpp"

#include <algorithm>
#include <memory>
#include <unordered_map>

#include <QFontMetricsF>
#include <QHash>
#include <QPaintDevice>
#include <QPainter>
#include <QTextLayout>

namespace tamsel::ui::markup {
namespace {

// Texts kept at most; past it all are let go and laid out again as they are asked for.
constexpr std::size_t kKept = 1024;

struct Key {
    QString font;  // the font's description with its fallback families
    QString text;
    int dpi = 0;

    bool operator==(const Key&) const = default;
};

struct KeyHash {
    std::size_t operator()(const Key& k) const { return qHashMulti(0, k.font, k.text, k.dpi); }
};

// Whether drawText would lay the text out as more than one plain line, or from the right.
bool plain_line(const QPainter& painter, const QString& text) {
    if (painter.layoutDirection() != Qt::LeftToRight) return false;
    for (const QChar c : text) {
        if (c == '\n' || c == '\r' || c == '\t' || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            return false;
    }
    return true;
}

QString describe(const QFont& font) {
    return font.toString() + QChar(0x1f) + font.families().join(QChar(0x1e));
}

// A text laid out as drawText lays out one line: no wrapping, trailing spaces counted.
struct Laid {
    QTextLayout layout;
    // The line's ascent plus descent, unrounded, and its natural width: what drawText centres by.
    double height = 0;
    double width = 0;
};

template <class V>
class Kept {
  public:
    template <class Make>
    V& get(const Key& key, Make&& make) {
        const auto found = map_.find(key);
        if (found != map_.end()) return *found->second;
        if (map_.size() >= kKept) map_.clear();
        return *map_.emplace(key, make()).first->second;
    }

  private:
    std::unordered_map<Key, std::unique_ptr<V>, KeyHash> map_;
};

bool explicit_bidi(char16_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E ||
           c == 0x200F || c == 0x061C;
}

}  // namespace

namespace {

// clean_line for any text, of at most `bound` UTF-16 units.
QString clean_any(std::string_view text, qsizetype bound) {
    // A UTF-16 unit takes one byte at least and three at most: the bound's worth of bytes is
    // decoded first, then, while those held fewer units, three bytes for each unit missing.
    // Every piece ends on a character's start, where decoding a piece agrees with the whole.
    std::size_t at = 0;
    const auto decode = [text, &at](std::size_t bytes) {
        std::size_t end = std::min(text.size(), at + bytes);
        while (end < text.size() && end > at &&
               (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
        const QString piece = QString::fromUtf8(text.data() + at, static_cast<qsizetype>(end - at));
        at = end;
        return piece;
    };
    QString in = decode(static_cast<std::size_t>(bound));
    while (in.size() < bound && at < text.size()) {
        const std::size_t before = at;
        in += decode(static_cast<std::size_t>(bound - in.size()) * 3);
        if (at == before) break;
    }
    if (in.size() > bound) {
        qsizetype keep = bound;
        if (in.at(keep - 1).isHighSurrogate()) --keep;
        in.truncate(keep);
    }
    QString out;
    out.reserve(in.size());
    for (const QChar c : in) {
        if (explicit_bidi(c.unicode())) continue;
        const auto category = c.category();
        const bool breaks = category == QChar::Other_Control || category == QChar::Separator_Line ||
                            category == QChar::Separator_Paragraph;
        out.append(breaks ? QChar(u' ') : c);
    }
    return out;
}

}  // namespace

QString clean_line(std::string_view text) {
    // Characters of one and two bytes, most of any text, are decoded and cleaned here without a
    // look-up: among them only C0 and C1 controls break a line and U+061C is a bidirectional
    // control. The first other character hands the rest to the general path.
    QString out(std::min<qsizetype>(kLineBound, static_cast<qsizetype>(text.size())),
                Qt::Uninitialized);
    QChar* shown = out.data();
    qsizetype n = 0, units = 0;
    std::size_t i = 0;
    while (i < text.size() && units < kLineBound) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            shown[n++] = b < 0x20 || b == 0x7F ? QChar(u' ') : QChar(b);
            ++i;
            ++units;
            continue;
        }
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (b < 0xC2 || b > 0xDF || (next & 0xC0) != 0x80) break;
        const auto u = static_cast<char16_t>(((b & 0x1F) << 6) | (next & 0x3F));
        i += 2;
        ++units;
        if (u == 0x061C) continue;
        shown[n++] = u < 0xA0 ? QChar(u' ') : QChar(u);
    }
    out.truncate(n);
    if (i < text.size() && units < kLineBound) out += clean_any(text.substr(i), kLineBound - units);
    return out;
}

QString isolated(const QString& clean) {
    constexpr char16_t kFsi = 0x2068, kPdi = 0x2069;
    return QChar(kFsi) + clean + QChar(kPdi);
}

QString one_line(std::string_view text) {
    return isolated(clean_line(text));
}

qsizetype units_within(double width) {
    return std::min<qsizetype>(kLineBound, static_cast<qsizetype>(std::max(0.0, width) / 2) + 2);
}

QString cut_within(const QString& text, double width) {
    qsizetype keep = units_within(width);
    if (text.size() <= keep) return text;
    if (text.at(keep - 1).isHighSurrogate()) --keep;
    return text.left(keep);
}

QString elided_line(const QFont& font, const QString& clean, double width) {
    struct ElidedKey {
        QString font;
        QString text;
        double width = 0;
        bool operator==(const ElidedKey&) const = default;
    };
    struct ElidedHash {
        std::size_t operator()(const ElidedKey& k) const {
            return qHashMulti(0, k.font, k.text, k.width);
        }
    };
    static std::unordered_map<ElidedKey, QString, ElidedHash> kept;
    ElidedKey key{describe(font), cut_within(clean, width), width};
    if (const auto found = kept.find(key); found != kept.end()) return found->second;
    if (kept.size() >= 4 * kKept) kept.clear();
    QString shown = isolated(QFontMetricsF(font).elidedText(key.text, Qt::ElideRight, width));
    kept.emplace(std::move(key), shown);
    return shown;
}

double line_advance(const QFont& font, const QString& text) {
    static Kept<double> kept;
    return kept.get(Key{describe(font), text, 0}, [&] {
        return std::make_unique<double>(QFontMetricsF(font).horizontalAdvance(text));
    });
}

void draw_line(QPainter& painter, const QRectF& rect, const QString& text) {
    if (text.isEmpty()) return;
    if (!plain_line(painter, text)) {
        painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, text);
        return;
    }
    static Kept<Laid> kept;
    const QFont font = painter.font();
    const QPaintDevice* device = painter.device();
    const Key key{describe(font), text, device ? device->logicalDpiY() : 0};
    const Laid& laid = kept.get(key, [&] {
        auto made = std::make_unique<Laid>();
        made->layout.setText(text);
        made->layout.setFont(font);
        made->layout.setCacheEnabled(true);
        QTextOption option;
        option.setTextDirection(Qt::LeftToRight);
        option.setFlags(QTextOption::IncludeTrailingSpaces);
        made->layout.setTextOption(option);
        made->layout.beginLayout();
        QTextLine line = made->layout.createLine();
        if (line.isValid()) {
            line.setLineWidth(0x01000000);
            line.setPosition(QPointF(0, 0));
            made->height = line.ascent() + line.descent();
            made->width = line.naturalTextWidth();
        }
        made->layout.endLayout();
        return made;
    });
    const double top = rect.top() + (rect.height() - laid.height) / 2;
    // Like drawText, a text larger than its rect is clipped to it.
    const bool clip = !rect.contains(QRectF(rect.left(), top, laid.width, laid.height));
    if (clip) {
        painter.save();
        painter.setClipRect(rect, Qt::IntersectClip);
    }
    laid.layout.draw(&painter, QPointF(rect.left(), top));
    if (clip) painter.restore();
}

}  // namespace tamsel::ui::markup
