#pragma once

// The huddle the user has joined, as the session sees it: its channel, its leave operations,
// the four toggles, the flags it shares with the media side and its two requests to the
// session. The media huddle (call/huddle.hpp) stands behind it; tests put their own in its
// place.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "tamsel_core/client/client.hpp"
#include "tamsel_media/frame.hpp"
#include "tamsel_proto/ids.hpp"

namespace tamsel::call {

namespace ids = tamsel_proto::ids;

// What the huddle asks of the session.
enum class CallEvent : std::uint8_t {
    Leave,       // leave the huddle
    BackToChat,  // hide the stage
};

using Clock = std::chrono::steady_clock;

// Where the huddle stands; `text` is shown while it has failed.
struct Status {
    enum class Kind : std::uint8_t { Joining, Live, Failed };
    Kind kind = Kind::Joining;
    std::string text;

    static Status live() { return {Kind::Live, {}}; }
    static Status failed(std::string text) { return {Kind::Failed, std::move(text)}; }
    friend bool operator==(const Status&, const Status&) = default;
};

// One remote participant of the media room.
struct Participant {
    std::string name;
    std::optional<tamsel_media::Frame> camera;
    std::optional<tamsel_media::Frame> screen;
    bool sharing = false;  // a screen-share track of theirs is received
    bool speaking = false;
    bool hand = false;
};

// A row of the huddle's people: the local user first ("me"), then the room's participants.
struct Person {
    std::string identity;
    std::string name;
    std::optional<ids::UserId> user;
    std::optional<tamsel_media::Frame> frame;
    bool speaking = false;
    bool hand = false;
    bool muted = false;
};

// A screen someone shares.
struct Screen {
    std::string name;
    std::optional<tamsel_media::Frame> frame;
};

// The six reactions, in the order the stage offers them.
inline constexpr std::array<std::string_view, 6> REACTION_EMOJI = {
    "\xF0\x9F\x91\x8F", "\xF0\x9F\x91\x8D", "\xE2\x9D\xA4\xEF\xB8\x8F",
    "\xF0\x9F\x98\x82", "\xF0\x9F\x8E\x89", "\xF0\x9F\x98\xAE"};
// The entry of the table equal to `bytes`; none for anything else.
std::optional<std::string_view> reaction_emoji(std::string_view bytes);

// How long a reaction floats, and how many float at once: a sender cannot crowd out the rest.
inline constexpr std::chrono::milliseconds kReactionLife{2600};
inline constexpr std::size_t kReactionsPerSender = 5;
inline constexpr std::size_t kReactionsInAll = 40;

struct Reaction {
    std::string who;  // the sender's identity; "me" for the local user
    Clock::time_point at;
    std::string_view emoji;  // an entry of REACTION_EMOJI
    std::uint64_t seq = 0;
};

// The huddle's state, shared by the UI and the media side; guarded by `mutex`.
struct Shared {
    std::mutex mutex;
    std::vector<Reaction> reactions;  // oldest first
    std::optional<std::string> notice;
    Status status;
    std::map<std::string, Participant> participants;  // by identity
    std::optional<tamsel_media::Frame> local_frame;
    std::uint64_t reaction_seq = 0;
    bool mic = true;
    bool camera = false;
    bool fake_camera = false;
    bool speaking = false;
    bool sharing = false;
    bool picking = false;
    bool hand = false;
    // The huddle ran and then ended under the person (its status says why): joining it again
    // joins anew, where a join that failed shows its stage.
    bool ended = false;
    // Remote video is converted only while the huddle is on screen (the stage or the mini
    // window).
    bool viewing = false;

