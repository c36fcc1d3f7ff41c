/*
 * Holds the state behind a tabbed list: the filter, the selected key, the reminder menu, the last
 * undoable action and the lists loaded from the server. Rows are built anew from the store and
 * loaded_ on each call, so the selection is kept as a key and looked up again before use. Actions
 * change data through client_, and those that take a row away then move the selection with
 * advance_after_removing; select sends the row to open to events_. refresh starts a load where the
 * tab and filter need one, and arrived puts the reply into loaded_.
 */
#include "ui/home/home_list.hpp"

#include <algorithm>

#include <QTimer>
#include <boost/asio/awaitable.hpp>

#include "app/app.hpp"
#include "tamsel_core/log.hpp"
#include "ui/form/form.hpp"
#include "ui/home/widget.hpp"
#include "ui/keys/key_map.hpp"
#include "ui/remind/remind.hpp"
#include "ui/spawn.hpp"

namespace tamsel::ui::home {
namespace {

namespace asio = boost::asio;
namespace core_log = tamsel_core::log;
using tamsel_core::client::Client;

constexpr std::string_view kTarget = "tamsel::ui::home";

// Fills the one list of the view; a failed or unexpected reply leaves it absent (the engine
// logs what it did not expect).
asio::awaitable<Loaded> fetch(Client client, HomeTab tab, HomeFilter filter) {
    // The client is taken by value so that it lives in the coroutine across the waits. A tab and
    // filter without a branch below give an empty Loaded.
    Loaded out;
    if (tab == kThreads) {
        auto reply = co_await client.list_threads(std::nullopt);
        if (reply) out.threads = std::move(reply.value());
    } else if (tab == kInbox && filter == kInboxDone) {
        auto reply = co_await client.list_inbox(true, std::nullopt);
        if (reply) out.inbox_done = std::move(reply.value());
    } else if (tab == kLater && filter == kLaterDone) {
        auto reply = co_await client.list_saved(true);
        if (reply) out.saved_done = std::move(reply.value());
    } else if (tab == kDraftsAndSent && filter == kSent) {
        auto reply = co_await client.list_sent(std::nullopt);
        if (reply) out.sent = std::move(reply.value());
    }
    co_return out;
}

// later_at launches this and marks the inbox item done without waiting for it, so a failure is
// only logged.
asio::awaitable<void> save_for_later(Client client, ids::ChannelId channel, ids::MessageId message,
                                     std::optional<std::int64_t> at) {
    auto reply = co_await client.save_for_later(channel, message, at);
    if (!reply)
        core_log::warn(kTarget, "saving for later failed", {{"err", reply.error().debug()}});
}

std::optional<std::size_t> index_of(const std::vector<Row>& rows, const std::string& key) {
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].key == key) return i;
    return std::nullopt;
}

}  // namespace

// local_ reads hooks_ because the parameter has been moved from by then, so the class must declare
// hooks_ before local_. The clock must not be null; without a zone, the system's is used.
HomeList::HomeList(Client client, HomeTab tab, session::Sink<session::HomeEvent> events,
                   Hooks hooks)
    : client_(std::move(client)),
      events_(std::move(events)),
      hooks_(std::move(hooks)),
      local_(*hooks_.clock, hooks_.zone ? *hooks_.zone : clock::Zone::system()),
      tab_(tab),
      filter_(default_filter(tab)) {
    widget_ = new HomeWidget(*this);
    register_actions();
}

HomeList::~HomeList() {
    delete widget_.data();
}

QWidget* HomeList::widget() {
    return widget_;
}

HomeWidget* HomeList::view() const {
    return widget_;
}

