// The switches that make requests slow or refused, passwords, the upload limit and the sizes
// of uploaded pictures.

#include <atomic>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "png.hpp"
#include "replies.hpp"
#include "tamsel_testing/hex.hpp"

namespace devserver_testing {
namespace switches_test {

using namespace std::chrono_literals;
using tamsel_devserver::Failure;
using tamsel_testing::hex;
using tamsel_testing::wait_until;
namespace op = rpc::op;
namespace res = rpc::response;

// A test against a server of its own configuration, beside the fixture's.
class SwitchesTest : public RepliesTest {
  protected:
    // Does for a given server what connect does for the fixture's. The client still goes into
    // clients_, so the fixture shuts it down and the returned reference lasts for the whole test.
    // The "own-" prefix keeps its cache apart from the "engine-" files in the same directory.
    Client& connect_to(const tamsel_devserver::DevServer& server, const std::string& email) {
        const auto signed_in =
            run(tamsel_core::client::login_dev(server.base_url(), email, quick()));
        EXPECT_TRUE(signed_in);
        Client& c = clients_.emplace_back(Client::start_with_cache(
            server.base_url(), signed_in ? signed_in->second : "",
            dir_.path / ("own-" + std::to_string(clients_.size()) + ".sqlite"), quick()));
        EXPECT_TRUE(wait_until([&] { return c.status() == tamsel_core::client::kConnected; }));
        return c;
    }
};

// Both parsers take one line of text that starts with an operation name, and give back nothing
// when any part of it is malformed.
TEST(SwitchesParseTest, DelaysAndFailures) {
    using tamsel_devserver::parse_delay;
    using tamsel_devserver::parse_failure;
    EXPECT_EQ(parse_delay("create_channel:1500"), std::pair(std::string("create_channel"), 1500ms));
    // In order: no number, an empty number, a negative one, a number with a unit, an unknown
    // operation and a missing one.
    for (const char* bad : {"create_channel", "create_channel:", "create_channel:-1",
                            "create_channel:1s", "format_disk:10", ":10"})
        EXPECT_FALSE(parse_delay(bad)) << bad;

    struct Case {
        const char* text;
        std::optional<Failure> failure;
    };
    // Only the first two colons separate, so "invalid:a:b" keeps "a:b" as its message. A code
    // without text gets a standard message, except internal and unauthenticated, which stay empty.
    // Text after internal is rejected, as are an empty text after the second colon, a capitalised
    // code, a missing code and an unknown operation.
    const Case cases[] = {
        {"leave_channel:forbidden:Not today.", Failure{"forbidden", "Not today."}},
        {"leave_channel:invalid:a:b", Failure{"invalid", "a:b"}},
        {"leave_channel:not_found",
         Failure{"not_found", "The development server refused this on purpose."}},
        {"leave_channel:internal", Failure{"internal", ""}},
        {"leave_channel:unauthenticated", Failure{"unauthenticated", ""}},
        {"leave_channel:internal:text", std::nullopt},
        {"leave_channel:forbidden:", std::nullopt},
        {"leave_channel:Forbidden:x", std::nullopt},
        {"leave_channel", std::nullopt},
        {"leave_the_channel:forbidden:x", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_failure(c.text);
        // After this, either both sides have a value or neither does, so the checks below can
        // dereference both.
        ASSERT_EQ(parsed.has_value(), c.failure.has_value()) << c.text;
        if (!parsed) continue;
        EXPECT_EQ(parsed->first, "leave_channel");
        EXPECT_EQ(parsed->second.code, c.failure->code) << c.text;
        EXPECT_EQ(parsed->second.message, c.failure->message) << c.text;
    }
}

// Switches are keyed by operation name and handed over when the server is constructed, so this
// test needs a server of its own.
TEST_F(SwitchesTest, FailuresAndDelaysPerOperation) {
    auto switched = config();
    switched.failures["create_channel"] = Failure{"forbidden", "No new channels today."};
    switched.failures["list_pins"] = Failure{"internal", ""};
    // Ten minutes, far longer than the test runs, so this request can't be answered before the
    // check that it is still waiting.
    switched.delays["list_channels"] = 600s;
    switched.delays["list_members"] = 10ms;
    // leave_channel has both a delay and a failure, which checks that a delayed request is still
    // refused with the configured reply.
    switched.delays["leave_channel"] = 10ms;
    switched.failures["leave_channel"] = Failure{"invalid", "Later."};
    tamsel_devserver::DevServer server(switched);
    Client& ana = connect_to(server, "ana@tamsel.test");
    const auto design = channel_named(ana, "product-design");

    EXPECT_EQ(refusal_of(ana, op::CreateChannel{"new", "", false, {}}),
              refused("forbidden", "No new channels today."));
    EXPECT_EQ(refusal_of(ana, op::ListPins{design}), refused("internal", ""));
    EXPECT_EQ(refusal_of(ana, op::LeaveChannel{design}), refused("invalid", "Later."));

    // A delayed request holds back neither the connection nor the requests after it.
    std::atomic<bool> browsed = false;
    // Started without waiting, unlike run, so the test can send more requests while this one is
    // pending. The lambda refers to ana and browsed by reference, so both must outlive the
    // coroutine.
    boost::asio::co_spawn(
        app_.context,
        [&]() -> boost::asio::awaitable<void> {
            co_await ana.request(op::ListChannels{});
            // Reached however the request ends, as its result is ignored.
            browsed = true;
        },
        boost::asio::detached);
    // list_members has its own short delay and is still answered while the earlier request waits.
    EXPECT_EQ(ok<res::Members>(ana, op::ListMembers{design}).members.size(), 5u);
    // Asks for just one message from the end, so older ones must remain before it.
    EXPECT_TRUE(ok<res::Messages>(ana, op::ListMessages{design, rpc::anchor::Latest{}, 1})
                    .page.has_more_before);
    EXPECT_FALSE(browsed);
    // Shutting down drops what is still waiting.
    ana.shutdown();
    // Also keeps browsed alive until the coroutine has written to it. Returning earlier would
    // leave it with a dangling reference.
    EXPECT_TRUE(wait_until([&] { return browsed.load(); }));
}

// Covers an account without a password on the fixture's server, then accounts that share a
// configured one on a second server. The steps for ana build on each other: each successful change
// sets the password the next step must give.
TEST_F(SwitchesTest, ChangingThePassword) {
    // A person who came through the development sign-in has no password to change.
    Client& newcomer = connect("newcomer@tamsel.test");
    EXPECT_EQ(refusal_of(newcomer, op::ChangePassword{"anything", "something new"}),
              refused("forbidden", "This account signs in without a password."));

    auto with_password = config();
    with_password.password = "seeded secret";
    tamsel_devserver::DevServer server(with_password);
    Client& ana = connect_to(server, "ana@tamsel.test");
    EXPECT_EQ(refusal_of(ana, op::ChangePassword{"wrong", "something new"}),
              refused("forbidden", "That isn't your current password."));
    // The current password is right here, so the refusal comes from the new one: "short" has 5
    // characters and 8 are needed.
    EXPECT_EQ(refusal_of(ana, op::ChangePassword{"seeded secret", "short"}),
              refused("invalid", "A password needs at least 8 characters."));
    ok<res::Done>(ana, op::ChangePassword{"seeded secret", "something new"});
    // The password that worked one step earlier is now refused, so the change replaced it rather
    // than adding a second.
    EXPECT_EQ(refusal_of(ana, op::ChangePassword{"seeded secret", "another one"}),
              refused("forbidden", "That isn't your current password."));
    ok<res::Done>(ana, op::ChangePassword{"something new", "another one"});
    // The others keep the seeded one.
    Client& ben = connect_to(server, "ben@tamsel.test");
    // Works after ana's two changes, so a change touches only the account that made it.
    ok<res::Done>(ben, op::ChangePassword{"seeded secret", "ben's own"});
}

// The limit is inclusive: 4096 bytes pass and 4097 are refused, so the two uploads sit on either
// side of it.
TEST_F(SwitchesTest, UploadsAboveTheLimitAreRefused) {
    auto small = config();
    small.max_upload = 4096;
    tamsel_devserver::DevServer server(small);
    Client& ana = connect_to(server, "ana@tamsel.test");
    const auto fits = run(ana.upload("fits.bin", "application/octet-stream",
                                     std::vector<std::uint8_t>(4096, 7), nullptr));
    // Must stop the test on failure, because the next line reads the uploaded file.
    ASSERT_TRUE(fits) << fits.error().display();
    EXPECT_EQ(fits->size, 4096u);
    const auto over = run(ana.upload("over.bin", "application/octet-stream",
                                     std::vector<std::uint8_t>(4097, 7), nullptr));
    EXPECT_EQ(refusal(over), refused("invalid", "That file is larger than this server accepts."));
}

// Every picture is sent under the same made-up type and name, so the server can take the size only
// from the bytes.
TEST_F(SwitchesTest, PicturesGetTheirSizes) {
    Client& ana = connect("ana@tamsel.test");
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        // Width first, then height. No value means the upload is still accepted, but without a
        // size.
        std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
    };
    const Case cases[] = {
        {"PNG", tamsel_devserver::stripes_png(48, 20, 0xffffff, 0), std::pair(48u, 20u)},
        // An APP0 segment before the baseline frame header (height 0x01e0, width 0x0280).
        {"JPEG",
         hex("ff d8 ff e0 00 10 4a 46 49 46 00 01 01 00 00 01 00 01 00 00"
             " ff c0 00 11 08 01 e0 02 80 03 01 22 00 02 11 01 03 11 01 ff d9"),
         std::pair(640u, 480u)},
        {"progressive JPEG", hex("ff d8 ff c2 00 0b 08 00 10 00 20 01 01 11 00"),
         std::pair(32u, 16u)},
        {"GIF", hex("47 49 46 38 39 61 2c 01 c8 00 f7 00 00"), std::pair(300u, 200u)},
        {"lossy WebP",
         hex("52 49 46 46 24 00 00 00 57 45 42 50 56 50 38 20 18 00 00 00"
             " 30 01 00 9d 01 2a 90 01 2c 01 00 00"),
         std::pair(400u, 300u)},
        // 14-bit fields one below the size: 99 and 49.
        {"lossless WebP",
         hex("52 49 46 46 1a 00 00 00 57 45 42 50 56 50 38 4c 0d 00 00 00 2f 63 40 0c 00"),
         std::pair(100u, 50u)},
        {"extended WebP",
         hex("52 49 46 46 1e 00 00 00 57 45 42 50 56 50 38 58 0a 00 00 00"
             " 10 00 00 00 ff 03 00 ff 01 00"),
         std::pair(1024u, 512u)},
        {"a JPEG cut short", hex("ff d8 ff e0 00 10 4a 46"), std::nullopt},
        {"text", {'G', 'I', 'F'}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto file = run(ana.upload("picture", "image/x-test", c.bytes, nullptr));
        // Applies to the unreadable rows too: a JPEG cut short or a plain text is stored like any
        // other file.
        ASSERT_TRUE(file) << file.error().display();
        if (c.size) {
            EXPECT_EQ(file->width, c.size->first);
            EXPECT_EQ(file->height, c.size->second);
            // A picture whose size was found must also come back with at least one thumbnail
            // entry.
            EXPECT_FALSE(file->thumbs.empty());
        } else {
            // Both must be absent, so a size that was only half read doesn't pass.
            EXPECT_FALSE(file->width);
            EXPECT_FALSE(file->height);
        }
    }
}

}  // namespace switches_test
}  // namespace devserver_testing
