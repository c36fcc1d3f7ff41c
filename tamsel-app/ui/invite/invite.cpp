/*
 * Runs the invitation dialog in two states told apart by made_: empty shows the form, set shows
 * the finished link. submit() sends the request, and its success handler fills made_ and copies
 * the link; invite_another() empties it again. lay_out_body computes the rectangles that the paint
 * methods draw into and registers the click targets, so layout has to come before painting and
 * both must branch on the same state. Text sizes and target ids are repeated between layout and
 * painting and have to be changed together.
 */
#include "ui/invite/invite.hpp"

#include <array>
#include <cmath>

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

#include "ui/icon.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/shadow.hpp"

namespace tamsel::ui::invite {
namespace {

using tamsel_core::client::Client;

constexpr double kLabel = 18;
// Height of one role segment. The track behind it is 4 px higher, which leaves a 2 px rim above
// and below.
constexpr double kSegment = 26;
// The argument is the segment's index. The click target and the hover test both build the id from
// it, so they must use the same number.
const QString kRoleId = QStringLiteral("invite-role-%1");

QPainterPath rounded(const QRectF& r, double radius) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

// Index 0 is Member and 1 is Admin, here as in segment_role; a different order in one of them
// would put a label on the wrong role.
QString segment_label(int i) {
    return i == 0 ? QStringLiteral("Member") : QStringLiteral("Admin");
}

model::Role segment_role(int i) {
    return i == 0 ? model::Role::Member : model::Role::Admin;
}

QFont mono(double px) {
    const QString family = markup::mono_family();
    return theme::pixel_font(family.isEmpty() ? QStringLiteral("Menlo") : family, px);
}

}  // namespace

Calls Calls::of(const Client& client) {
    Calls c;
    // The client is captured by copy, so the call does not depend on the reference passed in.
    c.create = [client](std::optional<std::string> email, model::Role role, std::uint16_t days,
                        std::uint16_t max_uses) {
        return client.create_invite(std::move(email), role, days, max_uses);
    };
    return c;
}

// Trims as submit() does, so a field of blanks gets the hint for an open link, which is what would
// be made. The 50 and 14 are written out here and in made_sentence, apart from kMaxUses and kDays,
// and have to follow them.
QString address_hint(const QString& typed) {
    return typed.trimmed().isEmpty()
               ? QStringLiteral(
                     "Leave it empty for a link anyone can use: up to 50 people, for 14 days.")
               : QStringLiteral("Only this address can use it, once, within 14 days.");
}

QString role_hint(model::Role role) {
    return role == model::Role::Admin
               ? QStringLiteral("Manages people, invites and every channel.")
               : QStringLiteral("Joins public channels and messages anyone.");
}

// Without an address, `emailed` is not looked at: the link is for anyone and the sentence only
// says it was copied.
QString made_sentence(const std::optional<std::string>& address, bool emailed) {
    if (!address)
        return QStringLiteral("Copied. Anyone with it can join, up to 50 people, for 14 days.");
    const QString who = form::qt(*address);
    if (emailed)
        return QStringLiteral("Emailed to %1, and copied. It works once, within 14 days.").arg(who);
    return QStringLiteral("Copied. Send it to %1; only they can use it, once, within 14 days.")
        .arg(who);
}

InviteDialog::InviteDialog(const Client& client, session::Sink<overlay::OverlayEvent> events,
                           Options options)
    : form::Dialog(QStringLiteral("invite-dialog"), 480, std::move(events)),
      client_(client),
      calls_(options.calls ? *options.calls : Calls::of(client)),
      read_(options.read_store ? options.read_store : form::engine_reader(client)) {
    // Created before refresh(), because email_ has no value until this line and both layout and
    // painting read it.
    email_ =
        make_input(QStringLiteral("invite-email"), QString::fromUtf8(session::kInvitePlaceholder));
    // A reader given in the options takes the place of the client's store, so the client is not
    // watched then.
    if (!options.read_store) watch(client);
    refresh();
    email_->setFocus(Qt::OtherFocusReason);
}

form::Header InviteDialog::header() const {
    std::string workspace;
    // The name is copied out in the callback. If it is empty, the title says "the workspace"
    // instead.
    read_([&](const tamsel_core::store::Store& store) { workspace = store.workspace; });
    return {QStringLiteral("Invite people to ") +
                (workspace.empty() ? QStringLiteral("the workspace") : form::qt(workspace)),
            QStringLiteral("They make an account from the link, then sign in to Tamsel"),
            QStringLiteral("invite-close")};
}

// Walks y down from `top` and returns where the body ends, 20 px below its last row. Only the
// rectangles of the current state are renewed; the other state's keep their old values and must
// not be read.
double InviteDialog::lay_out_body(double top, double left, double width) {
    double y = top + 8;
    if (made_) {
        // The input is a widget of its own, not something paint_body draws, so it would stay on
        // top of the link box if it were not hidden.
        email_->hide();
        link_box_ = QRectF(left, y, width, 36);
        const double copy_w =
            std::ceil(QFontMetricsF(form::px_font(12.5, 500)).horizontalAdvance("Copy")) + 24;
        // The button is 28 px high in a 36 px box, which leaves 4 px above, below and at its right
        // end.
        copy_ = QRectF(link_box_.right() - 4 - copy_w, y + 4, copy_w, 28);
        add_target({QStringLiteral("invite-copy"), 0, copy_, Qt::PointingHandCursor, QString(),
                    [this] { copy(); }, QStringLiteral("Copy")});
        y += 36 + 16;
        const double text_w = width - kIconPx - 8;
        const QString sentence = made_sentence(made_->address, made_->invite.emailed);
        // Measured with the same 13 and 18 that paint_link draws with; otherwise the sentence
        // could run past its rectangle.
        const double h = lines_height(sentence, 13, 18, text_w);
        sentence_ = QRectF(left + kIconPx + 8, y, text_w, h);
        return y + h + 20;
    }
    label_ = QRectF(left, y, width, kLabel);
    y += kLabel + 6;
    place_input(email_, QRectF(left, y, width, form::kInputHeight), {"icons/mail.svg", {}});
    y += form::kInputHeight + 6;
    // The hint changes wording when the field goes from empty to filled, and may then need another
    // number of lines, so its height is measured anew and moves everything below.
    const double hint_h = lines_height(address_hint(email_->text()), 12, 16, width);
    hint_ = QRectF(left, y, width, hint_h);
    y += hint_h + 16;
    // The role picker at the right end, its label and line on the left.
    const QFont seg = form::px_font(12.5, 600);
    double right = left + width - 2;
    // Placed from right to left, since the right end is fixed and the widths follow the labels.
    // With left 20, width 440 and labels needing 60 and 70 px, Admin spans 398 to 458, Member 326
    // to 396, and the track 324 to 460. The tops stay 0 until the row's height is known.
    for (int i = 1; i >= 0; --i) {
        const double w = std::ceil(QFontMetricsF(seg).horizontalAdvance(segment_label(i))) + 24;
        segments_[i] = QRectF(right - w, 0, w, kSegment);
        right -= w + (i == 1 ? 2 : 0);
    }
    track_ = QRectF(right - 2, 0, left + width - right + 2, kSegment + 4);
    // The label, a 2 px gap and the line below it make 36 px against the track's 30, so the track
    // starts 3 px down the row.
    const double row_h = std::max(kLabel + 2 + 16, track_.height());
    track_.moveTop(y + (row_h - track_.height()) / 2);
    for (auto& s : segments_) s.moveTop(track_.top() + 2);
    // Registered only after the tops are set, so that the targets get the final rectangles.
    for (int i = 0; i < 2; ++i)
        add_target({kRoleId.arg(i), 0, segments_[i], Qt::PointingHandCursor, QString(),
                    [this, i] { set_role(segment_role(i)); }, segment_label(i), hit::Role::Choice,
                    segment_role(i) == role_});
    const double text_w = track_.left() - 12 - left;
    role_label_ = QRectF(left, y + (row_h - kLabel - 18) / 2, text_w, kLabel);
    role_hint_ = QRectF(left, role_label_.bottom() + 2, text_w, 16);
    y += row_h;
    error_rect_ = {};
    if (error_) {
        y += 16;
        const double h = lines_height(form::qt(*error_), 12, 16, width);
        error_rect_ = QRectF(left, y, width, h);
        y += h;
    }
    return y + 20;
}

void InviteDialog::paint_body(QPainter& p, const theme::Palette& palette) const {
    if (made_)
        paint_link(p, palette);
    else
        paint_form(p, palette);
}

void InviteDialog::paint_form(QPainter& p, const theme::Palette& palette) const {
    paint_label(p, label_, QStringLiteral("Email"), palette, QStringLiteral("(optional)"));
    paint_lines(p, hint_, address_hint(email_->text()), 12, 16, palette.text_muted.color());
    paint_label(p, role_label_, QStringLiteral("Joins as"), palette);
    paint_lines(p, role_hint_, role_hint(role_), 12, 16, palette.text_muted.color());
    const theme::InsetFills fills = theme::inset_fills(palette);
    p.fillPath(rounded(track_, 6), fills.fill.color());
    for (int i = 0; i < 2; ++i) {
        // The chosen segment takes the raised look and skips the hover fill; only the other one
        // reacts to the pointer.
        const bool selected = segment_role(i) == role_;
        const QRectF r = segments_[i];
        if (selected) {
            static const std::array<Shadow, 1> shadow = {
                {{QColor(0, 0, 0, 26), QPointF(0, 1), 2, 0}}};
            paint_shadow(p, r, 6, shadow);
            p.fillPath(rounded(r, 6), palette.bg.color());
        } else if (hovered(kRoleId.arg(i))) {
            p.fillPath(rounded(r, 6), fills.hover.color());
        }
        p.setFont(form::px_font(12.5, selected ? 600 : 500));
        p.setPen((selected ? palette.text : palette.text_secondary).color());
        p.drawText(r, Qt::AlignCenter, segment_label(i));
    }
    if (error_) paint_lines(p, error_rect_, form::qt(*error_), 12, 16, palette.danger.color());
}

void InviteDialog::paint_link(QPainter& p, const theme::Palette& palette) const {
    // The half pixel puts the middle of the 1 px pen on pixel centres, so the border stays one
    // sharp line inside the box.
    const QRectF box = link_box_.adjusted(0.5, 0.5, -0.5, -0.5);
    p.fillPath(rounded(box, 6), theme::inset_fills(palette).fill.color());
    p.setPen(QPen(palette.border.color(), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(rounded(box, 6));
    paint_icon(p, QRectF(link_box_.left() + 12, link_box_.center().y() - 8, 16, 16),
               "icons/link.svg", palette.text_secondary.color());
    const double x = link_box_.left() + 12 + 16 + 8;
    const double w = copy_.left() - 8 - x;
    const QFont f = mono(12);
    p.setFont(f);
    p.setPen(palette.text.color());
    // Only the drawn text is elided; copy() puts the full link on the clipboard.
    p.drawText(QRectF(x, link_box_.top(), w, link_box_.height()), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(f).elidedText(form::qt(made_->invite.url), Qt::ElideRight, w));
    p.fillPath(rounded(copy_, 6), (hovered("invite-copy") ? palette.hover : palette.bg).color());
    p.setPen(QPen(palette.border_strong.color(), 1));
    p.drawPath(rounded(copy_.adjusted(0.5, 0.5, -0.5, -0.5), 6));
    p.setFont(form::px_font(12.5, 500));
    p.setPen(palette.text.color());
    p.drawText(copy_, Qt::AlignCenter, QStringLiteral("Copy"));
    // Fills the 24 px that layout kept free left of the sentence; 1 px down centres the 16 px icon
    // on the first 18 px line.
    paint_icon(p, QRectF(sentence_.left() - 8 - 16, sentence_.top() + 1, 16, 16), "icons/check.svg",
               palette.green.color());
    paint_lines(p, sentence_, made_sentence(made_->address, made_->invite.emailed), 13, 18,
                palette.text.color());
}

form::Footer InviteDialog::footer() {
    form::Footer f;
    if (made_) {
        f.buttons.push_back({QStringLiteral("invite-more"), QStringLiteral("Invite someone else"),
                             form::Style::Outline, true, false, [this] { invite_another(); }});
        f.buttons.push_back({QStringLiteral("invite-done"), QStringLiteral("Done"),
                             form::Style::Primary, true, false, [this] { close_dialog(); }});
    } else {
        f.buttons.push_back({QStringLiteral("invite-cancel"), QStringLiteral("Cancel"),
                             form::Style::Outline, true, false, [this] { close_dialog(); }});
        // Only this button follows busy_; Cancel stays as it is while a request runs.
        f.buttons.push_back({QStringLiteral("invite-create"), QStringLiteral("Create link"),
                             form::Style::Primary, !busy_, busy_, [this] { submit(); }});
    }
    return f;
}

void InviteDialog::on_edited(QLineEdit*) {
    // The failure belonged to the earlier text, so the first edit takes it away.
    error_.reset();
    refresh();
}

void InviteDialog::set_role(model::Role role) {
    role_ = role;
    refresh();
}

void InviteDialog::submit() {
    // Enter calls submit() directly, past the footer's button, so a second request has to be
    // stopped here, both while one runs and once a link exists.
    if (busy_ || made_) return;
    const QString typed = email_->text().trimmed();
    std::optional<std::string> address;
    if (!typed.isEmpty()) address = typed.toStdString();
    // The address is also captured by the handler, so the sentence names the one that was sent,
    // whatever the field holds when the reply comes.
    form::request(*this, client_, calls_.create(address, role_, kDays, kMaxUses),
                  {busy_, error_, kFailed}, [this, address](tamsel_proto::rpc::Invite invite) {
                      // An older failure must not come back with the form.
                      error_.reset();
                      made_ = Made{std::move(invite), address};
                      // Has to follow the assignment, because copy() does nothing while made_ is
                      // empty.
                      copy();
                      // The email field is hidden once the link shows, so the dialog itself takes
                      // the focus.
                      setFocus(Qt::OtherFocusReason);
                      return true;
                  });
}

void InviteDialog::copy() const {
    if (!made_) return;
    if (auto* clipboard = QGuiApplication::clipboard())
        clipboard->setText(form::qt(made_->invite.url));
}

// made_ is emptied before refresh(), so that the form state is what gets shown. The role is kept
// for the next invitation; only the address is cleared.
void InviteDialog::invite_another() {
    made_.reset();
    email_->clear();
    refresh();
    email_->setFocus(Qt::OtherFocusReason);
}

std::unique_ptr<session::View> make_view(const Client& client,
                                         session::Sink<overlay::OverlayEvent> events) {
    return std::make_unique<form::DialogView>(new InviteDialog(client, std::move(events)));
}

}  // namespace tamsel::ui::invite
