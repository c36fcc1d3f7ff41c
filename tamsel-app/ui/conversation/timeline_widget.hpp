#pragma once

// The timeline on screen: the conversation's rows in the one list widget, bottom-aligned and
// following its end, with the jump control over the bottom of the list. It keeps the
// conversation record, applies what a refresh decided to the list, and tells its owner when a
// render happened (a layout, a scroll, the window turning active) so that the render-time
// rules run. It never reads the Store or calls the engine.

#include <functional>
#include <optional>
#include <string>

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "ui/conversation/decide.hpp"
#include "ui/conversation/model.hpp"
#include "ui/conversation/paint.hpp"
#include "ui/hit/hit.hpp"
#include "ui/media/media.hpp"
#include "ui/message/attachments.hpp"
#include "ui/message/toolbar.hpp"
#include "ui/rows/row_list.hpp"

namespace tamsel::ui::timeline {

class TimelineWidget;

// The list's view of the record's rows.
class TimelineRows final : public rows::RowModel {
  public:
    explicit TimelineRows(TimelineWidget& owner) : owner_(owner) {}
    int row_count() const override;
    rows::RowKey row_key(int index) const override;
    int measure(int index, int width) const override;
    void paint(int index, QPainter& painter, const QRect& rect) const override;

  private:
    TimelineWidget& owner_;
};

// The "Jump to latest" control.
class JumpControl final : public QWidget {
    Q_OBJECT
  public:
    explicit JumpControl(QWidget* parent);
    void set_text(const QString& text);
    const QString& text() const { return text_; }
    QSize sizeHint() const override;

  Q_SIGNALS:
    void clicked();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    QString text_;
    bool pressed_ = false;
};

class TimelineWidget final : public QWidget {
    Q_OBJECT
  public:
    explicit TimelineWidget(Conversation conversation, QWidget* parent = nullptr);
    ~TimelineWidget() override;

    Conversation& conversation() { return conversation_; }
    const Conversation& conversation() const { return conversation_; }
    rows::RowList& list() { return *list_; }
    JumpControl& jump_control() { return *jump_; }

    // The message the person reads: the first message row in view and where its top is.
    struct Place {
        ids::UuidBytes identity{};
        int top = 0;
    };
    // Asked before a refresh changes the rows; none at the end of the list or before a layout.
    std::optional<Place> reading_place();
    // Takes what a refresh decided to the list, then renders. After a splice the message that
    // was read stays in view where it was: rows spliced in right below a row that stayed (the
    // day separator at the top, when an older page of the same day comes) would push it down.
    void take(const ListUpdate& update, const std::optional<Place>& keep = std::nullopt);
    // The list has no scroll position before it was laid out once while visible.
    bool laid_out() const;
    // The inputs of the render-time rules, less the window's state.
    Inputs inputs();
    // Shows the jump control with the text, or hides it.
    void show_jump(const std::optional<std::string>& text);
    // Shows "Loading…" over the empty timeline, or hides it.
    void show_loading(bool loading);
    bool loading_shown() const;
    // Measures every row again for the density.
    void set_compact(bool compact);
    // The targets of the rows in view and of the jump control, in this widget's coordinates.
    const hit::Registry& targets();
    // Repaints the rows (a picture arrived); the list stays as it is.
    void repaint_rows();
    // The picture cache the rows draw attachments and previews from; none draws placeholders.
    void set_media(media::Media* media);
    // What the rows are measured and painted with now.
    PaintContext context() const;
    // The message toolbars over the rows: told which message is under the pointer and when the
    // rows move.
    void set_tools(message::Tools* tools);
    // The inline editor, placed into the room its message's row leaves for it; none.
    void set_editor(QWidget* editor);
    // The editor's height changed: its row is measured again.
    void editor_resized();
    // The row of a message in view, in the list viewport's coordinates.
    std::optional<QRect> message_rect(const ids::MessageId& id);
    // Scrolls a viewport's height back (-1) or on (+1).
    void page(int direction);

  Q_SIGNALS:
    // A render happened: the rules of the render should run.
    void rendered();
    void jump_clicked();
    void add_people_clicked();

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    friend class TimelineRows;
    void place_jump();
    void collect_targets();
    void sync_hover();

    Conversation conversation_;
    TimelineRows rows_;
    rows::RowList* list_;
    JumpControl* jump_;
    QWidget* loading_;
    hit::Registry registry_;
    hit::Clicks clicks_;
    QString hovered_;
    std::optional<QPointF> pointer_;
    media::Media* media_ = nullptr;
    // The fade-in of pictures, played once per picture in this view.
    mutable attachments::Fades fades_;
    // Runs while a row animates.
    QTimer animate_timer_;
    bool seen_ = false;
    // Whether the rows were painted once: the rows out of view are measured from then on.
    bool painted_ = false;
    QPointer<message::Tools> tools_;
    QPointer<QWidget> editor_;
};

}  // namespace tamsel::ui::timeline
