#include "ui/form/form.hpp"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include "ui/icon.hpp"
#include "ui/markup/fonts.hpp"

namespace tamsel::ui::form {
namespace {

using tamsel_core::client::Client;

constexpr double kSide = 20;
constexpr double kButtonPadding = 12;
constexpr double kControlPadding = 8;
constexpr double kButtonGap = 8;

QPainterPath rounded(const QRectF& r, double radius) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

double advance(const QFont& f, const QString& text) {
    return std::ceil(QFontMetricsF(f).horizontalAdvance(text));
}

QFont button_font() {
    return px_font(13, 500);
}

double button_width(const Button& b) {
    // A loading button grows by the 12 px spinner and its 6 px gap: a label of 50 px gives 50 + 24
    // = 74, or 92 while loading. paint_footer moves the label by the same 18 px.
    return advance(button_font(), b.label) + 2 * kButtonPadding + (b.loading ? 12 + 6 : 0);
}

void paint_spinner(QPainter& p, const QRectF& r, const QColor& colour) {
    p.save();
    QPen pen(colour, 1.5);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawArc(r.adjusted(1, 1, -1, -1), 90 * 16, -270 * 16);
    p.restore();
}

}  // namespace

StoreReader engine_reader(const Client& client) {
    // The store handle lives until read returns, so the reader must copy what it needs and keep no
    // reference.
    return [client](const std::function<void(const tamsel_core::store::Store&)>& read) {
        const auto store = client.store();
        read(*store);
    };
}

QFont px_font(double px, int weight) {
    return theme::pixel_font(markup::sans_family(), px, weight);
}

QString qt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A refusal shows the server's message; an RPC error of another kind, or Forbidden with
// forbidden_too off, falls through to the fallback like a failure without an RPC error.
std::string failure_text(const tamsel_core::client::ClientError& error, std::string_view fallback,
                         bool forbidden_too) {
    namespace re = tamsel_proto::rpc::rpc_error;
    if (error.kind == tamsel_core::client::ClientError::Kind::Rpc && error.rpc) {
        if (const auto* f = std::get_if<re::Forbidden>(&*error.rpc); f && forbidden_too)
            return f->message;
        if (const auto* i = std::get_if<re::Invalid>(&*error.rpc)) return i->message;
    }
    return std::string(fallback);
}

Dialog::Dialog(const QString& id, int width, session::Sink<overlay::OverlayEvent> events,
               QWidget* parent)
    : QWidget(parent), events_(std::move(events)), width_(width - 2) {
    setObjectName(id);
    setMouseTracking(true);
    // Click focus keeps the dialog itself out of the Tab order, yet a click on its background
    // brings the keys here, so Escape still works.
    setFocusPolicy(Qt::ClickFocus);
    keys_ = new focus::Targets(*this);
    setFixedWidth(width_);
    connect(&theme::Appearance::global(), &theme::Appearance::changed, this, [this] { refresh(); });
}

Dialog::~Dialog() {
    // The inputs are child widgets and outlive this body; taking the filter off stops their last
    // events from reaching a half-destroyed dialog.
    for (const auto& input : inputs_)
        if (input) input->removeEventFilter(this);
}

QSize Dialog::sizeHint() const {
    return {width_, height()};
}

void Dialog::watch(const Client& client) {
    changes_ = ChangeQueue::make(this, [this](const ChangeSet& changes) { on_changes(changes); });
    changes_->listen(client);
}

void Dialog::capture_keys(QObject* child) {
    child->installEventFilter(this);
}

void Dialog::emit_event(overlay::OverlayEvent event) {
    // The session may drop the dialog while it handles the event: the sink runs from a copy.
    if (!events_) return;
    const auto sink = events_;
    sink(std::move(event));
}

QLineEdit* Dialog::make_input(const QString& id, const QString& placeholder, const QString& text) {
    auto* input = new QLineEdit(this);
    input->setObjectName(id);
    input->setPlaceholderText(placeholder);
    // The field's label is painted; what the input asks for names it.
    input->setAccessibleName(placeholder);
    input->setText(text);
    input->setFrame(false);
    input->setFont(px_font(14));
    QPalette colours = input->palette();
    colours.setColor(QPalette::Base, Qt::transparent);
    input->setPalette(colours);
    input->installEventFilter(this);
    // textEdited leaves out setText, so text set by code does not call on_edited.
    connect(input, &QLineEdit::textEdited, this, [this, input] { on_edited(input); });
    inputs_.push_back(input);
    return input;
}

// Needed again at every layout, since refresh empties boxes_. For a box from 20 to 498 the field
// starts at 32, or at 45 after a leading text 9 px wide, and ends at 486; 1 px stays free above
// and below for the border.
void Dialog::place_input(QLineEdit* input, const QRectF& box, Leading leading) {
    double left = box.left() + 12;
    if (leading.icon)
        left += kIconPx + 8;
    else if (!leading.text.isEmpty())
        left += advance(px_font(14), leading.text) + 4;
    input->setGeometry(
        QRectF(left, box.top() + 1, box.right() - 12 - left, box.height() - 2).toAlignedRect());
    input->show();
    boxes_.push_back({input, box, std::move(leading)});
}

void Dialog::refresh() {
    // Placing inputs or moving the focus can lead back here. The nested call is dropped, not
    // queued, as it would clear the lists being filled.
    if (laying_out_) return;
    laying_out_ = true;
    targets_.clear();
    boxes_.clear();
    header_ = header();
    const double w = width_;
    add_target(
        {header_.close_id, 0,
         QRectF(w - 12 - kCloseSide, (kHeaderHeight - kCloseSide) / 2.0, kCloseSide, kCloseSide),
         Qt::PointingHandCursor, QString(), [this] { close_dialog(); }, QStringLiteral("Close")});
    // The bottom is rounded up so that the footer's 1 px line falls on whole pixels. footer is
    // asked after the body and so can depend on what its layout worked out.
    footer_top_ = std::ceil(lay_out_body(kHeaderHeight, kSide, w - 2 * kSide));
    footer_ = footer();
    const double row = footer_top_ + 1 + 12;
    if (footer_.left) {
        const auto& c = *footer_.left;
        const double cw = advance(button_font(), c.label) + 2 * kControlPadding;
        add_target({c.id, 0, QRectF(kSide, row, cw, kButtonHeight), Qt::PointingHandCursor,
                    QString(), c.act, c.label});
    }
    double right = w - kSide;
    // Laid from the right, last button first: with w at 518 a last button of 74 px spans 424 to
    // 498, and the one before it ends at 416.
    for (auto it = footer_.buttons.rbegin(); it != footer_.buttons.rend(); ++it) {
        const double bw = button_width(*it);
        const QRectF r(right - bw, row, bw, kButtonHeight);
        const bool live = it->enabled && !it->loading;
        add_target({it->id, 0, r, live ? Qt::PointingHandCursor : Qt::ArrowCursor, QString(),
                    live ? it->act : std::function<void()>(), it->label});
        right -= bw + kButtonGap;
    }
    setFixedHeight(static_cast<int>(footer_top_) + kFooterHeight);
    // Comes after the targets and inputs are placed, because sync orders both by position.
    keys_->sync(targets_);
    laying_out_ = false;
    update();
}

const Button* Dialog::button(const QString& id) const {
    for (const auto& b : footer_.buttons)
        if (b.id == id) return &b;
    return nullptr;
}

bool Dialog::click(const QString& id) {
    const auto* t = targets_.find(id);
    if (!t) return click_other(id);
    if (!t->activate) return false;
    // The action may refresh, which empties targets_ and would destroy the function while it runs;
    // the copy outlives that.
    const auto activate = t->activate;
    activate();
    return true;
}

void Dialog::paint_label(QPainter& p, const QRectF& rect, const QString& text,
                         const theme::Palette& palette, const QString& suffix) {
    const QFont f = px_font(13, 500);
    p.setFont(f);
    p.setPen(palette.text.color());
    p.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, text);
    if (suffix.isEmpty()) return;
    const double x = rect.left() + advance(f, text) + 4;
    p.setFont(px_font(13));
    p.setPen(palette.text_muted.color());
    p.drawText(QRectF(x, rect.top(), std::max(0.0, rect.right() - x), rect.height()),
               Qt::AlignLeft | Qt::AlignVCenter, suffix);
}

