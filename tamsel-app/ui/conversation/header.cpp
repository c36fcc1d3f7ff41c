/*
 * Copies what a conversation's header shows out of the store into a plain model, then lays out and
 * paints from that copy. refresh builds the model, and set_model drops it if nothing changed or
 * else runs lay_out, which computes the rectangles and rebuilds the click targets. paintEvent
 * measures no layout of its own, so a change to text, font or spacing must be made in lay_out as
 * well. A click travels from the hit surface through a target to the event sink. With a client, a
 * timer repeats refresh each minute.
 */
#include "ui/conversation/header.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/theme.hpp"
#include "ui/avatar/avatar.hpp"
#include "ui/clock/clock.hpp"
#include "ui/draw.hpp"
#include "ui/emoji/text.hpp"
#include "ui/huddle/wave.hpp"
#include "ui/icon.hpp"
#include "ui/keys/key_map.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/markup/line_text.hpp"
#include "ui/names/names.hpp"

namespace tamsel::ui::conversation_header {
namespace {

namespace ce = session::conversation_event;
using model::ChannelKind;

// These ids tie three places together: lay_out registers targets under them, paintEvent compares
// them with the hovered id, and click looks them up.
const QString kTitle = QStringLiteral("conversation-title");
const QString kMembers = QStringLiteral("members");
const QString kHuddle = QStringLiteral("huddle");
const QString kSearch = QStringLiteral("search-here");

constexpr double kPad = 16;
constexpr double kGap = 4;
constexpr double kButton = 28;
constexpr double kAvatar = 20;
// The narrowest elided label the huddle button keeps; narrower, it shows only its picture.
constexpr double kMinLabel = 28;

using draw::sans;
QFont title_font() {
    return sans(15, 600);
}
QFont subtitle_font() {
    return sans(12);
}
// lay_out measures with the same weight that paintEvent draws with. If the two differ, the label
// no longer fits its button.
QFont button_font(bool strong = false) {
    return sans(13, strong ? 600 : 500);
}

// The tip names the key the window binds to the find action.
QString search_tip() {
    QString tip = QStringLiteral("Search in this conversation");
    for (const auto& binding : window_bindings()) {
        if (binding.action != "tamsel::Find") continue;
        // A find binding whose keystroke does not parse is passed over for the next one. If none
        // parses, the tip names no key.
        if (const auto keys = parse_keystroke(binding.keystroke))
            return tip + QStringLiteral("  ") + keycap(*keys);
    }
    return tip;
}

// Both the width measured in lay_out and the words drawn come from here, so they stay in step. The
// joined flag counts only while a huddle is live.
QString huddle_text(const HeaderModel& m) {
    if (!m.live) return QStringLiteral("Huddle");
    if (m.joined) return QStringLiteral("Open stage");
    return QStringLiteral("Join huddle · %1").arg(m.participants);
}

// Wall-clock time rather than a steady clock, because it is compared with stored epoch times such
// as a status's end.
std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void rounded(QPainter& p, const QRectF& rect, double radius, const QColor& fill) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    p.fillPath(path, fill);
}

}  // namespace

std::string status_line(const model::User& user, std::int64_t now, const clock::Zone& local) {
    std::string line;
    // An emoji without text does not count as a status and gives way to the handle. The end is
    // exclusive: a status until 5000 is still shown at 4999 and gone at 5000.
    const bool status =
        !user.status_text.empty() && (!user.status_until.has_value() || *user.status_until > now);
    if (status) {
        const std::string emoji = emoji::replace_shortcodes(user.status_emoji);
        line = emoji.empty() ? user.status_text : emoji + " " + user.status_text;
    } else {
        line = "@" + user.handle;
    }
    if (const auto time = clock::local_time(user.time_zone, now, local); time && time->difference)
        line += " · " + time->time + " local time";
    if (const auto pause = clock::dnd_until_label(user, now, local))
        line += " · notifications paused " + *pause;
    return line;
}

