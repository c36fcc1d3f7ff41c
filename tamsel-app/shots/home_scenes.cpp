// The home list's scenes: each tab with rows, the empty and loading states, the undo toast and
// the reminder menu. The engine runs without a server; its Store is filled by hand.

#include "shots/home_scenes.hpp"

#include <QVBoxLayout>

#include "tamsel_core/client/client.hpp"
#include "ui/home/home_list.hpp"
#include "ui/home/widget.hpp"

namespace tamsel::shots {
namespace home_scenes_file {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
namespace ue = tamsel_proto::model::user_event;
namespace home = tamsel::ui::home;
using tamsel_core::client::Client;

constexpr std::int64_t kMinute = 60'000;

// Bytes 6 and 8 carry the version and variant bits of a version 7 UUID, so the ids are well
// formed. Only the last byte holds the number, which limits it to 255.
template <class Id>
Id id_of(std::uint8_t kind, std::uint8_t n) {
    ids::UuidBytes b{};
    b[0] = kind;
    b[6] = 0x70;
    b[8] = 0x80;
    b[15] = n;
    return Id(b);
}

// An engine whose state comes entirely from events applied by hand, with helpers that build one
// event each. `now` is read once, so all ages in a scene are measured from the same instant. The
// helpers refer to people by their index, 0 to 4.
struct World {
    Client client;
    std::int64_t now;
    ids::ChannelId general = id_of<ids::ChannelId>(1, 1), design = id_of<ids::ChannelId>(1, 2),
                   dm = id_of<ids::ChannelId>(1, 3), group = id_of<ids::ChannelId>(1, 4);
    std::vector<ids::UserId> people;
    // Numbers the messages from 1. The thread roots with hand-written ids use 200 and 201, so the
    // counter has to stay below those.
    std::uint8_t next = 1;

    // The steps build on each other: join() and message() index `people`, so the users come first,
    // and the channels are joined before anything is said in them.
    World()
        : client(Client::start_with_cache("http://127.0.0.1:9", "shots", std::nullopt)),
          now(tamsel_core::system_clock().now_ms()) {
        const char* names[] = {"Ana Alves", "Ben Okafor", "Chloé Martin", "Dario Rossi",
                               "Elif Kaya"};
        for (std::uint8_t i = 0; i < 5; ++i) {
            model::User u;
            u.id = id_of<ids::UserId>(2, i + 1);
            u.name = names[i];
            people.push_back(u.id);
            client.apply_own(ue::Profile{u});
        }
        join(general, model::ChannelKind::Public, "general", {0, 1, 2, 3, 4});
        join(design, model::ChannelKind::Public, "design", {0, 1, 2});
        // The Store knows no signed-in user here, so conversations are named by every member.
        join(dm, model::ChannelKind::Dm, "", {1});
        join(group, model::ChannelKind::Group, "", {2, 3, 4});

        inbox("i1", model::InboxKind::Direct,
              message(dm, 1, "Are we still on for the review at 3?"), 3, false, 4);
        auto reply =
            message(design, 2, "I pushed the new empty states, have a look when you get a minute");
        // Only the id of a root that is not in the Store, which is enough to make this message a
        // thread reply.
        reply.thread_root = id_of<ids::MessageId>(3, 200);
        inbox("i2", model::InboxKind::Thread, reply, 1, false, 25);
        inbox(
            "i3", model::InboxKind::Mention,
            message(general, 3, "<@" + people[0].to_string() + "> can you check the badge count?"),
            1, false, 70);
        inbox(
            "i4", model::InboxKind::Direct,
            message(group, 2, "Here is the plan for next week:\n- finish search\n- polish threads"),
            1, true, 180);
        inbox("i5", model::InboxKind::Reminder, message(design, 1, "Send the release notes"), 1,
              true, 600);

        // The three saved items cover the reminder's states: due in two hours, overdue by 30
        // minutes, and none at all.
        saved(message(design, 4, "The onboarding copy needs a second pass before Friday"),
              now + 2 * 60 * kMinute, now - 60 * kMinute);
        saved(message(general, 1, "Deploy checklist: backups, migrations, smoke test"),
              now - 30 * kMinute, now - 3 * 60 * kMinute);
        saved(message(design, 2, "Mockups for the settings window"), std::nullopt,
              now - 24 * 60 * kMinute);

        // One draft for a channel and one for a thread, told apart by whether a root is given.
        draft(design, std::nullopt, "Thinking about the onboarding flow: ", 30);
        draft(general, id_of<ids::MessageId>(3, 201), "Sounds good, I'll take the first half", 240);
    }

