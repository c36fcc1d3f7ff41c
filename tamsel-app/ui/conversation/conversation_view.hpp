#pragma once

// The view of one conversation: its timeline over the engine's message window, with the line
// of who else is typing and the composer below it. It turns store changes into list updates, runs
// the render-time rules (older and newer pages, read marking, the jump control) after every layout,
// scroll and window activation, sends what the composer submits, sends typing notices, saves the
// draft 800 ms after the last change, takes dropped files to the composer (showing the drop hint
// while files are dragged over it), and reports the header's, shelf's and intro's clicks to the
// session.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "session/views.hpp"
#include "tamsel_core/client/client.hpp"
#include "ui/composer/composer.hpp"
#include "ui/conversation/timeline_widget.hpp"
#include "ui/conversation/typing_line.hpp"
#include "ui/message/edit.hpp"
#include "ui/message/toolbar.hpp"

namespace tamsel::ui::conversation_header {
class HeaderWidget;
class ShelfWidget;
}  // namespace tamsel::ui::conversation_header

namespace tamsel::ui::timeline {

class DropHint;
class JoinBar;

struct ViewOptions {
    std::chrono::milliseconds draft_delay{800};
    // Whether the window that shows the view is the active one; by default asked of Qt.
    std::function<bool()> window_active;
    // The clock the typing line ages notices by: the engine's.
    TypingClock typing_clock;
};

class ConversationScreen final : public QWidget {
    Q_OBJECT
  public:
    ConversationScreen(const tamsel_core::client::Client& client, session::Media& media,
                       const session::ConversationSpec& spec,
                       session::Sink<session::ConversationEvent> events, ViewOptions options = {});
    ~ConversationScreen() override;

    // Rebuilds the rows from the Store.
    void refresh();
    // Rebuilds the rows even where no message changed: the names, faces and status marks they
    // copied are the people's as they are now.
    void people_changed();
    void focus_composer();
    // Opens the message in place once the engine's page around it arrives.
    void highlight(std::int64_t seq);

    void jump_to_latest();
    // A command chosen in the command bar has run with this conversation current again.
    void after_command();
    // Shown again after the person was elsewhere: the divider moves to the read position as it
    // is now, and the rows open there when what is new does not fit on a screen.
    void revisit();

    // The header's, shelf's and intro's controls.
    void huddle_clicked();
    void details_clicked();
    void find_clicked();
    void pins_clicked();
    void add_bookmark_clicked();
    void bookmark_pressed(const ids::BookmarkId& id);
    void add_people_clicked();
    // Files dropped on the conversation, in drop order.
    void drop_paths(const std::vector<std::string>& paths);

    Conversation& conversation() { return timeline_->conversation(); }
    TimelineWidget& timeline() { return *timeline_; }
    composer::Composer& composer() { return *composer_; }
    TypingLine& typing_line() { return *typing_; }
    DropHint& drop_hint() { return *drop_hint_; }
    // In place of the composer while the person is not in the channel.
    JoinBar& join_bar() { return *join_bar_; }
    message::Tools& tools() { return *tools_; }
    message::Editing& editing() { return *editing_; }
    // Opens the inline editor on the message.
    void start_edit(const ids::MessageId& id, const std::string& text);
    // Where the person read when the view last showed; none at the end of the list.
    std::optional<session::ReadingPlace> place() const;
    // Files attached or uploading, a send waiting for them, or an edit in place.
    bool holds_work() const;

  Q_SIGNALS:
    // The render-time rules ran; for tests that wait on them.
    void evaluated();

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void on_composer(const composer::ComposerEvent& event);
    void send(std::string text, std::vector<model::FileInfo> files);
    void schedule();
    void evaluate();
    void emit_event(session::ConversationEvent event);
    std::shared_ptr<const message::Actions> row_actions(const ids::ChannelId& channel);
    // A drag with files over the view shows the hint; one without is not taken.
    bool drag_over(QDropEvent* event);
    void make_tools(const ids::ChannelId& channel);
    void edit_changed();
    // The composer for a member, the join bar for anyone else, and the channel list asked once
    // for the name and topic of a channel the store does not hold.
    void sync_membership();
    void name_outside();

    tamsel_core::client::Client client_;
    session::Sink<session::ConversationEvent> events_;
    ViewOptions options_;
    conversation_header::HeaderWidget* header_;
    conversation_header::ShelfWidget* shelf_;
    TimelineWidget* timeline_;
    composer::Composer* composer_;
    TypingLine* typing_;
    DropHint* drop_hint_;
    JoinBar* join_bar_;
    bool naming_ = false;
    bool named_ = false;
    message::Tools* tools_ = nullptr;
    message::Editing* editing_ = nullptr;
    QTimer draft_timer_;
    bool scheduled_ = false;
    bool evaluating_ = false;
    std::optional<std::uint64_t> built_from_;
    // Where the rows were read at the end of the last render while the view showed.
    std::optional<TimelineWidget::Place> read_at_;
    // Where an earlier view of the conversation was left: the first loaded rows open there.
    std::optional<TimelineWidget::Place> reopen_at_;
};

// The view as the session holds it. The window that shows the widget may delete it first; the
// handle then does nothing.
class ConversationHandle final : public session::ConversationView {
  public:
    explicit ConversationHandle(ConversationScreen* screen) : screen_(screen) {}
    ~ConversationHandle() override { delete screen_.data(); }
    ConversationHandle(const ConversationHandle&) = delete;
    ConversationHandle& operator=(const ConversationHandle&) = delete;

    QWidget* widget() override { return screen_; }
    void refresh() override {
        if (screen_) screen_->refresh();
    }
    void people_changed() override {
        if (screen_) screen_->people_changed();
    }
    void focus_composer() override {
        if (screen_) screen_->focus_composer();
    }
    void highlight(std::int64_t seq) override {
        if (screen_) screen_->highlight(seq);
    }
    void after_command() override {
        if (screen_) screen_->after_command();
    }
    void revisit() override {
        if (screen_) screen_->revisit();
    }
    std::optional<session::ReadingPlace> place() const override {
        return screen_ ? screen_->place() : std::nullopt;
    }
    bool holds_work() const override { return screen_ && screen_->holds_work(); }
    ConversationScreen* screen() const { return screen_; }

  private:
    QPointer<ConversationScreen> screen_;
};

}  // namespace tamsel::ui::timeline
