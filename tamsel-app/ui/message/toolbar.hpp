#pragma once

// The floating toolbar of a message (quick reactions, react, reply, save for later, more) and
// the one popover it opens: the actions menu, the delete confirmation or the reaction picker.
// A `Tools` object serves one list of messages: it shows a toolbar over the row under the
// pointer and over the row whose popover is open, anchors the popover to that toolbar as a
// popover of the window (a press outside closes it before the press lands), and runs what the
// buttons and entries ask. It knows nothing of the list: its owner tells it which message is
// hovered, where a message's row is, and what a message is (copied from the Store).

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "app/theme.hpp"
#include "tamsel_core/client/client.hpp"
#include "ui/hit/hit.hpp"
#include "ui/message/actions_menu.hpp"
#include "ui/shadow.hpp"

namespace tamsel::ui::message {

// The engine calls of the toolbar and its menu; `engine_calls` makes them from the engine.
struct ToolbarCalls {
    std::function<void(const ids::ChannelId&, const ids::MessageId&, const std::string&)>
        toggle_reaction;
    std::function<void(const ids::ChannelId&, const ids::MessageId&, bool)> pin;
    std::function<void(const ids::ChannelId&, std::int64_t)> mark_unread;
    std::function<void(const ids::MessageId&)> unsave;
    // `done` runs on the UI thread once the server answered, whatever it answered.
    std::function<void(const ids::ChannelId&, const ids::MessageId&, std::function<void()> done)>
        save_for_later;
    std::function<void(const ids::ChannelId&, const ids::MessageId&)> delete_message;
};
// The save and the deletion run on the engine's runtime and log their failures; `context` is
// what the save's completion is posted back to.
ToolbarCalls engine_calls(const tamsel_core::client::Client& client, QObject* context);

// What only the owner of the list can do.
struct ToolbarOwner {
    // The message as it is in the Store now; none when it is gone.
    std::function<std::optional<Subject>(const ids::MessageId&)> subject;
    // The row of the message in the host widget's coordinates; none while it is out of view.
    std::function<std::optional<QRect>(const ids::MessageId&)> row_rect;
    std::function<void(const ids::MessageId&)> open_thread;
    std::function<void(const Subject&)> start_edit;
    // After "Mark unread" was sent: the owner holds read marking and moves its divider.
    std::function<void(const Subject&)> marked_unread;
    // The reaction picker closed by its own event (a pick or a dismissal).
    std::function<void()> picker_closed;
    // The server base URL, for "Copy link".
    std::string server;
};

// Makes the picker widget shown in the reaction popover; `done` takes the picked emoji, or
// none when the picker was dismissed. Without a maker the popover shows an empty panel.
using PickerMaker = std::function<QWidget*(std::function<void(std::optional<std::string>)> done)>;

class ToolbarWidget;
class CardWidget;

class Tools final : public QObject {
    Q_OBJECT
  public:
    // The toolbars are children of `host`, drawn over the rows it shows.
    Tools(QWidget* host, ToolbarCalls calls, ToolbarOwner owner);
    ~Tools() override;

    // The message under the pointer that may show a toolbar (sent, not deleted, not being
    // edited), or none.
    void hover(const std::optional<ids::MessageId>& id);
    // The rows moved (a layout, a scroll): the toolbars and the popover follow them.
    void place();
    // The Store changed: what the toolbars show is read again, and a popover whose message is
    // gone closes.
    void refresh();

    const std::optional<std::pair<ids::MessageId, MenuKind>>& menu() const { return menu_; }
    // Toggles the popover of the kind for the message: open when none or another is open,
    // closed when it is the one open.
    void toggle(const ids::MessageId& id, MenuKind kind);
    void close_menu();
    void set_picker(PickerMaker maker) { picker_ = std::move(maker); }

    // The toolbar shown for the message, if any; the open popover's content, if any.
    ToolbarWidget* toolbar(const ids::MessageId& id) const;
    QWidget* popover() const { return popover_; }

  Q_SIGNALS:
    // The open popover changed.
    void menu_changed();

