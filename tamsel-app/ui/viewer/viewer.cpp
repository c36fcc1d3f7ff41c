/*
 * Shows one picture at a time and turns clicks and keys into steps, file operations or a request
 * to close. The shared state is `index_`, which `current()` turns into a file or null; painting,
 * the file operations and input check that before acting. File operations obtain a local path
 * through `with_local_copy()` and continue on the UI thread, independent of the viewer's lifetime.
 * Pixels come from `Media`, whose change signal causes a repaint. `place()` has to follow a size
 * change, because painting measures the title's room from a button's position.
 */
#include "ui/viewer/viewer.hpp"

#include <algorithm>
#include <utility>

#include <QCoreApplication>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QThreadPool>

#include "app/theme.hpp"
#include "platform/desktop.hpp"
#include "ui/icon.hpp"
#include "ui/markup/line_text.hpp"
#include "ui/media/media.hpp"
#include "ui/viewer/download.hpp"

namespace tamsel::ui::viewer {
namespace {

using tamsel_core::client::Client;
using tamsel_core::client::Outcome;
using tamsel_proto::model::FileInfo;
namespace fs = std::filesystem;
namespace desktop = platform::desktop;

QColor white(double alpha) {
    QColor c(255, 255, 255);
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}

// Both parameters are taken by value so that they live in the coroutine's frame; references could
// dangle once the caller returns while the work is suspended.
boost::asio::awaitable<Outcome<fs::path>> open_with(Client client, FileInfo file) {
    co_return co_await client.open_file(std::move(file));
}

// The key names the viewer answers to.
std::string_view key_name(const QKeyEvent& event) {
    // With Ctrl, Shift or another modifier held the name is empty, which `on_key()` refuses, so
    // the event goes on to the base class. The keypad flag is let through because Qt also sets it
    // for keys on the keypad.
    if (event.modifiers() & ~(Qt::KeypadModifier)) return {};
    switch (event.key()) {
        case Qt::Key_Escape:
            return "escape";
        case Qt::Key_Left:
            return "left";
        case Qt::Key_Right:
            return "right";
        case Qt::Key_Space:
            return "space";
        default:
            return {};
    }
}

// Starts the local copy of `file` and hands its path to `then` on the UI thread; the
// application is the context, so closing the viewer does not cancel it.
template <class Then>
void with_local_copy(const Files& files, const FileInfo& file, Then then) {
    // `then` can run after the viewer is gone, so it must not capture the viewer or a pointer into
    // its files. A failed outcome drops it without a call.
    spawn(QCoreApplication::instance(), files.runner, files.open(file),
          [then = std::move(then)](Outcome<fs::path> outcome) {
              if (outcome) then(*outcome);
          });
}

}  // namespace

// `icon_` is a view, so the text behind `icon` must outlive the button; the string literals passed
// in this code do.
RoundButton::RoundButton(const QString& id, std::string_view icon, std::optional<QColor> resting,
                         QWidget* parent)
    : QWidget(parent), icon_(icon), resting_(std::move(resting)) {
    setObjectName(id);
    setFixedSize(kSize, kSize);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

void RoundButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Hovering replaces the resting fill instead of adding to it; with neither, only the icon is
    // drawn.
    const std::optional<QColor> fill = hovered_ ? std::optional<QColor>(white(0.14)) : resting_;
    if (fill) {
        p.setPen(Qt::NoPen);
        p.setBrush(*fill);
        p.drawRoundedRect(QRectF(rect()), theme::kRadius, theme::kRadius);
    }
    const double at = (kSize - kIconSize) / 2;
    paint_icon(p, QRectF(at, at, kIconSize, kIconSize), icon_, white(0.92));
}

void RoundButton::enterEvent(QEnterEvent*) {
    hovered_ = true;
    update();
}

void RoundButton::leaveEvent(QEvent*) {
    hovered_ = false;
    update();
}

void RoundButton::mousePressEvent(QMouseEvent* event) {
    // A press of another button while the left one is held clears the flag, so the left release
    // that follows is no click. Accepting the event keeps it from the viewer, where a press beside
    // the picture closes.
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void RoundButton::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = pressed_ && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    pressed_ = false;
    // Emitted last, with the flag already reset: a handler may lead to this button's deletion, so
    // no member may be touched afterwards.
    if (click) Q_EMIT clicked();
}

Files Files::of(const Client& client) {
    // The lambda keeps its own `Client`, so the service does not depend on the reference passed
    // in.
    return {on_engine(client),
            [client](FileInfo file) { return open_with(client, std::move(file)); }};
}

// A side counts as known when it holds a value, even zero; `display_scale()` treats a zero side as
// 1 to avoid dividing by it.
std::vector<FileInfo> pictures_of(const std::vector<FileInfo>& files) {
    std::vector<FileInfo> pictures;
    for (const auto& f : files)
        if (f.width && f.height) pictures.push_back(f);
    return pictures;
}

double display_scale(QSizeF viewport, QSizeF natural) {
    const double w = natural.width() > 0 ? natural.width() : 1;
    const double h = natural.height() > 0 ? natural.height() : 1;
    const double room_w = std::max(viewport.width() - 144, 100.0);
    const double room_h = std::max(viewport.height() - 128, 100.0);
    // The tighter side decides. A 3424×1344 picture in a 1000×800 viewport has 856×672 of room,
    // giving 0.25 and 0.5, so it shows at 0.25; a 100×100 picture stays at 1.
    return std::min({room_w / w, room_h / h, 1.0});
}

QColor backdrop_colour() {
    return QColor(0x0a, 0x0c, 0x0e, 240);
}

Viewer::Viewer(std::vector<FileInfo> files, std::size_t index, QString caption, media::Media* media,
               Files files_service, QWidget* parent)
    : QWidget(parent),
      files_(std::move(files)),
      index_(index),
      caption_(markup::clean_line(caption.toStdString())),
      media_(media),
      service_(std::move(files_service)) {
    setObjectName(QStringLiteral("viewer"));
    setFocusPolicy(Qt::StrongFocus);
    // The backdrop has an alpha of 240, so what lies beneath shows through and Qt must not treat
    // this widget as painting every pixel opaquely.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    quick_look_ = new RoundButton(QStringLiteral("viewer-quick-look"), "icons/eye.svg", {}, this);
    open_ = new RoundButton(QStringLiteral("viewer-open"), "icons/external-link.svg", {}, this);
    download_ = new RoundButton(QStringLiteral("viewer-download"), "icons/download.svg", {}, this);
    close_ = new RoundButton(QStringLiteral("viewer-close"), "icons/x.svg", {}, this);
    connect(quick_look_, &RoundButton::clicked, this, &Viewer::quick_look);
    connect(open_, &RoundButton::clicked, this, &Viewer::open_in_app);
    connect(download_, &RoundButton::clicked, this, &Viewer::download);
    connect(close_, &RoundButton::clicked, this, &Viewer::close_requested);
    // With one picture both pointers stay null, which `place()` relies on to skip them.
    if (files_.size() > 1) {
        prev_ = new RoundButton(QStringLiteral("viewer-prev"), "icons/chevron-left.svg",
                                white(0.08), this);
        next_ = new RoundButton(QStringLiteral("viewer-next"), "icons/chevron-right.svg",
                                white(0.08), this);
        connect(prev_, &RoundButton::clicked, this, [this] { step(-1); });
        connect(next_, &RoundButton::clicked, this, [this] { step(+1); });
    }
    // An out-of-range position draws nothing at all.
    if (!current())
        for (auto* child : findChildren<RoundButton*>()) child->hide();
    // `media_` is a guarded pointer that turns null if `Media` is destroyed, so painting tests it
    // again. The overload is named because `update` has several.
    if (media_) connect(media_, &media::Media::changed, this, qOverload<>(&QWidget::update));
    place();
}

// The pointer leads into `files_`, which does not change after construction, but it ends with the
// viewer. Work that outlives the viewer needs a copy of what it uses.
const FileInfo* Viewer::current() const {
    return index_ < files_.size() ? &files_[index_] : nullptr;
}

QString Viewer::caption_line() const {
    if (files_.size() <= 1) return caption_;
    // `arg` applies to the literal alone, before the caption is joined, so a "%1" inside a caption
    // stays as written.
    return caption_ + QStringLiteral(" · %1 of %2").arg(index_ + 1).arg(files_.size());
}

QRect Viewer::picture_rect() const {
    const FileInfo* file = current();
    if (!file) return {};
    const QSizeF natural(file->width.value_or(1), file->height.value_or(1));
    const double s = display_scale(QSizeF(size()), natural);
    // Fractions are cut off, and each side is held at 1 so that a very long, thin picture does not
    // vanish.
    const QSize shown(std::max(1, static_cast<int>(natural.width() * s)),
                      std::max(1, static_cast<int>(natural.height() * s)));
    // The bar's height is also left free at the bottom, which centres the picture in the whole
    // window. At 1000×800 the stage is 688 high from y = 56, so a picture shown at 856×336 lands
    // at (72, 232).
    const QRect stage(0, kBarHeight, width(), std::max(0, height() - 2 * kBarHeight));
    return QRect(stage.left() + (stage.width() - shown.width()) / 2,
                 stage.top() + (stage.height() - shown.height()) / 2, shown.width(),
                 shown.height());
}

void Viewer::place() {
    // Buttons are laid from the right edge inwards. At a width of 1000 they stand at x = 944, 900,
    // 856 and 812, the last being quick look, which bounds the title.
    int x = width() - kBarPadding - RoundButton::kSize;
    const int y = (kBarHeight - RoundButton::kSize) / 2;
    for (auto* b : {close_, download_, open_, quick_look_}) {
        b->move(x, y);
        x -= RoundButton::kSize + kGap;
    }
    if (prev_ && next_) {
        const int stage_mid = kBarHeight + std::max(0, height() - 2 * kBarHeight) / 2;
        prev_->move(kSideInset, stage_mid - RoundButton::kSize / 2);
        next_->move(width() - kSideInset - RoundButton::kSize, stage_mid - RoundButton::kSize / 2);
    }
}

// A known key counts as consumed even when it changes nothing, such as an arrow with a single
// picture, so it does not travel on to a parent.
bool Viewer::on_key(std::string_view key) {
    if (key == "escape") {
        Q_EMIT close_requested();
    } else if (key == "left") {
        step(-1);
    } else if (key == "right") {
        step(+1);
    } else if (key == "space") {
        quick_look();
    } else {
        return false;
    }
    return true;
}

void Viewer::step(int by) {
    const auto n = static_cast<std::ptrdiff_t>(files_.size());
    if (n < 2) return;
    const auto at = static_cast<std::ptrdiff_t>(index_) + by;
    // `%` keeps the sign of its left side in C++, so n is added before the second one. With three
    // pictures, stepping back from 0 gives -1, then 2; stepping on from 2 gives 3, then 0.
    index_ = static_cast<std::size_t>(((at % n) + n) % n);
    update();
}

void Viewer::quick_look() {
    const FileInfo* file = current();
    if (!file) return;
    with_local_copy(service_, *file, [](const fs::path& path) {
        // When the desktop reports that it could not preview the file, the file is opened in its
        // application instead.
        if (!desktop::quick_look(path)) desktop::open_file(path);
    });
}

void Viewer::open_in_app() {
    const FileInfo* file = current();
    if (!file) return;
    with_local_copy(service_, *file, [](const fs::path& path) { desktop::open_file(path); });
}

void Viewer::download() {
    const FileInfo* file = current();
    if (!file) return;
    // The name is copied now, as `file` may be gone when the path arrives. It is passed on raw;
    // `save_copy()` makes it fit for a file name.
    with_local_copy(service_, *file, [name = file->name](const fs::path& path) {
        const auto folder = download_folder();
        if (!folder) return;
        // The copy blocks, so it runs off the UI thread; the file manager is asked on it.
        QThreadPool::globalInstance()->start([path, folder = *folder, name] {
            // Without a saved path nothing is posted, so a failed copy opens no folder.
            if (auto saved = save_copy(path, folder, name))
                detail::post(QCoreApplication::instance(),
                             [saved = *saved] { desktop::show_in_folder(saved); });
        });
    });
}

void Viewer::paintEvent(QPaintEvent*) {
    const FileInfo* file = current();
    if (!file) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.fillRect(rect(), backdrop_colour());

    // The title block: the name over the caption line, between the padding and the buttons.
    const double left = kBarPadding;
    // At a width of 1000 the title ends at 812 − 8 = 804 and has 784 px of room; in a very narrow
    // window the room is held at zero.
    const double right = quick_look_->x() - kGap;
    const double room = std::max(0.0, right - left);
    const QString family = theme::ui_font().family();
    const QFont name_font = theme::pixel_font(family, 14, 600);
    const QFont caption_font = theme::pixel_font(family, 12);
    const QFontMetricsF name_metrics(name_font);
    const QFontMetricsF caption_metrics(caption_font);
    const double block = name_metrics.height() + caption_metrics.height();
    const double top = (kBarHeight - block) / 2;
    p.setFont(name_font);
    p.setPen(white(0.95));
    p.drawText(QRectF(left, top, room, name_metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
               markup::elided_line(name_font, markup::clean_line(file->name), room));
    p.setFont(caption_font);
    p.setPen(white(0.60));
    p.drawText(QRectF(left, top + name_metrics.height(), room, caption_metrics.height()),
               Qt::AlignLeft | Qt::AlignVCenter,
               markup::elided_line(caption_font, caption_line(), room));

    const QRect frame = picture_rect();
    // Without `Media` the backdrop and title still appear; only the picture is left out.
    if (!media_) return;
    QPainterPath clip;
    clip.addRoundedRect(QRectF(frame), kFrameRadius, kFrameRadius);
    // Set after the title is drawn, since from here on everything outside the rounded frame is cut
    // off.
    p.setClipPath(clip);
    // The placeholder covers the frame; the picture, once decoded, fits inside it.
    const QImage placeholder = media_->placeholder(*file);
    if (!placeholder.isNull()) {
        // Expanding keeps the proportions and lets the longer side run over. A square placeholder
        // on an 856×336 frame becomes 856×856, and the clip removes the excess above and below.
        const QSizeF cover =
            QSizeF(placeholder.size()).scaled(QSizeF(frame.size()), Qt::KeepAspectRatioByExpanding);
        // `QRect::center()` gives a whole-pixel position, so half a pixel is added to reach the
        // middle of that pixel.
        const QRectF at(QPointF(frame.center()) - QPointF(cover.width(), cover.height()) / 2 +
                            QPointF(0.5, 0.5),
                        cover);
        p.drawImage(at, placeholder);
    }
    // The size is asked for in device pixels so the picture stays sharp on a dense screen: an
    // 856×336 frame at a ratio of 2 wants 1712×672.
    const QSize wanted = (QSizeF(frame.size()) * devicePixelRatioF()).toSize();
    const QImage image = media_->image(*file, media::kViewerSize, wanted);
    // While there is no image the placeholder stays visible; the change signal connected in the
    // constructor brings the next attempt.
    if (!image.isNull()) {
        const QSizeF fit = QSizeF(image.size()).scaled(QSizeF(frame.size()), Qt::KeepAspectRatio);
        const QRectF at(QPointF(frame.x() + (frame.width() - fit.width()) / 2,
                                frame.y() + (frame.height() - fit.height()) / 2),
                        fit);
        p.drawImage(at, image);
    }
}

void Viewer::resizeEvent(QResizeEvent*) {
    place();
}

void Viewer::keyPressEvent(QKeyEvent* event) {
    // With no current picture even Escape is passed on, so an empty viewer does not swallow keys.
    if (current() && on_key(key_name(*event))) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void Viewer::mousePressEvent(QMouseEvent* event) {
    // Accepted whatever the button, so a press does not reach a parent widget; only a left press
    // can close.
    event->accept();
    if (event->button() != Qt::LeftButton || !current()) return;
    const QPoint at = event->position().toPoint();
    // The top bar and the picture hold presses; the backdrop closes.
    if (at.y() < kBarHeight || picture_rect().contains(at)) return;
    Q_EMIT close_requested();
}

void Viewer::showEvent(QShowEvent*) {
    // Key events go to the widget with focus, so the shortcuts work at once without a click first.
    setFocus(Qt::OtherFocusReason);
}

Viewer* open_pictures(const std::vector<FileInfo>& files, std::size_t index, QString caption,
                      media::Media* media, Files files_service, QWidget* parent) {
    auto pictures = pictures_of(files);
    if (pictures.empty()) return nullptr;
    // `index` counts among the pictures, not the files given, because it is applied after the
    // filtering: 5 with two pictures becomes 1. The empty case has returned already, so the
    // subtraction cannot wrap. With a null parent the caller owns the viewer.
    const std::size_t at = std::min(index, pictures.size() - 1);
    return new Viewer(std::move(pictures), at, std::move(caption), media, std::move(files_service),
                      parent);
}

}  // namespace tamsel::ui::viewer