void HomeList::register_actions() {
    KeyMap* keys = hooks_.keys;
    // A key map given in the hooks wins over the application's; with neither, no actions are
    // registered.
    if (!keys && app::installed()) keys = app::global().keys.get();
    if (!keys) return;
    const std::pair<const char*, void (HomeList::*)()> actions[] = {
        {"home::Next", &HomeList::next},   {"home::Previous", &HomeList::previous},
        {"home::Done", &HomeList::done},   {"home::ToggleRead", &HomeList::toggle_read},
        {"home::Later", &HomeList::later}, {"home::Open", &HomeList::open},
        {"home::Undo", &HomeList::undo},   {"home::Remove", &HomeList::remove},
    };
    for (const auto& [name, run] : actions)
        keys->register_action(
            name, [this, run = run] { (this->*run)(); }, this);
}

std::vector<Row> HomeList::rows() const {
    auto store = client_.store();
    return home::rows(*store, loaded_, tab_, filter_, local_);
}

// The index comes with the very rows it was found in, since a later call of rows() may give
// others. A selected key that has left the list gives nothing here, but stays in selected_.
std::optional<std::pair<std::size_t, std::vector<Row>>> HomeList::selected_row() const {
    if (!selected_) return std::nullopt;
    auto all = rows();
    auto index = index_of(all, *selected_);
    if (!index) return std::nullopt;
    return std::make_pair(*index, std::move(all));
}

// `rows` is the list the caller has just built, and a key absent from it changes nothing. An
// unread inbox row is marked read on the way, unless `read` is false.
void HomeList::select(const std::string& key, bool focus, const std::vector<Row>& rows, bool read) {
    const auto index = index_of(rows, key);
    if (!index) return;
    const Row& row = rows[*index];
    if (read && tab_ == kInbox && row.unread) client_.update_inbox({key}, true, std::nullopt);
    selected_ = key;
    remind_menu_.reset();
    remind_error_.reset();
    events_(session::home_event::Open{row.target, focus});
    Q_EMIT changed();
    if (widget_) widget_->reveal(key);
}

void HomeList::step(int delta) {
    const auto all = rows();
    if (all.empty()) return;
    // Without a selection that is still listed, a step in either direction lands on the first row.
    std::size_t next = 0;
    if (selected_) {
        if (const auto at = index_of(all, *selected_)) {
            // Signed numbers let 0 - 1 be -1, which clamps to 0, where an unsigned index would
            // wrap. On the last of five rows, 4 + 1 clamps back to 4, so the step ends without
            // opening that row again.
            const auto wanted = std::clamp<std::int64_t>(static_cast<std::int64_t>(*at) + delta, 0,
                                                         static_cast<std::int64_t>(all.size()) - 1);
            if (static_cast<std::size_t>(wanted) == *at) return;
            next = static_cast<std::size_t>(wanted);
        }
    }
    select(all[next].key, false, all);
}

void HomeList::open_first(bool focus) {
    const auto all = rows();
    if (!all.empty()) return select(all.front().key, focus, all);
    // If the list is still awaited, arrived tries again when the load ends. That later attempt
    // never takes the focus, whatever `focus` was here.
    open_first_pending_ = awaiting(loaded_, tab_, filter_);
    events_(session::home_event::Cleared{});
}

void HomeList::focus() {
    if (widget_) widget_->focus_list();
}

// Expects the change to be made already, and `before` to be the rows from before it. The nearest
// surviving row below is selected, else the nearest above: with a, b, c, d and c removed, it tries
// d, then b, then a. With none left, the selection is cleared.
void HomeList::advance_after_removing(std::size_t index, const std::vector<Row>& before) {
    const auto fresh = rows();
    if (index < before.size() && !fresh.empty()) {
        const std::string& removed = before[index].key;
        // The row just removed may still be in the fresh list, so its key is ruled out by name as
        // well.
        const auto survives = [&](std::size_t i) {
            return before[i].key != removed && index_of(fresh, before[i].key).has_value();
        };
        for (std::size_t i = index + 1; i < before.size(); ++i)
            if (survives(i)) return select(before[i].key, false, fresh);
        for (std::size_t i = index; i-- > 0;)
            if (survives(i)) return select(before[i].key, false, fresh);
    }
    selected_.reset();
    events_(session::home_event::Cleared{});
    Q_EMIT changed();
}

