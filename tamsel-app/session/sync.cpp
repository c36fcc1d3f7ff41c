// Keeping the session and the process-wide tables in step with the engine's Store: custom emoji,
// the user's groups, the selection when conversations come and go, the time zone, marking read.

#include <chrono>
#include <memory>
#include <shared_mutex>

#include <unicode/timezone.h>
#include <unicode/unistr.h>
#include <QApplication>
#include <QWidget>

#include "session/session.hpp"
#include "tamsel_core/log.hpp"
#include "ui/clock/clock.hpp"
#include "ui/spawn.hpp"

namespace tamsel::session {
namespace {

namespace core_log = tamsel_core::log;

// The set holds the ids of the groups the signed-in user belongs to. Readers share the mutex in
// in_my_groups(), and sync_groups() takes it alone to swap the set.
struct Groups {
    std::shared_mutex mutex;
    std::unordered_set<ids::GroupId> set;
};

// Built on the first call and then one for the whole process, so it is shared by whatever sessions
// exist in it.
Groups& my_groups() {
    static Groups groups;
    return groups;
}

void refresh_windows() {
    for (QWidget* window : QApplication::topLevelWidgets()) window->update();
}

// After a change of the custom emoji: rows copy the pictures they draw when they are built.
void redraw_rows(Session& session) {
    for (auto& [id, view] : session.conversations) view->refresh();
    if (session.thread) session.thread->rerender();
    refresh_windows();
}

}  // namespace

// Answers false for every group until sync_groups() has run once with the user known.
bool in_my_groups(const ids::GroupId& group) {
    auto& groups = my_groups();
    std::shared_lock lock(groups.mutex);
    return groups.set.contains(group);
}

std::optional<std::string> host_zone_name() {
    // ICU hands over ownership of the zone, so the unique_ptr has to delete it.
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
    if (!zone) return std::nullopt;
    icu::UnicodeString id;
    zone->getID(id);
    std::string name;
    id.toUTF8String(name);
    // "Etc/Unknown" is the id ICU gives a zone it could not determine; it counts as no answer.
    if (name.empty() || name == "Etc/Unknown") return std::nullopt;
    return name;
}

void Session::sync_emoji() {
    ui::emoji::Registry::Map entries;
    {
        const auto store = client_.store();
        for (const auto& [name, emoji] : store->emoji)
            entries.emplace(name, ui::emoji::Custom{emoji.image, nullptr});
    }
    // The registry keeps the pictures of names whose file did not change.
    ui::emoji::customs::CUSTOM.replace(std::move(entries), this);
    // Comes after replace(), so the pictures are looked for among the new names. The redraw below
    // runs even when none was found, because a removed emoji changes rows too.
    load_emoji_pictures();
    redraw_rows(*this);
}

void Session::load_emoji_pictures() {
    const auto missing = ui::emoji::missing_pictures();
    bool any = false;
    for (const auto& [name, file] : missing) {
        auto picture = media_->picture(file, kEmojiPictureSize);
        // No picture yet means the cache has started loading it; the name is skipped until this
        // method runs again.
        if (!picture) continue;
        // set_picture() stands first because || would skip the call once any is true.
        any = ui::emoji::customs::CUSTOM.set_picture(name, std::move(picture)) || any;
    }
    if (any) redraw_rows(*this);
}

void Session::sync_groups() {
    std::unordered_set<ids::GroupId> mine;
    {
        const auto store = client_.store();
        const auto me = store->me_id();
        // While the user is unknown, the earlier set stays as it is.
        if (!me) return;
        for (const auto& [id, group] : store->groups)
            if (std::find(group.members.begin(), group.members.end(), *me) != group.members.end())
                mine.insert(id);
    }
    auto& groups = my_groups();
    // The set is built before the lock is taken, so readers wait only for the move.
    std::unique_lock lock(groups.mutex);
    groups.set = std::move(mine);
}

// The id is read again after each erase, so the reference must not point into one of the
// containers changed here.
void Session::forget(const ids::ChannelId& channel) {
    conversations.erase(channel);
    std::erase(shown_order, channel);
    places.erase(channel);
    std::erase(history, channel);
    // Moves to the last remaining entry: forgetting B in A, B, C, B leaves A, C and position 1. An
    // empty history needs its own case, as size() - 1 would wrap around.
    history_pos = history.empty() ? 0 : history.size() - 1;
    if (details && details->channel() == channel) details.reset();
    if (thread && thread->channel() == channel) close_thread();
}

// Tries three sources in turn: the latest history entry still in the Store, the channel named
// "product-design", then the first in sidebar order. Without any conversation the selection is
// left alone.
void Session::select_default() {
    std::optional<ids::ChannelId> pick;
    {
        const auto store = client_.store();
        for (auto it = history.rbegin(); it != history.rend() && !pick; ++it)
            if (store->channels.contains(*it)) pick = *it;
        for (const auto& state : store->channels) {
            if (pick) break;
            if (state.channel.name == "product-design") pick = state.channel.id;
        }
        if (!pick) {
            const auto order = ui::sidebar::order(store->channels.states(), {});
            if (!order.empty()) pick = order.front();
        }
    }
    if (pick) select(*pick);
}

// True means that a request was started, not that the server took the new zone. It is sent only
// when it differs from the one stored for the user, so repeated calls after a success send
// nothing.
bool Session::share_time_zone() {
    if (client_.status() != tamsel_core::client::kConnected) return false;
    const auto local = hooks_.local_zone ? hooks_.local_zone() : std::nullopt;
    if (!local) return false;
    {
        const auto store = client_.store();
        if (!store->me || store->me->time_zone == *local) return false;
    }
    ui::spawn(this, client_, client_.set_time_zone(*local),
              [](tamsel_core::client::Outcome<model::User> outcome) {
                  if (!outcome)
                      core_log::warn("tamsel::session", "sharing the time zone failed",
                                     {{"err", outcome.error().display()}});
              });
    return true;
}

// Until the user is known, the answer is false.
bool Session::quiet() const {
    const auto store = client_.store();
    if (!store->me) return false;
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    return ui::clock::dnd_active(*store->me, now);
}

void Session::mark_all_read() {
    // The marks are copied out first, so mark_read() is not called while the Store's channels are
    // being walked.
    std::vector<std::pair<ids::ChannelId, std::int64_t>> marks;
    {
        const auto store = client_.store();
        for (const auto& state : store->channels)
            if (state.unread != 0) marks.emplace_back(state.channel.id, state.last_seq);
    }
    for (const auto& [channel, seq] : marks) client_.mark_read(channel, seq);
    notify();
}

}  // namespace tamsel::session