    // Under the lock: drops reactions that have floated their time, keeps each sender to its
    // share and the whole list to its bound (dropping the oldest), then adds this one.
    void react(std::string who, std::string_view emoji, Clock::time_point now = Clock::now());
};

// The reactions still floating at `now`, oldest first; one stamped later than `now` counts as
// just added.
std::vector<Reaction> live_reactions(Shared& shared, Clock::time_point now);
// The local row, then one per participant in identity order.
std::vector<Person> people_of(Shared& shared, const std::optional<ids::UserId>& me);
std::vector<Screen> screens_of(Shared& shared);

// The pictures the views show, copied under one lock: each person's camera by identity ("me"
// for the local user's), and the shared screens in the order screens_of gives them.
struct Frames {
    std::map<std::string, std::optional<tamsel_media::Frame>> cameras;
    std::vector<std::optional<tamsel_media::Frame>> screens;
};
Frames frames_of(Shared& shared);

// What a huddle is created with.
struct CallSpec {
    ids::ChannelId channel;
    std::string title;
    tamsel_core::client::Client client;
    bool mic = true;
    bool fake_camera = false;    // the synthetic camera, with the camera flag on
    std::int64_t joined_at = 0;  // ms since the Unix epoch
};

class CallHandle : public QObject {
    Q_OBJECT
  public:
    ~CallHandle() override = default;
    virtual const ids::ChannelId& channel() const = 0;
    // Sends the one leave signal (once) and retires a showing screen picker.
    virtual void leave() = 0;
    // Leaves; `left` runs on the UI thread once the huddle has left.
    virtual void leave_and_wait(std::function<void()> left) = 0;
    // Each flips its flag and tells the huddle.
    virtual void toggle_mic() = 0;
    virtual void toggle_camera() = 0;
    virtual void toggle_share() = 0;
    virtual void toggle_hand() = 0;
    virtual const std::shared_ptr<Shared>& shared() const = 0;

    // What the huddle's views draw, each a copy taken under one lock.
    virtual std::vector<Person> people() const { return people_of(*shared(), std::nullopt); }
    std::vector<Screen> screens() const { return screens_of(*shared()); }
    std::vector<Reaction> reactions() const { return live_reactions(*shared(), Clock::now()); }
    Status status() const;
    // When the huddle began, in ms since the Unix epoch: the earlier of joining and the
    // server's start of the call.
    virtual std::int64_t started_at() const { return 0; }
    virtual std::string title() const { return "Huddle"; }
    // The engine whose Store names the huddle's people; none for a huddle without one.
    virtual const tamsel_core::client::Client* client() const { return nullptr; }
    // The server ended the call (`call_ended`) while it ran here: the huddle ends as when its
    // room closes under the person.
    virtual void ended_elsewhere() {}
    // The local user's reaction: shown at once and sent to the room.
    virtual void react(std::string_view emoji);
    // The stage's reaction tray.
    void toggle_tray() {
        tray_open_ = !tray_open_;
        Q_EMIT changed();
    }
    void close_tray() {
        if (!tray_open_) return;
        tray_open_ = false;
        Q_EMIT changed();
    }
    bool tray_open() const { return tray_open_; }

  Q_SIGNALS:
    void call_event(tamsel::call::CallEvent event);
    // The huddle's state changed: its views redraw.
    void changed();
    // New pictures came, and nothing else changed: the views that show them redraw those.
    void pictured();
    // Another second of the huddle has passed: the views that show its running time redraw
    // that.
    void ticked();

  private:
    bool tray_open_ = false;
};

using Maker = std::function<std::unique_ptr<CallHandle>(const CallSpec&)>;

// The flags a new huddle starts with.
std::shared_ptr<Shared> shared_for(const CallSpec& spec);

// The floating mini window of a joined huddle while the application is in the background.
inline constexpr int kMiniWidth = 320;
inline constexpr int kMiniHeight = 200;
// From the right edge of the primary display to the window's left edge, and from its top.
inline constexpr int kMiniFromRight = 336;
inline constexpr int kMiniFromTop = 40;

// Opens the mini window over the huddle at the top right of the primary display (ui/mini);
// none without a display. The caller owns the window.
QWidget* open_mini(CallHandle& call, const std::string& title);

}  // namespace tamsel::call
