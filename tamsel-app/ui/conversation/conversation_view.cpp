#include "ui/conversation/conversation_view.hpp"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "app/links.hpp"
#include "app/prefs.hpp"
#include "app/theme.hpp"
#include "ui/composer/text_area.hpp"
#include "ui/conversation/drop_hint.hpp"
#include "ui/conversation/hash.hpp"
#include "ui/conversation/header.hpp"
#include "ui/conversation/join_bar.hpp"
#include "ui/conversation/shelf.hpp"
#include "ui/emoji/customs.hpp"
#include "ui/emoji_picker/emoji_picker.hpp"
#include "ui/message/engine_actions.hpp"
#include "ui/small_button.hpp"
#include "ui/spawn.hpp"

namespace tamsel::ui::timeline {
namespace {

namespace ce = session::conversation_event;
using tamsel_core::store::Store;

// What the rows of the channel are made from, as one value: when it is the same as at the last
// refresh (a typing notice, a read mark), the rows would come out the same and are not built.
std::uint64_t source_stamp(const Store& store, const Conversation& c) {
    Hasher h;
    h.u64(emoji::custom_revision());
    const auto found = store.windows.find(c.channel);
    h.flag(found != store.windows.end());
    if (found != store.windows.end()) {
        const auto& w = found->second;
        h.u64(w.entries.stamp());
        h.u64(w.generation);
        h.flag(w.has_more_before);
        h.flag(w.has_more_after);
        h.flag(w.loaded);
    }
    h.i64(c.divider_seq);
    h.u64(c.generation);
    h.maybe(c.editing, [&](const ids::MessageId& id) { h.id(id); });
    h.maybe(store.me_id(), [&](const ids::UserId& id) { h.id(id); });
    if (const auto* state = store.channels.find(c.channel)) {
        h.u64(static_cast<std::uint64_t>(state->channel.kind));
        h.text(state->channel.name);
        h.text(state->channel.topic);
        for (const auto& m : state->channel.members) h.id(m);
    }
    h.u64(store.users.size());
    // The day labels move on at midnight.
    const auto& local = clock::Local::system();
    if (auto today = local.zone().civil(local.now_ms())) h.i64(today->julian_day);
    return h.value();
}

}  // namespace

ConversationScreen::ConversationScreen(const tamsel_core::client::Client& client,
                                       session::Media& media, const session::ConversationSpec& spec,
                                       session::Sink<session::ConversationEvent> events,
                                       ViewOptions options)
    : client_(client), events_(std::move(events)), options_(std::move(options)) {
    setObjectName(QStringLiteral("conversation-drop"));
    setAcceptDrops(true);
    Conversation record;
    {
        const auto store = client_.store();
        record = make_conversation(*store, spec.channel, spec.compact);
    }
    record.actions = row_actions(spec.channel);
    timeline_ = new TimelineWidget(std::move(record), this);
    timeline_->set_media(media.cache());
    composer_ = new composer::Composer(
        client_, spec.placeholder, false,
        [this](const composer::ComposerEvent& e) { on_composer(e); }, this);
    if (spec.draft) composer_->set_wire_text(*spec.draft);
    if (spec.place) reopen_at_ = TimelineWidget::Place{spec.place->identity, spec.place->top};

    // The header and the shelf above the timeline; the shelf hides itself while it is empty.
    const QPointer<ConversationScreen> self(this);
    const auto forward = [self](session::ConversationEvent event) {
        if (self) self->emit_event(std::move(event));
    };
    header_ = conversation_header::make_header(client_, spec.channel, forward, this);
    shelf_ = conversation_header::make_shelf(client_, spec.channel, forward, this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(header_);
    layout->addWidget(shelf_);
    layout->addWidget(timeline_, 1);
    const auto channel = spec.channel;
    typing_ = new TypingLine(
        [client = client_, channel](TypingInstant now) {
            const auto store = client.store();
            return timeline::typing_line(*store, channel, now);
        },
        options_.typing_clock, this);
    layout->addWidget(typing_);
    auto* slot = new QVBoxLayout;
    slot->setContentsMargins(16, 0, 16, 8);
    slot->addWidget(composer_);
    layout->addLayout(slot);
    join_bar_ = new JoinBar(client_, spec.channel, this);
    join_bar_->hide();
    layout->addWidget(join_bar_);
    connect(join_bar_, &JoinBar::joined, this, [this] {
        {
            const auto store = client_.store();
            if (const auto* state = store->channels.find(conversation().channel))
                composer_->text_area()->setPlaceholderText(
                    QStringLiteral("Message #") + QString::fromStdString(state->channel.name));
        }
        refresh();
        composer_->focus();
    });
    // Over everything else, shown only while files are dragged over the view.
    drop_hint_ = new DropHint(this);
    // The text area would take dropped files as text; they go where every other drop goes.
    composer_->text_area()->viewport()->installEventFilter(this);

    draft_timer_.setSingleShot(true);
    draft_timer_.setInterval(static_cast<int>(options_.draft_delay.count()));
    connect(&draft_timer_, &QTimer::timeout, this, [this] {
        client_.save_draft(conversation().channel, std::nullopt, composer_->wire_text());
    });
    connect(timeline_, &TimelineWidget::rendered, this, [this] {
        if (!evaluating_) schedule();
    });
    connect(timeline_, &TimelineWidget::jump_clicked, this, &ConversationScreen::jump_to_latest);
    connect(timeline_, &TimelineWidget::add_people_clicked, this,
            &ConversationScreen::add_people_clicked);
    connect(&media, &session::Media::changed, this, [this] { timeline_->repaint_rows(); });
    // A new density preference comes with the theme applied again: the rows are measured anew.
    connect(&theme::Appearance::global(), &theme::Appearance::changed, this,
            [this] { schedule(); });
    make_tools(spec.channel);
}

void ConversationScreen::make_tools(const ids::ChannelId& channel) {
    QWidget* rows = timeline_->list().viewport();
    const QPointer<ConversationScreen> self(this);
    message::ToolbarOwner owner;
    owner.subject = [self, channel](const ids::MessageId& id) -> std::optional<message::Subject> {
        if (!self) return std::nullopt;
        const auto store = self->client_.store();
        const auto found = store->windows.find(channel);
        if (found == store->windows.end()) return std::nullopt;
        for (const auto& entry : found->second.entries)
            if (entry.message().id == id) return message::subject_of(*store, entry.message());
        return std::nullopt;
    };
    owner.row_rect = [self](const ids::MessageId& id) -> std::optional<QRect> {
        return self ? self->timeline_->message_rect(id) : std::nullopt;
    };
    owner.open_thread = [self](const ids::MessageId& root) {
        if (self) self->emit_event(ce::OpenThread{root});
    };
    owner.start_edit = [self](const message::Subject& s) {
        if (self) self->start_edit(s.id, s.text);
    };
    owner.marked_unread = [self](const message::Subject& s) {
        if (!self) return;
        auto& c = self->conversation();
        // The divider goes above the message and the view stops marking read by itself.
        c.hold_unread = true;
        c.divider_seq = s.seq - 1;
        c.marked_seq = s.seq - 1;
        self->refresh();
    };
    owner.picker_closed = [self] {
        if (!self) return;
        self->conversation().hold_unread = false;
        if (self->isVisible()) self->composer_->focus();
    };
    owner.server = client_.server();
    tools_ = new message::Tools(rows, message::engine_calls(client_, this), std::move(owner));
    tools_->set_picker([](std::function<void(std::optional<std::string>)> done) -> QWidget* {
        return new emoji_picker::EmojiPicker(std::move(done));
    });
    connect(tools_, &message::Tools::menu_changed, this,
            [this] { conversation().menu = tools_->menu(); });
    timeline_->set_tools(tools_);

    editing_ = new message::Editing(rows, client_, channel, message::engine_edit(client_),
                                    ui::on_engine(client_));
    connect(editing_, &message::Editing::changed, this, &ConversationScreen::edit_changed);
}

void ConversationScreen::start_edit(const ids::MessageId& id, const std::string& text) {
    tools_->close_menu();
    editing_->start(id, text);
}

void ConversationScreen::edit_changed() {
    auto& c = conversation();
    c.editing = editing_->id();
    auto* editor = editing_->editor();
    if (editor) {
        connect(editor, &message::Editor::resized, timeline_, &TimelineWidget::editor_resized,
                Qt::UniqueConnection);
        // Files dropped on the message being edited are attachments of the composer's, as
        // everywhere else on the screen; an edit takes no files.
        editor->composer().text_area()->viewport()->installEventFilter(this);
    }
    timeline_->set_editor(editor);
    refresh();
    if (editor) {
        editor->focus();
    } else {
        c.hold_unread = false;
        composer_->focus();
    }
}

ConversationScreen::~ConversationScreen() {
    // Leaving the conversation right after typing must not lose what was typed: a save still due
    // is made now. The composer and the timeline are children, still alive here.
    if (draft_timer_.isActive()) {
        draft_timer_.stop();
        client_.save_draft(conversation().channel, std::nullopt, composer_->wire_text());
    }
}

std::shared_ptr<const message::Actions> ConversationScreen::row_actions(
    const ids::ChannelId& channel) {
    auto actions = message::engine_actions(client_, channel);
    // The rows may outlive the screen in a list that is being torn down; each handler checks.
    QPointer<ConversationScreen> self(this);
    actions->open_thread = [self](const ids::MessageId& root) {
        if (self) self->emit_event(ce::OpenThread{root});
    };
    actions->open_pictures = [self](const ids::MessageId& message, std::size_t index) {
        if (self) self->emit_event(ce::OpenPictures{message, index});
    };
    actions->preview_file = [self](const model::FileInfo& file) {
        if (self) self->emit_event(ce::PreviewFile{file});
    };
    actions->open_link = [](const std::string& url) { app::open_link(url); };
    return actions;
}

void ConversationScreen::sync_membership() {
    bool outside = false;
    {
        const auto store = client_.store();
        // Before the first hello the store holds nothing yet, not even one's own channels.
        outside = store->me && !store->channels.contains(conversation().channel);
    }
    composer_->setVisible(!outside);
    join_bar_->setVisible(outside);
    if (outside && !named_) name_outside();
    if (!outside && named_) {
        named_ = false;
        header_->set_outside(std::nullopt);
        join_bar_->set_channel(std::nullopt);
    }
}

void ConversationScreen::name_outside() {
    if (naming_) return;
    naming_ = true;
    const bool started =
        spawn(this, client_, client_.browse_channels(),
              [this](tamsel_core::client::Outcome<std::vector<model::Channel>> reply) {
                  naming_ = false;
                  if (!reply) return;
                  named_ = true;
                  for (auto& ch : reply.value()) {
                      if (ch.id != conversation().channel) continue;
                      header_->set_outside(ch);
                      join_bar_->set_channel(std::move(ch));
                      break;
                  }
                  sync_membership();
              });
    if (!started) naming_ = false;
}

void ConversationScreen::refresh() {
    sync_membership();
    // The channel, its people and its huddle change without the message window changing.
    header_->refresh();
    shelf_->refresh();
    typing_->refresh();
    // The saved state and the pin of a toolbar's message change without the rows changing.
    if (tools_) tools_->refresh();
    auto& c = conversation();
    Built built;
    {
        const auto store = client_.store();
        const std::uint64_t stamp = source_stamp(*store, c);
        if (built_from_ == stamp) return;
        built_from_ = stamp;
        built = build(*store, c);
    }
    const bool following = !timeline_->laid_out() || timeline_->list().at_end();
    auto place = timeline_->reading_place();
    const bool loaded = built.loaded;
    ListUpdate update = apply(c, std::move(built), following, std::chrono::steady_clock::now());
    if (reopen_at_ && loaded) {
        // The first loaded rows open where the earlier view was left, unless they open at the
        // "NEW" divider or at a message asked for; a message no longer held opens the end.
        auto* reset = std::get_if<Reset>(&update);
        if (reset && std::holds_alternative<rows::ToEnd>(reset->target)) {
            reset->keep_place = true;
            place = reopen_at_;
        }
        reopen_at_.reset();
    }
    timeline_->take(update, place);
}

std::optional<session::ReadingPlace> ConversationScreen::place() const {
    if (!read_at_) return std::nullopt;
    return session::ReadingPlace{read_at_->identity, read_at_->top};
}

bool ConversationScreen::holds_work() const {
    return composer_->holds_work() || editing_->id().has_value();
}

void ConversationScreen::people_changed() {
    built_from_.reset();
    // The rows copied names, faces and groups: all of them are made again.
    ++conversation().people;
    // A view nobody sees is built anew when it shows.
    if (isVisible()) refresh();
}

void ConversationScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!built_from_) refresh();
}

