/*
 * Lays out, paints and hit-tests the composer box: the uploads row on top, the text area, then a
 * toolbar or, while editing, a footer with Cancel and Save. collect_targets() is the hub: it turns
 * the current layout into rects with actions, and painting, mouse handling, tooltips and click()
 * rebuild them before looking one up, so what is drawn and what reacts share one geometry. The
 * pointer, the hovered id, the row's scroll offset and the picker flags carry over from one event
 * to the next. A change of the row's height on resize goes out through updateGeometry() and
 * resized().
 */
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include "ui/composer/composer_internal.hpp"
#include "ui/composer/menus.hpp"
#include "ui/composer/text_area.hpp"
#include "ui/draw.hpp"
#include "ui/emoji_picker/emoji_picker.hpp"
#include "ui/icon.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/message/attachments.hpp"

namespace tamsel::ui::composer {
namespace {

constexpr int kToolbarGap = 2;
constexpr int kToolbarPad = 6;
constexpr int kFooterGap = 8;
constexpr int kFooterPad = 8;

using draw::sans;

// fillPath() takes its colour as an argument and leaves the painter's pen and brush alone, so
// callers may mix this with text drawing.
void rounded(QPainter& p, const QRectF& r, double radius, const QColor& fill) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    p.fillPath(path, fill);
}

struct Icon {
    const char* id;
    const char* path;
};
// The order is the order on screen, left to right. The id is also the target id, so painting,
// hover and click() all find an icon by it.
constexpr Icon kIcons[] = {
    {"attach", "icons/plus.svg"},
    {"format", "icons/bold.svg"},
    {"emoji", "icons/face-slightly-smiling.svg"},
    {"mention", "icons/at-sign.svg"},
};

}  // namespace

// Leaves out the notice, which sizeHint() adds below the box. The top padding and the uploads
// height must match those in place_text_area(), or the text drifts away from the space kept for
// it.
int Composer::box_height() const {
    const int top = editing_ ? kPadTopEditing : kPadTop;
    const int bottom = editing_ ? kTextButtonHeight + kFooterPad : kButton + kToolbarPad;
    return uploads_height() + top + input_->sizeHint().height() + kPadBottom + bottom;
}

QRect Composer::box() const {
    return QRect(0, 0, width(), box_height());
}

// An upload is enough without text. Here it only decides how the send button looks: a click calls
// submit() either way.
bool Composer::has_content() const {
    return !uploads_.empty() || !mentions::blank(input_->logical().text());
}

// The width is held at 0 or more, since a widget narrower than twice kPadX would otherwise give a
// negative one.
void Composer::place_text_area() {
    const int top = uploads_height() + (editing_ ? kPadTopEditing : kPadTop);
    input_->setGeometry(kPadX, top, std::max(0, width() - 2 * kPadX), input_->sizeHint().height());
}

QSize Composer::sizeHint() const {
    return {400, box_height() + (notice_ ? kNoticeHeight : 0)};
}

// The minimum height is the full preferred height, so only the width may be squeezed by a layout.
QSize Composer::minimumSizeHint() const {
    return {120, sizeHint().height()};
}