HeaderModel header_model(const tamsel_core::store::Store& store, const ids::ChannelId& channel,
                         std::int64_t now, const clock::Zone& local,
                         const model::Channel* outside) {
    HeaderModel m;
    const auto me = store.me_id();
    const auto* state = store.channels.find(channel);
    // The store's record wins over the outside one. With neither, the title stays empty and the
    // mark None, but the huddle is still looked up below.
    if (const model::Channel* held = state ? &state->channel : outside) {
        const auto& ch = *held;
        m.title = names::conversation(store, ch);
        switch (ch.kind) {
            case ChannelKind::Public:
                m.mark = HeaderModel::Mark::Hash;
                m.members = ch.member_count;
                m.subtitle = ch.topic;
                break;
            case ChannelKind::Private:
                m.mark = HeaderModel::Mark::Lock;
                m.members = ch.member_count;
                m.subtitle = ch.topic;
                break;
            case ChannelKind::Group:
                m.mark = HeaderModel::Mark::Users;
                m.members = static_cast<std::uint32_t>(ch.members.size());
                m.subtitle = ch.topic;
                break;
            case ChannelKind::Dm: {
                // No one else in a direct conversation is taken as the user's own: it shows their
                // avatar and no status line. If the user's id is not known either, there is no
                // mark at all.
                const auto others = names::others(me, ch.members);
                if (!others.empty()) {
                    m.mark = HeaderModel::Mark::Avatar;
                    // Set before the record is looked up, so a person the store does not know
                    // still gets an avatar, drawn from the id alone.
                    m.avatar_id = others.front();
                    if (const auto* user = store.user(others.front())) {
                        m.avatar_user = *user;
                        m.subtitle = status_line(*user, now, local);
                    }
                } else if (me) {
                    m.mark = HeaderModel::Mark::Avatar;
                    m.avatar_id = *me;
                    if (const auto* user = store.user(*me)) m.avatar_user = *user;
                }
                break;
            }
        }
    }
    if (const auto call = store.calls.find(channel); call != store.calls.end()) {
        m.live = true;
        m.participants = call->second.participants.size();
        // Stays false while the user's own id is unknown, even if the huddle is live.
        m.joined =
            me && std::find(call->second.participants.begin(), call->second.participants.end(),
                            *me) != call->second.participants.end();
    }
    return m;
}

