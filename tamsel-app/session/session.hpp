#pragma once

// The main window's coordinator: it follows the engine's changes, owns every view of the main
// area and the side panel, keeps the navigation and its history, and sets the dock badge. The
// window observes changed() and shows what the fields say. UI thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "call/call.hpp"
#include "call/huddle.hpp"
#include "platform/app_activity.hpp"
#include "platform/notifications.hpp"
#include "session/views.hpp"
#include "tamsel_core/account.hpp"
#include "tamsel_core/client/client.hpp"
#include "ui/change_queue.hpp"
#include "ui/permalink/permalink.hpp"
#include "ui/sidebar/order.hpp"

namespace tamsel::session {

// At most this many conversations are kept in the back and forward list.
inline constexpr std::size_t kHistoryCap = 50;
// At most this many conversation views are kept with their widgets, the most recently shown;
// the others are let go with their reading place and made again when they show. A view that
// holds something the Store does not keep (files, an edit, a thread open beside it) stays.
inline constexpr std::size_t kKeptConversations = 8;
// How long quitting waits for a joined huddle to report that it has left.
inline constexpr std::chrono::milliseconds kQuitWait{3000};
// The size custom-emoji pictures are asked for.
inline constexpr std::uint32_t kEmojiPictureSize = 64;
// The build number of this program; a release is newer only with a greater one.
inline constexpr std::uint64_t kRunningBuild = 37;
// How often the server is asked for a newer build.
inline constexpr std::chrono::milliseconds kUpdateEvery = std::chrono::hours(4);
// While the notification permission is being asked: how often and how many times to look
// whether the answer came before the held notifications are settled.
inline constexpr std::chrono::milliseconds kFlushWait{500};
inline constexpr int kFlushTries = 240;
// A ring is shown for this long after it arrived.
inline constexpr std::chrono::seconds kRingFresh{30};

// The unread count of the dock badge: mentions of channels and of muted conversations, every
// unread message of unmuted direct and group conversations; saturating, never wrapping.
std::uint32_t unread_total(const tamsel_core::store::Store& store);
// The dock label of a count: "" for 0, the number up to 99, "99+" above.
std::string badge_label(std::uint32_t count);

// The groups whose members include the signed-in user; the rich-text renderer reads it.
bool in_my_groups(const ids::GroupId& group);

// The computer's IANA zone name, none when it cannot be told.
std::optional<std::string> host_zone_name();

// The ring the window shows: none without one, when its huddle is the joined one (`joined` is
// the joined huddle's channel) or once it is kRingFresh old. A clock that reads earlier than the
// arrival counts the ring as fresh.
std::optional<tamsel_core::store::Ring> ring_to_show(
    const std::optional<tamsel_core::store::Ring>& ring,
    const std::optional<ids::ChannelId>& joined, tamsel_core::store::Instant now);

// The release to keep from a check's answer: only one newer than the running build.
std::optional<tamsel_core::account::AppRelease> newer_release(
    std::optional<tamsel_core::account::AppRelease> answer, std::uint64_t running = kRunningBuild);
// Stores the result of a check; true when the stored release changed (the same build keeps the
// stored record).
bool store_release(std::optional<tamsel_core::account::AppRelease>& stored,
                   std::optional<tamsel_core::account::AppRelease> result);

// The plain text of a message for its notification: blocks on lines of their own, list items
// with their marker, code verbatim, mentions by name ("@someone" when unknown).
std::string notification_text(const tamsel_core::store::Store& store, const std::string& text);
// The notification of a message, or none when its channel is not in the Store.
std::optional<platform::notifications::Post> message_post(const tamsel_core::store::Store& store,
                                                          const tamsel_core::client::Notice& notice,
                                                          bool previews, bool sound);

// The channel and thread root a notification's identifier names; none when it does not start
// with a channel id.
struct NotificationTarget {
    ids::ChannelId channel;
    std::optional<ids::MessageId> root;
    bool operator==(const NotificationTarget&) const = default;
};
std::optional<NotificationTarget> parse_identifier(const std::string& identifier);

// What the Session asks of the machine, fixed by tests.
struct Hooks {
    // The local IANA zone name.
    std::function<std::optional<std::string>()> local_zone = host_zone_name;
    std::chrono::milliseconds quit_wait = kQuitWait;
    // Whether the main window is the active window; none: the application's active window is
    // the Session's parent.
    std::function<bool()> main_active;
    // Tells the session when the application becomes active or goes to the background.
    platform::ActivitySource activity = platform::app_activity;
    // The monotonic clock rings are aged by.
    std::function<tamsel_core::store::Instant()> now = [] {
        return std::chrono::steady_clock::now();
    };
    // Makes the joined huddle: the media huddle unless a test stands one in.
    call::Maker make_call = call::make_huddle();
    // The update check: the HTTP limits of its request and the pause between checks.
    tamsel_core::Options release_options;
    std::chrono::milliseconds update_every = kUpdateEvery;
    std::chrono::milliseconds flush_wait = kFlushWait;
};

class Session : public QObject {
    Q_OBJECT
  public:
    // Listens to the engine, selects a conversation when the Store already holds one and fills
    // the custom-emoji registry. `parent` is the main window.
    Session(tamsel_core::client::Client client, std::unique_ptr<ViewFactory> factory,
            QObject* parent = nullptr, Hooks hooks = {});
    ~Session() override;

