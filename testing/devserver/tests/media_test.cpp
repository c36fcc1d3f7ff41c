// Huddles on a media server that the test starts inside a network namespace of its own, from
// the configuration in testing/media: rooms, tokens, who is in a room, rings and declines, and
// the seeded caller. Skipped with a message where the media server or namespaces are missing.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "huddles.hpp"
#include "media_link.hpp"
#include "replies.hpp"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that children get
// the test's environment.
extern char** environ;

namespace devserver_testing {
namespace media_test {

namespace op = rpc::op;
namespace res = rpc::response;
namespace media = tamsel_devserver::media;
namespace fs = std::filesystem;
using json = nlohmann::json;

// The port has to stay the same as the one written into the media server's configuration for
// @PORT@.
constexpr std::string_view kUrl = "ws://127.0.0.1:8188";

// Searches PATH as a shell would and returns the first executable match: with "/usr/bin:/bin" and
// "ip" it tries /usr/bin/ip and then /bin/ip. Empty entries are skipped, and the built-in list,
// which includes the sbin folders, is used only when PATH is unset.
std::optional<fs::path> program(std::string_view name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/sbin:/usr/bin:/sbin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const fs::path candidate = fs::path(dir) / name;
        if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// The folder that holds the media server's plugins/ and transports/.
std::optional<fs::path> media_libraries() {
    std::error_code ec;
    // With the error code, a folder that cannot be opened gives an empty loop instead of an
    // exception. The loop looks one level down, as in /usr/lib/x86_64-linux-gnu/janus; the plain
    // /usr/lib/janus is tried afterwards.
    for (const auto& entry : fs::directory_iterator("/usr/lib", ec)) {
        const fs::path lib = entry.path() / "janus";
        if (fs::exists(lib / "plugins" / "libjanus_videoroom.so")) return lib;
    }
    if (fs::exists("/usr/lib/janus/plugins/libjanus_videoroom.so")) return "/usr/lib/janus";
    return std::nullopt;
}

// The program's own output goes nowhere: the media server writes its log to a file.
pid_t spawn(const fs::path& file, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // The pointers lead into the caller's strings, which must stay alive until posix_spawn
    // returns. The list has to end with a null pointer.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // File actions run in the order in which they were added. Copying stdout before it points to
    // /dev/null would leave stderr on the test's own output.
    posix_spawn_file_actions_adddup2(&quiet, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, file.c_str(), &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    return failed ? -1 : pid;
}

// Gives the exit status, or -1 when the program could not be started, could not be waited for or
// was ended by a signal. Anything but 0 is thus a failure.
int run_to_end(const fs::path& file, const std::vector<std::string>& args) {
    const pid_t pid = spawn(file, args);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A network namespace with lo up and a veth holding 127.0.0.2/32 (the address the media
// server gathers on), and the media server in it. The test's thread and everything it starts
// from here on live inside; the destructor stops the media server and goes back.
class MediaServerInNamespace {
  protected:
    // Each obstacle leaves its reason in skipped and returns early; SetUp() later turns that into
    // a skipped test. The order matters: a child starts in the network namespace of the thread
    // that creates it, so the namespace is entered before ip and the media server are run.
    MediaServerInNamespace() {
        const auto janus = program("janus");
        const auto ip = program("ip");
        const auto lib = media_libraries();
        if (!janus || !lib) {
            skipped = "the media server (Debian's janus) is not installed";
            return;
        }
        if (!ip) {
            skipped = "ip (iproute2) is not installed";
            return;
        }
        // Opened before unshare, because this descriptor is the way back for the destructor. It is
        // the thread's own entry, as unshare moves only the calling thread, and O_CLOEXEC keeps it
        // out of the programs started later.
        original_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (original_ < 0 || unshare(CLONE_NEWNET) != 0) {
            skipped = std::string("no network namespace of our own: ") + std::strerror(errno);
            return;
        }
        entered_ = true;
        // A new network namespace starts with lo down. The veth pair has to exist before it can
        // take an address, and both ends are set up because a veth has no carrier while its peer
        // is down.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"ip", "link", "set", "lo", "up"},
              {"ip", "link", "add", "tamsel0", "type", "veth", "peer", "name", "tamsel1"},
              {"ip", "addr", "add", "127.0.0.2/32", "dev", "tamsel0"},
              {"ip", "link", "set", "tamsel0", "up"},
              {"ip", "link", "set", "tamsel1", "up"}}) {
            if (run_to_end(*ip, args) != 0) {
                // Names the step by two words of the command, for example "ip addr add".
                skipped = "setting up the namespace failed at: ip " + args[1] + " " + args[2];
                return;
            }
        }
        // Made afresh for each fixture. The same key goes into the media server's configuration
        // here and into the development server's in with_media(), and the two have to match.
        key = tamsel_devserver::random_token();
        for (const char* name :
             {"janus.jcfg", "janus.plugin.videoroom.jcfg", "janus.transport.websockets.jcfg"}) {
            std::ifstream in(fs::path(TAMSEL_MEDIA_CONFIG) / (std::string(name) + ".in"));
            std::stringstream text;
            text << in.rdbuf();
            std::string config = text.str();
            for (const auto& [from, to] :
                 {std::pair<std::string, std::string>{"@CONFIG@", dir_.path.string()},
                  {"@LIB@", lib->string()},
                  {"@PORT@", "8188"},
                  {"@ADMIN_KEY@", key}}) {
                // The search resumes after the inserted text, so a value that itself contained the
                // placeholder could not cause an endless loop. With "@PORT@" at position 10,
                // "8188" is put there and the search goes on from 14.
                for (auto at = config.find(from); at != std::string::npos;
                     at = config.find(from, at + to.size()))
                    config.replace(at, from.size(), to);
            }
            // The temporary stream is closed at the end of this statement, so the files are
            // completely written before the media server reads them.
            std::ofstream(dir_.path / name) << config;
        }
        janus_ = spawn(*janus, {"janus", "-N", "-F", dir_.path.string(), "-C",
                                (dir_.path / "janus.jcfg").string(), "-L",
                                (dir_.path / "janus.log").string()});
        // A started process does not yet accept connections, so a link is tried until one opens,
        // for up to a minute. A MediaError means not yet; if the start itself failed there is no
        // waiting at all.
        const bool up = janus_ > 0 && tamsel_testing::wait_until(
                                          [&] {
                                              try {
                                                  return media::Link::open(endpoint()) != nullptr;
                                              } catch (const media::MediaError&) {
                                                  return false;
                                              }
                                          },
                                          std::chrono::seconds(60));
        // This is a failure and not a skip: the media server is installed and the namespace
        // stands, so it was expected to run.
        if (!up) ADD_FAILURE() << "the media server did not come up; see its log in " << dir_.path;
    }

    ~MediaServerInNamespace() {
        // Waiting after the signal reaps the child and makes sure it has ended before dir_, which
        // holds its configuration and log, is destroyed.
        if (janus_ > 0) {
            kill(janus_, SIGTERM);
            waitpid(janus_, nullptr, 0);
        }
        // The thread may go on to run other tests, which would otherwise stay in this namespace.
        // It happens only if the namespace was really entered.
        if (entered_) setns(original_, CLONE_NEWNET);
        if (original_ >= 0) close(original_);
    }

    // The result is dereferenced unchecked, so kUrl must be an address that parse_endpoint
    // accepts; the MediaEndpoint test has the same one as its first case.
    static media::Endpoint endpoint() { return *media::parse_endpoint(kUrl); }

    // Holds the reason when the set-up could not be done, and is empty otherwise. A media server
    // that was started but never answered does not set it.
    std::optional<std::string> skipped;
    std::string key;

  private:
    TempDir dir_;
    int original_ = -1;
    bool entered_ = false;
    pid_t janus_ = -1;
};

// Decodes base64url without padding. Each character adds 6 bits, and a byte is taken off whenever
// 8 are held: "TWE" is 19, 22, 4 and gives 77 and 97, "Ma", with the last 2 bits dropped. A
// character outside the alphabet, "=" included, gives an empty result, just as empty input does.
std::vector<std::uint8_t> unbase64url(std::string_view text) {
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::vector<std::uint8_t> out;
    std::uint32_t bits = 0;
    int held = 0;
    for (char c : text) {
        const auto v = kAlphabet.find(c);
        if (v == std::string_view::npos) return {};
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        held += 6;
        if (held >= 8) {
            held -= 8;
            // The cast keeps the lowest 8 bits; those above belong to bytes already written.
            out.push_back(static_cast<std::uint8_t>(bits >> held));
        }
    }
    return out;
}

// The order of the bases matters. The namespace and the media server are set up before RepliesTest
// is constructed, and on the way out RepliesTest is destroyed first, while the media server is
// still running.
class MediaTest : public MediaServerInNamespace, public RepliesTest {
  protected:
    explicit MediaTest(std::optional<std::chrono::seconds> bot = std::nullopt)
        : RepliesTest(with_media(bot)) {}

    // Called while RepliesTest is still waiting for its argument, so it may rely on skipped and
    // key from the first base, which are ready by then.
    tamsel_devserver::Config with_media(std::optional<std::chrono::seconds> bot) const {
        auto c = config();
        // When the set-up was skipped the configuration names no media server. The fixture is
        // still constructed in full, and the test is skipped only afterwards, in SetUp().
        if (!skipped) c.media = tamsel_devserver::MediaServer{std::string(kUrl), key};
        c.huddle_bot = bot;
        return c;
    }

    void SetUp() override {
        if (skipped) GTEST_SKIP() << *skipped;
    }

    // Returns a copy of the call's state as the client sees it, or none when no call is running in
    // that channel.
    static std::optional<model::CallState> call_in(const Client& c, const ids::ChannelId& ch) {
        const auto store = c.store();
        const auto it = store->calls.find(ch);
        return it == store->calls.end() ? std::nullopt : std::optional(it->second);
    }

    // Compares the whole list, order included. An empty list stands for a running call with nobody
    // in it, which is not the same as no call: that gives false.
    static bool has_participants(const Client& c, const ids::ChannelId& ch,
                                 const std::vector<ids::UserId>& who) {
        const auto call = call_in(c, ch);
        return call && call->participants == who;
    }
};

TEST_F(MediaTest, RoomsAdmitTheirTokensAndFollowWhoIsIn) {
    Client& ana = connect("ana@tamsel.test");
    Client& ben = connect("ben@tamsel.test");
    const auto design = channel_named(ana, "product-design");
    const auto ana_id = ana.store()->me->id;

    // This request hands out a token and starts the call, but puts nobody into the room; that
    // takes a join over a media link, as further down.
    const auto first = ok<res::CallToken>(ana, op::JoinCall{design}).token;
    EXPECT_EQ(first.url, kUrl);
    EXPECT_EQ(first.room, design.to_string());
    const std::string text = first.token.value;
    ASSERT_EQ(std::count(text.begin(), text.end(), '.'), 2) << "tamsel1.<claims>.<random>";
    // "tamsel1." is 8 characters long and ends in a dot at index 7, so a search from 8 finds the
    // second dot, the end of the claims.
    const auto dot = text.find('.', 8);
    EXPECT_EQ(text.substr(0, 8), "tamsel1.");
    const auto claims_bytes = unbase64url(text.substr(8, dot - 8));
    // With false as the last argument, bad JSON gives a discarded value instead of an exception,
    // so a broken token shows up as a failed comparison.
    const json claims = json::parse(claims_bytes.begin(), claims_bytes.end(), nullptr, false);
    EXPECT_EQ(claims, (json{{"room", design.to_string()},
                            {"identity", ana_id.to_string()},
                            {"name", ana.store()->me->name}}));
    // 16 bytes are 128 bits, which take 22 base64url characters without padding.
    EXPECT_EQ(unbase64url(text.substr(dot + 1)).size(), 16u);

    // The call is running before anyone reaches the room; a channel's huddle rings nobody.
    ASSERT_TRUE(tamsel_testing::wait_until([&] { return has_participants(ben, design, {}); }));
    EXPECT_EQ(call_in(ben, design)->started_by, ana_id);
    EXPECT_FALSE(ben.store()->ring);
    // Whoever connects later finds the running call in the hello.
    Client& chloe = connect("chloe@tamsel.test");
    EXPECT_TRUE(call_in(chloe, design));

    // This link never joins. It is used to ask about the room without counting as a participant.
    auto watcher = media::Link::open(endpoint());
    EXPECT_TRUE(watcher->room_exists(first.room));
    try {
        // Reaching the line after the join means it was let in, so the refusal has to come as an
        // exception. The temporary link is gone at the end of the statement.
        media::Link::open(endpoint())->join(first.room, "someone", "Someone", "tamsel1.guess");
        ADD_FAILURE() << "a join without an issued token was let in";
    } catch (const media::MediaError& e) {
        EXPECT_EQ(e.code, media::kNotAllowed) << e.what();
    }

    const std::string identity = ana_id.to_string();
    auto laptop = media::Link::open(endpoint());
    laptop->join(first.room, identity, tamsel_devserver::display_text("Ana", false),
                 first.token.value);
    EXPECT_TRUE(
        tamsel_testing::wait_until([&] { return has_participants(ben, design, {ana_id}); }));

    // Joining again as the same person: the older participant makes way.
    const auto second = ok<res::CallToken>(ana, op::JoinCall{design}).token;
    EXPECT_NE(second.token, first.token);
    auto phone = media::Link::open(endpoint());
    phone->join(first.room, identity, tamsel_devserver::display_text("Ana", false),
                second.token.value);
    // Read once, without polling: the older participant has to be out by the time the second join
    // returns, although the laptop's link is still open.
    const auto inside = watcher->participants(first.room);
    ASSERT_EQ(inside.size(), 1u);
    EXPECT_EQ(inside[0].id, identity);

    const auto bens = ok<res::CallToken>(ben, op::JoinCall{design}).token;
    auto ben_in = media::Link::open(endpoint());
    ben_in->join(bens.room, ben.store()->me->id.to_string(),
                 tamsel_devserver::display_text("Ben", false), bens.token.value);
    EXPECT_TRUE(tamsel_testing::wait_until([&] {
        // Ana comes first because the list is compared in order.
        return has_participants(ana, design, {ana_id, ben.store()->me->id});
    }));

    // The room empties: the call ends for everyone and its room is gone.
    phone.reset();
    ben_in.reset();
    laptop.reset();
    EXPECT_TRUE(
        tamsel_testing::wait_until([&] { return !call_in(ben, design) && !call_in(ana, design); }));
    EXPECT_FALSE(watcher->room_exists(first.room));
}

// An earlier run of the server ended without closing its rooms: the media server still has the
// channel's room, with someone in it, when this run makes the call.
TEST_F(MediaTest, ARoomLeftFromAnEarlierRunIsTakenOver) {
    Client& ana = connect("ana@tamsel.test");
    const auto design = channel_named(ana, "product-design");
    const std::string room = design.to_string();
    auto before = media::Link::open(endpoint());
    // The old room carries the secret that room_secret gives for this key and room, the same two
    // inputs that the server under test has. Its only admitted token is one that this server never
    // issued.
    before->create_room(
        {room, "product-design", tamsel_devserver::room_secret(key, room), key, {"tamsel1.old"}});
    auto ghost = media::Link::open(endpoint());
    ghost->join(room, "ghost", tamsel_devserver::display_text("Ghost", false), "tamsel1.old");

    const auto admitted = ok<res::CallToken>(ana, op::JoinCall{design}).token;
    EXPECT_EQ(admitted.room, room);
    auto laptop = media::Link::open(endpoint());
    const std::string identity = ana.store()->me->id.to_string();
    laptop->join(room, identity, tamsel_devserver::display_text("Ana", false),
                 admitted.token.value);
    // The ghost has to be gone even though its link is still open, so it was put out and did not
    // leave by itself.
    const auto inside = before->participants(room);
    ASSERT_EQ(inside.size(), 1u);
    EXPECT_EQ(inside[0].id, identity);
}

TEST_F(MediaTest, ConversationsRingUntilAnsweredOrDeclined) {
    Client& ana = connect("ana@tamsel.test");
    Client& ben = connect("ben@tamsel.test");
    Client& dario = connect("dario@tamsel.test");
    const auto ana_id = ana.store()->me->id;
    const auto ben_id = ben.store()->me->id;
    const auto dario_id = dario.store()->me->id;
    // One other person gives a direct conversation; two, in the next call, give a group. The ids
    // are taken from the replies, so there is no need to wait for the stores.
    const auto dm = ok<res::Channel>(ana, op::OpenConversation{{ben_id}}).state.channel.id;
    const auto group =
        ok<res::Channel>(ana, op::OpenConversation{{ben_id, dario_id}}).state.channel.id;

    // A direct conversation: Ben is rung, and declining tells Ana who declined.
    ok<res::CallToken>(ana, op::JoinCall{dm});
    ASSERT_TRUE(tamsel_testing::wait_until([&] { return ben.store()->ring.has_value(); }));
    EXPECT_EQ(ben.store()->ring->channel, dm);
    EXPECT_EQ(ben.store()->ring->from, ana_id);
    // The ring names the call as well as the channel, and has to match the call that Ben's own
    // store shows as running.
    EXPECT_EQ(ben.store()->ring->call, call_in(ben, dm)->id);
    EXPECT_FALSE(ana.store()->ring);
    ok<res::Done>(ben, op::DeclineCall{dm});
    EXPECT_TRUE(tamsel_testing::wait_until([&] { return !ben.store()->ring; }));
    ASSERT_TRUE(tamsel_testing::wait_until([&] { return ana.store()->ring_stop.has_value(); }));
    EXPECT_EQ(ana.store()->ring_stop->channel, dm);
    EXPECT_EQ(ana.store()->ring_stop->by, ben_id);

    // A group: answering stops only the answerer's ring and is no decline.
    ok<res::CallToken>(ana, op::JoinCall{group});
    // Checking the channel makes sure that this is the group's ring and not a trace of the direct
    // conversation's.
    ASSERT_TRUE(tamsel_testing::wait_until([&] {
        return ben.store()->ring && ben.store()->ring->channel == group && dario.store()->ring;
    }));
    ok<res::CallToken>(ben, op::JoinCall{group});
    EXPECT_TRUE(tamsel_testing::wait_until([&] { return !ben.store()->ring; }));
    ok<res::Done>(dario, op::DeclineCall{group});
    // Ana's store may still hold the stop from the direct conversation, so the wait asks for one
    // in the group. It has to name Dario: Ben's answer, which came earlier, must not be reported
    // as a decline.
    ASSERT_TRUE(tamsel_testing::wait_until(
        [&] { return ana.store()->ring_stop && ana.store()->ring_stop->channel == group; }));
    EXPECT_EQ(ana.store()->ring_stop->by, dario_id);
    EXPECT_TRUE(tamsel_testing::wait_until([&] { return !dario.store()->ring; }));
}

class HuddleBotTest : public MediaTest {
  protected:
    // Zero is still a value and sets huddle_bot; the plain MediaTest passes none and leaves it
    // unset.
    HuddleBotTest() : MediaTest(std::chrono::seconds(0)) {}
};

TEST_F(HuddleBotTest, ASeededPersonCallsRaisesAHandAndHangsUpOnADecline) {
    Client& ana = connect("ana@tamsel.test");
    const auto ana_id = ana.store()->me->id;
    ids::ChannelId dm{};
    ids::UserId caller{};
    ASSERT_TRUE(tamsel_testing::wait_until(
        [&] {
            for (const auto& [channel, call] : ana.store()->calls) {
                // Looks for a call that someone else started and that has exactly one person in
                // it. The two ids are noted on the way out, and the wait succeeds only if that one
                // person is the caller; otherwise it polls again.
                if (call.participants.size() != 1 || call.started_by == ana_id) continue;
                dm = channel;
                caller = call.started_by;
                return call.participants[0] == caller;
            }
            return false;
        },
        std::chrono::seconds(20)));

    auto watcher = media::Link::open(endpoint());
    // A hand is up when the caller's display text is JSON of the form {"a": {"hand": "1"}}. Text
    // that does not parse, or that lacks either key, counts as not raised instead of throwing.
    const auto raised = [&] {
        for (const auto& p : watcher->participants(dm.to_string())) {
            if (p.id != caller.to_string()) continue;
            const json display = json::parse(p.display, nullptr, false);
            return display.is_object() &&
                   display.value("a", json::object()).value("hand", "") == "1";
        }
        return false;
    };
    EXPECT_TRUE(tamsel_testing::wait_until(raised));

    // Nobody but the caller was in the room, so once the caller hangs up on the decline the call
    // ends and its room must be gone too.
    ok<res::Done>(ana, op::DeclineCall{dm});
    EXPECT_TRUE(tamsel_testing::wait_until([&] { return !call_in(ana, dm); }));
    EXPECT_FALSE(watcher->room_exists(dm.to_string()));
}

// Accepted are ws addresses with a literal loopback IP and an explicit port, with or without a
// path. The name localhost is refused although it usually means loopback, and so are port 0 and
// 70000, which is above 65535.
TEST(MediaEndpoint, OnlyLoopbackWebSockets) {
    struct Case {
        const char* url;
        bool accepted;
    };
    for (const auto& [url, accepted] :
         {Case{"ws://127.0.0.1:8188", true}, Case{"ws://127.0.0.2:9000/janus", true},
          Case{"ws://192.0.2.1:8188", false}, Case{"ws://localhost:8188", false},
          Case{"wss://127.0.0.1:8188", false}, Case{"ws://127.0.0.1", false},
          Case{"ws://127.0.0.1:0", false}, Case{"ws://127.0.0.1:70000", false}})
        EXPECT_EQ(media::parse_endpoint(url).has_value(), accepted) << url;
}

}  // namespace media_test
}  // namespace devserver_testing
