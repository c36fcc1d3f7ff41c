/*
 * Measures and paints timeline rows and registers their pointer targets, with the row's type
 * picking the path at each of the three entry points. Separators and huddle notices have fixed
 * heights, the intro is laid out from the width, and other messages hand the work to the view they
 * hold. The intro's geometry comes from one function that measuring, painting and hit testing call
 * again, so the three agree as long as they get the same width. Nothing is cached here: each call
 * works from the row and the context it is given.
 */
#include "ui/conversation/paint.hpp"

#include <algorithm>

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include "ui/avatar/avatar.hpp"
#include "ui/draw.hpp"
#include "ui/huddle/marks.hpp"
#include "ui/icon.hpp"
#include "ui/markup/fonts.hpp"

namespace tamsel::ui::timeline {
namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

using draw::sans;

// Scales the alpha the colour already has instead of replacing it: 0.6 on a colour at 0.5 gives
// 0.3. The colour is taken by value, so the palette keeps its own.
QColor with_alpha(theme::Rgba c, double alpha) {
    c.a = static_cast<float>(c.a * alpha);
    return c.color();
}

// Day separator: 12 above, a 22 px pill, 4 below.
constexpr int kDayHeight = 12 + 22 + 4;
// "NEW": 8 above and below a 14 px line.
constexpr int kNewHeight = 8 + 14 + 8;
// Huddle notice: 6 above and below an 18 px line.
constexpr int kNoticeHeight = 6 + 18 + 6;

// The left edge of a notice's icon, measured from the row's left edge.
int text_left(bool compact) {
    return compact ? 52 : 60;
}

// Lays the text out in lines of `line_height`, breaking between words and inside a word too
// long for a line; the height of all lines.
double lay_out(QTextLayout& layout, double width, double line_height) {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    double y = 0;
    // createLine returns an invalid line once the text is used up, which ends the loop. Lines can
    // only be made between beginLayout and endLayout.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // A row narrower than its margins gives a zero or negative width, so the line gets at
        // least 1 px to wrap in.
        line.setLineWidth(std::max(width, 1.0));
        // Centres the font's own line height in the fixed step. The total is thus the line count
        // times line_height, whatever the font: three lines at 20 make 60.
        line.setPosition(QPointF(0, y + (line_height - line.height()) / 2));
        y += line_height;
    }
    layout.endLayout();
    return y;
}

// Goes through the same lay_out as draw_wrapped, so the height measured matches the lines drawn
// when font, width and line height are the same.
double wrapped_height(const QFont& font, const QString& text, double width, double line_height) {
    if (text.isEmpty()) return 0;
    QTextLayout layout(text, font);
    return lay_out(layout, width, line_height);
}

// The text takes its colour from the painter's current pen, so the pen has to be set before the
// call; `at` is the top left of the first line.
void draw_wrapped(QPainter& p, const QFont& font, const QString& text, const QPointF& at,
                  double width, double line_height) {
    if (text.isEmpty()) return;
    QTextLayout layout(text, font);
    lay_out(layout, width, line_height);
    layout.draw(&p, at);
}

// The intro's pieces, top to bottom, for a width.
struct IntroLayout {
    QRectF visual;
    QRectF title;
    QRectF sentence;
    QRectF button;
    int height = 0;
};

QFont title_font() {
    return sans(22, 700);
}
QFont sentence_font() {
    return sans(14);
}
QFont button_font() {
    return sans(13, 500);
}
// Shared by the button's measured width and its painted label, so changing the text resizes the
// button too.
const QString kAddPeople = QStringLiteral("Add people");