// Each action starts its own timer, while a newer action replaces undo_. The age check keeps an
// older timer from clearing a record that is still within its window.
void HomeList::schedule_undo_expiry() {
    QTimer::singleShot(hooks_.undo_delay, this, [this] {
        if (undo_ && hooks_.clock->steady_now() - undo_->at >= kUndoWindow) {
            undo_.reset();
            Q_EMIT changed();
        }
        Q_EMIT undo_checked();
    });
}

bool HomeList::toast_shown() const {
    // The toast belongs to the list the keys were done in; its undo key works from any tab.
    if (!undo_ || undo_->tab != tab_) return false;
    // The age is checked here too, so the toast counts as gone after the window even if the timer
    // has yet to clear undo_.
    const auto elapsed = hooks_.clock->steady_now() - undo_->at;
    return std::chrono::duration_cast<std::chrono::seconds>(elapsed) < kUndoWindow;
}

void HomeList::done() {
    const auto sel = selected_row();
    if (!sel) return;
    const auto& [index, all] = *sel;
    const std::string& key = all[index].key;
    if (tab_ == kInbox && filter_ != kInboxDone) {
        client_.update_inbox({key}, std::nullopt, true);
    } else if (tab_ == kLater && filter_ == kInProgress) {
        const auto message = saved_message(key);
        if (!message) return;
        client_.complete_saved(*message, true);
    } else {
        return;
    }
    std::vector<std::string> unread;
    if (all[index].unread) unread.push_back(key);
    // Stored before the selection moves on, so listeners of changed already find it. It replaces
    // the record before it, so only the latest action can be undone.
    undo_ = UndoRecord{{key}, std::move(unread), hooks_.clock->steady_now(), tab_};
    schedule_undo_expiry();
    advance_after_removing(index, all);
}

void HomeList::all_done() {
    if (tab_ != kInbox || filter_ == kInboxDone) return;
    std::vector<std::string> keys;
    std::vector<std::string> unread;
    // Only the rows the current filter shows are marked done. One record holds them all, so a
    // single undo brings them back together.
    for (const auto& row : rows()) {
        keys.push_back(row.key);
        if (row.unread) unread.push_back(row.key);
    }
    if (keys.empty()) return;
    client_.update_inbox(keys, std::nullopt, true);
    undo_ = UndoRecord{std::move(keys), std::move(unread), hooks_.clock->steady_now(), tab_};
    schedule_undo_expiry();
    selected_.reset();
    events_(session::home_event::Cleared{});
    Q_EMIT changed();
}

void HomeList::undo() {
    if (!undo_) return;
    // Taken out first, so a second undo finds nothing to do.
    const UndoRecord record = std::move(*undo_);
    undo_.reset();
    if (record.tab == kInbox) {
        // Splits the keys by their old read state: with keys a, b, c and b unread, a and c are put
        // back with their read mark untouched, and b is put back and marked unread.
        std::vector<std::string> read;
        for (const auto& key : record.keys)
            if (std::find(record.unread.begin(), record.unread.end(), key) == record.unread.end())
                read.push_back(key);
        client_.update_inbox(read, std::nullopt, false);
        client_.update_inbox(record.unread, false, false);
    } else if (record.tab == kLater) {
        for (const auto& key : record.keys)
            if (const auto message = saved_message(key)) client_.complete_saved(*message, false);
    }
    // Back as it was before: the item shows again without being read by it.
    if (!record.keys.empty()) select(record.keys.front(), false, rows(), false);
    // select returns early when the row is not in the list shown, as after an undo from another
    // tab, so the change is announced here in any case.
    Q_EMIT changed();
}

void HomeList::open() {
    if (const auto sel = selected_row()) select(sel->second[sel->first].key, true, sel->second);
}

