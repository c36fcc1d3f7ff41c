/*
 * Builds the sign-in window and drives it as a small state machine. The step, the busy flag, the
 * error text and the last server answer are the shared state, and refresh() derives the look of
 * the controls from them, so a change to that state is followed by a refresh(). A server operation
 * sets busy, then hands its request to call(), which runs it on the network runtime against a
 * deadline and brings the result back to the window's thread. A failure ends in fail(), which
 * makes the window idle again; a session goes through run() to the keychain and on to
 * start_account(), with the window busy throughout. A call counter tells results that still matter
 * from those of cancelled calls.
 */
#include "ui/onboarding/onboarding.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include <fmt/format.h>
#include <QCloseEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/app.hpp"
#include "app/assets.hpp"
#include "app/env.hpp"
#include "app/net.hpp"
#include "app/prefs.hpp"
#include "app/theme.hpp"
#include "platform/keychain.hpp"
#include "ui/command_bar/model.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/spawn.hpp"

namespace tamsel::ui::onboarding {
namespace {

namespace account = tamsel_core::account;
using account::AccountError;
using tamsel_proto::Err;
using tamsel_proto::Result;

// Fixed for the whole card; the label heights in keep_lines() and the room for the server's name
// in refresh() are reckoned from it, so they follow a change here.
constexpr int kCardWidth = 340;
// In logical pixels: on a screen with a device pixel ratio of 2 the picture is scaled to 112 by
// 112 device pixels.
constexpr int kBrandPx = 56;
// A refusal may carry a whole page of text: the error line shows its start.
constexpr int kShownErrorChars = 240;
// Marks the labels drawn in the secondary text colour.
constexpr const char* kSecondary = "tamsel-secondary";
// Indexes into fields_, in the order in which the form shows them. A new entry also needs a larger
// fields_ array, since the constructor's loop adds each element to the layout.
enum Field : std::size_t { kServerField, kWorkspaceField, kNameField, kEmailField, kPasswordField };

// The notice box: its text on a rounded fill of the link fill colour.
class Notice : public QLabel {
  public:
    using QLabel::QLabel;

  protected:
    // The fill is painted first so that the text lies on top of it.
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // The colour is read from the theme at each paint, so the box follows a change of
        // appearance without a part in recolour().
        painter.setBrush(theme::tokens().palette().accent_soft.color());
        painter.drawRoundedRect(QRectF(rect()), 6, 6);
        // QLabel opens its own painter on the same widget, and only one may be active there at a
        // time.
        painter.end();
        QLabel::paintEvent(event);
    }
};

// Plain text is set because some labels show text from a server, which QLabel's automatic
// detection could otherwise take for markup.
QLabel* label(const QString& text, double px, int weight, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setFont(theme::pixel_font(markup::sans_family(), px, weight));
    l->setWordWrap(true);
    l->setTextFormat(Qt::PlainText);
    return l;
}

// A wrapped label in the card is as high as its lines at the card's width. The window's layout
// would ask its height at the window's width, find fewer lines and squeeze what follows.
void keep_lines(QLabel* label) {
    // heightForWidth() gives -1 when a widget has no height for a width, and a minimum size may
    // not be negative. The value belongs to the text and font of this moment, so it has to be set
    // again after each change of text.
    label->setMinimumHeight(std::max(0, label->heightForWidth(kCardWidth)));
}

// Changes one role in a copy of the widget's palette and keeps the others. Setting it raises
// PaletteChange, not ApplicationPaletteChange, so a call from recolour() does not lead back into
// changeEvent().
void set_colour(QWidget* widget, QPalette::ColorRole role, const theme::Rgba& colour) {
    QPalette palette = widget->palette();
    palette.setColor(role, colour.color());
    widget->setPalette(palette);
}

QLineEdit* input(const char* id, const char* placeholder, QWidget* parent) {
    auto* line = new QLineEdit(parent);
    line->setObjectName(QString::fromUtf8(id));
    line->setPlaceholderText(QString::fromUtf8(placeholder));
    line->setFont(theme::pixel_font(markup::sans_family(), 13));
    line->setMinimumHeight(32);
    return line;
}

// The input moves into the returned box together with its caption, so refresh() shows or hides
// both by the box alone.
QWidget* field(const QString& caption, QLineEdit* line, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* title = label(caption, 12, 500, box);
    title->setProperty(kSecondary, true);
    title->setBuddy(line);
    column->addWidget(title);
    line->setParent(box);
    column->addWidget(line);
    return box;
}

// Lengths count UTF-16 units. A text of 300 units is cut to 239 and gets the ellipsis, 240 in all.
// If the unit at index 238 is the first half of a surrogate pair, the cut moves to 238 so that no
// half character is left before the ellipsis.
QString shown_error(const std::string& text) {
    QString shown = QString::fromStdString(text);
    if (shown.size() <= kShownErrorChars) return shown;
    qsizetype cut = kShownErrorChars - 1;
    if (shown.at(cut - 1).isHighSurrogate()) --cut;
    return shown.left(cut) + QChar(0x2026);
}

// A result in a form that the awaitable operators can hand over: they need a default value.
template <class T>
boost::asio::awaitable<std::optional<T>> boxed(boost::asio::awaitable<T> task) {
    co_return co_await std::move(task);
}

}  // namespace