    // Handles one burst of changes, then signals changed() once.
    void apply(const ui::ChangeSet& changes);
    void calls_changed();

    // Synchronisation.
    void sync_emoji();
    void load_emoji_pictures();
    void sync_groups();
    void forget(const ids::ChannelId& channel);
    void select_default();
    // True when a request was started.
    bool share_time_zone();
    bool quiet() const;
    void mark_all_read();

    // Navigation.
    void select(const ids::ChannelId& channel);
    void go_to(const ui::permalink::Permalink& link);
    // `settled` runs once the task has answered, either way.
    void after(boost::asio::awaitable<tamsel_core::client::Outcome<model::ChannelState>> task,
               std::function<void()> settled = {});
    void open_with(const std::vector<ids::UserId>& users);
    void step_channel(int step, bool unread_only);
    bool focus_list();
    void close_thread();
    void open_home_target(const HomeTarget& target, bool focus);
    // Back and Forward: move in the history without changing it.
    void step_history(int step);

    // Views.
    void show_with(const ids::ChannelId& channel, bool focus);
    void show_home(HomeTab tab);
    void show_search(const std::optional<std::string>& query, SearchScope scope);
    void find();
    void show_directory();
    // The reply box takes the focus only with `focus`: a thread opened beside a list that the
    // person moves through leaves the keys with the list.
    void open_thread(const ids::ChannelId& channel, const ids::MessageId& root, bool focus = true);
    void open_details(const ids::ChannelId& channel);
    void toggle_details();
    void show_pins();
    void close_details();

    // Overlays: at most one is open; these are the only ways one opens or closes.
    // Builds the overlay of `kind`, replacing an open one (the viewer is not built this way).
    void show_overlay(const ui::overlay::OverlayKind& kind);
    // Closes the open overlay when it was built from the same request, else shows `kind`.
    void toggle_overlay(const ui::overlay::OverlayKind& kind);
    // Closes the open overlay and puts the keyboard focus back.
    void dismiss_overlay();
    void on_overlay(const ui::overlay::OverlayEvent& event);

    // Runs a window command (its one-byte code).
    void run(std::uint8_t command);

    // Huddles: at most one is joined.
    // Selects the channel, then shows the stage when its huddle is the joined one, else leaves
    // any other and joins (the stage stays hidden).
    void join_huddle(const ids::ChannelId& channel);
    void leave_huddle();
    void set_stage(bool show);
    // Opens the mini window while a huddle runs in the background, closes it otherwise.
    void update_mini();
    // The application became active or went to the background (the desktop's signal).
    void activity(bool active);
    // Joins the huddle of the direct conversation with the person, opening it first when
    // there is none yet.
    void huddle_with(const ids::UserId& person);
    // The incoming ring the window shows: none when its huddle is the joined one or it began
    // 30 s or more ago.
    std::optional<tamsel_core::store::Ring> ringing() const;

    // Files: a picture opens in the viewer, any other file in the preview or its application.
    // Needs only the engine; nothing of the Session changes.
    static void preview_file(const tamsel_core::client::Client& client, model::FileInfo file);
    void open_pictures(const ids::ChannelId& channel, const ids::MessageId& message,
                       std::size_t index);
    void show_pictures(const std::vector<model::FileInfo>& files, std::size_t index,
                       std::string caption);

    // Message notifications: whether and how to tell the user of a notice, and what a click or
    // a typed reply on a notification leads to.
    void notify(tamsel_core::client::Notice notice);
    void notify_ring(const tamsel_core::store::Ring& ring);
    void on_notification(platform::notifications::Event event);
    // Whether the main window is the active window.
    bool main_active() const;