namespace {

// Lays the text out in lines of `width`, each `line` px high; calls `each` per line.
template <class Each>
double lay_lines(const QString& text, const QFont& f, double line, double width, Each&& each) {
    // Newlines from the server break lines as typed, never as markup.
    const QStringList paragraphs = text.split(QLatin1Char('\n'));
    // Runs on across paragraphs and ends as the total height, so measuring and painting through
    // this one function agree: "a", an empty line and "b" at 20 px give 60.
    double y = 0;
    for (const auto& paragraph : paragraphs) {
        QTextLayout layout(paragraph, f);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine l = layout.createLine(); l.isValid(); l = layout.createLine()) {
            // Kept at 1 px or more, as a narrow rectangle could otherwise give a zero or negative
            // width.
            l.setLineWidth(std::max(1.0, width));
            l.setPosition(QPointF(0, 0));
        }
        layout.endLayout();
        for (int i = 0; i < layout.lineCount(); ++i) {
            each(layout, layout.lineAt(i), y);
            y += line;
        }
        if (layout.lineCount() == 0) y += line;
    }
    return y;
}

}  // namespace

double Dialog::lines_height(const QString& text, double px, double line, double width, int weight) {
    return lay_lines(text, px_font(px, weight), line, width, [](auto&, auto, double) {});
}

