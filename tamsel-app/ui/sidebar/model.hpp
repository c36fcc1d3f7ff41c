#pragma once

// What the sidebar shows, copied out of the Store and the Session under one short read guard:
// the scrolling rows (navigation, section headers, conversations, add rows), the workspace
// name, the update notice and the own card. Painting reads only this copy.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include <QString>

#include "session/views.hpp"
#include "tamsel_core/account.hpp"
#include "tamsel_core/store/store.hpp"
#include "tamsel_proto/ids.hpp"
#include "tamsel_proto/model/user.hpp"
#include "ui/huddle/card.hpp"
#include "ui/huddle/marks.hpp"
#include "ui/overlay/overlay.hpp"
#include "ui/sidebar/order.hpp"
#include "ui/status/emoji_badge.hpp"

namespace tamsel::session {
class Session;
}

namespace tamsel::ui::sidebar {

namespace ids = tamsel_proto::ids;

// Row tones: how a row's label and fill read.
enum class Tone : std::uint8_t {
    Normal = 0,   // secondary text, weight 500
    Unread = 1,   // text, weight 600
    Current = 2,  // on the inverse fill, weight 600
};

// The colour of a row's leading icon.
enum class IconTone : std::uint8_t { OnInverse, Secondary, Muted };

// What a click on an element does, with the values copied when the model was built.
namespace click {
struct ShowHome {
    session::HomeTab tab = 0;
    bool operator==(const ShowHome&) const = default;
};
struct ShowDirectory {
    bool operator==(const ShowDirectory&) const = default;
};
struct ToggleSection {
    Section section = Section::Channels;
    bool operator==(const ToggleSection&) const = default;
};
struct ShowOverlay {
    overlay::OverlayKind kind;
    bool operator==(const ShowOverlay&) const = default;
};
struct ToggleOverlay {
    overlay::OverlayKind kind;
    bool operator==(const ToggleOverlay&) const = default;
};
struct Select {
    ids::ChannelId channel;
    bool operator==(const Select&) const = default;
};
struct OpenLink {
    std::string url;
    bool operator==(const OpenLink&) const = default;
};
// A live line: joins the huddle, or opens it when it is the joined one.
struct JoinHuddle {
    ids::ChannelId channel;
    bool operator==(const JoinHuddle&) const = default;
};
// An element of the huddle card, acting on the joined huddle at the time of the click.
struct Huddle {
    enum class Element : std::uint8_t { Place, ViewScreen, Mic, Camera, Share, Stage, Leave };
    Element element = Element::Place;
    ids::ChannelId channel;  // the huddle's, for Place
    bool operator==(const Huddle&) const = default;
};
}  // namespace click
using Click = std::variant<click::ShowHome, click::ShowDirectory, click::ToggleSection,
                           click::ShowOverlay, click::ToggleOverlay, click::Select, click::OpenLink,
                           click::JoinHuddle, click::Huddle>;

// Live: the live line of the huddle of the conversation row above it.
enum class RowKind : std::uint8_t { Nav, Header, Channel, Direct, Action, Live };
enum class Leading : std::uint8_t { Icon, Avatar, Group, Empty };

struct Row {
    RowKind kind = RowKind::Nav;
    QString id;  // the element id
    QString label;
    Tone tone = Tone::Normal;

    Leading leading = Leading::Icon;
    std::string_view icon;  // an asset path, for Leading::Icon
    IconTone icon_tone = IconTone::Muted;
    // Leading::Avatar: the person (none when the Store does not know them) and their id.
    std::optional<tamsel_proto::model::User> person;
    ids::UserId person_id;
    bool dnd = false;  // the person is in do-not-disturb at the model's time: their avatar's moon
    std::size_t group_count = 0;  // Leading::Group

    std::optional<std::uint32_t> badge;  // the accent count badge
    std::optional<std::uint32_t> pill;   // the drafts pill: the full number
    bool wave = false;
    bool muted_mark = false;
    std::optional<status::EmojiBadge> emoji;
    double opacity = 1;

    Click click;
    // Section headers: collapsed or not, and what their "+" button opens.
    bool collapsed = false;
    std::optional<Click> add;
    std::optional<huddle::LiveLine> live;  // RowKind::Live
};

enum class Subtitle : std::uint8_t { Reconnecting, SignedOut, Paused, SetStatus, Status };

struct MeCard {
    tamsel_proto::model::User user;
    Subtitle subtitle = Subtitle::SetStatus;
    QString text;  // the line as drawn, without the emoji
    std::optional<status::EmojiBadge> emoji;
};

struct Model {
    QString workspace;
    std::vector<Row> rows;
    std::optional<huddle::Card> card;  // while a huddle is joined
    std::optional<tamsel_core::account::AppRelease> release;
    std::optional<MeCard> me;
};

// What the sidebar reads besides the Store.
struct Inputs {
    std::optional<ids::ChannelId> current;
    bool home_shown = false;
    bool search_shown = false;
    bool directory_shown = false;
    std::optional<session::HomeTab> home_tab;  // the home list's tab, when it exists
    std::unordered_set<Section> collapsed;
    std::uint8_t status = 1;  // the connection status byte
    std::int64_t now = 0;     // ms since the Unix epoch
    std::optional<tamsel_core::account::AppRelease> release;
    // The joined huddle, copied from it before the Store is read; the stage flag and the
    // clocks of its card.
    std::optional<huddle::CallView> call;
    bool stage = false;
    huddle::CardClock clock;
};

// The Session's side of the inputs, read on the UI thread; `now` from the system clock, the
// card's monotonic clock from the session.
Inputs inputs_of(const session::Session& session);

// Builds the model; the caller holds the Store's read guard.
Model build(const tamsel_core::store::Store& store, const Inputs& in);

// The accent badge's text: the number up to 99, "99+" above.
QString count_label(std::uint32_t count);

// Whether a person's status shows: a text or an emoji, and no end or one still to come.
bool status_current(const tamsel_proto::model::User& user, std::int64_t now);

// Names and other server text as one plain line: bidirectional controls dropped, other
// controls and line breaks spaces.
QString plain_line(std::string_view text);

// Opens a web link of the update notice: http and https go to the browser, anything else is
// refused with the warning "refusing to open a link" and the scheme. True when it was handed on.
bool open_link(std::string_view url);

// Runs a click against the session.
void run(session::Session& session, const Click& click);

}  // namespace tamsel::ui::sidebar
