/*
 * Runs the mention and emoji menus and the emoji picker. After an edit, the update methods look
 * for a trigger at the cursor and fill or drop the menu state; accepting a row takes that state,
 * edits the text and reports the change. The floating widget holds no decisions of its own:
 * sync_menu creates, refills or removes it to match the state, so it has to follow each change of
 * that state. Trigger positions are byte offsets into the logical text and are checked again
 * before an accept uses them. The picker bypasses the menus and inserts at the cursor.
 */
#include <algorithm>

#include <QGuiApplication>
#include <QTimer>

#include "app/prefs.hpp"
#include "ui/composer/composer_internal.hpp"
#include "ui/composer/menus.hpp"
#include "ui/composer/text_area.hpp"
#include "ui/emoji/customs.hpp"
#include "ui/emoji/record.hpp"
#include "ui/emoji_picker/emoji_picker.hpp"
#include "ui/keys/key_map.hpp"
#include "ui/overlay/host.hpp"

namespace tamsel::ui::composer {
namespace {

// Custom emoji are listed first, and this cap leaves the other rows to the standard ones. It must
// not exceed mentions::kMenuItems, from which update_emoji subtracts the number found in unsigned
// arithmetic.
constexpr std::size_t kCustomMax = 3;

// Whether the trigger's "@" or ":" lies inside a chip's label: that is no trigger.
bool in_chip(const ComposerText& text, std::size_t at) {
    // The end is exclusive: a chip from 4 to 9 covers 8 but not 9, so a sign typed right after a
    // chip can still be a trigger.
    for (const auto& c : text.chips())
        if (c.chip.start <= at && at < c.chip.end) return true;
    return false;
}

// Whether the text still holds the trigger and its query where the menu found them; a picker
// insertion moves the text without an update of the menu.
bool still_holds(const std::string& text, std::size_t start, std::size_t end, char sign,
                 const std::string& query) {
    // Tested first so that text[start] exists and the length below cannot wrap. For "@an" at 5,
    // start is 5, end is 8, and the two bytes from 6 are compared with "an".
    if (end > text.size() || start >= end || !mentions::on_boundaries(text, start, end))
        return false;
    return text[start] == sign && text.compare(start + 1, end - start - 1, query) == 0;
}

}  // namespace

void Composer::update_mention() {
    const ComposerText text = input_->logical();
    const std::size_t cursor = text.byte(input_->textCursor().position());
    const auto trigger = mentions::mention_trigger(text.text(), cursor);
    if (!trigger || in_chip(text, trigger->start)) {
        mention_menu_.reset();
        return;
    }
    std::vector<mentions::Mentionable> items;
    // The store is lent only for the length of this call, so the candidates are collected inside
    // it.
    read([&](const tamsel_core::store::Store& store) {
        items = mentions::candidates(store, trigger->query);
    });
    if (items.empty()) {
        mention_menu_.reset();
        return;
    }
    // The highlight keeps its row number, not its person: row 4, counted from 0, becomes row 1
    // when the list shrinks to two. The list is not empty here, so size() - 1 cannot wrap.
    const std::size_t selected =
        mention_menu_ ? std::min(mention_menu_->selected, items.size() - 1) : 0;
    mention_menu_ = MentionMenu{std::move(items), trigger->start,
                                std::min(cursor, text.text().size()), selected, trigger->query};
}

void Composer::accept_mention() {
    // A moved-from optional still holds a value, so it takes the reset to close the menu. That
    // happens before Changed goes out, so the owner does not find the accepted menu still open.
    std::optional<MentionMenu> menu = std::move(mention_menu_);
    mention_menu_.reset();
    if (menu && menu->selected < menu->items.size()) {
        const ComposerText text = input_->logical();
        if (still_holds(text.text(), menu->start, menu->end, '@', menu->query)) {
            const auto chip = mentions::chip_for(menu->items[menu->selected]);
            // The draft and the typing notice must learn of the chip as of any other edit.
            if (input_->put_chip(menu->start, menu->end, chip.id, chip.label)) {
                restyle();
                emit_event(ce::Changed{});
            }
        }
    }
    // Reached even when nothing was inserted, so a menu whose trigger has gone disappears as well.
    sync_menu();
    update();
}

void Composer::update_emoji() {
    // The mention menu wins. This relies on update_mention having run first for the same edit, and
    // it keeps the two menus from being open together.
    if (mention_menu_) {
        emoji_menu_.reset();
        return;
    }
    const ComposerText text = input_->logical();
    const std::size_t cursor = text.byte(input_->textCursor().position());
    const auto trigger = mentions::emoji_trigger(text.text(), cursor);
    if (!trigger || in_chip(text, trigger->start)) {
        emoji_menu_.reset();
        return;
    }
    const std::uint8_t tone = prefs::get().skin_tone;
    std::vector<EmojiItem> items;
    for (auto& name : emoji::search_custom(trigger->query, kCustomMax))
        items.push_back(EmojiItem{std::move(name), nullptr});
    for (const emoji::Entry* entry :
         emoji::search(trigger->query, mentions::kMenuItems - items.size())) {
        const emoji::Entry* shown = entry;
        // Only tones 1 to 5 select a variant, and only for an entry that has a set; otherwise the
        // entry shows as found. The item keeps just the address, so the entry must outlive the
        // menu.
        if (tone >= 1 && tone <= 5 && entry->set_size > 0) shown = &emoji::with_tone(*entry, tone);
        items.push_back(EmojiItem{{}, shown});
    }
    if (items.empty()) {
        emoji_menu_.reset();
        return;
    }
    const std::size_t selected =
        emoji_menu_ ? std::min(emoji_menu_->selected, items.size() - 1) : 0;
    emoji_menu_ = EmojiMenu{std::move(items), trigger->start, std::min(cursor, text.text().size()),
                            selected, trigger->query};
}

void Composer::accept_emoji() {
    std::optional<EmojiMenu> menu = std::move(emoji_menu_);
    emoji_menu_.reset();
    if (menu && menu->selected < menu->items.size()) {
        const ComposerText text = input_->logical();
        if (still_holds(text.text(), menu->start, menu->end, ':', menu->query)) {
            const EmojiItem& item = menu->items[menu->selected];
            // A custom emoji named "party" is recorded as ":party:" and inserted with a space
            // after it; a standard one is recorded and inserted as its bare glyph.
            const std::string used =
                item.entry ? std::string(item.entry->glyph) : ":" + item.custom + ":";
            const std::string inserted = item.entry ? used : used + " ";
            emoji::record(used);
            input_->replace(menu->start, menu->end, inserted);
            restyle();
            emit_event(ce::Changed{});
        }
    }
    sync_menu();
    update();
}

void Composer::insert_picked(const std::string& text) {
    const std::size_t head = input_->cursor_byte();
    input_->replace(head, head, text);
    // The insertion is styled and announced here explicitly. Changed also calls off a send that
    // was waiting for uploads, since the message is now a different one.
    restyle();
    emit_event(ce::Changed{});
    update();
}

emoji_picker::EmojiPicker* Composer::picker() const {
    return picker_.data();
}

void Composer::toggle_picker() {
    if (picker_) {
        QWidget* open = picker_;
        // Cleared before the popover closes, so anything the closing sets off already finds no
        // picker open.
        picker_ = nullptr;
        overlay::close_popover(open);
        focus();
        update();
        return;
    }
    const QRect b = box();
    const QPointer<Composer> self(this);
    // Its bottom 6 px above the box (the popover gap and 2), 8 px in from the box's left edge.
    const QRect anchor(b.left() + kMenuInset, b.top() - 2, std::max(1, b.width() - kMenuInset), 1);
    picker_ = emoji_picker::show_picker(
        this, anchor, overlay::Side::Above, [self](std::optional<std::string> picked) {
            // The destructor closes the popover while the guarded pointer is still set, so
            // destroying_ is what stops the callback from working on a composer being torn down.
            if (!self || self->destroying_) return;
            self->picker_ = nullptr;
            // Closed without a pick while a button is down means a press may have done it. The
            // zero timer clears the flag when the event loop comes round, so it does not linger
            // for later presses.
            if (!picked && QGuiApplication::mouseButtons() != Qt::NoButton) {
                self->press_closed_picker_ = true;
                QTimer::singleShot(0, self, [self] {
                    if (self) self->press_closed_picker_ = false;
                });
            }
            // Closed because the composer went out of sight: the focus is elsewhere by now.
            if (self->isVisible()) self->focus();
            if (picked) self->insert_picked(*picked);
            self->update();
        });
    update();
}

void Composer::close_menus() {
    mention_menu_.reset();
    emoji_menu_.reset();
    sync_menu();
}

void Composer::click_row(std::size_t index) {
    if (mention_menu_) {
        // An index past the end leaves the highlight alone, and the row already highlighted is
        // accepted.
        if (index < mention_menu_->items.size()) mention_menu_->selected = index;
        accept_mention();
    } else if (emoji_menu_) {
        if (index < emoji_menu_->items.size()) emoji_menu_->selected = index;
        accept_emoji();
    } else {
        // With no menu state left this inserts nothing; it only lets sync_menu take down a widget
        // still showing.
        accept_mention();
    }
}

void Composer::sync_menu() {
    setProperty(kMenuOpenProperty, mention_menu_ || emoji_menu_);
    if (!mention_menu_ && !emoji_menu_) {
        if (menu_) {
            menu_->hide();
            // A click on a row may be what closed the menu; the widget is still in its handler.
            menu_->deleteLater();
            menu_ = nullptr;
        }
        return;
    }
    // The menu is a child of the window, not of the composer, whose edges would clip it. A
    // composer moved to another window therefore needs a new widget.
    QWidget* host = window();
    if (menu_ && menu_->parentWidget() != host) {
        menu_->hide();
        menu_->deleteLater();
        menu_ = nullptr;
    }
    if (!menu_) {
        // The window owns the widget, yet the handler holds a bare this, which is why the
        // composer's destructor deletes the menu itself.
        menu_ = new MenuWidget(host, [this](std::size_t i) { click_row(i); });
        watch_ancestors();
    }
    if (mention_menu_)
        menu_->show_menu(*mention_menu_);
    else
        menu_->show_menu(*emoji_menu_);
    place_menu();
    menu_->show();
    menu_->raise();
}

void Composer::place_menu() {
    // A queued call from eventFilter can arrive after the menu has closed, as the filters stay
    // installed.
    if (!menu_) return;
    QWidget* host = menu_->parentWidget();
    const QRect b = box();
    // mapTo needs an ancestor of the composer, which is why sync_menu drops a widget left in
    // another window.
    menu_->place(QRect(mapTo(host, b.topLeft()), b.size()), overlay::content_rect(host));
}

void Composer::watch_ancestors() {
    // The box moves with whatever holds it (an edit's row as the timeline scrolls), and the
    // window's size bounds the menu.
    std::vector<QPointer<QWidget>> now;
    for (QWidget* w = parentWidget(); w; w = w->isWindow() ? nullptr : w->parentWidget())
        now.emplace_back(w);
    // An unchanged chain keeps its filters. A widget destroyed since then reads as null in
    // watched_, so the lists differ and the filters are set anew.
    if (now == watched_) return;
    for (const auto& w : watched_)
        if (w) w->removeEventFilter(this);
    for (const auto& w : now) w->installEventFilter(this);
    watched_ = std::move(now);
}

bool Composer::eventFilter(QObject* watched, QEvent* event) {
    const bool ancestor = std::find(watched_.begin(), watched_.end(), watched) != watched_.end();
    // A filter runs before the ancestor handles the event itself, so placing the menu is queued
    // until the new geometry has been dealt with.
    if (ancestor && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        QMetaObject::invokeMethod(this, &Composer::place_menu, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

}  // namespace tamsel::ui::composer