void HomeList::toggle_read() {
    if (tab_ != kInbox) return;
    const auto sel = selected_row();
    if (!sel) return;
    const Row& row = sel->second[sel->first];
    // The second argument is the new read mark, so passing `unread` flips it: an unread row sends
    // true and becomes read.
    client_.update_inbox({row.key}, row.unread, std::nullopt);
    Q_EMIT changed();
}

void HomeList::later() {
    if (tab_ != kInbox && tab_ != kLater) return;
    const auto sel = selected_row();
    if (sel) {
        remind_menu_ = sel->second[sel->first].key;
    } else {
        remind_menu_.reset();
    }
    remind_error_.reset();
    Q_EMIT changed();
}

// Unlike done, this leaves no record for undo.
void HomeList::remove() {
    if (tab_ != kLater) return;
    const auto sel = selected_row();
    if (!sel) return;
    const auto& [index, all] = *sel;
    const auto message = saved_message(all[index].key);
    if (!message) return;
    client_.unsave(*message);
    advance_after_removing(index, all);
}

// The key is taken by value because menu_key passes *remind_menu_, which is reset at once. In
// Later the saved item gets a reminder; in the inbox the message is saved for later and its item
// marked done.
void HomeList::later_at(std::string key, std::optional<std::int64_t> time) {
    remind_menu_.reset();
    const auto before = rows();
    const auto index = index_of(before, key);
    if (!index) {
        Q_EMIT changed();
        return;
    }
    if (tab_ == kLater) {
        const auto message = saved_message(key);
        bool known = false;
        if (message) known = client_.store()->saved.contains(*message);
        if (!known) {
            Q_EMIT changed();
            return;
        }
        // The menu stays open on the row until the server has answered.
        return set_reminder(key, *message, time);
    } else if (tab_ == kInbox) {
        std::optional<std::pair<ids::ChannelId, ids::MessageId>> where;
        {
            auto store = client_.store();
            for (const auto& item : store->inbox)
                if (item.key == key) where = std::make_pair(item.channel, item.message.id);
        }
        if (!where) {
            Q_EMIT changed();
            return;
        }
        client_.launch(save_for_later(client_, where->first, where->second, time));
        client_.update_inbox({key}, std::nullopt, true);
        advance_after_removing(*index, before);
    }
    Q_EMIT changed();
}

void HomeList::set_reminder(const std::string& key, const ids::MessageId& message,
                            std::optional<std::int64_t> time) {
    remind_menu_ = key;
    // A second choice while the first is under way asks nothing more.
    if (reminding_) return Q_EMIT changed();
    remind_error_.reset();
    // The number lets reminder_set ignore a request that has already been settled.
    const std::uint64_t task = ++remind_tasks_;
    reminding_ = task;
    const bool started = spawn(
        this, client_, client_.set_reminder(message, time),
        [this, task, key](tamsel_core::client::Outcome<tamsel_proto::model::SavedItem> reply) {
            if (reply) return reminder_set(task, key, std::nullopt);
            core_log::warn(kTarget, "setting a reminder failed", {{"err", reply.error().debug()}});
            reminder_set(task, key, form::failure_text(reply.error(), kRemindFailed));
        });
    // No reply comes for work that did not start, so the failure is settled here; otherwise
    // reminding_ would stay set and block every later choice.
    if (!started) return reminder_set(task, key, std::string(kRemindFailed));
    Q_EMIT changed();
}

void HomeList::reminder_set(std::uint64_t task, const std::string& key,
                            std::optional<std::string> error) {
    if (reminding_ != task) return;
    reminding_.reset();
    // Success closes the menu only if it is still on this row, as it may have been opened on
    // another meanwhile. A failure is dropped when the tab has changed or the row is gone.
    if (!error) {
        if (remind_menu_ == key) remind_menu_.reset();
    } else if (tab_ == kLater && index_of(rows(), key)) {
        // Where the reminder was chosen: the menu on its row, with the reason.
        remind_menu_ = key;
        remind_error_ = std::move(error);
    }
    Q_EMIT changed();
}

