/*
 * Lets a person edit their status and pause their notifications in one dialog. Clicks and typing
 * change a few fields (the emoji, the duration, a kept end time) and then call refresh().
 * lay_out_body() reads the user and the clock and stores rectangles, labels and click targets;
 * paint_body() draws from what it stored, so a layout must come before painting. Saving, clearing
 * and pausing all go through run(), which shares busy_ and error_ with the footer and the error
 * line.
 */
#include "ui/status/status_editor.hpp"

#include <cmath>

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "ui/clock/clock.hpp"
#include "ui/icon.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/status/emoji_badge.hpp"

namespace tamsel::ui::status {
namespace {

using clock::Lasts;
using tamsel_core::client::Client;

constexpr double kButton = 36;
constexpr double kPresetRow = 34;
constexpr double kChip = 26;
constexpr double kChipGap = 6;

QPainterPath rounded(const QRectF& r, double radius) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

// Used both to measure chips in lay_chips() and to draw them in paint_chip(); the widths hold only
// while the two agree.
QFont chip_font() {
    return form::px_font(12, 500);
}

}  // namespace

// Each closure captures its own copy of the client, so the result does not depend on the reference
// passed in staying valid.
Calls Calls::of(const Client& client) {
    Calls c;
    c.set_status = [client](std::string emoji, std::string text,
                            std::optional<std::int64_t> until) {
        return client.set_status(std::move(emoji), std::move(text), until);
    };
    c.pause = [client](std::optional<std::int64_t> until) {
        return client.pause_notifications(until);
    };
    return c;
}

// Options replace the server calls, the store reader and the clock one by one; whatever is left
// out comes from the client or the system. A start.until is held apart from lasts_, so that an
// existing end time survives an edit of the text alone.
StatusEditor::StatusEditor(const Client& client, const session::OverlaySpec::Status& start,
                           session::Sink<overlay::OverlayEvent> events, Options options)
    : form::Dialog(QStringLiteral("status-editor"), 460, std::move(events)),
      client_(client),
      calls_(options.calls ? *options.calls : Calls::of(client)),
      read_(options.read_store ? options.read_store : form::engine_reader(client)),
      local_(options.local ? options.local : &clock::Local::system()),
      open_picker_(std::move(options.open_picker)),
      emoji_(start.emoji),
      lasts_(start.lasts),
      kept_until_(start.until) {
    input_ = make_input(QStringLiteral("status-input"),
                        QString::fromUtf8(session::kStatusPlaceholder), form::qt(start.text));
    setFocusProxy(input_);
    // With a reader supplied by the caller the client is not watched; the display then follows the
    // timer and the dialog's own changes.
    if (!options.read_store) watch(client);
    // The pause choices and the state row follow the clock.
    tick_.setInterval(30 * 1000);
    connect(&tick_, &QTimer::timeout, this, [this] { refresh(); });
    tick_.start();
    refresh();
    input_->setFocus(Qt::OtherFocusReason);
}

// Copies the user out, so layout and painting work on one snapshot without going back to the
// store. The lambda writes to a local, so read_ has to call it before returning. With no user in
// the store the result is a default one.
model::User StatusEditor::me() const {
    model::User user;
    read_([&](const tamsel_core::store::Store& store) {
        if (store.me) user = *store.me;
    });
    return user;
}

form::Header StatusEditor::header() const {
    return {QStringLiteral("Status"), {}, QStringLiteral("status-close")};
}

// Flows chips from left to right and returns the bottom of the last row, or `top` for no chips.
// With left 20 and width 100, chips 60 and 50 wide do not share a row: the second would run from
// 86 to 136, past 120, so it moves to x 20 and y top + 32, and the result is top + 58.
double StatusEditor::lay_chips(std::vector<Chip>& chips, double top, double left, double width) {
    const QFontMetricsF m(chip_font());
    double x = left, y = top;
    for (auto& chip : chips) {
        const double w = std::ceil(m.horizontalAdvance(chip.label)) + 16;
        // Testing x > left keeps a chip wider than the whole row on the line it starts, instead of
        // leaving an empty row above it.
        if (x > left && x + w > left + width) {
            x = left;
            y += kChip + kChipGap;
        }
        chip.rect = QRectF(x, y, w, kChip);
        x += w + kChipGap;
    }
    return chips.empty() ? top : y + kChip;
}

// Walks down the body with y as the running edge and returns the bottom including 20 px of margin.
// Targets are added as each part is placed, and their ids must match those paint_body() passes to
// hovered() and find().
double StatusEditor::lay_out_body(double top, double left, double width) {
    user_ = me();
    const std::int64_t now = local_->now_ms();
    body_origin_ = QPointF(0, top);
    double y = top + 4;
    emoji_button_ = QRectF(left, y, kButton, kButton);
    add_target({QStringLiteral("status-emoji"), 0, emoji_button_, Qt::PointingHandCursor, QString(),
                [this] { toggle_picker(); }, QStringLiteral("Choose an emoji")});
    place_input(input_, QRectF(left + kButton + 8, y, width - kButton - 8, form::kInputHeight));
    y += kButton + 16;
    // Emptied first, because paint_body() takes a non-empty rectangle as the sign that the presets
    // are shown.
    presets_ = {};
    if (shows_presets()) {
        presets_ = QRectF(left, y, width, kPresetRow * presets().size());
        for (std::size_t i = 0; i < presets().size(); ++i)
            add_target({QStringLiteral("status-preset-%1").arg(i), 0,
                        QRectF(left, y + kPresetRow * i, width, kPresetRow), Qt::PointingHandCursor,
                        QString(), [this, i] { apply_preset(i); },
                        QString::fromUtf8(presets()[i].text), hit::Role::Row});
        y += presets_.height() + 16;
    }
    lasts_heading_ = QRectF(left, y, width, 14);
    y += 14 + 8;
    lasts_chips_.clear();
    // A choice is marked only when it equals lasts_ and no end is kept. After the "Focusing"
    // preset, lasts_ is 120 minutes, which no choice offers, so no chip is marked although save()
    // still uses that duration.
    for (std::size_t i = 0; i < clear_after().size(); ++i)
        lasts_chips_.push_back({QStringLiteral("status-lasts-%1").arg(i),
                                QString::fromUtf8(clear_after()[i].label),
                                {},
                                !kept_until_ && clear_after()[i].lasts == lasts_});
    // The end the status has now comes first, chosen, until another is.
    if (kept_until_) {
        Chip kept;
        kept.id = QStringLiteral("status-lasts-kept");
        kept.label = QStringLiteral("Until ") +
                     QString::fromStdString(clock::moment_at(*kept_until_, now, local_->zone()));
        kept.selected = true;
        lasts_chips_.insert(lasts_chips_.begin(), std::move(kept));
    }
    y = lay_chips(lasts_chips_, y, left, width);
    // The kept chip shifts the others by one: with it, chip 1 stands for choice 0, "Don't clear".
    // The handlers subtract this offset.
    const std::size_t first_choice = kept_until_ ? 1 : 0;
    // Clicking the kept chip does nothing, since it is shown only while it is the chosen end.
    if (kept_until_)
        add_target(
            {lasts_chips_[0].id, 0, lasts_chips_[0].rect, Qt::ArrowCursor, QString(), [] {}});
    for (std::size_t i = first_choice; i < lasts_chips_.size(); ++i)
        add_target({lasts_chips_[i].id, 0, lasts_chips_[i].rect, Qt::PointingHandCursor, QString(),
                    [this, choice = i - first_choice] { set_lasts(clear_after()[choice].lasts); },
                    lasts_chips_[i].label, hit::Role::Choice, lasts_chips_[i].selected});
    y += 16;
    divider_ = QRectF(left, y, width, 1);
    y += 1 + 16;
    // The end times are those of this layout, so a chip sends what it was drawn for.
    pauses_ = pause_choices(*local_);
    pause_chips_.clear();
    for (std::size_t i = 0; i < pauses_.size(); ++i)
        pause_chips_.push_back({QStringLiteral("pause-%1").arg(i),
                                QString::fromStdString(pauses_[i].label),
                                {},
                                false});
    y = lay_chips(pause_chips_, y, left, width);
    for (std::size_t i = 0; i < pause_chips_.size(); ++i)
        add_target({pause_chips_[i].id, 0, pause_chips_[i].rect, Qt::PointingHandCursor, QString(),
                    [this, until = pauses_[i].until] { pause(until); }, pause_chips_[i].label});
    y += 8;
    state_ = pause_state(user_, now, local_->zone());
    // The icon follows the sentence, while "Resume" follows the person's own pause alone, so it is
    // offered only where there is such a pause to end.
    paused_ = state_ != "Notifications are on";
    resumable_ = pause_running(user_, now);
    state_row_ = QRectF(left, y, width, 20);
    if (resumable_) {
        // Measured in the same font as paint_body() uses, since the text is drawn into this
        // target's rectangle.
        const double w =
            std::ceil(QFontMetricsF(form::px_font(12.5, 500)).horizontalAdvance("Resume"));
        add_target({QStringLiteral("resume"), 0, QRectF(left + width - w, y, w, 20),
                    Qt::PointingHandCursor, QString(), [this] { pause(std::nullopt); },
                    QStringLiteral("Resume")});
    }
    y += 20 + 8;
    const QString quiet = QString::fromStdString(quiet_hours_line(user_.dnd_schedule));
    // The size, line height and width have to match those given to paint_lines(), or the wrapped
    // text would not fit the height reserved here.
    const double qh = lines_height(quiet, 12, 16, width);
    quiet_ = QRectF(left, y, width, qh);
    y += qh;
    error_rect_ = {};
    if (error_) {
        y += 16;
        const double h = lines_height(form::qt(*error_), 12, 16, width);
        error_rect_ = QRectF(left, y, width, h);
        y += h;
    }
    // Moved again on each layout to stay under the emoji button: 4 px above the button, 36 for it
    // and 4 below make 44. Raising it keeps it over the input field.
    if (picker_) {
        picker_->move(static_cast<int>(left), static_cast<int>(top + 44));
        picker_->raise();
    }
    return y + 20;
}

void StatusEditor::paint_chip(QPainter& p, const Chip& chip, const theme::Palette& palette) const {
    // Half a pixel inwards, so that the one-pixel border falls on whole pixels and is not blurred
    // over two.
    const QRectF r = chip.rect.adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = (chip.selected ? palette.accent_soft : palette.bg).color();
    // A selected chip keeps its fill under the pointer.
    if (!chip.selected && hovered(chip.id)) fill = palette.hover.color();
    p.fillPath(rounded(r, 3), fill);
    p.setPen(QPen((chip.selected ? palette.strong : palette.border).color(), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(rounded(r, 3));
    p.setFont(chip_font());
    p.setPen((chip.selected ? palette.link : palette.text_secondary).color());
    p.drawText(chip.rect, Qt::AlignCenter, chip.label);
}

void StatusEditor::paint_body(QPainter& p, const theme::Palette& palette) const {
    // The emoji button.
    const QRectF b = emoji_button_.adjusted(0.5, 0.5, -0.5, -0.5);
    p.fillPath(rounded(b, 6), (hovered("status-emoji") ? palette.hover : palette.bg).color());
    p.setPen(QPen(palette.border.color(), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(rounded(b, 6));
    // No badge comes back for an empty emoji or for a custom one whose picture is not there yet;
    // both show the smiley outline. In the second case emoji_ is still set and would be saved.
    if (const auto badge = emoji_badge(emoji_, 22)) {
        p.setPen(palette.text.color());
        const QSizeF size = badge->box();
        badge->paint(p, emoji_button_.center() - QPointF(size.width() / 2, size.height() / 2));
    } else {
        const QPointF c = emoji_button_.center();
        paint_icon(p, QRectF(c.x() - 8, c.y() - 8, 16, 16), "icons/face-slightly-smiling.svg",
                   palette.text_muted.color());
    }
    // The presets.
    if (!presets_.isEmpty()) {
        const QFont glyph = markup::emoji_first(form::px_font(17));
        for (std::size_t i = 0; i < presets().size(); ++i) {
            const auto& preset = presets()[i];
            const QRectF row(presets_.left(), presets_.top() + kPresetRow * i, presets_.width(),
                             kPresetRow);
            if (hovered(QStringLiteral("status-preset-%1").arg(i)))
                p.fillPath(rounded(row, 6), palette.hover.color());
            double x = row.left() + 8;
            p.setFont(glyph);
            p.setPen(palette.text.color());
            p.drawText(QRectF(x, row.top(), 22, row.height()), Qt::AlignCenter,
                       QString::fromUtf8(preset.emoji));
            x += 22 + 12;
            const QFont name = form::px_font(13, 500);
            p.setFont(name);
            const QString text = QString::fromUtf8(preset.text);
            p.drawText(QRectF(x, row.top(), row.right() - x, row.height()),
                       Qt::AlignLeft | Qt::AlignVCenter, text);
            // The note starts after the measured width of the name, so it moves with the length of
            // each preset's text.
            x += std::ceil(QFontMetricsF(name).horizontalAdvance(text)) + 6;
            p.setFont(form::px_font(12));
            p.setPen(palette.text_muted.color());
            p.drawText(QRectF(x, row.top(), row.right() - x, row.height()),
                       Qt::AlignLeft | Qt::AlignVCenter,
                       QString::fromStdString(preset_note(preset.lasts)));
        }
    }
    p.setFont(form::px_font(11, 600));
    p.setPen(palette.text_secondary.color());
    p.drawText(lasts_heading_, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Clear after"));
    for (const auto& chip : lasts_chips_) paint_chip(p, chip, palette);
    p.fillRect(divider_, palette.border.color());
    for (const auto& chip : pause_chips_) paint_chip(p, chip, palette);
    // The state row.
    paint_icon(p, QRectF(state_row_.left(), state_row_.center().y() - 8, 16, 16),
               paused_ ? "icons/moon.svg" : "icons/bell.svg",
               (paused_ ? palette.link : palette.text_secondary).color());
    double right = state_row_.right();
    // Asks the targets instead of resumable_, so the word is drawn just where it can be clicked.
    // The state text then ends 8 px before it and is cut short with an ellipsis if needed.
    if (const auto* resume = targets().find(QStringLiteral("resume"))) {
        p.setFont(form::px_font(12.5, 500));
        p.setPen(palette.link.color());
        p.drawText(resume->rect, Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("Resume"));
        right = resume->rect.left() - 8;
    }
    const QFont state = form::px_font(13, 500);
    p.setFont(state);
    p.setPen(palette.text.color());
    const double x = state_row_.left() + 16 + 8;
    p.drawText(
        QRectF(x, state_row_.top(), right - x, state_row_.height()),
        Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetricsF(state).elidedText(QString::fromStdString(state_), Qt::ElideRight, right - x));
    paint_lines(p, quiet_, QString::fromStdString(quiet_hours_line(user_.dnd_schedule)), 12, 16,
                palette.text_muted.color());
    if (error_) paint_lines(p, error_rect_, form::qt(*error_), 12, 16, palette.danger.color());
}

form::Footer StatusEditor::footer() {
    form::Footer f;
    // Clearing is offered for the status in the last snapshot, not for what is being typed, and
    // disappears once that status has ended.
    if (has_status(user_, local_->now_ms()))
        f.left = form::Control{QStringLiteral("status-clear"), QStringLiteral("Clear status"),
                               false, [this] { clear(); }};
    f.buttons.push_back({QStringLiteral("status-cancel"), QStringLiteral("Cancel"),
                         form::Style::Outline, true, false, [this] { close_dialog(); }});
    // Text of spaces alone counts as empty, in line with the trimming in save(); an emoji without
    // text is enough to save.
    const bool empty = input_->text().trimmed().isEmpty() && emoji_.empty();
    f.buttons.push_back({QStringLiteral("status-save"), QStringLiteral("Save"),
                         form::Style::Primary, !busy_ && !empty, busy_, [this] { save(); }});
    return f;
}

void StatusEditor::on_edited(QLineEdit*) {
    // An error speaks of the previous attempt, so typing removes it; the refresh also closes the
    // gap it took and updates the Save button.
    error_.reset();
    refresh();
}

// Closes one thing at a time: with the picker open, the first Escape removes only the picker and
// the next one closes the dialog.
void StatusEditor::on_escape() {
    if (picker_) {
        delete picker_.data();
        refresh();
        return;
    }
    close_dialog();
}

// Fills the form without sending anything; Save does that. The kept end is dropped so that the
// preset's own duration counts.
void StatusEditor::apply_preset(std::size_t index) {
    if (index >= presets().size()) return;
    const auto& preset = presets()[index];
    emoji_ = preset.emoji;
    lasts_ = preset.lasts;
    kept_until_.reset();
    // Set by the editor, so no text change: the error line stays and the focus does not move.
    input_->setText(QString::fromUtf8(preset.text));
    refresh();
}

void StatusEditor::set_lasts(const Lasts& lasts) {
    lasts_ = lasts;
    // Without this the old end would win in save() and its chip would stay first in the row.
    kept_until_.reset();
    refresh();
}

void StatusEditor::save() {
    if (busy_) return;
    const std::string text = input_->text().trimmed().toStdString();
    const std::int64_t now = local_->now_ms();
    // A kept end is sent on unchanged. Otherwise the duration counts from the moment of saving: 30
    // minutes chosen at 10:00 and saved at 10:05 is reckoned from 10:05.
    const auto until = kept_until_ ? kept_until_ : lasts_.until(now, local_->zone());
    run(calls_.set_status(saved_emoji(emoji_, text), text, until), true);
}

// A status is removed by setting an empty one without an end, and the dialog closes when that
// succeeds.
void StatusEditor::clear() {
    run(calls_.set_status({}, {}, std::nullopt), true);
}

// No value ends the running pause, which is what "Resume" sends. The dialog stays open so that the
// state row can show the outcome.
void StatusEditor::pause(std::optional<std::int64_t> until) {
    run(calls_.pause(until), false);
}

void StatusEditor::run(Profile work, bool close) {
    // The returned user is ignored, because layout reads the user through me(). The callback gives
    // true while the dialog stays open, and false once it has closed it.
    form::request(*this, client_, std::move(work), {busy_, error_, kSaveFailed, false},
                  [this, close](model::User) {
                      if (!close) return true;
                      close_dialog();
                      return false;
                  });
}

void StatusEditor::toggle_picker() {
    if (picker_) {
        delete picker_.data();
        refresh();
        return;
    }
    // Without a way to open a picker the button does nothing.
    if (!open_picker_) return;
    QPointer<StatusEditor> self(this);
    // The picker may answer when the editor is going or gone. A QPointer is cleared only in the
    // widget base's destructor, after the members declared here are destroyed; the weak pointer
    // covers the time before that.
    std::weak_ptr<int> alive = alive_;
    picker_ = open_picker_(this, QPoint(20, form::kHeaderHeight + 44),
                           [self, alive](std::optional<std::string> picked) {
                               if (alive.expired() || !self) return;
                               // An answer without a value leaves the emoji as it was; an empty
                               // string would remove it.
                               if (picked) self->emoji_ = std::move(*picked);
                               // The picker may be the caller: it goes once it has returned.
                               if (self->picker_) self->picker_->deleteLater();
                               // deleteLater() leaves the widget alive for now, so the pointer is
                               // cleared by hand: the refresh below must not place the old picker
                               // again, and the next click must open a new one.
                               self->picker_.clear();
                               self->input_->setFocus(Qt::OtherFocusReason);
                               self->refresh();
                           });
    if (picker_) picker_->show();
    refresh();
}

std::unique_ptr<session::View> make_view(const Client& client, const session::OverlaySpec& spec,
                                         session::Sink<overlay::OverlayEvent> events,
                                         OpenPicker open_picker) {
    Options options;
    options.open_picker = std::move(open_picker);
    // A spec without a status opens the editor on an empty one.
    return std::make_unique<form::DialogView>(
        new StatusEditor(client, spec.status.value_or(session::OverlaySpec::Status{}),
                         std::move(events), std::move(options)));
}

}  // namespace tamsel::ui::status
