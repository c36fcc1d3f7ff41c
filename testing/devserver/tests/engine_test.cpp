/*
 * Runs engine clients against a development server and checks what reaches their stores. A fixture
 * test connects one or more clients, polls with wait_until until the expected state has arrived,
 * and then asserts on the store. Tests that need other settings or a second server start their own
 * DevServer from config() and keep its client in clients_. Calls that return an outcome instead of
 * changing the store go through run(), and failures are compared by their display text.
 */
#include <algorithm>

#include "support.hpp"

namespace devserver_testing {
namespace engine_test {

using tamsel_core::client::ClientError;
using tamsel_testing::wait_until;

// Everything checked here is there once connect() has returned; nothing is requested or waited for
// in between. The counts follow from the seed, so a change to the seeded workspace has to be
// matched here.
TEST_F(DevServerTest, HelloHoldsTheSeededWorkspace) {
    Client& ana = connect("ana@tamsel.test");
    const auto design_id = channel_named(ana, "product-design");
    const auto store = ana.store();
    EXPECT_EQ(store->me->handle, "ana");
    EXPECT_EQ(store->me->name, "Ana Alves");
    EXPECT_EQ(store->users.size(), 8u);
    EXPECT_EQ(store->workspace, "Tamsel Dev");
    std::vector<std::string> names;
    std::size_t private_channels = 0;
    std::size_t conversations = 0;
    for (const auto& s : store->channels) {
        // Entries with an empty name are left out, so the 7 expected below counts named channels
        // only.
        if (!s.channel.name.empty()) names.push_back(s.channel.name);
        if (s.channel.kind == model::ChannelKind::Private) ++private_channels;
        if (s.channel.kind == model::ChannelKind::Dm || s.channel.kind == model::ChannelKind::Group)
            ++conversations;
    }
    EXPECT_EQ(names.size(), 7u);  // the archived "launch-2025" too
    EXPECT_NE(std::find(names.begin(), names.end(), "product-design"), names.end());
    EXPECT_EQ(private_channels, 1u);
    EXPECT_EQ(conversations, 3u);
    // ASSERT rather than EXPECT, because at() on the next line throws when the key is missing.
    ASSERT_TRUE(store->emoji.contains("tamsel"));
    EXPECT_EQ(store->emoji.at("tamsel").image.mime, "image/png");
    EXPECT_EQ(store->drafts.size(), 1u);
    ASSERT_EQ(store->saved.size(), 2u);
    // One of the two saved messages carries a reminder and the other is saved without one.
    EXPECT_EQ(std::count_if(store->saved.begin(), store->saved.end(),
                            [](const auto& s) { return s.second.remind_at.has_value(); }),
              1);
    EXPECT_FALSE(store->inbox.empty());
    const auto* design = store->channels.find(design_id);
    ASSERT_NE(design, nullptr);
    // The unread count is held to a range, 1 to 4, rather than to one figure.
    EXPECT_GT(design->unread, 0u);
    EXPECT_LE(design->unread, 4u);
    EXPECT_EQ(design->bookmarks.size(), 2u);
    EXPECT_GT(design->pins, 0u);
}

// Both servers are built from the same config(), so even the generated ids have to agree, not just
// names and counts.
TEST_F(DevServerTest, TheSameSeedGivesTheSameWorkspace) {
    tamsel_devserver::DevServer twin(config());
    Client& here = connect("ana@tamsel.test");
    const auto token = run(tamsel_core::client::login_dev(twin.base_url(), "ana@tamsel.test"));
    ASSERT_TRUE(token);
    // The second engine gets a cache file of its own, so nothing it shows can come from the first
    // one's cache. The client sits in clients_ and therefore outlives the local server, which goes
    // at the end of the test body.
    Client& there = clients_.emplace_back(Client::start_with_cache(
        twin.base_url(), token->second, dir_.path / "twin.sqlite", quick()));
    // The user is absent until the server's state has arrived, and the next lines dereference it.
    ASSERT_TRUE(wait_until([&] { return there.store()->me.has_value(); }));
    EXPECT_EQ(here.store()->me->id, there.store()->me->id);
    EXPECT_EQ(channel_named(here, "product-design"), channel_named(there, "product-design"));
}

TEST_F(DevServerTest, SizesComeFromTheConfiguration) {
    auto sizes = config();
    sizes.users = 300;
    sizes.channels = 40;
    sizes.messages = 900;
    tamsel_devserver::DevServer big(sizes);
    const auto token = run(tamsel_core::client::login_dev(big.base_url(), "ana@tamsel.test"));
    ASSERT_TRUE(token);
    Client& ana = clients_.emplace_back(
        Client::start_with_cache(big.base_url(), token->second, dir_.path / "big.sqlite", quick()));
    ASSERT_TRUE(wait_until([&] { return ana.store()->me.has_value(); }));
    const auto general_id = channel_named(ana, "general");
    const auto store = ana.store();
    EXPECT_EQ(store->users.size(), 300u);
    // Every channel and the archived one, two direct conversations and a group.
    EXPECT_EQ(store->channels.size(), 40u + 1u + 3u);
    const auto* general = store->channels.find(general_id);
    ASSERT_NE(general, nullptr);
    // The count and the list are separate figures: 300 people belong to the channel while 100 are
    // listed, so the length of the list must not be taken for the number of members.
    EXPECT_EQ(general->channel.member_count, 300u);
    EXPECT_EQ(general->channel.members.size(), 100u);  // a large channel lists only some
}

TEST_F(DevServerTest, SentMessageIsConfirmedAndReadMarksReachTheServer) {
    Client& ana = connect("ana@tamsel.test");
    Client& ben = connect("ben@tamsel.test");
    const auto design = channel_named(ana, "product-design");
    ana.open_channel(design);
    ben.open_channel(design);
    // Both sides load the channel before anything is sent, because the checks below look for the
    // message in each client's window of it.
    ASSERT_TRUE(wait_until([&] { return loaded(ana, design) && loaded(ben, design); }));

    ben.send_inner(design, "Hello from the engine test", std::nullopt, false, {});
    ASSERT_TRUE(wait_until([&] { return in_window(ben, design, "Hello from the engine test"); }));
    const auto sent = *in_window(ben, design, "Hello from the engine test");
    EXPECT_EQ(sent.author, ben.store()->me->id);
    EXPECT_TRUE(sent.client_msg_id.has_value());

    // Someone else's message, so that only the mark moves the read position (the sender's
    // own confirmed message already counts as read). It comes back on the user stream.
    ASSERT_TRUE(wait_until([&] { return in_window(ana, design, "Hello from the engine test"); }));
    // Taken before mark_read, so that the wait below ends only after the user stream has moved on.
    // The read position and the unread count alone could also match through a change made just
    // inside the client.
    const auto user_seq = ana.store()->user_seq;
    ana.mark_read(design, sent.seq);
    ASSERT_TRUE(wait_until([&] {
        const auto store = ana.store();
        const auto* s = store->channels.find(design);
        return store->user_seq > user_seq && s && s->last_read_seq == sent.seq && s->unread == 0;
    }));

    // A new connection's hello agrees.
    Client& again = connect("ana@tamsel.test");
    const auto store = again.store();
    const auto* state = store->channels.find(design);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->last_read_seq, sent.seq);
    EXPECT_EQ(state->unread, 0u);
}

TEST_F(DevServerTest, AnotherPersonSeesTheMessageAsAnEvent) {
    Client& ana = connect("ana@tamsel.test");
    Client& ben = connect("ben@tamsel.test");
    const auto design = channel_named(ben, "product-design");
    ben.open_channel(design);
    ASSERT_TRUE(wait_until([&] { return loaded(ben, design); }));
    // Read after the channel has loaded and before the message is sent, so the difference is due
    // to this one message. Having the channel open does not count as reading it: the count still
    // rises by one.
    const auto unread = ben.store()->channels.find(design)->unread;

    ana.send_inner(design, "Ben, the new mock-ups are up", std::nullopt, false, {});
    ASSERT_TRUE(wait_until([&] { return in_window(ben, design, "Ben, the new mock-ups are up"); }));
    EXPECT_EQ(ben.store()->channels.find(design)->unread, unread + 1);
    EXPECT_EQ(in_window(ben, design, "Ben, the new mock-ups are up")->author, ana.store()->me->id);
}

TEST_F(DevServerTest, UploadedFileComesBackAndAttachesToAMessage) {
    Client& ana = connect("ana@tamsel.test");
    std::vector<std::uint8_t> bytes(70000);
    // The pattern repeats after 256 bytes, as 7 and 256 share no factor: index 36 gives 252 and
    // index 37 gives 259, stored as 3. A piece that is lost or moved would therefore show in the
    // comparison, unless the shift is a multiple of 256. The length, 70000, does not fit in 16
    // bits.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    std::uint64_t progress = 0;
    // The callback receives the running total, not the size of each piece, so its last value has
    // to equal the file's size. The name holds a space and an ampersand, which must come back
    // unchanged.
    const auto file = run(ana.upload("notes & plans.txt", "text/plain", bytes,
                                     [&](std::uint64_t total) { progress = total; }));
    ASSERT_TRUE(file) << file.error().display();
    EXPECT_EQ(file->name, "notes & plans.txt");
    EXPECT_EQ(file->mime, "text/plain");
    EXPECT_EQ(file->size, bytes.size());
    EXPECT_EQ(progress, bytes.size());

    const auto fetched = run(ana.fetch_file(file->id, std::nullopt));
    ASSERT_TRUE(fetched) << fetched.error().display();
    EXPECT_EQ(*fetched, bytes);

    const auto design = channel_named(ana, "product-design");
    ana.open_channel(design);
    ASSERT_TRUE(wait_until([&] { return loaded(ana, design); }));
    // The last argument lists the attached files. It takes the record that the upload returned,
    // and the message must then carry the same file id.
    ana.send_inner(design, "See the notes", std::nullopt, false, {*file});
    ASSERT_TRUE(wait_until([&] { return in_window(ana, design, "See the notes"); }));
    const auto message = *in_window(ana, design, "See the notes");
    ASSERT_EQ(message.files.size(), 1u);
    EXPECT_EQ(message.files[0].id, file->id);
}

TEST_F(DevServerTest, FileErrors) {
    Client& ana = connect("ana@tamsel.test");
    // An id that belongs to no upload. The refusal arrives as an answer from the server, hence the
    // kind Rpc.
    const auto unknown = run(ana.fetch_file(ids::FileId(ids::UuidBytes{}), std::nullopt));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind, ClientError::Kind::Rpc);
    EXPECT_EQ(unknown.error().display(), "not found: file");

