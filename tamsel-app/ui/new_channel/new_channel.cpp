/*
 * Builds the channel creation form, from laying out and painting its fields to sending the
 * request. Typing goes through on_edited(), which clears the last error, and hint() and footer()
 * then read the current text again through normalized(). Both the Create button and Enter end in
 * submit(), which sends the normalized name, the trimmed description and the private flag.
 * lay_out_body() stores the rectangles that paint_body() draws into, so layout has to come before
 * painting and the two must use the same measures.
 */
#include "ui/new_channel/new_channel.hpp"

#include <QPainter>
#include <QPainterPath>

#include "tamsel_proto/model/channel_name.hpp"
#include "ui/switch.hpp"

namespace tamsel::ui::new_channel {
namespace {

using tamsel_core::client::Client;

constexpr double kLabel = 18;
const char* const kExplain =
    "Only people you add can find it and read it. This can't be changed later.";

}  // namespace

// The lambda holds its own copy of the client, so the returned Calls does not depend on the
// reference passed in.
Calls Calls::of(const Client& client) {
    Calls c;
    c.create = [client](std::string name, std::string topic, bool is_private,
                        std::vector<ids::UserId> members) {
        return client.create_channel(std::move(name), std::move(topic), is_private,
                                     std::move(members));
    };
    return c;
}

// Passing `calls` replaces the real request, while leaving it out binds create to the client.
NewChannel::NewChannel(const Client& client, session::Sink<overlay::OverlayEvent> events,
                       std::optional<Calls> calls)
    : form::Dialog(QStringLiteral("new-channel"), 480, std::move(events)),
      client_(client),
      calls_(calls ? std::move(*calls) : Calls::of(client)) {
    name_ = make_input(QStringLiteral("new-channel-name"),
                       QString::fromUtf8(session::kChannelNamePlaceholder));
    description_ = make_input(QStringLiteral("new-channel-description"),
                              QString::fromUtf8(session::kChannelAboutPlaceholder));
    // Focus given to the dialog as a whole lands in the name field.
    setFocusProxy(name_);
    refresh();
    name_->setFocus(Qt::OtherFocusReason);
}

std::optional<std::string> NewChannel::normalized() const {
    return model::channel_name(name_->text().toStdString());
}

// An error wins over the preview, and the preview over the default hint. Text that normalizes to
// nothing also shows the default hint, so half-typed input is not reported as an error before
// submit().
std::pair<QString, bool> NewChannel::hint() const {
    if (error_) return {form::qt(*error_), true};
    if (!name_->text().trimmed().isEmpty())
        if (const auto name = normalized())
            return {QStringLiteral("Will be created as #") + form::qt(*name), false};
    return {QString::fromUtf8(kDefaultHint), false};
}

form::Header NewChannel::header() const {
    return {QStringLiteral("Create a channel"), {}, QStringLiteral("new-channel-close")};
}

// Works downwards with y as the next free edge and returns the bottom of the body. The name label
// starts at top + 4 and is 18 high, so after a gap of 6 its input starts at top + 28.
double NewChannel::lay_out_body(double top, double left, double width) {
    double y = top + 4;
    name_label_ = QRectF(left, y, width, kLabel);
    y += kLabel + 6;
    place_input(name_, QRectF(left, y, width, form::kInputHeight),
                {private_ ? "icons/lock.svg" : "icons/hash.svg", {}});
    y += form::kInputHeight + 6;
    // The hint may wrap, so everything below it moves with its height. The 12 and 16 here must
    // match those given to paint_lines() in paint_body().
    const double hint_h = lines_height(hint().first, 12, 16, width);
    hint_rect_ = QRectF(left, y, width, hint_h);
    y += hint_h + 20;
    about_label_ = QRectF(left, y, width, kLabel);
    y += kLabel + 6;
    place_input(description_, QRectF(left, y, width, form::kInputHeight));
    y += form::kInputHeight + 20;
    // Takes off 12 px of padding on each side of the row and a 12 px gap between the text and the
    // switch.
    const double text_w = width - 24 - 12 - kSwitchSize.width();
    explain_h_ = lines_height(QString::fromUtf8(kExplain), 12, 16, text_w);
    // The row must fit the taller of its two columns. An explanation 16 high gives a text column
    // of 18 + 2 + 16 = 36, and a row of 60 unless the switch column is taller.
    const double inner = std::max(kLabel + 2 + explain_h_, 2 + kSwitchSize.height());
    private_row_ = QRectF(left, y, width, 12 + inner + 12);
    private_text_ = QRectF(left + 12, y + 12, text_w, inner);
    // The whole row is the target, so a click on the explanation flips the switch too. private_ is
    // handed over as the state at layout time, and toggle_private() calls refresh() after changing
    // it.
    add_target({QStringLiteral("new-channel-private"), 0, private_row_, Qt::PointingHandCursor,
                QString(), [this] { toggle_private(); }, QStringLiteral("Make private"),
                hit::Role::Switch, private_});
    y += private_row_.height();
    return y + 20;
}

void NewChannel::paint_body(QPainter& p, const theme::Palette& palette) const {
    paint_label(p, name_label_, QStringLiteral("Name"), palette);
    const auto [hint_text, is_error] = hint();
    paint_lines(p, hint_rect_, hint_text, 12, 16,
                (is_error ? palette.danger : palette.text_muted).color());
    paint_label(p, about_label_, QStringLiteral("Description"), palette,
                QStringLiteral("(optional)"));
    QPainterPath path;
    // Half a pixel inwards centres the 1 px border on whole pixels and keeps it sharp.
    const QRectF row = private_row_.adjusted(0.5, 0.5, -0.5, -0.5);
    path.addRoundedRect(row, 6, 6);
    p.setPen(QPen(palette.border.color(), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    paint_label(p, QRectF(private_text_.left(), private_text_.top(), private_text_.width(), kLabel),
                QStringLiteral("Make private"), palette);
    paint_lines(p,
                QRectF(private_text_.left(), private_text_.top() + kLabel + 2,
                       private_text_.width(), explain_h_),
                QString::fromUtf8(kExplain), 12, 16, palette.text_muted.color());
    // The 14 is the row's padding of 12 plus the 2 that lay_out_body() counts above the switch.
    paint_switch(p,
                 QPointF(private_row_.right() - 12 - kSwitchSize.width(), private_row_.top() + 14),
                 palette, private_);
}

form::Footer NewChannel::footer() {
    form::Footer f;
    f.buttons.push_back({QStringLiteral("new-channel-cancel"), QStringLiteral("Cancel"),
                         form::Style::Outline, true, false, [this] { close_dialog(); }});
    f.buttons.push_back({QStringLiteral("new-channel-create"), QStringLiteral("Create"),
                         form::Style::Primary, !busy_ && normalized().has_value(), busy_,
                         [this] { submit(); }});
    return f;
}

// The error belonged to the earlier text; clearing it lets hint() show the preview again.
void NewChannel::on_edited(QLineEdit*) {
    error_.reset();
    refresh();
}

void NewChannel::toggle_private() {
    private_ = !private_;
    refresh();
}

// Enter calls this directly, past the button's enabled state, so both the busy check and the name
// check are repeated here. Without the first, a second Enter during a request would create twice.
void NewChannel::submit() {
    if (busy_) return;
    const auto name = normalized();
    if (!name) {
        error_ = kNameMissing;
        return refresh();
    }
    // The member list is empty: this dialog offers no way to pick people.
    form::request(*this, client_,
                  calls_.create(*name, description_->text().trimmed().toStdString(), private_, {}),
                  {busy_, error_, kCreateFailed}, [this](model::ChannelState made) {
                      emit_event(overlay::event::Select{made.channel.id});
                      return false;
                  });
}

std::unique_ptr<session::View> make_view(const Client& client,
                                         session::Sink<overlay::OverlayEvent> events) {
    return std::make_unique<form::DialogView>(new NewChannel(client, std::move(events)));
}

}  // namespace tamsel::ui::new_channel
