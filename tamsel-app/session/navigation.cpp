// Which conversation the main window shows, the back and forward list, and where the focus goes.

#include <algorithm>
#include <exception>

#include "session/session.hpp"
#include "tamsel_core/log.hpp"
#include "ui/spawn.hpp"

namespace tamsel::session {
namespace {

namespace core_log = tamsel_core::log;
using tamsel_core::client::ClientError;
using tamsel_core::client::Outcome;

constexpr std::string_view kNavigationTarget = "tamsel::session";

// A task that throws ends as an error like any failed call.
boost::asio::awaitable<Outcome<model::ChannelState>> guarded(
    boost::asio::awaitable<Outcome<model::ChannelState>> task) {
    // Stays empty unless a std::exception is caught; its text then becomes the error. Exceptions
    // of other types pass through.
    std::string failure;
    try {
        co_return co_await std::move(task);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    co_return tamsel_proto::Err{ClientError::transfer(failure)};
}

// The members other than the own user, sorted, each once.
std::vector<ids::UserId> people(std::vector<ids::UserId> users,
                                const std::optional<ids::UserId>& me) {
    // With own user 3, the list 5, 3, 2, 5 becomes 2, 5. Sorting has to come before unique, which
    // drops only neighbouring duplicates, and it lets two lists be compared whatever order they
    // came in.
    if (me) std::erase(users, *me);
    std::sort(users.begin(), users.end());
    users.erase(std::unique(users.begin(), users.end()), users.end());
    return users;
}

}  // namespace

// The way to a conversation that records it in the history. step_history and open_home_target call
// show_with directly instead, and so add no entry.
void Session::select(const ids::ChannelId& channel) {
    // The thread panel is closed here only when coming from one of these three pages; between
    // conversations this step leaves it alone.
    if (home_shown || search_shown || directory_shown) {
        home_shown = search_shown = directory_shown = false;
        close_thread();
    }
    if (current != channel) {
        // A new choice after stepping back drops the forward part: with A, B, C at position 0,
        // choosing D leaves A, D at position 1.
        if (!history.empty() && history.size() > history_pos + 1) history.resize(history_pos + 1);
        // A list that already ends in this channel gets no second entry, so a step back doesn't
        // land on the same conversation.
        if (history.empty() || history.back() != channel) history.push_back(channel);
        // At most one entry is added per call, so removing the oldest one is enough to keep the
        // cap.
        if (history.size() > kHistoryCap) history.erase(history.begin());
        history_pos = history.size() - 1;
    }
    show_with(channel, true);
}

void Session::step_history(int step) {
    if (history.empty()) return;
    // Signed on purpose: position 0 and step -1 give -1, which is refused below, where an unsigned
    // value would wrap around.
    const auto pos = static_cast<std::ptrdiff_t>(history_pos) + step;
    // A step past either end is ignored, not shortened to the last entry that exists: position 3
    // of 5 with step 2 stays at 3.
    if (pos < 0 || pos >= static_cast<std::ptrdiff_t>(history.size())) return;
    history_pos = static_cast<std::size_t>(pos);
    // A step in the history leaves an open thread panel as it is.
    show_with(history[history_pos], true);
}

// Leads to a message by its link. In a channel the person is not in, it joins first and then
// starts over from the callback; until then the overlay and the shown conversation stay as they
// are, also when joining fails.
void Session::go_to(const ui::permalink::Permalink& link) {
    bool joined = false;
    {
        const auto store = client_.store();
        joined = store->channels.contains(link.channel);
    }
    if (!joined) {
        // The link is captured by value, as the caller's reference may be gone when the server
        // answers.
        ui::spawn(this, client_, client_.join_channel(link.channel),
                  [this, link](Outcome<model::ChannelState> outcome) {
                      if (!outcome) {
                          core_log::warn(kNavigationTarget, "couldn't join the channel",
                                         {{"err", outcome.error().display()}});
                          return;
                      }
                      go_to(link);
                  });
        return;
    }
    overlay.reset();
    select(link.channel);
    // A link into a thread is highlighted in the panel alone; the conversation behind it doesn't
    // jump.
    if (link.thread) {
        open_thread(link.channel, *link.thread);
        if (thread) thread->highlight(link.seq);
        return;
    }
    if (auto it = conversations.find(*current); it != conversations.end()) {
        it->second->highlight(link.seq);
        client_.jump_to(link.channel, link.seq);
    }
}

// Runs a task that yields a channel and selects that channel on success. `settled` runs in either
// case, before the outcome is looked at, so the caller's waiting state is already cleared when
// select changes the view.
void Session::after(boost::asio::awaitable<Outcome<model::ChannelState>> task,
                    std::function<void()> settled) {
    // Wrapped in guarded so that a throwing task reaches the callback as an error and `settled`
    // still runs. open_with depends on that: opening_with left set would block the next request
    // for the same people.
    ui::spawn(this, client_, guarded(std::move(task)),
              [this, settled = std::move(settled)](Outcome<model::ChannelState> outcome) {
                  if (settled) settled();
                  if (!outcome) {
                      core_log::warn(kNavigationTarget, "couldn't open the conversation",
                                     {{"err", outcome.error().display()}});
                      return;
                  }
                  select(outcome->channel.id);
              });
}

// Opens the direct or group conversation with exactly these people, reusing one the store already
// has. The own user may be in `users` or not; it is removed on both sides before comparing.
void Session::open_with(const std::vector<ids::UserId>& users) {
    std::optional<ids::ChannelId> match;
    std::vector<ids::UserId> wanted;
    {
        const auto store = client_.store();
        const auto me = store->me_id();
        wanted = people(users, me);
        for (const auto& state : store->channels) {
            const auto kind = state.channel.kind;
            if (kind != model::ChannelKind::Dm && kind != model::ChannelKind::Group) continue;
            auto members = people(state.channel.members, me);
            // Nobody but oneself: the conversation with oneself, not one without members.
            if (wanted.empty() && state.channel.members.empty()) continue;
            // Both lists are sorted and free of duplicates, so equal vectors mean the same people:
            // B, A matches a group of A, B and oneself, but not one that also has C.
            if (members == wanted) {
                match = state.channel.id;
                break;
            }
        }
    }
    if (match) return select(*match);
    // A second click while the server is asked asks nothing more.
    if (opening_with == wanted) return;
    // Kept until the server answers, both for the check above and for the directory, which is told
    // at the start and again when it is over.
    opening_with = wanted;
    if (directory) directory->opening(opening_with);
    after(client_.open_conversation(users), [this] {
        opening_with.reset();
        if (directory) directory->opening(std::nullopt);
    });
}

// Moves by `step` through the sidebar's order, wrapping at both ends, and with `unread_only` just
// through conversations with something unread.
void Session::step_channel(int step, bool unread_only) {
    std::vector<ids::ChannelId> list;
    {
        const auto store = client_.store();
        list = ui::sidebar::order(store->channels.states(), collapsed);
        if (unread_only) {
            std::erase_if(list, [&](const ids::ChannelId& id) {
                // The current conversation stays in the list even when read, because the step is
                // counted from its place.
                if (id == current) return false;
                const auto* state = store->channels.find(id);
                return !state || state->unread == 0;
            });
        }
    }
    if (list.empty()) return;
    const auto n = static_cast<std::ptrdiff_t>(list.size());
    // Used when the current conversation is not in the list: forward starts at the first entry,
    // backward at the last.
    std::ptrdiff_t target = step > 0 ? 0 : n - 1;
    if (current) {
        if (auto it = std::find(list.begin(), list.end(), *current); it != list.end()) {
            const std::ptrdiff_t i = it - list.begin();
            // The remainder of a negative number is negative in C++, so n is added and the
            // remainder taken again. With five entries, step -1 from 0 gives -1, then 4; step 1
            // from 4 gives 0.
            target = ((i + step) % n + n) % n;
        }
    }
    // With nothing else in the list the step wraps back to the current conversation, and nothing
    // is selected.
    if (list[static_cast<std::size_t>(target)] == current) return;
    select(list[static_cast<std::size_t>(target)]);
}

// Tells whether a list took the focus. dismiss_overlay relies on false to put it in the composer
// instead.
bool Session::focus_list() {
    if (search_shown && search) {
        search->focus(false);
        return true;
    }
    if (home_shown && home) {
        home->focus();
        return true;
    }
    return false;
}

void Session::close_thread() {
    // The panel is moved out first, so `thread` is already null while the client is told and the
    // views are notified. The panel itself lives to the end of this block, where its root is still
    // needed.
    if (std::unique_ptr<ThreadPanel> panel = std::move(thread)) {
        // Its reply box's files come back with the thread, for as long as the session lasts.
        if (auto kept = panel->attachments()) thread_attachments[panel->root()] = std::move(kept);
        client_.close_thread(panel->root());
    }
    notify();
}

// Shows what was picked in a list without leaving that list. It uses show_with because select
// would switch the home and search pages off.
void Session::open_home_target(const HomeTarget& target, bool focus) {
    home_target = target;
    // A result or an item may be in a public channel the person is not in: it stays shown
    // through changes of the channel list, where a channel that left the list is forgotten.
    {
        const auto& channel = std::visit(
            [](const auto& t) -> const ids::ChannelId& { return t.channel; }, target.target);
        const auto store = client_.store();
        // selection_check keeps a channel named here although the store lacks it, and clears the
        // mark once the store has it.
        if (store->me && !store->channels.contains(channel)) outside = channel;
    }
    if (const auto* m = std::get_if<HomeTarget::Message>(&target.target)) {
        // For a message in a thread the focus is meant for the thread panel, so the conversation
        // doesn't ask for it.
        show_with(m->channel, focus && !m->in_thread);
        if (m->in_thread) {
            open_thread(m->channel, m->root, focus);
            if (thread) thread->highlight(m->seq);
        } else {
            if (auto it = conversations.find(*current); it != conversations.end()) {
                it->second->highlight(m->seq);
                client_.jump_to(m->channel, m->seq);
            }
            close_thread();
        }
    } else if (const auto* t = std::get_if<HomeTarget::Thread>(&target.target)) {
        show_with(t->channel, false);
        open_thread(t->channel, t->root, focus);
    } else {
        const auto& c = std::get<HomeTarget::Conversation>(target.target);
        show_with(c.channel, !c.thread);
        if (c.thread) {
            open_thread(c.channel, *c.thread, focus);
        } else {
            close_thread();
        }
    }
    // The conversation case may have moved the focus although none was wanted, so the list takes
    // it back last.
    if (!focus) focus_list();
    notify();
}

}  // namespace tamsel::session
