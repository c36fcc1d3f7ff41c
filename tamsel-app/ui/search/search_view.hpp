#pragma once

// The search view: a 372 px column that searches the workspace's messages and files. Typing
// asks the server 140 ms after the last keystroke; a newer search replaces the one running,
// and a page of further results is asked for when the person comes near the end. Filters get
// completions under the input and show as chips; results open in their conversation, and a
// file's thumbnail previews it. Wishes leave the view as search events for the session.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <QPointer>
#include <QTimer>

#include "session/views.hpp"
#include "tamsel_proto/rpc/replies.hpp"
#include "tamsel_proto/rpc/request.hpp"
#include "ui/avatar/avatar.hpp"
#include "ui/clock/zone.hpp"
#include "ui/search/filters.hpp"
#include "ui/search/format.hpp"
#include "ui/search/panel.hpp"

class QKeyEvent;
class QLineEdit;

namespace tamsel::ui {
class KeyMap;
namespace rows {
class RowList;
}
}  // namespace tamsel::ui

namespace tamsel::ui::search {

using Scope = tamsel_proto::rpc::SearchScope;
using Sort = tamsel_proto::rpc::SearchSort;
using Results = tamsel_proto::rpc::SearchResults;

inline constexpr int kPanelWidth = 372;
inline constexpr std::uint16_t kPageSize = 30;
inline constexpr int kDebounceMs = 140;
inline constexpr const char* kPlaceholder = "Search messages and files";

// What a finished search (or clearing) was for.
struct Searched {
    std::string text;
    Scope scope = Scope::Messages;
    Sort sort = Sort::Best;
    friend bool operator==(const Searched&, const Searched&) = default;
};

// One request as it was sent.
struct Sent {
    Searched what;
    std::uint32_t offset = 0;
    std::int32_t utc_offset = 0;
    friend bool operator==(const Sent&, const Sent&) = default;
};

// A suggestion with the avatar of the person it names, looked up when it was made.
struct MenuRow {
    Suggestion suggestion;
    std::optional<avatar::Look> face;
};

// Adds a further page to the results held: its rows after theirs, its `has_more`; the counts
// stay those of the first page. A page that brings no row ends paging.
void append_page(Results& held, Results page);

class Body;

using ReadStore = std::function<void(const std::function<void(const tamsel_core::store::Store&)>&)>;

struct Options {
    // Runs the completion keys when given.
    KeyMap* keys = nullptr;
    // Today, for dates and the UTC offset; the system's when none.
    std::optional<clock::Local> local;
    // Reads another store than the engine's (scenes).
    ReadStore read_store;
};

class SearchView : public session::SearchView {
  public:
    SearchView(const tamsel_core::client::Client& client, session::Media& media,
               session::Sink<session::SearchEvent> events, Options options = {});
    ~SearchView() override;
    SearchView(const SearchView&) = delete;
    SearchView& operator=(const SearchView&) = delete;

    QWidget* widget() override;
    // 0 Messages, 1 Files, 2 the scope as it is.
    void set_query(const std::string& text, session::SearchScope scope) override;
    void focus(bool select_all) override;

    std::string query() const;
    void search_now();
    void load_more();
    void set_scope(Scope scope);
    void set_query(const std::string& text, std::optional<Scope> scope);
    void open(std::size_t row);
    void preview(std::size_t row);
    // True when the key was taken.
    bool on_key(const QKeyEvent& event);

    std::optional<FilterToken> typing_filter() const;
    void suggest();
    void accept(std::size_t index);
    void add_filter(std::string_view filter);
    // Tab and Shift+Tab: the highlighted suggestion, else the other scope.
    void complete();
    void flip_sort();
    void remove_chip(const Chip& chip);
    void all_kinds();
    void hover_suggestion(std::size_t index);
    // A file's thumbnail: selects the row and previews the file without opening it.
    void thumb(std::size_t row);

    // Reads the store under its lock.
    void read(const std::function<void(const tamsel_core::store::Store&)>& f) const;
    // The answer to a search for the current text, as if it had just arrived (scenes).
    void take_results(Results results);
    session::Media& media() const { return media_; }
    const clock::Local& local() const { return local_; }
    Scope scope() const { return scope_; }
    Sort sort() const { return sort_; }
    const Results& results() const { return results_; }
    // The channels of results that the person is not in, once the channel list has named them.
    const Outside& outside() const { return outside_; }
    std::optional<std::size_t> selected() const { return selected_; }
    const std::optional<Searched>& last() const { return last_; }
    bool failed() const { return failed_; }
    bool searching() const { return search_task_.has_value(); }
    bool paging() const { return page_task_.has_value(); }
    bool debouncing() const { return debounce_.isActive(); }
    bool opens_first() const { return open_first_; }
    const std::vector<MenuRow>& suggestions() const { return suggestions_; }
    std::size_t suggestion_index() const { return suggestion_index_; }
    const std::optional<std::string>& dismissed() const { return dismissed_; }
    // The rows of the current scope.
    std::size_t row_count() const;
    // The requests sent so far and the latest of them.
    std::uint64_t requests() const { return requests_; }
    const std::optional<Sent>& last_sent() const { return last_sent_; }

    QLineEdit* input() const;
    Panel* panel() const { return panel_; }
    Body* body() const { return body_; }
    rows::RowList* list() const;
    SuggestionMenu* menu() const { return menu_; }

  private:
    void typed();
    void start_search(const Searched& what);
    void searched(std::uint64_t task, const Searched& what,
                  tamsel_core::client::Outcome<Results> outcome);
    void paged(std::uint64_t task, const Searched& what,
               tamsel_core::client::Outcome<Results> outcome);
    void set_text(const std::string& text, std::size_t cursor);
    void step(int delta);
    void emit_event(session::SearchEvent event);
    // Draws everything again; `rows` also takes the rows afresh.
    void refresh(bool rows = true);
    void show_menu();
    bool menu_on_screen() const;
    void menu_closed();
    void clear_results();
    // Asks the channel list for the channels of results the store does not hold, once each.
    void name_outside();

    tamsel_core::client::Client client_;
    session::Media& media_;
    session::Sink<session::SearchEvent> events_;
    QPointer<KeyMap> keys_;
    clock::Local local_;
    ReadStore read_store_;
    QPointer<Panel> panel_;
    Body* body_ = nullptr;
    QPointer<SuggestionMenu> menu_;

    Scope scope_ = Scope::Messages;
    Sort sort_ = Sort::Best;
    Results results_;
    std::optional<std::size_t> selected_;
    std::optional<Searched> last_;
    bool failed_ = false;
    bool open_first_ = false;
    // The running search and page load, by the number of their request; a newer one replaces
    // the number, and a reply under another number is dropped.
    std::optional<std::uint64_t> search_task_;
    std::optional<std::uint64_t> page_task_;
    QTimer debounce_;
    std::vector<MenuRow> suggestions_;
    std::size_t suggestion_index_ = 0;
    std::optional<std::string> dismissed_;
    std::uint64_t requests_ = 0;
    std::optional<Sent> last_sent_;
    bool closing_menu_ = false;
    Outside outside_;
    std::unordered_set<tamsel_proto::ids::ChannelId> outside_asked_;
    bool naming_ = false;
};

}  // namespace tamsel::ui::search
