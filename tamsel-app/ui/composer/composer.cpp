#include "ui/composer/composer.hpp"

#include <QFile>
#include <QFileDialog>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextCursor>
#include <QThreadPool>
#include <QTimer>
#include <QWheelEvent>

#include "app/prefs.hpp"
#include "app/theme.hpp"
#include "ui/composer/menus.hpp"
#include "ui/composer/text_area.hpp"
#include "ui/emoji/customs.hpp"
#include "ui/emoji/record.hpp"
#include "ui/emoji_picker/emoji_picker.hpp"
#include "ui/icon.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/spawn.hpp"

namespace tamsel::ui::composer {
namespace {

namespace ce = composer_event;
namespace us = uploads::state;
using tamsel_core::client::ClientError;
using tamsel_core::client::Outcome;
using tamsel_proto::model::FileInfo;

constexpr const char* kWaitForUploads = "Sending once the files finish uploading\u2026";
constexpr const char* kFailedUpload = "A file didn't upload. Remove it, or attach it again.";

constexpr int kToolbarGap = 2;
constexpr int kToolbarPad = 6;
constexpr int kFooterGap = 8;
constexpr int kFooterPad = 8;
constexpr std::size_t kCustomMax = 3;

QFont sans(double px, int weight = 400) {
    return theme::pixel_font(markup::sans_family(), px, weight);
}

const theme::Palette& colours() {
    return theme::Appearance::global().palette();
}

void rounded(QPainter& p, const QRectF& r, double radius, const QColor& fill) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    p.fillPath(path, fill);
}

bool is_enter(int key) {
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

// Whether the trigger's "@" or ":" lies inside a chip's label: that is no trigger.
bool in_chip(const ComposerText& text, std::size_t at) {
    for (const auto& c : text.chips())
        if (c.chip.start <= at && at < c.chip.end) return true;
    return false;
}

// Whether the text still holds the trigger and its query where the menu found them; a picker
// insertion moves the text without an update of the menu.
bool still_holds(const std::string& text, std::size_t start, std::size_t end, char sign,
                 const std::string& query) {
    if (end > text.size() || start >= end || !mentions::on_boundaries(text, start, end))
        return false;
    return text[start] == sign && text.compare(start + 1, end - start - 1, query) == 0;
}

struct Icon {
    const char* id;
    const char* path;
};
constexpr Icon kIcons[] = {
    {"attach", "icons/plus.svg"},
    {"format", "icons/bold.svg"},
    {"emoji", "icons/face-slightly-smiling.svg"},
    {"mention", "icons/at-sign.svg"},
};

}  // namespace

Composer::Composer(const tamsel_core::client::Client& client, std::string placeholder, bool editing,
                   std::function<void(ComposerEvent)> events, QWidget* parent,
                   ComposerOptions options)
    : QWidget(parent),
      client_(client),
      events_(std::move(events)),
      options_(std::move(options)),
      editing_(editing) {
    setObjectName(QStringLiteral("composer"));
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    TextAreaHooks hooks;
    hooks.key = [this](QKeyEvent* event) { return on_key(event); };
    hooks.changed = [this] { changed(); };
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
    // Closing the conversation ends what its composer was still sending or looking at.
    closed_->store(true, std::memory_order_relaxed);
    for (const auto& u : uploads_) u.cancel.cancel();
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

void Composer::set_wire_text(const std::string& wire) {
    mentions::Read parsed;
    read([&](const tamsel_core::store::Store& store) {
        parsed = mentions::read_wire(
            wire, [&](const mentions::ids::UserId& id) -> std::optional<std::string> {
                if (const auto* user = store.user(id)) return user->name;
                return std::nullopt;
            });
    });
    input_->load(parsed.text, parsed.chips);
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

void Composer::update_mention() {
    const ComposerText text = input_->logical();
    const std::size_t cursor = text.byte(input_->textCursor().position());
    const auto trigger = mentions::mention_trigger(text.text(), cursor);
    if (!trigger || in_chip(text, trigger->start)) {
        mention_menu_.reset();
        return;
    }
    std::vector<mentions::Mentionable> items;
    read([&](const tamsel_core::store::Store& store) {
        items = mentions::candidates(store, trigger->query);
    });
    if (items.empty()) {
        mention_menu_.reset();
        return;
    }
    const std::size_t selected =
        mention_menu_ ? std::min(mention_menu_->selected, items.size() - 1) : 0;
    mention_menu_ = MentionMenu{std::move(items), trigger->start,
                                std::min(cursor, text.text().size()), selected, trigger->query};
}

void Composer::accept_mention() {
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
    sync_menu();
    update();
}

void Composer::update_emoji() {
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

void Composer::restyle() {
    // The input method's preedit is not part of the text yet.
    if (input_->composing()) return;
    const ComposerText text = input_->logical();
    compose_style::SpellChecker* checker =
        options_.checker ? *options_.checker : compose_style::system_checker();
    auto list = compose_style::decorations(text.text(), text.chip_ranges(), colours(), checker);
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
    const auto has = [&](auto pred) { return std::any_of(uploads_.begin(), uploads_.end(), pred); };
    if (has([](const uploads::Upload& u) { return uploads::uploading(u); })) {
        set_notice(kWaitForUploads);
        return;
    }
    if (has([](const uploads::Upload& u) { return std::holds_alternative<us::Failed>(u.state); })) {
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
    if (data->hasText()) input_->insert_plain(data->text());
}

void Composer::insert_picked(const std::string& text) {
    const std::size_t head = input_->cursor_byte();
    input_->replace(head, head, text);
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
            if (!self || self->destroying_) return;
            self->picker_ = nullptr;
            if (!picked && QGuiApplication::mouseButtons() != Qt::NoButton) {
                self->press_closed_picker_ = true;
                QTimer::singleShot(0, self, [self] {
                    if (self) self->press_closed_picker_ = false;
                });
            }
            self->focus();
            if (picked) self->insert_picked(*picked);
            self->update();
        });
    update();
}

void Composer::add_paths(const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    const std::uint64_t batch = next_batch_++;
    const QPointer<QObject> self(this);
    std::size_t pictures = 0;
    for (const auto& u : uploads_) pictures += u.picture.isNull() ? 0 : 1;
    const std::size_t left = uploads::kMaxPictures - std::min(pictures, uploads::kMaxPictures);
    QThreadPool::globalInstance()->start([self, batch, paths, left, closed = closed_] {
        auto found = std::make_shared<std::vector<uploads::Found>>(
            uploads::examine(paths, closed.get(), left));
        detail::post(self, [self, batch, found] {
            auto* composer = static_cast<Composer*>(self.data());
            composer->early_batches_.emplace(batch, std::move(*found));
            bool added = false;
            for (auto it = composer->early_batches_.begin();
                 it != composer->early_batches_.end() && it->first == composer->joined_batch_;
                 it = composer->early_batches_.erase(it)) {
                ++composer->joined_batch_;
                for (auto& f : it->second) {
                    uploads::Upload u;
                    u.name = std::move(f.name);
                    u.mime = uploads::mime_for(u.name);
                    u.size = f.size;
                    u.path = std::filesystem::path(f.path);
                    u.picture = std::move(f.picture);
                    composer->add_upload(std::move(u));
                    added = true;
                }
            }
            if (!added) return;
            composer->start_waiting();
            const QPointer<Composer> alive(composer);
            composer->emit_event(ce::Changed{});
            if (alive) composer->uploads_changed();
        });
    });
}

void Composer::add_bytes(std::string name, std::string mime, std::vector<std::uint8_t> bytes) {
    uploads::Upload u;
    u.name = std::move(name);
    u.mime = std::move(mime);
    u.size = bytes.size();
    u.picture = uploads::thumbnail(bytes);
    u.bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    add_upload(std::move(u));
    start_waiting();
    const QPointer<Composer> self(this);
    emit_event(ce::Changed{});
    if (self) uploads_changed();
}

void Composer::add_upload(uploads::Upload upload) {
    upload.id = ++next_upload_;
    uploads_.push_back(std::move(upload));
    set_notice(std::nullopt);
}

void Composer::choose_files() {
    auto* dialog = new QFileDialog(window());
    dialog->setObjectName(QStringLiteral("attach-chooser"));
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Share"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::filesSelected, this, [this](const QStringList& files) {
        std::vector<std::string> paths;
        paths.reserve(static_cast<std::size_t>(files.size()));
        for (const QString& f : files) paths.push_back(QFile::encodeName(f).toStdString());
        add_paths(paths);
    });
    dialog->open();
}

bool Composer::start_upload(uploads::Upload& upload) {
    upload.started = true;
    auto progress = [sent = upload.sent](std::uint64_t total) {
        sent->store(total, std::memory_order_relaxed);
    };
    auto work = options_.send ? options_.send(upload, std::move(progress))
                : upload.path ? client_.upload_file(*upload.path, upload.name, upload.mime,
                                                    std::move(progress), upload.cancel)
                              : client_.upload(upload.name, upload.mime, *upload.bytes,
                                               std::move(progress), upload.cancel);
    const std::uint64_t id = upload.id;
    const bool queued = spawn(this, client_, std::move(work),
                              [this, id](Outcome<FileInfo> result) { finish_upload(id, result); });
    if (!queued) upload.state = us::Failed{std::string(uploads::kUploadFailed)};
    return queued;
}

void Composer::start_waiting() {
    std::size_t running = 0;
    for (const auto& u : uploads_)
        if (u.started && uploads::uploading(u)) ++running;
    for (auto& u : uploads_) {
        if (running >= kParallelUploads) break;
        if (u.started || !uploads::uploading(u)) continue;
        if (start_upload(u)) ++running;
    }
    if (running > 0 && !ticker_->isActive()) ticker_->start();
}

void Composer::finish_upload(std::uint64_t id, const Outcome<FileInfo>& result) {
    const auto it = std::find_if(uploads_.begin(), uploads_.end(),
                                 [&](const uploads::Upload& u) { return u.id == id; });
    // A removed upload's answer is dropped.
    if (it != uploads_.end() && uploads::uploading(*it)) {
        if (result) {
            it->state = us::Done{result.value()};
        } else {
            const auto& e = result.error();
            const auto* invalid = e.kind == ClientError::Kind::Rpc && e.rpc
                                      ? std::get_if<tamsel_proto::rpc::rpc_error::Invalid>(&*e.rpc)
                                      : nullptr;
            it->state =
                us::Failed{invalid ? invalid->message : std::string(uploads::kUploadFailed)};
        }
    }
    set_notice(std::nullopt);
    start_waiting();
    update();
}

void Composer::remove_upload(std::uint64_t id) {
    const auto it = std::find_if(uploads_.begin(), uploads_.end(),
                                 [&](const uploads::Upload& u) { return u.id == id; });
    if (it == uploads_.end()) return;
    it->cancel.cancel();
    uploads_.erase(it);
    set_notice(std::nullopt);
    start_waiting();
    const QPointer<Composer> self(this);
    emit_event(ce::Changed{});
    if (self) uploads_changed();
}

bool Composer::ticking() const {
    return ticker_->isActive();
}

void Composer::tick() {
    update();
    const bool running =
        std::any_of(uploads_.begin(), uploads_.end(),
                    [](const uploads::Upload& u) { return u.started && uploads::uploading(u); });
    if (!running) ticker_->stop();
}

void Composer::uploads_changed() {
    shown_uploads_height_ = uploads_height();
    uploads_scroll_ = std::clamp(uploads_scroll_, 0.0, max_scroll());
    place_text_area();
    updateGeometry();
    update();
    Q_EMIT resized();
}

uploads::RowLayout Composer::row_layout() const {
    return uploads::row_layout(uploads_, width());
}

int Composer::uploads_height() const {
    if (uploads_.empty()) return 0;
    return static_cast<int>(std::ceil(row_layout().height));
}

double Composer::max_scroll() const {
    if (uploads_.empty()) return 0;
    const auto layout = row_layout();
    return std::max(0.0, layout.content - layout.height);
}

void Composer::uploads_row(QPainter& p) {
    if (uploads_.empty()) return;
    const auto& pal = colours();
    const auto layout = row_layout();
    p.save();
    p.setClipRect(QRectF(0, 0, width(), layout.height));
    p.translate(0, -uploads_scroll_);
    std::size_t i = 0;
    const QRectF shown(0, uploads_scroll_, width(), layout.height);
    for (const auto& placed : layout.items) {
        const auto& u = uploads_[i++];
        if (!placed.wrapper.adjusted(0, -6, 6, 0).intersects(shown)) continue;
        uploads::chip(p, pal, u, placed.wrapper);
        const QRectF group = placed.wrapper.united(placed.remove);
        if (pointer_ && group.contains(*pointer_ + QPointF(0, uploads_scroll_)))
            uploads::remove_button(p, pal, placed.remove);
    }
    p.restore();
}

void Composer::changed() {
    update_mention();
    update_emoji();
    restyle();
    const QPointer<Composer> self(this);
    emit_event(ce::Changed{});
    if (!self) return;
    sync_menu();
    update();
}

void Composer::emit_event(ComposerEvent event) {
    if (events_) events_(std::move(event));
}

void Composer::set_notice(std::optional<std::string> notice) {
    if (notice == notice_) return;
    notice_ = std::move(notice);
    updateGeometry();
    update();
    Q_EMIT resized();
}

void Composer::close_menus() {
    mention_menu_.reset();
    emoji_menu_.reset();
    sync_menu();
}

void Composer::click_row(std::size_t index) {
    if (mention_menu_) {
        if (index < mention_menu_->items.size()) mention_menu_->selected = index;
        accept_mention();
    } else if (emoji_menu_) {
        if (index < emoji_menu_->items.size()) emoji_menu_->selected = index;
        accept_emoji();
    } else {
        accept_mention();
    }
}

void Composer::sync_menu() {
    if (!mention_menu_ && !emoji_menu_) {
        if (menu_) {
            menu_->hide();
            // A click on a row may be what closed the menu; the widget is still in its handler.
            menu_->deleteLater();
            menu_ = nullptr;
        }
        return;
    }
    QWidget* host = window();
    if (menu_ && menu_->parentWidget() != host) {
        menu_->hide();
        menu_->deleteLater();
        menu_ = nullptr;
    }
    if (!menu_) {
        menu_ = new MenuWidget(host, [this](std::size_t i) { click_row(i); });
        if (watched_window_ != host) {
            if (watched_window_) watched_window_->removeEventFilter(this);
            host->installEventFilter(this);
            watched_window_ = host;
        }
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
    if (!menu_) return;
    QWidget* host = menu_->parentWidget();
    const QRect b = box();
    menu_->place(QRect(mapTo(host, b.topLeft()), b.size()));
}

bool Composer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == watched_window_ && event->type() == QEvent::Resize)
        QMetaObject::invokeMethod(this, &Composer::place_menu, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

int Composer::box_height() const {
    const int top = editing_ ? kPadTopEditing : kPadTop;
    const int bottom = editing_ ? kTextButtonHeight + kFooterPad : kButton + kToolbarPad;
    return uploads_height() + top + input_->sizeHint().height() + kPadBottom + bottom;
}

QRect Composer::box() const {
    return QRect(0, 0, width(), box_height());
}

bool Composer::has_content() const {
    return !uploads_.empty() || !mentions::blank(input_->logical().text());
}

void Composer::place_text_area() {
    const int top = uploads_height() + (editing_ ? kPadTopEditing : kPadTop);
    input_->setGeometry(kPadX, top, std::max(0, width() - 2 * kPadX), input_->sizeHint().height());
}

QSize Composer::sizeHint() const {
    return {400, box_height() + (notice_ ? kNoticeHeight : 0)};
}

QSize Composer::minimumSizeHint() const {
    return {120, sizeHint().height()};
}

void Composer::collect_targets() {
    targets_.clear();
    const QRect b = box();
    const auto add = [&](const QString& id, const QRectF& r, std::function<void()> activate) {
        hit::Target t;
        t.id = id;
        t.rect = r;
        t.cursor = Qt::PointingHandCursor;
        t.activate = std::move(activate);
        targets_.add(std::move(t));
    };
    if (!uploads_.empty()) {
        const auto layout = row_layout();
        const QRectF shown(0, 0, width(), layout.height);
        for (const auto& placed : layout.items) {
            const QPointF offset(0, -uploads_scroll_);
            const QRectF wrapper = placed.wrapper.translated(offset);
            if (!wrapper.intersects(shown)) continue;
            hit::Target group;
            group.id = uploads::group_id(placed.id);
            group.rect = wrapper.united(placed.remove.translated(offset)).intersected(shown);
            targets_.add(std::move(group));
            const std::uint64_t id = placed.id;
            add(uploads::remove_id(id), placed.remove.translated(offset).intersected(shown),
                [this, id] { remove_upload(id); });
        }
    }
    if (!editing_) {
        const double y = b.bottom() + 1 - kToolbarPad - kButton;
        double x = kToolbarPad;
        for (const auto& icon : kIcons) {
            const QString id = QString::fromLatin1(icon.id);
            std::function<void()> activate;
            if (id == QStringLiteral("emoji"))
                activate = [this] {
                    if (!std::exchange(swallow_picker_click_, false)) toggle_picker();
                };
            if (id == QStringLiteral("attach")) activate = [this] { choose_files(); };
            add(id, QRectF(x, y, kButton, kButton), std::move(activate));
            x += kButton + kToolbarGap;
        }
        add(QStringLiteral("send"), QRectF(b.width() - kToolbarPad - kButton, y, kButton, kButton),
            [this] { submit(); });
    } else {
        const double y = b.bottom() + 1 - kFooterPad - kTextButtonHeight;
        const QFont font = sans(12, 500);
        const QFontMetricsF m(font);
        const double save_w = 24 + m.horizontalAdvance(QStringLiteral("Save"));
        const double cancel_w = 24 + m.horizontalAdvance(QStringLiteral("Cancel"));
        const double save_x = b.width() - kFooterPad - save_w;
        const double cancel_x = save_x - kFooterGap - cancel_w;
        add(QStringLiteral("cancel-edit"), QRectF(cancel_x, y, cancel_w, kTextButtonHeight),
            [this] { emit_event(ce::Cancel{}); });
        add(QStringLiteral("save-edit"), QRectF(save_x, y, save_w, kTextButtonHeight),
            [this] { submit(); });
    }
}

const hit::Registry& Composer::targets() {
    collect_targets();
    return targets_;
}

bool Composer::click(const QString& id) {
    collect_targets();
    const hit::Target* t = targets_.find(id);
    if (!t) return false;
    if (t->activate) t->activate();
    return true;
}

void Composer::paintEvent(QPaintEvent*) {
    collect_targets();
    const auto& pal = colours();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF b = QRectF(box()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath frame;
    frame.addRoundedRect(b, theme::kRadiusLarge, theme::kRadiusLarge);
    p.fillPath(frame, pal.bg.color());
    p.setPen(QPen(pal.border_strong.color(), 1));
    p.drawPath(frame);
    uploads_row(p);

    if (!editing_) {
        for (const auto& icon : kIcons) {
            const QString id = QString::fromLatin1(icon.id);
            const auto* t = targets_.find(id);
            if (!t) continue;
            if (picker_ && id == QStringLiteral("emoji"))
                rounded(p, t->rect, 6, pal.selection.color());
            else if (hovered_ == id)
                rounded(p, t->rect, 6, pal.hover.color());
            paint_icon(p, QRectF(t->rect.center() - QPointF(8, 8), QSizeF(16, 16)), icon.path,
                       pal.text_secondary.color());
        }
        if (const auto* send = targets_.find(QStringLiteral("send"))) {
            const bool content = has_content();
            rounded(p, send->rect, 6, content ? pal.inverse.color() : pal.hover.color());
            paint_icon(p, QRectF(send->rect.center() - QPointF(8, 8), QSizeF(16, 16)),
                       "icons/arrow-up.svg",
                       content ? pal.on_inverse.color() : pal.text_muted.color());
        }
    } else {
        const QFont label = sans(12, 500);
        const auto* cancel = targets_.find(QStringLiteral("cancel-edit"));
        const auto* save = targets_.find(QStringLiteral("save-edit"));
        if (cancel && save) {
            p.setFont(sans(11.5));
            p.setPen(pal.text_muted.color());
            const double hint_w = std::max(0.0, cancel->rect.left() - kFooterGap - kFooterPad);
            p.drawText(QRectF(kFooterPad, cancel->rect.top(), hint_w, cancel->rect.height()),
                       Qt::AlignLeft | Qt::AlignVCenter,
                       QFontMetricsF(p.font()).elidedText(
                           QStringLiteral("Escape to cancel \u00b7 Enter to save"), Qt::ElideRight,
                           hint_w));
            QPainterPath outline;
            outline.addRoundedRect(cancel->rect.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
            p.setPen(QPen(pal.border_strong.color(), 1));
            p.drawPath(outline);
            p.setFont(label);
            p.setPen(pal.text.color());
            p.drawText(cancel->rect, Qt::AlignCenter, QStringLiteral("Cancel"));
            rounded(p, save->rect, 6, pal.inverse.color());
            p.setPen(pal.on_inverse.color());
            p.drawText(save->rect, Qt::AlignCenter, QStringLiteral("Save"));
        }
    }
    if (notice_) {
        p.setFont(sans(12));
        p.setPen(pal.text_secondary.color());
        p.drawText(QRectF(kPadX, box_height(), width() - 2 * kPadX, kNoticeHeight),
                   Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(*notice_));
    }
}

void Composer::resizeEvent(QResizeEvent*) {
    // The chips wrap with the width, and the composer's height with them.
    if (const int row = uploads_height(); row != shown_uploads_height_) {
        shown_uploads_height_ = row;
        uploads_scroll_ = std::clamp(uploads_scroll_, 0.0, max_scroll());
        updateGeometry();
        Q_EMIT resized();
    }
    place_text_area();
    place_menu();
}

void Composer::moveEvent(QMoveEvent*) {
    place_menu();
}

void Composer::mouseMoveEvent(QMouseEvent* event) {
    const auto group_at = [this](const std::optional<QPointF>& at) {
        const hit::Target* t = at ? targets_.at(*at) : nullptr;
        return t && t->id.startsWith(QStringLiteral("upload-")) ? t->id : QString();
    };
    collect_targets();
    const QString before = group_at(pointer_);
    pointer_ = event->position();
    if (group_at(pointer_) != before) update();
    const hit::Target* t = targets_.at(event->position(), true);
    const QString id = t ? t->id : QString();
    setCursor(t ? t->cursor : Qt::ArrowCursor);
    if (id != hovered_) {
        hovered_ = id;
        update();
    }
}

void Composer::mousePressEvent(QMouseEvent* event) {
    collect_targets();
    swallow_picker_click_ = std::exchange(press_closed_picker_, false);
    clicks_.press(targets_, event->position());
    // A press anywhere in the box but on a control puts the cursor in the text.
    if (!targets_.at(event->position(), true)) focus();
}

void Composer::mouseReleaseEvent(QMouseEvent* event) {
    collect_targets();
    clicks_.release(targets_, event->position());
    swallow_picker_click_ = false;
}

void Composer::wheelEvent(QWheelEvent* event) {
    const double most = max_scroll();
    if (most <= 0 || event->position().y() >= uploads_height()) {
        event->ignore();
        return;
    }
    const QPoint pixels = event->pixelDelta();
    const double step = pixels.isNull() ? event->angleDelta().y() / 120.0 * 48 : pixels.y();
    uploads_scroll_ = std::clamp(uploads_scroll_ - step, 0.0, most);
    event->accept();
    update();
}

void Composer::leaveEvent(QEvent*) {
    if (pointer_) {
        pointer_.reset();
        update();
    }
    if (!hovered_.isEmpty()) {
        hovered_.clear();
        update();
    }
}

bool Composer::event(QEvent* event) {
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Hide) close_menus();
    return QWidget::event(event);
}

}  // namespace tamsel::ui::composer
