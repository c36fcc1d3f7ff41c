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

#include "session/views.hpp"
#include "tamsel_core/client/client.hpp"
#include "ui/change_queue.hpp"
#include "ui/permalink/permalink.hpp"
#include "ui/sidebar/order.hpp"

namespace tamsel::session {

// At most this many conversations are kept in the back and forward list.
inline constexpr std::size_t kHistoryCap = 50;
// How long quitting waits for a joined huddle to report that it has left.
inline constexpr std::chrono::milliseconds kQuitWait{3000};
// The size custom-emoji pictures are asked for.
inline constexpr std::uint32_t kEmojiPictureSize = 64;

// The unread count of the dock badge: mentions of channels and of muted conversations, every
// unread message of unmuted direct and group conversations; saturating, never wrapping.
std::uint32_t unread_total(const tamsel_core::store::Store& store);
// The dock label of a count: "" for 0, the number up to 99, "99+" above.
std::string badge_label(std::uint32_t count);

// The groups whose members include the signed-in user; the rich-text renderer reads it.
bool in_my_groups(const ids::GroupId& group);

// The computer's IANA zone name, none when it cannot be told.
std::optional<std::string> host_zone_name();

// What the Session asks of the machine, fixed by tests.
struct Hooks {
    // The local IANA zone name.
    std::function<std::optional<std::string>()> local_zone = host_zone_name;
    std::chrono::milliseconds quit_wait = kQuitWait;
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
    void after(boost::asio::awaitable<tamsel_core::client::Outcome<model::ChannelState>> task);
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
    void open_thread(const ids::ChannelId& channel, const ids::MessageId& root);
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

    // Huddles.
    void join_huddle(const ids::ChannelId& channel);
    // The incoming ring the window shows: none when its huddle is the joined one or it began
    // 30 s or more ago.
    std::optional<tamsel_core::store::Ring> ringing() const;

    // What quitting runs: leaves a joined huddle, waiting at most `quit_wait`; true when the
    // huddle reported that it left (or there was none).
    bool on_quit();

    const tamsel_core::client::Client& client() const { return client_; }
    Media& media() const { return *media_; }

    // The record; the window reads it, the operations above write it.
    std::unique_ptr<Call> call;
    std::unique_ptr<HomeList> home;
    std::unique_ptr<SearchView> search;
    std::unique_ptr<DirectoryList> directory;
    std::unique_ptr<ThreadPanel> thread;
    std::unique_ptr<DetailsPanel> details;
    std::optional<ui::overlay::Overlay> overlay;
    std::unordered_set<ui::sidebar::Section> collapsed;
    std::vector<ids::ChannelId> history;
    std::unordered_map<ids::ChannelId, std::unique_ptr<ConversationView>> conversations;
    std::size_t history_pos = 0;
    std::optional<ids::ChannelId> current;
    std::optional<HomeTarget> home_target;
    std::optional<std::uint32_t> badge;
    bool stage = false;
    bool home_shown = false;
    bool search_shown = false;
    bool directory_shown = false;
    bool app_active = true;
    std::optional<ids::CallId> notified_ring;
    // The ring notification; set by the message notifications, none until then.
    std::function<void(const tamsel_core::store::Ring&)> notify_ring;

  Q_SIGNALS:
    void changed();

  private:
    void notify() { Q_EMIT changed(); }
    void selection_check();
    void unread_count();
    void on_conversation(const ids::ChannelId& channel, const ConversationEvent& event);
    void on_thread(const ids::ChannelId& channel, const ThreadEvent& event);
    void on_home(const HomeEvent& event);
    void on_search(const SearchEvent& event);
    void on_directory(DirectoryEvent event);
    void on_details(const ids::ChannelId& channel, const DetailsEvent& event);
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
};

}  // namespace tamsel::session
