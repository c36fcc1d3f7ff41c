#pragma once

// The people picker: people chosen by name for a new direct or group conversation, or to add to
// a channel. The chosen people stand as chips before the query field; the list below ranks the
// directory afresh on every change of the query or the picks. A new conversation leaves it as
// an overlay event for the session; adding to a channel is the picker's own request, and only
// its success closes it. Keys reach it before its query field sees them.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <QWidget>

#include "session/views.hpp"
#include "ui/hit/surface.hpp"
#include "ui/people/rank.hpp"

class QLineEdit;
class QTimer;

namespace tamsel::ui::rows {
class RowList;
class ListChoice;
}  // namespace tamsel::ui::rows

namespace tamsel::ui::people {

inline constexpr int kWidth = 520;
inline constexpr int kHeaderHeight = 52;
inline constexpr int kToLineHeight = 28;
inline constexpr int kListHeight = 320;
inline constexpr int kListPadding = 6;
inline constexpr int kFooterHeight = 52;
inline constexpr int kRowHeight = 44;
inline constexpr int kMinInputWidth = 140;
// Eight others and the user.
inline constexpr std::size_t kMostPicks = 8;

inline constexpr const char* kPlaceholder = "Type a name";
inline constexpr const char* kNoOne = "No one by that name.";
inline constexpr const char* kTooMany = "A group conversation holds up to nine people.";
inline constexpr const char* kAddFailed = "Couldn't add them. Check your connection.";
inline constexpr const char* kPickSomeone = "Pick someone to continue.";
inline constexpr const char* kHistory = "They'll see the channel's history from the start.";
inline constexpr const char* kMember = "Already in this channel";

// The workspace's people as the store holds them, read in place.
struct Directory {
    const std::unordered_map<ids::UserId, model::User>& users;
    std::optional<ids::UserId> me;
};

// What the picker asks of the engine, so that tests can answer it themselves.
struct Services {
    using Members = std::optional<std::vector<ids::UserId>>;
    using Added = tamsel_core::client::Outcome<std::monostate>;
    // Runs `look` over the directory while the store is held; `look` must not keep references.
    std::function<void(const std::function<void(const Directory&)>& look)> read;
    // What follows "Add people to ": "#" and the name of a channel, the name of a conversation;
    // empty for a channel the store does not hold.
    std::function<std::string(const ids::ChannelId& channel)> title;
    // The channel's members; none when the load failed. `done` runs on the UI thread, never
    // once `context` is gone; likewise below.
    std::function<void(QObject* context, ids::ChannelId channel, std::function<void(Members)> done)>
        members;
    // The server's answer to adding the people; a task that could not start fails as not
    // connected.
    std::function<void(QObject* context, ids::ChannelId channel, std::vector<ids::UserId> users,
                       std::function<void(Added)> done)>
        add;
};

Services engine_services(const tamsel_core::client::Client& client);

// The footer's text for a failed add: the server's own words when it refused or found the
// request invalid, else the connection line.
std::string add_error_text(const tamsel_core::client::ClientError& error);

class PeoplePicker : public QWidget {
    Q_OBJECT
  public:
    // `kind` is the new-message or the add-people request.
    PeoplePicker(overlay::OverlayKind kind, Services services,
                 session::Sink<overlay::OverlayEvent> events, QWidget* parent = nullptr);
    ~PeoplePicker() override;

    const std::vector<ids::UserId>& picked() const { return picked_; }
    const std::vector<Row>& rows() const { return rows_; }
    std::size_t selected() const { return selected_; }
    const std::optional<std::string>& error() const { return error_; }
    const std::unordered_set<ids::UserId>& members() const { return members_; }
    bool busy() const { return busy_; }
    bool adds() const { return channel_.has_value(); }
    QString title() const;
    QString footer_text() const;
    QString confirm_label() const;
    bool confirm_enabled() const { return !picked_.empty() && !busy_; }
    // Lines of chips and query field in the "To:" area.
    int to_lines() const { return to_lines_; }
    QLineEdit* input() const { return input_; }
    rows::RowList* list() const { return list_; }
    // The header's, chips' and footer's targets in the picker's coordinates; the rows' in the
    // list viewport's.
    const hit::Registry& targets() const { return targets_; }
    const hit::Registry& row_targets() const { return row_targets_; }

    void rebuild();
    void pick(std::size_t index);
    void unpick(const ids::UserId& user);
    void confirm();

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    class Lines;
    struct Chip {
        ids::UserId user;
        QString name;
        QRectF rect;
    };

    void load_members();
    void add_to();
    void on_text();
    void on_enter(Qt::KeyboardModifiers modifiers);
    void place();
    void place_row_targets();
    void set_busy(bool busy);
    void emit_event(overlay::OverlayEvent event);
    void paint_line(int index, QPainter& painter, const QRect& rect) const;
    void paint_chip(QPainter& painter, const Chip& chip) const;
    void paint_confirm(QPainter& painter, const QRectF& rect) const;

    Services services_;
    session::Sink<overlay::OverlayEvent> events_;
    std::optional<ids::ChannelId> channel_;
    std::vector<ids::UserId> picked_;
    std::vector<Row> rows_;
    std::unordered_set<ids::UserId> members_;
    std::optional<std::string> error_;
    std::size_t selected_ = 0;
    bool busy_ = false;
    std::vector<Chip> chips_;
    int to_lines_ = 1;
    std::unique_ptr<Lines> lines_;
    QLineEdit* input_ = nullptr;
    rows::RowList* list_ = nullptr;
    hit::Registry row_targets_;
    QTimer* spinner_ = nullptr;
    int spin_ = 0;
    hit::Registry targets_;
    std::unique_ptr<rows::ListChoice> choice_;
    std::unique_ptr<hit::Surface> surface_;
};

// The picker as the session's overlay view, for the new-message and add-people requests.
std::unique_ptr<session::View> make_view(const tamsel_core::client::Client& client,
                                         const overlay::OverlayKind& kind,
                                         session::Sink<overlay::OverlayEvent> events);

}  // namespace tamsel::ui::people
