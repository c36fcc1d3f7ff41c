/*
 * Turns the store's state and the lists loaded from the server into the rows, chips and texts of
 * the home list. The tab and filter choose the source in rows(): open inbox items, unfinished
 * saved messages and drafts come from the store, and the other views from Loaded. A builder for
 * each kind of item then fills one Row, with message text flattened to a single line by plain().
 * Nothing is kept between calls, so rows are as fresh as the store they were built from. The key
 * prefixes set by the builders keep rows of different kinds apart, and saved_message() reads one
 * of them back.
 */
#include "ui/home/model.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

#include "tamsel_proto/markup.hpp"
#include "ui/names/names.hpp"
#include "ui/remind/remind.hpp"

namespace tamsel::ui::home {
namespace {

namespace proto_markup = tamsel_proto::markup;
using tamsel_core::store::Store;

// Compares plain ASCII characters instead of calling std::isspace, which depends on the locale and
// is undefined for negative char values. The bytes of multi-byte UTF-8 characters never match, so
// splitting here can't break one.
bool space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Joins the words with single spaces and drops space at both ends: "  a \n b " becomes "a b".
std::string collapse(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && space(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !space(text[i])) ++i;
        // Only trailing space was left: no word began, so no separator may be added.
        if (i == start) break;
        if (!out.empty()) out += ' ';
        out.append(text.substr(start, i - start));
    }
    return out;
}

// Ranges are byte offsets with an exclusive end, and hold only for the very text that was parsed.
// A start past the end of the text makes substr throw.
std::string_view stretch(std::string_view text, const proto_markup::Range& range) {
    return text.substr(range.start, range.end - range.start);
}

std::string author_name(const Store& store, const ids::UserId& id) {
    const auto* user = store.user(id);
    // A user the store doesn't know still gets a name, so the row can be drawn.
    return user ? user->name : std::string("Someone");
}

// "Anna Maria" gives "Anna". A name that is empty or all spaces comes back unchanged.
std::string first_name(std::string name) {
    std::size_t i = 0;
    while (i < name.size() && space(name[i])) ++i;
    std::size_t end = i;
    while (end < name.size() && !space(name[end])) ++end;
    if (end == i) return name;
    return name.substr(i, end - i);
}

// Null when the store doesn't know the channel; callers must check.
const model::ChannelState* state_of(const Store& store, const ids::ChannelId& id) {
    return store.channels.find(id);
}

bool conversation_kind(model::ChannelKind kind) {
    return kind == model::ChannelKind::Dm || kind == model::ChannelKind::Group;
}

std::string label(const Store& store, const ids::ChannelId& id) {
    const auto* state = state_of(store, id);
    // An inbox item or a saved message can name a channel the store doesn't hold, so the label
    // falls back to general words.
    if (!state) return "a conversation";
    if (conversation_kind(state->channel.kind)) return names::conversation(store, state->channel);
    return "#" + state->channel.name;
}

HomeTarget message_target(const model::Message& m) {
    HomeTarget::Message target;
    target.channel = m.channel;
    target.seq = m.seq;
    // The root is set only for a message in a thread, and in_thread tells the reader of the target
    // whether it counts.
    if (m.thread_root) {
        target.in_thread = true;
        target.root = *m.thread_root;
    }
    return {target};
}

// No value means no restriction: kAll and the filters of other tabs let each open inbox item
// through in rows().
std::optional<model::InboxKind> kind_of(HomeFilter filter) {
    switch (filter) {
        case kMentions:
            return model::InboxKind::Mention;
        case kDms:
            return model::InboxKind::Direct;
        case kThreadItems:
            return model::InboxKind::Thread;
        case kReminders:
            return model::InboxKind::Reminder;
        default:
            return std::nullopt;
    }
}

Row inbox_row(const Store& store, const model::InboxItem& item) {
    const auto& m = item.message;
    Row row;
    row.key = item.key;
    row.time = item.updated_at;
    row.count = item.read ? 0 : item.count;
    // A done item doesn't look unread, even if its read flag was never set.
    row.unread = !item.read && !item.done;
    row.avatar = m.author;
    row.target = message_target(m);
    const std::string preview = plain(store, m.text);
    switch (item.kind) {
        case model::InboxKind::Direct: {
            row.title = label(store, m.channel);
            const bool group = row.title.find(',') != std::string::npos;
            row.context = group ? "Group message" : "Direct message";
            // The title text itself is tested: with a comma or " and " in it the preview is led by
            // the author's first name, as in "Anna: see you". Otherwise the preview stands alone.
            row.preview = group || row.title.find(" and ") != std::string::npos
                              ? first_name(author_name(store, m.author)) + ": " + preview
                              : preview;
            break;
        }
        case model::InboxKind::Thread:
            row.title = author_name(store, m.author);
            row.context = "Thread in " + label(store, item.channel);
            row.preview = preview;
            row.icon = "icons/messages-square.svg";
            // Replaces the message target set above, so the row opens the thread. Without a
            // recorded root the message itself is taken as the root.
            row.target = {HomeTarget::Thread{item.channel, item.thread_root.value_or(m.id)}};
            break;
        case model::InboxKind::Mention:
            row.title = author_name(store, m.author);
            row.context = m.thread_root ? "Thread in " + label(store, item.channel)
                                        : label(store, item.channel);
            // In a direct conversation the label is the author again: it is said once.
            if (row.context == row.title) row.context = "Direct message";
            row.preview = preview;
            row.icon = "icons/at-sign.svg";
            break;
        case model::InboxKind::Reminder: {
            row.title = "Reminder";
            const auto* state = state_of(store, item.channel);
            // A direct or group conversation is described by the message's author, any other
            // channel by its label. An unknown channel has no state and takes the label's
            // fallback.
            row.context = state && conversation_kind(state->channel.kind)
                              ? "From " + author_name(store, m.author)
                              : label(store, item.channel);
            row.preview = preview;
            row.icon = "icons/clock.svg";
            break;
        }
    }
    return row;
}

Row thread_row(const Store& store, const model::ThreadSummary& summary) {
    const auto& root = summary.root;
    Row row;
    row.key = "thread:" + root.id.to_string();
    row.title = author_name(store, root.author);
    row.context = label(store, root.channel);
    row.preview = plain(store, root.text);
    // The quoted reply is the last element of the summary's replies, so their order decides which
    // one is shown. With none the line stays empty.
    if (!summary.replies.empty()) {
        const auto& last = summary.replies.back();
        row.reply_line =
            first_name(author_name(store, last.author)) + ": " + plain(store, last.text);
    }
    // Unread replies take the badge over from the total: 2 unread of 9 gives "2 new", and none
    // unread gives "9 replies", or "1 reply" for a single one.
    if (summary.unread > 0) {
        row.badge = fmt::format("{} new", summary.unread);
    } else {
        row.badge =
            fmt::format("{} {}", root.reply_count, root.reply_count == 1 ? "reply" : "replies");
    }
    // A thread without replies is dated by its root message.
    row.time = root.last_reply_at.value_or(root.created_at);
    row.target = {HomeTarget::Thread{root.channel, root.id}};
    row.avatar = root.author;
    row.unread = summary.unread > 0;
    return row;
}

Row saved_row(const Store& store, const model::SavedItem& item, const clock::Local& local) {
    const auto& m = item.message;
    Row row;
    // saved_message() parses this key back into the message id, so the prefix must stay the same
    // in both places.
    row.key = "saved:" + m.id.to_string();
    row.title = author_name(store, m.author);
    row.context = label(store, m.channel);
    row.preview = plain(store, m.text);
    // A finished item shows no reminder, even if its time is still stored. A reminder due at this
    // very millisecond is not overdue yet, as the comparison is strict.
    if (item.remind_at && !item.done) {
        row.badge = remind::describe(*item.remind_at, local);
        row.overdue = *item.remind_at < local.now_ms();
    }
    row.time = m.created_at;
    row.target = message_target(m);
    row.avatar = m.author;
    return row;
}

Row draft_row(const Store& store, const model::Draft& draft) {
    Row row;
    row.key = "draft:" + draft.key;
    row.title = label(store, draft.channel);
    if (draft.thread_root) row.context = "In a thread";
    row.preview = plain(store, draft.text);
    row.badge = "Draft";
    row.icon = "icons/square-pen.svg";
    row.time = draft.updated_at;
    // Leads to the conversation, or to the thread in it, and not to a single message as a sent row
    // does.
    row.target = {HomeTarget::Conversation{draft.channel, draft.thread_root}};
    row.avatar = store.me_id();
    return row;
}

Row sent_row(const Store& store, const model::Message& m) {
    Row row;
    row.key = "sent:" + m.id.to_string();
    row.title = label(store, m.channel);
    if (m.thread_root) row.context = "In a thread";
    row.preview = plain(store, m.text);
    row.time = m.created_at;
    row.target = message_target(m);
    row.avatar = store.me_id();
    return row;
}

// These arrays have static storage because chips() hands out spans over them. kInboxDone, which
// rows() also handles, has no chip here.
constexpr std::array<Chip, 5> kInboxChips = {{
    {kAll, "All"},
    {kMentions, "Mentions"},
    {kDms, "DMs"},
    {kThreadItems, "Threads"},
    {kReminders, "Reminders"},
}};
constexpr std::array<Chip, 2> kLaterChips = {{{kInProgress, "In progress"}, {kLaterDone, "Done"}}};
constexpr std::array<Chip, 2> kDraftChips = {{{kDrafts, "Drafts"}, {kSent, "Sent"}}};

}  // namespace

