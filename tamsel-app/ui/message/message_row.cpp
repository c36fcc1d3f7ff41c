/*
 * Builds the model of one message from the store, then lays it out, paints it and lists its
 * clickable areas. make_model() copies what the row shows, so the drawing code does not go back to
 * the store. Row::geometry() is the centre: measure(), paint() and targets() take their rectangles
 * from it, which keeps height, picture and clicks in agreement. Its result is cached until one of
 * the inputs it compares changes or the text body reports itself stale. Painting can find that the
 * body's height moved; the difference gathers in resized_ until take_resized() collects it.
 */
#include "ui/message/message_row.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include <fmt/format.h>
#include <QEasingCurve>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "tamsel_core/store/notice.hpp"
#include "tamsel_proto/markup.hpp"
#include "ui/avatar/avatar.hpp"
#include "ui/clock/clock.hpp"
#include "ui/clock/relative_time.hpp"
#include "ui/clock/zone.hpp"
#include "ui/draw.hpp"
#include "ui/emoji/customs.hpp"
#include "ui/emoji/picture.hpp"
#include "ui/emoji/text.hpp"
#include "ui/icon.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/markup/line_text.hpp"
#include "ui/status/emoji_badge.hpp"

namespace tamsel::ui::message {

namespace {

namespace pm = tamsel_proto::markup;

// The size is passed along because a string_view need not end in a null byte.
QString q(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QString id_text(const ids::MessageId& id) {
    return QString::fromStdString(id.to_string());
}

using draw::sans;
// A reaction's emoji in colour; a name that stayed text in the text family.
QFont glyph_font_of(const QString& glyph) {
    const QFont font = sans(14);
    return markup::emoji_runs(glyph).empty() ? font : markup::emoji_first(font);
}
QFont mono(double px, int weight = 400) {
    return theme::pixel_font(markup::mono_family(), px, weight);
}

double advance(const QFont& font, const QString& text) {
    return QFontMetricsF(font).horizontalAdvance(text);
}

// Wall-clock time, since it is compared with status_until, a point in calendar time; a steady
// clock has no relation to that.
std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// For "  Red Fox" start is 2 and end is 5, which gives "Red". A name of nothing but white space
// comes back unchanged.
std::string first_word(const std::string& name) {
    const auto start = name.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return name;
    const auto end = name.find_first_of(" \t\r\n", start);
    return name.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The pieces of the row laid out, with their ids.
constexpr double kPad = 16;
constexpr double kGap = 12;

double lead_width(bool compact) {
    return compact ? 24 : 32;
}
// A header in a thread gets 8 px whether or not the row is compact; without a header the thread
// makes no difference.
double top_padding(bool header, bool compact, bool thread) {
    if (header) return thread ? 8 : compact ? 6 : 12;
    return compact ? 1 : 2;
}
double bottom_padding(bool compact) {
    return compact ? 1 : 2;
}

// Empty when the zone cannot convert the time. Without the period the hour is brought to 12-hour
// form here: 0 and 12 both give 12, and 13:05 gives "1:05", short enough for the gutter.
QString clock_label(std::int64_t ms, bool with_period) {
    const auto at = clock::Zone::system().civil(ms);
    if (!at) return {};
    if (with_period) return QString::fromStdString(clock::clock_time(at->hour, at->minute));
    const unsigned h = at->hour % 12 == 0 ? 12 : at->hour % 12;
    return QString::fromStdString(fmt::format("{}:{:02}", h, at->minute));
}

// A reaction as laid out. It has either a picture or a glyph, and `index` leads back to the
// message's reaction when the pill is clicked.
struct Pill {
    QRectF rect;
    std::size_t index = 0;
    QString id;
    QString glyph;  // when no picture
    emoji::PictureHandle picture;
    QString count;
    bool mine = false;
};

}  // namespace

// Rectangles are relative to the row's top-left corner, so a cached layout stays good while the
// list scrolls. An empty rectangle means that the piece is absent, and both paint() and targets()
// test for that.
struct Row::Geometry {
    int width = -1;
    bool compact = false;
    // -1 stands for no editor, which keeps it apart from an open editor of height 0.
    double editor = -1;
    const theme::Palette* palette = nullptr;
    bool status_on = false;
    double height = 0;
    QRectF lead;  // avatar or gutter
    double x = 0, w = 0;
    QRectF pinned;
    QRectF name, status, dot, time;
    QString name_text, time_text, gutter_text;
    std::optional<status::EmojiBadge> badge;
    QPointF body_at;
    bool has_body = false;
    QRectF deleted, edited, editor_rect;
    std::vector<std::pair<QPointF, previews::Layout>> previews;
    QPointF files_at;
    attachments::Layout files;
    std::vector<Pill> pills;
    QRectF thread, thread_count, thread_last;
    QString thread_count_text, thread_last_text;
    QRectF retry;
    // The refusal on the same line, cut to the room left; the whole on hover.
    QRectF refusal;
    // The first is the whole text for the tooltip, the second the elided text that is painted.
    QString refusal_text, refusal_shown;
};

QString Ids::prefix(const ids::MessageId& id) {
    return QStringLiteral("m-") + id_text(id);
}
// The emoji is part of the id, so that several reactions on one message can be told apart under
// the pointer.
QString Ids::reaction(const ids::MessageId& id, const std::string& emoji) {
    return QStringLiteral("reaction-") + id_text(id) + QChar('-') + q(emoji);
}
QString Ids::thread(const ids::MessageId& id) {
    return QStringLiteral("thread-") + id_text(id);
}
QString Ids::retry(const ids::MessageId& id) {
    return QStringLiteral("retry-") + id_text(id);
}
QString Ids::refusal(const ids::MessageId& id) {
    return QStringLiteral("refusal-") + id_text(id);
}
QString Ids::status(const ids::MessageId& id) {
    return QStringLiteral("status-") + id_text(id);
}
QString Ids::flash(const ids::MessageId& id) {
    return QStringLiteral("flash-") + id_text(id);
}
QString Ids::editor(const ids::MessageId& id) {
    return QStringLiteral("editor-") + id_text(id);
}
QString Ids::gutter(const ids::MessageId& id) {
    return QStringLiteral("gutter-") + id_text(id);
}

// Falls back step by step: "you" for the signed-in user, the first name of a known user, "someone"
// for a user the store does not hold.
std::string pinner_name(const tamsel_core::store::Store& store, const model::Pin& pin) {
    const auto me = store.me_id();
    if (me && *me == pin.by) return "you";
    if (auto it = store.users.find(pin.by); it != store.users.end())
        return first_word(it->second.name);
    return "someone";
}

Model make_model(const tamsel_core::store::Store& store, const model::Message& message,
                 Delivery delivery, bool show_header, bool editing) {
    Model m;
    m.message = message;
    m.delivery = delivery;
    // Refusals are stored under the client's own message id, so a failed message without one keeps
    // an empty reason and shows the retry line alone.
    if (delivery == Delivery::Failed && message.client_msg_id) {
        if (auto it = store.refusals.find(*message.client_msg_id); it != store.refusals.end())
            m.refusal = it->second;
    }
    m.show_header = show_header;
    m.editing = editing;
    if (auto it = store.users.find(message.author); it != store.users.end()) m.author = it->second;
    m.me = store.me_id();
    // While the store does not know who is signed in, `own` and `mentions_me` are both false. A
    // message of one's own does not count as a mention even if it names its author.
    m.own = m.me && *m.me == message.author;
    m.mentions_me =
        m.me && !m.own && tamsel_core::store::mentions_in(store.groups, message.text, *m.me);
    if (message.pinned) m.pinned_by = pinner_name(store, *message.pinned);
    // Only the users named in the text are copied, not the whole user table. A user the store
    // lacks stays out of the map, and the lookup in body() then returns nothing.
    std::vector<pm::Span> spans;
    pm::scan(message.text, 0, message.text.size(), spans);
    for (const auto& span : spans) {
        if (const auto* user = std::get_if<pm::Mark::User>(&span.mark.value)) {
            if (auto it = store.users.find(user->id); it != store.users.end())
                m.names.emplace(user->id, it->second.name);
        } else if (const auto* group = std::get_if<pm::Mark::Group>(&span.mark.value)) {
            auto it = store.groups.find(group->id);
            // A group is kept only when the signed-in user is among its members, as the body asks
            // no more than whether a mentioned group is theirs.
            if (m.me && it != store.groups.end() &&
                std::find(it->second.members.begin(), it->second.members.end(), *m.me) !=
                    it->second.members.end())
                m.my_groups.insert(group->id);
        }
    }
    return m;
}

QString replies_label(std::uint32_t count) {
    return count == 1 ? QStringLiteral("1 reply") : QStringLiteral("%1 replies").arg(count);
}

// The name goes through display_name(), so that bidirectional controls in it cannot turn the rest
// of the header line.
QString author_label(const Model& model) {
    return model.author ? attachments::display_name(model.author->name) : QStringLiteral("Unknown");
}

// The end is exclusive: at the very millisecond of status_until the status is over. Without an end
// it stays current.
bool status_current(const model::User& user, std::int64_t now) {
    return !user.status_until || now < *user.status_until;
}

QString status_tooltip(const model::User& user) {
    QString tip = q(user.status_text);
    if (user.status_until)
        tip += QStringLiteral(" \u00B7 until ") + q(clock::moment(*user.status_until));
    return tip;
}

Row::Row(Model model, std::shared_ptr<const Actions> actions)
    : model_(std::move(model)), actions_(std::move(actions)) {
    // An empty Actions replaces a null pointer, so later code can rely on actions_ pointing at
    // something and has just the single slots to test.
    if (!actions_) actions_ = std::make_shared<const Actions>();
}

// Defaulted below the definition of Geometry, because a std::unique_ptr can only delete a complete
// type.
Row::~Row() = default;

// Builds the text body on first use and keeps it until the palette changes, since the colours go
// into its context. Returns null for a deleted or empty message. The row owns the result, so the
// pointer must not be kept across a change of palette.
markup::Body* Row::body(const Env& env) {
    const auto& m = model_.message;
    if (m.deleted || m.text.empty()) return nullptr;
    if (body_ && body_palette_ == env.palette) return body_.get();
    markup::Context ctx;
    ctx.font = markup::Font{markup::sans_family(), {}, 400, false};
    ctx.id = Ids::prefix(m.id);
    ctx.palette = env.palette;
    const auto& pal = *env.palette;
    // A failed message is drawn in the danger colour inside a thread, but in the secondary text
    // colour in the main list.
    ctx.color = model_.delivery == Delivery::Sent      ? pal.text
                : model_.delivery == Delivery::Pending ? pal.text_muted
                : env.thread                           ? pal.danger
                                                       : pal.text_secondary;
    ctx.me = model_.me;
    // Held through a shared pointer, so copies of the callback share one map and do not refer back
    // to model_.
    auto names = std::make_shared<const std::unordered_map<ids::UserId, std::string>>(model_.names);
    ctx.names = [names](const ids::UserId& id) -> std::optional<std::string> {
        if (auto it = names->find(id); it != names->end()) return it->second;
        return std::nullopt;
    };
    auto groups = std::make_shared<const std::unordered_set<ids::GroupId>>(model_.my_groups);
    ctx.my_group = [groups](const ids::GroupId& id) { return groups->contains(id); };
    // A weak pointer keeps the body from prolonging the life of the actions; a link clicked after
    // they are gone does nothing.
    std::weak_ptr<const Actions> actions = actions_;
    ctx.open_link = [actions](const std::string& url) {
        if (auto a = actions.lock(); a && a->open_link) a->open_link(url);
    };
    body_ = markup::body(ctx, m.text);
    body_palette_ = env.palette;
    return body_.get();
}

// Returns the cached layout or builds a new one. The reference holds until the next call that
// rebuilds, so a caller should not keep it across calls with another width or Env.
const Row::Geometry& Row::geometry(int width, const Env& env) {
    const double editor =
        model_.editing && env.editor_height ? std::max(0.0, *env.editor_height) : -1;
    // A status that ends takes its mark away from the next draw on.
    const bool status_on = model_.author && !model_.author->status_emoji.empty() &&
                           status_current(*model_.author, now_ms());
    // Whatever is compared here is the cache's key. A stale body forces a rebuild even at the same
    // width, because its height may differ from the one the rows of pieces below it were placed
    // with.
    if (geometry_ && geometry_->width == width && geometry_->compact == env.compact &&
        geometry_->editor == editor && geometry_->status_on == status_on &&
        geometry_->palette == env.palette && !(geometry_->has_body && body_ && body_->stale()))
        return *geometry_;
    auto g = std::make_unique<Geometry>();
    g->width = width;
    g->compact = env.compact;
    g->editor = editor;
    g->palette = env.palette;
    g->status_on = status_on;
    const auto& m = model_.message;
    const bool compact = env.compact;
    const double lead = lead_width(compact);
    const double top = top_padding(model_.show_header, compact, env.thread);
    // Preview and file ids start with "t-" in a thread, so the same message shown in the list and
    // in the thread does not give two pieces the same id.
    const QString parts = env.thread ? QStringLiteral("t-") + id_text(m.id) : Ids::prefix(m.id);
    // The text column starts at 16 + 32 + 12 = 60 px, or at 52 when compact. A row 600 px wide
    // leaves 600 - 60 - 16 = 524 for it; a very narrow row gives 0 and not a negative width.
    g->x = kPad + lead + kGap;
    g->w = std::max(0.0, width - g->x - kPad);
    if (model_.show_header) {
        g->lead = QRectF(kPad, top, lead, lead);
    } else {
        g->lead = QRectF(kPad, top + 3, lead, 14);
        // A thread's reply under the same author keeps an empty box there, without the time.
        if (!env.thread) g->gutter_text = clock_label(m.created_at, false);
    }
    // y is the running bottom edge: each block places itself at y and then adds its height, so the
    // order of the blocks below is their order on screen.
    double y = top;
    const double x = g->x;
    const double w = g->w;

    if (m.pinned && !m.deleted) {
        g->pinned = QRectF(x, y + 2, w, 16);
        y += 18;
    }
    if (model_.show_header) {
        const QFont name_font = sans(14, 600);
        const QFont time_font = env.thread ? sans(12) : mono(11);
        g->time_text = env.thread ? q(conversation::relative_time(m.created_at))
                                  : clock_label(m.created_at, true);
        const double time_w = advance(time_font, g->time_text);
        if (status_on) g->badge = status::emoji_badge(model_.author->status_emoji, 15);
        const double badge_w = g->badge ? g->badge->box().width() + 8 : 0;
        const double dot_w = model_.mentions_me ? 6 + 8 : 0;
        // The name gets what the other parts leave. With w = 300, a time of 50, a mention dot (14)
        // and no badge, it has 300 - 14 - 50 - 8 = 228 px, the last 8 being the gap before the
        // next part.
        const double name_room = std::max(0.0, w - badge_w - dot_w - time_w - 8);
        g->name_text =
            QFontMetricsF(name_font).elidedText(author_label(model_), Qt::ElideRight, name_room);
        const double name_w = advance(name_font, g->name_text);
        g->name = QRectF(x, y, name_w, 21);
        // Starts from the width of the elided name, so the badge, the dot and the time follow
        // close behind a short name.
        double hx = x + name_w + 8;
        if (g->badge) {
            const QSizeF box = g->badge->box();
            // Centred in the 21 px header line: a box 15 px high starts 3 px down.
            g->status = QRectF(hx, y + (21 - box.height()) / 2, box.width(), box.height());
            hx += box.width() + 8;
        }
        if (model_.mentions_me) {
            g->dot = QRectF(hx, y + 7.5, 6, 6);
            hx += 6 + 8;
        }
        g->time = QRectF(hx, y, time_w, 21);
        y += 21;
    }
    // The editor takes the place of the text and of the "(edited)" mark; reactions, previews and
    // files are still laid out beneath it.
    if (editor >= 0) {
        g->editor_rect = QRectF(x, y + 4, w, editor);
        y += 4 + editor;
    } else if (m.deleted) {
        g->deleted = QRectF(x, y, w, 21);
        y += 21;
    } else if (!m.text.empty()) {
        if (auto* b = body(env)) {
            g->has_body = true;
            g->body_at = QPointF(x, y);
            y += b->layout(w);
        }
        if (m.edited_at) {
            y += 4;
            // Measured in the same font and size that paint() uses; the two must change together.
            g->edited = QRectF(x, y, advance(sans(11.5), QStringLiteral("(edited)")), 16);
            y += 16;
        }
    }
    if (!m.deleted && !m.previews.empty()) {
        y += 6;
        for (std::size_t i = 0; i < m.previews.size(); ++i) {
            // 6 px part the first card from what is above it, and 8 px lie between cards.
            if (i > 0) y += 8;
            const QString card = parts + QChar('-') + QString::number(i);
            auto layout = previews::layout(m.previews[i], card, model_.own, w);
            g->previews.emplace_back(QPointF(x, y), layout);
            y += layout.height;
        }
    }
    if (!m.deleted && !m.files.empty()) {
        g->files = attachments::layout(m.files, parts, w);
        // The items of the attachment layout are relative to this point, so it is taken before y
        // moves past them.
        g->files_at = QPointF(x, y);
        y += g->files.height;
    }
    if (!m.reactions.empty()) {
        y += 4;
        const QFont count_font = mono(11.5, 500);
        double px = 0;
        double line = y;
        for (std::size_t i = 0; i < m.reactions.size(); ++i) {
            const auto& r = m.reactions[i];
            Pill pill;
            pill.index = i;
            pill.id = Ids::reaction(m.id, r.emoji);
            if (emoji::is_custom(r.emoji)) pill.picture = emoji::custom_picture(r.emoji);
            double glyph_w = 16;
            // A custom emoji whose picture is not at hand takes this path too and is shown as
            // text, with a measured width in place of the fixed 16.
            if (!pill.picture) {
                pill.glyph = q(emoji::replace_shortcodes(r.emoji));
                glyph_w = markup::line_advance(glyph_font_of(pill.glyph), pill.glyph);
            }
            pill.count = QString::number(r.users.size());
            pill.mine =
                model_.me && std::find(r.users.begin(), r.users.end(), *model_.me) != r.users.end();
            // The sum is padding, glyph, gap, count, padding, in the order paint() draws them. The
            // cap keeps a long name inside the row but does not go below 40 px.
            const double pw =
                std::min(8 + glyph_w + 4 + advance(count_font, pill.count) + 8, std::max(w, 40.0));
            if (px > 0 && px + pw > w) {
                px = 0;
                line += 24 + 4;
            }
            pill.rect = QRectF(x + px, line, pw, 24);
            px += pw + 4;
            g->pills.push_back(std::move(pill));
        }
        y = line + 24;
    }
    // Replies are announced on the message that starts the thread; a message that is itself a
    // reply has a thread_root and gets no such line.
    if (m.reply_count > 0 && !m.thread_root) {
        y += 4;
        g->thread_count_text = replies_label(m.reply_count);
        const double cw = advance(sans(12.5, 600), g->thread_count_text);
        double tw = 8 + cw + 8;
        if (m.last_reply_at) {
            g->thread_last_text =
                QStringLiteral("Last reply ") + q(conversation::relative_time(*m.last_reply_at));
            tw += 8 + advance(sans(12), g->thread_last_text);
        }
        // The box begins 8 px left of the column, so the hover background has padding while the
        // label stays aligned with the text above.
        g->thread = QRectF(x - 8, y, tw, 26);
        g->thread_count = QRectF(x, y, cw, 26);
        // 24 is the three 8 px spaces in tw. With cw = 50 and a second label of 80, tw is 16 + 50
        // + 88 = 154, and 154 - 50 - 24 gives back 80.
        if (m.last_reply_at) g->thread_last = QRectF(x + cw + 8, y, tw - cw - 24, 26);
        y += 26;
    }
    if (model_.delivery == Delivery::Failed) {
        const QFont f = sans(12, 500);
        const double rw =
            advance(f, QStringLiteral("Not sent.")) + 4 + advance(f, QStringLiteral("Retry"));
        g->retry = QRectF(x, y, rw, 18);
        if (!model_.refusal.empty()) {
            const QFont rf = sans(12);
            const double left = x + rw + 8;
            // The reason gets the rest of the line after the retry text and an 8 px gap: with w =
            // 524 and rw = 80 that is 436 px, and 0 when nothing is left.
            const double room = std::max(0.0, x + w - left);
            g->refusal_text = markup::clean_line(model_.refusal);
            g->refusal_shown = QFontMetricsF(rf).elidedText(markup::one_line(model_.refusal),
                                                            Qt::ElideRight, room);
            g->refusal = QRectF(left, y, std::min(room, advance(rf, g->refusal_shown) + 2), 18);
        }
        y += 18;
    }
    const double content_bottom = y;
    // A row with a header must be at least as tall as its avatar. In the roomy list a header with
    // nothing under it ends at 12 + 21 = 33, but the avatar ends at 44, so the height is 44 + 2 =
    // 46.
    const double lead_bottom = model_.show_header ? top + lead : 0;
    g->height = std::ceil(std::max(content_bottom, lead_bottom) + bottom_padding(compact));
    geometry_ = std::move(g);
    return *geometry_;
}

int Row::measure(int width, const Env& env) {
    // The height was already rounded up to a whole pixel, so the cast cuts nothing off.
    return static_cast<int>(geometry(width, env).height);
}

// Hands out the gathered height change once: the exchange clears it, and the next call returns
// nothing until a paint finds another change.
std::optional<int> Row::take_resized() {
    if (!resized_) return std::nullopt;
    return static_cast<int>(std::lround(*std::exchange(resized_, std::nullopt)));
}

int Row::laid_out_units() const {
    return body_ ? body_->laid_out_units() : 0;
}

namespace {

bool contains(const QRectF& r, std::optional<QPointF> p) {
    return p && r.contains(*p);
}

}  // namespace

// Draws from the back to the front: row background, flash, then the pieces. Returns true while a
// flash or a picture fade is still running, so that the caller knows to draw again.
bool Row::paint(QPainter& p, const QRect& rect, std::optional<QPointF> pointer, const Env& env) {
    const auto& g = geometry(rect.width(), env);
    const auto& pal = *env.palette;
    const auto& m = model_.message;
    const QPointF o = rect.topLeft();
    // The pointer relative to the row.
    std::optional<QPointF> at;
    if (pointer && rect.contains(pointer->toPoint())) at = *pointer - o;
    const bool row_hover = at.has_value();
    bool animating = false;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    // Editing wins over a mention, and a mention over the hover colour. In a thread the hover
    // leaves the background as it is.
    if (model_.editing) {
        p.fillRect(rect, pal.accent_soft.color());
    } else if (model_.mentions_me) {
        p.fillRect(rect, pal.accent_soft_2.color());
    } else if (row_hover && !env.thread) {
        p.fillRect(rect, pal.surface_muted.color());
    }
    if (env.flash && env.flash->first == m.id) {
        const auto age =
            std::chrono::duration<double, std::milli>(env.now - env.flash->second).count();
        if (age < kFlashShownMs) {
            // The flash fades from full to clear over kFlashFadeMs; half way through, the eased
            // value is 0.5 and so is the opacity. The clamp holds it at clear if the flash is
            // shown for longer than it fades.
            const double progress = std::clamp(age / kFlashFadeMs, 0.0, 1.0);
            const double eased = QEasingCurve(QEasingCurve::InOutQuad).valueForProgress(progress);
            QColor c = pal.accent_soft.color();
            p.setOpacity(1 - eased);
            p.fillRect(rect, c);
            // Without this reset the rest of the row would be painted with the flash's opacity.
            p.setOpacity(1);
            animating = true;
        }
    }
    // The element under the pointer, for hover looks.
    QString hovered;
    if (at) {
        // The hovered piece is found with the row's own targets, laid out at the origin because
        // `at` is relative to the row. What lights up is thus what a click would reach. The id is
        // copied, since the registry ends with this block.
        hit::Registry local;
        targets(QRect(0, 0, rect.width(), rect.height()), env, local);
        if (const auto* t = local.at(*at)) hovered = t->id;
    }

    if (model_.show_header) {
        // An author the store does not know is passed as null along with the id, so the avatar can
        // still be drawn for that id.
        const auto look = avatar::look_now(pal, model_.author ? &*model_.author : nullptr, m.author,
                                           lead_width(g.compact));
        avatar::paint(p, g.lead.topLeft() + o, look);
    } else if (row_hover && !g.gutter_text.isEmpty()) {
        p.setFont(mono(10));
        p.setPen(pal.text_muted.color());
        p.drawText(g.lead.translated(o), Qt::AlignHCenter | Qt::AlignTop, g.gutter_text);
    }
    if (!g.pinned.isEmpty()) {
        const QRectF r = g.pinned.translated(o);
        paint_icon(p, QRectF(r.left(), r.center().y() - 5.5, 11, 11), "icons/pin.svg",
                   pal.link.color());
        p.setFont(sans(11.5, 500));
        p.setPen(pal.link.color());
        const QRectF text(r.left() + 15, r.top(), r.width() - 15, r.height());
        p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(p.font()).elidedText(
                       QStringLiteral("Pinned by ") + attachments::display_name(model_.pinned_by),
                       Qt::ElideRight, text.width()));
    }
    if (model_.show_header) {
        p.setFont(sans(14, 600));
        p.setPen(pal.text.color());
        // Two spare pixels on the right, because the box was measured to the exact advance of the
        // text.
        p.drawText(g.name.translated(o).adjusted(0, 0, 2, 0), Qt::AlignLeft | Qt::AlignVCenter,
                   g.name_text);
        if (g.badge) g.badge->paint(p, g.status.topLeft() + o);
        if (!g.dot.isEmpty()) {
            p.setPen(Qt::NoPen);
            p.setBrush(pal.accent_4.color());
            p.drawRoundedRect(g.dot.translated(o), 1, 1);
        }
        p.setFont(env.thread ? sans(12) : mono(11));
        p.setPen(pal.text_muted.color());
        p.drawText(g.time.translated(o).adjusted(0, 0, 2, 0), Qt::AlignLeft | Qt::AlignVCenter,
                   g.time_text);
    }
    if (!g.deleted.isEmpty()) {
        QFont f = sans(14);
        f.setItalic(true);
        p.setFont(f);
        p.setPen(pal.text_muted.color());
        p.drawText(g.deleted.translated(o), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("This message was deleted."));
    }
    if (g.has_body && body_) {
        const QPointF origin = g.body_at + o;
        // The body expects the pointer in its own coordinates; passing none clears a hover left
        // from an earlier paint.
        body_->hover(at ? std::optional<QPointF>(*at - g.body_at) : std::nullopt);
        body_->paint(p, origin);
        // Changes are added up, as several paints may pass before the owner asks for them. The
        // stale body also makes the next geometry() lay the row out again.
        if (body_->stale()) resized_ = resized_.value_or(0) + body_->take_moved();
    }
    if (!g.edited.isEmpty()) {
        p.setFont(sans(11.5));
        p.setPen(pal.text_muted.color());
        p.drawText(g.edited.translated(o).adjusted(0, 0, 2, 0), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("(edited)"));
    }
    attachments::PictureArgs args{env.palette, env.media, env.fades, env.now};
    for (std::size_t i = 0; i < g.previews.size(); ++i) {
        const auto& [at_card, layout] = g.previews[i];
        // Compared in row coordinates, so the card is moved by its own offset and not by `o`.
        const bool card_hover = contains(layout.card.translated(at_card), at);
        previews::paint(p, args, m.previews[i], layout, at_card + o, hovered, card_hover);
    }
    if (!g.files.items.empty())
        attachments::paint(p, args, m.files, g.files, g.files_at + o, hovered);
    for (const auto& pill : g.pills) {
        // The inset of half a pixel puts the 1 px border on pixel centres, which keeps it sharp
        // under antialiasing.
        const QRectF r = pill.rect.translated(o).adjusted(0.5, 0.5, -0.5, -0.5);
        const bool over = hovered == pill.id;
        p.setBrush(pill.mine ? pal.accent_soft.color() : pal.surface_muted.color());
        p.setPen(QPen(
            over ? pal.accent.color() : (pill.mine ? pal.accent_muted.color() : pal.border.color()),
            1));
        p.drawRoundedRect(r, 3, 3);
        double px = r.left() + 8;
        if (pill.picture) {
            p.drawImage(QRectF(px, r.center().y() - 8, 16, 16), pill.picture->image);
            px += 16;
        } else {
            p.setFont(glyph_font_of(pill.glyph));
            p.setPen(pal.text.color());
            // Measured as geometry() measured it, so the count begins where the pill's width
            // allowed for it.
            const double gw = markup::line_advance(p.font(), pill.glyph);
            markup::draw_line(p, QRectF(px, r.top(), gw + 1, r.height()), pill.glyph);
            px += gw;
        }
        px += 4;
        p.setFont(mono(11.5, 500));
        p.setPen(pill.mine ? pal.link.color() : pal.text_secondary.color());
        // The width is held at 0 or more, for a pill that was capped and whose glyph already fills
        // it.
        p.drawText(QRectF(px, r.top(), std::max(0.0, r.right() - px), r.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, pill.count);
    }
    if (!g.thread.isEmpty()) {
        if (hovered == Ids::thread(m.id)) {
            p.setPen(Qt::NoPen);
            p.setBrush(pal.hover.color());
            p.drawRoundedRect(g.thread.translated(o), 6, 6);
        }
        p.setFont(sans(12.5, 600));
        p.setPen(pal.link.color());
        p.drawText(g.thread_count.translated(o).adjusted(0, 0, 2, 0),
                   Qt::AlignLeft | Qt::AlignVCenter, g.thread_count_text);
        if (!g.thread_last.isEmpty()) {
            p.setFont(sans(12));
            p.setPen(pal.text_muted.color());
            p.drawText(g.thread_last.translated(o).adjusted(0, 0, 2, 0),
                       Qt::AlignLeft | Qt::AlignVCenter, g.thread_last_text);
        }
    }
    if (!g.retry.isEmpty()) {
        const QRectF r = g.retry.translated(o);
        const QFont f = sans(12, 500);
        p.setFont(f);
        p.setPen(pal.danger.color());
        const QString not_sent = QStringLiteral("Not sent.");
        p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, not_sent);
        p.setPen(pal.link.color());
        // The offset repeats the sum in geometry(): the width of "Not sent." plus 4.
        p.drawText(r.adjusted(advance(f, not_sent) + 4, 0, 2, 0), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Retry"));
        if (!g.refusal.isEmpty()) {
            p.setFont(sans(12));
            p.setPen(pal.text_secondary.color());
            p.drawText(g.refusal.translated(o), Qt::AlignLeft | Qt::AlignVCenter, g.refusal_shown);
        }
    }
    p.restore();
    // Asked after the pictures are painted, since painting one for the first time is what starts
    // its fade.
    if (env.fades && env.fades->fading(env.now)) animating = true;
    return animating;
}

// Adds the row's areas to the registry in the coordinates of `rect`, using the same geometry as
// paint(). The whole row goes in first and the pieces within it follow. An area with an empty
// handler is there for its id, its cursor or its tooltip.
void Row::targets(const QRect& rect, const Env& env, hit::Registry& out) {
    const auto& g = geometry(rect.width(), env);
    const auto& m = model_.message;
    const QPointF o = rect.topLeft();
    const std::weak_ptr<const Actions> weak = actions_;
    // Wraps a call so that the handler holds the actions weakly: a click that arrives after they
    // are gone does nothing. What the call needs is captured by value, because the handler may run
    // when this function has long returned.
    auto act = [weak](auto call) {
        return [weak, call] {
            if (auto a = weak.lock()) call(*a);
        };
    };
    out.add({QStringLiteral("m-") + id_text(m.id) + QStringLiteral("-row"),
             0,
             QRectF(rect),
             Qt::ArrowCursor,
             {},
             {}});
    if (!model_.show_header)
        out.add({Ids::gutter(m.id), 0, g.lead.translated(o), Qt::ArrowCursor, {}, {}});
    if (g.badge && model_.author)
        out.add({Ids::status(m.id),
                 0,
                 g.status.translated(o),
                 Qt::ArrowCursor,
                 status_tooltip(*model_.author),
                 {}});
    if (!g.editor_rect.isEmpty())
        out.add({Ids::editor(m.id), 0, g.editor_rect.translated(o), Qt::ArrowCursor, {}, {}});
    if (g.has_body && body_) out.add_all(body_->targets(), g.body_at + o);
    for (std::size_t i = 0; i < g.previews.size(); ++i) {
        const auto& [at, l] = g.previews[i];
        const QPointF po = at + o;
        // A copy for the handlers, which outlive the reference to the model's preview.
        const std::string url = m.previews[i].url;
        out.add({l.ids.card, 0, l.card.translated(po), Qt::ArrowCursor, {}, {}});
        auto open = act([url](const Actions& a) {
            if (a.open_preview) a.open_preview(url);
        });
        if (!l.title_rect.isEmpty())
            out.add(
                {l.ids.title, 0, l.title_rect.translated(po), Qt::PointingHandCursor, {}, open});
        if (!l.picture.isEmpty())
            out.add({l.ids.picture, 0, l.picture.translated(po), Qt::PointingHandCursor, {}, open});
        if (!l.remove.isEmpty()) {
            const auto id = m.id;
            out.add({l.ids.remove, 0, l.remove.translated(po), Qt::PointingHandCursor,
                     QStringLiteral("Remove preview"), act([id, url](const Actions& a) {
                         if (a.remove_preview) a.remove_preview(id, url);
                     })});
        }
    }
    for (const auto& item : g.files.items) {
        const auto id = m.id;
        std::function<void()> click;
        // A card passes on the file itself, a picture its index among the pictures. For a document
        // followed by two images, the second image is file 2 but picture 1.
        if (item.kind == attachments::Item::Kind::Card) {
            click = act([file = m.files[item.file]](const Actions& a) {
                if (a.preview_file) a.preview_file(file);
            });
        } else {
            click = act([id, index = item.picture](const Actions& a) {
                if (a.open_pictures) a.open_pictures(id, index);
            });
        }
        out.add(
            {item.id, 0, item.rect.translated(g.files_at + o), Qt::PointingHandCursor, {}, click});
    }
    for (const auto& pill : g.pills) {
        const auto id = m.id;
        out.add({pill.id,
                 0,
                 pill.rect.translated(o),
                 Qt::PointingHandCursor,
                 {},
                 act([id, emoji = m.reactions[pill.index].emoji](const Actions& a) {
                     if (a.toggle_reaction) a.toggle_reaction(id, emoji);
                 })});
    }
    if (!g.thread.isEmpty()) {
        out.add({Ids::thread(m.id),
                 0,
                 g.thread.translated(o),
                 Qt::PointingHandCursor,
                 {},
                 act([id = m.id](const Actions& a) {
                     if (a.open_thread) a.open_thread(id);
                 })});
    }
    if (!g.retry.isEmpty()) {
        // The retry goes by the client's id, not the message id; without one a click has no
        // effect.
        const auto client_id = m.client_msg_id;
        out.add({Ids::retry(m.id),
                 0,
                 g.retry.translated(o),
                 Qt::PointingHandCursor,
                 {},
                 act([client_id](const Actions& a) {
                     if (client_id && a.retry) a.retry(*client_id);
                 })});
    }
    // The tooltip carries the whole reason, since the painted line may be cut short.
    if (!g.refusal.isEmpty())
        out.add(
            {Ids::refusal(m.id), 0, g.refusal.translated(o), Qt::ArrowCursor, g.refusal_text, {}});
}

}  // namespace tamsel::ui::message
