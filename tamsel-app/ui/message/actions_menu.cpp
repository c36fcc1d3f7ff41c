/*
 * Turns a message into the data behind its toolbar, its menu and its copied text. subject_of takes
 * a snapshot from the Store; toolbar_buttons, menu_entries and plain_text then work from that
 * snapshot alone and need no lock on the Store. quick_reactions supplies the toolbar's emoji from
 * a cache of its own, guarded by a mutex. Element ids join a name to the message id, so the same
 * button on two messages has two ids.
 */
#include "ui/message/actions_menu.hpp"

#include <mutex>

#include <QClipboard>
#include <QGuiApplication>

#include "ui/emoji/record.hpp"

namespace tamsel::ui::message {
namespace {

namespace pm = tamsel_proto::markup;

// The view borrows from `text`, which must outlive it. The range has to come from the same text: a
// start past its end makes substr throw.
std::string_view slice(const std::string& text, pm::Range range) {
    return std::string_view(text).substr(range.start, range.end - range.start);
}

}  // namespace

Subject subject_of(const tamsel_core::store::Store& store, const model::Message& message) {
    Subject s;
    s.id = message.id;
    s.channel = message.channel;
    s.seq = message.seq;
    s.thread_root = message.thread_root;
    s.pinned = message.pinned.has_value();
    s.system = message.system.has_value();
    // Without a signed-in user there is no id to compare, and the message counts as somebody
    // else's.
    const auto me = store.me_id();
    s.own = me && *me == message.author;
    s.may_delete = s.own || (store.me && store.me->role == model::Role::Admin);
    s.saved = is_saved(store, message.id);
    s.text = message.text;
    // The names are gathered now because plain_text runs later without the Store. A user mentioned
    // twice is stored once, and an unknown one is left out, which plain_text later reports as no
    // name.
    std::vector<pm::Span> spans;
    pm::scan(message.text, 0, message.text.size(), spans);
    for (const auto& span : spans) {
        const auto* user = std::get_if<pm::Mark::User>(&span.mark.value);
        if (!user) continue;
        if (const auto* u = store.user(user->id)) s.names.emplace(user->id, u->name);
    }
    return s;
}

bool is_saved(const tamsel_core::store::Store& store, const ids::MessageId& id) {
    // An item marked done can still be in the map, so finding it is not enough.
    const auto it = store.saved.find(id);
    return it != store.saved.end() && !it->second.done;
}

std::vector<std::string> quick_reactions() {
    static std::mutex mutex;
    static std::optional<std::pair<std::uint64_t, std::vector<std::string>>> cache;
    // The version is read before the list is built. If a use is recorded in between, the newer
    // list is kept under the older version and the next call builds it again; read afterwards, an
    // old list could pass for current.
    const std::uint64_t version = emoji::recents_version();
    std::lock_guard lock(mutex);
    if (!cache || cache->first != version) {
        std::vector<std::string> list;
        for (const auto* entry : emoji::frequent(3)) list.emplace_back(entry->glyph);
        cache.emplace(version, std::move(list));
    }
    // The copy is made while the lock is still held, so another thread cannot replace the list
    // halfway through.
    return cache->second;
}

QString element_id(const QString& name, const ids::MessageId& id) {
    return name + QChar('-') + QString::fromStdString(id.to_string());
}

// With three quick reactions a message outside a thread gets seven buttons, and a thread reply
// gets six because it has no reply button.
std::vector<Button> toolbar_buttons(const Subject& s, const std::vector<std::string>& quick) {
    using K = Button::Kind;
    std::vector<Button> out;
    for (const auto& e : quick) {
        const QString name = QString::fromStdString(e);
        out.push_back({K::Emoji, name, element_id(name, s.id), {}, false});
    }
    const auto add = [&](K kind, const QString& name, QString tooltip = {}, bool accent = false) {
        out.push_back({kind, name, element_id(name, s.id), std::move(tooltip), accent});
    };
    add(K::React, QStringLiteral("react"));
    if (!s.thread_root) add(K::Reply, QStringLiteral("reply"));
    add(K::Later, QStringLiteral("later"),
        s.saved ? QStringLiteral("Saved for later \u00B7 click to remove")
                : QStringLiteral("Save for later"),
        s.saved);
    add(K::More, QStringLiteral("more"));
    return out;
}

// The viewer's own ordinary message outside a thread gets eight entries, counting the separator.
// Somebody else's system message there gives a viewer who is no administrator four: reply, copy,
// link and unread.
std::vector<Entry> menu_entries(const Subject& s) {
    std::vector<Entry> out;
    const auto add = [&](const QString& name, const QString& text, bool danger = false) {
        out.push_back({name, element_id(name, s.id), text, danger});
    };
    if (!s.thread_root) add(QStringLiteral("menu-reply"), QStringLiteral("Reply in thread"));
    add(QStringLiteral("menu-copy"), QStringLiteral("Copy text"));
    add(QStringLiteral("menu-link"), QStringLiteral("Copy link"));
    if (!s.system)
        add(QStringLiteral("menu-pin"), s.pinned ? QStringLiteral("Unpin from conversation")
                                                 : QStringLiteral("Pin to conversation"));
    add(QStringLiteral("menu-unread"), QStringLiteral("Mark unread"));
    if (s.own) add(QStringLiteral("menu-edit"), QStringLiteral("Edit message"));
    if (s.may_delete) {
        // The default entry has an empty name, which marks the separator. It is added together
        // with the delete entry, so the menu does not end in a separator.
        out.push_back({});
        add(QStringLiteral("menu-delete"), QStringLiteral("Delete message\u2026"), true);
    }
    return out;
}

std::string plain_text(const std::string& text, const pm::NameOf& name_of) {
    std::string out;
    // A flag rather than a test for empty output: a first block that yields no text must still be
    // followed by its line feed.
    bool first = true;
    for (const auto& block : pm::blocks(text)) {
        if (!first) out += '\n';
        first = false;
        std::visit(
            [&](const auto& b) {
                using T = std::decay_t<decltype(b)>;
                if constexpr (std::is_same_v<T, pm::Block::Paragraph>) {
                    out += pm::plain_inline(slice(text, b.range), name_of);
                } else if constexpr (std::is_same_v<T, pm::Block::Quote>) {
                    for (std::size_t i = 0; i < b.lines.size(); ++i) {
                        if (i) out += '\n';
                        out += pm::plain_inline(slice(text, b.lines[i]), name_of);
                    }
                } else if constexpr (std::is_same_v<T, pm::Block::List>) {
                    for (std::size_t i = 0; i < b.items.size(); ++i) {
                        const auto& item = b.items[i];
                        if (i) out += '\n';
                        // An item numbered 3 starts with "3. ", an item without a number with a
                        // bullet and a space.
                        out += item.number ? std::to_string(*item.number) + "." : "\u2022";
                        out += ' ';
                        out += pm::plain_inline(slice(text, item.range), name_of);
                    }
                } else {
                    // Any block kind not named above lands here and must have a `range`; its text
                    // is copied without going through plain_inline.
                    out += slice(text, b.range);
                }
            },
            block.value);
    }
    return out;
}

std::string plain_text(const Subject& s) {
    // The lambda borrows the subject's names, which is enough because it is used during this call.
    return plain_text(s.text, [&](const ids::UserId& id) -> std::optional<std::string> {
        if (auto it = s.names.find(id); it != s.names.end()) return it->second;
        return std::nullopt;
    });
}

void copy_to_clipboard(const std::string& text) {
    QGuiApplication::clipboard()->setText(QString::fromStdString(text));
}

}  // namespace tamsel::ui::message
