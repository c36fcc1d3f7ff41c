#include "ui/composer/composer.hpp"

#include <algorithm>
#include <utility>

#include <QKeyEvent>
#include <QMimeData>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include "ui/composer/composer_internal.hpp"
#include "ui/composer/menus.hpp"
#include "ui/composer/text_area.hpp"
#include "ui/emoji_picker/emoji_picker.hpp"

namespace tamsel::ui::composer {
namespace {

constexpr const char* kWaitForUploads = "Sending once the files finish uploading\u2026";
constexpr const char* kFailedUpload = "A file didn't upload. Remove it, or attach it again.";

bool is_enter(int key) {
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

bool any_uploading(const std::vector<uploads::Upload>& list) {
    return std::any_of(list.begin(), list.end(),
                       [](const uploads::Upload& u) { return uploads::uploading(u); });
}

bool any_failed(const std::vector<uploads::Upload>& list) {
    return std::any_of(list.begin(), list.end(), [](const uploads::Upload& u) {
        return std::holds_alternative<us::Failed>(u.state);
    });
}

}  // namespace

Composer::Composer(const tamsel_core::client::Client& client, std::string placeholder, bool editing,
                   std::function<void(ComposerEvent)> events, QWidget* parent,
                   ComposerOptions options)
    : QWidget(parent),
      client_(client),
      events_(std::move(events)),
      options_(std::move(options)),
      editing_(editing),
      attachments_(options_.attachments ? options_.attachments : std::make_shared<Attachments>()),
      uploads_(attachments_->list()) {
    setObjectName(QStringLiteral("composer"));
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    TextAreaHooks hooks;
    hooks.key = [this](QKeyEvent* event) { return on_key(event); };
    hooks.changed = [this] { changed(); };
    hooks.style = [this] {
        if (!input_) return;
        restyle();
        styled_revision_ = input_->document()->revision();
    };
    hooks.paste = [this](const QMimeData* data) { on_paste(data); };
    hooks.resized = [this] {
        if (!input_) return;
        place_text_area();
        updateGeometry();
        update();
        Q_EMIT resized();
    };
    ticker_ = new QTimer(this);
    ticker_->setInterval(kUploadTickMs);
    connect(ticker_, &QTimer::timeout, this, [this] { tick(); });
    input_ = new TextArea(std::move(hooks), this);
    input_->setPlaceholderText(QString::fromStdString(placeholder));
    attachments_->use(client_);
    if (options_.send) attachments_->send_with(options_.send);
    connect(attachments_.get(), &Attachments::settled, this, &Composer::transfer_ended);
    // Files kept from an earlier composer show at once, and those still going tick.
    if (!uploads_.empty()) {
        start_waiting();
        shown_uploads_height_ = uploads_height();
    }
    setFocusProxy(input_);
    connect(&theme::Appearance::global(), &theme::Appearance::changed, this, [this] {
        restyle();
        update();
        if (menu_) menu_->update();
    });
    place_text_area();
}

MenuWidget* Composer::menu_widget() const {
    return menu_.data();
}

Composer::~Composer() {
    // Closing the conversation ends what its composer was still looking at; what it was
    // sending ends with the attachments, unless its owner keeps them.
    closed_->store(true, std::memory_order_relaxed);
    delete menu_.data();
    // The picker's popover goes with the composer, without telling it.
    destroying_ = true;
    if (QWidget* open = picker_.data()) overlay::close_popover(open);
}

void Composer::read(const std::function<void(const tamsel_core::store::Store&)>& reader) const {
    if (options_.read_store) {
        options_.read_store(reader);
    } else {
        const auto store = client_.store();
        reader(*store);
    }
}

mentions::Read Composer::read_wire(const std::string& wire) const {
    mentions::Read parsed;
    read([&](const tamsel_core::store::Store& store) {
        parsed = mentions::read_wire(
            wire, [&](const mentions::ids::UserId& id) -> std::optional<std::string> {
                if (const auto* user = store.user(id)) return user->name;
                return std::nullopt;
            });
    });
    return parsed;
}

void Composer::set_wire_text(const std::string& wire) {
    const mentions::Read parsed = read_wire(wire);
    input_->load(parsed.text, parsed.chips);
    // The text waiting to go is not the one in the box any more.
    drop_pending_send();
    close_menus();
    restyle();
    update();
}

std::string Composer::wire_text() const {
    const ComposerText text = input_->logical();
    return mentions::to_wire(text.text(), text.logical_chips());
}

void Composer::clear() {
    input_->load({}, {});
    update();
}

void Composer::focus() {
    input_->setFocus(Qt::OtherFocusReason);
}

void Composer::replace(std::size_t start, std::size_t end, const std::string& text) {
    input_->replace(start, end, text);
    update();
}

void Composer::restyle() {
    // The input method's preedit is not part of the text yet.
    if (input_->composing()) return;
    const ComposerText text = input_->logical();
    compose_style::SpellChecker* checker =
        options_.checker ? *options_.checker : compose_style::system_checker();
    auto list =
        compose_style::decorations(text.text(), text.chip_ranges(), colours(), checker, &spelling_);
    const bool same = list == decorations_;
    if (!same) decorations_ = std::move(list);
    // The emoji runs move with the text even when the decorations stay; only blocks whose
    // formats differ are touched.
    const bool drawn = input_->set_styling(text, decorations_);
    if (!same || drawn) ++restyles_;
}

void Composer::submit() {
    const std::string wire = wire_text();
    if (mentions::blank(wire) && uploads_.empty()) return;
    if (any_uploading(uploads_)) {
        // The notice is a promise: the message goes when the last upload finishes.
        pending_send_ = true;
        set_notice(kWaitForUploads);
        return;
    }
    pending_send_ = false;
    if (any_failed(uploads_)) {
        set_notice(kFailedUpload);
        return;
    }
    std::vector<FileInfo> files;
    for (const auto& u : uploads_)
        if (const auto* done = std::get_if<us::Done>(&u.state)) files.push_back(done->file);
    close_menus();
    set_notice(std::nullopt);
    const QPointer<Composer> self(this);
    emit_event(ce::Submit{std::string(mentions::trim_end(wire)), std::move(files)});
    if (!self || editing_) return;
    if (!uploads_.empty()) {
        uploads_.clear();
        uploads_changed();
    }
    close_menus();
    clear();
}

bool Composer::on_key(QKeyEvent* event) {
    const int key = event->key();
    const bool tab = key == Qt::Key_Tab || key == Qt::Key_Backtab;
    const auto steer = [&](auto& menu, auto accept) {
        const std::size_t n = menu->items.size();
        if (key == Qt::Key_Up) {
            menu->selected = (menu->selected + n - 1) % n;
        } else if (key == Qt::Key_Down) {
            menu->selected = (menu->selected + 1) % n;
        } else if (tab) {
            (this->*accept)();
            return true;
        } else if (key == Qt::Key_Escape) {
            menu.reset();
        } else {
            return false;
        }
        sync_menu();
        update();
        return true;
    };
    if (mention_menu_) {
        if (steer(mention_menu_, &Composer::accept_mention)) return true;
    } else if (emoji_menu_) {
        if (steer(emoji_menu_, &Composer::accept_emoji)) return true;
    } else if (key == Qt::Key_Escape) {
        emit_event(ce::Cancel{});
        return true;
    } else if ((key == Qt::Key_PageUp || key == Qt::Key_PageDown) &&
               input_->document()->lineCount() <= 1) {
        // Nothing to page through here: the key goes on to the view around the composer, whose
        // timeline it scrolls.
        event->ignore();
        return true;
    }
    if (!is_enter(key)) return false;
    const auto mods = event->modifiers();
    if (mods & Qt::ControlModifier) return true;
    if (mods & Qt::ShiftModifier) {
        QTextCursor cursor = input_->textCursor();
        cursor.insertBlock(cursor.blockFormat(), QTextCharFormat());
        input_->setTextCursor(cursor);
        input_->ensureCursorVisible();
        return true;
    }
    enter_pressed();
    return true;
}

void Composer::enter_pressed() {
    if (mention_menu_)
        accept_mention();
    else if (emoji_menu_)
        accept_emoji();
    else
        submit();
}

void Composer::on_paste(const QMimeData* data) {
    if (!data) return;
    if (!editing_) {
        auto pasted = uploads::read_paste(data);
        if (!pasted.paths.empty()) {
            add_paths(pasted.paths);
            return;
        }
        if (pasted.picture) {
            const QDateTime when = options_.now ? options_.now() : QDateTime::currentDateTime();
            const std::string name = uploads::pasted_name(when, pasted.picture->extension);
            add_bytes(name, uploads::mime_for(name), std::move(pasted.picture->bytes));
            return;
        }
    }
    // Copied inside the program: the chips come back with the text.
    if (data->hasFormat(QString::fromLatin1(kWireMime))) {
        const std::string wire = data->data(QString::fromLatin1(kWireMime)).toStdString();
        const mentions::Read parsed = read_wire(wire);
        input_->insert_with_chips(parsed.text, parsed.chips);
        return;
    }
    if (data->hasText()) input_->insert_plain(data->text());
}

void Composer::changed() {
    update_mention();
    update_emoji();
    // Styled already as the edit went in, unless the edit came while an input method composed.
    if (input_->document()->revision() != styled_revision_) restyle();
    const QPointer<Composer> self(this);
    emit_event(ce::Changed{});
    if (!self) return;
    sync_menu();
    // The text area repaints what the edit changed; of the box around it only the send button
    // shows the text, as there being something to send or not.
    if (has_content() != content_shown_) update();
}

void Composer::emit_event(ComposerEvent event) {
    // Whatever changed the message (its text, a file added or removed) makes it another than
    // the one the person asked to send once the uploads finish.
    if (std::holds_alternative<ce::Changed>(event)) drop_pending_send();
    if (events_) events_(std::move(event));
}

void Composer::drop_pending_send() {
    if (!std::exchange(pending_send_, false)) return;
    set_notice(std::nullopt);
}

void Composer::uploads_settled() {
    // Without a send waiting, the only notice is of a failed upload, which stays till it goes.
    if (!pending_send_) return;
    if (any_failed(uploads_)) {
        pending_send_ = false;
        set_notice(kFailedUpload);
        return;
    }
    if (any_uploading(uploads_)) return;
    pending_send_ = false;
    submit();
}

void Composer::set_notice(std::optional<std::string> notice) {
    if (notice == notice_) return;
    notice_ = std::move(notice);
    updateGeometry();
    update();
    Q_EMIT resized();
}

}  // namespace tamsel::ui::composer
