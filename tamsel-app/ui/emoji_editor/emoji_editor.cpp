/*
 * Shows a dialog that adds a custom emoji: a picture is chosen or dropped, previewed, then
 * uploaded and registered under a tidied name. Both ways in lead to take(), which reads the file
 * on a pool thread and hands the result to taken(); save() spawns add(), and saved() either closes
 * the dialog or shows the error. Changes of state end in relayout(), which rebuilds the targets
 * that hit testing, keyboard focus and the footer's painting share, and asks for a repaint.
 * Closing is an event sent to the sink; the widget does not delete itself.
 */
#include "ui/emoji_editor/emoji_editor.hpp"

#include <algorithm>
#include <utility>

#include <QApplication>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QThreadPool>
#include <QUrl>

#include "app/theme.hpp"
#include "ui/draw.hpp"
#include "ui/icon.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/rows/list_parts.hpp"
#include "ui/small_button.hpp"
#include "ui/spawn.hpp"

namespace tamsel::ui::emoji_editor {
namespace {

using draw::qt;
using draw::rounded;
using draw::sans;

using tamsel_core::client::Client;
using tamsel_core::client::ClientError;
using tamsel_core::client::Outcome;
namespace model = tamsel_proto::model;
namespace rpc = tamsel_proto::rpc;

constexpr double kSide = 20;
constexpr double kHeader = 52;
constexpr QRectF kClose(kWidth - 12 - 28, (kHeader - 28) / 2, 28, 28);
// Each box hangs from the one above, so a change here moves all that follows: the drop zone spans
// y 60 to 156, the label starts at 172, the field spans 194 to 230, the hint 236 to 252, and the
// footer line is at 272. With a footer of 55 the dialog is 327 high.
constexpr QRectF kDrop(kSide, kHeader + 8, kWidth - 2 * kSide, 96);
constexpr double kLabelTop = kDrop.bottom() + 16;
constexpr QRectF kField(kSide, kLabelTop + 16 + 6, kWidth - 2 * kSide, 36);
constexpr QRectF kHint(kSide, kField.bottom() + 6, kWidth - 2 * kSide, 16);
constexpr double kFooterLine = kHint.bottom() + 20;
constexpr double kButtonHeight = 30;
constexpr double kFooterHeight = 1 + 12 + kButtonHeight + 12;
constexpr const char* kAffix = ":";

const theme::Palette& colours() {
    return theme::tokens().palette();
}

// Leaves 12 px on each side of the label. The font must be the one paint_footer() draws with, or
// the label no longer fits its button.
double button_width(const QString& label) {
    return 24 + std::ceil(QFontMetricsF(sans(12.5, 500)).horizontalAdvance(label));
}

// The upload and the registration, one task on the engine's runtime; it holds its own handle,
// so it runs to its end whatever becomes of the dialog.
boost::asio::awaitable<Outcome<model::CustomEmoji>> add(Client client,
                                                        std::vector<std::uint8_t> bytes,
                                                        std::string file_name, std::string mime,
                                                        std::string name) {
    // The arguments come by value because the coroutine outlives the call that made it; they are
    // moved on, as each is needed once.
    auto file =
        co_await client.upload(std::move(file_name), std::move(mime), std::move(bytes), nullptr);
    // Registering needs the id of the uploaded file, so a failed upload ends the task with its own
    // error. Trying again after a failed registration uploads the bytes once more.
    if (!file) co_return tamsel_proto::Err{std::move(file.error())};
    co_return co_await client.add_emoji(std::move(name), file.value().id);
}

// The first local file of a drag, if any.
std::optional<std::filesystem::path> first_file(const QMimeData* data) {
    if (!data || !data->hasUrls()) return std::nullopt;
    // Links to web pages and other remote URLs are passed over, so a drag that holds a link and
    // then a file yields the file.
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) return std::filesystem::path(url.toLocalFile().toStdString());
    return std::nullopt;
}

// Owns the editor, yet allows for Qt deleting it first along with a parent: the QPointer is then
// null, and deleting null does nothing.
class EditorView : public session::View {
  public:
    explicit EditorView(EmojiEditor* editor) : editor_(editor) {}
    ~EditorView() override { delete editor_.data(); }
    EditorView(const EditorView&) = delete;
    EditorView& operator=(const EditorView&) = delete;
    QWidget* widget() override { return editor_.data(); }

