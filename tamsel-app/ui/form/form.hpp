#pragma once

// What the form dialogs over the main window share (bookmark, status, group, new channel,
// invitation): a header with the title and a close button, a painted body of labelled fields
// around the kit's one-line inputs, and a footer with a text control at its left end and the
// buttons at its right. Every painted element that reacts to the pointer is a hit target under
// its element id; tests click them by id. Escape is caught before the inputs see it.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "app/theme.hpp"
#include "session/views.hpp"
#include "tamsel_core/client/client.hpp"
#include "ui/change_queue.hpp"
#include "ui/focus/focus.hpp"
#include "ui/hit/hit.hpp"
#include "ui/spawn.hpp"

class QPainter;

namespace tamsel::ui::form {

// Hands the Store to the reader; the engine's under its read lock, or a scene's own.
using StoreReader =
    std::function<void(const std::function<void(const tamsel_core::store::Store&)>&)>;
StoreReader engine_reader(const tamsel_core::client::Client& client);

inline constexpr int kHeaderHeight = 52;
inline constexpr int kCloseSide = 28;
inline constexpr int kInputHeight = 36;
inline constexpr int kButtonHeight = 28;
// 12 px above and below the buttons and the 1 px border on its top.
inline constexpr int kFooterHeight = 12 + kButtonHeight + 12 + 1;

QFont px_font(double px, int weight = 400);
QString qt(std::string_view text);
// The text of a server refusal the dialogs show as sent (forbidden and invalid, or only
// invalid), else the dialog's own sentence.
std::string failure_text(const tamsel_core::client::ClientError& error, std::string_view fallback,
                         bool forbidden_too = true);

enum class Style : std::uint8_t { Outline, Primary };

struct Button {
    QString id;
    QString label;
    Style style = Style::Outline;
    bool enabled = true;
    bool loading = false;
    std::function<void()> act;
};

// A text control at the footer's left end: in the error colour for a destructive one.
struct Control {
    QString id;
    QString label;
    bool danger = false;
    std::function<void()> act;
};

struct Footer {
    std::optional<Control> left;
    std::vector<Button> buttons;
};

struct Header {
    QString title;
    QString subtitle;  // empty: none
    QString close_id;
};

// What sits in front of an input's text.
struct Leading {
    const char* icon = nullptr;  // an asset path
    QString text;                // drawn in 14 px when there is no icon
};

// Hands out the widget to the session; deletes it unless the window already has.
class DialogView : public session::View {
  public:
    explicit DialogView(QWidget* widget) : widget_(widget) {}
    ~DialogView() override { delete widget_.data(); }
    DialogView(const DialogView&) = delete;
    DialogView& operator=(const DialogView&) = delete;
    QWidget* widget() override { return widget_.data(); }

  private:
    QPointer<QWidget> widget_;
};

// What a dialog shows of its request to the engine: busy while it runs, and why it failed.
struct Pending {
    bool& busy;
    std::optional<std::string>& error;
    // The dialog's own sentence, where the server gave no refusal to show.
    std::string_view failed;
    bool forbidden_too = true;
};

class Dialog : public QWidget {
    Q_OBJECT
  public:
    // `width` is the frame's; the view is 2 px narrower inside its border.
    Dialog(const QString& id, int width, session::Sink<overlay::OverlayEvent> events,
           QWidget* parent = nullptr);
    ~Dialog() override;

    // Lays out again (inputs, targets, height) and repaints.
    void refresh();
    // Activates the element as a click would; false when it is not there or is disabled.
    bool click(const QString& id);
    const hit::Registry& targets() const { return targets_; }
    // The footer's buttons as last laid out.
    const Footer& footer_state() const { return footer_; }
    const Button* button(const QString& id) const;
    // The focusable stand-ins of the painted controls.
    const focus::Targets& keys() const { return *keys_; }

    QSize sizeHint() const override;