    // One byte more than 64 MiB, which is 67,108,865 bytes.
    std::vector<std::uint8_t> too_big(64 * 1024 * 1024 + 1);
    const auto refused = run(ana.upload("big.bin", "application/octet-stream", std::move(too_big),
                                        [](std::uint64_t) {}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ClientError::Kind::Rpc);
    EXPECT_EQ(refused.error().display(),
              "invalid request: That file is larger than this server accepts.");

    // The server goes on after refusing.
    const auto small = run(ana.upload("a.txt", "text/plain", {1, 2, 3}, [](std::uint64_t) {}));
    EXPECT_TRUE(small);
}

TEST_F(DevServerTest, UnknownTokenIsRefused) {
    // start() takes the token itself, where connect() takes an address. The same refusal is then
    // checked on three ways in: the engine's connection, the account call and the file download.
    Client& stranger = start("not-a-token");
    EXPECT_TRUE(wait_until([&] { return stranger.status() == tamsel_core::client::kSignedOut; }));
    const auto me = run(tamsel_core::account::me(server_.base_url(), "not-a-token"));
    ASSERT_FALSE(me);
    EXPECT_EQ(me.error().display(), "not signed in");
    // This id names no file either, yet the answer is about signing in: the token is judged before
    // the file is looked up.
    const auto file = run(stranger.fetch_file(ids::FileId(ids::UuidBytes{}), std::nullopt));
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().display(), "not signed in");
}