HeaderWidget::HeaderWidget(const tamsel_core::client::Client* client, ids::ChannelId channel,
                           session::Sink<session::ConversationEvent> events, QWidget* parent)
    : QWidget(parent), client_(client), channel_(channel), events_(std::move(events)) {
    setFixedHeight(kHeaderHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMouseTracking(true);
    // Qt does not clear the background of an opaque widget, so paintEvent has to fill the whole
    // rectangle before drawing anything else.
    setAttribute(Qt::WA_OpaquePaintEvent);
    hit::Surface::Options pointer;
    pointer.cancel_on_leave = true;
    // The surface gets a reference to the member, not a copy, so targets rebuilt by lay_out are
    // picked up without telling it.
    surface_ = std::make_unique<hit::Surface>(
        *this, [this]() -> const hit::Registry& { return targets_; }, std::move(pointer));
    // Laid out before refresh, which returns at once without a client; the buttons would otherwise
    // have no targets until a model is set or the widget is resized.
    lay_out();
    refresh();
    if (client_) {
        minute_.setInterval(60 * 1000);
        connect(&minute_, &QTimer::timeout, this, &HeaderWidget::refresh);
        minute_.start();
    }
}

void HeaderWidget::refresh() {
    if (!client_) return;
    HeaderModel next;
    {
        // The store handle ends with this block, before set_model does layout and repainting. The
        // model holds values, not pointers into the store, so it can outlive the handle.
        const auto store = client_->store();
        next = header_model(*store, channel_, now_ms(), clock::Zone::system(),
                            outside_ ? &*outside_ : nullptr);
    }
    set_model(std::move(next));
}

// Without a client the record is only kept, since refresh then does nothing.
void HeaderWidget::set_outside(std::optional<model::Channel> channel) {
    outside_ = std::move(channel);
    refresh();
}

void HeaderWidget::set_model(HeaderModel model) {
    // Most minute ticks can end here, with no layout or repaint, when the new model equals the
    // held one.
    if (model == model_ && !targets_.all().empty()) return;
    model_ = std::move(model);
    lay_out();
    update();
}

bool HeaderWidget::click(const QString& id) {
    const auto* target = targets_.find(id);
    if (!target || !target->activate) return false;
    target->activate();
    return true;
}

// Places the buttons from the right edge inwards: search, huddle, members; the title block gets
// what is left. The widths of title and members must be known before the huddle button is placed,
// because its label shrinks to make room for them.
void HeaderWidget::lay_out() {
    const double w = width();
    const double mid = kHeaderHeight / 2.0;
    Layout l;
    // Buttons from the right edge.
    double right = w - kPad;
    l.search = QRectF(right - kButton, mid - kButton / 2, kButton, kButton);
    right = l.search.left() - kGap;
    // A live huddle's label is drawn in the strong font, so it is measured in it too.
    const QFontMetricsF bm(button_font(model_.live));
    const double huddle_lead = 12 + (model_.live ? huddle::kWaveWidth : kIconPx);
    const double label_w = std::ceil(bm.horizontalAdvance(huddle_text(model_)));
    double members_w = 0;
    if (model_.members)
        members_w =
            8 + kIconPx + 6 +
            std::ceil(
                QFontMetricsF(button_font()).horizontalAdvance(QString::number(*model_.members))) +
            8;
    // The title block, as wide as its text up to the room left.
    const double mark_w = model_.mark == HeaderModel::Mark::None     ? 0
                          : model_.mark == HeaderModel::Mark::Avatar ? kAvatar
                                                                     : kIconPx;
    const double lead = mark_w > 0 ? mark_w + 6 : 0;
    // Measured after clean_line, as paintEvent draws the cleaned text and the raw string could
    // have another width.
    const double title_w =
        QFontMetricsF(title_font()).horizontalAdvance(markup::clean_line(model_.title));
    const double sub_w =
        model_.subtitle.empty()
            ? 0
            : QFontMetricsF(subtitle_font()).horizontalAdvance(markup::clean_line(model_.subtitle));
    // The block starts 6 px outside the padding so that its hover fill surrounds the text, while
    // the text itself begins at 10 + 6 = 16, which is kPad.
    const double left = kPad - 6;
    const double wanted = std::ceil(6 + std::max(lead + title_w, sub_w) + 6);
    // A narrow header gives up the huddle button's words before the conversation's name: the
    // label is elided, and below a few characters only the button's picture stays.
    const double full_w = huddle_lead + 6 + label_w + 12;
    const double members_room = model_.members ? members_w + kGap : 0;
    // How far the title block falls short of its wanted width when the huddle label is shown in
    // full. If it wants 300 and 260 are left, the shortfall is 40: a label of 90 shrinks to 50,
    // but one of 60 would get 20, under kMinLabel, and is dropped.
    const double short_by = wanted - (right - full_w - kGap - members_room - left);
    double shown_label = label_w;
    if (short_by > 0) shown_label = std::max(0.0, label_w - short_by);
    if (shown_label < kMinLabel) shown_label = 0;
    // Without words the gap before them goes too, leaving the picture and 12 px on each side.
    const double huddle_w = shown_label > 0 ? huddle_lead + 6 + shown_label + 12 : huddle_lead + 12;
    l.huddle_label = shown_label;
    l.huddle = QRectF(right - huddle_w, mid - kButton / 2, huddle_w, kButton);
    right = l.huddle.left() - kGap;
    if (model_.members) {
        l.members = QRectF(right - members_w, mid - kButton / 2, members_w, kButton);
        right = l.members.left() - kGap;
    }
    // Once the huddle label is gone, the title block itself gives way. The clamp keeps its width
    // from going negative in a very narrow header.
    const double room = std::max(0.0, right - left);
    const double block_w = std::min(room, wanted);
    // 24 px with a title alone and 40 with a subtitle, so in a 52 px header the block starts at 14
    // or at 6.
    const double block_h = 2 + 20 + (model_.subtitle.empty() ? 0 : 16) + 2;
    l.title_block = QRectF(left, mid - block_h / 2, block_w, block_h);
    const double inner_left = left + 6;
    const double inner_w = std::max(0.0, block_w - 12);
    const double row_top = l.title_block.top() + 2;
    // Centred on the 20 px title row rather than on the whole block, so a subtitle does not pull
    // the mark down.
    l.mark = QRectF(inner_left, row_top + 10 - mark_w / 2, mark_w, mark_w);
    l.title = QRectF(inner_left + lead, row_top, std::max(0.0, inner_w - lead), 20);
    if (!model_.subtitle.empty()) l.subtitle = QRectF(inner_left, row_top + 20, inner_w, 16);
    layout_ = l;

    // Targets hold their rectangles by value, so they are rebuilt on each layout; old ones would
    // leave clicks at the previous positions.
    targets_.clear();
    // Each action keeps its own event type and builds the event when it runs.
    auto emit_of = [this](auto e) {
        return [this, e] {
            // The sink is tested when the action runs. With an empty sink nothing is sent, though
            // click still returns true because the target exists.
            if (events_) events_(session::ConversationEvent{e});
        };
    };
    targets_.add(
        {kTitle, 0, l.title_block, Qt::PointingHandCursor, {}, emit_of(ce::ToggleDetails{})});
    if (model_.members)
        targets_.add({kMembers, 0, l.members, Qt::ArrowCursor, {}, emit_of(ce::ToggleDetails{})});
    targets_.add({kHuddle, 0, l.huddle, Qt::PointingHandCursor, {}, emit_of(ce::Huddle{})});
    targets_.add({kSearch, 0, l.search, Qt::PointingHandCursor, search_tip(), emit_of(ce::Find{})});
}

void HeaderWidget::paintEvent(QPaintEvent*) {
    const auto& pal = theme::tokens().palette();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), pal.bg.color());
    p.fillRect(QRectF(0, height() - 1, width(), 1), pal.border.color());
    const auto& l = layout_;

    if (surface_->hovered() == kTitle) rounded(p, l.title_block, 6, pal.hover.color());
    switch (model_.mark) {
        case HeaderModel::Mark::Hash:
            paint_icon(p, l.mark, "icons/hash.svg", pal.text_muted.color());
            break;
        case HeaderModel::Mark::Lock:
            paint_icon(p, l.mark, "icons/lock.svg", pal.text_muted.color());
            break;
        case HeaderModel::Mark::Users:
            paint_icon(p, l.mark, "icons/users.svg", pal.text_muted.color());
            break;
        case HeaderModel::Mark::Avatar:
            if (model_.avatar_id) {
                const auto look =
                    avatar::look_now(pal, model_.avatar_user ? &*model_.avatar_user : nullptr,
                                     *model_.avatar_id, kAvatar);
                avatar::paint(p, l.mark.topLeft(), look);
            }
            break;
        case HeaderModel::Mark::None:
            break;
    }
    p.setFont(title_font());
    p.setPen(pal.text.color());
    p.drawText(
        l.title, Qt::AlignLeft | Qt::AlignVCenter,
        markup::elided_line(title_font(), markup::clean_line(model_.title), l.title.width()));
    if (!model_.subtitle.empty()) {
        p.setFont(subtitle_font());
        p.setPen(pal.text_muted.color());
        p.drawText(l.subtitle, Qt::AlignLeft | Qt::AlignVCenter,
                   markup::elided_line(subtitle_font(), markup::clean_line(model_.subtitle),
                                       l.subtitle.width()));
    }

    if (model_.members) {
        if (surface_->hovered() == kMembers) rounded(p, l.members, 6, pal.hover.color());
        // The offsets 8, 16 and 6 repeat those summed into members_w in lay_out, so the number
        // starts 30 px in. Change both places together.
        paint_icon(p, QRectF(l.members.left() + 8, l.members.center().y() - 8, 16, 16),
                   "icons/users.svg", pal.text_secondary.color());
        p.setFont(button_font());
        p.setPen(pal.text_secondary.color());
        p.drawText(l.members.adjusted(8 + 16 + 6, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::number(*model_.members));
    }

    // Skips the 12 px of padding that huddle_lead begins with. The 6 px between picture and label
    // below also matches lay_out.
    const QRectF content = l.huddle.adjusted(12, 0, 0, 0);
    if (model_.live) {
        // A live huddle keeps this fill whether hovered or not, so only the other branch looks at
        // the hover state.
        rounded(p, l.huddle, 6, pal.accent_soft.color());
        huddle::paint_wave(p,
                           QPointF(content.left(), l.huddle.center().y() - huddle::kWaveHeight / 2),
                           pal.accent_3.color(), huddle::wave_heights(std::nullopt));
        p.setFont(button_font(true));
        p.setPen(pal.link.color());
        p.drawText(content.adjusted(huddle::kWaveWidth + 6, 0, 0, 0),
                   Qt::AlignLeft | Qt::AlignVCenter, huddle_label(true));
    } else {
        if (surface_->hovered() == kHuddle) rounded(p, l.huddle, 6, pal.hover.color());
        paint_icon(p, QRectF(content.left(), l.huddle.center().y() - 8, 16, 16),
                   "icons/headphones.svg", pal.text_secondary.color());
        p.setFont(button_font());
        p.setPen(pal.text_secondary.color());
        p.drawText(content.adjusted(16 + 6, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                   huddle_label(false));
    }

    if (surface_->hovered() == kSearch) rounded(p, l.search, 6, pal.hover.color());
    paint_icon(p, QRectF(l.search.center() - QPointF(8, 8), QSizeF(16, 16)), "icons/search.svg",
               pal.text_secondary.color());
}

// The caller passes the weight it draws with, which should match the model's live flag, since the
// width was measured with that one.
QString HeaderWidget::huddle_label(bool strong) const {
    if (layout_.huddle_label <= 0) return {};
    // The extra pixel is slack, so that rounding does not elide a label that has exactly its full
    // width.
    return QFontMetricsF(button_font(strong))
        .elidedText(huddle_text(model_), Qt::ElideRight, layout_.huddle_label + 1);
}

void HeaderWidget::resizeEvent(QResizeEvent*) {
    // Only the rectangles depend on the size, so the model is left alone. Qt repaints a visible
    // widget after a resize by itself.
    lay_out();
}

// Takes the client by reference but the widget keeps its address, so the client must outlive the
// header. The parent, when given, owns the widget.
HeaderWidget* make_header(const tamsel_core::client::Client& client, const ids::ChannelId& channel,
                          session::Sink<session::ConversationEvent> events, QWidget* parent) {
    return new HeaderWidget(&client, channel, std::move(events), parent);
}

}  // namespace tamsel::ui::conversation_header
