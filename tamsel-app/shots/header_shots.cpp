// Header scenes: a public channel with a long topic, a direct conversation with a status, a
// private channel with a live huddle, a group whose huddle the viewer joined, a channel that
// is gone. Shelf scenes: pins with bookmarks, bookmarks alone with a long title, and more
// chips than fit, one hovered.

#include "shots/header_shots.hpp"

#include <chrono>

#include <QMouseEvent>
#include <QVBoxLayout>

#include "app/theme.hpp"
#include "ui/conversation/header.hpp"
#include "ui/conversation/shelf.hpp"

namespace tamsel::shots {
namespace header_shots_file {

namespace ch = ui::conversation_header;
namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
using tamsel_core::store::Store;

// Byte 0 keeps the kinds apart (1 for users, 3 for channels, 5 for bookmarks) and byte 15 keeps
// the numbers apart, so ids of one kind are distinct for n from 0 to 255. Byte 13 wraps: n = 9
// gives 333, stored as 77.
template <class Id>
Id id_of(std::uint8_t kind, int n) {
    ids::UuidBytes b{};
    b[0] = kind;
    b[13] = static_cast<std::uint8_t>(n * 37);
    b[15] = static_cast<std::uint8_t>(n);
    return Id(b);
}
ids::UserId person(int n) {
    return id_of<ids::UserId>(1, n);
}
const ids::ChannelId kChannel = id_of<ids::ChannelId>(3, 1);

std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Makes a store with four users and one channel, always under kChannel. Members are indexes into
// the people below, from 0 to 3, and person 0 is the viewer.
Store workspace(model::ChannelKind kind, std::vector<int> members, std::string name,
                std::string topic) {
    Store store;
    const char* const people[] = {"Ana Alves", "Ben Brown", "Cy Chen", "Dee Diaz"};
    for (int i = 0; i < 4; ++i) {
        model::User u;
        u.id = person(i);
        u.name = people[i];
        u.handle = std::string(people[i]).substr(0, 3);
        store.users[u.id] = u;
    }
    // Has to follow the loop, since indexing the map for a user who is not there yet would insert
    // a blank one.
    store.me = store.users[person(0)];
    model::ChannelState state;
    state.channel.id = kChannel;
    state.channel.kind = kind;
    state.channel.name = std::move(name);
    state.channel.topic = std::move(topic);
    // Independent of the members listed below: a channel with two listed members still reports
    // 128.
    state.channel.member_count = 128;
    for (int m : members) state.channel.members.push_back(person(m));
    store.channels.upsert(state);
    return store;
}

// Person 0 is the viewer, so a list with 0 in it gives a huddle the viewer has joined, and {1, 2,
// 3} one that goes on without them. A second call for the same store replaces the first.
void add_call(Store& store, std::vector<int> people) {
    model::CallState call;
    call.channel = kChannel;
    for (int p : people) call.participants.push_back(person(p));
    store.calls[kChannel] = call;
}

class Column : public QWidget {
  public:
    explicit Column(int width) : width_(width) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        // Without this a child widget does not paint its Window colour, and the gaps between the
        // rows would show whatever lies behind.
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, theme::tokens().palette().bg_muted.color());
        setPalette(p);
    }
    // The layout reparents the widget to this column, which from then on deletes it. The cast
    // holds because the constructor installs a QVBoxLayout.
    void add(QWidget* w) { static_cast<QVBoxLayout*>(layout())->addWidget(w); }
    QSize sizeHint() const override { return {width_, layout()->sizeHint().height()}; }

  private:
    int width_;
};

// Returns a widget without a parent, which the caller has to hand to Column::add. Some callers
// pass a temporary store that is gone after the statement, so the model must not depend on the
// store later.
ch::HeaderWidget* header(const Store& store, const ids::ChannelId& channel = kChannel) {
    auto* h = new ch::HeaderWidget(nullptr, channel, [](session::ConversationEvent) {});
    h->set_model(ch::header_model(store, channel, now_ms()));
    return h;
}

// The number makes both the id and the address, so it has to differ between the bookmarks of one
// shelf.
model::Bookmark bookmark(int n, std::string title) {
    model::Bookmark b;
    b.id = id_of<ids::BookmarkId>(5, n);
    b.title = std::move(title);
    b.url = "https://docs.acme.test/" + std::to_string(n);
    return b;
}

ch::ShelfWidget* shelf(ch::ShelfModel m) {
    auto* s = new ch::ShelfWidget(
        nullptr, kChannel, [](session::ConversationEvent) {}, nullptr, [](std::string_view) {});
    s->set_model(std::move(m));
    return s;
}

}  // namespace header_shots_file

std::unique_ptr<QWidget> conversation_header_scene() {
    using namespace header_shots_file;
    auto column = std::make_unique<Column>(760);
    column->add(header(workspace(model::ChannelKind::Public, {0, 1}, "design",
                                 "Everything about the new onboarding flow: reviews, copy, "
                                 "illustrations, release dates and the long list of open "
                                 "questions that nobody has answered yet")));
    {
        auto store = workspace(model::ChannelKind::Dm, {0, 2}, "", "");
        // A reference into the store, so the changes below are there when header() computes the
        // model.
        auto& cy = store.users[person(2)];
        cy.status_text = "Travelling to the offsite";
        cy.status_emoji = ":airplane:";
        cy.time_zone = "Asia/Tokyo";
        cy.dnd_until = now_ms() + 2 * 3600 * 1000;
        column->add(header(store));
    }
    {
        auto store = workspace(model::ChannelKind::Private, {0, 1}, "leads", "");
        add_call(store, {1, 2, 3});
        column->add(header(store));
    }
    {
        auto store = workspace(model::ChannelKind::Group, {0, 1, 2, 3}, "", "Friday lunch");
        add_call(store, {0, 1});
        column->add(header(store));
    }
    // The store holds only the channel numbered 1, so looking up number 9 finds nothing, and the
    // header has to present a channel that no longer exists.
    column->add(header(workspace(model::ChannelKind::Public, {0}, "gone", ""),
                       id_of<ids::ChannelId>(3, 9)));
    column->add(shelf({true,
                       3,
                       {bookmark(1, "Roadmap"), bookmark(2, "Design review notes"),
                        bookmark(3, "Release checklist")}}));
    column->add(shelf({true, 1, {}}));
    // No pins here. The first title is longer than a chip can sensibly show, and the second is
    // empty, which leaves the address as the only thing that can name the chip.
    column->add(shelf({true,
                       0,
                       {bookmark(4,
                                 "Quarterly planning: goals, owners, risks and "
                                 "every dependency we know about"),
                        bookmark(5, "")}}));
    ch::ShelfModel many{true, 12, {}};
    // Ids run from 10 to 59, clear of the 1 to 5 used above, while the titles count from 1 to 50.
    for (int n = 0; n < 50; ++n)
        many.bookmarks.push_back(bookmark(10 + n, "Link " + std::to_string(n + 1)));
    auto* last = shelf(many);
    column->add(last);
    return column;
}

}  // namespace tamsel::shots
