// Rooms on a real media server: the test program moves into a network namespace of its own (lo
// up, a veth holding 127.0.0.2/32, the address the media server gathers on) before anything
// else runs, and each test starts the media server there from testing/media. Skipped with a
// message where the media server, ip or namespaces are missing.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <nlohmann/json.hpp>

#include "media_link.hpp"
#include "support.hpp"
#include "tamsel_media/publish.hpp"
#include "tamsel_media/room/janus.hpp"
#include "tamsel_media/synthetic.hpp"

extern char** environ;

namespace janus_test {
namespace {

using namespace media_support;
namespace fs = std::filesystem;
namespace link = tamsel_devserver::media;
using json = nlohmann::json;
using tamsel_media::PublishedVideo;

constexpr std::uint16_t kPort = 8188;
const std::string kUrl = "ws://127.0.0.1:8188";

std::optional<std::string> g_skipped;

std::optional<fs::path> program(std::string_view name) {
    for (const char* dir :
         {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
        const fs::path candidate = fs::path(dir) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

std::optional<fs::path> media_libraries() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/usr/lib", ec)) {
        const fs::path lib = entry.path() / "janus";
        if (fs::exists(lib / "plugins" / "libjanus_videoroom.so")) return lib;
    }
    if (fs::exists("/usr/lib/janus/plugins/libjanus_videoroom.so")) return "/usr/lib/janus";
    return std::nullopt;
}

pid_t spawn(const fs::path& file, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&quiet, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, file.c_str(), &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    return failed ? -1 : pid;
}

int run_to_end(const fs::path& file, const std::vector<std::string>& args) {
    const pid_t pid = spawn(file, args);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out);
}

// The whole process, still on one thread, moves into a namespace of its own; without the right
// to, a user namespace lends it (as `unshare -rn` does).
std::optional<std::string> enter_namespace() {
    const auto ip = program("ip");
    if (!program("janus") || !media_libraries())
        return "the media server (Debian's janus) is not installed";
    if (!ip) return "ip (iproute2) is not installed";
    if (unshare(CLONE_NEWNET) != 0) {
        const uid_t uid = getuid();
        const gid_t gid = getgid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
            return std::string("no network namespace of our own: ") + std::strerror(errno);
        write_file("/proc/self/setgroups", "deny");
        write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
        write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"ip", "link", "set", "lo", "up"},
          {"ip", "link", "add", "tamsel0", "type", "veth", "peer", "name", "tamsel1"},
          {"ip", "addr", "add", "127.0.0.2/32", "dev", "tamsel0"},
          {"ip", "link", "set", "tamsel0", "up"},
          {"ip", "link", "set", "tamsel1", "up"}}) {
        if (run_to_end(*ip, args) != 0)
            return "setting up the namespace failed at: ip " + args[1] + " " + args[2];
    }
    return std::nullopt;
}

std::string base64url(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t bits = 0;
    int held = 0;
    for (unsigned char c : bytes) {
        bits = (bits << 8) | c;
        held += 8;
        while (held >= 6) {
            held -= 6;
            out.push_back(kAlphabet[(bits >> held) & 63]);
        }
    }
    if (held > 0) out.push_back(kAlphabet[(bits << (6 - held)) & 63]);
    return out;
}

std::string random_text() {
    std::random_device random;
    std::string out;
    for (int i = 0; i < 16; ++i) out.push_back(static_cast<char>(random()));
    return base64url(out);
}

std::string make_token(const std::string& room, const std::string& identity,
                       const std::string& name) {
    const json body{{"room", room}, {"identity", identity}, {"name", name}};
    return "tamsel1." + base64url(body.dump()) + "." + random_text();
}

