// The seeded people, user groups, custom emoji, profiles, invitations and administration,
// through the engine's own requests and the events the other people's engines apply.

#include <algorithm>

#include "png.hpp"
#include "replies.hpp"

namespace devserver_testing {
namespace people_test {

using tamsel_testing::wait_until;
namespace op = rpc::op;
namespace res = rpc::response;

using PeopleTest = RepliesTest;

// Milliseconds since the Unix epoch, taken from the system clock, so that the result compares
// directly with times such as status_until and expires_at. Adding 3600000 gives a moment one hour
// ahead.
std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The users are keyed by id, so the handle is found by walking the whole map. The result refers
// into the store passed in, and the caller must hold that store for as long as it uses the user.
// An unknown handle throws, which fails the test instead of returning a dangling reference.
const model::User& by_handle(const tamsel_core::store::Store& store, std::string_view handle) {
    for (const auto& [id, u] : store.users)
        if (u.handle == handle) return u;
    throw std::runtime_error("no such user");
}

// One store is read straight after connecting, with no wait for later events, so all that is
// checked here must be present by the time connect returns. The tests below rely on the same
// roles: ana is an admin, ben a member and hiro a guest.
TEST_F(PeopleTest, TheHelloHoldsThePeopleOfTheSeed) {
    Client& ana = connect("ana@tamsel.test");
    const auto store = ana.store();
    const auto now = now_ms();

    EXPECT_EQ(store->me->role, model::Role::Admin);
    EXPECT_EQ(by_handle(*store, "hiro").role, model::Role::Guest);
    EXPECT_EQ(by_handle(*store, "ben").role, model::Role::Member);
    EXPECT_EQ(by_handle(*store, "elif").time_zone, "");
    // This names no real zone, yet it is expected to arrive unchanged, just as elif's empty zone
    // does. Code that reads time_zone has to cope with both.
    EXPECT_EQ(by_handle(*store, "hiro").time_zone, "Mars/Olympus_Mons");
    EXPECT_EQ(by_handle(*store, "ana").time_zone, "Europe/Lisbon");

    const auto& ben = by_handle(*store, "ben");
    EXPECT_EQ(ben.status_text, "In a meeting");
    // The assertion stops the test before the next line dereferences an empty optional. Dario
    // below is the opposite case, a status text with no end.
    ASSERT_TRUE(ben.status_until);
    EXPECT_GT(*ben.status_until, now);
    const auto& dario = by_handle(*store, "dario");
    EXPECT_EQ(dario.status_text, "Heads down");
    EXPECT_FALSE(dario.status_until);
    // The first two numbers are minutes of the day, and the start may lie after the end: 1080 to
    // 540 runs from 18:00 over midnight to 09:00.
    EXPECT_EQ(by_handle(*store, "chloe").dnd_schedule, (model::DndSchedule{1080, 540, 0x1f}));
    EXPECT_EQ(dario.dnd_schedule, (model::DndSchedule{1320, 420, 0x7f}));
    ASSERT_TRUE(by_handle(*store, "femi").dnd_until);
    EXPECT_GT(*by_handle(*store, "femi").dnd_until, now);
    EXPECT_FALSE(store->me->dnd_schedule);
    EXPECT_FALSE(store->me->dnd_until);

    // The handles are collected and sorted so that the comparison doesn't depend on the order of
    // the map. It is an exact match, so a group added to the seed has to be added here too.
    std::vector<std::string> handles;
    for (const auto& [id, g] : store->groups) handles.push_back(g.handle);
    std::sort(handles.begin(), handles.end());
    EXPECT_EQ(handles, (std::vector<std::string>{"design", "engineering", "leads"}));
    // Mentions of a group reach its members' inboxes.
    EXPECT_TRUE(std::any_of(store->inbox.begin(), store->inbox.end(), [](const auto& item) {
        return item.kind == model::InboxKind::Mention && item.message.text.starts_with("<!group:");
    }));

    // An archived channel stays in the store with its flag set; it is not dropped from the list.
    const auto archived = channel_named(ana, "launch-2025");
    EXPECT_TRUE(store->channels.find(archived)->channel.archived);
}

// Ana's and ben's engines are both open from the start, so a change made through one can be
// awaited in the other. A reply only proves that the caller's request went through.
TEST_F(PeopleTest, GroupsReachEveryone) {
    Client& ana = connect("ana@tamsel.test");
    Client& ben = connect("ben@tamsel.test");
    Client& hiro = connect("hiro@tamsel.test");
    const auto ben_id = user_id(ana, "ben");
    const auto chloe_id = user_id(ana, "chloe");

    // No id means a new group. The handle is cleaned before it is stored: " @writers " loses its
    // blanks and the at sign and becomes "writers".
    const auto made = ok<res::Group>(
        ana, op::SaveGroup{std::nullopt, " @writers ", "Writers", "Docs and copy", {ben_id}});
    EXPECT_EQ(made.group.handle, "writers");
    EXPECT_EQ(made.group.name, "Writers");
    EXPECT_EQ(made.group.members, std::vector<ids::UserId>{ben_id});
    ASSERT_TRUE(wait_until([&] { return ben.store()->groups.contains(made.group.id); }));

    // With an id the same request edits the group. Ben is a plain member and did not create it,
    // and keeping the handle "writers" does not count as a clash with the group itself.
    const auto edited = ok<res::Group>(
        ben, op::SaveGroup{made.group.id, "writers", "Writers' room", "", {ben_id, chloe_id}});
    EXPECT_EQ(edited.group.id, made.group.id);
    // Each attempt takes the store afresh, then holds it while the iterator is compared and read,
    // so that both come from the same state.
    EXPECT_TRUE(wait_until([&] {
        const auto store = ana.store();
        const auto g = store->groups.find(made.group.id);
        return g != store->groups.end() && g->second.name == "Writers' room" &&
               g->second.members.size() == 2;
    }));

    // Handles clash regardless of case, so "Writers" collides with the existing "writers".
    EXPECT_EQ(refusal_of(ana, op::SaveGroup{std::nullopt, "Writers", "Again", "", {}}),
              refused("invalid", "That handle is taken."));
    // Groups share their handles with people: "ben" is a user, not a group, and is still taken.
    EXPECT_EQ(refusal_of(ana, op::SaveGroup{std::nullopt, "ben", "Ben's", "", {}}),
              refused("invalid", "That handle is taken."));
    // The blanks are trimmed first, which leaves an empty handle.
    EXPECT_EQ(refusal_of(ana, op::SaveGroup{std::nullopt, "  ", "Nobody", "", {}}),
              refused("invalid", "A group needs a handle."));
    EXPECT_EQ(refusal_of(hiro, op::SaveGroup{std::nullopt, "guests", "Guests", "", {}}),
              refused("forbidden", "Guests can't change groups."));

    // Deleting works once. A second attempt with the same id is refused, and the text of a
    // not_found refusal is just the kind of thing that was missing.
    ok<res::Done>(ana, op::DeleteGroup{made.group.id});
    EXPECT_TRUE(wait_until([&] { return !ben.store()->groups.contains(made.group.id); }));
    EXPECT_EQ(refusal_of(ana, op::DeleteGroup{made.group.id}), refused("not_found", "group"));
}

// An emoji refers to an uploaded file by its id, so the uploads have to come before the requests
// that name them. The refusals run while party-parrot still exists, because the duplicate name and
// the removal by ben both need it.
TEST_F(PeopleTest, CustomEmojiComeAndGo) {
    Client& ana = connect("ana@tamsel.test");
    Client& ben = connect("ben@tamsel.test");
    const auto png = tamsel_devserver::disc_png(32, 0xd9822b);
    const auto picture = run(ana.upload("parrot.png", "image/png", png, nullptr));
    ASSERT_TRUE(picture) << picture.error().display();
    // This upload succeeds as a file. It exists only to be turned down as an emoji picture below.
    const auto text = run(ana.upload("notes.txt", "text/plain", {'h', 'i'}, nullptr));
    ASSERT_TRUE(text);

    const auto added = ok<res::Emoji>(ana, op::AddEmoji{"party-parrot", picture->id});
    EXPECT_EQ(added.emoji.name, "party-parrot");
    EXPECT_EQ(added.emoji.image.id, picture->id);
    EXPECT_EQ(added.emoji.added_by, ana.store()->me->id);
    // Ben's refusals follow this wait, so his engine already knows the emoji when he tries to
    // reuse its name.
    ASSERT_TRUE(wait_until([&] { return ben.store()->emoji.contains("party-parrot"); }));

    EXPECT_EQ(refusal_of(ben, op::AddEmoji{"party-parrot", picture->id}),
              refused("invalid", "That name is taken."));
    EXPECT_EQ(refusal_of(ben, op::AddEmoji{"Party Parrot", picture->id}),
              refused("invalid",
                      "Emoji names are lowercase letters, numbers, dashes and "
                      "underscores, 32 at most."));
    EXPECT_EQ(refusal_of(ben, op::AddEmoji{"notes", text->id}),
              refused("invalid", "Use a PNG, GIF, JPEG or WebP picture."));
    Client& hiro = connect("hiro@tamsel.test");
    EXPECT_EQ(refusal_of(hiro, op::AddEmoji{"hiros-parrot", picture->id}),
              refused("forbidden", "Guests can't add emoji."));
    // Ben neither added the emoji nor is an admin. Ana is both, so her removal below doesn't tell
    // the two rights apart.
    EXPECT_EQ(refusal_of(ben, op::RemoveEmoji{"party-parrot"}),
              refused("forbidden", "Only the person who added it or an admin can remove it."));

    ok<res::Done>(ana, op::RemoveEmoji{"party-parrot"});
    EXPECT_TRUE(wait_until([&] { return !ben.store()->emoji.contains("party-parrot"); }));
}

// The changes are made one at a time and add up, so the wait for ben's store can check them
// together at the end.
TEST_F(PeopleTest, ProfileChangesReachEveryone) {
    Client& ana = connect("ana@tamsel.test");
    Client& ben = connect("ben@tamsel.test");
    const auto ana_id = ana.store()->me->id;
    const auto until = now_ms() + 3600000;

    // A field left out stays as it was, so the name and the status text can be set by separate
    // requests. The name is trimmed: "  Ana A.  " becomes "Ana A.".
    const auto named = ok<res::Profile>(ana, op::UpdateProfile{"  Ana A.  ", std::nullopt});
    EXPECT_EQ(named.user.name, "Ana A.");
    EXPECT_EQ(named.user.status_text, "");
    const auto status = ok<res::Profile>(ana, op::UpdateProfile{std::nullopt, "Reviewing"});
    EXPECT_EQ(status.user.name, "Ana A.");
    EXPECT_EQ(status.user.status_text, "Reviewing");
    EXPECT_EQ(ok<res::Profile>(ana, op::PauseNotifications{until}).user.dnd_until, until);
    const model::DndSchedule quiet{1320, 480, 0x7f};
    EXPECT_EQ(ok<res::Profile>(ana, op::SetDndSchedule{quiet}).user.dnd_schedule, quiet);
    EXPECT_EQ(refusal_of(ana, op::UpdateProfile{" ", std::nullopt}),
              refused("invalid", "A name can't be empty."));
    // Minutes of the day run from 0 to 1439, so 1440 is the first start that is refused.
    EXPECT_EQ(refusal_of(ana, op::SetDndSchedule{model::DndSchedule{1440, 480, 1}}),
              refused("invalid", "Quiet hours start and end within the day."));

    // The two refused requests came before this wait, so it also shows that neither of them
    // disturbed the name or the quiet hours.
    EXPECT_TRUE(wait_until([&] {
        const auto store = ben.store();
        const auto it = store->users.find(ana_id);
        return it != store->users.end() && it->second.name == "Ana A." &&
               it->second.status_text == "Reviewing" && it->second.dnd_until == until &&
               it->second.dnd_schedule == quiet;
    }));
    // Resuming and switching quiet hours off.
    EXPECT_FALSE(ok<res::Profile>(ana, op::PauseNotifications{std::nullopt}).user.dnd_until);
    EXPECT_FALSE(ok<res::Profile>(ana, op::SetDndSchedule{std::nullopt}).user.dnd_schedule);
    // The caller's own store has to follow as well, not just the replies.
    EXPECT_TRUE(wait_until([&] {
        const auto store = ana.store();
        return !store->me->dnd_until && !store->me->dnd_schedule;
    }));
}

// The roles of the three callers matter: ana may invite an admin, ben may invite members only, and
// hiro may invite nobody.
TEST_F(PeopleTest, Invitations) {
    Client& ana = connect("ana@tamsel.test");
    Client& ben = connect("ben@tamsel.test");
    Client& hiro = connect("hiro@tamsel.test");
    // Taken before the request, so that the server's own time of creation can't be earlier and the
    // lower bound on the expiry holds: 14 days are 1209600000 ms.
    const auto before = now_ms();
    const auto open =
        ok<res::Invite>(ana, op::CreateInvite{std::nullopt, model::Role::Admin, 14, 50});
    const std::string prefix = server_.base_url() + "/invite/";
    ASSERT_TRUE(open.invite.url.starts_with(prefix)) << open.invite.url;
    // Something has to follow the prefix, or the link would identify no invitation.
    EXPECT_GT(open.invite.url.size(), prefix.size());
    EXPECT_GE(open.invite.expires_at, before + 14 * 86400000LL);
    EXPECT_FALSE(open.invite.emailed);
    // An address with blanks around it and capital letters is accepted, unlike the bare "zoe"
    // further down.
    const auto addressed =
        ok<res::Invite>(ben, op::CreateInvite{" Zoe@Example.com ", model::Role::Member, 14, 50});
    EXPECT_NE(addressed.invite.url, open.invite.url);

    EXPECT_EQ(refusal_of(hiro, op::CreateInvite{std::nullopt, model::Role::Member, 14, 50}),
              refused("forbidden", "Guests can't invite people."));
    EXPECT_EQ(refusal_of(ben, op::CreateInvite{std::nullopt, model::Role::Admin, 14, 50}),
              refused("forbidden", "Only admins can invite admins."));
    EXPECT_EQ(refusal_of(ben, op::CreateInvite{"zoe", model::Role::Member, 14, 50}),
              refused("invalid", "That isn't an e-mail address."));
    // Zero is the value just below the allowed range of 1 to 90 days.
    EXPECT_EQ(refusal_of(ben, op::CreateInvite{std::nullopt, model::Role::Member, 0, 50}),
              refused("invalid", "An invitation lasts 1 to 90 days."));
}

// The order of the steps carries this test. Ana starts as the only admin, chloe is promoted, and
// chloe then demotes ana, which leaves chloe as the only admin. The same rule about the last admin
// is thus tried on two people.
TEST_F(PeopleTest, AdminsChangeRolesAndDeactivatePeople) {
    Client& ana = connect("ana@tamsel.test");
    Client& ben = connect("ben@tamsel.test");
    Client& chloe = connect("chloe@tamsel.test");
    Client& greta = connect("greta@tamsel.test");
    // The ids are looked up at the start because greta later disappears from the stores, while her
    // id is still needed to check that.
    const auto ana_id = user_id(ana, "ana");
    const auto chloe_id = user_id(ana, "chloe");
    const auto greta_id = user_id(ana, "greta");

    EXPECT_EQ(refusal_of(ben, op::SetRole{chloe_id, model::Role::Admin}),
              refused("forbidden", "Only admins can change roles."));
    EXPECT_EQ(refusal_of(ana, op::SetRole{ana_id, model::Role::Member}),
              refused("invalid", "A workspace needs at least one admin."));
    ok<res::Done>(ana, op::SetRole{chloe_id, model::Role::Admin});
    // The new role has to reach both the person concerned and a bystander.
    EXPECT_TRUE(wait_until([&] {
        return chloe.store()->me->role == model::Role::Admin &&
               ben.store()->users.at(chloe_id).role == model::Role::Admin;
    }));
    // This is allowed only because chloe is now an admin too. The same change was refused above
    // when ana was the only one.
    ok<res::Done>(chloe, op::SetRole{ana_id, model::Role::Member});
    EXPECT_TRUE(wait_until([&] { return ana.store()->me->role == model::Role::Member; }));
    EXPECT_EQ(refusal_of(chloe, op::SetRole{chloe_id, model::Role::Guest}),
              refused("invalid", "A workspace needs at least one admin."));

    EXPECT_EQ(refusal_of(ben, op::DeactivateUser{greta_id}),
              refused("forbidden", "Only admins can deactivate people."));
    EXPECT_EQ(refusal_of(chloe, op::DeactivateUser{chloe_id}),
              refused("invalid", "You can't deactivate yourself."));
    ok<res::Done>(chloe, op::DeactivateUser{greta_id});
    // Greta's sessions end; everyone else loses her from the directory.
    EXPECT_TRUE(wait_until([&] { return greta.status() == tamsel_core::client::kSignedOut; }));
    EXPECT_TRUE(wait_until([&] { return !ben.store()->users.contains(greta_id); }));
    // Ending the sessions is not enough: a fresh login with the same address must fail as well.
    const auto again =
        run(tamsel_core::client::login_dev(server_.base_url(), "greta@tamsel.test", quick()));
    EXPECT_FALSE(again);
    // A client that connects only now never saw the event, so this checks that the first state it
    // receives leaves greta out.
    Client& late = connect("elif@tamsel.test");
    EXPECT_FALSE(late.store()->users.contains(greta_id));
    EXPECT_EQ(refusal_of(chloe, op::DeactivateUser{greta_id}), refused("not_found", "user"));
}

}  // namespace people_test
}  // namespace devserver_testing