// With three presets, "1" to "3" pick choices[0] to choices[2], while "0" and "4" return false and
// leave the menu open.
bool HomeList::menu_key(const QString& text) {
    if (!remind_menu_) return false;
    bool ok = false;
    const int n = text.toInt(&ok);
    const auto choices = remind::presets(local_);
    // Only the plain digits: "+1" and " 1" read as numbers too.
    if (!ok || text.isEmpty() || !text.front().isDigit() || n < 1 ||
        n > static_cast<int>(choices.size()))
        return false;
    later_at(*remind_menu_, choices[static_cast<std::size_t>(n - 1)].time);
    return true;
}

void HomeList::close_menu() {
    if (!remind_menu_) return;
    remind_menu_.reset();
    remind_error_.reset();
    Q_EMIT changed();
}

void HomeList::set_filter(HomeFilter filter) {
    if (filter == filter_) return;
    filter_ = filter;
    // The key belonged to the old filter's rows. It must be gone before the new list arrives,
    // since arrived opens a first row only when nothing is selected.
    selected_.reset();
    refresh();
    open_first(false);
}

void HomeList::toggle_done_switch() {
    // Every filter but done leads to done, and done leads to kAll, so the filter used before is
    // not restored.
    filter_ = filter_ == kInboxDone ? kAll : kInboxDone;
    selected_.reset();
    refresh();
    open_first(false);
}

void HomeList::switch_to(HomeTab tab) {
    // load_task_ is null until the first load starts. After that, choosing the current tab again
    // keeps its filter.
    if (tab != tab_ || !load_task_) filter_ = default_filter(tab);
    tab_ = tab;
    selected_.reset();
    remind_menu_.reset();
    remind_error_.reset();
    refresh();
}

void HomeList::refresh() {
    if (fetches(tab_, filter_)) {
        // A burst of changes asks the server once more after the load under way, not once each.
        if (loading_ && loading_->first == tab_ && loading_->second == filter_)
            load_again_ = true;
        else
            start_load();
    }
    Q_EMIT changed();
}

void HomeList::start_load() {
    // Each load gets a new owner object, and the previous load's owner is destroyed here.
    load_task_ = std::make_unique<QObject>();
    load_again_ = false;
    const HomeTab tab = tab_;
    const HomeFilter filter = filter_;
    loading_ = std::make_pair(tab, filter);
    const bool started = spawn(load_task_.get(), client_, fetch(client_, tab, filter),
                               [this, tab, filter](Loaded result) {
                                   // Cleared before arrived emits its signals, so that a refresh
                                   // made by a listener starts a load instead of only setting
                                   // load_again_. Such a load clears load_again_ itself, so the
                                   // check after arrived does not start another.
                                   loading_.reset();
                                   arrived(tab, filter, std::move(result));
                                   if (load_again_ && fetches(tab_, filter_)) start_load();
                               });
    // Left set, loading_ would make each refresh of this list wait for a load that is not running.
    if (!started) loading_.reset();
}

void HomeList::arrived(HomeTab tab, HomeFilter filter, Loaded result) {
    // A reply for a tab or filter that is no longer shown is not stored. A list absent from the
    // result leaves the one loaded earlier in place, so a failed load does not empty the view.
    if (tab == tab_ && filter == filter_) {
        if (result.inbox_done) loaded_.inbox_done = std::move(result.inbox_done);
        if (result.threads) loaded_.threads = std::move(result.threads);
        if (result.saved_done) loaded_.saved_done = std::move(result.saved_done);
        if (result.sent) loaded_.sent = std::move(result.sent);
        if (open_first_pending_) {
            // Cleared first because open_first may set it again when there are still no rows.
            open_first_pending_ = false;
            if (!selected_) open_first(false);
        }
    }
    Q_EMIT changed();
    Q_EMIT load_settled();
}

}  // namespace tamsel::ui::home