// Shared by the window, the waiting coroutine and the handler that cancel() posts, so it lives
// until the last of them lets go. Once the call is spawned, the timer and the flag are touched on
// the network runtime only, which is why they need no lock.
struct CallStop {
    CallStop(boost::asio::any_io_executor where, std::chrono::milliseconds deadline)
        : timer(where), deadline(deadline) {}
    boost::asio::steady_timer timer;
    std::chrono::milliseconds deadline;
    // Set on the network runtime, before or while the call waits.
    bool cancelled = false;
};

namespace {

// Stores the signed-in session; quitting waits for it.
boost::asio::awaitable<void> saved(
    platform::keychain::StoredSession stored,
    [[maybe_unused]] std::shared_ptr<const void> running = app::quit_waits()) {
    // Saving happens within this one step and may block, so the coroutine is spawned on the
    // network runtime rather than run on the window's thread. It owns its copy of the session.
    platform::keychain::save(stored);
    co_return;
}

// Returns when the call's time is up or "Cancel" ends it; a call that answers first ends this.
boost::asio::awaitable<void> stopped(std::shared_ptr<CallStop> stop) {
    // "Cancel" may run before this coroutine starts. Cancelling the timer then finds no wait to
    // end, and without this test the wait below would last the whole deadline.
    if (stop->cancelled) co_return;
    // The clock starts when the call begins to run, not when the timer object is made.
    stop->timer.expires_after(stop->deadline);
    boost::system::error_code ignored;
    // A cancelled timer reports an error, which would be thrown here; redirected into a variable,
    // it ends the wait just as the deadline does.
    co_await stop->timer.async_wait(
        boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
}

// The call within its deadline: one that runs out of time, however its server trickles its
// bytes, is ended there and counts as unanswered.
template <class T>
account::Reply<T> bounded(account::Reply<T> call, std::shared_ptr<CallStop> stop) {
    using namespace boost::asio::experimental::awaitable_operators;
    // The first of the two to complete without an exception wins and has the other cancelled.
    // Index 0 is the call's answer, index 1 the stop.
    auto first = co_await (boxed(std::move(call)) || stopped(std::move(stop)));
    if (first.index() == 0 && std::get<0>(first)) co_return std::move(*std::get<0>(first));
    // A cancelled call also ends here, but its text is not shown: cancel() has changed the call
    // number by then and call() drops the result.
    co_return Err{AccountError::unreachable("the call took too long")};
}

// A failure of the task itself (it ended abnormally) counts as no answer. Quitting waits for
// the call, which holds `running` till its end.
template <class T>
account::Reply<T> guarded(
    account::Reply<T> call,
    [[maybe_unused]] std::shared_ptr<const void> running = app::quit_waits()) {
    // Turning the exception into an error value lets the callbacks of the operations handle a
    // single kind of failure.
    try {
        co_return co_await std::move(call);
    } catch (const std::exception& e) {
        co_return Err{AccountError::unreachable(e.what())};
    }
}

}  // namespace

// The widgets of all steps are made once, here; a step only decides which of them show. Inputs
// therefore keep their text from one step to the next, such as the email address between signing
// in and a password reset.
Onboarding::Onboarding(std::optional<std::string> message, QWidget* parent)
    : QWidget(parent), notice_(std::move(message)) {
    setObjectName(QStringLiteral("onboarding"));
    setAutoFillBackground(true);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 28, 0, 32);
    auto* card = new QWidget(this);
    card->setFixedWidth(kCardWidth);
    // Equal stretches above and below keep the card in the middle as its height changes with the
    // step.
    outer->addStretch(1);
    outer->addWidget(card, 0, Qt::AlignHCenter);
    outer->addStretch(1);

    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);

    auto* header = new QVBoxLayout;
    header->setSpacing(12);
    auto* brand = new QLabel(card);
    const auto png = assets::assets().load(assets::kBrandPath);
    QPixmap picture;
    // A picture that is missing or cannot be decoded leaves the pixmap null. The label then stays
    // empty but keeps its fixed size, so the header below it does not move.
    if (png && png.value()) picture.loadFromData(*png.value(), "PNG");
    if (!picture.isNull()) {
        // Scaling is done in device pixels for a sharp picture. The ratio is then set on both
        // pixmaps, so that the painter below works in logical pixels and the clip is 56 wide at
        // any ratio.
        const qreal ratio = devicePixelRatioF();
        picture = picture.scaled(QSize(kBrandPx, kBrandPx) * ratio, Qt::KeepAspectRatio,
                                 Qt::SmoothTransformation);
        picture.setDevicePixelRatio(ratio);
        // Rounded corners of 13 px.
        QPixmap rounded(picture.size());
        rounded.setDevicePixelRatio(ratio);
        // A new pixmap has undefined content, which would show in the corners outside the clip.
        rounded.fill(Qt::transparent);
        QPainter painter(&rounded);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(0, 0, kBrandPx, kBrandPx), 13, 13);
        painter.setClipPath(clip);
        painter.drawPixmap(0, 0, picture);
        painter.end();
        brand->setPixmap(rounded);
    }
    brand->setFixedSize(kBrandPx, kBrandPx);
    header->addWidget(brand);
    title_ = label(QString(), 24, 600, card);
    title_->setObjectName(QStringLiteral("title"));
    header->addWidget(title_);
    subtitle_ = label(QString(), 13, 400, card);
    subtitle_->setObjectName(QStringLiteral("subtitle"));
    // The property is how recolour() finds the labels to draw in the secondary colour, now and
    // after each change of appearance.
    subtitle_->setProperty(kSecondary, true);
    header->addWidget(subtitle_);
    // Takes the subtitle's place on the sign-in step, where the server's name and the link to
    // change it are shown.
    server_row_ = new QWidget(card);
    auto* row = new QHBoxLayout(server_row_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    server_shown_ = new QLabel(server_row_);
    server_shown_->setObjectName(QStringLiteral("server"));
    server_shown_->setTextFormat(Qt::PlainText);
    server_shown_->setFont(theme::pixel_font(markup::sans_family(), 13));
    server_shown_->setProperty(kSecondary, true);
    auto* dot = new QLabel(QStringLiteral("\u00b7"), server_row_);
    dot->setFont(server_shown_->font());
    dot->setProperty(kSecondary, true);
    change_ = new TextLink(QStringLiteral("change"), QStringLiteral("Change"), server_row_);
    row->addWidget(server_shown_, 0, Qt::AlignVCenter);
    row->addWidget(dot, 0, Qt::AlignVCenter);
    row->addWidget(change_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    header->addWidget(server_row_);
    column->addLayout(header);

    notice_box_ = new Notice(notice_ ? QString::fromStdString(*notice_) : QString(), card);
    notice_box_->setFont(theme::pixel_font(markup::sans_family(), 13));
    notice_box_->setWordWrap(true);
    notice_box_->setTextFormat(Qt::PlainText);
    notice_box_->setObjectName(QStringLiteral("notice"));
    notice_box_->setContentsMargins(12, 8, 12, 8);
    // Once is enough, as the notice's text never changes. It comes after the font, the wrapping
    // and the margins because the height depends on all three.
    keep_lines(notice_box_);
    column->addWidget(notice_box_);

    server_input_ = input("server-input", "chat.example.com", card);
    // Only fills the input in: the remembered server is not contacted until the person continues.
    if (auto last = prefs::get().last_server)
        server_input_->setText(QString::fromStdString(host(*last)));
    workspace_input_ = input("workspace-input", "Northwind", card);
    name_input_ = input("name-input", "Alex Morgan", card);
    email_input_ = input("email-input", "you@example.com", card);
    password_input_ = input("password-input", "", card);
    password_input_->setEchoMode(QLineEdit::Password);
    auto* form = new QVBoxLayout;
    form->setSpacing(16);
    fields_[kServerField] = field(QStringLiteral("Server address"), server_input_, card);
    fields_[kWorkspaceField] = field(QStringLiteral("Workspace name"), workspace_input_, card);
    fields_[kNameField] = field(QStringLiteral("Your name"), name_input_, card);
    fields_[kEmailField] = field(QStringLiteral("Email"), email_input_, card);
    fields_[kPasswordField] = field(QStringLiteral("Password"), password_input_, card);
    for (QWidget* f : fields_) form->addWidget(f);
    column->addLayout(form);

    error_line_ = label(QString(), 13, 400, card);
    error_line_->setObjectName(QStringLiteral("error"));
    column->addWidget(error_line_);

    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(12);
    primary_ = new WideButton(QStringLiteral("primary"), WideButton::Style::Primary, card);
    sso_ = new WideButton(QStringLiteral("sso"), WideButton::Style::Outlined, card);
    buttons->addWidget(primary_);
    buttons->addWidget(sso_);
    column->addLayout(buttons);

    // One place under the buttons for "Forgot password?" and, while a call runs, "Cancel". It
    // stays when neither shows, so that the card does not move as a call starts and ends.
    auto* link_row = new QWidget(card);
    auto* links = new QHBoxLayout(link_row);
    links->setContentsMargins(0, 0, 0, 0);
    links->setSpacing(0);
    forgot_ = new TextLink(QStringLiteral("forgot"), QStringLiteral("Forgot password?"), link_row);
    cancel_ = new TextLink(QStringLiteral("cancel"), QStringLiteral("Cancel"), link_row);
    links->addWidget(forgot_);
    links->addWidget(cancel_);
    links->addStretch(1);
    link_row->setFixedHeight(std::max(forgot_->sizeHint().height(), cancel_->sizeHint().height()));
    column->addWidget(link_row);

    connect(primary_, &WideButton::clicked, this, [this] { submit(); });
    connect(sso_, &WideButton::clicked, this, [this] { single_sign_on(); });
    // A link does nothing while a request runs: a reset beside a sign-in would end the busy
    // state of the other under it.
    connect(change_, &TextLink::clicked, this, [this] {
        if (busy_) return;
        // The password was typed for that server: it is not sent to the next one.
        password_input_->clear();
        go(kServerStep);
    });
    connect(forgot_, &TextLink::clicked, this, [this] {
        if (!busy_) forgot_password();
    });
    connect(cancel_, &TextLink::clicked, this, [this] { cancel(); });
    for (QLineEdit* line :
         {server_input_, workspace_input_, name_input_, email_input_, password_input_}) {
        connect(line, &QLineEdit::returnPressed, this, [this] { submit(); });
        // Only the person's own edits: a text the program sets raises no textEdited.
        connect(line, &QLineEdit::textEdited, this, [this] { edited(); });
    }

    // Needs the finished widget tree, as it searches the window's children for marked labels. The
    // first refresh() then brings the window to the server step.
    recolour();
    refresh();
    server_input_->setFocus();
}

// Reads the palette anew on each call. The error line carries no mark, so its own colour is set
// apart from the search.
void Onboarding::recolour() {
    const auto& p = theme::tokens().palette();
    for (auto* l : findChildren<QLabel*>())
        if (l->property(kSecondary).toBool()) set_colour(l, QPalette::WindowText, p.text_secondary);
    set_colour(error_line_, QPalette::WindowText, p.danger);
}

void Onboarding::changeEvent(QEvent* event) {
    // The appearance changed: the labels of their own colour follow.
    if (event->type() == QEvent::ApplicationPaletteChange) recolour();
    QWidget::changeEvent(event);
}

QString Onboarding::subtitle() const {
    // On the sign-in step the subtitle label is hidden and still holds the text of an earlier
    // step, so the server's name is read instead. That name may have been shortened to fit.
    return step_ == kSignInStep ? server_shown_->text() : subtitle_->text();
}

QString Onboarding::message() const {
    // isVisible() would be false for every child until the window itself is shown; isHidden()
    // tells only what refresh() decided.
    return notice_box_->isHidden() ? QString() : notice_box_->text();
}

std::string Onboarding::value(const QLineEdit* line) const {
    const std::string text = line->text().toStdString();
    return std::string(command_bar::trimmed(text));
}

// Without an installed application, default options serve instead.
tamsel_core::Options Onboarding::options() const {
    // The engine's settings bound every call by their HTTP time limit.
    return app::installed() ? app::global().engine_options : tamsel_core::Options{};
}

// The server goes into its input first because check_server() reads it from there. The step stays
// as it is until the answer: success moves on through checked(), a failure shows its error on the
// current step. Without an address the email input keeps its text.
void Onboarding::prefill(const std::string& server, const std::optional<std::string>& address) {
    if (busy_) return;
    server_input_->setText(QString::fromStdString(server));
    if (address) email_input_->setText(QString::fromStdString(*address));
    password_input_->clear();
    check_server();
}

// Does not touch the busy flag, so a caller that ends an operation clears it first. The last
// server and its answer also stay, which lets the reset confirmation go back to the sign-in step
// without a new check.
void Onboarding::go(std::uint8_t step) {
    step_ = step;
    error_.reset();
    // Comes before the focus is set: hiding the focused input makes Qt pass the focus on, and the
    // choice below has to be the last.
    refresh();
    switch (step_) {
        case kServerStep:
            server_input_->setFocus();
            break;
        // An address that is already there, from a link or an earlier step, puts the focus
        // straight on the password.
        case kSignInStep:
            (value(email_input_).empty() ? email_input_ : password_input_)->setFocus();
            break;
        case kSetUpStep:
            workspace_input_->setFocus();
            break;
        default:
            focus_card();
            break;
    }
}

void Onboarding::focus_card() {
    // No input shows: the window itself takes the keys, so that Enter still goes back.
    setFocus(Qt::OtherFocusReason);
}

void Onboarding::keyPressEvent(QKeyEvent* event) {
    // The inputs hand Enter on after they have acted on it: only the step without inputs
    // takes it here.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && step_ == kCheckEmailStep) {
        submit();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Serves for refused input as well as for failed requests. The step and the inputs are left alone,
// so the person can correct and try again.
void Onboarding::fail(std::string text) {
    busy_ = false;
    error_ = std::move(text);
    refresh();
}

// Returns early so that ordinary typing does not cause a refresh at each key. The inputs stay
// enabled during a request, so this can also run while one is busy; the busy state is not changed
// by it.
void Onboarding::edited() {
    if (!error_) return;
    error_.reset();
    refresh();
}

// The inputs are read here, once, so edits made during the request do not alter what was sent.
void Onboarding::submit() {
    if (busy_) return;
    switch (step_) {
        case kServerStep:
            check_server();
            return;
        case kSignInStep: {
            auto email = value(email_input_);
            // Read without value(): blanks at the ends may belong to a password, whereas the email
            // address is trimmed.
            auto password = password_input_->text().toStdString();
            if (email.empty() || password.empty()) return fail(std::string(kEnterEmailAndPassword));
            sign_in(std::move(email), std::move(password));
            return;
        }
        case kSetUpStep: {
            auto workspace = value(workspace_input_);
            auto name = value(name_input_);
            auto email = value(email_input_);
            auto password = password_input_->text().toStdString();
            if (workspace.empty() || name.empty() || email.empty() || password.empty())
                return fail(std::string(kFillEveryField));
            set_up(std::move(workspace), std::move(name), std::move(email), std::move(password));
            return;
        }
        default:
            // The reset confirmation has no input to send: its primary button only leads back.
            go(kSignInStep);
    }
}

// The server and its answer are stored before go(), since its refresh reads both for the title,
// the host and the single sign-on button. Clearing busy first makes the same refresh enable the
// controls.
void Onboarding::checked(std::string base, account::ServerInfo info) {
    busy_ = false;
    server_ = std::move(base);
    const bool needs_setup = info.needs_setup;
    info_ = std::move(info);
    go(needs_setup ? kSetUpStep : kSignInStep);
}

// An address that base_url() refuses never leads to a request. The base URL travels in the
// callback and becomes server_ only on success, so a failed check leaves the earlier server in
// place.
void Onboarding::check_server() {
    auto base = base_url(server_input_->text().toStdString());
    if (!base) return fail(base.error());
    busy_ = true;
    error_.reset();
    refresh();
    std::string url = std::move(base).value();
    call(account::server_info(url, options()),
         [this, url](Result<account::ServerInfo, AccountError> reply) {
             if (reply) return checked(url, std::move(reply).value());
             // An error that the server itself reported is shown in its own words; any other gets
             // a message naming the address that was tried.
             fail(reply.error().is_server() ? reply.error().text() : cant_reach(url));
         });
}

// Uses the server of the last successful check. On success busy stays set while run() stores the
// session, so no second request can start in between.
void Onboarding::sign_in(std::string email, std::string password) {
    busy_ = true;
    error_.reset();
    refresh();
    call(account::sign_in(server_, std::move(email), std::move(password), options()),
         [this](Result<account::Session, AccountError> reply) {
             if (reply) return run(std::move(reply->token), reply->user);
             fail(reply.error().is_server() ? reply.error().text() : std::string(kNoAnswer));
         });
}

// The answer is a session, as for a sign-in, so the new admin enters through run() without typing
// the password again.
void Onboarding::set_up(std::string workspace, std::string name, std::string email,
                        std::string password) {
    busy_ = true;
    error_.reset();
    refresh();
    call(account::set_up(server_, std::move(workspace), std::move(name), std::move(email),
                         std::move(password), options()),
         [this](Result<account::Session, AccountError> reply) {
             if (reply) return run(std::move(reply->token), reply->user);
             fail(reply.error().is_server() ? reply.error().text() : std::string(kNoAnswer));
         });
}

void Onboarding::forgot_password() {
    if (busy_) return;
    auto email = value(email_input_);
    if (email.empty()) {
        // Called before the focus is set, as it refreshes the window.
        fail(std::string(kEnterEmailFirst));
        email_input_->setFocus();
        return;
    }
    // The error line stays until the answer.
    busy_ = true;
    refresh();
    call(account::request_password_reset(server_, std::move(email), options()),
         [this](Result<std::monostate, AccountError> reply) {
             if (!reply)
                 return fail(reply.error().is_server() ? reply.error().text()
                                                       : std::string(kNoAnswer));
             busy_ = false;
             step_ = kCheckEmailStep;
             error_.reset();
             refresh();
             focus_card();
         });
}

void Onboarding::single_sign_on() {
    // info_->sso is both the switch and the button's label: without it the server offers no single
    // sign-on.
    if (busy_ || !info_ || !info_->sso) return;
    // During the handler check neither signing_on_ nor stop_ is set, so the window is busy without
    // offering "Cancel".
    busy_ = true;
    error_.reset();
    refresh();
    // Without this program as the desktop's handler of tamsel:// the browser's callback would
    // never come back.
    platform::web_auth::check_handler(this, [this](bool installed) {
        if (!installed) return fail(std::string(kSignOnNeedsInstall));
        open_sign_on();
    });
}

void Onboarding::open_sign_on() {
    // The callback may come after the window is gone; the guarded pointer is null then and the
    // result is dropped.
    QPointer<Onboarding> self(this);
    std::string state = platform::web_auth::new_state();
    // Built before the next call, which takes the state over by a move.
    const std::string start = sign_on_start(server_, state);
    auto refused = platform::web_auth::start(
        start, std::move(state), window(),
        [self](platform::web_auth::Result result) {
            if (self) self->signed_on(std::move(result));
        },
        sign_on_expiry);
    if (refused) return fail("Single sign-on didn't open: " + *refused);
    // Set only once the start was accepted. It makes cancellable() true, so the refresh that
    // follows shows "Cancel".
    signing_on_ = true;
    refresh();
}

// Leaves the flags as they are: signed_on() clears them when the web sign-in reports its end.
void Onboarding::cancel_sign_on() {
    if (signing_on_) platform::web_auth::cancel();
}

template <class T, class Done>
void Onboarding::call(account::Reply<T> reply, Done done) {
    auto& where = net::runtime().context();
    stop_ = std::make_shared<CallStop>(where.get_executor(), call_deadline);
    // Each call takes the next number and its callback remembers it. If call 5 is cancelled, the
    // counter goes to 6 and the late result of 5 no longer matches; the next call is 7.
    const std::uint64_t number = ++calls_;
    spawn(this, on_network(), guarded(bounded(std::move(reply), stop_)),
          [this, number, done = std::move(done)](Result<T, AccountError> result) mutable {
              // Cancelled: the window has moved on.
              if (number != calls_) return;
              // Released before the callback runs, because that callback may refresh. After a
              // successful sign-in the window is still busy, and the empty pointer is what keeps
              // "Cancel" from showing while the session is stored.
              stop_.reset();
              done(std::move(result));
          });
    // "Cancel" shows from now on.
    refresh();
}

// Being busy is not enough: the handler check, the storing of a session and the account's start
// cannot be interrupted from here.
bool Onboarding::cancellable() const {
    return busy_ && (signing_on_ || stop_ != nullptr);
}

void Onboarding::cancel() {
    if (!cancellable()) return;
    // A web sign-in ends through its own callback, which also clears the busy state, so nothing
    // more is done here.
    if (signing_on_) return cancel_sign_on();
    // The stop is the network runtime's to touch; the result that may still come is dropped.
    auto stop = std::move(stop_);
    // Makes the number held by the running call out of date, so that its result is ignored even if
    // it is already on its way.
    ++calls_;
    boost::asio::post(net::runtime().context(), [stop] {
        // Both lines are needed: the flag stops a wait that has not begun, the timer's cancel ends
        // one that has.
        stop->cancelled = true;
        stop->timer.cancel();
    });
    // The window is idle at once, without waiting for the call to wind down on the network
    // runtime.
    busy_ = false;
    refresh();
}

// An expiry is handled first and apart, because it may arrive when the sign-in is no longer what
// the window is doing. If another request is running by then, the expiry is ignored, as fail()
// would end that request's busy state.
void Onboarding::signed_on(platform::web_auth::Result result) {
    const auto* ended = std::get_if<platform::web_auth::WebAuthError>(&result);
    if (ended && std::holds_alternative<platform::web_auth::Expired>(*ended)) {
        // Also when the callback comes after all, as long as nothing else has started since.
        if (signing_on_ || !busy_) {
            signing_on_ = false;
            fail(std::string(kTookTooLong));
        }
        return;
    }
    // Cleared before the next request: cancel() looks at this flag first and would otherwise turn
    // to the web sign-in instead of the account call.
    signing_on_ = false;
    const auto* url = std::get_if<std::string>(&result);
    // A result without a URL, such as a closed sign-in, becomes an empty callback and reaches the
    // quiet end of this method.
    const Callback callback = url ? read_callback(*url) : Callback{};
    if (callback.unusable) return fail(std::string(kNoAnswer));
    if (callback.token) {
        const std::string token = *callback.token;
        // The callback brings only a token, while run() needs the user's id and name as well. The
        // window has been busy since single_sign_on(), so the flag is not set again.
        call(account::me(server_, token, options()),
             [this, token](Result<tamsel_proto::model::User, AccountError> reply) {
                 if (reply) return run(token, reply.value());
                 fail(reply.error().is_server() ? reply.error().text() : std::string(kNoAnswer));
             });
        return;
    }
    if (callback.error) return fail(*callback.error);
    // Closed, expired or answered with nothing: back to idle without a word.
    busy_ = false;
    refresh();
}

void Onboarding::run(std::string token, const tamsel_proto::model::User& user) {
    // The server is the one checked last, which is also the one that issued the token.
    platform::keychain::StoredSession stored{server_, std::move(token), user.id.to_string(),
                                             user.name};
    // Set to any text, even empty, the sign-in is for this run only.
    if (env::text("TAMSEL_SIGN_IN")) return start_account(std::move(stored));
    // A locked store may ask for its password first: that wait is the network runtime's, and
    // the window keeps drawing its busy state meanwhile.
    refresh();
    // The coroutine and the callback each hold their own copy of the session, as the one is used
    // on the network runtime and the other back on the window's thread.
    spawn(this, on_network(), saved(stored),
          [this, stored]() mutable { start_account(std::move(stored)); });
}

void Onboarding::start_account(platform::keychain::StoredSession stored) {
    // The window stays busy until the start closes it, after the current update.
    QTimer::singleShot(0, this, [stored = std::move(stored)] {
        if (app::installed()) app::start(stored);
    });
}

void Onboarding::closeEvent(QCloseEvent* event) {
    // A web sign-in still waiting for its callback is given up with the window. When the account's
    // start closes the window, none is waiting and this does nothing.
    cancel_sign_on();
    QWidget::closeEvent(event);
}

// Sets the controls from the state alone, so it can run at any time and any number of times with
// the same outcome. New state that affects the look belongs here rather than in the operations.
void Onboarding::refresh() {
    switch (step_) {
        case kServerStep:
            title_->setText(QStringLiteral("Welcome to Tamsel"));
            subtitle_->setText(QStringLiteral("Enter the address of your team's Tamsel server."));
            primary_->set_label(QStringLiteral("Continue"));
            break;
        case kSignInStep: {
            // A server that gives no workspace name gets a general wording, so the title is never
            // left incomplete.
            const std::string workspace =
                info_ && !info_->workspace.empty() ? info_->workspace : "your workspace";
            title_->setText(QString::fromStdString(fmt::format("Sign in to {}", workspace)));
            const QFontMetricsF metrics(server_shown_->font());
            // The name gets what the "Change" link and the rest of the row leave: with a link 50
            // pixels wide, 340 - 50 - 24 = 266. Cutting in the middle keeps both the start and the
            // end of the host visible.
            server_shown_->setText(
                metrics.elidedText(QString::fromStdString(host(server_)), Qt::ElideMiddle,
                                   kCardWidth - change_->sizeHint().width() - 24));
            primary_->set_label(QStringLiteral("Sign in"));
            break;
        }
        case kSetUpStep:
            title_->setText(QStringLiteral("Set up your workspace"));
            subtitle_->setText(
                QStringLiteral("No one is here yet. You'll be the workspace's first admin."));
            primary_->set_label(QStringLiteral("Create workspace"));
            break;
        default:
            title_->setText(QStringLiteral("Check your email"));
            // Worded as a condition because the reset answer carries no data: the window does not
            // know whether the address has an account.
            subtitle_->setText(QString::fromStdString(
                fmt::format("If {} has an account, a link to choose a new password is on its "
                            "way. It works for 30 minutes.",
                            value(email_input_))));
            primary_->set_label(QStringLiteral("Back to sign in"));
            break;
    }
    // Exactly one of the subtitle and the server row shows on any step.
    subtitle_->setVisible(step_ != kSignInStep);
    server_row_->setVisible(step_ == kSignInStep);
    // Measured after the texts are set, since the heights depend on them.
    keep_lines(title_);
    keep_lines(subtitle_);

    // The notice is only hidden on the reset confirmation, not discarded, so it shows again on the
    // way back.
    notice_box_->setVisible(notice_.has_value() && step_ != kCheckEmailStep);
    fields_[kServerField]->setVisible(step_ == kServerStep);
    fields_[kWorkspaceField]->setVisible(step_ == kSetUpStep);
    fields_[kNameField]->setVisible(step_ == kSetUpStep);
    fields_[kEmailField]->setVisible(step_ == kSignInStep || step_ == kSetUpStep);
    fields_[kPasswordField]->setVisible(step_ == kSignInStep || step_ == kSetUpStep);

    error_line_->setText(error_ ? shown_error(*error_) : QString());
    error_line_->setVisible(error_.has_value());
    keep_lines(error_line_);

    const bool sso = step_ == kSignInStep && info_ && info_->sso;
    sso_->set_label(sso ? QString::fromStdString(*info_->sso) : QString());
    sso_->setVisible(sso);
    primary_->setEnabled(!busy_);
    // The arc turns for every operation, including a password reset or single sign-on that another
    // control started.
    primary_->set_loading(busy_);
    sso_->setEnabled(!busy_);
    change_->setEnabled(!busy_);
    // The two links share one place, and these conditions keep them from showing together. While
    // the window is busy but cannot be cancelled, the reset link shows on the sign-in step,
    // disabled.
    forgot_->setVisible(step_ == kSignInStep && !cancellable());
    forgot_->setEnabled(!busy_);
    cancel_->setVisible(cancellable());
}

Onboarding* open(std::optional<std::string> message) {
    auto* window = new Onboarding(std::move(message));
    // The window has no parent to own it and deletes itself on closing, so the returned pointer is
    // good only until then.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("Sign in to Tamsel"));
    window->resize(kWidth, kHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Half the size is taken off the centre to get the top left corner: in a free area of 1920
        // by 1080 at the origin the centre is (959, 539) and the window goes to (729, 219).
        window->move(area.center() - QPoint(kWidth / 2, kHeight / 2));
    }
    window->show();
    return window;
}

}  // namespace tamsel::ui::onboarding
