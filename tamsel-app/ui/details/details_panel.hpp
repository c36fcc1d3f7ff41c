#pragma once

// The details side panel of one conversation: who or what it is, its topic, pinned messages
// and bookmarks, the notification level and mute switch, the members and the way out; and, in
// place of all that, the pins view. Every render copies what it shows out of the Store under a
// short read and lays it out as rows of the one list widget, so that thousands of members cost
// only the rows in view. The panel loads the members when it opens and whenever the channel
// list changes (one request in flight, one more queued at most), the pins only while the pins
// view is open, and reports up through the session's details events.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <boost/asio/awaitable.hpp>

#include "session/views.hpp"
#include "tamsel_core/client/client.hpp"
#include "tamsel_proto/rpc/replies.hpp"
#include "ui/details/model.hpp"
#include "ui/focus/focus.hpp"
#include "ui/hit/surface.hpp"
#include "ui/rows/list_parts.hpp"
#include "ui/rows/row_list.hpp"
#include "ui/side/side_panel.hpp"

namespace tamsel::ui::details {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
template <class T>
using Outcome = tamsel_core::client::Outcome<T>;

// The engine calls the panel awaits; by default the client's own.
struct Calls {
    std::function<boost::asio::awaitable<Outcome<std::vector<tamsel_proto::rpc::Member>>>(
        ids::ChannelId)>
        list_members;
    std::function<boost::asio::awaitable<Outcome<std::vector<model::Message>>>(ids::ChannelId)>
        list_pins;
    // update_channel with the topic alone.
    std::function<boost::asio::awaitable<Outcome<std::monostate>>(ids::ChannelId, std::string)>
        set_topic;
    std::function<boost::asio::awaitable<Outcome<std::monostate>>(ids::ChannelId)> leave;
    std::function<boost::asio::awaitable<Outcome<std::monostate>>(ids::ChannelId,
                                                                  model::NotifyLevel, bool)>
        set_notify;

    static Calls of(const tamsel_core::client::Client& client);
};

struct PanelOptions {
    std::optional<Calls> calls;
    // Hands the Store to the reader; by default the engine's, under its read lock. Scenes drawn
    // without a server give one of their own.
    std::function<void(const std::function<void(const tamsel_core::store::Store&)>&)> read_store;
};

// A member as drawn.
struct MemberRow {
    ids::UserId id;
    std::optional<model::User> user;
    bool owner = false;
    bool me = false;
};

// A pinned message as drawn.
struct PinRow {
    model::Message message;
    std::optional<model::User> author;
    QString name;
    QString time;
    QString text;    // one paragraph; empty: left out
    QString files;   // empty: left out
    QString pinned;  // empty without a pin record
};

// What one render copied out of the Store.
struct Snapshot {
    bool found = false;
    model::ChannelState state;
    std::string title;
    std::string name;  // the identity block's name
    std::optional<ids::UserId> me;
    // A direct conversation's person: the first other member, or the viewer alone with themself.
    std::optional<ids::UserId> person;
    std::optional<model::User> person_user;
    std::optional<StatusLine> person_status;
    std::optional<std::string> person_local;  // "3:05 PM local time · 2h ahead"
    std::optional<std::string> person_dnd;    // "Notifications paused until 5:00 PM"
    std::vector<MemberRow> members;
    std::vector<PinRow> pins;
};

struct Item {
    enum class Kind : std::uint8_t {
        Identity,
        Person,
        Section,
        Topic,
        PinsRow,
        Bookmark,
        AddBookmark,
        Notify,
        Mute,
        AddPeople,
        Member,
        Error,
        Leave,
        LeaveConfirm,
        End,
        PinsLoading,
        PinsFailed,
        PinsEmpty,
        Pin,
    };
    Kind kind = Kind::End;
    int index = 0;  // of the bookmark, choice, member or pin
    QString text;   // a section's title
    rows::RowKey key = 0;
};

class DetailsPanel final : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kHeaderHeight = side::kHeaderHeight;

    DetailsPanel(const tamsel_core::client::Client& client, const ids::ChannelId& channel,
                 session::Sink<session::DetailsEvent> events, PanelOptions options = {});
    ~DetailsPanel() override;

    const ids::ChannelId& channel() const { return channel_; }

    // Loads the members: at once when no load runs, else once more after the running one.
    void reload();
    // Loads the pins unless a load runs.
    void load_pins();
    void show_pins();
    void edit_topic();
    void leave();
    void confirm_leave();
    // Copies the conversation out of the Store and lays the rows out again.
    void rerender();

