// How each of the details panel's rows paints.

#include "ui/avatar/avatar.hpp"
#include "ui/details/rows_internal.hpp"
#include "ui/status/emoji_badge.hpp"
#include "ui/switch.hpp"

namespace tamsel::ui::details {
namespace {

// Draws with the font and pen already set on the painter, so the caller sets both first, with the
// font it gave to wrap(). Nothing is elided here, since the lines were fitted before.
void draw_lines(QPainter& p, const std::vector<QString>& lines, double x, double y, double width,
                int line_height) {
    for (std::size_t i = 0; i < lines.size(); ++i)
        p.drawText(QRectF(x, y + static_cast<double>(i) * line_height, width, line_height),
                   Qt::AlignLeft | Qt::AlignVCenter, lines[i]);
}

// The icon box at the start of a row.
void row_icon(QPainter& p, const QRectF& box, std::string_view path, const theme::Palette& pal) {
    // The 24 px box comes from row_start(); the icon is centred in it at its default size.
    rounded(p, box, 6, pal.surface_muted.color());
    icon_at(p, box.center(), path, pal.text_secondary.color());
}

// A painted small button as the shared one looks.
void small_button(QPainter& p, const QRectF& box, const QString& label, SmallButtonKind kind,
                  const theme::Palette& pal) {
    const auto c = SmallButton::colours(pal, kind);
    QRectF r = box;
    if (c.border) {
        // A 1 px pen is centred on the path, so the half pixel inset puts the border on whole
        // pixels inside the box.
        r.adjust(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(*c.border, 1));
    } else {
        p.setPen(Qt::NoPen);
    }
    p.setBrush(c.background);
    p.drawRoundedRect(r, theme::kRadius, theme::kRadius);
    // Leaves no brush behind, or the next outlined shape drawn with this painter would be filled.
    p.setBrush(Qt::NoBrush);
    draw_text(p, box, label, sans(SmallButton::kLabelPx, SmallButton::kLabelWeight), c.label,
              Qt::AlignCenter);
}

QString leave_title(const Snapshot& s) {
    return QStringLiteral("Leave %1?").arg(q(s.title));
}

}  // namespace

// Painting

void DetailsPanel::paint_item(const Item& item, int index, QPainter& p, const QRect& rect) const {
    // Paints one item inside `rect` from the snapshot in shot_ and the hover state. Each case adds
    // up its own offsets from the rectangle's top, so a changed offset here has to be matched
    // where the row is measured and where its hit targets are placed.
    const auto& pal = colours();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // hover_.row lights the row as a whole; hover_.id is compared further down for a button inside
    // it.
    const bool row_hover = hover_.row == index;
    const double left = rect.left();
    const double inner = rect.width() - 2 * kSide;
    const auto kind = shot_.state.channel.kind;
    // The standard row's parts: its box, and the label that starts after a 24 px icon box.
    const auto row_start = [&](const QRectF& box, bool hover_fill = true) {
        // The hover fill goes down first, beneath everything the row paints afterwards. The
        // returned icon box is centred in the 36 px row, (36 - 24) / 2 = 6 px from its top.
        if (row_hover && hover_fill) rounded(p, box, 6, pal.hover.color());
        return QRectF(box.left() + kPad, box.top() + (kRow - 24) / 2.0, 24, 24);
    };
    switch (item.kind) {
        case K::Identity: {
            // The two text lines beside this 44 px tile take 22 and 16 px from 2 px below its top,
            // ending 4 px above its bottom.
            const QRectF box(left + kSide, rect.top() + 20, 44, 44);
            rounded(p, box, 10, pal.accent_soft.color());
            icon_at(p, box.center(), kind_icon(kind), pal.link.color());
            const double x = box.right() + 12;
            // QRect::right() is one less than the true right edge, so the 1 is put back. With a
            // 320 px row at 0, x is 16 + 44 + 12 = 72 and w is 320 - 16 - 72 = 232.
            const double w = rect.right() + 1 - kSide - x;
            draw_text(p, QRectF(x, box.top() + 2, w, 22), q(shot_.name), sans(17, 600),
                      pal.text.color());
            // The loaded member list gives the count when there is one; until then the number
            // stored with the channel stands in.
            const auto count = members_ ? static_cast<std::uint32_t>(members_->size())
                                        : shot_.state.channel.member_count;
            draw_text(p, QRectF(x, box.top() + 24, w, 16), q(subtitle(kind, count)), sans(12),
                      pal.text_muted.color());
            return;
        }
        case K::Person: {
            // QRect::center() is a whole pixel and the half moves to that pixel's middle: a 321 px
            // row at 0 gives 160 + 0.5, its exact centre.
            const double cx = rect.center().x() + 0.5;
            double y = rect.top() + 24;
            // The user may be absent, but shot_.person must be set for this kind of item, as its
            // id is read either way to choose the avatar's look.
            const model::User* user = shot_.person_user ? &*shot_.person_user : nullptr;
            avatar::paint(p, QPointF(cx - 36, y), avatar::look_now(pal, user, *shot_.person, 72));
            y += 72 + 8 + 4;
            const QRectF line(left + kSide, y, inner, 24);
            draw_text(p, line, user ? q(user->name) : QStringLiteral("Someone"), sans(18, 600),
                      pal.text.color(), Qt::AlignCenter);
            y += 24;
            // Without a user there is no handle, status or local time to show, so the item ends
            // after the avatar and the placeholder name.
            if (!user) return;
            y += 8;
            draw_text(p, QRectF(left + kSide, y, inner, 18), q(handle_line(*user)), sans(13),
                      pal.text_muted.color(), Qt::AlignCenter);
            y += 18;
            if (shot_.person_status) {
                y += 8 + 4;
                const auto badge = status::emoji_badge(shot_.person_status->emoji, 16);
                const QFont font = sans(13);
                const QString text = q(shot_.person_status->text);
                // The 24 is 12 px of padding at each side. A 60 px text with a 20 px badge gives
                // 60 + 24 + 20 + 6 = 110 px; with no text the 6 px gap is dropped too.
                double w = advance(font, text) + 24;
                if (badge) w += badge->box().width() + (text.isEmpty() ? 0 : 6);
                // A long status stops at the panel's inner width, and draw_text() then elides it
                // to what the badge and padding leave.
                w = std::min(w, inner);
                const QRectF pill(cx - w / 2, y, w, 30);
                rounded(p, pill, 6, pal.surface_muted.color());
                double x = pill.left() + 12;
                if (badge) {
                    badge->paint(p, QPointF(x, pill.center().y() - badge->box().height() / 2));
                    x += badge->box().width() + 6;
                }
                draw_text(p, QRectF(x, pill.top(), pill.right() - 12 - x, 30), text, font,
                          pal.text_secondary.color());
                y += 30;
            }
            // Adds one centred icon and text line below what is there and moves y on by 8 + 18 =
            // 26 px. It changes the shared y, so the order of the calls is the order on screen.
            const auto info = [&](const std::string& text, std::string_view icon,
                                  const QColor& icon_colour) {
                y += 8;
                const QFont font = sans(12.5);
                const QString label = q(text);
                // 16 px for the icon's slot and 6 px of gap, the same 22 px by which the label is
                // moved in below.
                const double w = std::min(inner, 16 + 6 + advance(font, label));
                const double x = cx - w / 2;
                icon_at(p, QPointF(x + 8, y + 9), icon, icon_colour, 14);
                draw_text(p, QRectF(x + 22, y, w - 22, 18), label, font, pal.text_muted.color());
                y += 18;
            };
            if (shot_.person_local)
                info(*shot_.person_local, "icons/clock.svg", pal.text_muted.color());
            if (shot_.person_dnd) info(*shot_.person_dnd, "icons/moon.svg", pal.link.color());
            return;
        }
        case K::Section: {
            const QRectF line(left + kSide, rect.top() + 20, inner, 16);
            draw_text(p, line, item.text, sans(11, 600), pal.text_muted.color());
            // For a section, index is a flag: 1 means the heading has an Edit link at its right
            // end.
            if (item.index == 1) {
                const QFont font = sans(12, 500);
                const double w = advance(font, QStringLiteral("Edit"));
                // The extra pixel keeps draw_text() from eliding a word whose measured width is a
                // fraction over its box.
                draw_text(p, QRectF(line.right() - w, line.top(), w + 1, 16),
                          QStringLiteral("Edit"), font, pal.link.color());
            }
            return;
        }
        case K::Topic: {
            // For a topic, index 1 means it is being edited. The first kEditor px are left for the
            // editor and just the hint is painted, 6 px below it.
            if (item.index == 1) {
                draw_text(p, QRectF(left + kSide, rect.top() + kEditor + 6, inner, 16),
                          QStringLiteral("Enter to save"), sans(11.5), pal.text_muted.color());
                return;
            }
            const auto& topic = shot_.state.channel.topic;
            // Set for draw_lines(), which takes the font from the painter. It has to be the font
            // passed to wrap() in both branches, or the lines would not fit the width they were
            // broken for.
            p.setFont(sans(13));
            if (topic.empty()) {
                p.setPen(pal.text_muted.color());
                draw_lines(p,
                           wrap(QStringLiteral("No topic yet. Add one so people know what this "
                                               "channel is for."),
                                sans(13), inner, 2),
                           left + kSide, rect.top(), inner, kTopicLine);
                return;
            }
            p.setPen(pal.text.color());
            // The limit of 1000 lines lets a topic show in full in practice; the row's height has
            // to be measured with the same font and width.
            draw_lines(p, wrap(q(topic), sans(13), inner, 1000), left + kSide, rect.top(), inner,
                       kTopicLine);
            return;
        }
        case K::PinsRow: {
            const QRectF box = row_box(rect);
            const QRectF icon = row_start(box);
            row_icon(p, icon, "icons/pin.svg", pal);
            const QFont count_font = sans(12);
            const QString count = q(pin_count(shot_.state.pins));
            // The row is filled from the right: the chevron's 16 px slot, the count 8 px before
            // it, and the title gets what remains, so a long count shortens the title.
            const double cw = advance(count_font, count);
            const double chevron = box.right() - kPad - 16;
            draw_text(p, QRectF(chevron - 8 - cw, box.top(), cw + 1, kRow), count, count_font,
                      pal.text_muted.color());
            const double x = icon.right() + 12;
            draw_text(p, QRectF(x, box.top(), chevron - 8 - cw - 8 - x, kRow),
                      QStringLiteral("Pinned messages"), sans(13, 500), pal.text.color());
            // icon_at() takes a centre, so half of the 16 px slot is added.
            icon_at(p, QPointF(chevron + 8, box.center().y()), "icons/chevron-right.svg",
                    pal.text_muted.color());
            return;
        }
        case K::Bookmark: {
            // The index must name a bookmark of the snapshot being painted; a new snapshot needs
            // new items along with it.
            const auto& b = shot_.state.bookmarks[static_cast<std::size_t>(item.index)];
            const QRectF box = row_box(rect);
            const QRectF icon = row_start(box);
            row_icon(p, icon, "icons/link.svg", pal);
            // The pencil's space is set aside whether or not the row is hovered, so the title and
            // domain don't move when the pointer enters.
            const QRectF edit(box.right() - kPad - 24, box.top() + 6, 24, 24);
            const double x = icon.right() + 12;
            const double room = std::max(0.0, edit.left() - 8 - x);
            const QFont title_font = sans(13, 500);
            // The title gets 170 px at most, so that the domain keeps some room. In a 320 px panel
            // room is 280 - 8 - 52 = 220, which leaves the domain 220 - 176 = 44 px beside a title
            // of full width.
            const QString title =
                QFontMetricsF(title_font)
                    .elidedText(q(b.title), Qt::ElideRight, std::min(170.0, room));
            // The 6 px are the gap before the domain, and they also keep draw_text() from eliding
            // the fitted title a second time.
            const double tw = title.isEmpty() ? 0 : advance(title_font, title) + 6;
            draw_text(p, QRectF(x, box.top(), tw, kRow), title, title_font, pal.text.color());
            // One pixel lower than the title, which brings the baseline of the smaller text nearer
            // to the title's.
            draw_text(p, QRectF(x + tw, box.top() + 1, std::max(0.0, room - tw), kRow),
                      q(bookmark_domain(b.url)), sans(12), pal.text_muted.color());
            if (row_hover) {
                // The pencil shows as soon as the row is hovered, but gets its own fill just when
                // the pointer is on the button itself.
                if (hover_.id == indexed("edit-bookmark", item.index))
                    rounded(p, edit, 6, pal.hover.color());
                icon_at(p, edit.center(), "icons/pencil.svg", pal.text_secondary.color());
            }
            return;
        }
        case K::AddBookmark:
        case K::AddPeople: {
            const QRectF box = row_box(rect);
            const QRectF icon = row_start(box);
            const bool bookmark = item.kind == K::AddBookmark;
            // Both rows share one layout and differ in icon, label and colour: adding a bookmark
            // takes the accent and link colours, adding people the neutral ones.
            rounded(p, icon, 6, bookmark ? pal.accent_soft.color() : pal.surface_muted.color());
            icon_at(p, icon.center(), bookmark ? "icons/plus.svg" : "icons/user-plus.svg",
                    bookmark ? pal.link.color() : pal.text_secondary.color());
            const double x = icon.right() + 12;
            draw_text(p, QRectF(x, box.top(), box.right() - kPad - x, kRow),
                      bookmark ? QStringLiteral("Add a bookmark") : QStringLiteral("Add people"),
                      sans(13, 500), bookmark ? pal.link.color() : pal.text.color());
            return;
        }
        case K::Notify:
        case K::Mute: {
            // The Mute row's box starts 4 px down, so its item has to be at least kChoice + 4 = 50
            // px high.
            const int top = item.kind == K::Mute ? 4 : 0;
            const QRectF box(left + kMargin, rect.top() + top, rect.width() - 2 * kMargin, kChoice);
            if (row_hover) rounded(p, box, 6, pal.hover.color());
            double x = box.left() + kPad;
            double right = box.right() - kPad;
            QString label, description;
            if (item.kind == K::Notify) {
                // The list of choices depends on the kind of conversation, so the index is
                // meaningful for the kind the items were built for.
                const auto& choice = choices(kind)[static_cast<std::size_t>(item.index)];
                const bool selected = choice.level == shot_.state.notify;
                const QRectF mark(x, box.center().y() - 8, 16, 16);
                QPainterPath ring;
                // Inset by half a pixel so that the 1 px ring stays within its 16 px square.
                ring.addEllipse(mark.adjusted(0.5, 0.5, -0.5, -0.5));
                p.setPen(QPen(selected ? pal.accent.color() : pal.outline.color(), 1));
                p.setBrush(Qt::NoBrush);
                p.drawPath(ring);
                if (selected) {
                    QPainterPath dot;
                    // The 8 px dot leaves 4 px to the ring's square at each side.
                    dot.addEllipse(QRectF(mark.center() - QPointF(4, 4), QSizeF(8, 8)));
                    p.fillPath(dot, pal.accent.color());
                }
                x = mark.right() + 12;
                label = q(choice.label);
                description = q(choice.description);
            } else {
                icon_at(p, QPointF(x + 8, box.center().y()), "icons/bell-off.svg",
                        pal.text_secondary.color());
                x += 16 + 12;
                // The text's right edge moves in by the switch and a 12 px gap, so a long
                // description is elided before it reaches the switch.
                right -= kSwitchSize.width() + 12;
                paint_switch(p,
                             QPointF(box.right() - kPad - kSwitchSize.width(),
                                     box.center().y() - kSwitchSize.height() / 2),
                             pal, shot_.state.muted);
                label = QStringLiteral("Mute");
                description = QStringLiteral("Dimmed in the sidebar; mentions still count.");
            }
            draw_text(p, QRectF(x, box.top() + 6, right - x, 18), label, sans(13, 500),
                      pal.text.color());
            // Starts where the label's 18 px end: 6 + 18 + 16 + 6 fills kChoice exactly.
            draw_text(p, QRectF(x, box.top() + 6 + 18, right - x, 16), description, sans(12),
                      pal.text_muted.color());
            return;
        }
        case K::Member: {
            const auto& m = shot_.members[static_cast<std::size_t>(item.index)];
            const QRectF box = row_box(rect);
            const QRectF icon = row_start(box);
            // Falls back to the id when the user isn't known, so the row still gets an avatar.
            avatar::paint(p, icon.topLeft(),
                          avatar::look_now(pal, m.user ? &*m.user : nullptr, m.id, 24));
            double right = box.right() - kPad;
            if (owner_badge(kind, m.owner)) {
                const QFont font = sans(11, 500);
                const double w = advance(font, QStringLiteral("Owner"));
                draw_text(p, QRectF(right - w, box.top(), w + 1, kRow), QStringLiteral("Owner"),
                          font, pal.text_muted.color());
                // The badge is placed before the name is measured, as its width and an 8 px gap
                // come off the room for name and status.
                right -= w + 8;
            }
            const double x = icon.right() + 12;
            const QFont name_font = sans(13, 500);
            QString name = m.user ? q(m.user->name) : QStringLiteral("Someone");
            // The suffix is part of the string that gets elided, so a very long name can push it
            // out of sight.
            if (m.me) name = QStringLiteral("%1 (you)").arg(name);
            const double nw = std::min(advance(name_font, name) + 1, right - x);
            draw_text(p, QRectF(x, box.top(), nw, kRow), name, name_font, pal.text.color());
            // The status is drawn when more than 12 px are left after the name and a 6 px gap.
            // With 200 px of room, a 150 px name leaves 44 px and the status shows; a 185 px name
            // leaves 9 and it doesn't.
            if (m.user && !m.user->status_text.empty() && right - x - nw - 6 > 12)
                draw_text(p, QRectF(x + nw + 6, box.top() + 1, right - x - nw - 6, kRow),
                          q(m.user->status_text), sans(12), pal.text_muted.color());
            return;
        }
        case K::Error: {
            p.setFont(sans(12));
            p.setPen(pal.danger.color());
            // The index picks which error this row stands for. Its lines start 16 px below the
            // row's top and are kSmallLine apart.
            draw_lines(p, wrap(q(error_of(item.index).value_or("")), sans(12), inner, 1000),
                       left + kSide, rect.top() + 16, inner, kSmallLine);
            return;
        }
        case K::Leave:
        case K::LeaveConfirm: {
            // The divider belongs to both forms of the item, so it stays in place when the row
            // turns into the confirmation box.
            p.fillRect(QRectF(left + kSide, rect.top() + 24, inner, 1), pal.border.color());
            if (item.kind == K::Leave) {
                // Clears the divider painted above and the space on either side of it.
                const QRectF box = row_box(rect, kLeaveAbove);
                if (row_hover) rounded(p, box, 6, pal.danger_soft.color());
                icon_at(p, QPointF(box.left() + kPad + 8, box.center().y()), "icons/log-out.svg",
                        pal.danger.color());
                const double x = box.left() + kPad + 16 + 12;
                draw_text(p, QRectF(x, box.top(), box.right() - kPad - x, kRow),
                          QStringLiteral("Leave %1").arg(q(leave_noun(kind))), sans(13, 500),
                          pal.danger.color());
                return;
            }
            // Computed from the same rectangle and leaving_ flag as the hit targets need, so that
            // the painted buttons lie where clicks are taken.
            const auto c = confirm_box(shot_, rect, leaving_);
            rounded(p, c.box, 6, pal.danger_soft.color());
            const double x = c.box.left() + 12;
            const double w = c.box.width() - 24;
            draw_text(p, QRectF(x, c.box.top() + 12, w, 18), leave_title(shot_), sans(13, 600),
                      pal.text.color());
            p.setFont(sans(12));
            p.setPen(pal.text_secondary.color());
            // 12 px of padding, the 18 px title and a 12 px gap, as summed up in the height in
            // confirm_box().
            draw_lines(p, c.consequence, x, c.box.top() + 12 + 18 + 12, w, kSmallLine);
            small_button(p, c.cancel, QStringLiteral("Cancel"), SmallButtonKind::Plain, pal);
            small_button(p, c.confirm,
                         leaving_ ? QStringLiteral("Leaving\u2026") : QStringLiteral("Leave"),
                         SmallButtonKind::Danger, pal);
            return;
        }
        // Takes up its height and paints nothing.
        case K::End:
            return;
        case K::PinsLoading:
            draw_text(p, QRectF(left + 12, rect.top() + 12, rect.width() - 24, 18),
                      QStringLiteral("Loading\u2026"), sans(13), pal.text_muted.color());
            return;
        case K::PinsFailed:
            p.setFont(sans(13));
            p.setPen(pal.text_muted.color());
            draw_lines(p, wrap(kPinsFailedText, sans(13), inner, 100), left + kSide,
                       rect.top() + 12, inner, kTopicLine);
            return;
        case K::PinsEmpty: {
            const double cx = rect.center().x() + 0.5;
            double y = rect.top() + 40;
            const QRectF box(cx - 24, y, 48, 48);
            rounded(p, box, 10, pal.surface_muted.color());
            icon_at(p, box.center(), "icons/pin.svg", pal.text_secondary.color(), 20);
            y += 48 + 16;
            draw_text(p, QRectF(left + kSide, y, inner, 20), QStringLiteral("Nothing pinned yet"),
                      sans(15, 600), pal.text.color(), Qt::AlignCenter);
            y += 20 + 8;
            // Wrapped 32 px narrower than the column, which leaves 16 px more at each side; the
            // lines are then centred in the full inner width.
            const auto lines = wrap(QStringLiteral("Pin a message from its \u22ef menu to keep it "
                                                   "here for everyone in the conversation."),
                                    sans(13), inner - 32, 100);
            p.setFont(sans(13));
            p.setPen(pal.text_muted.color());
            // Drawn here because draw_lines() aligns to the left.
            for (std::size_t i = 0; i < lines.size(); ++i)
                p.drawText(QRectF(left + kSide, y + static_cast<double>(i) * kTopicLine, inner,
                                  kTopicLine),
                           Qt::AlignCenter, lines[i]);
            return;
        }
        case K::Pin: {
            const auto& row = shot_.pins[static_cast<std::size_t>(item.index)];
            // The text was measured with this layout too, and the number of lines in l.text
            // decides how high the row is.
            const auto l = pin_layout(row, rect.width());
            // Pin rows differ in height, so the hover fill takes the rectangle's own height and
            // not kRow.
            const QRectF box(left + kMargin, rect.top(), rect.width() - 2 * kMargin, rect.height());
            if (row_hover) rounded(p, box, 6, pal.hover.color());
            avatar::paint(
                p, QPointF(left + kMargin + kPad, rect.top() + 8),
                avatar::look_now(pal, row.author ? &*row.author : nullptr, row.message.author, 28));
            const double x = left + l.content_left;
            double y = rect.top() + 8;
            const QFont name_font = sans(13, 600);
            // A long name may fill the whole content width; the time's width is then clamped to 0
            // and not negative.
            const double nw = std::min(advance(name_font, row.name) + 1, l.content_width);
            draw_text(p, QRectF(x, y, nw, 18), row.name, name_font, pal.text.color());
            draw_text(p, QRectF(x + nw + 6, y + 1, std::max(0.0, l.content_width - nw - 6), 18),
                      row.time, sans(11), pal.text_muted.color());
            y += 18;
            // A message without text skips the 2 px gap as well, and the file line moves up under
            // the name.
            if (!l.text.empty()) {
                y += 2;
                p.setFont(sans(13));
                p.setPen(pal.text.color());
                draw_lines(p, l.text, x, y, l.content_width, kPinTextLine);
                y += static_cast<double>(l.text.size()) * kPinTextLine;
            }
            // Adds one small line and moves y on by 4 + 16 = 20 px, so files come above the pin
            // note by the order of the calls. The icon's centre at x + 5.5 puts the left edge of
            // its 11 px on the text's left edge.
            const auto detail = [&](std::string_view icon, const QString& text, double px) {
                y += 4;
                icon_at(p, QPointF(x + 5.5, y + 8), icon, pal.text_muted.color(), 11);
                draw_text(p, QRectF(x + 16, y, l.content_width - 16, kSmallLine), text, sans(px),
                          pal.text_muted.color());
                y += kSmallLine;
            };
            if (!row.files.isEmpty()) detail("icons/paperclip.svg", row.files, 12);
            if (!row.pinned.isEmpty()) detail("icons/pin.svg", row.pinned, 11.5);
            if (row_hover) {
                // Lies in the strip pin_layout() keeps free: in a 320 px row the text ends at 54 +
                // 216 = 270 and the button starts at 312 - 8 - 26 = 278.
                const QRectF unpin(box.right() - kPad - 26, rect.top() + 8, 26, 26);
                QPainterPath path;
                path.addRoundedRect(unpin.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
                // Filled with the page's background unless the pointer is on it, so the button
                // stands out from the row's hover fill.
                p.fillPath(path, hover_.id == indexed("unpin", item.index) ? pal.hover.color()
                                                                           : pal.bg.color());
                p.setPen(QPen(pal.border.color(), 1));
                p.drawPath(path);
                icon_at(p, unpin.center(), "icons/pin-off.svg", pal.text_secondary.color(), 14);
            }
            return;
        }
    }
}

}  // namespace tamsel::ui::details