TEST_F(DevServerTest, RevokedTokenEndsSignedOut) {
    const auto [user, token] = sign_in("ana@tamsel.test");
    Client& first = start(token);
    Client& second = start(token);
    // Both engines must be connected before the sign-out. Otherwise the first could be refused on
    // its first attempt, and the end of a running connection would go untested.
    ASSERT_TRUE(wait_until([&] {
        return first.status() == tamsel_core::client::kConnected &&
               second.status() == tamsel_core::client::kConnected;
    }));
    // Shows that the token works beforehand, so the failure at the end is due to the sign-out.
    const auto me = run(tamsel_core::account::me(server_.base_url(), token));
    ASSERT_TRUE(me);
    EXPECT_EQ(me->id, user.id);

    // Signing out one engine revokes the token; the other one's connection ends and the
    // server refuses it when it comes back.
    tamsel_testing::run_on(app_.context, second.sign_out());
    EXPECT_TRUE(wait_until([&] { return first.status() == tamsel_core::client::kSignedOut; }));
    EXPECT_FALSE(run(tamsel_core::account::me(server_.base_url(), token)));
}

TEST_F(DevServerTest, NewAddressBecomesANewPerson) {
    Client& ana = connect("ana@tamsel.test");
    const auto before = ana.store()->users.size();
    // Name and handle come from the part before the @: "Zoe.Quinn" gives the name "Zoe Quinn" and
    // the handle "zoe.quinn".
    Client& zoe = connect("Zoe.Quinn@Example.test");
    EXPECT_EQ(zoe.store()->me->name, "Zoe Quinn");
    EXPECT_EQ(zoe.store()->me->handle, "zoe.quinn");
    ASSERT_EQ(zoe.store()->channels.size(), 1u);
    EXPECT_EQ(zoe.store()->channels[0].channel.name, "general");
    // Those already connected learn of the newcomer.
    EXPECT_TRUE(wait_until([&] { return ana.store()->users.size() == before + 1; }));
    // The same address, in any case, is the same person.
    const auto again = sign_in("zoe.quinn@example.test");
    EXPECT_EQ(again.first.id, zoe.store()->me->id);
}