bool port_open(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

struct Folder {
    fs::path path;
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "tamsel-janus-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// The media server from testing/media, and a room on it that admits the tokens made for it.
class JanusTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (g_skipped) GTEST_SKIP() << *g_skipped;
        key_ = random_text();
        const auto lib = media_libraries();
        for (const char* name :
             {"janus.jcfg", "janus.plugin.videoroom.jcfg", "janus.transport.websockets.jcfg"}) {
            std::ifstream in(fs::path(TAMSEL_MEDIA_CONFIG) / (std::string(name) + ".in"));
            std::stringstream text;
            text << in.rdbuf();
            std::string config = text.str();
            for (const auto& [from, to] :
                 {std::pair<std::string, std::string>{"@CONFIG@", dir_.path.string()},
                  {"@LIB@", lib->string()},
                  {"@PORT@", std::to_string(kPort)},
                  {"@ADMIN_KEY@", key_}}) {
                for (auto at = config.find(from); at != std::string::npos;
                     at = config.find(from, at + to.size()))
                    config.replace(at, from.size(), to);
            }
            std::ofstream(dir_.path / name) << config;
        }
        janus_ = spawn(*program("janus"), {"janus", "-N", "-F", dir_.path.string(), "-C",
                                           (dir_.path / "janus.jcfg").string(), "-L",
                                           (dir_.path / "janus.log").string()});
        ASSERT_GT(janus_, 0);
        ASSERT_TRUE(tamsel_testing::wait_until([] { return port_open(kPort); }))
            << "the media server did not come up; see " << dir_.path / "janus.log";
        admin_ = link::Link::open(*link::parse_endpoint(kUrl));
    }

    void TearDown() override {
        admin_.reset();
        stop_janus();
    }

    void stop_janus() {
        if (janus_ <= 0) return;
        kill(janus_, SIGTERM);
        waitpid(janus_, nullptr, 0);
        janus_ = -1;
    }

    // A token of `identity` that the room admits; the room is made on first use.
    std::string admit(const std::string& identity, const std::string& name) {
        const std::string token = make_token(kRoom, identity, name);
        if (!made_) {
            admin_->create_room({kRoom, "test", kSecret, key_, {token}});
            made_ = true;
        } else {
            admin_->allow(kRoom, kSecret, token);
        }
        return token;
    }

    Member enter(const std::string& identity, const std::string& name) {
        return join(*connector_, kUrl, admit(identity, name), {true, true});
    }

    static constexpr const char* kRoom = "3f0c1f6e-0000-4000-8000-000000000001";
    static constexpr const char* kSecret = "room-secret";
    std::shared_ptr<room::Connector> connector_ = room::janus_connector({true});
    std::unique_ptr<link::Link> admin_;

  private:
    Folder dir_;
    std::string key_;
    pid_t janus_ = -1;
    bool made_ = false;
};

constexpr const char* kAna = "a0000000-0000-4000-8000-00000000000a";
constexpr const char* kBen = "b0000000-0000-4000-8000-00000000000b";

tamsel_media::Outcome send(room::Room& r, std::string topic, std::string_view text,
                           std::vector<std::string> to = {}) {
    return await<std::monostate>([&](auto done) {
        r.publish_data({bytes(text), std::move(topic), true, std::move(to)}, done);
    });
}

// Data reaches only those whose subscription is up; the first message after someone joins is
// sent again until it arrives.
std::vector<room::DataReceived> deliver(room::Room& from, const Member& to, std::string topic,
                                        std::string_view text) {
    int polls = 0;
    const bool arrived = tamsel_testing::wait_until(
        [&] {
            if (polls++ % 50 == 0) {
                EXPECT_TRUE(send(from, topic, text).ok());
            }
            return !to.log->of<room::DataReceived>().empty();
        },
        std::chrono::seconds(20));
    EXPECT_TRUE(arrived);
    return to.log->of<room::DataReceived>();
}

