#pragma once

// What a message's toolbar and actions menu offer, as data: the message as the toolbar sees it
// (copied from the Store under its read lock), the quick reactions every toolbar shares, the
// toolbar's buttons and the menu's entries in order, and the plain text that "Copy text" puts
// on the clipboard.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <QString>

#include "tamsel_core/store/store.hpp"
#include "tamsel_proto/ids.hpp"
#include "tamsel_proto/markup.hpp"
#include "tamsel_proto/model/message.hpp"

namespace tamsel::ui::message {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;

// The one popover a view keeps open for a message.
enum class MenuKind : std::uint8_t { Actions, ConfirmDelete, Reactions };

// A message as its toolbar and menu need it.
struct Subject {
    ids::MessageId id;
    ids::ChannelId channel;
    std::int64_t seq = 0;
    std::optional<ids::MessageId> thread_root;
    bool pinned = false;
    bool system = false;
    // The viewer wrote it; the viewer wrote it or is an administrator.
    bool own = false;
    bool may_delete = false;
    // Saved for later and not marked done.
    bool saved = false;
    // The wire text, and the names of the users it mentions as the directory has them.
    std::string text;
    std::unordered_map<ids::UserId, std::string> names;
};

// Run under the Store's read lock.
Subject subject_of(const tamsel_core::store::Store& store, const model::Message& message);
// Whether the saved item counts as saved: present and not done.
bool is_saved(const tamsel_core::store::Store& store, const ids::MessageId& id);

// The viewer's three most used emoji, padded with the defaults. Computed once and shared by
// every toolbar until another use of an emoji is recorded.
std::vector<std::string> quick_reactions();

// "{name}-{message id}".
QString element_id(const QString& name, const ids::MessageId& id);

struct Button {
    enum class Kind : std::uint8_t { Emoji, React, Reply, Later, More };
    Kind kind = Kind::Emoji;
    QString name;  // the emoji text for a quick reaction
    QString id;
    QString tooltip;
    bool accent = false;  // the saved state of "later"
};
std::vector<Button> toolbar_buttons(const Subject& subject, const std::vector<std::string>& quick);

struct Entry {
    QString name;  // "menu-copy"; empty for the separator
    QString id;
    QString text;
    bool danger = false;
    bool separator() const { return name.isEmpty(); }
};
std::vector<Entry> menu_entries(const Subject& subject);

// What a reader sees of the text: block by block, delimiters dropped, list markers "•" or the
// item's number and a full stop, code exactly as written, mentions as "@" and the name
// ("@someone" when unknown), blocks joined by line feeds.
std::string plain_text(const std::string& text, const tamsel_proto::markup::NameOf& name_of);
std::string plain_text(const Subject& subject);

// One plain-text clipboard entry.
void copy_to_clipboard(const std::string& text);

}  // namespace tamsel::ui::message