void ConversationScreen::keyPressEvent(QKeyEvent* event) {
    // Paging keys the composer passes on, having no lines to page through.
    if (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown) {
        timeline_->page(event->key() == Qt::Key_PageUp ? -1 : 1);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ConversationScreen::focus_composer() {
    if (!join_bar_->isHidden()) return join_bar_->button()->setFocus(Qt::OtherFocusReason);
    composer_->focus();
}

void ConversationScreen::highlight(std::int64_t seq) {
    conversation().jump_to = seq;
    schedule();
}

void ConversationScreen::jump_to_latest() {
    auto& c = conversation();
    c.unseen = 0;
    bool more_after = false;
    {
        const auto store = client_.store();
        const auto found = store->windows.find(c.channel);
        more_after = found != store->windows.end() && found->second.has_more_after;
    }
    if (more_after) {
        c.skip_divider = true;
        client_.jump_to_latest(c.channel);
    } else {
        timeline_->list().scroll_to(rows::ToEnd{});
    }
    schedule();
}

void ConversationScreen::revisit() {
    auto& c = conversation();
    std::optional<std::int64_t> first_unread;
    {
        const auto store = client_.store();
        const auto* state = store->channels.find(c.channel);
        if (!state) return;
        c.divider_seq = state->last_read_seq;
        c.marked_seq = c.divider_seq;
        // The window may begin after the first message not read (it was shortened while the
        // person was away): the page around it is fetched, as a first opening would.
        const auto found = store->windows.find(c.channel);
        if (state->unread != 0 && state->last_read_seq < state->last_seq &&
            found != store->windows.end() && found->second.loaded &&
            found->second.has_more_before) {
            const auto& entries = found->second.entries;
            const auto oldest = std::find_if(entries.begin(), entries.end(),
                                             [](const auto& e) { return e.confirmed(); });
            if (oldest == entries.end() || oldest->message().seq > state->last_read_seq + 1)
                first_unread = state->last_read_seq + 1;
        }
        c.revisit_stale.reset();
        if (first_unread) c.revisit_stale = found->second.generation;
    }
    c.revisit = true;
    // Every row is made again: the divider moved.
    c.made_with = 0;
    built_from_.reset();
    if (first_unread) client_.jump_to(c.channel, *first_unread);
    refresh();
}

void ConversationScreen::after_command() {
    conversation().hold_unread = false;
    composer_->focus();
    schedule();
}

void ConversationScreen::huddle_clicked() {
    emit_event(ce::Huddle{});
}
void ConversationScreen::details_clicked() {
    emit_event(ce::ToggleDetails{});
}
void ConversationScreen::find_clicked() {
    emit_event(ce::Find{});
}
void ConversationScreen::pins_clicked() {
    emit_event(ce::ShowPins{});
}
void ConversationScreen::add_bookmark_clicked() {
    emit_event(ce::Bookmark{std::nullopt});
}
void ConversationScreen::bookmark_pressed(const ids::BookmarkId& id) {
    emit_event(ce::Bookmark{id});
}
void ConversationScreen::add_people_clicked() {
    emit_event(ce::AddPeople{});
}

void ConversationScreen::drop_paths(const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    composer_->add_paths(paths);
    composer_->focus();
}

bool ConversationScreen::drag_over(QDropEvent* event) {
    if (local_paths(event->mimeData()).empty()) {
        event->ignore();
        return false;
    }
    event->acceptProposedAction();
    if (!drop_hint_->isVisible()) {
        std::string label;
        {
            const auto store = client_.store();
            label = drop_label(*store, conversation().channel);
        }
        drop_hint_->show_over(QString::fromStdString(label));
    }
    return true;
}

void ConversationScreen::dragEnterEvent(QDragEnterEvent* event) {
    drag_over(event);
}

void ConversationScreen::dragMoveEvent(QDragMoveEvent* event) {
    drag_over(event);
}

void ConversationScreen::dragLeaveEvent(QDragLeaveEvent*) {
    drop_hint_->hide();
}

void ConversationScreen::dropEvent(QDropEvent* event) {
    drop_hint_->hide();
    const auto paths = local_paths(event->mimeData());
    if (paths.empty()) return;
    event->acceptProposedAction();
    drop_paths(paths);
}

bool ConversationScreen::eventFilter(QObject* watched, QEvent* event) {
    auto* editor = editing_ ? editing_->editor() : nullptr;
    const bool text_area = watched == composer_->text_area()->viewport() ||
                           (editor && watched == editor->composer().text_area()->viewport());
    if (!text_area) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
            return drag_over(static_cast<QDropEvent*>(event));
        case QEvent::DragLeave:
            drop_hint_->hide();
            return false;
        case QEvent::Drop:
            if (local_paths(static_cast<QDropEvent*>(event)->mimeData()).empty()) return false;
            dropEvent(static_cast<QDropEvent*>(event));
            return true;
        default:
            return false;
    }
}

void ConversationScreen::on_composer(const composer::ComposerEvent& event) {
    // Writing is reading: read marking held by "Mark unread" resumes.
    conversation().hold_unread = false;
    if (const auto* submit = std::get_if<composer::composer_event::Submit>(&event)) {
        send(submit->text, submit->files);
    } else if (std::holds_alternative<composer::composer_event::Changed>(event)) {
        client_.typing(conversation().channel);
        draft_timer_.start();
    }
}

void ConversationScreen::send(std::string text, std::vector<model::FileInfo> files) {
    auto& c = conversation();
    client_.send_inner(c.channel, std::move(text), std::nullopt, false, std::move(files));
    c.hold_unread = false;
    draft_timer_.stop();
    // The sent text must not come back as the draft on the next visit.
    client_.save_draft(c.channel, std::nullopt, std::string());
    jump_to_latest();
}

void ConversationScreen::schedule() {
    if (scheduled_) return;
    scheduled_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            scheduled_ = false;
            evaluate();
        },
        Qt::QueuedConnection);
}

