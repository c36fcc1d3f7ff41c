// Channels, members, bookmarks, followed threads and link previews through the engine's own
// requests, with the events the other people's engines apply.

#include <algorithm>

#include "replies.hpp"

namespace devserver_testing {
namespace channels_test {

using tamsel_testing::wait_until;
namespace op = rpc::op;
namespace res = rpc::response;

using ChannelsTest = RepliesTest;

// Has several people's engines connected to one workspace and checks that what one of them does
// reaches the others. A request's own reply is checked at once, while its effect on an engine's
// store arrives later as an event and is polled for with wait_until. Requests that should succeed
// go through ok, and those that should be refused go through run and refusal, which gives a code
// and a text. A person's store holds a channel only while they belong to it, so a missing state is
// how leaving or being removed shows.
TEST_F(ChannelsTest, AChannelFromCreationToArchive) {
    Client& ana = connect("ana@tamsel.test");
    Client& ben = connect("ben@tamsel.test");
    Client& chloe = connect("chloe@tamsel.test");
    const auto ben_id = user_id(ana, "ben");
    const auto chloe_id = user_id(ana, "chloe");

    // The name is tidied before use: the blanks around it, the # and the exclamation marks go,
    // capitals become small and the inner blank becomes a dash. The false asks for a public
    // channel, as the kind below shows.
    const auto made =
        ok<res::Channel>(ana, op::CreateChannel{"  #Design Crit!! ", "Critique", false, {ben_id}});
    const auto id = made.state.channel.id;
    EXPECT_EQ(made.state.channel.name, "design-crit");
    EXPECT_EQ(made.state.channel.topic, "Critique");
    EXPECT_EQ(made.state.channel.kind, model::ChannelKind::Public);
    // Ana as creator and Ben from the list make two.
    EXPECT_EQ(made.state.channel.member_count, 2u);
    // The member learns of it on the user stream.
    ASSERT_TRUE(wait_until([&] { return state(ben, id).has_value(); }));

    // Ben is a member already; naming him again is no error and does not count twice, so the total
    // goes from 2 to 3.
    ok<res::Done>(ana, op::AddMembers{id, {chloe_id, ben_id}});
    ASSERT_TRUE(wait_until([&] { return state(chloe, id).has_value(); }));
    EXPECT_TRUE(wait_until([&] {
        const auto s = state(ben, id);
        return s && s->channel.member_count == 3;
    }));
    const auto members = ok<res::Members>(ana, op::ListMembers{id});
    ASSERT_EQ(members.members.size(), 3u);
    // The list puts the owner first.
    EXPECT_TRUE(members.members[0].owner);
    EXPECT_FALSE(members.members[1].owner);

    // Any member sets the topic; the owner renames.
    ok<res::Done>(ben, op::UpdateChannel{id, std::nullopt, "Weekly critique"});
    // A nullopt leaves that field as it is. Ben's request above therefore touches only the topic,
    // which needs no owner, and Ana's keeps the topic he set.
    ok<res::Done>(ana, op::UpdateChannel{id, "crit", std::nullopt});
    EXPECT_TRUE(wait_until([&] {
        const auto s = state(chloe, id);
        return s && s->channel.topic == "Weekly critique" && s->channel.name == "crit";
    }));

    ok<res::Done>(chloe, op::LeaveChannel{id});
    EXPECT_TRUE(wait_until([&] { return !state(chloe, id); }));
    // With Chloe gone by herself and Ben removed, the count falls from 3 to 1.
    ok<res::Done>(ana, op::RemoveMember{id, ben_id});
    EXPECT_TRUE(wait_until([&] { return !state(ben, id); }));
    EXPECT_TRUE(wait_until([&] {
        const auto s = state(ana, id);
        return s && s->channel.member_count == 1;
    }));

    // Unlike leaving, archiving keeps the channel in its member's store, marked as archived.
    ok<res::Done>(ana, op::ArchiveChannel{id});
    EXPECT_TRUE(wait_until([&] {
        const auto s = state(ana, id);
        return s && s->channel.archived;
    }));
    // Even the owner is refused. The client message id is freshly made, so the request cannot be
    // taken for a repeat of an earlier send.
    const auto refused = run(ana.request(
        op::SendMessage{id, ids::mint_client_msg_id(), "too late", std::nullopt, false, {}}));
    EXPECT_EQ(refusal(refused).first, "forbidden");
}

// Ana acts with an admin's rights, Ben as an ordinary member and Hiro as a guest. Since each
// request is refused, the workspace stays the same from row to row and the rows do not depend on
// each other.
TEST_F(ChannelsTest, RefusalsCarryTheirTexts) {
    Client& ana = connect("ana@tamsel.test");
    Client& ben = connect("ben@tamsel.test");
    Client& hiro = connect("hiro@tamsel.test");
    const auto design = channel_named(ana, "product-design");
    const auto general = channel_named(ana, "general");
    const auto archived = channel_named(ana, "launch-2025");
    // Direct conversations are looked up by kind and not by name; the first one in Ana's store
    // will do.
    const auto dm = [&] {
        for (const auto& s : ana.store()->channels)
            if (s.channel.kind == model::ChannelKind::Dm) return s.channel.id;
        return ids::ChannelId{};
    }();
    const auto group = [&] {
        for (const auto& s : ana.store()->channels)
            if (s.channel.kind == model::ChannelKind::Group) return s.channel.id;
        return ids::ChannelId{};
    }();
    // A default id means that none was found, and stopping here explains the failure better than a
    // wrong refusal text further down.
    ASSERT_NE(group, ids::ChannelId{}) << "the workspace has a group conversation";
    const auto ben_id = user_id(ana, "ben");
    // Finds some reply by reading the channel from its start, up to 200 messages, and asking for
    // one reply of the first thread that has any. The seeded ids therefore need not be known.
    const auto reply_id = [&] {
        const auto page =
            ok<res::Messages>(ana, op::ListMessages{design, rpc::anchor::After{0}, 200});
        for (const auto& m : page.page.messages)
            if (m.reply_count > 0) {
                const auto thread =
                    ok<res::Thread>(ana, op::ListThread{design, m.id, std::nullopt, 1});
                // A count above zero does not by itself promise a reply in the returned page, so
                // the list is checked before its first entry is read.
                if (!thread.page.replies.empty()) return thread.page.replies[0].id;
            }
        return ids::MessageId{};
    }();
    struct Case {
        const char* what;
        // A pointer, because the same connected client serves several rows.
        Client* who;
        rpc::Request request;
        const char* code;
        const char* message;
    };
    // Some rows rest on how names are tidied: "General" becomes the taken "general", "!!" leaves
    // nothing at all, and 81 letters are one over the limit of 80. The unknown bookmark's id is
    // newly minted and so matches none; its message is just the word "bookmark". Ana, an admin, is
    // still refused on the archived channel, so that rule does not depend on role.
    const std::vector<Case> cases = {
        {"a taken name", &ana, op::CreateChannel{"General", "", false, {}}, "invalid",
         "That name is taken."},
        {"no name at all", &ana, op::CreateChannel{"!!", "", false, {}}, "invalid",
         "Give the channel a name: letters, numbers and dashes."},
        {"a name too long", &ana, op::CreateChannel{std::string(81, 'a'), "", false, {}}, "invalid",
         "That name is too long: 80 characters at most."},
        {"a guest creating", &hiro, op::CreateChannel{"hiro-room", "", false, {}}, "forbidden",
         "Guests can't create channels."},
        {"leaving a direct conversation", &ana, op::LeaveChannel{dm}, "forbidden",
         "You can't leave a direct conversation."},
        {"leaving a group conversation", &ana, op::LeaveChannel{group}, "forbidden",
         "You can't leave a group conversation."},
        {"a guest adding people", &hiro, op::AddMembers{general, {ben_id}}, "forbidden",
         "Guests can't add people."},
        {"a member renaming", &ben, op::UpdateChannel{design, "designs", std::nullopt}, "forbidden",
         "Only the channel's owners and admins can rename it."},
        {"a rename to a taken name", &ana, op::UpdateChannel{design, "random", std::nullopt},
         "invalid", "That name is taken."},
        {"a member removing someone", &ben, op::RemoveMember{general, user_id(ana, "chloe")},
         "forbidden", "Only the channel's owners and admins can remove people."},
        {"a member archiving", &ben, op::ArchiveChannel{design}, "forbidden",
         "Only the channel's owners and admins can archive it."},
        {"a topic on an archived channel", &ana, op::UpdateChannel{archived, std::nullopt, "again"},
         "forbidden", "This channel is archived."},
        {"a bookmark that is no link", &ana, op::AddBookmark{design, "design.tamsel.test", "x"},
         "invalid", "Use a link that starts with http:// or https://."},
        {"an unknown bookmark", &ana,
         op::RemoveBookmark{design, ids::BookmarkId{ids::mint_client_msg_id().bytes()}},
         "not_found", "bookmark"},
        {"a bookmark outside one's channels", &hiro,
         op::AddBookmark{design, "https://tamsel.test", "x"}, "forbidden",
         "You're not a member of this channel."},
        {"following a reply", &ana, op::FollowThread{design, reply_id, true}, "invalid",
         "A reply is not a thread."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto reply = run(c.who->request(c.request));
        // The extra parentheses keep the macro from splitting its arguments at the comma between
        // the template types.
        EXPECT_EQ(refusal(reply), (std::pair<std::string, std::string>{c.code, c.message}));
    }
}

TEST_F(ChannelsTest, BookmarksChangeForEveryMember) {
    Client& ana = connect("ana@tamsel.test");
    Client& ben = connect("ben@tamsel.test");
    const auto design = channel_named(ana, "product-design");
    // Gives an empty list when the client does not have the channel. The titles keep the stored
    // order, so the comparisons below check position too.
    const auto titles = [&](const Client& c) {
        std::vector<std::string> out;
        if (const auto s = state(c, design))
            for (const auto& b : s->bookmarks) out.push_back(b.title);
        return out;
    };
    ASSERT_EQ(titles(ben), (std::vector<std::string>{"Design system", "Roadmap"}));

    ok<res::Done>(ana, op::AddBookmark{design, "https://tamsel.test/brand", "Brand"});
    // ASSERT, because the next line reads the channel's state and its last bookmark without
    // checking again.
    ASSERT_TRUE(wait_until([&] { return titles(ben).size() == 3; }));
    // A copy, so its id and address stay usable while Ben's store moves on. A new bookmark goes to
    // the end, hence back().
    const auto added = state(ben, design)->bookmarks.back();
    EXPECT_EQ(added.url, "https://tamsel.test/brand");
    // Read through Ben's engine yet carrying Ana's id, so the author travels with the event.
    EXPECT_EQ(added.added_by, ana.store()->me->id);

    // Ben changes a bookmark that Ana added: a member need not have made it. The edited entry
    // keeps its place as the third.
    ok<res::Done>(ben, op::UpdateBookmark{design, added.id, "https://tamsel.test/brand/v2",
                                          "Brand, second edition"});
    EXPECT_TRUE(wait_until([&] {
        return titles(ana) ==
               std::vector<std::string>{"Design system", "Roadmap", "Brand, second edition"};
    }));
    // The first entry is still "Design system", as the edit did not move anything; the other two
    // close up in order.
    ok<res::Done>(ben, op::RemoveBookmark{design, state(ben, design)->bookmarks.front().id});
    EXPECT_TRUE(wait_until([&] {
        return titles(ana) == std::vector<std::string>{"Roadmap", "Brand, second edition"};
    }));
}

TEST_F(ChannelsTest, FollowingAThreadAndRemovingAPreview) {
    Client& ana = connect("ana@tamsel.test");
    const auto general = channel_named(ana, "general");
    // Opening the channel gives Ana's store a window of its messages, which the check near the end
    // looks up with at() and which would throw if it were missing.
    ana.open_channel(general);
    ASSERT_TRUE(wait_until([&] { return loaded(ana, general); }));

    // Only followed threads are listed, so the first one can be unfollowed below.
    const auto threads = ok<res::Threads>(ana, op::ListThreads{std::nullopt, 50});
    ASSERT_FALSE(threads.threads.empty());
    const auto root = threads.threads[0].root;
    ok<res::Done>(ana, op::FollowThread{root.channel, root.id, false});
    EXPECT_TRUE(wait_until([&] {
        const auto store = ana.store();
        const auto f = store->follows.find(root.id);
        // The entry has to remain with following set to false; an entry that is simply missing
        // does not pass.
        return f != store->follows.end() && !f->second.following;
    }));
    // Asks the server again, so the change is shown to be kept there and not only in Ana's store.
    const auto after = ok<res::Threads>(ana, op::ListThreads{std::nullopt, 50});
    EXPECT_TRUE(std::none_of(after.threads.begin(), after.threads.end(),
                             [&](const auto& t) { return t.root.id == root.id; }));

    // The seeded preview of the roadmap link, with its picture.
    const auto page = ok<res::Messages>(ana, op::ListMessages{general, rpc::anchor::After{0}, 200});
    const auto linked = std::find_if(page.page.messages.begin(), page.page.messages.end(),
                                     [](const auto& m) { return !m.previews.empty(); });
    // Checked before the iterator is dereferenced on the next line.
    ASSERT_NE(linked, page.page.messages.end());
    ASSERT_EQ(linked->previews.size(), 1u);
    // Refers into page, a local that lives to the end of the test, so the address can still be
    // used after the server has dropped the preview.
    const auto& preview = linked->previews[0];
    EXPECT_EQ(preview.url, "https://tamsel.test/roadmap");
    EXPECT_EQ(preview.title, "Roadmap: the next quarter");
    EXPECT_EQ(preview.site, "Tamsel");
    ASSERT_TRUE(preview.image);
    EXPECT_EQ(preview.image->width, 240u);
    EXPECT_EQ(preview.image->height, 126u);
    // The preview belongs to a link written in the message's own text.
    EXPECT_NE(linked->text.find(preview.url), std::string::npos);

    // Only its author takes it away; the others see the message change.
    const std::string author = ana.store()->users.at(linked->author).handle;
    // Yields someone other than the author whoever that is: Chloe when Ben wrote the message,
    // otherwise Ben.
    const std::string other = author == "ben" ? "chloe" : "ben";
    Client& bystander = connect(other + "@tamsel.test");
    // Has to come before the author's removal; afterwards the preview would be gone and there
    // would be nothing to refuse on these grounds.
    const auto refused =
        run(bystander.request(op::RemovePreview{general, linked->id, preview.url}));
    EXPECT_EQ(refusal(refused), (std::pair<std::string, std::string>{
                                    "forbidden", "Only the author can remove a preview."}));
    // Reuses Ana's open connection if she is the author and connects the author otherwise. Both
    // branches are references, so no client is copied.
    Client& writer = author == "ana" ? ana : connect(author + "@tamsel.test");
    ok<res::Done>(writer, op::RemovePreview{general, linked->id, preview.url});
    EXPECT_TRUE(wait_until([&] {
        // Holding the store keeps the window reference below valid for the whole search.
        const auto store = ana.store();
        const auto& w = store->windows.at(general);
        return std::any_of(w.entries.begin(), w.entries.end(), [&](const auto& e) {
            // The message itself must still be there, only without its preview.
            return e.message().id == linked->id && e.message().previews.empty();
        });
    }));
    // Removing a preview twice is not taken as done already: the second request finds nothing and
    // says so.
    const auto again = run(writer.request(op::RemovePreview{general, linked->id, preview.url}));
    EXPECT_EQ(refusal(again).first, "not_found");
}

}  // namespace channels_test
}  // namespace devserver_testing
