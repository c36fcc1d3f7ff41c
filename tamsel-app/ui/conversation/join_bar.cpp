/*
 * Asks the server to let the person into a channel and paints the channel's name with one line of
 * detail beside the button. A click runs join(), which marks the request as pending and hands it
 * to spawn(); the reply comes back through one closure that restores the button, stores any error
 * and emits joined() on success. Painting reads the stored record and error afresh, so a change of
 * state needs just an update() to show.
 */
#include "ui/conversation/join_bar.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "app/theme.hpp"
#include "tamsel_core/log.hpp"
#include "ui/draw.hpp"
#include "ui/form/form.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/markup/line_text.hpp"
#include "ui/small_button.hpp"
#include "ui/spawn.hpp"

namespace tamsel::ui::timeline {
namespace {

namespace core_log = tamsel_core::log;
namespace model = tamsel_proto::model;

constexpr std::string_view kTarget = "tamsel::ui::conversation";
constexpr int kHeight = 60;
constexpr int kPad = 14;

using draw::sans;

}  // namespace

JoinBar::JoinBar(const tamsel_core::client::Client& client, tamsel_proto::ids::ChannelId channel,
                 QWidget* parent)
    : QWidget(parent), client_(client), channel_(channel) {
    setObjectName(QStringLiteral("join-bar"));
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button_ = new SmallButton(theme::tokens().palette(), QStringLiteral("join-channel"),
                              QStringLiteral("Join"), SmallButtonKind::Strong, this);
    button_->setFocusPolicy(Qt::StrongFocus);
    button_->setAccessibleName(QStringLiteral("Join"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(kPad, 0, kPad, 0);
    layout->addStretch(1);
    layout->addWidget(button_, 0, Qt::AlignVCenter);
    connect(button_, &SmallButton::clicked, this, &JoinBar::join);
    // The button holds a palette of its own and has to be given the new one, while paintEvent()
    // reads the theme each time and needs only a repaint.
    connect(&theme::Appearance::global(), &theme::Appearance::changed, this, [this] {
        button_->set_palette(theme::tokens().palette());
        update();
    });
}

QSize JoinBar::sizeHint() const {
    return {640, kHeight};
}

void JoinBar::set_channel(std::optional<model::Channel> channel) {
    record_ = std::move(channel);
    update();
}

QString JoinBar::title() const {
    if (!record_) return QStringLiteral("This channel");
    return QStringLiteral("#") + markup::clean_line(record_->name);
}

void JoinBar::join() {
    // A second click while the server is asked asks nothing more.
    if (joining_) return;
    joining_ = true;
    error_.reset();
    button_->set_label(QStringLiteral("Joining…"));
    // Both outcomes end here. The signal goes out last, so a slot that reads joining() or error()
    // finds them settled.
    const auto finish = [this](std::optional<std::string> error) {
        joining_ = false;
        button_->set_label(QStringLiteral("Join"));
        error_ = std::move(error);
        update();
        if (!error_) Q_EMIT joined();
    };
    const bool started = spawn(
        this, client_, client_.join_channel(channel_),
        [finish](tamsel_core::client::Outcome<model::ChannelState> reply) {
            if (reply) return finish(std::nullopt);
            core_log::warn(kTarget, "joining the channel failed", {{"err", reply.error().debug()}});
            finish(form::failure_text(reply.error(), kJoinFailed));
        });
    // Without this a request that did not start would leave joining_ set, and the guard at the top
    // would turn away later clicks.
    if (!started) finish(std::string(kJoinFailed));
    update();
}

// The space left of the button, less a gap of 12. With the button's left edge at 560, right is 548
// and the box is 534 wide from x = 14; its height of 40 holds two lines of 20. A bar too narrow
// for text gives width 0, not a negative one.
QRectF JoinBar::text_box() const {
    const double right = button_->geometry().left() - 12;
    return {double(kPad), 10, std::max(0.0, right - kPad), double(kHeight - 20)};
}

void JoinBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& palette = theme::tokens().palette();
    p.fillRect(QRectF(0, 0, width(), 1), palette.border.color());
    const QRectF box = text_box();
    const QFont title_font = sans(14, 600);
    const QFont line_font = sans(12.5);
    p.setFont(title_font);
    p.setPen(palette.text.color());
    const QRectF title_rect(box.left(), box.top(), box.width(), 20);
    markup::draw_line(p, title_rect, markup::elided_line(title_font, title(), box.width()));
    QString line;
    QColor colour = palette.text_muted.color();
    // An error outranks the topic until the next join() clears it; an empty topic counts as none.
    if (error_) {
        line = markup::clean_line(*error_);
        colour = palette.danger.color();
    } else if (record_ && !record_->topic.empty()) {
        line = markup::clean_line(record_->topic);
    } else {
        line = QStringLiteral("You're not a member of this channel.");
    }
    p.setFont(line_font);
    p.setPen(colour);
    markup::draw_line(p, QRectF(box.left(), box.top() + 20, box.width(), 20),
                      markup::elided_line(line_font, line, box.width()));
}

}  // namespace tamsel::ui::timeline
