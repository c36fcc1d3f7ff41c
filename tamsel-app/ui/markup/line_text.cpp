#include "ui/markup/line_text.hpp"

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

}  // namespace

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
