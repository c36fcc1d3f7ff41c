// Message notifications: which notices reach the user, their texts and identifiers, and what a
// click or a typed reply on a notification leads to.

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include "app/prefs.hpp"
#include "session/session.hpp"
#include "tamsel_proto/markup.hpp"
#include "ui/names/names.hpp"

namespace tamsel::session {
namespace {

namespace markup = tamsel_proto::markup;
namespace notifications = platform::notifications;
using tamsel_core::client::Notice;
using tamsel_core::client::NoticeKind;

// The end is exclusive: a range from 4 to 9 gives the five bytes at 4 to 8. A start beyond the
// text would make substr throw.
std::string slice(const std::string& text, markup::Range range) {
    return text.substr(range.start, range.end - range.start);
}

std::string author_name(const tamsel_core::store::Store& store, const ids::UserId& id) {
    if (const auto* user = store.user(id)) return user->name;
    return "Someone";
}

// Empty text is blank too. Only ASCII white space counts, so a no-break space makes the text not
// blank.
bool blank(const std::string& text) {
    return text.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

}  // namespace

// Turns a message's markup into plain text, block by block, with one line break between blocks. A
// mention of a user the store doesn't know yields no name, and plain_inline decides what stands
// there.
std::string notification_text(const tamsel_core::store::Store& store, const std::string& text) {
    const markup::NameOf name_of = [&store](const ids::UserId& id) -> std::optional<std::string> {
        if (const auto* user = store.user(id)) return user->name;
        return std::nullopt;
    };
    std::string out;
    // A flag rather than a test for empty output, so that a first block without text still gets
    // its line break.
    bool first = true;
    for (const auto& block : markup::blocks(text)) {
        if (!first) out += '\n';
        first = false;
        if (const auto* p = std::get_if<markup::Block::Paragraph>(&block.value)) {
            out += markup::plain_inline(slice(text, p->range), name_of);
        } else if (const auto* q = std::get_if<markup::Block::Quote>(&block.value)) {
            for (std::size_t i = 0; i < q->lines.size(); ++i) {
                if (i) out += '\n';
                out += markup::plain_inline(slice(text, q->lines[i]), name_of);
            }
        } else if (const auto* l = std::get_if<markup::Block::List>(&block.value)) {
            for (std::size_t i = 0; i < l->items.size(); ++i) {
                const auto& item = l->items[i];
                if (i) out += '\n';
                // An item numbered 3 starts with "3.", one without a number with a bullet.
                out += item.number ? std::to_string(*item.number) + "." : "\u2022";
                out += ' ';
                out += markup::plain_inline(slice(text, item.range), name_of);
            }
        } else if (const auto* c = std::get_if<markup::Block::Code>(&block.value)) {
            // Code is taken as written, without plain_inline, so characters that would be markup
            // elsewhere stay in it.
            out += slice(text, c->range);
        }
    }
    return out;
}

// Builds the notification for a notice, or nothing when the store doesn't know the channel. It
// only reads, so the caller holds the store handle for this call and posts afterwards.
std::optional<notifications::Post> message_post(const tamsel_core::store::Store& store,
                                                const Notice& notice, bool previews, bool sound) {
    const auto* state = store.channels.find(notice.channel);
    if (!state) return std::nullopt;
    const auto& message = notice.message;
    const auto& channel = state->channel;
    const std::string author = author_name(store, message.author);
    const bool named_channel =
        channel.kind == model::ChannelKind::Public || channel.kind == model::ChannelKind::Private;
    const std::string label =
        named_channel ? "#" + channel.name : ui::names::conversation(store, channel);

    notifications::Post post;
    // Without previews neither text nor file names get into the body; title and subtitle still
    // name the author and, outside direct conversations, where it was written.
    if (!previews) {
        post.body = "New message";
    } else if (std::string text = notification_text(store, message.text); !blank(text)) {
        post.body = std::move(text);
    } else if (message.files.empty()) {
        // Reached with blank text and no files, so that the notification doesn't have an empty
        // body.
        post.body = "Sent a message";
    } else if (message.files.size() == 1) {
        post.body = "Shared " + message.files.front().name;
    } else {
        post.body = "Shared " + std::to_string(message.files.size()) + " files";
    }

    // The order of these cases matters. A reminder keeps its title in every kind of channel, and a
    // thread reply in a direct or group conversation is titled like any other message there;
    // "Thread in" is left to named channels.
    if (notice.kind == NoticeKind::Reminder) {
        post.title = "Reminder";
        post.subtitle = author + " in " + label;
    } else if (channel.kind == model::ChannelKind::Dm) {
        post.title = author;
    } else if (channel.kind == model::ChannelKind::Group) {
        post.title = label;
        post.subtitle = author;
    } else if (notice.kind == NoticeKind::ThreadReply) {
        post.title = "Thread in " + label;
        post.subtitle = author;
    } else {
        post.title = label;
        post.subtitle = author;
    }
    // Channel, thread root and message, separated by slashes, with "-" for no root.
    // parse_identifier reads the first two parts back, so both have to change together.
    post.identifier = notice.channel.to_string() + "/" +
                      (message.thread_root ? message.thread_root->to_string() : "-") + "/" +
                      message.id.to_string();
    // This is the channel's id, not a message thread's, so all posts of one channel carry the same
    // value.
    post.thread = notice.channel.to_string();
    post.sound = sound;
    return post;
}

// Reads the channel and, if there is one, the thread root. Without a valid channel there is no
// target; a root that doesn't parse, such as "-", leaves just the conversation. The last part is
// not read.
std::optional<NotificationTarget> parse_identifier(const std::string& identifier) {
    const auto slash = identifier.find('/');
    // Without a slash find gives npos, and substr then takes the whole text as the channel.
    auto channel = ids::ChannelId::parse(identifier.substr(0, slash));
    if (!channel) return std::nullopt;
    NotificationTarget target{channel.value(), std::nullopt};
    if (slash == std::string::npos) return target;
    const auto rest = identifier.substr(slash + 1);
    if (auto root = ids::MessageId::parse(rest.substr(0, rest.find('/'))))
        target.root = root.value();
    return target;
}

// A hook, when set, decides alone. Otherwise the session's parent has to be a widget whose
// top-level window is the active one; without such a parent the answer is no.
bool Session::main_active() const {
    if (hooks_.main_active) return hooks_.main_active();
    auto* window = qobject_cast<QWidget*>(parent());
    return window && QApplication::activeWindow() == window->window();
}

void Session::notify(Notice notice) {
    const auto prefs = prefs::get();
    if (prefs.notify == prefs::Notify::Nothing) return;
    if (quiet()) return;
    // With the conversation in front of the user its own messages post nothing. A thread reply is
    // held back only while the panel shows that same thread; with another thread or none open it
    // still posts.
    if (main_active() && current == notice.channel) {
        const auto& root = notice.message.thread_root;
        if (!root) return;
        if (thread && thread->root() == *root) return;
    }
    std::optional<notifications::Post> post;
    {
        const auto store = client_.store();
        post = message_post(*store, notice, prefs.previews, prefs.sound);
    }
    if (!post) return;
    notifications::post(std::move(*post));
    // While asking() holds, flush() is put off and tried again later.
    if (notifications::asking()) flush_later(kFlushTries);
}

// Waits at most `tries` intervals. With 3 it looks again after each of the first two and flushes
// after the third even if asking() still holds. The session is the timer's context, so nothing
// fires once it is gone.
void Session::flush_later(int tries) {
    QTimer::singleShot(hooks_.flush_wait, this, [this, tries] {
        if (notifications::asking() && tries > 1) return flush_later(tries - 1);
        notifications::flush();
    });
}

void Session::notify_ring(const tamsel_core::store::Ring& ring) {
    // Stricter than for messages: an active main window holds the ring's notification back
    // whichever conversation it shows.
    if (main_active()) return;
    const auto prefs = prefs::get();
    if (prefs.notify == prefs::Notify::Nothing || quiet()) return;
    notifications::Post post;
    {
        const auto store = client_.store();
        post.title = author_name(*store, ring.from);
    }
    post.body = "Wants to huddle with you";
    // Same form as in message_post, so a click opens the channel. The "-" means no thread, and the
    // call's id keeps the posts of two rings apart.
    post.identifier = ring.channel.to_string() + "/-/ring-" + ring.call.to_string();
    post.thread = ring.channel.to_string();
    post.sound = prefs.sound;
    notifications::post(std::move(post));
}

// A click brings the window forward and shows the conversation or thread; a typed reply is sent
// without touching the window.
void Session::on_notification(notifications::Event event) {
    if (const auto* open = std::get_if<notifications::Open>(&event)) {
        // Checked before the window is raised, so an identifier that can't be read changes nothing
        // on screen.
        const auto target = parse_identifier(open->identifier);
        if (!target) return;
        if (auto* window = qobject_cast<QWidget*>(parent())) {
            QWidget* top = window->window();
            top->show();
            top->raise();
            top->activateWindow();
        }
        overlay.reset();
        select(target->channel);
        // Comes after select, which closes the thread panel when it leaves the home, search or
        // directory page.
        if (target->root) open_thread(target->channel, *target->root);
        return notify();
    }
    const auto& reply = std::get<notifications::Reply>(event);
    if (blank(reply.text)) return;
    const auto target = parse_identifier(reply.identifier);
    if (!target) return;
    // The root goes along, so a reply to a thread's notification lands in that thread.
    client_.send_inner(target->channel, reply.text, target->root, false, {});
}

}  // namespace tamsel::session