  private:
    QPointer<EmojiEditor> editor_;
};

}  // namespace

// Only a refusal or an invalid request carries the server's own words to the user; other failures,
// such as one without an rpc part, give the fixed text kFailed.
std::string failure_text(const ClientError& error) {
    if (error.kind == ClientError::Kind::Rpc && error.rpc) {
        if (const auto* f = std::get_if<rpc::rpc_error::Forbidden>(&*error.rpc)) return f->message;
        if (const auto* i = std::get_if<rpc::rpc_error::Invalid>(&*error.rpc)) return i->message;
    }
    return std::string(kFailed);
}

// What one read brings back from the pool thread. The path travels along because taken() proposes
// a name from it; the image stays null when the read failed or the bytes do not decode.
struct EmojiEditor::Read {
    std::filesystem::path path;
    tamsel_proto::Result<Picture, std::string> result;
    QImage image;
};

EmojiEditor::EmojiEditor(const Client& client, session::Sink<overlay::OverlayEvent> events,
                         Options options, QWidget* parent)
    : QWidget(parent), client_(client), events_(std::move(events)), options_(std::move(options)) {
    setObjectName(QStringLiteral("emoji-editor-view"));
    setMouseTracking(true);
    setAcceptDrops(true);
    setFixedHeight(static_cast<int>(kFooterLine + kFooterHeight));

    name_ = rows::bare_input(this, QStringLiteral("emoji-name"), QStringLiteral("party-parrot"),
                             sans(14));
    // Its label is painted above it.
    name_->setAccessibleName(QStringLiteral("Name"));
    const double affix = std::ceil(QFontMetricsF(sans(14)).horizontalAdvance(qt(kAffix)));
    // The field's text is inset on both sides by the padding, the colon and a gap of 2 px. With a
    // colon 4 px wide that is 18 px a side, so the input is 36 px narrower than kField.
    name_->setGeometry(QRectF(kField.left() + 12 + affix + 2, kField.top(),
                              kField.width() - 2 * (12 + affix + 2), kField.height())
                           .toRect());
    // An edit makes the last error stale, and the name's length decides whether Add has an action,
    // so both are brought up to date. This also runs when taken() fills in a name.
    connect(name_, &QLineEdit::textChanged, this, [this] {
        error_.reset();
        relayout();
    });
    connect(name_, &QLineEdit::returnPressed, this, [this] { save(); });
    // Esc anywhere in the dialog, with any modifier, before the window's keys see it.
    qApp->installEventFilter(this);
    hit::Surface::Options pointer;
    pointer.clickable_only = true;
    surface_ = std::make_unique<hit::Surface>(
        *this, [this]() -> const hit::Registry& { return targets(); }, std::move(pointer));
    // Must exist before the first relayout(), which syncs its targets into it.
    keys_ = new focus::Targets(*this);
    relayout();
    name_->setFocus(Qt::OtherFocusReason);
}

EmojiEditor::~EmojiEditor() {
    qApp->removeEventFilter(this);
}

QSize EmojiEditor::sizeHint() const {
    return {kWidth, static_cast<int>(kFooterLine + kFooterHeight)};
}

// The hint, can_save() and save() all take the name from here, so the name the user is shown is
// the name that is sent.
std::string EmojiEditor::tidied() const {
    return tidy(name_->text().toStdString());
}

// Decides whether Add has an action and how it is painted. A tidied name of one character leaves
// it dimmed, as does a running upload.
bool EmojiEditor::can_save() const {
    return !busy_ && picture_ && tidied().size() >= 2;
}

// Without a sink this does nothing.
void EmojiEditor::close() {
    if (events_) events_(overlay::event::Close{});
}