IntroLayout intro_layout(const row::Intro& r, int width) {
    IntroLayout l;
    // An unknown intro keeps empty rectangles and height 0, so the row takes no space; paint_intro
    // leaves early on the same condition.
    if (!r.known) return l;
    const double x = 20;
    double y = 32;
    const bool pair = r.intro.visual == Intro::Visual::Pair;
    l.visual = QRectF(x, y, pair ? 85 : 56, pair ? 48 : 56);
    y += l.visual.height() + 8;
    l.title = QRectF(x, y, width - 40, 4 + 28);
    y += l.title.height() + 8;
    const double sentence_width = std::min(620.0, width - 40.0);
    const double lines = wrapped_height(sentence_font(), q(r.intro.sentence), sentence_width, 20);
    // An empty sentence measures 0 but still keeps one 20 px line.
    l.sentence = QRectF(x, y, sentence_width, std::max(lines, 20.0));
    y += l.sentence.height();
    if (r.intro.add_people) {
        y += 8 + 8;
        const double w =
            12 + 16 + 6 + QFontMetricsF(button_font()).horizontalAdvance(kAddPeople) + 12 + 2;
        // Left padding, icon, gap, label, right padding and 2 px for the border, rounded up: a
        // label 70.2 px wide gives 118.2, so 119.
        l.button = QRectF(x, y, std::ceil(w), 28);
        y += 28;
    }
    // With a 56 px visual and a one-line sentence, y ends at 156 and the row is 172 high; the
    // button adds 16 + 28, which makes 216.
    l.height = static_cast<int>(std::ceil(y + 16));
    return l;
}

void paint_tile(QPainter& p, const QRectF& rect, std::string_view icon, const theme::Palette& pal) {
    QPainterPath path;
    path.addRoundedRect(rect, 10, 10);
    p.fillPath(path, pal.accent_soft.color());
    const QRectF glyph(rect.center() - QPointF(13, 13), QSizeF(26, 26));
    paint_icon(p, glyph, icon, pal.link.color());
}

void paint_face(QPainter& p, const QPointF& at, double size, const Face& face,
                const theme::Palette& pal) {
    // The user is null for someone the directory does not know, so the id goes along with it.
    const auto look = avatar::look_now(pal, face.second.get(), face.first, size);
    avatar::paint(p, at, look);
}