    void join(const ids::ChannelId& id, model::ChannelKind kind, std::string name,
              std::vector<int> members) {
        model::ChannelState state;
        state.channel.id = id;
        state.channel.kind = kind;
        state.channel.name = std::move(name);
        for (int m : members) state.channel.members.push_back(people[static_cast<std::size_t>(m)]);
        client.apply_own(ue::ChannelJoined{state});
    }
    // The id takes the counter before it is raised, the sequence number and the time take it
    // after. The first message thus gets id 1, sequence number 2 and a time 14 minutes ago, the
    // second id 2, number 3 and 21 minutes ago.
    model::Message message(const ids::ChannelId& channel, int author, std::string text) {
        model::Message m;
        m.id = id_of<ids::MessageId>(3, next++);
        m.channel = channel;
        m.seq = next;
        m.author = people[static_cast<std::size_t>(author)];
        m.text = std::move(text);
        m.created_at = now - next * 7 * kMinute;
        return m;
    }
    void inbox(std::string key, model::InboxKind kind, model::Message m, std::uint32_t count,
               bool read, int minutes_ago) {
        model::InboxItem i;
        i.key = std::move(key);
        i.kind = kind;
        // The channel and the thread root are read before the message is moved into the item,
        // since they may be empty afterwards.
        i.channel = m.channel;
        i.thread_root = m.thread_root;
        i.message = std::move(m);
        i.count = count;
        i.read = read;
        i.updated_at = now - minutes_ago * kMinute;
        client.apply_own(ue::Inbox{i});
    }
    void saved(model::Message m, std::optional<std::int64_t> at, std::int64_t saved_at) {
        model::SavedItem s;
        s.message = std::move(m);
        s.remind_at = at;
        s.saved_at = saved_at;
        client.apply_own(ue::Saved{s});
    }
    void draft(const ids::ChannelId& channel, std::optional<ids::MessageId> root, std::string text,
               int minutes_ago) {
        model::Draft d;
        // Derived from the same channel and root as the fields below, so the key and the fields
        // cannot disagree.
        d.key = model::Draft::key_for(channel, root);
        d.channel = channel;
        d.thread_root = root;
        d.text = std::move(text);
        d.updated_at = now - minutes_ago * kMinute;
        client.apply_own(ue::DraftStored{d});
    }
    void clear_inbox() {
        // The keys are copied out first because each removal changes the inbox, which must not
        // happen while it is being iterated.
        std::vector<std::string> keys;
        for (const auto& i : client.store()->inbox) keys.push_back(i.key);
        for (auto& key : keys) client.apply_own(ue::InboxRemoved{std::move(key)});
    }
    // Stands in for what a server would return for the threads and sent lists. It draws numbers
    // from the same counter, so a second call gives the same texts under new ids.
    home::Loaded loaded() {
        home::Loaded l;
        std::vector<model::ThreadSummary> threads;
        auto root = message(design, 1, "Should the inbox keep done items for a week or a month?");
        // Set apart from the replies passed along: four replies are counted, but only the latest
        // one is supplied.
        root.reply_count = 4;
        root.last_reply_at = now - 12 * kMinute;
        model::ThreadSummary a{root, {message(design, 2, "A week feels right to me")}, 2};
        auto quiet = message(general, 3, "Release train for 2.4 leaves on Thursday");
        quiet.reply_count = 1;
        quiet.last_reply_at = now - 5 * 60 * kMinute;
        model::ThreadSummary b{quiet, {message(general, 0, "I'll write the notes")}, 0};
        l.threads = {a, b};
        l.sent = {message(general, 0, "Morning! Standup moves to 10 today"),
                  message(dm, 0, "Sure, 3 works")};
        return l;
    }
};

// The list and its widget in a column of the window's height.
class Column : public QWidget {
  public:
    // `setup` runs last, when the list has its widget, its size and its first rows, so it can
    // select or open something. It may be empty, which leaves the list as refresh() made it.
    Column(home::HomeTab tab, const std::function<void(home::HomeList&, World&)>& setup) {
        list_ = std::make_unique<home::HomeList>(world_.client, tab, [](session::HomeEvent) {});
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(list_->widget());
        resize(home::kWidth, 640);
        list_->refresh();
        if (setup) setup(*list_, world_);
    }
    QSize sizeHint() const override { return {home::kWidth, 640}; }
    // The widget goes first, while its list still exists, then the list, while its client still
    // runs. Left to QWidget's destructor, the widget would be deleted only after the members were
    // already gone.
    ~Column() override {
        delete list_->widget();
        list_.reset();
        world_.client.shutdown();
    }

