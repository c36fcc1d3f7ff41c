#include "session/session.hpp"

#include <limits>

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

#include "app/app.hpp"
#include "platform/app_activity.hpp"
#include "platform/badge.hpp"
#include "platform/menu_bar.hpp"
#include "ui/emoji/customs.hpp"
#include "ui/spawn.hpp"

namespace tamsel::session {

using tamsel_core::client::Change;
using tamsel_core::client::Client;
using Kind = tamsel_core::client::Change::Kind;

std::uint32_t unread_total(const tamsel_core::store::Store& store) {
    std::uint64_t sum = 0;
    for (const auto& state : store.channels) {
        const auto kind = state.channel.kind;
        const bool conversation =
            kind == model::ChannelKind::Dm || kind == model::ChannelKind::Group;
        sum += conversation && !state.muted ? state.unread : state.mentions;
        if (sum >= std::numeric_limits<std::uint32_t>::max())
            return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(sum);
}

std::string badge_label(std::uint32_t count) {
    if (count == 0) return {};
    if (count > 99) return "99+";
    return std::to_string(count);
}

Session::Session(Client client, std::unique_ptr<ViewFactory> factory, QObject* parent, Hooks hooks)
    : QObject(parent),
      client_(std::move(client)),
      factory_(std::move(factory)),
      hooks_(std::move(hooks)) {
    // Engine threads push; one drain per burst reaches apply on the UI thread.
    changes_ = ui::ChangeQueue::make(this, [this](ui::ChangeSet set) { apply(set); });
    client_.on_change(changes_->listener());
    // Notices arrive on engine threads and are handled in order on the UI thread.
    client_.on_notice(std::make_shared<const std::function<void(tamsel_core::client::Notice)>>(
        [self = QPointer<QObject>(this)](tamsel_core::client::Notice notice) {
            ui::detail::post(self, [self, notice = std::move(notice)]() mutable {
                if (auto* session = qobject_cast<Session*>(self.data()))
                    session->notify(std::move(notice));
            });
        }));
    // The application hands clicks on notifications and its menu-bar item's "New Message" over
    // to the main window's session.
    if (app::installed()) {
        auto& link = app::global().session;
        link.new_message = [](Session& s) { s.show_overlay(ui::overlay::kind::NewMessage{}); };
        link.opened = [](Session& s, const platform::notifications::Open& open) {
            s.on_notification(open);
        };
    }
    if (hooks_.activity) hooks_.activity(this, [this](bool active) { activity(active); });
    if (auto* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, [this] { on_quit(); });
    media_ = factory_->media(client_);
    select_default();
    connect(media_.get(), &Media::changed, this, [this] { load_emoji_pictures(); });
    sync_emoji();
    watch_for_updates();
}

Session::~Session() {
    delete mini.data();
    // The views may refer to the picture cache: they go first.
    overlay.reset();
    thread.reset();
    details.reset();
    conversations.clear();
    home.reset();
    search.reset();
    directory.reset();
    // This workspace's emoji go with it, unless a newer session has filled the registry.
    ui::emoji::customs::CUSTOM.release(this);
}

void Session::apply(const ui::ChangeSet& changes) {
    for (const Change& change : changes) {
        switch (change.kind) {
            case Kind::Status:
                sync_emoji();
                sync_groups();
                share_time_zone();
                if (directory) directory->refresh();
                [[fallthrough]];
            case Kind::Channels:
                selection_check();
                if (details) details->reload();
                unread_count();
                break;
            case Kind::People:
                sync_groups();
                // Names, faces, status marks and a direct conversation's header are drawn from
                // the people as they are now.
                for (auto& [id, view] : conversations) view->people_changed();
                if (thread) thread->rerender();
                if (directory) directory->refresh();
                break;
            case Kind::Channel:
            case Kind::Typing: {
                const ids::ChannelId channel(change.id);
                if (auto it = conversations.find(channel); it != conversations.end())
                    it->second->refresh();
                if (thread && thread->channel() == channel) thread->rerender();
                break;
            }
            case Kind::Thread:
                if (thread && thread->root() == ids::MessageId(change.id)) thread->rerender();
                break;
            case Kind::Calls:
                // The header's huddle button and the rows of a huddle follow the calls.
                for (auto& [id, view] : conversations) view->refresh();
                calls_changed();
                break;
            case Kind::Home:
                // A list off screen loads once when it shows again (show_home).
                if (home && home_shown) home->refresh();
                break;
            case Kind::Emoji:
                sync_emoji();
                break;
        }
    }
    notify();
}

void Session::activity(bool active) {
    // The mini window taking the activation is still the background for the huddle: else it
    // would close under the click that activated it, and open again once it was gone.
    // The application turns active before it names its active window: a press on the mini
    // window has made that the focus window already, and the active window follows later.
    QWidget* window = QApplication::activeWindow();
    const QWindow* focus = QGuiApplication::focusWindow();
    const bool on_mini =
        mini && (window == mini.data() || (focus && focus == mini->windowHandle()));
    const bool was_active = app_active;
    const QWidget* had_mini = mini.data();
    app_active = active && !on_mini;
    update_mini();
    // The application turning active at the start, active already, changes nothing shown.
    if (app_active != was_active || mini.data() != had_mini) notify();
}

void Session::selection_check() {
    if (current) {
        bool present = false;
        {
            const auto store = client_.store();
            present = store->channels.contains(*current);
        }
        if (present && outside == current) outside.reset();
        if (present || outside == current) return;
        const ids::ChannelId gone = *current;
        forget(gone);
        current.reset();
    }
    select_default();
}

void Session::unread_count() {
    std::uint32_t count = 0;
    {
        const auto store = client_.store();
        count = unread_total(*store);
    }
    if (badge == count) return;
    badge = count;
    platform::badge::set(count);
    platform::menu_bar::set_unread(count);
}

std::optional<tamsel_core::store::Ring> ring_to_show(
    const std::optional<tamsel_core::store::Ring>& ring,
    const std::optional<ids::ChannelId>& joined, tamsel_core::store::Instant now) {
    if (!ring) return std::nullopt;
    if (joined && *joined == ring->channel) return std::nullopt;
    if (now > ring->at && now - ring->at >= kRingFresh) return std::nullopt;
    return ring;
}

std::optional<tamsel_core::store::Ring> Session::ringing() const {
    std::optional<tamsel_core::store::Ring> ring;
    {
        const auto store = client_.store();
        ring = store->ring;
    }
    std::optional<ids::ChannelId> joined;
    if (call) joined = call->channel();
    return ring_to_show(ring, joined, hooks_.now());
}

void Session::calls_changed() {
    using namespace std::chrono;
    if (call) {
        std::optional<ids::CallId> running;
        {
            const auto store = client_.store();
            if (const auto found = store->calls.find(call->channel()); found != store->calls.end())
                running = found->second.id;
        }
        if (running) {
            call_seen = running;
        } else if (call_seen) {
            // The server ended the call that runs here.
            call_seen.reset();
            call->ended_elsewhere();
        }
    }
    std::optional<tamsel_core::store::Instant> stopped;
    {
        const auto store = client_.store();
        if (store->ring_stop) stopped = store->ring_stop->at;
    }
    const auto now = hooks_.now();
    if (stopped) {
        const auto left =
            std::max(milliseconds(0), duration_cast<milliseconds>(seconds(8) - (now - *stopped)));
        QTimer::singleShot(left, this, [this] { notify(); });
    }
    const auto ring = ringing();
    if (!ring) return;
    const auto left =
        std::max(milliseconds(0), duration_cast<milliseconds>(seconds(30) - (now - ring->at)));
    QTimer::singleShot(left, this, [this] { notify(); });
    if (notified_ring == ring->call) return;
    notified_ring = ring->call;
    notify_ring(*ring);
}

bool Session::on_quit() {
    std::unique_ptr<Call> leaving = std::move(call);
    stage = false;
    delete mini.data();
    if (!leaving) return true;
    // A huddle that never reports back must not keep the program from ending.
    QEventLoop loop;
    auto left = std::make_shared<bool>(false);
    leaving->leave_and_wait([left, guard = QPointer<QEventLoop>(&loop)] {
        *left = true;
        if (guard) guard->quit();
    });
    if (!*left) {
        QTimer::singleShot(hooks_.quit_wait, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return *left;
}

}  // namespace tamsel::session
