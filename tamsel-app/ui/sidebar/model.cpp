/*
 * Turns a Store and a small copy of session state into the rows and cards of the sidebar, and
 * later carries out the clicks those rows hold. A caller takes inputs_of(session) first, gives the
 * result with the Store to build, and passes a row's Click to run when it is pressed. build itself
 * never touches the session, so whatever it needs from there has to travel through Inputs. order
 * decides which conversations a collapsed section keeps, while build decides where each row
 * stands.
 */
#include "ui/sidebar/model.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include <QUrl>

#include "platform/desktop.hpp"
#include "session/session.hpp"
#include "tamsel_core/log.hpp"
#include "ui/clock/clock.hpp"
#include "ui/markup/line_text.hpp"
#include "ui/names/names.hpp"

namespace tamsel::ui::sidebar {
namespace {

namespace model = tamsel_proto::model;
namespace kind = overlay::kind;
using tamsel_core::store::Store;

constexpr std::string_view kTarget = "tamsel::ui::sidebar";
constexpr double kMutedOpacity = 0.6;
constexpr double kRowEmojiPx = 15;
constexpr double kMeEmojiPx = 14;

// Clamps rather than truncates: a plain narrowing cast would turn 4294967296 entries into 0, and
// the row would look as if nothing were waiting.
std::uint32_t saturate(std::size_t n) {
    return static_cast<std::uint32_t>(
        std::min<std::size_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

// Splits conversations between the two sections: a kind rejected here is listed under Direct
// messages by build.
bool named_kind(model::ChannelKind k) {
    return k == model::ChannelKind::Public || k == model::ChannelKind::Private;
}

// One fixed navigation row. The tab is both what a click opens and what nav_rows compares to find
// the current row.
struct NavSpec {
    const char* id;
    std::string_view icon;
    const char* label;
    std::optional<session::HomeTab> tab;  // none: the People row
};
// Entry i belongs to counts[i] in nav_rows, so both arrays must keep the same order and length.
constexpr NavSpec kNav[] = {
    {"inbox", "icons/inbox.svg", "Inbox", 0},
    {"threads", "icons/messages-square.svg", "Threads", 1},
    {"later", "icons/bookmark.svg", "Later", 2},
    {"drafts", "icons/send.svg", "Drafts & sent", 3},
    {"people", "icons/users.svg", "People", std::nullopt},
};
// Has to equal the tab of the drafts entry in kNav, because nav_rows uses it to choose the pill
// over the badge.
constexpr session::HomeTab kDraftsTab = 3;

void nav_rows(const Store& store, const Inputs& in, std::vector<Row>& out) {
    std::size_t inbox = 0, threads = 0, later = 0;
    for (const auto& item : store.inbox)
        if (!item.done && !item.read) ++inbox;
    // These items are a subset of the inbox count above, so one unread thread item raises both
    // Inbox and Threads by 1.
    for (const auto& item : store.inbox)
        if (!item.done && !item.read && item.kind == model::InboxKind::Thread) ++threads;
    // Saved items without the reminded flag are left out, so this number can be lower than the
    // length of the saved list.
    for (const auto& [id, item] : store.saved)
        if (item.reminded && !item.done) ++later;
    // In the order of kNav; the closing 0 stands for the People row, which has no count.
    const std::uint32_t counts[] = {saturate(inbox), saturate(threads), saturate(later),
                                    saturate(store.drafts.size()), 0};

    for (std::size_t i = 0; i < std::size(kNav); ++i) {
        const auto& spec = kNav[i];
        Row row;
        row.kind = RowKind::Nav;
        row.id = QString::fromLatin1(spec.id);
        row.label = QString::fromUtf8(spec.label);
        // Only a view is stored, so it must point at text that outlives the row; the literals in
        // kNav do.
        row.icon = spec.icon;
        const std::uint32_t count = counts[i];
        // An empty tab compares unequal to the constant, so the People row is not taken for
        // drafts.
        const bool drafts = spec.tab == kDraftsTab;
        bool current = false;
        if (spec.tab) {
            // home_tab is tested before it is read because it is empty while the session has no
            // home list.
            current = in.home_shown && in.home_tab && *in.home_tab == *spec.tab;
            row.click = click::ShowHome{*spec.tab};
            if (drafts) {
                // Without drafts the pill stays unset, while the other tabs store even a badge of
                // 0, which the layout in parts skips.
                if (count > 0) row.pill = count;
            } else {
                row.badge = count;
            }
        } else {
            current = in.directory_shown;
            row.click = click::ShowDirectory{};
        }
        // Drafts do not make their row look unread: with 3 drafts and another row current, the row
        // has a pill of 3 but keeps Tone::Normal and a muted icon.
        const bool counted = count > 0 && !drafts;
        row.tone = current ? Tone::Current : counted ? Tone::Unread : Tone::Normal;
        row.icon_tone = current   ? IconTone::OnInverse
                        : counted ? IconTone::Secondary
                                  : IconTone::Muted;
        out.push_back(std::move(row));
    }
}

// The row carries two clicks: click folds or unfolds the section, add opens the overlay behind the
// plus button. The id is also the stem of the hover ids paint_header looks up, such as
// sec-channels-add.
Row header(const Inputs& in, const char* id, const char* title, Section section,
           overlay::OverlayKind plus) {
    Row row;
    row.kind = RowKind::Header;
    row.id = QString::fromLatin1(id);
    row.label = QString::fromUtf8(title).toUpper();
    row.collapsed = in.collapsed.count(section) != 0;
    row.click = click::ToggleSection{section};
    row.add = click::ShowOverlay{std::move(plus)};
    return row;
}

Row action(const char* id, const char* label, overlay::OverlayKind kind) {
    Row row;
    row.kind = RowKind::Action;
    row.id = QString::fromLatin1(id);
    row.label = QString::fromUtf8(label);
    row.icon = "icons/plus.svg";
    row.icon_tone = IconTone::Muted;
    row.click = click::ShowOverlay{std::move(kind)};
    return row;
}

// Built from the channel id and not from the name, so a renamed conversation keeps its element id.
QString element_id(const char* prefix, const ids::ChannelId& id) {
    return QString::fromLatin1(prefix) + QString::fromStdString(id.to_string());
}

Row channel_row(const Store& store, const model::ChannelState& state, bool current) {
    Row row;
    row.kind = RowKind::Channel;
    row.id = element_id("ch-", state.channel.id);
    row.label = plain_line(state.channel.name);
    // Muting silences plain unread messages but not mentions: muted with unread 5 and mentions 0
    // is quiet, muted with mentions 1 is not.
    const bool quiet = (state.unread == 0 || state.muted) && state.mentions == 0;
    row.icon =
        state.channel.kind == model::ChannelKind::Private ? "icons/lock.svg" : "icons/hash.svg";
    row.icon_tone = current ? IconTone::OnInverse : quiet ? IconTone::Muted : IconTone::Secondary;
    row.tone = current ? Tone::Current : quiet ? Tone::Normal : Tone::Unread;
    // Counts mentions alone; other unread messages show through the tone. Unread 7 with mentions 2
    // gives a badge of 2, unread 7 with no mentions gives none.
    if (state.mentions > 0) row.badge = state.mentions;
    // An entry in calls is enough for the wave, whereas live_row also wants at least one
    // participant.
    row.wave = store.calls.count(state.channel.id) != 0;
    row.muted_mark = state.muted;
    if (state.muted && !current) row.opacity = kMutedOpacity;
    row.click = click::Select{state.channel.id};
    return row;
}

// The leading picture follows the list from names::others: a group shows its length, a direct
// conversation shows the first person in it, and one with an empty list shows the own user.
Row direct_row(const Store& store, const model::ChannelState& state, bool current,
               std::int64_t now) {
    const auto& channel = state.channel;
    Row row;
    row.kind = RowKind::Direct;
    row.id = element_id("dm-", channel.id);
    row.label = plain_line(names::conversation(store, channel));
    const auto others = names::others(store.me_id(), channel.members);
    // Stays null for groups, for an empty list of others and for a person the Store does not know,
    // and then the row gets no status emoji.
    const model::User* partner = nullptr;
    if (channel.kind == model::ChannelKind::Group) {
        row.leading = Leading::Group;
        row.group_count = others.size();
    } else if (!others.empty()) {
        row.leading = Leading::Avatar;
        row.person_id = others.front();
        partner = store.user(others.front());
        // Copied, so the row does not point into the Store once the caller's guard is released.
        if (partner) row.person = *partner;
    } else if (store.me) {
        row.leading = Leading::Avatar;
        row.person_id = store.me->id;
        row.person = *store.me;
    } else {
        row.leading = Leading::Empty;
    }
    const bool loud = state.mentions > 0 || (state.unread > 0 && !state.muted);
    row.tone = current ? Tone::Current : loud ? Tone::Unread : Tone::Normal;
    // Unlike a channel's badge, this one counts unread messages. Muted with unread 4 and mentions
    // 1 shows 4; muted with unread 4 and no mentions shows nothing.
    if (state.unread > 0 && (!state.muted || state.mentions > 0)) row.badge = state.unread;
    row.wave = store.calls.count(channel.id) != 0;
    row.dnd = row.person && clock::dnd_active(*row.person, now);
    if (partner && status_current(*partner, now))
        row.emoji = status::emoji_badge(partner->status_emoji, kRowEmojiPx);
    // Emoji and muted mark share one place at the end of the row, and the emoji wins. The lower
    // opacity then still tells a muted row, unless it is current.
    if (!row.emoji && state.muted) row.muted_mark = true;
    if (state.muted && !current) row.opacity = kMutedOpacity;
    row.click = click::Select{channel.id};
    return row;
}

// After a conversation row whose running huddle has people in it.
void live_row(const Store& store, const ids::ChannelId& channel, std::vector<Row>& out) {
    const auto found = store.calls.find(channel);
    if (found == store.calls.end() || found->second.participants.empty()) return;
    Row row;
    row.kind = RowKind::Live;
    row.id = huddle::live_line_id(channel);
    row.live = huddle::live_line(store, found->second.participants, channel);
    row.label = row.live->label;
    row.click = click::JoinHuddle{channel};
    out.push_back(std::move(row));
}

// The subtitle follows a precedence: connection trouble first, then a pause, then the status or
// the prompt to set one. A status that is still valid is therefore hidden while disconnected or
// paused.
std::optional<MeCard> me_card(const Store& store, const Inputs& in) {
    if (!store.me) return std::nullopt;
    MeCard card;
    card.user = *store.me;
    const auto& me = card.user;
    if (in.status != tamsel_core::client::kConnected) {
        // Status 3 reads as signed out; the other values that are not kConnected count as
        // reconnecting.
        card.subtitle = in.status == 3 ? Subtitle::SignedOut : Subtitle::Reconnecting;
        card.text = card.subtitle == Subtitle::SignedOut ? QStringLiteral("Signed out")
                                                         : QStringLiteral("Reconnecting…");
    } else if (auto until = clock::dnd_until_label(me, in.now)) {
        card.subtitle = Subtitle::Paused;
        card.text = QStringLiteral("Paused ") + QString::fromStdString(*until);
    } else if (!status_current(me, in.now)) {
        card.subtitle = Subtitle::SetStatus;
        card.text = QStringLiteral("Set a status");
    } else {
        card.subtitle = Subtitle::Status;
        card.text = plain_line(me.status_text);
        card.emoji = status::emoji_badge(me.status_emoji, kMeEmojiPx);
    }
    return card;
}

// Works in two steps: elements the session handles itself return from the switch, while Mic,
// Camera and Share break out of it because they need the call object.
void run_huddle(session::Session& session, const click::Huddle& c) {
    using E = click::Huddle::Element;
    switch (c.element) {
        case E::Place:
            return session.select(c.channel);
        // ViewScreen can only turn the stage on, while Stage flips the value the session holds at
        // the moment of the click.
        case E::ViewScreen:
            return session.set_stage(true);
        case E::Stage:
            return session.set_stage(!session.stage);
        case E::Leave:
            return session.leave_huddle();
        case E::Mic:
        case E::Camera:
        case E::Share:
            break;
    }
    // The huddle can end between building the model and the click; the toggle is then dropped.
    if (!session.call) return;
    if (c.element == E::Mic) session.call->toggle_mic();
    if (c.element == E::Camera) session.call->toggle_camera();
    if (c.element == E::Share) session.call->toggle_share();
}

}  // namespace

Inputs inputs_of(const session::Session& session) {
    Inputs in;
    in.current = session.current;
    in.home_shown = session.home_shown;
    in.search_shown = session.search_shown;
    in.directory_shown = session.directory_shown;
    if (session.home) in.home_tab = session.home->tab();
    in.collapsed = session.collapsed;
    in.status = session.client().status();
    in.release = session.release;
    // Whole milliseconds, because status_current compares this value directly with status_until.
    in.now = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
    if (session.call) in.call = huddle::view_of(*session.call);
    in.stage = session.stage;
    // Reads in.now, so it must come after that is set. A system clock before 1970 gives a negative
    // value, which is raised to 0 for the card.
    in.clock = {std::max<std::int64_t>(in.now, 0), session.now()};
    return in;
}

Model build(const Store& store, const Inputs& in) {
    Model m;
    m.workspace = plain_line(store.workspace);
    m.release = in.release;
    m.me = me_card(store, in);

    std::optional<ids::ChannelId> current;
    // A selected conversation is current only while no other page covers it. With home, search or
    // the directory shown, no conversation row gets the current tone and the selection keeps no
    // row visible.
    if (!in.home_shown && !in.search_shown && !in.directory_shown) current = in.current;
    const auto& states = store.channels.states();
    const auto kept = order(states, in.collapsed);
    // The sequence from order is used only as a set here; the positions of the rows come from the
    // sort and the loops below.
    const std::unordered_set<ids::ChannelId> visible(kept.begin(), kept.end());
    // The open conversation stays listed even when order leaves it out, for example a fully read
    // one in a collapsed section or an archived channel.
    auto shown = [&](const model::ChannelState& s) {
        return visible.count(s.channel.id) != 0 || (current && s.channel.id == *current);
    };

    nav_rows(store, in, m.rows);
    // The 4 covers two headers and two add rows: 5 navigation rows and 20 conversations reserve
    // 29. Live rows come on top and may make the vector grow.
    m.rows.reserve(m.rows.size() + states.size() + 4);

    m.rows.push_back(
        header(in, "sec-channels", "Channels", Section::Channels, kind::BrowseChannels{}));
    std::vector<const model::ChannelState*> named;
    for (const auto& s : states)
        if (named_kind(s.channel.kind) && shown(s)) named.push_back(&s);
    // Has to stay the same comparison as in order, or the rows would stand in another sequence
    // than the one used for stepping between conversations.
    std::stable_sort(named.begin(), named.end(), [](const auto* a, const auto* b) {
        return a->channel.name < b->channel.name;
    });
    for (const auto* s : named) {
        m.rows.push_back(channel_row(store, *s, current && s->channel.id == *current));
        live_row(store, s->channel.id, m.rows);
    }
    // A collapsed section loses its add row but keeps its header and the conversations that shown
    // lets through.
    if (in.collapsed.count(Section::Channels) == 0)
        m.rows.push_back(action("add-channels", "Add channels", kind::BrowseChannels{}));

    m.rows.push_back(
        header(in, "sec-direct", "Direct messages", Section::Direct, kind::NewMessage{}));
    for (const auto& s : states) {
        if (named_kind(s.channel.kind) || !shown(s)) continue;
        m.rows.push_back(direct_row(store, s, current && s.channel.id == *current, in.now));
        live_row(store, s.channel.id, m.rows);
    }
    if (in.collapsed.count(Section::Direct) == 0)
        m.rows.push_back(action("new-message", "New message", kind::NewMessage{}));
    if (in.call) m.card = huddle::card(*in.call, store, in.stage, in.clock);
    return m;
}

QString count_label(std::uint32_t count) {
    return count > 99 ? QStringLiteral("99+") : QString::number(count);
}

bool status_current(const model::User& user, std::int64_t now) {
    if (user.status_text.empty() && user.status_emoji.empty()) return false;
    // An end equal to now is already over: an end of 1000 still shows at 999 and no longer at
    // 1000.
    return !user.status_until || *user.status_until > now;
}

QString plain_line(std::string_view text) {
    return markup::clean_line(text);
}

bool open_link(std::string_view url) {
    // A string_view need not end in a zero byte, so its length is passed along.
    const QUrl parsed(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())));
    // Text without a scheme gives an empty one here and is refused like any other.
    const QString scheme = parsed.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        tamsel_core::log::warn(kTarget, "refusing to open a link",
                               {{"scheme", scheme.toStdString()}});
        return false;
    }
    return platform::desktop::open_url(url);
}