void ConversationScreen::evaluate() {
    if (!isVisible()) return;
    evaluating_ = true;
    auto& c = conversation();
    timeline_->set_compact(prefs::compact());

    Inputs in = timeline_->inputs();
    bool load_failed = false;
    {
        const auto store = client_.store();
        const auto found = store->windows.find(c.channel);
        if (found != store->windows.end()) {
            const auto& w = found->second;
            in.loaded = w.loaded;
            in.more_after = w.has_more_after;
            in.missed = w.unseen_newer;
            load_failed = w.load_error.has_value();
            for (auto it = w.entries.rbegin(); it != w.entries.rend(); ++it) {
                if (it->confirmed()) {
                    in.last_confirmed_seq = it->message().seq;
                    break;
                }
            }
        }
        if (const auto* state = store->channels.find(c.channel))
            in.counted_unread = state->unread > 0 || state->mentions > 0;
    }
    in.window_active = options_.window_active ? options_.window_active() : isActiveWindow();
    // While the page around a message, or the rows of coming back, are on their way, the rows
    // on screen are not the ones the person is about to see.
    in.hold_unread = c.hold_unread || ((c.jump_to.has_value() || c.revisit) && !load_failed);

    const Actions actions = decide(in);
    if (actions.clear_unseen) c.unseen = 0;
    if (actions.load_older) client_.load_older(c.channel);
    if (actions.load_newer) client_.load_newer(c.channel);
    if (actions.mark_read) {
        c.marked_seq = *actions.mark_read;
        client_.mark_read(c.channel, *actions.mark_read);
    }
    timeline_->show_jump(actions.jump);
    // A conversation whose first page is still on its way shows that it is, not a blank.
    bool messages = false;
    for (const auto& row : c.rows)
        if (std::holds_alternative<row::Message>(row)) {
            messages = true;
            break;
        }
    timeline_->show_loading(!in.loaded && !messages && !load_failed);
    read_at_ = timeline_->reading_place();
    evaluating_ = false;
    Q_EMIT evaluated();
}

void ConversationScreen::emit_event(session::ConversationEvent event) {
    if (events_) events_(std::move(event));
}

}  // namespace tamsel::ui::timeline
