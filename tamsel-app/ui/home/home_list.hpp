#pragma once

// The home list of the main window: the rows of one home tab and filter, at most one of them
// selected, and keyboard triage over them (step, open, done with a five-second undo, toggle
// read, save for later with a reminder, remove). The lists that live on the server load when
// their view is shown; a reply that comes after the view changed is dropped. UI thread only.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QObject>
#include <QPointer>

#include "session/views.hpp"
#include "tamsel_core/client/client.hpp"
#include "tamsel_core/clock.hpp"
#include "ui/clock/zone.hpp"
#include "ui/home/model.hpp"

class QWidget;

namespace tamsel::ui {
class KeyMap;
}

namespace tamsel::ui::home {

class HomeWidget;

// How long an undo record lives.
inline constexpr std::chrono::seconds kUndoWindow{5};

// Shown in the reminder menu when the server could not set a reminder and gave no reason.
inline constexpr const char* kRemindFailed = "Couldn't set the reminder. Check your connection.";

// What the list asks of the machine, fixed by tests.
struct Hooks {
    // Wall time for reminders, monotonic time for the undo record.
    const tamsel_core::Clock* clock = &tamsel_core::system_clock();
    std::optional<clock::Zone> zone;  // the computer's when none
    // How long the undo expiry waits before it looks at the record.
    std::chrono::milliseconds undo_delay = kUndoWindow;
    // Where the home actions are registered; the application's dispatcher when null.
    KeyMap* keys = nullptr;
};

struct UndoRecord {
    std::vector<std::string> keys;
    // Those of the keys that were unread: marking done reads an item, undoing unreads it again.
    std::vector<std::string> unread;
    std::chrono::steady_clock::time_point at;
    // The tab the keys were marked done in: undoing goes back to that list.
    HomeTab tab = kInbox;
};

class HomeList final : public QObject, public session::HomeList {
    Q_OBJECT
  public:
    HomeList(tamsel_core::client::Client client, HomeTab tab,
             session::Sink<session::HomeEvent> events, Hooks hooks = {});
    ~HomeList() override;

    // The session's calls.
    QWidget* widget() override;
    HomeTab tab() const override { return tab_; }
    void switch_to(HomeTab tab) override;
    void refresh() override;
    void open_first(bool focus) override;
    void focus() override;

    std::vector<Row> rows() const;
    // The index of the selected row among fresh rows, and those rows.
    std::optional<std::pair<std::size_t, std::vector<Row>>> selected_row() const;
    // `read`: an unread inbox item shown is read.
    void select(const std::string& key, bool focus, const std::vector<Row>& rows, bool read = true);
    void step(int delta);
    void advance_after_removing(std::size_t index, const std::vector<Row>& before);
    void undo();
    void all_done();
    void later_at(std::string key, std::optional<std::int64_t> time);
    void set_filter(HomeFilter filter);
    // Takes lists as a load's reply for the current view would (pictures of the views).
    void take_loaded(Loaded loaded) { arrived(tab_, filter_, std::move(loaded)); }
    void toggle_done_switch();

    // The home:: actions.
    void next() { step(1); }
    void previous() { step(-1); }
    void open();
    void done();
    void toggle_read();
    void later();
    void remove();

    // A key pressed while the reminder menu is open: a digit picks a choice. True when taken.
    bool menu_key(const QString& text);
    void close_menu();

    const std::optional<std::string>& selected() const { return selected_; }
    const Loaded& loaded() const { return loaded_; }
    const std::optional<std::string>& remind_menu() const { return remind_menu_; }
    // Why the reminder last chosen in the open menu was not set; none while it is under way.
    const std::optional<std::string>& remind_error() const { return remind_error_; }
    // Whether a reminder chosen in the menu waits for the server.
    bool reminding() const { return reminding_.has_value(); }
    const std::optional<UndoRecord>& undo_record() const { return undo_; }
    HomeFilter filter() const { return filter_; }
    bool open_first_pending() const { return open_first_pending_; }
    // Whether the toast shows: a record less than five whole seconds old.
    bool toast_shown() const;
    const clock::Local& local() const { return local_; }
    const tamsel_core::client::Client& client() const { return client_; }
    HomeWidget* view() const;

  Q_SIGNALS:
    // The list wants a redraw.
    void changed();
    // A load's reply came back, used or dropped.
    void load_settled();
    // An undo expiry looked at the record.
    void undo_checked();

  private:
    // The drawing drops a selection whose row has gone.
    friend class HomeWidget;
    void schedule_undo_expiry();
    void arrived(HomeTab tab, HomeFilter filter, Loaded result);
    void start_load();
    void register_actions();
    void set_reminder(const std::string& key, const ids::MessageId& message,
                      std::optional<std::int64_t> time);
    void reminder_set(std::uint64_t task, const std::string& key, std::optional<std::string> error);

    tamsel_core::client::Client client_;
    session::Sink<session::HomeEvent> events_;
    Hooks hooks_;
    clock::Local local_;
    std::optional<std::string> selected_;
    Loaded loaded_;
    std::optional<std::string> remind_menu_;
    std::optional<std::string> remind_error_;
    // The number of the reminder asked for from the menu; the menu stays open until its answer.
    std::optional<std::uint64_t> reminding_;
    std::uint64_t remind_tasks_ = 0;
    std::optional<UndoRecord> undo_;
    // The context of the running load: replacing it drops the older reply.
    std::unique_ptr<QObject> load_task_;
    // The list of the load under way, and whether another change came meanwhile.
    std::optional<std::pair<HomeTab, HomeFilter>> loading_;
    bool load_again_ = false;
    bool open_first_pending_ = false;
    HomeTab tab_;
    HomeFilter filter_;
    QPointer<HomeWidget> widget_;
};

}  // namespace tamsel::ui::home
