#pragma once

// The channel browser: the workspace's channels to open or join, found by name or topic. It
// loads the list once when it is made; choosing a row leaves it as an overlay event and the
// session does the opening or joining. Keys reach it before its query field sees them.

#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include <QWidget>

#include "app/theme.hpp"
#include "session/views.hpp"
#include "ui/browser/rank.hpp"
#include "ui/command_bar/highlighted.hpp"
#include "ui/hit/surface.hpp"

class QLineEdit;
class QKeyEvent;

namespace tamsel::ui::rows {
class RowList;
class ListChoice;
}  // namespace tamsel::ui::rows

namespace tamsel::ui::browser {

inline constexpr int kWidth = 640;
inline constexpr int kHeaderHeight = 52;
inline constexpr int kSearchHeight = 36 + 12 + 1;
inline constexpr int kListHeight = 420;
inline constexpr int kListPadding = 6;
inline constexpr int kFooterHeight = 36;
inline constexpr int kRowHeight = 56;

inline constexpr const char* kLoading = "Loading channels…";
inline constexpr const char* kNoMatch = "No channels match. Create one with the button above.";
inline constexpr const char* kLoadFailed = "Couldn't load channels. Check your connection.";
inline constexpr const char* kJoinFailed = "Couldn't join the channel. Check your connection.";

// What the browser asks of the engine, so that tests can answer it themselves.
struct Services {
    using Channels = std::optional<std::vector<model::Channel>>;
    // The channels the user may browse, in the server's order; none when the load failed.
    // `done` runs on the UI thread, never once `context` is gone.
    std::function<void(QObject* context, std::function<void(Channels)> done)> browse;
    // The conversations the user belongs to.
    std::function<std::unordered_set<ids::ChannelId>()> joined;
    // Joins the channel; `done` gets nothing once joined, else the words to show. Runs `done` on
    // the UI thread, never once `context` is gone. None: the browser leaves joining to the
    // session.
    std::function<void(QObject* context, ids::ChannelId channel,
                       std::function<void(std::optional<std::string>)> done)>
        join;
};

Services engine_services(const tamsel_core::client::Client& client);

class ChannelBrowser : public QWidget {
    Q_OBJECT
  public:
    ChannelBrowser(Services services, session::Sink<overlay::OverlayEvent> events,
                   QWidget* parent = nullptr);
    ~ChannelBrowser() override;

    const std::vector<Row>& rows() const { return rows_; }
    std::size_t selected() const { return selected_; }
    const std::optional<std::vector<model::Channel>>& channels() const { return channels_; }
    const std::optional<std::string>& error() const { return error_; }
    // Why the last join failed, shown in the footer.
    const std::optional<std::string>& join_error() const { return join_error_; }
    bool joining() const { return joining_.has_value(); }
    // What the list shows instead of rows; empty while it shows rows.
    QString message() const;
    QLineEdit* input() const { return input_; }
    rows::RowList* list() const { return list_; }
    // The header's targets in the browser's coordinates; the rows' in the list viewport's.
    const hit::Registry& targets() const { return targets_; }
    const hit::Registry& row_targets() const { return row_targets_; }

    void rebuild();
    void choose(std::size_t index);

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    class Lines;

    void load();
    void on_text();
    void place_children();
    void place_targets();
    void emit_event(overlay::OverlayEvent event);
    void paint_line(int index, QPainter& painter, const QRect& rect) const;

    Services services_;
    session::Sink<overlay::OverlayEvent> events_;
    std::optional<std::vector<model::Channel>> channels_;
    std::optional<std::string> error_;
    std::optional<std::string> join_error_;
    std::optional<ids::ChannelId> joining_;
    std::vector<Row> rows_;
    // What each row shows of its name and detail, laid out once for the room it has: a paint
    // of rows that did not change lays nothing out.
    struct Shown {
        double room = -1;
        const theme::Palette* palette = nullptr;
        fuzzy::LaidLine name;
        QString detail;
    };
    mutable std::vector<Shown> shown_;
    std::size_t selected_ = 0;
    std::unique_ptr<Lines> lines_;
    QLineEdit* input_ = nullptr;
    rows::RowList* list_ = nullptr;
    hit::Registry targets_;
    hit::Registry row_targets_;
    bool placing_ = false;
    std::unique_ptr<rows::ListChoice> choice_;
    std::unique_ptr<hit::Surface> surface_;
};

// The browser as the session's overlay view.
std::unique_ptr<session::View> make_view(const tamsel_core::client::Client& client,
                                         session::Sink<overlay::OverlayEvent> events);

}  // namespace tamsel::ui::browser
