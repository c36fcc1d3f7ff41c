#pragma once

// The side panel of one thread: a "Thread" header with the conversation's title and a close
// button, the root message, a line counting the replies and the replies in the one list
// widget, and a reply composer with the "Also send to" check under it. Every render copies the
// thread out of the Store under a short read, brings a requested message into view and flashes
// it, follows new replies to the end and marks the thread read up to its newest confirmed
// reply while the window is active. The composer's submit sends the reply, its changes send
// typing notices and save the reply draft 800 ms after the last one, its cancel closes the
// panel.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "session/views.hpp"
#include "tamsel_core/client/client.hpp"
#include "ui/composer/composer.hpp"
#include "ui/hit/surface.hpp"
#include "ui/message/attachments.hpp"
#include "ui/message/message_row.hpp"
#include "ui/rows/list_parts.hpp"
#include "ui/rows/row_list.hpp"
#include "ui/side/side_panel.hpp"
#include "ui/thread/model.hpp"

namespace tamsel::ui::thread {

struct PanelOptions {
    std::chrono::milliseconds draft_delay{800};
    // Whether the window that shows the panel is the active one; by default asked of Qt.
    std::function<bool()> window_active;
    // Hands the Store to the reader; by default the engine's, under its read lock. Scenes
    // drawn without a server give one of their own.
    std::function<void(const std::function<void(const tamsel_core::store::Store&)>&)> read_store;
};

// A strip painted from a function, with its own hit targets: the header and the also-send row.
// The function paints when given a painter and only places its targets otherwise.
class Strip final : public QWidget {
    Q_OBJECT
  public:
    using Draw =
        std::function<void(QPainter*, const QRect&, const QString& hovered, hit::Registry& out)>;
    Strip(Draw draw, int height, QWidget* parent);
    ~Strip() override;

    const hit::Registry& targets();
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    const QString& hovered() const;

    Draw draw_;
    int height_;
    hit::Registry targets_;
    std::unique_ptr<hit::Surface> surface_;
};

// One item of the list.
struct Item {
    enum class Kind : std::uint8_t { State, Root, Count, Reply, End };
    Kind kind = Kind::State;
    QString text;  // the state's or the reply-count line's
    std::shared_ptr<message::Row> row;
    bool also_sent = false;
    rows::RowKey key = 0;
};

class ThreadPanel final : public QWidget {
    Q_OBJECT
  public:
    ThreadPanel(const tamsel_core::client::Client& client, session::Media& media,
                const session::ThreadSpec& spec, session::Sink<session::ThreadEvent> events,
                PanelOptions options = {});
    ~ThreadPanel() override;

    const ids::ChannelId& channel() const { return channel_; }
    const ids::MessageId& root() const { return root_; }
    // Copies the thread from the Store and renders.
    void rerender();
    void focus_composer();
    // Brings the message with this sequence number into view and flashes it, once it is loaded.
    void highlight(std::int64_t seq);

    composer::Composer& composer() { return *composer_; }
    // The reply box's files, while it has any.
    std::shared_ptr<composer::Attachments> attachments() const;
    rows::RowList& list() { return *list_; }
    const std::vector<Item>& items() const { return items_; }
    const RenderState& state() const { return state_; }
    bool also_send() const { return also_send_; }
    const Snapshot& thread() const { return thread_; }
    // The targets of the header, the rows in view and the footer, in the panel's coordinates.
    hit::Registry targets();
    // Activates the element as a click would; false when it is not there.
    bool click(const QString& id);

  Q_SIGNALS:
    // A render ran; for tests that wait on one.
    void rendered();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void on_composer(const composer::ComposerEvent& event);
    void emit_event(session::ThreadEvent event);
    void toggle_also_send();
    std::shared_ptr<const message::Actions> row_actions();
    void take_items(std::vector<Item> items);
    void collect_targets();
    message::Env env() const;
    int measure_item(const Item& item, int width) const;
    bool paint_item(const Item& item, QPainter& p, const QRect& rect) const;
    void item_targets(const Item& item, const QRect& rect, hit::Registry& out) const;
    bool flashing(const ids::MessageId& id, Instant now) const;

    tamsel_core::client::Client client_;
    session::Sink<session::ThreadEvent> events_;
    PanelOptions options_;
    ids::ChannelId channel_;
    ids::MessageId root_;
    media::Media* media_ = nullptr;
    std::shared_ptr<const message::Actions> actions_;

    Snapshot thread_;
    RenderState state_;
    bool also_send_ = false;
    // The composer takes the focus once the window shows the panel.
    bool focus_on_show_ = false;
    std::vector<Item> items_;

    side::ItemRows<Item> rows_;
    Strip* header_;
    rows::RowList* list_;
    composer::Composer* composer_;
    Strip* also_row_;
    hit::Registry registry_;
    side::Hover hover_;
    mutable attachments::Fades fades_;
    QTimer animate_timer_;
    QTimer draft_timer_;
    // The relative times beside the authors move on.
    QTimer minute_timer_;
    std::unique_ptr<rows::ListPointer> list_pointer_;
};

class ThreadHandle final : public side::PanelHandle<session::ThreadPanel, ThreadPanel> {
  public:
    explicit ThreadHandle(thread::ThreadPanel* panel) : PanelHandle(panel), root_(panel->root()) {}

    const ids::MessageId& root() const override { return root_; }
    void highlight(std::int64_t seq) override {
        with([seq](thread::ThreadPanel& p) { p.highlight(seq); });
    }
    void rerender() override {
        with([](thread::ThreadPanel& p) { p.rerender(); });
    }
    void focus_composer() override {
        with([](thread::ThreadPanel& p) { p.focus_composer(); });
    }
    std::shared_ptr<composer::Attachments> attachments() const override {
        std::shared_ptr<composer::Attachments> kept;
        with([&kept](thread::ThreadPanel& p) { kept = p.attachments(); });
        return kept;
    }

  private:
    ids::MessageId root_;
};

}  // namespace tamsel::ui::thread