  private:
    void sync_bars();
    void show_bar(ToolbarWidget* bar, const ids::MessageId& id);
    void open_popover();
    void close_popover_quietly();
    QRect anchor_of(const QWidget* bar, const CardWidget& content) const;
    void pressed(const Subject& subject, const Button& button);
    void chosen(const Subject& subject, const QString& entry);
    void set_menu(std::optional<std::pair<ids::MessageId, MenuKind>> menu);

    QPointer<QWidget> host_;
    ToolbarCalls calls_;
    ToolbarOwner owner_;
    PickerMaker picker_;
    std::optional<ids::MessageId> hovered_;
    std::optional<std::pair<ids::MessageId, MenuKind>> menu_;
    // One toolbar for the hovered row and one for the row whose popover is open.
    std::array<QPointer<ToolbarWidget>, 2> bars_;
    std::array<bool, 2> assigned_{};
    QPointer<QWidget> popover_;
    bool closing_ = false;
};

// One toolbar: a painted row of 28 px buttons with a border, over a shadow of its own that
// takes no pointer events.
class ToolbarWidget final : public QWidget {
    Q_OBJECT
  public:
    using Press = std::function<void(const Subject&, const Button&)>;
    ToolbarWidget(QWidget* parent, Press press);
    ~ToolbarWidget() override;

    void set_subject(Subject subject);
    const std::optional<Subject>& subject() const { return subject_; }
    const std::vector<Button>& buttons() const { return buttons_; }
    // The buttons' targets in the widget's coordinates.
    const hit::Registry& hits() const { return hits_; }
    // Its size for the buttons.
    QSize sizeHint() const override;
    void place_at(QPoint top_right);
    void leave();

  protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void sync_shadow();

    Press press_;
    std::optional<Subject> subject_;
    std::vector<Button> buttons_;
    hit::Registry hits_;
    hit::Clicks clicks_;
    QString hovered_;
    QWidget* shadow_;
};

// The menu card of the actions menu, the delete confirmation and the picker's panel: a
// painted card with room for its shadow around it; a press in that room counts as outside.
class CardWidget : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kSide = 24;
    static constexpr int kTop = 8;
    static constexpr int kBottom = 40;

    CardWidget(QSize card, double radius, QMargins margins = {kSide, kTop, kSide, kBottom});
    QSize sizeHint() const override;
    QRectF card() const;
    // The room around the card for its shadows.
    const QMargins& margins() const { return margins_; }
    const hit::Registry& hits() const { return hits_; }

  protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    // The card's content, over its frame.
    virtual void paint_content(QPainter& painter, const theme::Palette& palette) = 0;
    virtual std::span<const Shadow> shadows() const;

    QSize size_;
    double radius_;
    QMargins margins_;
    hit::Registry hits_;
    hit::Clicks clicks_;
    QString hovered_;
};

class MenuCard final : public CardWidget {
    Q_OBJECT
  public:
    using Choose = std::function<void(const QString& entry)>;
    MenuCard(const Subject& subject, Choose choose);
    const std::vector<Entry>& entries() const { return entries_; }

  protected:
    void paint_content(QPainter& painter, const theme::Palette& palette) override;

  private:
    std::vector<Entry> entries_;
};

class ConfirmCard final : public CardWidget {
    Q_OBJECT
  public:
    ConfirmCard(const ids::MessageId& id, std::function<void()> cancel,
                std::function<void()> confirm);

  protected:
    void paint_content(QPainter& painter, const theme::Palette& palette) override;

  private:
    QString cancel_id_;
    QString confirm_id_;
};

// The reaction picker's popover: the picker when one is made, else an empty panel.
class PickerCard final : public CardWidget {
    Q_OBJECT
  public:
    explicit PickerCard(QWidget* picker);

  protected:
    void paint_content(QPainter& painter, const theme::Palette& palette) override;
    // The picker's own two: a close soft one and a wide one further down.
    std::span<const Shadow> shadows() const override;
};

}  // namespace tamsel::ui::message