  private:
    // Declared before the list, which is given this world's client, so that it is built first and
    // destroyed last.
    World world_;
    std::unique_ptr<home::HomeList> list_;
};

std::unique_ptr<QWidget> column(home::HomeTab tab,
                                std::function<void(home::HomeList&, World&)> setup = {}) {
    return std::make_unique<Column>(tab, setup);
}

}  // namespace home_scenes_file

// Nothing is built until a scene's function is called, and each call makes a World of its own, so
// scenes cannot affect one another.
std::vector<std::pair<const char*, std::function<std::unique_ptr<QWidget>()>>> home_scenes() {
    using namespace home_scenes_file;
    return {
        {"home-inbox",
         [] {
             // "i2" is the key of the thread reply that World puts in the inbox.
             return column(home::kInbox,
                           [](home::HomeList& l, World&) { l.select("i2", false, l.rows()); });
         }},
        {"home-threads",
         [] {
             return column(home::kThreads, [](home::HomeList& l, World& w) {
                 // Supplies the rows, so it has to come before the first one is opened. The
                 // home-loading scene is this tab without that step, still waiting for its
                 // threads.
                 l.take_loaded(w.loaded());
                 l.open_first(false);
             });
         }},
        {"home-later", [] { return column(home::kLater); }},
        {"home-drafts", [] { return column(home::kDraftsAndSent); }},
        {"home-sent",
         [] {
             return column(home::kDraftsAndSent, [](home::HomeList& l, World& w) {
                 l.set_filter(home::kSent);
                 l.take_loaded(w.loaded());
             });
         }},
        {"home-empty",
         [] {
             return column(home::kInbox, [](home::HomeList& l, World& w) {
                 // World has filled the inbox and the constructor has already shown it, hence the
                 // removal and a second refresh.
                 w.clear_inbox();
                 l.refresh();
             });
         }},
        {"home-loading", [] { return column(home::kThreads); }},
        {"home-toast",
         [] {
             return column(home::kInbox, [](home::HomeList& l, World&) {
                 // done() acts on the open item, so one is opened first; the undo toast follows
                 // from finishing it.
                 l.open_first(false);
                 l.done();
             });
         }},
        {"home-menu",
         [] {
             return column(home::kLater, [](home::HomeList& l, World&) {
                 // later() likewise needs an open item for its reminder menu.
                 l.open_first(false);
                 l.later();
             });
         }},
    };
}

}  // namespace tamsel::shots
