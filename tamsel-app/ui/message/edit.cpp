/*
 * Replaces a message's text with a composer in place and sends the result as an edit request.
 * Editor wraps the composer and reports a submit or a cancel through one callback; Editing holds
 * the current Editor and answers that callback. On a submit the editor is dropped first and the
 * request is spawned after it, and a failure opens a new editor with the submitted text unless
 * another edit has begun. The two sides meet in id_: open() sets it together with editor_, drop()
 * clears both, and the late reply looks at it before reopening anything.
 */
#include "ui/message/edit.hpp"

#include <QKeyEvent>
#include <QPainter>

#include "app/theme.hpp"
#include "tamsel_core/log.hpp"
#include "ui/composer/text_area.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/spawn.hpp"

namespace tamsel::ui::message {
namespace {

using tamsel_core::client::Client;
namespace core_log = tamsel_core::log;

constexpr int kFailedLine = 22;

// The parameters are taken by value because the coroutine frame must keep them across the
// co_await, when the caller's own variables may be gone.
boost::asio::awaitable<bool> edit_task(Client client, ids::ChannelId channel, ids::MessageId id,
                                       std::string text) {
    auto outcome = co_await client.edit_message(channel, id, std::move(text));
    if (!outcome)
        core_log::warn("tamsel::message", "edit failed", {{"err", outcome.error().display()}});
    co_return static_cast<bool>(outcome);
}

}  // namespace

EditCall engine_edit(const Client& client) {
    return [client](ids::ChannelId channel, ids::MessageId id, std::string text) {
        return edit_task(client, channel, id, std::move(text));
    };
}

// An empty text is blank too, and so is " \n", while " a " is not.
bool blank(const std::string& text) {
    return QString::fromStdString(text).trimmed().isEmpty();
}

Editor::Editor(const Client& client, const std::string& text,
               std::function<void(Event, std::string)> events, QWidget* parent,
               composer::ComposerOptions options)
    : QWidget(parent), events_(std::move(events)) {
    setObjectName(QStringLiteral("message-editor"));
    composer_ = new composer::Composer(
        client, {}, true,
        [this](const composer::ComposerEvent& e) {
            // Typing in the editor saves nothing; only a submit or a cancel counts.
            if (const auto* submit = std::get_if<composer::composer_event::Submit>(&e)) {
                if (events_) events_(Event::Submit, submit->text);
            } else if (std::holds_alternative<composer::composer_event::Cancel>(e)) {
                if (events_) events_(Event::Cancel, {});
            }
        },
        this, std::move(options));
    composer_->setObjectName(QStringLiteral("edit-composer"));
    composer_->set_wire_text(text);
    // The filter sees a key press before the text area does, which is what lets Enter on a blank
    // text become a cancel.
    composer_->text_area()->installEventFilter(this);
    // The composer gets its new height first; only then is the new size hint announced, to layouts
    // through updateGeometry() and to an owner that places the editor by hand through resized().
    connect(composer_, &composer::Composer::resized, this, [this] {
        place();
        updateGeometry();
        Q_EMIT resized();
    });
    setFocusProxy(composer_);
}

// An unchanged value returns early, so resized() is emitted only when the hint really grows or
// shrinks by the 22 px of the line.
void Editor::set_failed(bool failed) {
    if (failed == failed_) return;
    failed_ = failed;
    updateGeometry();
    update();
    Q_EMIT resized();
}

void Editor::focus() {
    composer_->focus();
}

QSize Editor::sizeHint() const {
    const QSize c = composer_->sizeHint();
    return {c.width(), c.height() + (failed_ ? kFailedLine : 0)};
}

bool Editor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == composer_->text_area() && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // A blank edit would leave an empty message that is not deleted: Enter cancels instead.
        // Shift+Enter breaks the line and Ctrl+Enter does nothing, as in any composer.
        const bool plain = !(key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier));
        if (enter && plain && blank(composer_->wire_text())) {
            if (events_) events_(Event::Cancel, {});
            // Returning true swallows the key, so the composer does not handle the same Enter as a
            // submit.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void Editor::paintEvent(QPaintEvent*) {
    if (!failed_) return;
    QPainter p(this);
    const auto& pal = theme::Appearance::global().palette();
    p.setFont(theme::pixel_font(markup::sans_family(), 12, 500));
    p.setPen(pal.danger.color());
    // The line starts right under the composer, in the strip that sizeHint() adds while failed_ is
    // set.
    p.drawText(QRectF(0, composer_->height(), width(), kFailedLine),
               Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Couldn't save. Check your connection."));
}

void Editor::resizeEvent(QResizeEvent*) {
    place();
}

void Editor::place() {
    // The height is the composer's own hint and not the widget's, which leaves the strip of the
    // failed line uncovered.
    composer_->setGeometry(0, 0, width(), composer_->sizeHint().height());
}

Editing::Editing(QWidget* host, Client client, ids::ChannelId channel, EditCall call, Runner where)
    : QObject(host),
      host_(host),
      client_(std::move(client)),
      channel_(channel),
      call_(std::move(call)),
      where_(std::move(where)) {}

// The editor is a child of the host and its callback captures this object, so it must go with it.
// If the host has already deleted it, the QPointer is null and the delete does nothing.
Editing::~Editing() {
    delete editor_.data();
}

void Editing::start(const ids::MessageId& id, const std::string& text) {
    open(id, text, false);
}

void Editing::stop() {
    if (!id_) return;
    drop();
    Q_EMIT changed();
}

void Editing::open(const ids::MessageId& id, const std::string& text, bool failed) {
    // Dropping emits nothing, so moving from one message to another gives a single changed(), sent
    // when the new editor is complete.
    drop();
    id_ = id;
    editor_ = new Editor(
        client_, text,
        [this](Editor::Event event, std::string text) {
            if (event == Editor::Event::Cancel)
                stop();
            else
                submitted(std::move(text));
        },
        host_);
    editor_->set_failed(failed);
    Q_EMIT changed();
}

void Editing::drop() {
    id_.reset();
    if (editor_) {
        editor_->hide();
        // The key handler that asked for this may still be running inside the editor.
        editor_->deleteLater();
    }
    // The old widget lives until the event loop deletes it, but editor() returns null from here
    // on.
    editor_ = nullptr;
}

void Editing::submitted(std::string text) {
    if (!id_) return;
    if (blank(text)) {
        stop();
        return;
    }
    // Copied before stop(), which resets id_.
    const ids::MessageId id = *id_;
    // The editor closes at once; the row shows the new text when the server's event arrives.
    stop();
    if (!call_) return;
    // The reply can come after this object is destroyed; the QPointer is then null and the reply
    // is ignored.
    QPointer<Editing> self(this);
    const bool started = spawn(this, where_, call_(channel_, id, text), [self, id, text](bool ok) {
        // Reopened only when no other edit began meanwhile, so that nothing typed is lost.
        if (!ok && self && !self->id_) self->open(id, text, true);
    });
    // When the request could not be started, the text is brought back here under the same rule as
    // after a refusal.
    if (!started && !id_) open(id, text, true);
}

}  // namespace tamsel::ui::message