    // Asks the server for a newer build now and every `update_every`.
    void watch_for_updates();

    // What quitting runs: leaves a joined huddle, waiting at most `quit_wait`; true when the
    // huddle reported that it left (or there was none).
    bool on_quit();

    const tamsel_core::client::Client& client() const { return client_; }
    Media& media() const { return *media_; }
    // The monotonic clock rings and declines are aged by.
    tamsel_core::store::Instant now() const { return hooks_.now(); }

    // The record; the window reads it, the operations above write it.
    std::unique_ptr<Call> call;
    std::unique_ptr<HomeList> home;
    std::unique_ptr<SearchView> search;
    std::unique_ptr<DirectoryList> directory;
    std::unique_ptr<ThreadPanel> thread;
    // The files of each closed thread's reply box, shown again when the thread opens.
    std::unordered_map<ids::MessageId, std::shared_ptr<ui::composer::Attachments>>
        thread_attachments;
    std::unique_ptr<DetailsPanel> details;
    std::optional<ui::overlay::Overlay> overlay;
    std::unordered_set<ui::sidebar::Section> collapsed;
    std::vector<ids::ChannelId> history;
    std::unordered_map<ids::ChannelId, std::unique_ptr<ConversationView>> conversations;
    // The channels of the views above, the least recently shown first.
    std::vector<ids::ChannelId> shown_order;
    // Where the views let go were read; a view made again opens there.
    std::unordered_map<ids::ChannelId, ReadingPlace> places;
    std::size_t history_pos = 0;
    std::optional<ids::ChannelId> current;
    // The people of the conversation being opened, while the server is asked for it.
    std::optional<std::vector<ids::UserId>> opening_with;
    // A channel shown that the person is not in (opened from a search result): a change of the
    // channel list keeps it shown, where one that went from the list is left.
    std::optional<ids::ChannelId> outside;
    std::optional<HomeTarget> home_target;
    std::optional<std::uint32_t> badge;
    bool stage = false;
    bool home_shown = false;
    bool search_shown = false;
    bool directory_shown = false;
    bool app_active = true;
    std::optional<ids::CallId> notified_ring;
    // The server's call of the joined huddle, once the engine has seen it.
    std::optional<ids::CallId> call_seen;
    // The mini window of the joined huddle while the application is in the background.
    QPointer<QWidget> mini;
    // A build newer than this one, as the server announced it.
    std::optional<tamsel_core::account::AppRelease> release;

  Q_SIGNALS:
    void changed();
    // A second of the joined huddle has passed: only what shows its running time redraws.
    void huddle_ticked();

  protected:
    void customEvent(QEvent* event) override;

  private:
    void notify() { Q_EMIT changed(); }
    void selection_check();
    // Lets the views beyond kKeptConversations go, the least recently shown first.
    void release_views();
    // The same once the window has painted what it shows now: tearing down a view's widgets
    // does not delay the first paint of the one chosen.
    void release_views_later();
    void unread_count();
    void on_conversation(const ids::ChannelId& channel, const ConversationEvent& event);
    void on_thread(const ids::ChannelId& channel, const ThreadEvent& event);
    void on_home(const HomeEvent& event);
    void on_search(const SearchEvent& event);
    void on_directory(const DirectoryEvent& event);
    void on_details(const ids::ChannelId& channel, const DetailsEvent& event);
    OverlaySpec spec_for(const ui::overlay::OverlayKind& kind) const;
    void check_for_updates();
    void flush_later(int tries);
    // A view's events reach the handler later on the UI thread, while the Session lives, so
    // that a handler may drop the view that emitted.
    template <class E, class F>
    Sink<E> sink(F handler) {
        return [self = QPointer<Session>(this), handler = std::move(handler)](E event) {
            QMetaObject::invokeMethod(
                self.data(),
                [self, handler, event = std::move(event)] {
                    if (self) handler(*self, event);
                },
                Qt::QueuedConnection);
        };
    }

    tamsel_core::client::Client client_;
    std::unique_ptr<ViewFactory> factory_;
    Hooks hooks_;
    std::unique_ptr<Media> media_;
    std::shared_ptr<ui::ChangeQueue> changes_;
    std::shared_ptr<bool> notices_open_;
    bool release_due_ = false;
};

}  // namespace tamsel::session