TEST_F(JanusTest, TwoParticipantsSeeEachOtherAndExchangeData) {
    auto ana = enter(kAna, "Ana Sousa");
    ASSERT_TRUE(ana.room);
    auto ben = enter(kBen, "Ben");
    ASSERT_TRUE(ben.room);
    EXPECT_EQ(ben.room->local_identity(), kBen);
    ASSERT_EQ(ben.room->remote_participants().size(), 1u);
    EXPECT_EQ(ben.room->remote_participants()[0].identity, kAna);
    EXPECT_EQ(ben.room->remote_participants()[0].name, "Ana Sousa");
    auto came = ana.log->wait_for<room::ParticipantConnected>();
    EXPECT_EQ(came[0].participant.identity, kBen);
    EXPECT_EQ(came[0].participant.name, "Ben");

    auto at_ben = deliver(*ana.room, ben, "tamsel.react", "👍");
    ASSERT_FALSE(at_ben.empty());
    EXPECT_EQ(at_ben[0].topic, "tamsel.react");
    EXPECT_EQ(at_ben[0].payload, bytes("👍"));
    ASSERT_TRUE(at_ben[0].sender);
    EXPECT_EQ(at_ben[0].sender->identity, kAna);

    auto at_ana = deliver(*ben.room, ana, "other.topic", "");
    ASSERT_FALSE(at_ana.empty());
    EXPECT_EQ(at_ana[0].topic, "other.topic");
    EXPECT_TRUE(at_ana[0].payload.empty());
    ASSERT_TRUE(at_ana[0].sender);
    EXPECT_EQ(at_ana[0].sender->identity, kBen);

    // Only everyone: the relay cannot pick recipients.
    auto picked = send(*ana.room, "tamsel.react", "👍", {kBen});
    ASSERT_FALSE(picked.ok());
    EXPECT_EQ(picked.error(), "unsupported destination");
    EXPECT_FALSE(send(*ana.room, "big", std::string(70 * 1024, 'x')).ok());

    EXPECT_TRUE(await<std::monostate>([&](auto done) {
                    ana.room->set_attributes({{"hand", "1"}}, done);
                }).ok());
    auto changed = ben.log->wait_for<room::AttributesChanged>();
    EXPECT_EQ(changed[0].participant.identity, kAna);
    EXPECT_EQ(changed[0].participant.attributes.at("hand"), "1");
    EXPECT_EQ(changed[0].participant.name, "Ana Sousa");

    ben.leave();
    auto gone = ana.log->wait_for<room::ParticipantDisconnected>();
    EXPECT_EQ(gone[0].participant.identity, kBen);
    EXPECT_TRUE(ana.room->remote_participants().empty());
    ana.leave();
    EXPECT_EQ(ana.log->of<room::Closed>().size(), 1u);
}

TEST_F(JanusTest, CameraAndMicrophoneArriveAndAMuteDropsThePicture) {
    auto ana = enter(kAna, "Ana");
    auto ben = enter(kBen, "Ben");
    ASSERT_TRUE(ana.room && ben.room);

    auto device = connector_->create_audio_device();
    ASSERT_TRUE(device.ok()) << device.error();
    auto mic = room::LocalTrack::audio("microphone", *device);
    auto mic_published = await<room::Publication>([&](auto done) {
        ana.room->publish_track(mic, {room::TrackSource::microphone, std::nullopt, false}, done);
    });
    ASSERT_TRUE(mic_published.ok()) << mic_published.error();
    auto camera =
        await<PublishedVideo>([&](auto done) { tamsel_media::publish_camera(*ana.room, done); });
    ASSERT_TRUE(camera.ok()) << camera.error();
    EXPECT_EQ(camera->track->sid().empty(), false);
    auto picture = tamsel_media::synthetic::start(camera->source, 320, 180);
    ASSERT_TRUE(picture.ok());

    ASSERT_TRUE(
        tamsel_testing::wait_until([&] { return ben.log->of<room::TrackSubscribed>().size() >= 2; },
                                   std::chrono::seconds(20)));
    std::shared_ptr<tamsel_media::VideoStream> video;
    bool audio = false;
    for (auto& s : ben.log->of<room::TrackSubscribed>()) {
        EXPECT_EQ(s.participant.identity, kAna);
        if (s.publication.kind == room::TrackKind::video) {
            EXPECT_EQ(s.publication.source, room::TrackSource::camera);
            EXPECT_EQ(s.publication.sid, camera->track->sid());
            video = s.video;
        } else {
            audio = s.publication.source == room::TrackSource::microphone;
        }
    }
    EXPECT_TRUE(audio);
    ASSERT_TRUE(video);

    int frames = 0;
    std::uint32_t width = 0;
    for (int i = 0; i < 90; ++i) {
        auto slot = std::make_shared<Slot<std::optional<tamsel_media::VideoFrame>>>();
        video->next([slot](auto f) { slot->set(std::move(f)); });
        auto frame = slot->take();
        if (!frame) break;
        width = frame->buffer.width();
        ++frames;
    }
    EXPECT_EQ(frames, 90);
    EXPECT_EQ(width, 320u);

    ana.room->set_muted(*camera->track, true);
    auto muted = ben.log->wait_for<room::TrackMuted>();
    EXPECT_EQ(muted[0].participant.identity, kAna);
    EXPECT_EQ(muted[0].publication.source, room::TrackSource::camera);
    EXPECT_TRUE(video->muted());

    ana.leave();
    EXPECT_TRUE(tamsel_testing::wait_until([&] { return video->ended(); }));
    ben.log->wait_for<room::ParticipantDisconnected>();
    EXPECT_GE(ben.log->of<room::TrackUnsubscribed>().size(), 2u);
    ben.leave();
}