HomeFilter default_filter(HomeTab tab) {
    switch (tab) {
        case kLater:
            return kInProgress;
        case kDraftsAndSent:
            return kDrafts;
        // Inbox and Threads both start at kAll; Threads has no chips, and rows() ignores the
        // filter there.
        default:
            return kAll;
    }
}

// Flattens markup to one line of words. Each paragraph, quoted line, list item and code block
// becomes a piece, and the pieces are joined and collapsed at the end. Numbered items "milk" and
// "eggs" come out as "1. milk 2. eggs".
std::string plain_words(const Store& store, std::string_view text) {
    const proto_markup::NameOf name_of =
        [&store](const ids::UserId& id) -> std::optional<std::string> {
        const auto* user = store.user(id);
        // With no value the markup library decides how a mention of an unknown user reads.
        if (!user) return std::nullopt;
        return user->name;
    };
    std::string joined;
    const auto add = [&joined](std::string_view piece) {
        // The line break only keeps neighbouring pieces from running together; collapse() turns it
        // into a space.
        if (!joined.empty()) joined += '\n';
        joined.append(piece);
    };
    for (const auto& block : proto_markup::blocks(text)) {
        if (const auto* p = std::get_if<proto_markup::Block::Paragraph>(&block.value)) {
            add(proto_markup::plain_inline(stretch(text, p->range), name_of));
        } else if (const auto* q = std::get_if<proto_markup::Block::Quote>(&block.value)) {
            for (const auto& line : q->lines)
                add(proto_markup::plain_inline(stretch(text, line), name_of));
        } else if (const auto* l = std::get_if<proto_markup::Block::List>(&block.value)) {
            for (const auto& item : l->items) {
                const std::string marker =
                    item.number ? fmt::format("{}.", *item.number) : std::string("•");
                add(marker + " " + proto_markup::plain_inline(stretch(text, item.range), name_of));
            }
        } else if (const auto* c = std::get_if<proto_markup::Block::Code>(&block.value)) {
            // Code goes in as written, without inline parsing, so characters that would be markup
            // elsewhere survive.
            add(stretch(text, c->range));
        }
    }
    return collapse(joined);
}

