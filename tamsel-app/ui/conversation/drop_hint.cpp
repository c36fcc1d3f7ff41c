/*
 * Filters a drag down to local file paths, names the conversation it would go to, and draws the
 * hint over the parent widget. show_over sets the text, fits the hint to the parent and raises it;
 * from then on an event filter on the parent keeps the size right until the hint is hidden.
 */
#include "ui/conversation/drop_hint.hpp"

#include <QEvent>
#include <QFontMetrics>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>

#include "app/theme.hpp"
#include "ui/icon.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/markup/line_text.hpp"
#include "ui/names/names.hpp"

namespace tamsel::ui::timeline {
namespace {

constexpr int kInset = 8;
constexpr double kRadius = 10;
constexpr double kBorder = 2;
constexpr double kIcon = 28;
constexpr double kGap = 8;

}  // namespace

std::vector<std::string> local_paths(const QMimeData* mime) {
    std::vector<std::string> paths;
    if (!mime || !mime->hasUrls()) return paths;
    for (const QUrl& url : mime->urls()) {
        // A file URL naming another host is a share elsewhere, not a file of this machine.
        const bool here = url.host().isEmpty() || url.host() == QLatin1String("localhost");
        if (url.isLocalFile() && here) paths.push_back(url.toLocalFile().toStdString());
    }
    return paths;
}

std::string drop_label(const tamsel_core::store::Store& store,
                       const tamsel_proto::ids::ChannelId& channel) {
    const auto* state = store.channels.find(channel);
    if (!state) return {};
    using Kind = tamsel_proto::model::ChannelKind;
    const auto& c = state->channel;
    if (c.kind == Kind::Public || c.kind == Kind::Private) return "#" + c.name;
    return names::conversation(store, c);
}

DropHint::DropHint(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("drop-hint"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
    // A child is not resized along with its parent unless something does it, so the parent's
    // resize events are watched here. The parent must not be null.
    parent->installEventFilter(this);
}

void DropHint::show_over(const QString& label) {
    const QString text =
        QStringLiteral("Drop to share in %1").arg(markup::one_line(label.toStdString()));
    if (text != text_) {
        text_ = text;
        update();
    }
    // Needed on each call, because eventFilter ignores resizes while the hint is hidden.
    place();
    raise();
    show();
}

void DropHint::place() {
    setGeometry(parentWidget()->rect().adjusted(kInset, kInset, -kInset, -kInset));
}

bool DropHint::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible()) place();
    // False lets the parent still handle its own event.
    return false;
}

void DropHint::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& pal = theme::tokens().palette();
    QColor fill = pal.bg.color();
    fill.setAlphaF(0.92f);
    // A stroke is centred on its path, so the frame is pulled in by half the pen, 1 px a side;
    // otherwise its outer half would be clipped.
    const QRectF frame =
        QRectF(rect()).adjusted(kBorder / 2, kBorder / 2, -kBorder / 2, -kBorder / 2);
    QPainterPath path;
    path.addRoundedRect(frame, kRadius, kRadius);
    p.fillPath(path, fill);
    QPen pen(pal.accent.color(), kBorder, Qt::DashLine);
    p.setPen(pen);
    p.drawPath(path);

    const QFont font = theme::pixel_font(markup::sans_family(), 16, 600);
    const QFontMetrics metrics(font);
    // Icon, gap and text are centred as one block: a 20 px text line makes it 56, which in a
    // height of 256 starts at 100.
    const double block = kIcon + kGap + metrics.height();
    const double top = (height() - block) / 2;
    paint_icon(p, QRectF((width() - kIcon) / 2, top, kIcon, kIcon), "icons/file.svg",
               pal.accent.color());
    p.setFont(font);
    p.setPen(pal.text.color());
    // Leaves 16 px on either side, so a 400 px wide hint elides its text at 368.
    const QRect line(kInset * 2, static_cast<int>(top + kIcon + kGap), width() - kInset * 4,
                     metrics.height());
    p.drawText(line, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine,
               metrics.elidedText(text_, Qt::ElideRight, line.width()));
}

}  // namespace tamsel::ui::timeline