// Starts from an empty registry on every call, because scrolling, resizing, new uploads and the
// editing mode all move or replace targets. Pointers from an earlier find() or at() must not be
// kept across a call.
void Composer::collect_targets() {
    targets_.clear();
    const QRect b = box();
    const auto add = [&](const QString& id, const QRectF& r, std::function<void()> activate) {
        hit::Target t;
        t.id = id;
        t.rect = r;
        t.cursor = Qt::PointingHandCursor;
        t.activate = std::move(activate);
        targets_.add(std::move(t));
    };
    if (!uploads_.empty()) {
        const auto layout = row_layout();
        const QRectF shown(0, 0, width(), layout.height);
        // Pairs the layout's items with uploads_ by order. It advances before the skip below, so a
        // chip out of view doesn't shift the ones after it.
        std::size_t i = 0;
        for (const auto& placed : layout.items) {
            const auto& upload = uploads_[i++];
            const QPointF offset(0, -uploads_scroll_);
            const QRectF wrapper = placed.wrapper.translated(offset);
            // Chips scrolled out of the row get no target, and the rest are cut to the visible
            // part; otherwise a hidden chip would react over the text area below.
            if (!wrapper.intersects(shown)) continue;
            hit::Target group;
            group.id = uploads::group_id(placed.id);
            // The remove button may stick out of the chip, so the group spans both and the pointer
            // can reach the button without leaving the group.
            group.rect = wrapper.united(placed.remove.translated(offset)).intersected(shown);
            // The chip cuts a long failure short (a picture chip shows none): the whole on hover.
            if (const auto* failed = std::get_if<us::Failed>(&upload.state))
                group.tooltip = attachments::display_name(failed->text);
            targets_.add(std::move(group));
            // The action outlives this loop and its local layout, so it holds a copy of the id,
            // not a reference to the item.
            const std::uint64_t id = placed.id;
            add(uploads::remove_id(id), placed.remove.translated(offset).intersected(shown),
                [this, id] { remove_upload(id); });
        }
    }
    if (!editing_) {
        // QRect::bottom() is one less than top plus height, hence the + 1: in a box 100 high it is
        // 99, and the buttons end at 100 - 6 = 94.
        const double y = b.bottom() + 1 - kToolbarPad - kButton;
        double x = kToolbarPad;
        for (const auto& icon : kIcons) {
            const QString id = QString::fromLatin1(icon.id);
            std::function<void()> activate;
            if (id == QStringLiteral("emoji"))
                activate = [this] {
                    // When the press itself closed the picker, its release must not open it again.
                    // The exchange uses the flag up, so the next click toggles as usual.
                    if (!std::exchange(swallow_picker_click_, false)) toggle_picker();
                };
            if (id == QStringLiteral("attach")) activate = [this] { choose_files(); };
            add(id, QRectF(x, y, kButton, kButton), std::move(activate));
            x += kButton + kToolbarGap;
        }
        add(QStringLiteral("send"), QRectF(b.width() - kToolbarPad - kButton, y, kButton, kButton),
            [this] { submit(); });
    } else {
        const double y = b.bottom() + 1 - kFooterPad - kTextButtonHeight;
        const QFont font = sans(12, 500);
        const QFontMetricsF m(font);
        // 24 is the room beside the label, 12 on either side. The buttons are then placed from the
        // right: with a width of 400, a save_w of 50 and a cancel_w of 62, Save starts at 400 - 8
        // - 50 = 342 and Cancel at 342 - 8 - 62 = 272.
        const double save_w = 24 + m.horizontalAdvance(QStringLiteral("Save"));
        const double cancel_w = 24 + m.horizontalAdvance(QStringLiteral("Cancel"));
        const double save_x = b.width() - kFooterPad - save_w;
        const double cancel_x = save_x - kFooterGap - cancel_w;
        add(QStringLiteral("cancel-edit"), QRectF(cancel_x, y, cancel_w, kTextButtonHeight),
            [this] { emit_event(ce::Cancel{}); });
        add(QStringLiteral("save-edit"), QRectF(save_x, y, save_w, kTextButtonHeight),
            [this] { submit(); });
    }
}

const hit::Registry& Composer::targets() {
    collect_targets();
    return targets_;
}

// Runs a control by id, without a pointer position. It returns false for an id that the present
// layout doesn't have, such as "send" while editing or a chip scrolled out of view. A target
// without an action still counts as found.
bool Composer::click(const QString& id) {
    collect_targets();
    const hit::Target* t = targets_.find(id);
    if (!t) return false;
    if (t->activate) t->activate();
    return true;
}