TEST_F(JanusTest, AWrongTokenDoesNotConnect) {
    admit(kAna, "Ana");
    auto result = await<std::shared_ptr<room::Room>>([&](auto done) {
        connector_->connect(
            kUrl, make_token(kRoom, kBen, "Ben"), {}, [](room::Event) {}, done);
    });
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().find("refused"), std::string::npos) << result.error();
    // Nothing of the token reaches the text.
    EXPECT_EQ(result.error().find("tamsel1."), std::string::npos);

    for (const auto& [url, token, error] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {kUrl, "not a token", "invalid media token"},
             {"http://127.0.0.1:8188", make_token(kRoom, kBen, "Ben"), "unsupported media address"},
             {"ws://127.0.0.1:1", make_token(kRoom, kBen, "Ben"), ""},
         }) {
        auto r = await<std::shared_ptr<room::Room>>([&](auto done) {
            connector_->connect(
                url, token, {}, [](room::Event) {}, done);
        });
        ASSERT_FALSE(r.ok()) << url;
        if (!error.empty()) {
            EXPECT_EQ(r.error(), error);
        }
    }
}

TEST_F(JanusTest, TheServerEndingTheSessionClosesTheRoom) {
    auto ana = enter(kAna, "Ana");
    auto ben = enter(kBen, "Ben");
    ASSERT_TRUE(ana.room && ben.room);
    // A second join of one identity: the older one is kicked out first.
    admin_->kick(kRoom, kSecret, kBen);
    auto kicked = ben.log->wait_for<room::Closed>();
    EXPECT_FALSE(kicked[0].reason.empty());
    ana.log->wait_for<room::ParticipantDisconnected>();
    auto again = enter(kBen, "Ben");
    ASSERT_TRUE(again.room);
    ana.log->wait_for<room::ParticipantConnected>(2);

    stop_janus();
    ana.log->wait_for<room::Closed>();
    again.log->wait_for<room::Closed>();
    // Publishing after the end fails rather than waiting forever.
    EXPECT_FALSE(send(*ana.room, "tamsel.react", "👍").ok());
}

TEST(JanusToken, ReadsTheRoomIdentityAndName) {
    auto token = room::read_token(make_token("r1", "id-1", "Zoë"));
    ASSERT_TRUE(token);
    EXPECT_EQ(token->room, "r1");
    EXPECT_EQ(token->identity, "id-1");
    EXPECT_EQ(token->name, "Zoë");
    for (const std::string& bad : std::vector<std::string>{
             "", "tamsel1.", "tamsel2." + base64url(R"({"room":"r","identity":"i"})") + ".x",
             "tamsel1." + base64url(R"({"room":"r","identity":"i"})"),
             "tamsel1." + base64url("not json") + ".x",
             "tamsel1." + base64url(R"({"room":"r"})") + ".x", "tamsel1.!!!.x"}) {
        EXPECT_FALSE(room::read_token(bad)) << bad;
    }
}

}  // namespace
}  // namespace janus_test

// GLib never frees the table of quarks that it makes while it loads, once GStreamer's quarks
// have outgrown it (readers may still hold the old one); nothing else made at load is taken.
// GLib has no frame pointers: only the slow unwinder sees that the allocation was made there.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:_dl_init\n";
}
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Before any thread exists: every thread from here on lives in the namespace.
    if (!GTEST_FLAG_GET(list_tests)) janus_test::g_skipped = janus_test::enter_namespace();
    return RUN_ALL_TESTS();
}
