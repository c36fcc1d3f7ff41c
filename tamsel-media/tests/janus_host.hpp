/*
 * Runs a real media server as a child process that tests can start, stop and kill.
 * enter_namespace() has to come first, while the process has one thread, since threads and
 * children made later inherit the namespace. A Janus object then owns a temporary folder and a
 * random key: start() fills the configuration templates into the folder, spawns the server and
 * polls its port. make_token() builds what a participant presents on connecting. Set-up failures
 * come back as text, where an empty optional means success, so that a caller can skip with the
 * reason.
 */
#pragma once

// A media server of our own for tests and benchmarks: the process moves into a network
// namespace of its own (lo up, a veth holding 127.0.0.2/32, the address the media server
// gathers on) before any thread exists, and the media server runs there from the files in
// testing/media (TAMSEL_MEDIA_CONFIG). Nothing here leaves that namespace.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <netinet/in.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace janus_host {

namespace fs = std::filesystem;

// Why the program could not enter a namespace of its own; what needs one is skipped then.
inline std::optional<std::string> g_no_namespace;

// Looks through fixed system folders in this order and takes the first executable; PATH is not
// consulted, as it often lacks the sbin folders for ordinary users.
inline std::optional<fs::path> program(std::string_view name) {
    for (const char* dir :
         {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
        const fs::path candidate = fs::path(dir) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

inline std::optional<fs::path> media_libraries() {
    std::error_code ec;
    // Debian keeps libraries one level down, as in /usr/lib/x86_64-linux-gnu/janus. With the error
    // code an unreadable /usr/lib gives an empty loop in place of an exception.
    for (const auto& entry : fs::directory_iterator("/usr/lib", ec)) {
        const fs::path lib = entry.path() / "janus";
        if (fs::exists(lib / "plugins" / "libjanus_videoroom.so")) return lib;
    }
    // The loop appends "janus" to each entry, so it would look for /usr/lib/janus/janus; the plain
    // folder needs a check of its own.
    if (fs::exists("/usr/lib/janus/plugins/libjanus_videoroom.so")) return "/usr/lib/janus";
    return std::nullopt;
}

// Why the media server can't be started here; none when it can.
inline std::optional<std::string> janus_missing() {
    if (!program("janus") || !media_libraries())
        return "the media server (Debian's janus) is not installed";
    return std::nullopt;
}

// Starts `file` with `args`, whose first element is the program's own name (argv[0]). The child's
// pid, or -1; the caller has to wait for the child. argv borrows the strings of `args`, which
// outlive the call.
inline pid_t spawn(const fs::path& file, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    // The order matters: stdout goes to /dev/null first and stderr then copies it. The other way
    // round stderr would keep the terminal.
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&quiet, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, file.c_str(), &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    return failed ? -1 : pid;
}

// The exit code, or -1 when the program could not be started, could not be waited for or was ended
// by a signal.
inline int run_to_end(const fs::path& file, const std::vector<std::string>& args) {
    const pid_t pid = spawn(file, args);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out);
}

// The whole process, still on one thread, moves into a namespace of its own; without the right
// to, a user namespace lends it (as `unshare -rn` does). The reason when it can't.
inline std::optional<std::string> enter_namespace() {
    // Looked up before anything is unshared, so without the tool the process stays where it was.
    const auto ip = program("ip");
    if (!ip) return "ip (iproute2) is not installed";
    if (unshare(CLONE_NEWNET) != 0) {
        // Read before the new user namespace exists: inside it, until the maps are written, both
        // calls would give the overflow id.
        const uid_t uid = getuid();
        const gid_t gid = getgid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
            return std::string("no network namespace of our own: ") + std::strerror(errno);
        // The kernel takes a gid_map from an unprivileged process only after setgroups is denied.
        // Each map line reads inside, outside, count: "0 1000 1" makes user 1000 root in here.
        write_file("/proc/self/setgroups", "deny");
        write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
        write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    }
    // The veth pair must exist before its address and its ends can be set, and a veth has a
    // carrier only once both ends are up. The first failing command ends the set-up.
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

// Base64 with the URL alphabet and no padding. The byte 0xFF gives 255 >> 2 = 63, '_', and leaves
// two bits; these are shifted up by four to 48, 'w', so the result is "_w".
inline std::string base64url(std::string_view bytes) {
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

// 16 random bytes are 128 bits, hence 22 characters of text.
inline std::string random_text() {
    std::random_device random;
    std::string out;
    for (int i = 0; i < 16; ++i) out.push_back(static_cast<char>(random()));
    return base64url(out);
}

// Three parts joined by dots, which the base64url alphabet does not contain, so the parts can be
// split again. The random end makes two tokens for one participant differ.
inline std::string make_token(const std::string& room, const std::string& identity,
                              const std::string& name) {
    const nlohmann::json body{{"room", room}, {"identity", identity}, {"name", name}};
    return "tamsel1." + base64url(body.dump()) + "." + random_text();
}

// True when something accepts a TCP connection on the loopback address; the connection is closed
// again at once.
inline bool port_open(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// Owns a new temporary folder and removes it with all it holds. It can't be copied, as two owners
// would both remove it.
struct Folder {
    fs::path path;
    Folder() {
        // mkdtemp writes the chosen name over the X's, so it needs a string it may change.
        std::string pattern = (fs::temp_directory_path() / "tamsel-janus-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
};

// One media server process with the configuration of testing/media, its WebSocket at
// ws://127.0.0.1:`port`, its administration key `admin_key`.
class Janus {
  public:
    explicit Janus(std::uint16_t port) : port_(port), admin_key_(random_text()) {}
    ~Janus() { stop(); }
    Janus(const Janus&) = delete;
    Janus& operator=(const Janus&) = delete;

    // Starts it and waits until it listens; the reason when it does not.
    std::optional<std::string> start() {
        const auto lib = media_libraries();
        if (!lib) return janus_missing();
        for (const char* name :
             {"janus.jcfg", "janus.plugin.videoroom.jcfg", "janus.transport.websockets.jcfg"}) {
            std::ifstream in(fs::path(TAMSEL_MEDIA_CONFIG) / (std::string(name) + ".in"));
            std::stringstream text;
            text << in.rdbuf();
            std::string config = text.str();
            for (const auto& [from, to] :
                 {std::pair<std::string, std::string>{"@CONFIG@", dir_.path.string()},
                  {"@LIB@", lib->string()},
                  {"@PORT@", std::to_string(port_)},
                  {"@ADMIN_KEY@", admin_key_}}) {
                // The search goes on behind the inserted text, so a value that held the
                // placeholder itself would not be replaced again. With "@PORT@" at 10 and "8188"
                // put in, it resumes at 14.
                for (auto at = config.find(from); at != std::string::npos;
                     at = config.find(from, at + to.size()))
                    config.replace(at, from.size(), to);
            }
            // The temporary stream closes at the end of the statement, so the file is complete
            // before the server is spawned.
            std::ofstream(dir_.path / name) << config;
        }
        pid_ = spawn(*program("janus"), {"janus", "-N", "-F", dir_.path.string(), "-C",
                                         (dir_.path / "janus.jcfg").string(), "-L",
                                         (dir_.path / "janus.log").string()});
        if (pid_ <= 0) return "the media server could not be started";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!port_open(port_) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The loop ends on an open port or on the deadline; this last try tells which.
        if (!port_open(port_))
            return "the media server did not come up; see " + (dir_.path / "janus.log").string();
        return std::nullopt;
    }

    void stop() { end(SIGTERM); }
    // Ends it as a crash would: no goodbye reaches anyone.
    void crash() { end(SIGKILL); }

    std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_); }
    const std::string& admin_key() const { return admin_key_; }

  private:
    // Waits until the process is gone, then forgets the pid. A second call, such as the
    // destructor's after stop(), thus does nothing. The guard matters too: kill with -1 would
    // signal every process this one may signal.
    void end(int signal) {
        if (pid_ <= 0) return;
        ::kill(pid_, signal);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    // The destructor's body runs stop() before members are destroyed, so the server has exited
    // when its folder is removed.
    Folder dir_;
    std::uint16_t port_;
    std::string admin_key_;
    pid_t pid_ = -1;
};

}  // namespace janus_host