  protected:
    virtual Header header() const = 0;
    // Places the body's inputs and targets from `top` down; returns the body's bottom.
    virtual double lay_out_body(double top, double left, double width) = 0;
    virtual void paint_body(QPainter& painter, const theme::Palette& palette) const = 0;
    virtual Footer footer() = 0;
    // Enter in an input, and the person's own edits of its text.
    virtual void on_enter(QLineEdit*) {}
    virtual void on_edited(QLineEdit*) {}
    // Escape anywhere in the dialog; closes it unless a dialog has more to close first.
    virtual void on_escape() { close_dialog(); }
    // The engine's store changed: by default the dialog lays out again.
    virtual void on_changes(const ChangeSet&) { refresh(); }
    // Elements that are not the dialog's own targets (the rows of a list): activates one.
    virtual bool click_other(const QString&) { return false; }

    QLineEdit* make_input(const QString& id, const QString& placeholder, const QString& text = {});
    // Puts the input inside its 36 px box, after the leading icon or text.
    void place_input(QLineEdit* input, const QRectF& box, Leading leading = {});
    void add_target(hit::Target target) { targets_.add(std::move(target)); }
    bool hovered(const QString& id) const { return hovered_ == id; }
    void emit_event(overlay::OverlayEvent event);
    void close_dialog() { emit_event(overlay::event::Close{}); }
    // Runs the dialog's request, which closes the dialog once it succeeds.
    void close_after(const tamsel_core::client::Client& client,
                     boost::asio::awaitable<tamsel_core::client::Outcome<std::monostate>> work,
                     Pending pending);
    // Listens to the engine's changes while the dialog lives.
    void watch(const tamsel_core::client::Client& client);
    // Keeps the dialog's own events (escape) from its other children too.
    void capture_keys(QObject* child);

    // Shared drawings of the body.
    static void paint_label(QPainter& p, const QRectF& rect, const QString& text,
                            const theme::Palette& palette, const QString& suffix = {});
    static void paint_lines(QPainter& p, const QRectF& rect, const QString& text, double px,
                            double line, const QColor& colour, int weight = 400);
    // The height of a wrapped text at a width.
    static double lines_height(const QString& text, double px, double line, double width,
                               int weight = 400);

    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

  private:
    struct Box {
        QPointer<QLineEdit> input;
        QRectF rect;
        Leading leading;
    };
    void paint_header(QPainter& p, const theme::Palette& palette) const;
    void paint_footer(QPainter& p, const theme::Palette& palette) const;
    void update_hover(QPointF at);

    session::Sink<overlay::OverlayEvent> events_;
    int width_;
    Header header_;
    Footer footer_;
    double footer_top_ = 0;
    std::vector<Box> boxes_;
    std::vector<QPointer<QLineEdit>> inputs_;
    hit::Registry targets_;
    hit::Clicks clicks_;
    focus::Targets* keys_;
    QString hovered_;
    std::shared_ptr<ChangeQueue> changes_;
    bool laying_out_ = false;
};

// Runs a dialog's request on the engine, busy meanwhile and laid out again at its start. When
// it succeeds, `ok` takes the result and says whether the dialog is to be laid out again (not
// once it has closed); when it fails, or cannot start, the error tells why.
template <class T, class Ok>
void request(Dialog& dialog, const tamsel_core::client::Client& client,
             boost::asio::awaitable<tamsel_core::client::Outcome<T>> work, Pending pending, Ok ok) {
    pending.busy = true;
    dialog.refresh();
    const bool started = spawn(
        &dialog, client, std::move(work),
        [&dialog, pending, ok = std::move(ok)](tamsel_core::client::Outcome<T> r) mutable {
            pending.busy = false;
            if (r) {
                if (!ok(std::move(r.value()))) return;
            } else {
                pending.error = failure_text(r.error(), pending.failed, pending.forbidden_too);
            }
            dialog.refresh();
        });
    if (!started) {
        pending.busy = false;
        pending.error = std::string(pending.failed);
        dialog.refresh();
    }
}

}  // namespace tamsel::ui::form
