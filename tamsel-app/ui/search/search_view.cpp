/*
 * Runs the search behind the panel: it turns text, scope, sort and keys into requests, and answers
 * into rows and events for the session. Typing restarts a timer that ends in search_now(), while
 * direct actions call search_now() at once. A request gets a number from requests_, and its answer
 * counts only while search_task_ or page_task_ still holds that number, so late answers are
 * dropped. last_ records the text, scope and sort that were last answered, and both the repeat
 * check and paging rely on it. The suggestions are worked out anew as the text changes, and
 * refresh() brings the panel up to date after a change.
 */
#include "ui/search/search_view.hpp"

#include <algorithm>

#include <QKeyEvent>
#include <QLineEdit>
#include <boost/asio/awaitable.hpp>

#include "app/theme.hpp"
#include "tamsel_core/log.hpp"
#include "ui/keys/key_map.hpp"
#include "ui/overlay/popover.hpp"
#include "ui/rows/row_list.hpp"
#include "ui/search/body.hpp"
#include "ui/search/format.hpp"
#include "ui/search/panel.hpp"
#include "ui/search/recent.hpp"
#include "ui/spawn.hpp"

namespace tamsel::ui::search {
namespace {

using tamsel_core::client::Client;
using tamsel_core::client::Outcome;
namespace core_log = tamsel_core::log;
namespace model = tamsel_proto::model;
namespace ev = session::search_event;

constexpr std::string_view kTarget = "tamsel::ui::search";

// The client and the request are taken by value: the coroutine runs on after its caller has
// returned, and references would dangle.
boost::asio::awaitable<Outcome<Results>> run_search(Client client, Sent sent) {
    co_return co_await client.search(sent.what.text, sent.what.scope, sent.what.sort, sent.offset,
                                     kPageSize, sent.utc_offset);
}

}  // namespace

// Only the rows and has_more change; the counts stay those of the first page.
void append_page(Results& held, Results page) {
    const bool added = !page.messages.empty() || !page.files.empty();
    for (auto& m : page.messages) held.messages.push_back(std::move(m));
    for (auto& f : page.files) held.files.push_back(std::move(f));
    // A page that brings nothing ends paging, or the end of the list would ask again and again.
    held.has_more = page.has_more && added;
}

// The body needs the panel, and the slots need both, so the connections come last. They use the
// panel as their context and end when it is deleted.
SearchView::SearchView(const Client& client, session::Media& media,
                       session::Sink<session::SearchEvent> events, Options options)
    : client_(client),
      media_(media),
      events_(std::move(events)),
      keys_(options.keys),
      local_(options.local.value_or(clock::Local::system())),
      read_store_(std::move(options.read_store)) {
    KeyMap* keys = options.keys;
    panel_ = new Panel(*this);
    body_ = new Body(*this, panel_);
    // Every edit restarts the timer, so a burst of typing leads to one search, kDebounceMs after
    // the last change.
    debounce_.setSingleShot(true);
    debounce_.setInterval(kDebounceMs);
    QObject::connect(&debounce_, &QTimer::timeout, panel_, [this] { search_now(); });
    // The signal also comes when set_text() changes the text, so a programmatic edit passes
    // through typed() too.
    QObject::connect(input(), &QLineEdit::textChanged, panel_, [this] { typed(); });
    QObject::connect(input(), &QLineEdit::cursorPositionChanged, panel_, [this] {
        // The chip of the word being typed shows once the caret leaves it.
        panel_->rebuild();
    });
    QObject::connect(&media_, &session::Media::changed, panel_,
                     [this] { body_->list()->viewport()->update(); });
    QObject::connect(&theme::Appearance::global(), &theme::Appearance::changed, panel_,
                     [this] { refresh(); });
    if (keys) {
        // Both directions run the same action: a suggestion is accepted either way, and with two
        // scopes forward and back lead to the same one.
        keys->register_action(
            "search::Complete", [this] { complete(); }, panel_);
        keys->register_action(
            "search::CompleteBack", [this] { complete(); }, panel_);
    }
    refresh();
}

SearchView::~SearchView() {
    // Set first, so that the popover's close callback does not run menu_closed(), which would read
    // the input and refresh a view being torn down.
    closing_menu_ = true;
    if (menu_) overlay::close_popover(menu_);
    debounce_.stop();
    delete panel_.data();
}

// A reader given in the options takes the place of the client's store. Otherwise the store handle
// is held just until f returns, so f must not keep references into the store.
void SearchView::read(const std::function<void(const tamsel_core::store::Store&)>& f) const {
    if (read_store_) return read_store_(f);
    const auto store = client_.store();
    f(*store);
}

// Puts results in place as if a search had just been answered. Requests under way are forgotten,
// so their answers are dropped, and last_ matches the input, so search_now() finds nothing to do.
void SearchView::take_results(Results results) {
    search_task_.reset();
    page_task_.reset();
    debounce_.stop();
    results_ = std::move(results);
    failed_ = false;
    selected_.reset();
    last_ = Searched{query(), scope_, sort_};
    body_->rebuild(true);
    refresh();
}

QWidget* SearchView::widget() {
    return panel_;
}

QLineEdit* SearchView::input() const {
    return panel_ ? panel_->input() : nullptr;
}

rows::RowList* SearchView::list() const {
    return body_ ? body_->list() : nullptr;
}

std::string SearchView::query() const {
    return input()->text().toStdString();
}

// Counts the rows held for the current scope, not the total number of matches; load_more() uses it
// as the offset of the next page.
std::size_t SearchView::row_count() const {
    return scope_ == Scope::Messages ? results_.messages.size() : results_.files.size();
}

// Values other than 0 and 1 leave the scope as it is.
void SearchView::set_query(const std::string& text, session::SearchScope scope) {
    std::optional<Scope> wanted;
    if (scope == 0) wanted = Scope::Messages;
    if (scope == 1) wanted = Scope::Files;
    set_query(text, wanted);
}

void SearchView::focus(bool select_all) {
    QLineEdit* in = input();
    auto take = [in, select_all] {
        in->setFocus(Qt::OtherFocusReason);
        if (select_all) in->selectAll();
    };
    take();
    // The session asks before the window has placed the panel, and placing it takes the focus
    // away again: once more when the placing is done.
    QMetaObject::invokeMethod(in, take, Qt::QueuedConnection);
}

// start() on a running timer begins its interval again.
void SearchView::typed() {
    suggest();
    debounce_.start();
    refresh();
}

// The cursor comes as a byte offset and is turned into Qt's UTF-16 position: in "é x" offset 2
// becomes position 1. A changed text fires typed() from inside setText(), so the suggestions are
// replaced and the timer is running when this returns.
void SearchView::set_text(const std::string& text, std::size_t cursor) {
    auto* in = input();
    const QString q = QString::fromStdString(text);
    in->setText(q);
    in->setCursorPosition(static_cast<int>(
        QString::fromStdString(text.substr(0, std::min(cursor, text.size()))).size()));
}

void SearchView::search_now() {
    debounce_.stop();
    const Searched what{query(), scope_, sort_};
    // A search that was already answered is not repeated, except after a failure. While another
    // search runs it is sent again even if it equals last_: going from "ab" to "abc" and back must
    // replace the request for "abc".
    if (last_ == what && !search_task_ && !failed_) return;
    // An empty query is not sent for messages. It counts as answered with no results, and requests
    // under way are dropped. In the Files scope it is sent like any other.
    if (scope_ == Scope::Messages && empty(grammar::Query::parse(what.text))) {
        last_ = what;
        clear_results();
        search_task_.reset();
        page_task_.reset();
        selected_.reset();
        failed_ = false;
        refresh();
        return;
    }
    start_search(what);
}

// The results on hand stay until the answer comes. A page still loading belongs to them and is
// given up here.
void SearchView::start_search(const Searched& what) {
    const Sent sent{what, 0, utc_offset_minutes(local_)};
    const std::uint64_t task = ++requests_;
    last_sent_ = sent;
    page_task_.reset();
    // Set before the request starts, because searched() ignores a number that is not the current
    // one, also when it is called directly below.
    search_task_ = task;
    const bool started = spawn(
        panel_, client_, run_search(client_, sent),
        [this, task, what](Outcome<Results> outcome) { searched(task, what, std::move(outcome)); });
    // The engine has stopped: the search fails at once rather than running forever.
    if (!started)
        return searched(task, what,
                        tamsel_proto::Err{tamsel_core::client::ClientError::not_connected()});
    refresh(true);
}

void SearchView::searched(std::uint64_t task, const Searched& what, Outcome<Results> outcome) {
    // If request 5 is overtaken by request 6, the answer to 5 finds 6 here and is dropped.
    if (search_task_ != task) return;
    search_task_.reset();
    bool to_top = false;
    if (!outcome.ok()) {
        core_log::warn(kTarget, "search failed", {{"err", outcome.error().debug()}});
        failed_ = true;
        // Enter asked for the first result of this search; a later one must not open unasked.
        open_first_ = false;
    } else {
        results_ = std::move(outcome.value());
        failed_ = false;
        // The selection is an index into the old rows and means nothing in the new ones.
        selected_.reset();
        to_top = true;
    }
    // Recorded after a failure too; failed_ is what lets search_now() ask for the same search
    // again.
    last_ = what;
    body_->rebuild(to_top);
    if (outcome.ok()) name_outside();
    if (outcome.ok()) {
        // open_first_ is set when Enter is pressed during a search. It is cleared before opening,
        // so it serves one answer only.
        const bool open = open_first_ && row_count() > 0;
        open_first_ = false;
        if (open) return this->open(0);
    }
    refresh();
}

// Looks for channels in the results that the store does not hold, and fetches the channel list
// once for all of them. Only one listing runs at a time.
void SearchView::name_outside() {
    if (naming_) return;
    std::vector<tamsel_proto::ids::ChannelId> unknown;
    read([&](const tamsel_core::store::Store& store) {
        const auto consider = [&](const model::Message& m) {
            if (!store.channels.contains(m.channel) && !outside_asked_.contains(m.channel))
                unknown.push_back(m.channel);
        };
        for (const auto& m : results_.messages) consider(m);
        for (const auto& hit : results_.files) consider(hit.message);
    });
    if (unknown.empty()) return;
    // Ids stay in this set after a successful listing, even those it did not contain. Without
    // that, the call at the end of the reply would ask for them forever.
    outside_asked_.insert(unknown.begin(), unknown.end());
    naming_ = true;
    const bool started = spawn(panel_, client_, client_.browse_channels(),
                               [this, unknown](Outcome<std::vector<model::Channel>> reply) {
                                   naming_ = false;
                                   if (!reply) {
                                       core_log::warn(kTarget, "listing channels failed",
                                                      {{"err", reply.error().debug()}});
                                       // Later results ask again.
                                       for (const auto& id : unknown) outside_asked_.erase(id);
                                       return;
                                   }
                                   // The listing may name many channels; only those that results
                                   // have asked about are kept.
                                   for (auto& ch : reply.value())
                                       if (outside_asked_.contains(ch.id))
                                           outside_.insert_or_assign(ch.id, std::move(ch));
                                   // False keeps the list where it is; the rows merely gain their
                                   // names.
                                   body_->rebuild(false);
                                   // Results that came meanwhile may name others.
                                   name_outside();
                               });
    // Undone as after a failed reply, or naming_ would block every later listing.
    if (!started) {
        naming_ = false;
        for (const auto& id : unknown) outside_asked_.erase(id);
    }
}

void SearchView::load_more() {
    // Paging needs an answered search with more to come, and waits while a search or another page
    // is under way.
    if (!results_.has_more || !last_ || search_task_ || page_task_) return;
    // The text is that of the answered search, not of the input, which may already hold newer
    // typing. With 50 rows held, the next page starts at offset 50.
    const Sent sent{{last_->text, scope_, sort_},
                    static_cast<std::uint32_t>(row_count()),
                    utc_offset_minutes(local_)};
    const std::uint64_t task = ++requests_;
    last_sent_ = sent;
    page_task_ = task;
    const Searched what = *last_;
    const bool started = spawn(
        panel_, client_, run_search(client_, sent),
        [this, task, what](Outcome<Results> outcome) { paged(task, what, std::move(outcome)); });
    if (!started)
        paged(task, what, tamsel_proto::Err{tamsel_core::client::ClientError::not_connected()});
}

void SearchView::paged(std::uint64_t task, const Searched& what, Outcome<Results> outcome) {
    if (page_task_ != task) return;
    page_task_.reset();
    // The rows now belong to another search, so this page must not be added to them.
    if (last_ != what) return refresh();
    if (!outcome.ok()) {
        // Paging ends here until a new search succeeds; otherwise reaching the end of the list
        // would ask again at once.
        results_.has_more = false;
        return refresh();
    }
    append_page(results_, std::move(outcome.value()));
    name_outside();
    refresh();
}

void SearchView::clear_results() {
    results_ = Results{};
}

// The results and last_ are dropped before the search, so the rows and counts of the old scope do
// not show under the new tab while it runs.
void SearchView::set_scope(Scope scope) {
    if (scope == scope_) return;
    scope_ = scope;
    selected_.reset();
    clear_results();
    last_.reset();
    search_now();
    refresh(true);
}

void SearchView::set_query(const std::string& text, std::optional<Scope> scope) {
    // The scope goes first, since set_text() already triggers suggestions and a refresh that read
    // it.
    if (scope) scope_ = *scope;
    set_text(text, text.size());
    // A list the person closed for this token may show again, so suggest() has to run once more
    // after the reset.
    dismissed_.reset();
    suggest();
    search_now();
    refresh();
}

// Selects the row, records the query as recent and tells the session where the message is. Rows
// past the end are ignored.
void SearchView::open(std::size_t row) {
    if (row >= row_count()) return;
    selected_ = row;
    body_->list()->reveal(static_cast<int>(row));
    record_recent(query());
    const model::Message& m =
        scope_ == Scope::Messages ? results_.messages[row] : results_.files[row].message;
    session::HomeTarget::Message target;
    target.in_thread = m.thread_root.has_value();
    if (m.thread_root) target.root = *m.thread_root;
    target.channel = m.channel;
    target.seq = m.seq;
    // The next page is fetched when one of the last five rows is opened: of 50 rows, from index 45
    // on. Worked out before the event goes to the session.
    const bool near_end = row + 5 >= row_count();
    emit_event(ev::Open{session::HomeTarget{target}});
    if (near_end) load_more();
    refresh();
}

void SearchView::preview(std::size_t row) {
    if (scope_ != Scope::Files || row >= results_.files.size()) return;
    const auto& hit = results_.files[row];
    emit_event(ev::PreviewFile{hit.file, hit.message});
}

// Selects the file without opening its message, then shows its preview.
void SearchView::thumb(std::size_t row) {
    if (row >= results_.files.size()) return;
    selected_ = row;
    refresh();
    preview(row);
}

void SearchView::emit_event(session::SearchEvent event) {
    if (events_) events_(std::move(event));
}

// Moving the selection also opens the row. With nothing selected, down opens the first row and up
// does nothing; at either end the selection stays.
void SearchView::step(int delta) {
    const std::size_t n = row_count();
    if (n == 0) return;
    if (!selected_) {
        if (delta > 0) open(0);
        return;
    }
    if (delta > 0 && *selected_ + 1 < n) open(*selected_ + 1);
    if (delta < 0 && *selected_ > 0) open(*selected_ - 1);
}

bool SearchView::on_key(const QKeyEvent& event) {
    // Shift and the keypad flag are left out, so they do not affect the comparison below.
    const auto mods =
        event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const bool menu = menu_on_screen();
    switch (event.key()) {
        case Qt::Key_Down:
        case Qt::Key_Up: {
            const int delta = event.key() == Qt::Key_Down ? 1 : -1;
            if (menu) {
                const std::size_t n = suggestions_.size();
                // The index is unsigned, so up adds n - 1 instead of subtracting: with three rows,
                // 0 becomes (0 + 2) % 3 = 2. A menu on screen has at least one row, so n is not
                // zero.
                suggestion_index_ = (suggestion_index_ + (delta > 0 ? 1 : n - 1)) % n;
                if (menu_) menu_->update();
                return true;
            }
            step(delta);
            return true;
        }
        case Qt::Key_Y:
            if (mods != Qt::ControlModifier) return false;
            if (scope_ == Scope::Files && selected_) preview(*selected_);
            // Ctrl+Y is consumed even with nothing to preview, so the input does not act on it.
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (menu) {
                accept(suggestion_index_);
                return true;
            }
            // After a failure Enter asks again, as the line under the field says.
            if (failed_ && !search_task_) {
                search_now();
                return true;
            }
            // Enter acts on the text as it stands now, so a search still waiting for the timer
            // starts first.
            if (debounce_.isActive()) search_now();
            // With a row already open, Enter closes the search. While a search runs, the wish to
            // open its first result is kept for searched(); otherwise the first row opens now.
            if (selected_ && !search_task_) {
                emit_event(ev::Close{});
            } else if (search_task_) {
                open_first_ = true;
            } else if (row_count() > 0) {
                open(0);
            }
            return true;
        case Qt::Key_Escape:
            // The first Escape closes the suggestions, the next one the search.
            if (menu) {
                menu_closed();
                return true;
            }
            emit_event(ev::Close{});
            return true;
        default:
            return false;
    }
}

std::optional<FilterToken> SearchView::typing_filter() const {
    const QLineEdit* in = input();
    const std::string text = in->text().toStdString();
    const auto caret =
        static_cast<std::size_t>(in->text().left(in->cursorPosition()).toUtf8().size());
    return search::typing_filter(text, caret);
}

// Rebuilds the suggestions for the filter under the caret. After Escape on "from:an" the list
// stays closed until that token's text changes, for example to "from:ann", or the caret leaves the
// filter.
void SearchView::suggest() {
    const auto token = typing_filter();
    std::vector<MenuRow> rows;
    if (!token) {
        dismissed_.reset();
    } else {
        const std::string raw = query().substr(token->start, token->end - token->start);
        if (dismissed_ != raw) {
            dismissed_.reset();
            const auto& palette = theme::tokens().palette();
            read([&](const tamsel_core::store::Store& store) {
                for (auto& s : search::suggestions(store, *token, local_)) {
                    MenuRow row{std::move(s), std::nullopt};
                    // The face is looked up here, while the store is being read, so painting the
                    // menu needs no store. 20 px is the size of its place in the row.
                    if (const auto* a = std::get_if<Avatar>(&row.suggestion.lead))
                        row.face = avatar::look_now(palette, store.user(a->user), a->user, 20);
                    rows.push_back(std::move(row));
                }
            });
        }
    }
    suggestions_ = std::move(rows);
    suggestion_index_ = 0;
    show_menu();
}

// Brings the popover in line with suggestions_: an empty list closes it, an open menu is refreshed
// in place, and otherwise a new one is shown.
void SearchView::show_menu() {
    if (suggestions_.empty()) {
        if (menu_) {
            // Closing runs the popover's callback, which would take this for the person's own
            // dismissal and keep the list closed for the token.
            closing_menu_ = true;
            overlay::close_popover(menu_);
            closing_menu_ = false;
        }
        menu_ = nullptr;
        return;
    }
    if (menu_ && overlay::open_popover(panel_) == menu_.data()) {
        menu_->refresh();
        return;
    }
    // Hidden panels (a test's, or search not shown yet) get their menu when they show.
    if (!panel_->isVisible()) return;
    // Noted before the popover shows, so that the input gets the focus back only if it had it.
    const bool focused = input()->hasFocus();
    auto* menu = new SuggestionMenu(*this);
    // The card's top goes 44 px below the panel's top, 12 px from its left edge.
    const QRect anchor(12 - SuggestionMenu::kSide,
                       44 - SuggestionMenu::kTop - 1 - overlay::kPopoverGap, 1, 1);
    // The callback compares its own menu with the current one, so the closing of an older menu
    // does not dismiss a newer one. For that, menu_ has to be set before the popover is shown.
    QPointer<SuggestionMenu> guard(menu);
    menu_ = menu;
    overlay::show_popover(panel_, anchor, overlay::Side::Below, menu, [this, guard] {
        if (!closing_menu_ && guard && guard == menu_) menu_closed();
    });
    if (focused) input()->setFocus(Qt::OtherFocusReason);
}

void SearchView::menu_closed() {
    // Escape, or a press elsewhere: the list stays closed for exactly this token.
    if (const auto token = typing_filter())
        dismissed_ = query().substr(token->start, token->end - token->start);
    // With the list empty, show_menu() closes the popover under closing_menu_, so this method is
    // not entered again.
    suggestions_.clear();
    suggestion_index_ = 0;
    show_menu();
    refresh(false);
}

void SearchView::hover_suggestion(std::size_t index) {
    if (index >= suggestions_.size() || index == suggestion_index_) return;
    suggestion_index_ = index;
    if (menu_) menu_->update();
}

void SearchView::accept(std::size_t index) {
    if (index >= suggestions_.size()) return;
    // Worked out again from the current caret, since the edit must replace the token as it is now.
    const auto token = typing_filter();
    if (!token) return;
    // A copy is needed: set_text() fires typed(), which replaces suggestions_.
    const std::string filter = suggestions_[index].suggestion.text;
    const Edit edit = search::accept(query(), *token, filter);
    set_text(edit.text, edit.cursor);
    // Changing the text may have brought up new suggestions, so the list is emptied after the
    // edit, not before.
    suggestions_.clear();
    show_menu();
    search_now();
    refresh();
}

void SearchView::add_filter(std::string_view filter) {
    const Edit edit = search::add_filter(query(), filter);
    set_text(edit.text, edit.cursor);
    focus(false);
    dismissed_.reset();
    suggest();
    // Some filters are not to be searched at once; a changed text is then still searched when the
    // timer runs out.
    if (edit.search) search_now();
    refresh();
}

bool SearchView::menu_on_screen() const {
    // Suggestions made while the panel was hidden have no menu: keys go where they would go
    // without one.
    return !suggestions_.empty() && menu_ && menu_->isVisible();
}

// Accepts the highlighted suggestion if the menu is on screen, and otherwise switches to the other
// scope.
void SearchView::complete() {
    if (menu_on_screen())
        accept(suggestion_index_);
    else
        set_scope(scope_ == Scope::Messages ? Scope::Files : Scope::Messages);
    refresh();
}

void SearchView::flip_sort() {
    sort_ = sort_ == Sort::Best ? Sort::Newest : Sort::Best;
    // The new order differs from the one in last_, so the search runs again from the first row.
    search_now();
    refresh();
}

void SearchView::remove_chip(const Chip& chip) {
    const auto text = search::remove_chip(query(), chip);
    if (!text) return;
    set_text(*text, text->size());
    search_now();
    refresh();
}

void SearchView::all_kinds() {
    const std::string text = without_kinds(query());
    // With no kinds in the query the text is unchanged, and no search is started.
    if (text != query()) set_query(text, std::nullopt);
}

// Does nothing once the panel is gone. The rows are rebuilt only on request, and without moving
// the list to its top.
void SearchView::refresh(bool rows) {
    if (!panel_) return;
    panel_->rebuild();
    if (rows) body_->rebuild(false);
    if (menu_) menu_->update();
}

}  // namespace tamsel::ui::search