void Composer::paintEvent(QPaintEvent*) {
    collect_targets();
    const auto& pal = colours();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A pen 1 wide is centred on its path, so the inset of half a pixel makes the border fill
    // exactly the outermost pixels instead of smearing over two.
    const QRectF b = QRectF(box()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath frame;
    frame.addRoundedRect(b, theme::kRadiusLarge, theme::kRadiusLarge);
    p.fillPath(frame, pal.bg.color());
    p.setPen(QPen(pal.border_strong.color(), 1));
    p.drawPath(frame);
    // Comes after the background fill, which would otherwise cover the chips.
    uploads_row(p);

    if (!editing_) {
        for (const auto& icon : kIcons) {
            const QString id = QString::fromLatin1(icon.id);
            const auto* t = targets_.find(id);
            if (!t) continue;
            // An open picker wins over hover, so its button stays marked wherever the pointer is.
            if (picker_ && id == QStringLiteral("emoji"))
                rounded(p, t->rect, 6, pal.selection.color());
            else if (hovered_ == id)
                rounded(p, t->rect, 6, pal.hover.color());
            paint_icon(p, QRectF(t->rect.center() - QPointF(8, 8), QSizeF(16, 16)), icon.path,
                       pal.text_secondary.color());
        }
        if (const auto* send = targets_.find(QStringLiteral("send"))) {
            // Asked once per paint, so that the fill and the arrow agree. content_shown_ keeps the
            // answer that is on screen.
            const bool content = has_content();
            content_shown_ = content;
            rounded(p, send->rect, 6, content ? pal.inverse.color() : pal.hover.color());
            paint_icon(p, QRectF(send->rect.center() - QPointF(8, 8), QSizeF(16, 16)),
                       "icons/arrow-up.svg",
                       content ? pal.on_strong.color() : pal.text_muted.color());
        }
    } else {
        const QFont label = sans(12, 500);
        const auto* cancel = targets_.find(QStringLiteral("cancel-edit"));
        const auto* save = targets_.find(QStringLiteral("save-edit"));
        if (cancel && save) {
            p.setFont(sans(11.5));
            p.setPen(pal.text_muted.color());
            // The hint gets what is left of Cancel: with Cancel at 272 that is 272 - 8 - 8 = 256.
            // In a narrow box it drops to 0 instead of going negative, and the text is elided to
            // fit.
            const double hint_w = std::max(0.0, cancel->rect.left() - kFooterGap - kFooterPad);
            p.drawText(QRectF(kFooterPad, cancel->rect.top(), hint_w, cancel->rect.height()),
                       Qt::AlignLeft | Qt::AlignVCenter,
                       QFontMetricsF(p.font()).elidedText(
                           QStringLiteral("Escape to cancel \u00b7 Enter to save"), Qt::ElideRight,
                           hint_w));
            QPainterPath outline;
            outline.addRoundedRect(cancel->rect.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
            p.setPen(QPen(pal.border_strong.color(), 1));
            p.drawPath(outline);
            p.setFont(label);
            p.setPen(pal.text.color());
            p.drawText(cancel->rect, Qt::AlignCenter, QStringLiteral("Cancel"));
            rounded(p, save->rect, 6, pal.inverse.color());
            p.setPen(pal.on_strong.color());
            p.drawText(save->rect, Qt::AlignCenter, QStringLiteral("Save"));
        }
    }
    // Drawn right under the box, in the kNoticeHeight that sizeHint() adds while there is a
    // notice.
    if (notice_) {
        p.setFont(sans(12));
        p.setPen(pal.text_secondary.color());
        p.drawText(QRectF(kPadX, box_height(), width() - 2 * kPadX, kNoticeHeight),
                   Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(*notice_));
    }
}

void Composer::resizeEvent(QResizeEvent*) {
    // The chips wrap with the width, and the composer's height with them.
    if (const int row = uploads_height(); row != shown_uploads_height_) {
        // Stored before the announcement, so that a resize which follows from it finds the same
        // height and doesn't announce again.
        shown_uploads_height_ = row;
        // A wider row may wrap into fewer lines and have less to scroll, which would leave the old
        // offset past the end.
        uploads_scroll_ = std::clamp(uploads_scroll_, 0.0, max_scroll());
        updateGeometry();
        Q_EMIT resized();
    }
    // Needed even when the row kept its height, since the text area's width follows the widget's.
    place_text_area();
    place_menu();
}

void Composer::moveEvent(QMoveEvent*) {
    place_menu();
}

// Tracks two things: the upload group under the pointer, which decides where uploads_row() draws a
// remove button, and the control under it, which decides highlight and cursor. It repaints only
// when one of them changes.
void Composer::mouseMoveEvent(QMouseEvent* event) {
    const auto group_at = [this](const std::optional<QPointF>& at) {
        const hit::Target* t = at ? targets_.at(*at) : nullptr;
        return t && t->id.startsWith(QStringLiteral("upload-")) ? t->id : QString();
    };
    collect_targets();
    // Read before pointer_ is overwritten, and against the fresh targets, so that both positions
    // are judged by the same layout.
    const QString before = group_at(pointer_);
    pointer_ = event->position();
    if (group_at(pointer_) != before) update();
    const hit::Target* t = targets_.at(event->position(), true);
    const QString id = t ? t->id : QString();
    setCursor(t ? t->cursor : Qt::ArrowCursor);
    if (id != hovered_) {
        hovered_ = id;
        update();
    }
}

void Composer::mousePressEvent(QMouseEvent* event) {
    collect_targets();
    // Moves the picker flag over to this press. A press that didn't close the picker sets it to
    // false, so an old value can't carry over.
    swallow_picker_click_ = std::exchange(press_closed_picker_, false);
    clicks_.press(targets_, event->position());
    // A press anywhere in the box but on a control puts the cursor in the text.
    if (!targets_.at(event->position(), true)) focus();
}

void Composer::mouseReleaseEvent(QMouseEvent* event) {
    collect_targets();
    clicks_.release(targets_, event->position());
    // Cleared after the release has been handled, because the emoji action reads it. If the
    // release landed elsewhere, a later click() by id would otherwise be swallowed.
    swallow_picker_click_ = false;
}

void Composer::wheelEvent(QWheelEvent* event) {
    const double most = max_scroll();
    // With nothing to scroll, or with the pointer below the row, the event is ignored so that Qt
    // can offer it to the parent.
    if (most <= 0 || event->position().y() >= uploads_height()) {
        event->ignore();
        return;
    }
    const QPoint pixels = event->pixelDelta();
    // Touchpads may report pixels, which are used as they are. A wheel notch is 120 units and
    // moves 48 pixels: one notch up takes an offset of 60 to 12, and a second one stops at 0.
    const double step = pixels.isNull() ? event->angleDelta().y() / 120.0 * 48 : pixels.y();
    uploads_scroll_ = std::clamp(uploads_scroll_ - step, 0.0, most);
    event->accept();
    update();
}

void Composer::leaveEvent(QEvent*) {
    // Without the reset, uploads_row() would keep drawing the remove button on the chip the
    // pointer was last over.
    if (pointer_) {
        pointer_.reset();
        update();
    }
    if (!hovered_.isEmpty()) {
        hovered_.clear();
        update();
    }
}

bool Composer::event(QEvent* event) {
    // Menus must not stay open for a composer that is hidden or moved to another parent. The event
    // still goes on to QWidget below.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Hide) close_menus();
    if (event->type() == QEvent::ToolTip) {
        // The tooltip depends on the target under the pointer, so it is handled here in full and
        // QWidget's own single tooltip isn't used.
        collect_targets();
        hit::show_tooltip(targets_, *static_cast<QHelpEvent*>(event), this);
        return true;
    }
    return QWidget::event(event);
}

}  // namespace tamsel::ui::composer