void paint_intro(const row::Intro& r, QPainter& p, const QRect& rect, const PaintContext& ctx) {
    if (!r.known) return;
    const auto& pal = *ctx.palette;
    const IntroLayout l = intro_layout(r, rect.width());
    const QPointF o = rect.topLeft();
    const QRectF visual = l.visual.translated(o);
    switch (r.intro.visual) {
        case Intro::Visual::Hash:
            paint_tile(p, visual, "icons/hash.svg", pal);
            break;
        case Intro::Visual::Lock:
            paint_tile(p, visual, "icons/lock.svg", pal);
            break;
        case Intro::Visual::Users:
            paint_tile(p, visual, "icons/users.svg", pal);
            break;
        case Intro::Visual::Avatar:
            if (!r.intro.faces.empty()) paint_face(p, visual.topLeft(), 56, r.intro.faces[0], pal);
            break;
        case Intro::Visual::Pair: {
            // Order matters here: first face, ring, second face. The second starts at 34 + 3 = 37,
            // covers the last 11 px of the first and ends at 37 + 48 = 85, the width intro_layout
            // reserves for a pair.
            paint_face(p, visual.topLeft(), 48, r.intro.faces[0], pal);
            // The second face sits in a ring of the background where the two overlap.
            const QRectF ring(visual.left() + 34, visual.top() - 3, 48 + 6, 48 + 6);
            QPainterPath path;
            path.addRoundedRect(ring, 12, 12);
            p.fillPath(path, pal.bg.color());
            paint_face(p, ring.topLeft() + QPointF(3, 3), 48, r.intro.faces[1], pal);
            break;
        }
        case Intro::Visual::None:
            break;
    }
    p.setPen(pal.text.color());
    p.setFont(title_font());
    // Skips the 4 px of space at the top of the title's 32 px box, leaving 28 for the text.
    const QRectF title = l.title.translated(o).adjusted(0, 4, 0, 0);
    p.drawText(
        title, Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetricsF(title_font()).elidedText(q(r.intro.title), Qt::ElideRight, title.width()));
    p.setPen(pal.text_secondary.color());
    p.setFont(sentence_font());
    const QRectF sentence = l.sentence.translated(o);
    draw_wrapped(p, sentence_font(), q(r.intro.sentence), sentence.topLeft(), sentence.width(), 20);
    if (r.intro.add_people) {
        const QRectF button = l.button.translated(o);
        QPainterPath path;
        // The half-pixel inset centres the 1 px pen on whole pixels, which keeps the antialiased
        // border sharp. The hover fill goes first so that the border stays on top.
        path.addRoundedRect(button.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        if (ctx.hovered == QStringLiteral("intro-add-people")) p.fillPath(path, pal.hover.color());
        p.setPen(QPen(pal.border_strong.color(), 1));
        p.drawPath(path);
        paint_icon(p, QRectF(button.left() + 12, button.center().y() - 8, 16, 16),
                   "icons/user-plus.svg", pal.text_secondary.color());
        p.setPen(pal.text.color());
        p.setFont(button_font());
        p.drawText(
            QRectF(button.left() + 12 + 16 + 6, button.top(), button.width(), button.height()),
            Qt::AlignLeft | Qt::AlignVCenter, kAddPeople);
    }
}

void paint_day(const row::Day& r, QPainter& p, const QRect& rect, const PaintContext& ctx) {
    const auto& pal = *ctx.palette;
    const QFont font = sans(12, 500);
    const QString label = q(r.label);
    // 12 px of padding on each side and 2 px for the border: a 60 px label gives an 86 px pill.
    const double w = QFontMetricsF(font).horizontalAdvance(label) + 24 + 2;
    const double mid = rect.top() + 12 + 11;
    const QRectF pill(rect.center().x() - w / 2, rect.top() + 12, w, 22);
    p.fillRect(QRectF(rect.left() + 16, mid, pill.left() - rect.left() - 16, 1),
               pal.border.color());
    // QRect::right() is left + width - 1, hence the + 1. In a 600 px row starting at 0 the line
    // ends at 584, 16 px from the edge like the one on the left.
    p.fillRect(QRectF(pill.right(), mid, rect.right() + 1 - 16 - pill.right(), 1),
               pal.border.color());
    QPainterPath path;
    path.addRoundedRect(pill.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    p.fillPath(path, pal.bg.color());
    p.setPen(QPen(pal.border.color(), 1));
    p.drawPath(path);
    p.setPen(pal.text_secondary.color());
    p.setFont(font);
    p.drawText(pill, Qt::AlignCenter, label);
}

void paint_new(QPainter& p, const QRect& rect, const PaintContext& ctx) {
    const auto& pal = *ctx.palette;
    const QFont font = theme::pixel_font(markup::mono_family(), 10.5, 500);
    const QString text = QStringLiteral("NEW");
    const double w = QFontMetricsF(font).horizontalAdvance(text);
    const QRectF line(rect.left() + 16, rect.top() + 8, rect.width() - 32, 14);
    // Stops 8 px before the text, which is aligned to the right end of the same box.
    p.fillRect(QRectF(line.left(), line.center().y(), line.width() - w - 8, 1),
               with_alpha(pal.accent, 0.6));
    p.setPen(pal.link.color());
    p.setFont(font);
    p.drawText(line, Qt::AlignRight | Qt::AlignVCenter, text);
}

void paint_notice(const row::Message& r, QPainter& p, const QRect& rect, const PaintContext& ctx) {
    const auto& pal = *ctx.palette;
    const double left = rect.left() + text_left(ctx.compact);
    const double mid = rect.top() + 6 + 9;
    paint_icon(p, QRectF(left, mid - 7, 14, 14), "icons/headphones.svg", pal.text_muted.color());
    // The facepile takes what it needs at the right; the text shrinks before it.
    const auto& pile = r.notice_faces;
    const double faces = ui::huddle::facepile_width(pile);
    const double text_x = left + 14 + 8;
    const QFont font = sans(13);
    // In a 600 px row that is not compact, text_x is 82 and the room is 599 - 16 - 82 = 501; a 40
    // px facepile with its 8 px gap leaves 453. The gap is reserved only when there are faces, and
    // the room never drops below 0.
    const double room = std::max(0.0, rect.right() - 16 - text_x - (faces > 0 ? faces + 8 : 0));
    const QString text = QFontMetricsF(font).elidedText(q(r.notice), Qt::ElideRight, room);
    p.setPen(pal.text_secondary.color());
    p.setFont(font);
    // Measured after eliding, so the faces follow the end of the visible text and sit close to a
    // short notice.
    const double text_w = QFontMetricsF(font).horizontalAdvance(text);
    p.drawText(QRectF(text_x, mid - 9, room, 18), Qt::AlignLeft | Qt::AlignVCenter, text);
    ui::huddle::paint_facepile(p, text_x + text_w + 8, mid, pal, pile, pal.bg.color(),
                               pal.text_secondary.color());
}

}  // namespace

// `hovered` and `pointer` are left out; paint_row passes the pointer to the view separately.
// Measuring, painting and targets all build their Env here, so a new field that affects layout
// reaches all three.
message::Env env_of(const PaintContext& ctx) {
    message::Env env;
    env.palette = ctx.palette;
    env.media = ctx.media;
    env.fades = ctx.fades;
    env.compact = ctx.compact;
    env.flash = ctx.flash;
    env.now = ctx.now;
    env.editor_height = ctx.editor_height;
    return env;
}

int measure_row(const Row& row, int width, const PaintContext& ctx) {
    if (const auto* intro = std::get_if<row::Intro>(&row))
        return intro_layout(*intro, width).height;
    if (std::holds_alternative<row::Day>(row)) return kDayHeight;
    if (std::holds_alternative<row::New>(row)) return kNewHeight;
    const auto& m = std::get<row::Message>(row);
    // Tested before the view because a system notice has none, and would otherwise measure 0. A
    // message without a view takes no height.
    if (m.message.system) return kNoticeHeight;
    return m.view ? m.view->measure(width, env_of(ctx)) : 0;
}

bool paint_row(const Row& row, QPainter& painter, const QRect& rect, const PaintContext& ctx) {
    // Set before the save around a message's view, so it outlasts this call; the pen and font left
    // by the other row kinds do too.
    painter.setRenderHint(QPainter::Antialiasing);
    bool animating = false;
    std::visit(
        [&](const auto& r) {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, row::Intro>) {
                paint_intro(r, painter, rect, ctx);
            } else if constexpr (std::is_same_v<T, row::Day>) {
                paint_day(r, painter, rect, ctx);
            } else if constexpr (std::is_same_v<T, row::New>) {
                paint_new(painter, rect, ctx);
            } else if (r.message.system) {
                paint_notice(r, painter, rect, ctx);
            } else if (r.view) {
                // Keeps whatever the view changes on the painter away from the rows painted after
                // it. Only this branch can report an animation.
                painter.save();
                animating = r.view->paint(painter, rect, ctx.pointer, env_of(ctx));
                painter.restore();
            }
        },
        row);
    return animating;
}

void row_targets(const Row& row, const QRect& rect, hit::Registry& registry,
                 const std::function<void()>& add_people, const PaintContext& ctx) {
    if (const auto* m = std::get_if<row::Message>(&row)) {
        // System notices hold no view and so register nothing.
        if (m->view) m->view->targets(rect, env_of(ctx), registry);
        return;
    }
    const auto* intro = std::get_if<row::Intro>(&row);
    if (!intro || !intro->intro.add_people) return;
    const IntroLayout l = intro_layout(*intro, rect.width());
    hit::Target t;
    // Must stay the same string that paint_intro compares with ctx.hovered, or the button loses
    // its hover background.
    t.id = QStringLiteral("intro-add-people");
    t.rect = l.button.translated(rect.topLeft());
    t.cursor = Qt::PointingHandCursor;
    t.activate = add_people;
    registry.add(std::move(t));
}

}  // namespace tamsel::ui::timeline
