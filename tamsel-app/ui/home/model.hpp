#pragma once

// The home lists' rows: the Store's inbox, saved items and drafts and the four lists fetched
// from the server, turned into one kind of row for each tab and filter, plus the fixed texts
// of the tabs, chips and empty states. Plain functions over copied data; no Qt.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "session/views.hpp"
#include "tamsel_core/store/store.hpp"
#include "tamsel_proto/model/inbox.hpp"
#include "tamsel_proto/model/message.hpp"
#include "tamsel_proto/model/saved.hpp"
#include "ui/clock/zone.hpp"

namespace tamsel::ui::home {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
using session::HomeTab;
using session::HomeTarget;

inline constexpr HomeTab kInbox = 0;
inline constexpr HomeTab kThreads = 1;
inline constexpr HomeTab kLater = 2;
inline constexpr HomeTab kDraftsAndSent = 3;

using HomeFilter = std::uint8_t;
inline constexpr HomeFilter kAll = 0;
inline constexpr HomeFilter kMentions = 1;
inline constexpr HomeFilter kDms = 2;
inline constexpr HomeFilter kThreadItems = 3;
inline constexpr HomeFilter kReminders = 4;
inline constexpr HomeFilter kInboxDone = 5;
inline constexpr HomeFilter kInProgress = 6;
inline constexpr HomeFilter kLaterDone = 7;
inline constexpr HomeFilter kDrafts = 8;
inline constexpr HomeFilter kSent = 9;

HomeFilter default_filter(HomeTab tab);

// The lists fetched from the server; each absent until its first successful load.
struct Loaded {
    std::optional<std::vector<model::InboxItem>> inbox_done;
    std::optional<std::vector<model::ThreadSummary>> threads;
    std::optional<std::vector<model::SavedItem>> saved_done;
    std::optional<std::vector<model::Message>> sent;
};

struct Row {
    std::string key;
    std::string title;
    std::string context;
    std::string preview;
    std::optional<std::string> reply_line;
    std::optional<std::string> badge;
    bool overdue = false;
    HomeTarget target{HomeTarget::Conversation{}};
    std::int64_t time = 0;
    std::optional<std::string> icon;
    std::uint32_t count = 0;
    std::optional<ids::UserId> avatar;
    bool unread = false;
};

// One line of plain text for a message or draft: mentions by name ("@someone" for unknown
// people), list items with their markers, whitespace collapsed; "Shared a file" when no word is
// left. Read under the Store's read lock.
std::string plain(const tamsel_core::store::Store& store, std::string_view text);
// The same without the fallback: empty when no word is left.
std::string plain_words(const tamsel_core::store::Store& store, std::string_view text);

// The rows of a view, under the Store's read lock. `local` tells overdue reminders and labels
// their times.
std::vector<Row> rows(const tamsel_core::store::Store& store, const Loaded& loaded, HomeTab tab,
                      HomeFilter filter, const clock::Local& local = clock::Local::system());

// Whether the view is fed by a server list (Inbox done, Threads, Later done, Sent).
bool fetches(HomeTab tab, HomeFilter filter);
// Whether the view waits for its server list, which is still absent.
bool awaiting(const Loaded& loaded, HomeTab tab, HomeFilter filter);

// The message id of a "saved:" key; none for any other text.
std::optional<ids::MessageId> saved_message(std::string_view key);

struct Chip {
    HomeFilter value;
    std::string_view label;
};
std::span<const Chip> chips(HomeTab tab);
std::string_view tab_title(HomeTab tab);

struct EmptyState {
    std::string_view title;
    std::string_view body;
    std::string_view icon;
};
// What an empty view shows; the loading state while `awaiting`.
EmptyState empty_state(const Loaded& loaded, HomeTab tab, HomeFilter filter);

}  // namespace tamsel::ui::home