void Dialog::paint_lines(QPainter& p, const QRectF& rect, const QString& text, double px,
                         double line, const QColor& colour, int weight) {
    p.save();
    p.setPen(colour);
    p.setClipRect(rect, Qt::IntersectClip);
    lay_lines(text, px_font(px, weight), line, rect.width(),
              [&](QTextLayout&, QTextLine l, double y) {
                  l.draw(&p, QPointF(rect.left(),
                                     rect.top() + y + (line - l.height()) / 2 - l.position().y()));
              });
    p.restore();
}

void Dialog::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& palette = theme::tokens().palette();
    p.fillRect(rect(), palette.surface.color());
    paint_header(p, palette);
    for (const auto& box : boxes_) {
        const bool focused = box.input && box.input->hasFocus();
        // A 1 px stroke centred half a pixel in fills whole pixels instead of blurring over two.
        const QRectF r = box.rect.adjusted(0.5, 0.5, -0.5, -0.5);
        p.fillPath(rounded(r, 6), palette.bg.color());
        p.setPen(QPen((focused ? palette.strong : palette.border).color(), 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(rounded(r, 6));
        if (box.leading.icon) {
            paint_icon(
                p,
                QRectF(box.rect.left() + 12, box.rect.center().y() - kIconPx / 2, kIconPx, kIconPx),
                box.leading.icon, palette.text_muted.color());
        } else if (!box.leading.text.isEmpty()) {
            p.setFont(px_font(14));
            p.setPen(palette.text_muted.color());
            p.drawText(QRectF(box.rect.left() + 12, box.rect.top(), 40, box.rect.height()),
                       Qt::AlignLeft | Qt::AlignVCenter, box.leading.text);
        }
    }
    // The body goes over the input boxes, and the focus ring comes last so that nothing painted
    // here covers it.
    paint_body(p, palette);
    paint_footer(p, palette);
    keys_->paint(p, 6);
}

void Dialog::paint_header(QPainter& p, const theme::Palette& palette) const {
    // Leaves 12 px before the close button: at a width of 518 the text has 446 px and ends at 466,
    // and the button starts at 478.
    const double text_w = width_ - kSide - 12 - kCloseSide - 12;
    const QFont title = px_font(15, 600);
    const QFont sub = px_font(12);
    p.setPen(palette.text.color());
    p.setFont(title);
    // A title alone is centred, at (52 - 20) / 2 = 16; with a subtitle the two lines take 8 to 28
    // and 28 to 44.
    const double top = header_.subtitle.isEmpty() ? (kHeaderHeight - 20) / 2.0 : 8;
    p.drawText(QRectF(kSide, top, text_w, 20), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(title).elidedText(header_.title, Qt::ElideRight, text_w));
    if (!header_.subtitle.isEmpty()) {
        p.setFont(sub);
        p.setPen(palette.text_muted.color());
        p.drawText(QRectF(kSide, top + 20, text_w, 16), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(sub).elidedText(header_.subtitle, Qt::ElideRight, text_w));
    }
    if (const auto* close = targets_.find(header_.close_id)) {
        if (hovered(header_.close_id)) p.fillPath(rounded(close->rect, 6), palette.hover.color());
        const QPointF c = close->rect.center();
        paint_icon(p, QRectF(c.x() - kIconPx / 2, c.y() - kIconPx / 2, kIconPx, kIconPx),
                   "icons/x.svg", palette.text_secondary.color());
    }
}

void Dialog::paint_footer(QPainter& p, const theme::Palette& palette) const {
    p.fillRect(QRectF(0, footer_top_, width_, 1), palette.border.color());
    const QFont f = button_font();
    p.setFont(f);
    if (footer_.left) {
        const auto& c = *footer_.left;
        if (const auto* t = targets_.find(c.id)) {
            if (hovered(c.id))
                p.fillPath(rounded(t->rect, 6),
                           (c.danger ? palette.danger_soft : palette.hover).color());
            p.setPen((c.danger ? palette.danger : palette.text).color());
            p.drawText(t->rect, Qt::AlignCenter, c.label);
        }
    }
    for (const auto& b : footer_.buttons) {
        const auto* t = targets_.find(b.id);
        if (!t) continue;
        const QRectF r = t->rect;
        p.save();
        // A loading button keeps full opacity even when disabled, so its spinner stays clear. The
        // save and restore around the button confine the opacity to it.
        if (!b.enabled && !b.loading) p.setOpacity(0.45);
        const bool primary = b.style == Style::Primary;
        QColor fill = (primary ? palette.strong : palette.surface).color();
        if (primary && hovered(b.id) && b.enabled && !b.loading)
            fill = palette.strong_hover.color();
        if (!primary && hovered(b.id) && b.enabled) fill = palette.hover.color();
        p.fillPath(rounded(r, 6), fill);
        if (!primary) {
            p.setPen(QPen(palette.border_strong.color(), 1));
            p.setBrush(Qt::NoBrush);
            p.drawPath(rounded(r.adjusted(0.5, 0.5, -0.5, -0.5), 6));
        }
        const QColor ink = (primary ? palette.on_strong : palette.text).color();
        double x = r.left() + kButtonPadding;
        if (b.loading) {
            paint_spinner(p, QRectF(x, r.center().y() - 6, 12, 12), ink);
            x += 12 + 6;
        }
        p.setPen(ink);
        p.setFont(f);
        p.drawText(QRectF(x, r.top(), r.right() - x, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   b.label);
        p.restore();
    }
}

bool Dialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            on_escape();
            return true;
        }
        auto* input = qobject_cast<QLineEdit*>(watched);
        if (input && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            on_enter(input);
            return true;
        }
    }
    // The border that marks a focused field is painted by the dialog, so it has to repaint when a
    // field gains or loses the focus.
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) update();
    return QWidget::eventFilter(watched, event);
}

void Dialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        on_escape();
        return;
    }
    QWidget::keyPressEvent(event);
}

void Dialog::update_hover(QPointF at) {
    const auto* target = targets_.at(at, true);
    setCursor(target ? target->cursor : Qt::ArrowCursor);
    const QString id = target ? target->id : QString();
    // The cursor is set at each move, but the repaint waits for another id, so moving within one
    // button costs no painting.
    if (id != hovered_) {
        hovered_ = id;
        update();
    }
}

void Dialog::mouseMoveEvent(QMouseEvent* event) {
    update_hover(event->position());
}

void Dialog::leaveEvent(QEvent*) {
    if (!hovered_.isEmpty()) {
        hovered_.clear();
        update();
    }
}

void Dialog::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) clicks_.press(targets_, event->position());
}

void Dialog::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) clicks_.release(targets_, event->position());
}

void Dialog::resizeEvent(QResizeEvent*) {
    update();
}

bool Dialog::event(QEvent* event) {
    // Accepted and dropped: left unaccepted, Qt would offer it to the parent widgets.
    if (event->type() == QEvent::ToolTip) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void Dialog::close_after(const tamsel_core::client::Client& client,
                         boost::asio::awaitable<tamsel_core::client::Outcome<std::monostate>> work,
                         Pending pending) {
    // Returning false tells request not to refresh, since the session may already have deleted the
    // dialog while handling the close event. On failure this callback is not run, and the dialog
    // stays open with its error set.
    request(*this, client, std::move(work), pending, [this](std::monostate) {
        close_dialog();
        return false;
    });
}

}  // namespace tamsel::ui::form