std::string plain(const Store& store, std::string_view text) {
    std::string out = plain_words(store, text);
    // Text made only of white space also ends up empty here, and a row with a blank preview would
    // tell the reader nothing.
    if (out.empty()) return "Shared a file";
    return out;
}

std::vector<Row> rows(const Store& store, const Loaded& loaded, HomeTab tab, HomeFilter filter,
                      const clock::Local& local) {
    std::vector<Row> out;
    switch (tab) {
        case kInbox:
            if (filter == kInboxDone) {
                // A list that hasn't been loaded gives no rows, just like an empty one.
                // empty_state() tells the two apart through awaiting().
                if (loaded.inbox_done)
                    for (const auto& item : *loaded.inbox_done)
                        out.push_back(inbox_row(store, item));
                break;
            }
            for (const auto& item : store.inbox_open()) {
                const auto kind = kind_of(filter);
                // Items are skipped, not sorted, so the order of inbox_open() is kept.
                if (kind && item.kind != *kind) continue;
                out.push_back(inbox_row(store, item));
            }
            break;
        case kThreads:
            if (loaded.threads)
                for (const auto& summary : *loaded.threads)
                    out.push_back(thread_row(store, summary));
            break;
        case kLater:
            if (filter == kLaterDone) {
                if (loaded.saved_done)
                    for (const auto& item : *loaded.saved_done)
                        out.push_back(saved_row(store, item, local));
                break;
            } else {
                // Pointers save copying the items for the sort. They stay valid because the store
                // isn't changed before the rows are built.
                std::vector<const model::SavedItem*> items;
                for (const auto& [id, item] : store.saved)
                    if (!item.done) items.push_back(&item);
                // The map's order is no order at all: the message id breaks the last tie.
                std::sort(items.begin(), items.end(), [](const auto* a, const auto* b) {
                    // An item without a reminder counts as the latest possible time, so it sorts
                    // after those with one: reminders at 200, none and 100 come out as 100, 200,
                    // none.
                    const auto ra = a->remind_at.value_or(std::numeric_limits<std::int64_t>::max());
                    const auto rb = b->remind_at.value_or(std::numeric_limits<std::int64_t>::max());
                    if (ra != rb) return ra < rb;
                    // With equal reminders, or none on either side, the most recently saved item
                    // comes first.
                    if (a->saved_at != b->saved_at) return a->saved_at > b->saved_at;
                    return a->message.id.to_string() < b->message.id.to_string();
                });
                for (const auto* item : items) out.push_back(saved_row(store, *item, local));
            }
            break;
        default:
            if (filter == kSent) {
                if (loaded.sent)
                    for (const auto& m : *loaded.sent) out.push_back(sent_row(store, m));
                break;
            } else {
                std::vector<const model::Draft*> drafts;
                for (const auto& [key, draft] : store.drafts) drafts.push_back(&draft);
                // Most recently edited first; the key settles equal times, so that redraws don't
                // shuffle the rows.
                std::sort(drafts.begin(), drafts.end(), [](const auto* a, const auto* b) {
                    if (a->updated_at != b->updated_at) return a->updated_at > b->updated_at;
                    return a->key < b->key;
                });
                for (const auto* draft : drafts) out.push_back(draft_row(store, *draft));
            }
            break;
    }
    return out;
}

