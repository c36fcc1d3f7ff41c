// The typing line: who shows and how (first names, the own notice, unknown people, notices
// older than 6 s), the line emptying by itself in a quiet channel on a clock run faster than
// real time, and the drop target's label and the items it takes.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QMimeData>
#include <QUrl>

#include "app/theme.hpp"
#include "qt_wait.hpp"
#include "ui/conversation/drop_hint.hpp"
#include "ui/conversation/typing_line.hpp"

namespace typing_line_test {

namespace {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
namespace tl = tamsel::ui::timeline;
using namespace std::chrono_literals;
using tamsel_core::store::Store;
using tamsel_core::store::Typist;

// Only bytes 0 and 15 are set and the rest stay zero, so two ids are equal only if both kind and
// number match. `id_of<ids::UserId>(1, 2)` holds 1 in byte 0 and 2 in byte 15.
template <class Id>
Id id_of(std::uint8_t kind, std::uint8_t n) {
    ids::UuidBytes b{};
    b[0] = kind;
    b[15] = n;
    return Id(b);
}

const ids::ChannelId kChannel = id_of<ids::ChannelId>(3, 1);
const ids::UserId kMe = id_of<ids::UserId>(1, 0);
const ids::UserId kAna = id_of<ids::UserId>(1, 1);
const ids::UserId kBen = id_of<ids::UserId>(1, 2);
const ids::UserId kCy = id_of<ids::UserId>(1, 3);
// Has a valid id, but people() leaves it out of the store; that absence is what makes this person
// unknown.
const ids::UserId kStranger = id_of<ids::UserId>(1, 9);
const ids::UserId kRtl = id_of<ids::UserId>(1, 4);
const tl::TypingInstant kNow = tl::TypingInstant(100s);

model::User user(const ids::UserId& id, std::string name) {
    model::User u;
    u.id = id;
    u.name = std::move(name);
    return u;
}

// The own user is put in `users` as well as in `me`, so a test that hides the own notice can't
// pass merely because the name was not found.
Store people() {
    Store store;
    store.me = user(kMe, "Mo Self");
    for (const auto& u : {*store.me, user(kAna, "Ana Maria Alves"), user(kBen, "Ben Okafor"),
                          user(kCy, "Cy"), user(kRtl, "\u202Eana Alves")})
        store.users[u.id] = u;
    return store;
}

struct Case {
    const char* what;
    std::vector<Typist> typing;
    std::string text;
};

TEST(TypingLine, ShowsWhoElseTypesRecently) {
    // The limit is exclusive: a notice 5999 ms old shows, one of exactly 6 s does not. In the
    // right-to-left case the name is wrapped in U+2068 and U+2069, an isolate that ends the
    // override with the name, so " and Ben are typing" keeps its own direction.
    const std::vector<Case> cases = {
        {"nobody", {}, ""},
        {"one, by the first word of three", {{kAna, kNow}}, "Ana is typing"},
        {"two in list order", {{kBen, kNow - 2s}, {kAna, kNow}}, "Ben and Ana are typing"},
        {"three", {{kAna, kNow}, {kBen, kNow}, {kCy, kNow}}, "Several people are typing"},
        {"the own notice never shows", {{kMe, kNow}, {kCy, kNow}}, "Cy is typing"},
        {"an unknown person is skipped", {{kStranger, kNow}, {kBen, kNow}}, "Ben is typing"},
        {"5.999 s old still shows", {{kAna, kNow - 5999ms}}, "Ana is typing"},
        {"6.000 s old is gone", {{kAna, kNow - 6s}, {kBen, kNow - 1s}}, "Ben is typing"},
        {"a notice from the future counts as new", {{kAna, kNow + 30s}}, "Ana is typing"},
        {"a right-to-left override stays inside the name",
         {{kRtl, kNow}, {kBen, kNow}},
         "\u2068\u202Eana\u2069 and Ben are typing"},
        {"own, unknown and aged only", {{kMe, kNow}, {kStranger, kNow}, {kAna, kNow - 7s}}, ""},
    };
    for (const auto& c : cases) {
        Store store = people();
        store.typing[kChannel] = c.typing;
        EXPECT_EQ(tl::typing_line(store, kChannel, kNow).text, c.text) << c.what;
    }
    // Here the channel has no key in `typing` at all, unlike the "nobody" case, which stores an
    // empty list. The result must equal a default Typing, not just have empty text.
    EXPECT_EQ(tl::typing_line(people(), kChannel, kNow), tl::Typing{}) << "no entry at all";
}

TEST(TypingLine, ChangesWhenTheEarliestShownNoticeAgesOut) {
    Store store = people();
    // Each notice ends 6 s after its time: the stranger's at kNow + 1 s, Ana's at + 2 s, Ben's at
    // + 5 s. The stranger's would be earliest but is not shown, so the answer is Ana's.
    store.typing[kChannel] = {{kStranger, kNow - 5s}, {kAna, kNow - 4s}, {kBen, kNow - 1s}};
    EXPECT_EQ(tl::typing_line(store, kChannel, kNow).changes_at, kNow + 2s)
        << "the unknown person's notice changes nothing";
    // The time is not clamped to now: 30 s ahead plus the 6 s gives kNow + 36 s.
    store.typing[kChannel] = {{kAna, kNow + 30s}};
    EXPECT_EQ(tl::typing_line(store, kChannel, kNow).changes_at, kNow + 36s);
}

// Leading blanks are skipped and a tab ends the word just as a space does. A name of nothing but
// blanks comes back unchanged.
TEST(TypingLine, FirstNames) {
    EXPECT_EQ(tl::first_name("Ana Maria Alves"), "Ana");
    EXPECT_EQ(tl::first_name("  Ben\tOkafor"), "Ben");
    EXPECT_EQ(tl::first_name("Cy"), "Cy");
    EXPECT_EQ(tl::first_name("   "), "   ");
    EXPECT_EQ(tl::first_name(""), "");
}

// A clock that stands at kNow until the test starts it; from then on every read finds it one
// second further on. The line's timer is set 20 times shorter than the clock's wait, so the 6 s
// of a notice pass in about 300 real ms, and what the line shows at each read does not depend
// on how promptly the timers run out.
struct StepClock {
    bool running = false;
    tl::TypingInstant at = kNow;
    void run() { running = true; }
};
// The state is shared between the clock's function and the caller, so a test that keeps the
// pointer can start the clock later. With the default argument nobody else holds it, and the clock
// stands still for good.
tl::TypingClock step_clock(std::shared_ptr<StepClock> state = std::make_shared<StepClock>()) {
    tl::TypingClock clock;
    clock.rate = 20;
    clock.now = [state] {
        // The step comes before the return, so the first read after run() already gives kNow + 1
        // s.
        if (state->running) state->at += 1s;
        return state->at;
    };
    return clock;
}

TEST(TypingLineWidget, EmptiesByItselfInAQuietChannel) {
    tamsel::theme::apply_variant(tamsel::theme::Variant::Light);
    Store store = people();
    // Ana began 5 s ago, Ben just now: Ana's notice ages out 1 s from now, Ben's 6 s.
    store.typing[kChannel] = {{kAna, kNow - 5s}, {kBen, kNow}};
    int reads = 0;
    const auto clock = std::make_shared<StepClock>();
    // The reader refers to `store` and `reads`, so both must be declared before the line and
    // outlive it.
    tl::TypingLine line(
        [&](tl::TypingInstant now) {
            ++reads;
            return tl::typing_line(store, kChannel, now);
        },
        step_clock(clock));
    line.resize(400, tl::kTypingLineHeight);
    line.refresh();
    EXPECT_EQ(line.text(), "Ana and Ben are typing");
    EXPECT_TRUE(line.waiting());
    // Seeded with the current text, so back() is valid in the slot below and only real changes are
    // added, not each refresh.
    std::vector<QString> shown = {line.text()};
    QObject::connect(&line, &tl::TypingLine::refreshed, [&] {
        if (shown.back() != line.text()) shown.push_back(line.text());
    });
    // Nothing but the line's own timer reads the store again.
    clock->run();
    ASSERT_TRUE(wait_with_events([&] { return line.text().isEmpty(); }));
    EXPECT_EQ(shown, (std::vector<QString>{"Ana and Ben are typing", "Ben is typing", ""}));
    EXPECT_FALSE(line.waiting()) << "an empty line arms no timer";
    // Each clock read adds 1 s, so this also says that the clock was read exactly six times after
    // run().
    EXPECT_EQ(clock->at, kNow + 6s) << "read again only until the last notice aged out";
    EXPECT_LE(reads, 12) << "one timer per change, not a poll";
}

TEST(TypingLineWidget, ArmsNoTimerForAnEmptyLine) {
    Store store = people();
    // The channel does have notices, but none that may show. The timer must depend on what is
    // shown, not on whether the list is empty.
    store.typing[kChannel] = {{kMe, kNow}, {kStranger, kNow}};
    tl::TypingLine line(
        [&](tl::TypingInstant now) { return tl::typing_line(store, kChannel, now); }, step_clock());
    line.refresh();
    EXPECT_TRUE(line.text().isEmpty());
    EXPECT_FALSE(line.waiting());
}

TEST(DropTarget, TakesLocalFilesInOrderOnly) {
    QMimeData mime;
    // QUrl counts a `file:` URL with a host as a local file, so the share on host.example needs a
    // check of its own. The space in "a b.txt" must come back as a space, not percent-encoded.
    mime.setUrls({QUrl::fromLocalFile("/tmp/b.png"), QUrl("https://example.test/a"),
                  QUrl("file://host.example/share/c.txt"), QUrl::fromLocalFile("/tmp/a b.txt"),
                  QUrl("javascript:alert(1)")});
    EXPECT_EQ(tl::local_paths(&mime), (std::vector<std::string>{"/tmp/b.png", "/tmp/a b.txt"}));
    QMimeData text;
    text.setText("/tmp/not-a-url.txt");
    EXPECT_TRUE(tl::local_paths(&text).empty());
    EXPECT_TRUE(tl::local_paths(nullptr).empty());
}

TEST(DropTarget, LabelByKind) {
    Store store = people();
    model::ChannelState state;
    state.channel.id = kChannel;
    state.channel.kind = model::ChannelKind::Public;
    state.channel.name = "design";
    store.channels.upsert(state);
    EXPECT_EQ(tl::drop_label(store, kChannel), "#design");
    state.channel.kind = model::ChannelKind::Private;
    store.channels.upsert(state);
    EXPECT_EQ(tl::drop_label(store, kChannel), "#design");
    // A direct message is labelled with the other member's full name. Neither its channel name
    // "dm-1" nor the own name may appear, and the name is not cut to "Ben" as in the typing line.
    state.channel.kind = model::ChannelKind::Dm;
    state.channel.name = "dm-1";
    state.channel.members = {kMe, kBen};
    store.channels.upsert(state);
    EXPECT_EQ(tl::drop_label(store, kChannel), "Ben Okafor");
    EXPECT_EQ(tl::drop_label(store, id_of<ids::ChannelId>(3, 7)), "") << "not in the list";
}

}  // namespace

}  // namespace typing_line_test