    // Replies as they arrive; scenes without a server hand theirs in directly.
    void take_members(std::vector<tamsel_proto::rpc::Member> members);
    void take_pins(std::vector<model::Message> pins);

    bool showing_pins() const { return show_pins_; }
    bool confirming_leave() const { return confirm_leave_; }
    bool leaving() const { return leaving_; }
    bool loading_pins() const { return loading_pins_; }
    const std::optional<std::string>& error() const { return error_; }
    const std::optional<std::string>& topic_error() const { return topic_error_; }
    const std::optional<std::string>& notify_error() const { return notify_error_; }
    // The failure line an error row shows: 0 the panel's, 1 the topic's, 2 the notifications'.
    const std::optional<std::string>& error_of(int index) const;
    const std::optional<std::vector<tamsel_proto::rpc::Member>>& members() const {
        return members_;
    }
    const std::optional<std::vector<model::Message>>& pins() const { return pins_; }
    const Snapshot& snapshot() const { return shot_; }
    const std::vector<Item>& items() const { return items_; }
    QLineEdit* topic_editor() const { return topic_editor_; }
    rows::RowList& list() { return *list_; }

    // The targets of the header and the rows in view, in the panel's coordinates.
    hit::Registry targets();
    // Activates the element as a click would; false when it is not there. Rows out of view are
    // scrolled to first.
    bool click(const QString& id);

  Q_SIGNALS:
    void rendered();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void read(const std::function<void(const tamsel_core::store::Store&)>& reader) const;
    void start_members();
    void save_topic();
    void set_level(model::NotifyLevel level);
    void toggle_mute();
    void change_notify(model::NotifyLevel level, bool muted);
    void unpin(int index);
    void open_bookmark(int index);
    void emit_event(session::DetailsEvent event);
    Snapshot copy_snapshot() const;
    std::vector<Item> build_items() const;
    void take_items(std::vector<Item> items, bool reset);
    void place_editor();
    void collect_targets();
    // The stand-ins of the header's buttons and of the rows in view, and their Tab order.
    void sync_keys();
    side::Header header() const;
    void header_targets(hit::Registry& out) const;
    void paint_header(QPainter& p) const;
    int measure_item(const Item& item, int width) const;
    void paint_item(const Item& item, int index, QPainter& p, const QRect& rect) const;
    void item_targets(const Item& item, const QRect& rect, hit::Registry& out) const;

    tamsel_core::client::Client client_;
    ids::ChannelId channel_;
    session::Sink<session::DetailsEvent> events_;
    PanelOptions options_;
    Calls calls_;

    std::optional<std::vector<tamsel_proto::rpc::Member>> members_;
    std::optional<std::vector<model::Message>> pins_;
    std::optional<std::string> error_;
    // Failures shown beside what the person did: saving the topic, choosing notifications.
    std::optional<std::string> topic_error_;
    std::optional<std::string> notify_error_;
    bool saving_topic_ = false;
    bool confirm_leave_ = false;
    bool leaving_ = false;
    bool show_pins_ = false;
    bool loading_pins_ = false;
    // The last load of the pins failed; showing them again asks once more.
    bool pins_failed_ = false;
    bool members_running_ = false;
    bool members_queued_ = false;
    // The store's pin count, capped, that the last pins load was made for.
    std::optional<std::uint32_t> pins_asked_for_;

    Snapshot shot_;
    std::vector<Item> items_;
    side::ItemRows<Item> rows_;
    rows::RowList* list_;
    QPointer<QLineEdit> topic_editor_;
    hit::Registry registry_;
    hit::Registry header_registry_;
    side::Hover hover_;
    std::unique_ptr<rows::ListPointer> list_pointer_;
    // The header's own: presses on the rows that the list leaves unhandled reach the panel too.
    std::unique_ptr<hit::Surface> header_surface_;
    focus::Targets* header_keys_ = nullptr;
    focus::Targets* row_keys_ = nullptr;
};

class DetailsHandle final : public side::PanelHandle<session::DetailsPanel, DetailsPanel> {
  public:
    using PanelHandle::PanelHandle;

    void reload() override {
        with([](details::DetailsPanel& p) { p.reload(); });
    }
    bool showing_pins() const override { return panel() && panel()->showing_pins(); }
    void show_pins() override {
        with([](details::DetailsPanel& p) { p.show_pins(); });
    }
    void confirm_leave() override {
        with([](details::DetailsPanel& p) { p.confirm_leave(); });
    }
};

}  // namespace tamsel::ui::details