// Must name the same views as awaiting() and as the branches of rows() that read from Loaded. When
// adding a server list, change all three.
bool fetches(HomeTab tab, HomeFilter filter) {
    return tab == kThreads || (tab == kInbox && filter == kInboxDone) ||
           (tab == kLater && filter == kLaterDone) || (tab == kDraftsAndSent && filter == kSent);
}

// Asks whether the view's list is absent, not whether it is empty: a loaded list with no entries
// is no longer awaited. Views fed by the store never wait.
bool awaiting(const Loaded& loaded, HomeTab tab, HomeFilter filter) {
    if (tab == kThreads) return !loaded.threads;
    if (tab == kDraftsAndSent && filter == kSent) return !loaded.sent;
    if (tab == kLater && filter == kLaterDone) return !loaded.saved_done;
    if (tab == kInbox && filter == kInboxDone) return !loaded.inbox_done;
    return false;
}

std::optional<ids::MessageId> saved_message(std::string_view key) {
    constexpr std::string_view kPrefix = "saved:";
    // A key shorter than the prefix is simply unequal, since substr clips its length. Rows of
    // other kinds end here.
    if (key.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    auto id = ids::MessageId::parse(key.substr(kPrefix.size()));
    // The prefix alone doesn't make a key valid: an id that can't be parsed gives no value either.
    if (!id) return std::nullopt;
    return id.value();
}

// The span points into the constant arrays above, so it stays valid for the life of the program.
// Threads gets an empty one.
std::span<const Chip> chips(HomeTab tab) {
    switch (tab) {
        case kInbox:
            return kInboxChips;
        case kLater:
            return kLaterChips;
        case kDraftsAndSent:
            return kDraftChips;
        default:
            return {};
    }
}

std::string_view tab_title(HomeTab tab) {
    switch (tab) {
        case kInbox:
            return "Inbox";
        case kThreads:
            return "Threads";
        case kLater:
            return "Later";
        default:
            return "Drafts & sent";
    }
}

// Doesn't look at the rows, so it is for a caller that already knows there are none.
EmptyState empty_state(const Loaded& loaded, HomeTab tab, HomeFilter filter) {
    // Comes first, or a list still on its way would be announced as having nothing in it.
    if (awaiting(loaded, tab, filter)) return {"Loading…", "", "icons/clock.svg"};
    switch (tab) {
        case kInbox:
            if (filter == kInboxDone)
                return {"Nothing done yet", "Press E on an item when you've dealt with it.",
                        "icons/check-check.svg"};
            return {"You're all caught up",
                    "Direct messages, mentions, thread replies and reminders land here.",
                    "icons/check-check.svg"};
        case kThreads:
            return {"No threads yet", "Threads you start, reply to or follow show up here.",
                    "icons/messages-square.svg"};
        case kLater:
            if (filter == kLaterDone)
                return {"Nothing completed", "Saved messages you finish move here.",
                        "icons/bookmark.svg"};
            return {"Nothing saved",
                    "Save a message to come back to it, with a reminder if you like.",
                    "icons/bookmark.svg"};
        default:
            if (filter == kSent)
                return {"Nothing sent yet", "Messages you send appear here, newest first.",
                        "icons/send.svg"};
            return {"No drafts", "Unsent messages wait here, on all your devices.",
                    "icons/square-pen.svg"};
    }
}

}  // namespace tamsel::ui::home
