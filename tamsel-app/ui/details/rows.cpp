// The details panel's rows: what a render copies out of the Store, the rows it lays out from
// that copy, and how each row measures, paints and places its hit targets.

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include "app/theme.hpp"
#include "ui/avatar/avatar.hpp"
#include "ui/clock/clock.hpp"
#include "ui/clock/relative_time.hpp"
#include "ui/conversation/hash.hpp"
#include "ui/details/details_panel.hpp"
#include "ui/home/model.hpp"
#include "ui/icon.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/names/names.hpp"
#include "ui/small_button.hpp"
#include "ui/status/emoji_badge.hpp"
#include "ui/switch.hpp"

namespace tamsel::ui::details {
namespace {

using K = Item::Kind;
using model::ChannelKind;

// Heights of the fixed rows.
constexpr int kRow = 36;
constexpr int kSection = 20 + 16 + 8;
constexpr int kIdentity = 20 + 44;
constexpr int kChoice = 6 + 18 + 16 + 6;
constexpr int kEditor = 32;
constexpr int kHint = 6 + 16;
constexpr int kLeaveAbove = 24 + 1 + 12;
constexpr int kEnd = 24;
constexpr int kPinsLoading = 12 + 18 + 12;
constexpr int kTopicLine = 19;
constexpr int kSmallLine = 16;
constexpr int kPinTextLine = 18;
constexpr int kPinTextLines = 4;
// A row's margin and padding at either side.
constexpr double kMargin = 8;
constexpr double kPad = 8;
constexpr double kSide = 16;

const theme::Palette& colours() {
    return theme::Appearance::global().palette();
}

QFont sans(double px, int weight = 400) {
    return theme::pixel_font(markup::sans_family(), px, weight);
}

QString q(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

void rounded(QPainter& p, const QRectF& r, double radius, const QColor& fill) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    p.fillPath(path, fill);
}

// The text broken into lines at the width, at most `max_lines`, the last one elided when the
// text goes on.
std::vector<QString> wrap(const QString& text, const QFont& font, double width, int max_lines) {
    std::vector<QString> lines;
    if (text.isEmpty() || width <= 0) return lines;
    QString laid = text;
    laid.replace(QChar('\n'), QChar::LineSeparator);
    QTextLayout layout(laid, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        if (static_cast<int>(lines.size()) + 1 == max_lines &&
            line.textStart() + line.textLength() < text.size()) {
            const QString rest = laid.mid(line.textStart());
            lines.push_back(
                QFontMetricsF(font).elidedText(rest.simplified(), Qt::ElideRight, width));
            break;
        }
        QString piece = laid.mid(line.textStart(), line.textLength());
        piece.remove(QChar::LineSeparator);
        lines.push_back(piece.trimmed());
    }
    layout.endLayout();
    return lines;
}

void draw_lines(QPainter& p, const std::vector<QString>& lines, double x, double y, double width,
                int line_height) {
    for (std::size_t i = 0; i < lines.size(); ++i)
        p.drawText(QRectF(x, y + static_cast<double>(i) * line_height, width, line_height),
                   Qt::AlignLeft | Qt::AlignVCenter, lines[i]);
}

void draw_text(QPainter& p, const QRectF& r, const QString& text, const QFont& font,
               const QColor& colour, Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
    p.setFont(font);
    p.setPen(colour);
    p.drawText(r, align, QFontMetricsF(font).elidedText(text, Qt::ElideRight, r.width()));
}

double advance(const QFont& font, const QString& text) {
    return QFontMetricsF(font).horizontalAdvance(text);
}

void icon_at(QPainter& p, const QPointF& centre, std::string_view path, const QColor& colour,
             double size = kIconPx) {
    paint_icon(p, QRectF(centre - QPointF(size / 2, size / 2), QSizeF(size, size)), path, colour);
}

// The icon box at the start of a row.
void row_icon(QPainter& p, const QRectF& box, std::string_view path, const theme::Palette& pal) {
    rounded(p, box, 6, pal.surface_muted.color());
    icon_at(p, box.center(), path, pal.text_secondary.color());
}

QRectF row_box(const QRect& rect, int top = 0) {
    return QRectF(rect.left() + kMargin, rect.top() + top, rect.width() - 2 * kMargin, kRow);
}

// A painted small button as the shared one looks.
void small_button(QPainter& p, const QRectF& box, const QString& label, SmallButtonKind kind,
                  const theme::Palette& pal) {
    const auto c = SmallButton::colours(pal, kind);
    QRectF r = box;
    if (c.border) {
        r.adjust(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(*c.border, 1));
    } else {
        p.setPen(Qt::NoPen);
    }
    p.setBrush(c.background);
    p.drawRoundedRect(r, theme::kRadius, theme::kRadius);
    p.setBrush(Qt::NoBrush);
    draw_text(p, box, label, sans(SmallButton::kLabelPx, SmallButton::kLabelWeight), c.label,
              Qt::AlignCenter);
}

double button_width(const QString& label) {
    return std::ceil(advance(sans(SmallButton::kLabelPx, SmallButton::kLabelWeight), label)) +
           2 * SmallButton::kPadding;
}

QString indexed(const char* name, int index) {
    return QString::fromLatin1(name) + QChar('-') + QString::number(index);
}

hit::Target target(const QString& id, const QRectF& rect, std::function<void()> activate,
                   QString tooltip = {}) {
    hit::Target t;
    t.id = id;
    t.rect = rect;
    t.cursor = activate ? Qt::PointingHandCursor : Qt::ArrowCursor;
    t.tooltip = std::move(tooltip);
    t.activate = std::move(activate);
    return t;
}

QString leave_title(const Snapshot& s) {
    return QStringLiteral("Leave %1?").arg(q(s.title));
}

// The confirmation box below the divider.
struct ConfirmBox {
    QRectF box;
    std::vector<QString> consequence;
    QRectF cancel, confirm;
};
ConfirmBox confirm_box(const Snapshot& s, const QRect& rect, bool leaving) {
    ConfirmBox c;
    const double inner = rect.width() - 2 * kSide - 24;
    c.consequence = wrap(q(leave_consequence(s.state.channel.kind)), sans(12), inner, 8);
    const double h = 12 + 18 + 12 + static_cast<double>(c.consequence.size()) * kSmallLine + 12 +
                     SmallButton::kHeight + 12;
    c.box = QRectF(rect.left() + kSide, rect.top() + 24 + 1 + 16, rect.width() - 2 * kSide, h);
    const double y = c.box.bottom() - 12 - SmallButton::kHeight;
    const QString label = leaving ? QStringLiteral("Leaving\u2026") : QStringLiteral("Leave");
    const double confirm_w = button_width(label);
    c.confirm = QRectF(c.box.right() - 12 - confirm_w, y, confirm_w, SmallButton::kHeight);
    const double cancel_w = button_width(QStringLiteral("Cancel"));
    c.cancel = QRectF(c.confirm.left() - 8 - cancel_w, y, cancel_w, SmallButton::kHeight);
    return c;
}

// The person block's lines under the name, as they are laid out.
int person_height(const Snapshot& s) {
    int h = 24 + 72 + 8 + 4 + 24;
    if (!s.person_user) return h;
    h += 8 + 18;
    if (s.person_status) h += 8 + 4 + 6 + 18 + 6;
    if (s.person_local) h += 8 + 18;
    if (s.person_dnd) h += 8 + 18;
    return h;
}

// Where a pin row's parts go.
struct PinLayout {
    double content_left = 0;
    double content_width = 0;
    std::vector<QString> text;
};
PinLayout pin_layout(const PinRow& row, int width) {
    PinLayout l;
    l.content_left = kMargin + kPad + 28 + 10;
    l.content_width = std::max(0.0, width - l.content_left - 8 - 26 - kPad - kMargin);
    l.text = wrap(row.text, sans(13), l.content_width, kPinTextLines);
    return l;
}
int pin_height(const PinRow& row, const PinLayout& l) {
    int h = 8 + 18;
    if (!l.text.empty()) h += 2 + static_cast<int>(l.text.size()) * kPinTextLine;
    if (!row.files.isEmpty()) h += 4 + kSmallLine;
    if (!row.pinned.isEmpty()) h += 4 + kSmallLine;
    return std::max(h + 8, 8 + 28 + 8);
}

}  // namespace

// Copying

Snapshot DetailsPanel::copy_snapshot() const {
    Snapshot s;
    read([&](const tamsel_core::store::Store& store) {
        const auto* state = store.channels.find(channel_);
        if (!state) return;
        s.found = true;
        s.state = *state;
        const auto& channel = state->channel;
        s.title = details::title(store, channel);
        s.name = names::conversation(store, channel);
        s.me = store.me_id();
        if (channel.kind == ChannelKind::Dm) {
            const auto others = names::others(s.me, channel.members);
            s.person = others.empty() ? s.me : std::optional<ids::UserId>(others.front());
            if (s.person) {
                const model::User* user = store.user(*s.person);
                if (!user && store.me && store.me->id == *s.person) user = &*store.me;
                if (user) {
                    s.person_user = *user;
                    const auto now = clock::Local::system().now_ms();
                    s.person_status = status_line(*user);
                    if (const auto local = clock::local_time(user->time_zone, now)) {
                        s.person_local = local->difference ? local->time + " local time \u00b7 " +
                                                                 *local->difference
                                                           : local->time + " local time";
                    }
                    if (const auto until = clock::dnd_until_label(*user, now))
                        s.person_dnd = "Notifications paused " + *until;
                }
            }
        } else if (members_) {
            s.members.reserve(members_->size());
            for (const auto& m : *members_) {
                MemberRow row;
                row.id = m.user;
                if (const auto* user = store.user(m.user)) row.user = *user;
                row.owner = m.owner;
                row.me = s.me == m.user;
                s.members.push_back(std::move(row));
            }
        }
        if (show_pins_ && pins_) {
            s.pins.reserve(pins_->size());
            for (const auto& m : *pins_) {
                PinRow row;
                row.message = m;
                if (const auto* user = store.user(m.author)) row.author = *user;
                row.name = row.author ? q(row.author->name) : QStringLiteral("Someone");
                row.time = q(conversation::relative_time(m.created_at));
                row.text = q(home::plain_words(store, m.text));
                row.files = q(file_names(m));
                if (m.pinned) row.pinned = q(pinned_by(store, *m.pinned));
                s.pins.push_back(std::move(row));
            }
        }
    });
    return s;
}

std::vector<Item> DetailsPanel::build_items() const {
    std::vector<Item> out;
    if (!shot_.found) return out;
    const auto add = [&](K kind, int index = 0, QString text = {}) {
        timeline::Hasher h;
        h.u64(static_cast<std::uint64_t>(kind) + 1);
        h.u64(static_cast<std::uint64_t>(index));
        h.text(text.toStdString());
        out.push_back(Item{kind, index, std::move(text), h.value()});
        return &out.back();
    };
    const auto keyed = [](Item* item, const auto& feed) {
        timeline::Hasher h;
        h.u64(item->key);
        feed(h);
        item->key = h.value();
    };
    if (show_pins_) {
        if (!pins_) {
            add(K::PinsLoading);
        } else if (pins_->empty()) {
            add(K::PinsEmpty);
        } else {
            for (std::size_t i = 0; i < shot_.pins.size(); ++i) {
                const auto& row = shot_.pins[i];
                keyed(add(K::Pin, static_cast<int>(i)), [&](timeline::Hasher& h) {
                    h.id(row.message.id);
                    h.text(row.text.toStdString());
                    h.flag(row.files.isEmpty());
                    h.flag(row.pinned.isEmpty());
                });
            }
        }
        add(K::End);
        return out;
    }
    const auto kind = shot_.state.channel.kind;
    const bool channel = kind == ChannelKind::Public || kind == ChannelKind::Private;
    if (kind != ChannelKind::Dm) add(K::Identity);
    if (channel) {
        add(K::Section, topic_editor_ ? 0 : 1, QStringLiteral("Topic"));
        keyed(add(K::Topic, topic_editor_ ? 1 : 0),
              [&](timeline::Hasher& h) { h.text(shot_.state.channel.topic); });
    }
    if (kind == ChannelKind::Dm && shot_.person) {
        keyed(add(K::Person), [&](timeline::Hasher& h) {
            h.flag(shot_.person_user.has_value());
            h.flag(shot_.person_status.has_value());
            h.flag(shot_.person_local.has_value());
            h.flag(shot_.person_dnd.has_value());
        });
    }
    add(K::Section, 0, QStringLiteral("Kept here"));
    add(K::PinsRow);
    for (std::size_t i = 0; i < shot_.state.bookmarks.size(); ++i)
        keyed(add(K::Bookmark, static_cast<int>(i)),
              [&](timeline::Hasher& h) { h.id(shot_.state.bookmarks[i].id); });
    add(K::AddBookmark);
    add(K::Section, 0, QStringLiteral("Notifications"));
    for (std::size_t i = 0; i < choices(kind).size(); ++i) add(K::Notify, static_cast<int>(i));
    add(K::Mute);
    if (kind != ChannelKind::Dm) {
        add(K::Section, 0,
            members_ ? QStringLiteral("Members \u00b7 %1").arg(members_->size())
                     : QStringLiteral("Members"));
        if (channel) add(K::AddPeople);
        for (std::size_t i = 0; i < shot_.members.size(); ++i)
            keyed(add(K::Member, static_cast<int>(i)),
                  [&](timeline::Hasher& h) { h.id(shot_.members[i].id); });
    }
    if (error_) keyed(add(K::Error), [&](timeline::Hasher& h) { h.text(*error_); });
    if (kind != ChannelKind::Dm) {
        if (confirm_leave_) {
            keyed(add(K::LeaveConfirm), [&](timeline::Hasher& h) { h.text(shot_.title); });
        } else {
            add(K::Leave);
        }
    }
    add(K::End);
    return out;
}

// Measuring

int DetailsRows::row_count() const {
    return static_cast<int>(owner_.items_.size());
}

rows::RowKey DetailsRows::row_key(int index) const {
    return owner_.items_[static_cast<std::size_t>(index)].key;
}

int DetailsRows::measure(int index, int width) const {
    return owner_.measure_item(owner_.items_[static_cast<std::size_t>(index)], width);
}

void DetailsRows::paint(int index, QPainter& painter, const QRect& rect) const {
    owner_.paint_item(owner_.items_[static_cast<std::size_t>(index)], index, painter, rect);
}

int DetailsPanel::measure_item(const Item& item, int width) const {
    const double inner = width - 2 * kSide;
    switch (item.kind) {
        case K::Identity:
            return kIdentity;
        case K::Person:
            return person_height(shot_);
        case K::Section:
            return kSection;
        case K::Topic: {
            if (item.index == 1) return kEditor + kHint;
            const auto& topic = shot_.state.channel.topic;
            if (topic.empty()) return 2 * kTopicLine;
            const auto lines = wrap(q(topic), sans(13), inner, 1000);
            return std::max<int>(1, static_cast<int>(lines.size())) * kTopicLine;
        }
        case K::PinsRow:
        case K::Bookmark:
        case K::AddBookmark:
        case K::AddPeople:
        case K::Member:
            return kRow;
        case K::Notify:
            return kChoice;
        case K::Mute:
            return 4 + kChoice;
        case K::Error: {
            const auto lines = wrap(q(error_.value_or("")), sans(12), inner, 1000);
            return 16 + std::max<int>(1, static_cast<int>(lines.size())) * kSmallLine;
        }
        case K::Leave:
            return kLeaveAbove + kRow;
        case K::LeaveConfirm: {
            const auto c = confirm_box(shot_, QRect(0, 0, width, 0), leaving_);
            return static_cast<int>(std::ceil(c.box.bottom()));
        }
        case K::End:
            return kEnd;
        case K::PinsLoading:
            return kPinsLoading;
        case K::PinsEmpty: {
            const auto lines = wrap(QStringLiteral("Pin a message from its \u22ef menu to keep it "
                                                   "here for everyone in the conversation."),
                                    sans(13), inner - 32, 100);
            return 40 + 48 + 16 + 20 + 8 + static_cast<int>(lines.size()) * kTopicLine;
        }
        case K::Pin: {
            const auto& row = shot_.pins[static_cast<std::size_t>(item.index)];
            return pin_height(row, pin_layout(row, width));
        }
    }
    return 0;
}

// Painting

void DetailsPanel::paint_item(const Item& item, int index, QPainter& p, const QRect& rect) const {
    const auto& pal = colours();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const bool row_hover = hover_row_ == index;
    const double left = rect.left();
    const double inner = rect.width() - 2 * kSide;
    const auto kind = shot_.state.channel.kind;
    // The standard row's parts: its box, and the label that starts after a 24 px icon box.
    const auto row_start = [&](const QRectF& box, bool hover_fill = true) {
        if (row_hover && hover_fill) rounded(p, box, 6, pal.hover.color());
        return QRectF(box.left() + kPad, box.top() + (kRow - 24) / 2.0, 24, 24);
    };
    switch (item.kind) {
        case K::Identity: {
            const QRectF box(left + kSide, rect.top() + 20, 44, 44);
            rounded(p, box, 10, pal.accent_soft.color());
            icon_at(p, box.center(), kind_icon(kind), pal.link.color());
            const double x = box.right() + 12;
            const double w = rect.right() + 1 - kSide - x;
            draw_text(p, QRectF(x, box.top() + 2, w, 22), q(shot_.name), sans(17, 600),
                      pal.text.color());
            const auto count = members_ ? static_cast<std::uint32_t>(members_->size())
                                        : shot_.state.channel.member_count;
            draw_text(p, QRectF(x, box.top() + 24, w, 16), q(subtitle(kind, count)), sans(12),
                      pal.text_muted.color());
            return;
        }
        case K::Person: {
            const double cx = rect.center().x() + 0.5;
            double y = rect.top() + 24;
            const model::User* user = shot_.person_user ? &*shot_.person_user : nullptr;
            avatar::paint(p, QPointF(cx - 36, y), avatar::look_now(pal, user, *shot_.person, 72));
            y += 72 + 8 + 4;
            const QRectF line(left + kSide, y, inner, 24);
            draw_text(p, line, user ? q(user->name) : QStringLiteral("Someone"), sans(18, 600),
                      pal.text.color(), Qt::AlignCenter);
            y += 24;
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
                double w = advance(font, text) + 24;
                if (badge) w += badge->box().width() + (text.isEmpty() ? 0 : 6);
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
            const auto info = [&](const std::string& text, std::string_view icon,
                                  const QColor& icon_colour) {
                y += 8;
                const QFont font = sans(12.5);
                const QString label = q(text);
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
            if (item.index == 1) {
                const QFont font = sans(12, 500);
                const double w = advance(font, QStringLiteral("Edit"));
                draw_text(p, QRectF(line.right() - w, line.top(), w + 1, 16),
                          QStringLiteral("Edit"), font, pal.link.color());
            }
            return;
        }
        case K::Topic: {
            if (item.index == 1) {
                draw_text(p, QRectF(left + kSide, rect.top() + kEditor + 6, inner, 16),
                          QStringLiteral("Enter to save"), sans(11.5), pal.text_muted.color());
                return;
            }
            const auto& topic = shot_.state.channel.topic;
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
            const double cw = advance(count_font, count);
            const double chevron = box.right() - kPad - 16;
            draw_text(p, QRectF(chevron - 8 - cw, box.top(), cw + 1, kRow), count, count_font,
                      pal.text_muted.color());
            const double x = icon.right() + 12;
            draw_text(p, QRectF(x, box.top(), chevron - 8 - cw - 8 - x, kRow),
                      QStringLiteral("Pinned messages"), sans(13, 500), pal.text.color());
            icon_at(p, QPointF(chevron + 8, box.center().y()), "icons/chevron-right.svg",
                    pal.text_muted.color());
            return;
        }
        case K::Bookmark: {
            const auto& b = shot_.state.bookmarks[static_cast<std::size_t>(item.index)];
            const QRectF box = row_box(rect);
            const QRectF icon = row_start(box);
            row_icon(p, icon, "icons/link.svg", pal);
            const QRectF edit(box.right() - kPad - 24, box.top() + 6, 24, 24);
            const double x = icon.right() + 12;
            const double room = std::max(0.0, edit.left() - 8 - x);
            const QFont title_font = sans(13, 500);
            const QString title =
                QFontMetricsF(title_font)
                    .elidedText(q(b.title), Qt::ElideRight, std::min(170.0, room));
            const double tw = title.isEmpty() ? 0 : advance(title_font, title) + 6;
            draw_text(p, QRectF(x, box.top(), tw, kRow), title, title_font, pal.text.color());
            draw_text(p, QRectF(x + tw, box.top() + 1, std::max(0.0, room - tw), kRow),
                      q(bookmark_domain(b.url)), sans(12), pal.text_muted.color());
            if (row_hover) {
                if (hovered_ == indexed("edit-bookmark", item.index))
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
            const int top = item.kind == K::Mute ? 4 : 0;
            const QRectF box(left + kMargin, rect.top() + top, rect.width() - 2 * kMargin, kChoice);
            if (row_hover) rounded(p, box, 6, pal.hover.color());
            double x = box.left() + kPad;
            double right = box.right() - kPad;
            QString label, description;
            if (item.kind == K::Notify) {
                const auto& choice = choices(kind)[static_cast<std::size_t>(item.index)];
                const bool selected = choice.level == shot_.state.notify;
                const QRectF mark(x, box.center().y() - 8, 16, 16);
                QPainterPath ring;
                ring.addEllipse(mark.adjusted(0.5, 0.5, -0.5, -0.5));
                p.setPen(QPen(selected ? pal.accent.color() : pal.outline.color(), 1));
                p.setBrush(Qt::NoBrush);
                p.drawPath(ring);
                if (selected) {
                    QPainterPath dot;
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
            draw_text(p, QRectF(x, box.top() + 6 + 18, right - x, 16), description, sans(12),
                      pal.text_muted.color());
            return;
        }
        case K::Member: {
            const auto& m = shot_.members[static_cast<std::size_t>(item.index)];
            const QRectF box = row_box(rect);
            const QRectF icon = row_start(box);
            avatar::paint(p, icon.topLeft(),
                          avatar::look_now(pal, m.user ? &*m.user : nullptr, m.id, 24));
            double right = box.right() - kPad;
            if (owner_badge(kind, m.owner)) {
                const QFont font = sans(11, 500);
                const double w = advance(font, QStringLiteral("Owner"));
                draw_text(p, QRectF(right - w, box.top(), w + 1, kRow), QStringLiteral("Owner"),
                          font, pal.text_muted.color());
                right -= w + 8;
            }
            const double x = icon.right() + 12;
            const QFont name_font = sans(13, 500);
            QString name = m.user ? q(m.user->name) : QStringLiteral("Someone");
            if (m.me) name = QStringLiteral("%1 (you)").arg(name);
            const double nw = std::min(advance(name_font, name) + 1, right - x);
            draw_text(p, QRectF(x, box.top(), nw, kRow), name, name_font, pal.text.color());
            if (m.user && !m.user->status_text.empty() && right - x - nw - 6 > 12)
                draw_text(p, QRectF(x + nw + 6, box.top() + 1, right - x - nw - 6, kRow),
                          q(m.user->status_text), sans(12), pal.text_muted.color());
            return;
        }
        case K::Error: {
            p.setFont(sans(12));
            p.setPen(pal.danger.color());
            draw_lines(p, wrap(q(error_.value_or("")), sans(12), inner, 1000), left + kSide,
                       rect.top() + 16, inner, kSmallLine);
            return;
        }
        case K::Leave:
        case K::LeaveConfirm: {
            p.fillRect(QRectF(left + kSide, rect.top() + 24, inner, 1), pal.border.color());
            if (item.kind == K::Leave) {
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
            const auto c = confirm_box(shot_, rect, leaving_);
            rounded(p, c.box, 6, pal.danger_soft.color());
            const double x = c.box.left() + 12;
            const double w = c.box.width() - 24;
            draw_text(p, QRectF(x, c.box.top() + 12, w, 18), leave_title(shot_), sans(13, 600),
                      pal.text.color());
            p.setFont(sans(12));
            p.setPen(pal.text_secondary.color());
            draw_lines(p, c.consequence, x, c.box.top() + 12 + 18 + 12, w, kSmallLine);
            small_button(p, c.cancel, QStringLiteral("Cancel"), SmallButtonKind::Plain, pal);
            small_button(p, c.confirm,
                         leaving_ ? QStringLiteral("Leaving\u2026") : QStringLiteral("Leave"),
                         SmallButtonKind::Danger, pal);
            return;
        }
        case K::End:
            return;
        case K::PinsLoading:
            draw_text(p, QRectF(left + 12, rect.top() + 12, rect.width() - 24, 18),
                      QStringLiteral("Loading\u2026"), sans(13), pal.text_muted.color());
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
            const auto lines = wrap(QStringLiteral("Pin a message from its \u22ef menu to keep it "
                                                   "here for everyone in the conversation."),
                                    sans(13), inner - 32, 100);
            p.setFont(sans(13));
            p.setPen(pal.text_muted.color());
            for (std::size_t i = 0; i < lines.size(); ++i)
                p.drawText(QRectF(left + kSide, y + static_cast<double>(i) * kTopicLine, inner,
                                  kTopicLine),
                           Qt::AlignCenter, lines[i]);
            return;
        }
        case K::Pin: {
            const auto& row = shot_.pins[static_cast<std::size_t>(item.index)];
            const auto l = pin_layout(row, rect.width());
            const QRectF box(left + kMargin, rect.top(), rect.width() - 2 * kMargin, rect.height());
            if (row_hover) rounded(p, box, 6, pal.hover.color());
            avatar::paint(
                p, QPointF(left + kMargin + kPad, rect.top() + 8),
                avatar::look_now(pal, row.author ? &*row.author : nullptr, row.message.author, 28));
            const double x = left + l.content_left;
            double y = rect.top() + 8;
            const QFont name_font = sans(13, 600);
            const double nw = std::min(advance(name_font, row.name) + 1, l.content_width);
            draw_text(p, QRectF(x, y, nw, 18), row.name, name_font, pal.text.color());
            draw_text(p, QRectF(x + nw + 6, y + 1, std::max(0.0, l.content_width - nw - 6), 18),
                      row.time, sans(11), pal.text_muted.color());
            y += 18;
            if (!l.text.empty()) {
                y += 2;
                p.setFont(sans(13));
                p.setPen(pal.text.color());
                draw_lines(p, l.text, x, y, l.content_width, kPinTextLine);
                y += static_cast<double>(l.text.size()) * kPinTextLine;
            }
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
                const QRectF unpin(box.right() - kPad - 26, rect.top() + 8, 26, 26);
                QPainterPath path;
                path.addRoundedRect(unpin.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
                p.fillPath(path, hovered_ == indexed("unpin", item.index) ? pal.hover.color()
                                                                          : pal.bg.color());
                p.setPen(QPen(pal.border.color(), 1));
                p.drawPath(path);
                icon_at(p, unpin.center(), "icons/pin-off.svg", pal.text_secondary.color(), 14);
            }
            return;
        }
    }
}

// Hit targets

void DetailsPanel::item_targets(const Item& item, const QRect& rect, hit::Registry& out) const {
    QPointer<DetailsPanel> self(const_cast<DetailsPanel*>(this));
    const auto act = [self](auto f) {
        return [self, f] {
            if (self) f(*self);
        };
    };
    const int i = item.index;
    switch (item.kind) {
        case K::Section:
            if (item.index == 1) {
                const QFont font = sans(12, 500);
                const double w = advance(font, QStringLiteral("Edit"));
                out.add(target(QStringLiteral("edit-topic"),
                               QRectF(rect.right() + 1 - kSide - w - 4, rect.top() + 16, w + 8, 24),
                               act([](DetailsPanel& s) { s.edit_topic(); })));
            }
            return;
        case K::PinsRow:
            out.add(target(QStringLiteral("details-pins"), row_box(rect),
                           act([](DetailsPanel& s) { s.show_pins(); })));
            return;
        case K::Bookmark: {
            const QRectF box = row_box(rect);
            out.add(target(indexed("details-bookmark", i), box,
                           act([i](DetailsPanel& s) { s.open_bookmark(i); })));
            out.add(target(indexed("edit-bookmark", i),
                           QRectF(box.right() - kPad - 24, box.top() + 6, 24, 24),
                           act([i](DetailsPanel& s) {
                               const auto& marks = s.shot_.state.bookmarks;
                               if (static_cast<std::size_t>(i) < marks.size())
                                   s.emit_event(session::details_event::Bookmark{
                                       marks[static_cast<std::size_t>(i)].id});
                           })));
            return;
        }
        case K::AddBookmark:
            out.add(target(QStringLiteral("details-add-bookmark"), row_box(rect),
                           act([](DetailsPanel& s) {
                               s.emit_event(session::details_event::Bookmark{std::nullopt});
                           })));
            return;
        case K::Notify: {
            const auto level = choices(shot_.state.channel.kind)[static_cast<std::size_t>(i)].level;
            out.add(target(
                indexed("notify", i),
                QRectF(rect.left() + kMargin, rect.top(), rect.width() - 2 * kMargin, kChoice),
                act([level](DetailsPanel& s) { s.set_level(level); })));
            return;
        }
        case K::Mute:
            out.add(target(
                QStringLiteral("mute"),
                QRectF(rect.left() + kMargin, rect.top() + 4, rect.width() - 2 * kMargin, kChoice),
                act([](DetailsPanel& s) { s.toggle_mute(); })));
            return;
        case K::AddPeople:
            out.add(target(QStringLiteral("add-people"), row_box(rect), act([](DetailsPanel& s) {
                               s.emit_event(session::details_event::AddPeople{s.channel_});
                           })));
            return;
        case K::Member:
            out.add(target(indexed("member", i), row_box(rect), {}));
            return;
        case K::Leave:
            out.add(target(QStringLiteral("leave"), row_box(rect, kLeaveAbove),
                           act([](DetailsPanel& s) { s.confirm_leave(); })));
            return;
        case K::LeaveConfirm: {
            const auto c = confirm_box(shot_, rect, leaving_);
            out.add(target(QStringLiteral("leave-cancel"), c.cancel, act([](DetailsPanel& s) {
                               s.confirm_leave_ = false;
                               s.rerender();
                           })));
            out.add(target(QStringLiteral("leave-confirm"), c.confirm,
                           act([](DetailsPanel& s) { s.leave(); })));
            return;
        }
        case K::Pin: {
            const auto& row = shot_.pins[static_cast<std::size_t>(i)];
            const QRectF box(rect.left() + kMargin, rect.top(), rect.width() - 2 * kMargin,
                             rect.height());
            ui::permalink::Permalink link{row.message.channel, row.message.seq,
                                          row.message.thread_root};
            out.add(target(indexed("pin", i), box, act([link](DetailsPanel& s) {
                               s.emit_event(session::details_event::GoTo{link});
                           })));
            out.add(target(indexed("unpin", i),
                           QRectF(box.right() - kPad - 26, rect.top() + 8, 26, 26),
                           act([i](DetailsPanel& s) { s.unpin(i); }), QStringLiteral("Unpin")));
            return;
        }
        case K::Identity:
        case K::Person:
        case K::Topic:
        case K::Error:
        case K::End:
        case K::PinsLoading:
        case K::PinsEmpty:
            return;
    }
}

// The header

void DetailsPanel::header_targets(hit::Registry& out) const {
    if (!shot_.found) return;
    QPointer<DetailsPanel> self(const_cast<DetailsPanel*>(this));
    const QRectF close(width() - 16 - 28, (kHeaderHeight - 28) / 2.0, 28, 28);
    if (show_pins_) {
        out.add(target(QStringLiteral("pins-back"), QRectF(16, close.top(), 28, 28), [self] {
            if (!self) return;
            self->show_pins_ = false;
            self->rerender();
        }));
        out.add(target(QStringLiteral("close-pins"), close, [self] {
            if (self) self->emit_event(session::details_event::Close{});
        }));
        return;
    }
    out.add(target(QStringLiteral("close-details"), close, [self] {
        if (self) self->emit_event(session::details_event::Close{});
    }));
}

void DetailsPanel::paint_header(QPainter& p) const {
    const auto& pal = colours();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.fillRect(QRectF(0, kHeaderHeight - 1, width(), 1), pal.border.color());
    const QRectF close(width() - 16 - 28, (kHeaderHeight - 28) / 2.0, 28, 28);
    double x = 16;
    const auto button = [&](const QRectF& box, const char* id, std::string_view icon) {
        if (hovered_ == QLatin1String(id)) rounded(p, box, 6, pal.hover.color());
        icon_at(p, box.center(), icon, pal.text_secondary.color());
    };
    if (show_pins_) {
        const QRectF back(16, close.top(), 28, 28);
        button(back, "pins-back", "icons/arrow-left.svg");
        x = back.right() + 8;
    }
    const double w = std::max(0.0, close.left() - 8 - x);
    draw_text(p, QRectF(x, 6, w, 20),
              show_pins_ ? QStringLiteral("Pinned") : QStringLiteral("Details"), sans(15, 600),
              pal.text.color());
    draw_text(p, QRectF(x, 26, w, 18), q(shot_.title), sans(12), pal.text_muted.color());
    button(close, show_pins_ ? "close-pins" : "close-details", "icons/x.svg");
}

}  // namespace tamsel::ui::details