// The job gets its own copies of the path and the read function, so it does not reach into the
// editor, which may be gone before the file is read.
void EmojiEditor::take(std::filesystem::path path) {
    const std::uint64_t intake = ++intakes_;
    QPointer<QObject> self(this);
    auto read = options_.read;
    QThreadPool::globalInstance()->start([self, intake, path = std::move(path), read] {
        auto done = std::make_shared<Read>(Read{path, read(path), QImage()});
        if (done->result) {
            // A signature over something that does not decode keeps the placeholder.
            const auto& bytes = done->result.value().bytes;
            // Decoding stays on the pool thread too, so a large picture does not hold up the
            // interface; QImage, unlike a widget, can be used there.
            done->image = QImage::fromData(bytes.data(), static_cast<int>(bytes.size()));
        }
        // If the editor was deleted meanwhile, the pointer is null, the cast gives null and the
        // result is dropped.
        ui::detail::post(self, [self, intake, done] {
            if (auto* editor = qobject_cast<EmojiEditor*>(self.data()))
                editor->taken(intake, *done);
        });
    });
}

// Of two choices numbered 1 and 2, a late result 1 no longer equals intakes_ and is dropped, its
// error included.
void EmojiEditor::taken(std::uint64_t intake, const Read& read) {
    // Only the newest choice counts: an older, slower read never replaces it.
    if (intake != intakes_) return;
    if (!read.result) {
        // The picture held before stays in place, so a failed second choice does not lose the
        // first.
        error_ = read.result.error();
        relayout();
        return;
    }
    picture_ = Held{read.path, read.result.value(), read.image};
    // Only a blank field is filled, so a name already typed survives a change of picture. The
    // relayout below is still needed: with the name left alone, no textChanged runs.
    if (blank(name_->text().toStdString())) name_->setText(qt(proposed_name(read.path)));
    error_.reset();
    relayout();
}