TEST_F(DevServerTest, ReleaseIsAnnouncedOnlyWhenGiven) {
    // Two levels: the outer result says whether the server answered, the inner optional whether
    // there is a release. Without one the request still succeeds.
    const auto none = run(tamsel_core::account::latest_release(server_.base_url()));
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());

    auto with_release = config();
    with_release.release = tamsel_devserver::parse_release("1.2.0:42:https://tamsel.test/dl");
    ASSERT_TRUE(with_release.release);
    tamsel_devserver::DevServer announcing(with_release);
    const auto release = run(tamsel_core::account::latest_release(announcing.base_url()));
    ASSERT_TRUE(release);
    ASSERT_TRUE(release->has_value());
    EXPECT_EQ((*release)->version, "1.2.0");
    EXPECT_EQ((*release)->build, 42u);
    EXPECT_EQ((*release)->download_url, "https://tamsel.test/dl");
}

TEST(ParseRelease, Forms) {
    // Refused in turn: no build or address, a build that is no number, an empty version and an
    // empty address.
    EXPECT_FALSE(tamsel_devserver::parse_release("1.0"));
    EXPECT_FALSE(tamsel_devserver::parse_release("1.0:x:https://a"));
    EXPECT_FALSE(tamsel_devserver::parse_release(":1:https://a"));
    EXPECT_FALSE(tamsel_devserver::parse_release("1.0:1:"));
    const auto r = tamsel_devserver::parse_release("2.0:7:http://h:8080/x");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->download_url, "http://h:8080/x");
}

}  // namespace engine_test
}  // namespace devserver_testing
