// The views of the main area and the side panel: when they are made or reused, what they are
// given, and what their events lead to.

#include <QCoreApplication>
#include <QEvent>

#include "app/prefs.hpp"
#include "session/session.hpp"
#include "ui/clock/relative_time.hpp"
#include "ui/names/names.hpp"

namespace tamsel::session {
namespace {

// Lets the views beyond those kept go.
const QEvent::Type kReleaseViews = static_cast<QEvent::Type>(QEvent::registerEventType());

// Inherits the call operator of every lambda given to it, so std::visit picks the handler by the
// type the event holds. An alternative without a handler does not compile, so a new event kind has
// to be handled in each visit below.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// "Message #name", "Message <conversation name>", or "Message " for an unknown channel.
std::string placeholder_of(const tamsel_core::store::Store& store, const ids::ChannelId& channel) {
    const auto* state = store.channels.find(channel);
    if (!state) return "Message ";
    const auto kind = state->channel.kind;
    if (kind == model::ChannelKind::Public || kind == model::ChannelKind::Private)
        return "Message #" + state->channel.name;
    return "Message " + ui::names::conversation(store, state->channel);
}

// With no root this reads the draft of the conversation itself, with one the draft of that
// thread's reply. The text is copied, so the result may outlive the caller's Store handle.
std::optional<std::string> draft_of(const tamsel_core::store::Store& store,
                                    const ids::ChannelId& channel,
                                    const std::optional<ids::MessageId>& root) {
    if (const auto* draft = store.draft(channel, root)) return draft->text;
    return std::nullopt;
}

}  // namespace

// Makes the view on first showing and reuses it afterwards. Showing the channel that is already
// current skips closing, revisiting and the side panel, and only renews its place in shown_order
// and the focus.
void Session::show_with(const ids::ChannelId& channel, bool focus) {
    // Going anywhere leaves the stage, as "Back to chat" does; the huddle goes on.
    if (stage) set_stage(false);
    // Compared before current is overwritten; the steps below that apply to a real switch depend
    // on it.
    const bool changed_channel = current != channel;
    const auto left = current;
    current = channel;
    // No view shows the conversation that was current any more: the engine lets its window
    // shrink to what the cache keeps, and showing it again loads what is missing.
    if (changed_channel && left) client_.close_channel(*left);
    client_.open_channel(channel);
    auto it = conversations.find(channel);
    if (it == conversations.end()) {
        ConversationSpec spec;
        spec.channel = channel;
        {
            // The Store handle lasts only for this block and is gone before the factory builds the
            // view.
            const auto store = client_.store();
            spec.placeholder = placeholder_of(*store, channel);
            spec.draft = draft_of(*store, channel, std::nullopt);
        }
        spec.compact = prefs::compact();
        // extract takes the place out of the map, so it is used once; release_views writes a new
        // one when this view is let go.
        if (auto place = places.extract(channel)) spec.place = place.mapped();
        auto view = factory_->conversation(
            client_, *media_, spec,
            sink<ConversationEvent>([channel](Session& s, const ConversationEvent& e) {
                s.on_conversation(channel, e);
            }));
        view->refresh();
        it = conversations.emplace(channel, std::move(view)).first;
    } else if (changed_channel) {
        it->second->revisit();
    }
    if (changed_channel) {
        // A details panel belongs to one channel, so a switch builds a new one. Whether it showed
        // pins is read first, because open_details replaces the panel.
        if (details) {
            const bool pins = details->showing_pins();
            open_details(channel);
            if (pins && details) details->show_pins();
        }
        // open_details has already closed the thread when a panel was open; this covers a thread
        // that stood beside the conversation alone.
        if (thread && thread->channel() != channel) close_thread();
    }
    // An open overlay keeps the keyboard, even when the caller asked for focus.
    if (focus && !overlay) it->second->focus_composer();
    // Removing before appending keeps each channel in the list once, with the one just shown last.
    // release_views takes from the front and relies on this order.
    std::erase(shown_order, channel);
    shown_order.push_back(channel);
    release_views_later();
    notify();
}

// Posts at most one release event at a time, however many conversations are shown before it is
// handled. The number to let go is counted only when the event arrives.
void Session::release_views_later() {
    if (release_due_ || conversations.size() <= kKeptConversations) return;
    release_due_ = true;
    // Qt posts the paint a widget asks for at low priority: an event of the same priority
    // posted after it comes after the paint.
    QCoreApplication::postEvent(this, new QEvent(kReleaseViews), Qt::LowEventPriority);
}

void Session::customEvent(QEvent* event) {
    if (event->type() != kReleaseViews) return QObject::customEvent(event);
    // Cleared before the release runs, so that a later show_with can post the next event.
    release_due_ = false;
    release_views();
}

// Walks from the least recently shown view. With 10 views and a limit of 8, over starts at 2 and
// falls by one for each view let go. Views that must stay are passed over without being counted,
// so more than 8 can remain when too many of them are current, beside a thread or holding work.
void Session::release_views() {
    std::size_t over =
        conversations.size() > kKeptConversations ? conversations.size() - kKeptConversations : 0;
    for (auto it = shown_order.begin(); over > 0 && it != shown_order.end();) {
        const auto found = conversations.find(*it);
        // An entry without a view is dropped from the order and leaves over as it was, since
        // nothing was released.
        if (found == conversations.end()) {
            it = shown_order.erase(it);
            continue;
        }
        auto& view = found->second;
        if (*it == current || (thread && thread->channel() == *it) || view->holds_work()) {
            ++it;
            continue;
        }
        // The place has to be read while the view still exists. When the view reports none, an
        // older stored place is removed so that the next view does not open there.
        if (auto place = view->place()) {
            places.insert_or_assign(*it, *place);
        } else {
            places.erase(*it);
        }
        // The view saves a draft still due as it goes.
        conversations.erase(found);
        it = shown_order.erase(it);
        --over;
    }
}

// Choosing the tab that already shows with a target open keeps that target and its thread. Any
// other case, including a return from search or the directory, starts again from the list's first
// entry.
void Session::show_home(HomeTab tab) {
    if (stage) set_stage(false);
    overlay.reset();
    details.reset();
    if (search_shown || directory_shown) {
        search_shown = directory_shown = false;
        home_target.reset();
    }
    const bool same = home && home_shown && home->tab() == tab;
    if (home && !same) {
        home->switch_to(tab);
    } else if (!home) {
        home = factory_->home(
            client_, tab, sink<HomeEvent>([](Session& s, const HomeEvent& e) { s.on_home(e); }));
        home->refresh();
    }
    const bool open_first = !(same && home_target);
    home_shown = true;
    home->focus();
    if (open_first) {
        home_target.reset();
        close_thread();
        home->open_first(false);
    }
    notify();
}

// A search that is already showing keeps its target and thread; arriving from elsewhere clears
// both. The scope is used only together with a query.
void Session::show_search(const std::optional<std::string>& query, SearchScope scope) {
    if (stage) set_stage(false);
    overlay.reset();
    details.reset();
    if (!search_shown) {
        close_thread();
        home_shown = directory_shown = false;
        home_target.reset();
    }
    if (!search) {
        search = factory_->search(
            client_, *media_,
            sink<SearchEvent>([](Session& s, const SearchEvent& e) { s.on_search(e); }));
    }
    search_shown = true;
    if (query) search->set_query(*query, scope);
    search->focus(!query);
    notify();
}

// Builds the query from the current conversation: "in:#general " for a channel named general,
// "in:@ana " for a direct conversation with the handle ana. Group conversations, an unknown
// channel or an unknown user give no query, and the search opens without one.
void Session::find() {
    if (search_shown) {
        if (search) search->focus(true);
        return;
    }
    if (home_shown) return show_search(std::nullopt, 2);
    std::optional<std::string> query;
    if (current) {
        const auto store = client_.store();
        if (const auto* state = store->channels.find(*current)) {
            const auto& ch = state->channel;
            if (ch.kind == model::ChannelKind::Public || ch.kind == model::ChannelKind::Private) {
                query = "in:#" + ch.name + " ";
            } else if (ch.kind == model::ChannelKind::Dm) {
                const auto me = store->me_id();
                const auto others = ui::names::others(me, ch.members);
                std::optional<ids::UserId> other;
                // A conversation with nobody else in it falls back to the signed-in user's own
                // handle.
                if (!others.empty()) {
                    other = others.front();
                } else {
                    other = me;
                }
                if (other)
                    if (const auto* user = store->user(*other)) query = "in:@" + user->handle + " ";
            }
        }
    }
    if (query) return show_search(query, 0);
    show_search(std::nullopt, 2);
}

void Session::show_directory() {
    if (stage) set_stage(false);
    overlay.reset();
    details.reset();
    close_thread();
    home_shown = search_shown = false;
    if (!directory) {
        directory = factory_->directory(
            client_,
            sink<DirectoryEvent>([](Session& s, const DirectoryEvent& e) { s.on_directory(e); }));
    }
    directory_shown = true;
    // A directory that still shows a page from last time keeps it.
    if (!directory->shows_page()) directory->show_first_pick();
    directory->focus_input();
    notify();
    // Once it is in the window: the keys are the directory's while it shows.
    directory->focus_input();
}

void Session::open_thread(const ids::ChannelId& channel, const ids::MessageId& root, bool focus) {
    // The thread already open is kept as it is, so its reply box is not rebuilt.
    if (thread && thread->root() == root) {
        if (focus) thread->focus_composer();
        return;
    }
    // The thread and the details panel share the side: opening either one closes the other.
    close_thread();
    details.reset();
    ThreadSpec spec;
    spec.channel = channel;
    spec.root = root;
    spec.placeholder = "Reply\u2026";
    // The kept files move to the new panel and their entry goes.
    if (auto kept = thread_attachments.find(root); kept != thread_attachments.end()) {
        spec.attachments = std::move(kept->second);
        thread_attachments.erase(kept);
    }
    client_.open_thread(channel, root);
    {
        const auto store = client_.store();
        spec.draft = draft_of(*store, channel, root);
    }
    thread = factory_->thread(client_, *media_, spec,
                              sink<ThreadEvent>([channel](Session& s, const ThreadEvent& e) {
                                  s.on_thread(channel, e);
                              }));
    if (focus) thread->focus_composer();
    notify();
}

// Always builds a new panel, even for the channel already shown. The former panel stays in details
// until the new one has reloaded and takes its place.
void Session::open_details(const ids::ChannelId& channel) {
    close_thread();
    auto panel = factory_->details(client_, channel,
                                   sink<DetailsEvent>([channel](Session& s, const DetailsEvent& e) {
                                       s.on_details(channel, e);
                                   }));
    panel->reload();
    details = std::move(panel);
    notify();
}

void Session::close_details() {
    details.reset();
    notify();
}

void Session::toggle_details() {
    if (details) return close_details();
    if (current) open_details(*current);
}

// Works as a toggle for the current channel: pins showing closes the panel, a panel on another
// page turns to the pins, and no panel or one of another channel is replaced by a new one.
void Session::show_pins() {
    if (!current) return;
    if (details && details->channel() == *current) {
        if (details->showing_pins()) {
            details.reset();
        } else {
            details->show_pins();
        }
        notify();
        return;
    }
    open_details(*current);
    if (details) details->show_pins();
}

// The channel is the one the view was made for. Pins, find and details act on the current
// conversation instead, while threads, huddles, bookmarks, people and pictures use the view's own
// channel.
void Session::on_conversation(const ids::ChannelId& channel, const ConversationEvent& event) {
    namespace e = conversation_event;
    std::visit(
        Overloaded{
            [&](const e::ShowPins&) { show_pins(); },
            [&](const e::Find&) { find(); },
            [&](const e::ToggleDetails&) { toggle_details(); },
            [&](const e::OpenThread& t) { open_thread(channel, t.root); },
            [&](const e::Huddle&) { join_huddle(channel); },
            [&](const e::Bookmark& b) {
                show_overlay(ui::overlay::kind::Bookmark{channel, b.id});
            },
            [&](const e::AddPeople&) { show_overlay(ui::overlay::kind::AddPeople{channel}); },
            [&](const e::OpenPictures& p) { open_pictures(channel, p.message, p.index); },
            [&](const e::PreviewFile& p) { preview_file(client_, p.file); },
        },
        event);
}

void Session::on_thread(const ids::ChannelId& channel, const ThreadEvent& event) {
    namespace e = thread_event;
    std::visit(Overloaded{
                   [&](const e::Close&) { close_thread(); },
                   [&](const e::OpenPictures& p) { open_pictures(channel, p.message, p.index); },
                   [&](const e::PreviewFile& p) { preview_file(client_, p.file); },
               },
               event);
}

void Session::on_home(const HomeEvent& event) {
    // Every event other than Open means that nothing is selected: the target is cleared and its
    // thread closed.
    if (const auto* open = std::get_if<home_event::Open>(&event))
        return open_home_target(open->target, open->focus);
    home_target.reset();
    close_thread();
    notify();
}

void Session::on_search(const SearchEvent& event) {
    if (const auto* open = std::get_if<search_event::Open>(&event))
        return open_home_target(open->target, false);
    if (const auto* preview = std::get_if<search_event::PreviewFile>(&event)) {
        const auto& file = preview->file;
        // A file without both dimensions is not treated as a picture and goes to the preview.
        if (!file.width || !file.height) return preview_file(client_, file);
        // The viewer shows every picture of the message, starting at this one.
        std::size_t index = 0;
        // The index counts pictures only. For a picture, a document and a second picture, choosing
        // the last gives 1, not 2.
        for (const auto& other : preview->message.files) {
            if (other.id == file.id) break;
            if (other.width && other.height) ++index;
        }
        std::string caption;
        {
            const auto store = client_.store();
            const auto* user = store->user(preview->message.author);
            caption = (user ? user->name : std::string("Someone")) + " \u00b7 " +
                      ui::conversation::relative_time(preview->message.created_at);
        }
        return show_pictures(preview->message.files, index, std::move(caption));
    }
    if (std::holds_alternative<search_event::Close>(event)) {
        // Events arrive through the queue, so the search may have been left already; a late Close
        // then changes nothing.
        if (!search_shown) return;
        search_shown = false;
        home_target.reset();
        if (current) {
            select(*current);
        } else {
            select_default();
        }
        notify();
    }
}

void Session::on_directory(const DirectoryEvent& event) {
    namespace e = directory_event;
    std::visit(
        Overloaded{
            [&](const e::Changed&) { notify(); },
            [&](const e::Close&) {
                // With no current conversation the directory just closes and nothing is selected
                // in its place.
                directory_shown = false;
                if (current) select(*current);
                notify();
            },
            [&](const e::OpenWith& with) { open_with(with.users); },
            [&](const e::HuddleWith& with) { huddle_with(with.user); },
            [&](const e::EditGroup& edit) { show_overlay(ui::overlay::kind::Group{edit.id}); },
        },
        event);
}

void Session::on_details(const ids::ChannelId& channel, const DetailsEvent& event) {
    namespace e = details_event;
    std::visit(
        Overloaded{
            [&](const e::GoTo& g) { go_to(g.link); },
            [&](const e::Close&) { close_details(); },
            [&](const e::AddPeople& a) { show_overlay(ui::overlay::kind::AddPeople{a.channel}); },
            [&](const e::Bookmark& b) {
                show_overlay(ui::overlay::kind::Bookmark{channel, b.id});
            },
            [&](const e::Left&) {
                // The channel is forgotten and current cleared before select_default chooses
                // another. When a different conversation is current by now, it stays selected.
                forget(channel);
                details.reset();
                if (current == channel) {
                    current.reset();
                    select_default();
                }
                notify();
            },
        },
        event);
}

}  // namespace tamsel::session