// open() returns at once, so the choice arrives by signal, and the dialog deletes itself when
// closed. The connection belongs to the dialog rather than the editor, hence the check of self
// before use.
void EmojiEditor::choose() {
    auto* dialog = new QFileDialog(window());
    dialog->setObjectName(QStringLiteral("emoji-file-chooser"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
    QPointer<EmojiEditor> self(this);
    connect(dialog, &QFileDialog::fileSelected, dialog, [self](const QString& file) {
        if (self && !file.isEmpty()) self->take(std::filesystem::path(file.toStdString()));
    });
    dialog->open();
}

void EmojiEditor::save() {
    const std::string name = tidied();
    // A missing picture is reported rather than ignored, since Return in the name field gets here
    // even when Add has no action.
    if (!picture_) {
        error_ = std::string(kNoPicture);
        relayout();
        return;
    }
    // Keeps a second Return from starting another upload while one is running.
    if (busy_ || name.empty()) return;
    busy_ = true;
    relayout();
    // The reference is only read while the call is set up: add() takes copies, so a picture chosen
    // during the upload does not change what is being sent.
    const auto& held = *picture_;
    spawn(this, client_,
          add(client_, held.picture.bytes, upload_name(held.path),
              std::string(mime_of(held.picture.format)), name),
          [this](Outcome<model::CustomEmoji> outcome) { saved(outcome); });
}

void EmojiEditor::saved(const Outcome<model::CustomEmoji>& outcome) {
    // Cleared before relayout(), which asks can_save(). After a failure the picture and name are
    // still there, so Add works again without choosing anew.
    busy_ = false;
    if (outcome.ok()) {
        close();
        return;
    }
    error_ = failure_text(outcome.error());
    relayout();
}

bool EmojiEditor::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    // The field's ring follows its focus.
    if (watched == name_ && (type == QEvent::FocusIn || type == QEvent::FocusOut)) update();
    // Qt sends ShortcutOverride ahead of the key press. Accepting it keeps a shortcut on Esc from
    // taking the key, and the press that follows does the closing, so the dialog closes once per
    // key.
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride) return false;
    if (static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    // The filter sits on the application and sees the keys of every window. The file chooser is a
    // window of its own, so Esc there passes through and closes only the chooser.
    if (!widget || (widget != this && !isAncestorOf(widget))) return false;
    event->accept();
    if (type == QEvent::KeyPress) close();
    return true;
}

// Must run after a change to picture_, busy_ or the name, because the drop zone's title and Add's
// action are fixed here until the next call. A change to error_ needs only the repaint.
void EmojiEditor::relayout() {
    targets_.clear();
    const auto add_target = [&](const char* id, const QRectF& r, const QString& name,
                                std::function<void()> activate) {
        // Read before activate is moved into the target, as a moved-from function can no longer be
        // tested.
        const Qt::CursorShape cursor = activate ? Qt::PointingHandCursor : Qt::ArrowCursor;
        targets_.add({QString::fromLatin1(id), 0, r, cursor, QString(), std::move(activate), name});
    };
    add_target("emoji-editor-close", kClose, QStringLiteral("Close"), [this] { close(); });
    add_target("emoji-drop", kDrop, drop_title(), [this] { choose(); });
    // The buttons are laid out from the right edge. With Add 50 px wide it starts at kWidth - 70,
    // and Cancel ends 8 px before that, at kWidth - 78.
    const double y = kFooterLine + 1 + 12;
    const double save_w = button_width(QStringLiteral("Add"));
    const double cancel_w = button_width(QStringLiteral("Cancel"));
    const double save_x = kWidth - kSide - save_w;
    add_target("emoji-cancel", QRectF(save_x - 8 - cancel_w, y, cancel_w, kButtonHeight),
               QStringLiteral("Cancel"), [this] { close(); });
    // Left empty when saving is not possible. The target is added all the same, as paint_footer()
    // takes the button's rectangle from it.
    std::function<void()> save_action;
    if (can_save()) save_action = [this] { save(); };
    add_target("emoji-save", QRectF(save_x, y, save_w, kButtonHeight), QStringLiteral("Add"),
               std::move(save_action));
    keys_->sync(targets_);
    update();
}

QString EmojiEditor::drop_title() const {
    return picture_ ? QStringLiteral("Choose another picture") : QStringLiteral("Choose a picture");
}

void EmojiEditor::dragEnterEvent(QDragEnterEvent* event) {
    if (!first_file(event->mimeData())) return;
    // Accepted wherever the drag enters, since Qt sends no move events to a widget that refused
    // the enter; dragMoveEvent() then judges each position against the zone.
    event->acceptProposedAction();
    drag_over_ = kDrop.contains(event->position());
    update();
}

void EmojiEditor::dragMoveEvent(QDragMoveEvent* event) {
    const bool over = kDrop.contains(event->position());
    if (over)
        event->acceptProposedAction();
    else
        event->ignore();
    // Move events come in a stream, so a repaint is asked for only when the drag crosses the
    // zone's edge.
    if (over != drag_over_) {
        drag_over_ = over;
        update();
    }
}

void EmojiEditor::dragLeaveEvent(QDragLeaveEvent*) {
    drag_over_ = false;
    update();
}

void EmojiEditor::dropEvent(QDropEvent* event) {
    // A drop ends the drag without a leave event, so the highlight has to be cleared here, even
    // for a drop outside the zone.
    drag_over_ = false;
    update();
    if (!kDrop.contains(event->position())) return;
    // Only the first file counts.
    if (auto path = first_file(event->mimeData())) {
        event->acceptProposedAction();
        take(std::move(*path));
    }
}

// Paints what lies around the name input, which is a child widget and draws its own text on top.
// The later parts rely on targets_ being current.
void EmojiEditor::paintEvent(QPaintEvent*) {
    const auto& pal = colours();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);

    const double text_w = kClose.left() - 8 - kSide;
    p.setFont(sans(15, 600));
    p.setPen(pal.text.color());
    p.drawText(QRectF(kSide, 8, text_w, 20), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Add an emoji"));
    p.setFont(sans(12));
    p.setPen(pal.text_muted.color());
    p.drawText(QRectF(kSide, 28, text_w, 16), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Everyone in the workspace can use it"));
    if (surface_->hovered() == QStringLiteral("emoji-editor-close"))
        rounded(p, kClose, 6, pal.hover.color());
    paint_icon(p, QRectF(kClose.center() - QPointF(8, 8), QSizeF(16, 16)), "icons/x.svg",
               pal.text_secondary.color());

    paint_drop_zone(p, kDrop);

    p.setFont(sans(13, 500));
    p.setPen(pal.text.color());
    p.drawText(QRectF(kSide, kLabelTop, kField.width(), 16), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Name"));
    QPainterPath field;
    // A 1 px pen is centred on its path, so the half-pixel inset puts the border on whole pixels
    // instead of blurring it over two.
    field.addRoundedRect(kField.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    p.fillPath(field, pal.surface_muted.color());
    if (name_->hasFocus()) {
        // The focus ring: a 2 px box round the whole field, affixes included.
        QPainterPath ring;
        // Half of the 2 px pen falls on either side of the path; an inset of 1 keeps the ring
        // within kField.
        ring.addRoundedRect(kField.adjusted(1, 1, -1, -1), 6, 6);
        p.setPen(QPen(pal.accent.color(), 2));
        p.drawPath(ring);
    } else {
        p.setPen(QPen(pal.border.color(), 1));
        p.drawPath(field);
    }
    p.setFont(sans(14));
    p.setPen(pal.text_muted.color());
    p.drawText(QRectF(kField.left() + 12, kField.top(), 12, kField.height()),
               Qt::AlignLeft | Qt::AlignVCenter, qt(kAffix));
    // Mirrors the left colon: the box ends 12 px before the field's right edge, within the space
    // the input leaves free.
    p.drawText(QRectF(kField.right() - 24, kField.top(), 12, kField.height()),
               Qt::AlignRight | Qt::AlignVCenter, qt(kAffix));

    const QFont hint_font = sans(12);
    QString hint;
    // The error takes the place of the hint on the same line, until an edit or a newly read
    // picture clears it.
    if (error_) {
        hint = qt(*error_);
        p.setPen(pal.danger.color());
    } else {
        const std::string name = tidied();
        hint = name.empty() ? QStringLiteral("Lowercase letters, numbers, dashes and underscores.")
                            : QStringLiteral("People will type :") + qt(name) + QStringLiteral(":");
        p.setPen(pal.text_muted.color());
    }
    p.setFont(hint_font);
    // There is one line only, and a message from the server can be of any length, so the text is
    // cut with an ellipsis.
    p.drawText(kHint, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(hint_font).elidedText(hint, Qt::ElideRight, kHint.width()));

    paint_footer(p);
    // Drawn last so that nothing covers it. The radii follow the shapes beneath: 10 for the drop
    // zone, 6 for the buttons.
    if (const hit::Target* focused = keys_->focused())
        focus::paint_ring(p, focused->rect, focused->id == QStringLiteral("emoji-drop") ? 10 : 6);
}

void EmojiEditor::paint_drop_zone(QPainter& p, const QRectF& zone) const {
    const auto& pal = colours();
    QPainterPath frame;
    frame.addRoundedRect(zone.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    p.fillPath(frame, pal.surface_muted.color());
    QPen dashed((drag_over_ ? pal.accent : pal.border_strong).color(), 1);
    dashed.setStyle(Qt::DashLine);
    p.setPen(dashed);
    p.drawPath(frame);

    double x = zone.left() + 16;
    const double bottom = zone.bottom() - 16;
    if (picture_ && !picture_->image.isNull()) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // Previews at three sizes, standing on a common bottom line. The picture is fitted to each
        // square, so one that is not square looks stretched.
        for (const double side : {64.0, 32.0, 20.0}) {
            p.drawImage(QRectF(x, bottom - side, side, side), picture_->image);
            x += side + 12;
        }
        // Takes back the gap after the last preview: 64 + 12 + 32 + 12 + 20 makes 140 px, against
        // 64 for the placeholder. The text starts 16 px further on in both cases.
        x -= 12;
    } else {
        // No picture, or one that does not decode: the placeholder.
        const QRectF box(x, bottom - 64, 64, 64);
        QPainterPath path;
        path.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        p.fillPath(path, pal.bg.color());
        p.setPen(QPen(pal.border.color(), 1));
        p.drawPath(path);
        paint_icon(p, QRectF(box.center() - QPointF(8, 8), QSizeF(16, 16)), "icons/image.svg",
                   pal.text_muted.color());
        x += 64;
    }
    x += 16;
    const double w = std::max(0.0, zone.right() - 16 - x);
    const QFont title = sans(13, 500);
    const QFont line = sans(12);
    const QString detail = QStringLiteral("or drop one here. Square works best; up to 1 MB.");
    const QRectF detail_box =
        QFontMetricsF(line).boundingRect(QRectF(0, 0, w, 64), Qt::TextWordWrap, detail);
    // Rounds the measured height up to whole lines of 16 px, two at most: 30 px gives 32, and 45
    // px would give 48 but is held to 32.
    const double detail_h = std::min(32.0, std::ceil(detail_box.height() / 16) * 16);
    // Centres title, gap and detail as one block. With two lines of detail it is 52 px high, so in
    // a zone centred on y 108 it starts at 82.
    const double top = zone.center().y() - (18 + 2 + detail_h) / 2;
    p.setFont(title);
    p.setPen(pal.accent.color());
    p.drawText(QRectF(x, top, w, 18), Qt::AlignLeft | Qt::AlignVCenter, drop_title());
    p.setFont(line);
    p.setPen(pal.text_muted.color());
    p.drawText(QRectF(x, top + 20, w, detail_h), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
               detail);
}

void EmojiEditor::paint_footer(QPainter& p) const {
    const auto& pal = colours();
    p.fillRect(QRectF(0, kFooterLine, width(), 1), pal.border.color());
    const QFont label = sans(12.5, 500);
    p.setFont(label);
    // The rectangles come from the registry, so the painted buttons and the areas that react to
    // the pointer cannot drift apart.
    if (const auto* cancel = targets_.find(QStringLiteral("emoji-cancel"))) {
        const auto look = SmallButton::colours(pal, SmallButtonKind::Plain);
        QPainterPath path;
        path.addRoundedRect(cancel->rect.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        p.fillPath(path, surface_->hovered() == cancel->id ? pal.hover.color() : look.background);
        if (look.border) {
            p.setPen(QPen(*look.border, 1));
            p.drawPath(path);
        }
        p.setPen(look.label);
        p.drawText(cancel->rect, Qt::AlignCenter, QStringLiteral("Cancel"));
    }
    if (const auto* save = targets_.find(QStringLiteral("emoji-save"))) {
        const auto look = SmallButton::colours(pal, SmallButtonKind::Strong);
        const bool enabled = can_save();
        // Opacity, pen and brush set for this button must not reach the focus ring, which
        // paintEvent() draws next with the same painter.
        p.save();
        if (!enabled) p.setOpacity(0.45);
        QPainterPath path;
        path.addRoundedRect(save->rect, 6, 6);
        p.fillPath(path, enabled && surface_->hovered() == save->id ? pal.strong_hover.color()
                                                                    : look.background);
        p.setPen(look.label);
        if (busy_) {
            // Loading: three dots in place of the label.
            for (int i = -1; i <= 1; ++i) {
                p.setBrush(look.label);
                p.setPen(Qt::NoPen);
                // With centres 7 px apart and a radius of 2, the dots span 18 px about the
                // button's middle. They are dimmed too, as can_save() is false while busy_.
                p.drawEllipse(save->rect.center() + QPointF(i * 7, 0), 2, 2);
            }
        } else {
            p.drawText(save->rect, Qt::AlignCenter, QStringLiteral("Add"));
        }
        p.restore();
    }
}

std::unique_ptr<session::View> make_view(const Client& client,
                                         session::Sink<overlay::OverlayEvent> events) {
    // The editor is made without a parent, so the returned view is what deletes it unless a parent
    // taken on later does so first.
    return std::make_unique<EditorView>(new EmojiEditor(client, std::move(events)));
}

}  // namespace tamsel::ui::emoji_editor
