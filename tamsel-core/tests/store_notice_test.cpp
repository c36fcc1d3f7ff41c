/*
 * Checks when a message or an inbox item becomes a notice for the user, and of which kind. The
 * text checks come first, since message_notice weighs a mention against the channel's kind, level
 * and mute, the followed threads and the message's age; inbox reminders go through the separate
 * reminder_notice. The rows of each table differ in the one or two facts that should decide the
 * outcome. Time is passed in as a constant, so no result depends on the clock.
 */
#include <ostream>

#include <gtest/gtest.h>

#include "store_fixture.hpp"
#include "tamsel_core/store/notice.hpp"

namespace store_notice_test {

namespace {

using namespace store_testing;
using tamsel_core::client::NoticeKind;

// A fixed present handed to the functions under test, which lets the age limits be checked to a
// single unit.
constexpr std::int64_t kNow = 1'700'000'000'000;
const std::string kMeText = kMe.to_string();

std::string upper(std::string s) {
    // The cast to unsigned char is needed because toupper is undefined for a negative char other
    // than EOF.
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// kMe belongs to group 1 and not to group 2. Group 3, used in one text below, is missing here on
// purpose, as the unknown group.
std::unordered_map<ids::GroupId, model::UserGroup> groups() {
    return {{group(1), user_group(group(1), "team", {kOther, kMe})},
            {group(2), user_group(group(2), "ops", {kOther})}};
}

struct MentionCase {
    std::string text;
    bool mentioned;
};

// The text serves as the row's label in a failure, as this suite is given no name generator and
// its tests are just numbered.
void PrintTo(const MentionCase& c, std::ostream* os) {
    *os << c.text;
}

class MentionsIn : public ::testing::TestWithParam<MentionCase> {};

TEST_P(MentionsIn, FindsTheUserBroadcastsAndTheirGroups) {
    EXPECT_EQ(mentions_in(groups(), GetParam().text, kMe), GetParam().mentioned);
}

// A user tag counts only when it is closed by > and spelled exactly, so the open one and the one
// in capitals give false. A group tag is read more loosely: the id alone is enough, without a
// label or a closing >. It counts only for a group that is known and has kMe as a member.
// Broadcast words are case-sensitive.
INSTANTIATE_TEST_SUITE_P(
    Texts, MentionsIn,
    ::testing::Values(MentionCase{"hi <@" + kMeText + "> there", true},
                      MentionCase{"hi <@" + upper(kMeText) + ">", false},
                      MentionCase{"hi <@" + kMeText, false},
                      MentionCase{"<@" + kOther.to_string() + ">", false},
                      MentionCase{"<!here>", true}, MentionCase{"<!channel> now", true},
                      MentionCase{"all <!everyone>", true}, MentionCase{"<!HERE>", false},
                      MentionCase{"<!group:" + group(1).to_string() + "|team>", true},
                      MentionCase{"<!group:" + group(1).to_string(), true},
                      MentionCase{"<!group:" + group(2).to_string() + "|ops>", false},
                      MentionCase{"<!group:" + group(3).to_string() + "|x>", false},
                      MentionCase{"plain text", false}));

// mentions gets no list of groups, so the tag that counts for kMe in mentions_in gives false here.
TEST(Mentions, IgnoresGroups) {
    EXPECT_FALSE(mentions("<!group:" + group(1).to_string() + "|team>", kMe));
    EXPECT_TRUE(mentions("<@" + kMeText + ">", kMe));
}

// One row: the channel's settings, the message's properties and the kind of notice they should
// give, with none for no notice.
struct NoticeCase {
    const char* name;
    model::ChannelKind kind;
    model::NotifyLevel level;
    bool muted;
    std::string text;
    std::optional<unsigned> root;  // a thread reply to this root
    bool also_in_channel;
    bool system;
    // May be true only in a row that has a root, because the test dereferences root to register
    // the follow.
    bool following;
    std::optional<NoticeKind> expected;
};

void PrintTo(const NoticeCase& c, std::ostream* os) {
    *os << c.name;
}

using K = model::ChannelKind;
using L = model::NotifyLevel;
const std::string kHere = "<!here>";

class MessageNotice : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(MessageNotice, DecidesTheKind) {
    const auto& c = GetParam();
    Store s;
    s.me = person(kMe);
    s.groups = groups();
    auto st = state(kChan, c.kind);
    st.notify = c.level;
    st.muted = c.muted;
    // Replaces the whole channel list, so this is the only channel the store knows.
    s.channels.assign({st});
    if (c.following) s.follows[msg(*c.root)] = Follow{kChan, 0, true};
    // Every row has this follow for root 77 with its flag off. The row that replies to 77 thus
    // shows that an entry in follows is not enough: the flag must be set.
    s.follows[msg(77)] = Follow{kChan, 0, false};

    auto m = message(5, 5);
    m.text = c.text;
    // The message and the envelope both carry the present time, so age can never be the reason for
    // a missing notice here.
    m.created_at = kNow;
    if (c.root) m.thread_root = msg(*c.root);
    m.also_in_channel = c.also_in_channel;
    if (c.system) m.system = model::SystemEvent{};
    tamsel_proto::Envelope env;
    env.ts = kNow;

    auto notice = message_notice(s, kChan, env, m, kNow);
    // Presence is compared first, because the kind and message may be read only when there is a
    // notice.
    ASSERT_EQ(notice.has_value(), c.expected.has_value());
    if (!notice) return;
    EXPECT_EQ(notice->kind, *c.expected);
    EXPECT_EQ(notice->channel, kChan);
    EXPECT_EQ(notice->message, m);
}

// Mute and level Nothing win over everything, even a mention. Next comes the mention: it beats the
// group conversation, the followed thread (MentionsLevelHere is Mention, not ThreadReply) and the
// system flag. Without one, a direct message still notifies at level Mentions, and so does a reply
// in a followed thread. At level Everything a plain message notifies if it shows in the channel,
// so a reply needs also_in_channel, and a plain system message gives nothing.
INSTANTIATE_TEST_SUITE_P(
    Rules, MessageNotice,
    ::testing::Values(NoticeCase{"DirectPlain",
                                 K::Dm,
                                 L::Mentions,
                                 false,
                                 "hi",
                                 {},
                                 false,
                                 false,
                                 false,
                                 NoticeKind::Direct},
                      NoticeCase{"GroupConversationMention",
                                 K::Group,
                                 L::Everything,
                                 false,
                                 kHere,
                                 {},
                                 false,
                                 false,
                                 false,
                                 NoticeKind::Mention},
                      NoticeCase{"MutedEvenWhenMentioned",
                                 K::Dm,
                                 L::Everything,
                                 true,
                                 kHere,
                                 {},
                                 false,
                                 false,
                                 false,
                                 std::nullopt},
                      NoticeCase{"LevelNothing",
                                 K::Public,
                                 L::Nothing,
                                 false,
                                 kHere,
                                 {},
                                 false,
                                 false,
                                 false,
                                 std::nullopt},
                      NoticeCase{"MentionsLevelPlainMessage",
                                 K::Public,
                                 L::Mentions,
                                 false,
                                 "hi",
                                 {},
                                 false,
                                 false,
                                 false,
                                 std::nullopt},
                      NoticeCase{"MentionsLevelFollowedReply", K::Private, L::Mentions, false, "hi",
                                 9u, false, false, true, NoticeKind::ThreadReply},
                      NoticeCase{"MentionsLevelNotFollowedReply", K::Private, L::Mentions, false,
                                 "hi", 77u, false, false, false, std::nullopt},
                      NoticeCase{"MentionsLevelHere", K::Public, L::Mentions, false, kHere, 9u,
                                 false, false, true, NoticeKind::Mention},
                      NoticeCase{"EverythingTopLevel",
                                 K::Public,
                                 L::Everything,
                                 false,
                                 "hi",
                                 {},
                                 false,
                                 false,
                                 false,
                                 NoticeKind::ChannelMessage},
                      NoticeCase{"EverythingReplyOnlyInThread", K::Public, L::Everything, false,
                                 "hi", 9u, false, false, false, std::nullopt},
                      NoticeCase{"EverythingReplyAlsoInChannel", K::Public, L::Everything, false,
                                 "hi", 9u, true, false, false, NoticeKind::ChannelMessage},
                      NoticeCase{"EverythingSystemMessage",
                                 K::Public,
                                 L::Everything,
                                 false,
                                 "hi",
                                 {},
                                 false,
                                 true,
                                 false,
                                 std::nullopt},
                      NoticeCase{"EverythingSystemMention",
                                 K::Public,
                                 L::Everything,
                                 false,
                                 kHere,
                                 {},
                                 false,
                                 true,
                                 false,
                                 NoticeKind::Mention}),
    [](const auto& info) { return std::string(info.param.name); });

// One row: the two times a message comes with. The later one gives its age, so a row sets the
// other far back to take it out of play.
struct AgeCase {
    std::int64_t created_at, envelope_ts;
    bool notifies;
};

class NoticeAge : public ::testing::TestWithParam<AgeCase> {};

TEST_P(NoticeAge, CountsFromTheLaterTime) {
    Store s;
    s.me = person(kMe);
    // A direct message needs no mention to notify, so in these rows only the age can refuse it.
    s.channels.assign({state(kChan, K::Dm)});
    auto m = message(5, 5);
    m.created_at = GetParam().created_at;
    tamsel_proto::Envelope env;
    env.ts = GetParam().envelope_ts;
    EXPECT_EQ(message_notice(s, kChan, env, m, kNow).has_value(), GetParam().notifies);
}

// The ends of the range test the arithmetic: kNow - kMin does not fit in 64 bits, so the age may
// not come from a plain subtraction.
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();

// An age of exactly 120000 still notifies and 120001 does not, whichever of the two times it comes
// from. In the fourth row the message is 500000 old but its envelope only 1, so it notifies. Times
// ahead of kNow count as fresh, up to kMax.
INSTANTIATE_TEST_SUITE_P(Ages, NoticeAge,
                         ::testing::Values(AgeCase{kNow - 120000, 0, true},
                                           AgeCase{kNow - 120001, 0, false},
                                           AgeCase{0, kNow - 120000, true},
                                           AgeCase{kNow - 500000, kNow - 1, true},
                                           AgeCase{kNow + 60000, 0, true},
                                           AgeCase{kMin, kMin, false}, AgeCase{kMax, kMin, true}));

TEST(MessageNotice, NoneWithoutUserOwnMessageOrChannelState) {
    Store s;
    s.channels.assign({state(kChan, K::Dm)});
    tamsel_proto::Envelope env;
    auto m = message(5, 5);
    // Makes the message fresh, so the refusals below have other reasons.
    m.created_at = kNow;
    EXPECT_FALSE(message_notice(s, kChan, env, m, kNow));
    s.me = person(kMe);
    // The same call succeeds once the user is known. Each refusal after it therefore comes from
    // the one thing that changed: a channel without state, then the user as author.
    EXPECT_TRUE(message_notice(s, kChan, env, m, kNow));
    EXPECT_FALSE(message_notice(s, channel(9), env, m, kNow));
    m.author = kMe;
    EXPECT_FALSE(message_notice(s, kChan, env, m, kNow));
}

// One row: age is taken off kNow, so a negative one puts the item's update in the future.
struct ReminderCase {
    model::InboxKind kind;
    bool read, done;
    std::int64_t age;
    bool notifies;
};

class ReminderNotice : public ::testing::TestWithParam<ReminderCase> {};

TEST_P(ReminderNotice, OnlyFreshOpenReminders) {
    model::InboxItem item;
    item.kind = GetParam().kind;
    item.read = GetParam().read;
    item.done = GetParam().done;
    item.channel = kChan;
    item.message = message(4, 4);
    item.updated_at = kNow - GetParam().age;
    auto notice = reminder_notice(item, kNow);
    ASSERT_EQ(notice.has_value(), GetParam().notifies);
    if (!notice) return;
    EXPECT_EQ(notice->kind, NoticeKind::Reminder);
    EXPECT_EQ(notice->channel, kChan);
    EXPECT_EQ(notice->message, item.message);
}

using IK = model::InboxKind;

// The limit is exclusive here: 119999 notifies and 120000 does not, while a message of age 120000
// still does. An update 5000 ahead of kNow counts as fresh. Being read, being done or being of
// another kind is each enough to give no notice, even at age 0.
INSTANTIATE_TEST_SUITE_P(Reminders, ReminderNotice,
                         ::testing::Values(ReminderCase{IK::Reminder, false, false, 119999, true},
                                           ReminderCase{IK::Reminder, false, false, 120000, false},
                                           ReminderCase{IK::Reminder, false, false, -5000, true},
                                           ReminderCase{IK::Reminder, true, false, 0, false},
                                           ReminderCase{IK::Reminder, false, true, 0, false},
                                           ReminderCase{IK::Mention, false, false, 0, false}));

}  // namespace

}  // namespace store_notice_test
