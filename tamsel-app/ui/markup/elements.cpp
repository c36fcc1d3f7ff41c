#include "ui/markup/elements.hpp"

#include <algorithm>

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "ui/markup/fonts.hpp"

namespace tamsel::ui::markup {
namespace {

// Wide enough for any line a message shows; used to measure text without wrapping.
constexpr double kUnbounded = 1e7;

QColor qcolor(const theme::Rgba& c) {
    return c.color();
}

bool is_explicit_bidi(char16_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

QString isolate_run(const QString& text) {
    if (std::none_of(text.begin(), text.end(),
                     [](QChar c) { return is_explicit_bidi(c.unicode()); }))
        return text;
    // First-strong isolate around the run; a closing isolate of the run's own that would end
    // ours early becomes a word joiner, and enough closers at the end end every embedding,
    // override and isolate the run opened.
    constexpr char16_t kFsi = 0x2068, kPdi = 0x2069, kWordJoiner = 0x2060;
    QString out;
    out.reserve(text.size() + 2);
    out.append(QChar(kFsi));
    int depth = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x2066 && u <= 0x2068) {
            ++depth;
        } else if (u == kPdi) {
            if (depth == 0) {
                out.append(QChar(kWordJoiner));
                continue;
            }
            --depth;
        }
        out.append(c);
    }
    for (int i = 0; i <= depth; ++i) out.append(QChar(kPdi));
    return out;
}

QFont qt_font(const Font& font, double px) {
    QFont f = theme::pixel_font(font.family, px, font.weight);
    if (!font.fallbacks.isEmpty()) f.setFamilies(QStringList{font.family} + font.fallbacks);
    f.setItalic(font.italic);
    return f;
}

void Element::paint(QPainter& painter, QPointF origin, std::optional<QPointF> hover) const {
    for (const auto& child : children_) child->paint(painter, origin + child->offset(), hover);
}

void Element::targets(QPointF origin, hit::Registry& out) const {
    for (const auto& child : children_) child->targets(origin + child->offset(), out);
}

QSizeF Box::layout(double width) {
    const double inner = std::max(0.0, width - padding.left - padding.right);
    const QPointF start(padding.left, padding.top);
    double height = 0;
    if (direction_ == Direction::Column) {
        double y = 0;
        for (std::size_t i = 0; i < children_.size(); ++i) {
            if (i > 0) y += gap_;
            const QSizeF s = children_[i]->layout(inner);
            place(*children_[i], start + QPointF(0, y));
            y += s.height();
        }
        height = y;
    } else if (direction_ == Direction::Row) {
        std::vector<double> widths(children_.size(), 0);
        double fixed = gap_ * static_cast<double>(children_.empty() ? 0 : children_.size() - 1);
        std::size_t growing = 0;
        for (std::size_t i = 0; i < children_.size(); ++i) {
            if (i < grows.size() && grows[i]) {
                ++growing;
                continue;
            }
            widths[i] = std::max(min_child_width, children_[i]->layout(inner).width());
            fixed += widths[i];
        }
        const double rest =
            growing ? std::max(0.0, inner - fixed) / static_cast<double>(growing) : 0;
        for (std::size_t i = 0; i < children_.size(); ++i) {
            if (i < grows.size() && grows[i]) {
                children_[i]->layout(rest);
                widths[i] = rest;
            }
            height = std::max(height, children_[i]->size().height());
        }
        double x = 0;
        for (std::size_t i = 0; i < children_.size(); ++i) {
            const double dy = centre ? (height - children_[i]->size().height()) / 2 : 0;
            place(*children_[i], start + QPointF(x, dy));
            x += widths[i] + gap_;
        }
    } else {
        // Lines of children in order; a child that does not fit on a started line opens the
        // next one, and each line centres its children.
        std::size_t first = 0;
        double x = 0, line = 0, y = 0;
        auto close_line = [&](std::size_t end) {
            double cx = 0;
            for (std::size_t k = first; k < end; ++k) {
                const QSizeF s = children_[k]->size();
                place(*children_[k], start + QPointF(cx, y + (line - s.height()) / 2));
                cx += s.width() + gap_;
            }
            y += line;
            first = end;
            x = 0;
            line = 0;
        };
        for (std::size_t i = 0; i < children_.size(); ++i) {
            const QSizeF s = children_[i]->layout(inner);
            if (i > first && x + s.width() > inner) {
                close_line(i);
                y += gap_;
            }
            x += s.width() + gap_;
            line = std::max(line, s.height());
        }
        close_line(children_.size());
        height = y;
    }
    if (left_bar) height = std::max(height, 0.0);
    return size_ = QSizeF(width, padding.top + height + padding.bottom);
}

void Box::paint(QPainter& painter, QPointF origin, std::optional<QPointF> hover) const {
    if (left_bar)
        painter.fillRect(QRectF(origin, QSizeF(left_bar_width, size_.height())), qcolor(*left_bar));
    Element::paint(painter, origin, hover);
}

Text::Text(QString id, QString text, std::vector<Format> formats, double px, double line_height,
           bool wrap)
    : Element(Kind::Text, std::move(id)),
      text_(std::move(text)),
      formats_(std::move(formats)),
      px_(px),
      line_height_(line_height),
      wrap_(wrap) {}

void Text::set_links(std::vector<Target> targets, std::vector<Link> links,
                     std::function<void(const std::string&)> open_link) {
    targets_ = std::move(targets);
    links_ = std::move(links);
    open_link_ = std::move(open_link);
}

void Text::set_whole_link(std::string url, std::function<void(const std::string&)> open_link) {
    whole_url_ = std::move(url);
    open_link_ = std::move(open_link);
}

QSizeF Text::layout(double width) {
    QString shown = text_;
    // A line feed ends a line; QTextLayout breaks at the line separator.
    shown.replace(QChar('\n'), QChar(QChar::LineSeparator));
    const Font base =
        formats_.empty() ? Font{sans_family(), {}, 400, false} : formats_.front().run.font;
    layout_ = std::make_unique<QTextLayout>(shown, qt_font(base, px_));
    layout_->setCacheEnabled(true);
    QTextOption option;
    option.setWrapMode(wrap_ ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout_->setTextOption(option);
    QList<QTextLayout::FormatRange> ranges;
    ranges.reserve(static_cast<qsizetype>(formats_.size()));
    for (const auto& f : formats_) {
        QTextLayout::FormatRange range;
        range.start = f.start;
        range.length = f.length;
        range.format.setFont(qt_font(f.run.font, px_));
        range.format.setForeground(qcolor(f.run.color));
        ranges.push_back(range);
    }
    // Emoji take the colour family first; the later range overrides only the families.
    for (const auto& [start, length] : emoji_runs(shown)) {
        QTextLayout::FormatRange range;
        range.start = start;
        range.length = length;
        range.format.setFontFamilies(emoji_first(qt_font(base, px_)).families());
        ranges.push_back(range);
    }
    layout_->setFormats(ranges);
    layout_->beginLayout();
    double y = 0, natural = 0;
    for (QTextLine line = layout_->createLine(); line.isValid(); line = layout_->createLine()) {
        line.setLineWidth(wrap_ ? std::max(1.0, width) : kUnbounded);
        line.setPosition(QPointF(0, y + (line_height_ - line.height()) / 2));
        natural = std::max(natural, line.naturalTextWidth());
        y += line_height_;
    }
    layout_->endLayout();
    return size_ = QSizeF(wrap_ ? std::min(width, natural) : natural, y);
}

std::vector<QRectF> Text::range_rects(int start, int end, bool full_line) const {
    std::vector<QRectF> out;
    if (!layout_) return out;
    for (int i = 0; i < layout_->lineCount(); ++i) {
        const QTextLine line = layout_->lineAt(i);
        const int s = std::max(start, line.textStart());
        const int e = std::min(end, line.textStart() + line.textLength());
        if (s >= e) continue;
        double x1 = line.cursorToX(s), x2 = line.cursorToX(e);
        if (x1 > x2) std::swap(x1, x2);
        if (full_line) {
            out.emplace_back(x1, line_height_ * i, x2 - x1, line_height_);
        } else {
            out.emplace_back(x1, line.y(), x2 - x1, line.height());
        }
    }
    return out;
}

void Text::paint(QPainter& painter, QPointF origin, std::optional<QPointF>) const {
    if (!layout_) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    for (const auto& f : formats_) {
        if (!f.run.background) continue;
        painter.setPen(Qt::NoPen);
        painter.setBrush(qcolor(*f.run.background));
        for (QRectF r : range_rects(f.start, f.start + f.length, false)) {
            r.translate(origin);
            if (f.run.chip) {
                painter.drawRoundedRect(r.adjusted(-2, 0, 2, 0), 4, 4);
            } else {
                painter.drawRoundedRect(r.adjusted(-1, 1, 1, -1), 3, 3);
            }
        }
    }
    painter.restore();
    layout_->draw(&painter, origin);
    for (const auto& f : formats_) {
        if (!f.run.underline && !f.run.strike) continue;
        const QFontMetricsF metrics(qt_font(f.run.font, px_));
        for (int i = 0; i < layout_->lineCount(); ++i) {
            const QTextLine line = layout_->lineAt(i);
            const int s = std::max(f.start, line.textStart());
            const int e = std::min(f.start + f.length, line.textStart() + line.textLength());
            if (s >= e) continue;
            double x1 = line.cursorToX(s), x2 = line.cursorToX(e);
            if (x1 > x2) std::swap(x1, x2);
            const double baseline = origin.y() + line.y() + line.ascent();
            if (f.run.underline) {
                const double y = baseline + std::max(1.0, metrics.underlinePos());
                painter.fillRect(QRectF(origin.x() + x1, y, x2 - x1, f.run.underline->thickness),
                                 qcolor(f.run.underline->color));
            }
            if (f.run.strike) {
                const double y = baseline - metrics.strikeOutPos();
                painter.fillRect(QRectF(origin.x() + x1, y, x2 - x1, f.run.strike->thickness),
                                 qcolor(f.run.strike->color));
            }
        }
    }
}

void Text::targets(QPointF origin, hit::Registry& out) const {
    auto open = [open = open_link_](const std::string& url) {
        return [open, url] {
            if (open) open(url);
        };
    };
    if (whole_url_) {
        out.add({id(), 0, QRectF(origin, size_), Qt::PointingHandCursor,
                 QString::fromStdString(*whole_url_), open(*whole_url_)});
        return;
    }
    const QString links_id = id() + QStringLiteral("-links");
    for (std::size_t i = 0; i < targets_.size(); ++i) {
        for (const QRectF& r : range_rects(targets_[i].start, targets_[i].end, true)) {
            out.add({links_id, static_cast<int>(i), r.translated(origin), Qt::PointingHandCursor,
                     QString::fromStdString(targets_[i].url), open(targets_[i].url)});
        }
    }
}

QSizeF Picture::layout(double) {
    return size_ = QSizeF(side_ + 2 * margin_, side_);
}

void Picture::paint(QPainter& painter, QPointF origin, std::optional<QPointF>) const {
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(origin + QPointF(margin_, 0), QSizeF(side_, side_)), image_);
    painter.restore();
}

namespace {

constexpr double kToolbarInset = 4;
constexpr double kButtonHeight = 22;
constexpr double kLabelPx = 11;

QFont toolbar_font(int weight) {
    return qt_font(Font{sans_family(), {}, weight, false}, kLabelPx);
}

}  // namespace

Code::Code(QString id, std::string code, std::optional<std::string> language,
           std::unique_ptr<Text> text, Look look)
    : Element(Kind::Code, std::move(id)), code_(std::move(code)), look_(look) {
    if (language) language_ = QString::fromStdString(*language);
    copy_id_ = this->id() + QStringLiteral("-copy");
    add(std::move(text));
}

QSizeF Code::layout(double width) {
    // 1 px border and 8 px × 12 px padding around the code.
    const double inner = std::max(1.0, width - 2 * 13);
    const QSizeF text = children_.front()->layout(inner);
    place(*children_.front(), QPointF(13, 9));
    return size_ = QSizeF(width, 9 + text.height() + 9);
}

QRectF Code::copy_rect() const {
    const double label = QFontMetricsF(toolbar_font(500)).horizontalAdvance(QStringLiteral("Copy"));
    const double w = label + 2 * 8 + 2;
    return {size_.width() - kToolbarInset - w, kToolbarInset, w, kButtonHeight};
}

QRectF Code::language_rect() const {
    if (!language_) return {};
    const double w = QFontMetricsF(toolbar_font(400)).horizontalAdvance(*language_) + 2 * 4;
    const QRectF copy = copy_rect();
    return {copy.left() - 4 - w, kToolbarInset, w, kButtonHeight};
}

void Code::paint(QPainter& painter, QPointF origin, std::optional<QPointF> hover) const {
    const QRectF frame(origin, size_);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(qcolor(look_.border), 1));
    painter.setBrush(qcolor(look_.field));
    painter.drawRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    painter.restore();
    Element::paint(painter, origin, hover);
    if (!hover || !frame.contains(*hover)) return;

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (language_) {
        painter.setFont(toolbar_font(400));
        painter.setPen(qcolor(look_.text_muted));
        painter.drawText(language_rect().translated(origin), Qt::AlignCenter, *language_);
    }
    const QRectF copy = copy_rect().translated(origin);
    painter.setPen(QPen(qcolor(look_.border), 1));
    painter.setBrush(qcolor(copy.contains(*hover) ? look_.hover : look_.bg));
    painter.drawRoundedRect(copy.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    painter.setFont(toolbar_font(500));
    painter.setPen(qcolor(look_.text_secondary));
    painter.drawText(copy, Qt::AlignCenter, QStringLiteral("Copy"));
    painter.restore();
}

void Code::targets(QPointF origin, hit::Registry& out) const {
    out.add({id() + QStringLiteral("-code"), 0, QRectF(origin, size_), Qt::IBeamCursor, {}, {}});
    Element::targets(origin, out);
    out.add(
        {copy_id_, 0, copy_rect().translated(origin), Qt::PointingHandCursor, {}, [code = text()] {
             copy_text(code);
         }});
}

}  // namespace tamsel::ui::markup