// The branch is chosen by the type the variant holds. A Click alternative without a branch here
// would compile and do nothing, so a new one needs its own.
void run(session::Session& session, const Click& action) {
    std::visit(
        [&session](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, click::ShowHome>) {
                session.show_home(c.tab);
            } else if constexpr (std::is_same_v<C, click::ShowDirectory>) {
                session.show_directory();
            } else if constexpr (std::is_same_v<C, click::ToggleSection>) {
                // erase returns how many entries it removed: 0 means the section was open, so it
                // is inserted and thereby folded. The set is edited directly, which is why the
                // signal has to be emitted by hand afterwards.
                if (session.collapsed.erase(c.section) == 0) session.collapsed.insert(c.section);
                Q_EMIT session.changed();
            } else if constexpr (std::is_same_v<C, click::ShowOverlay>) {
                session.show_overlay(c.kind);
            } else if constexpr (std::is_same_v<C, click::ToggleOverlay>) {
                session.toggle_overlay(c.kind);
            } else if constexpr (std::is_same_v<C, click::Select>) {
                session.select(c.channel);
            } else if constexpr (std::is_same_v<C, click::OpenLink>) {
                open_link(c.url);
            } else if constexpr (std::is_same_v<C, click::JoinHuddle>) {
                session.join_huddle(c.channel);
            } else if constexpr (std::is_same_v<C, click::Huddle>) {
                run_huddle(session, c);
            }
        },
        action);
}

}  // namespace tamsel::ui::sidebar
