// tamsel-devserver: the development server on 127.0.0.1, until SIGINT or SIGTERM.

#include <signal.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "tamsel_core/log.hpp"
#include "tamsel_devserver/dev_server.hpp"

namespace {

// The literal must stay one NUL-terminated string, because `main` passes `kUsage.data()` to
// `fputs` for --help, while `usage_error` prints it by length. The ranges and defaults in the text
// are not derived from anything: when a limit in `main` changes, the text has to be changed with
// it.
constexpr std::string_view kUsage =
    "usage: tamsel-devserver [--port N] [--seed N] [--users N] [--channels N] [--messages N]\n"
    "                        [--chatter SECONDS] [--ready-file PATH] [--release "
    "VERSION:BUILD:URL]\n"
    "                        [--max-upload SIZE] [--delay OP:MS]... [--fail OP:KIND[:TEXT]]...\n"
    "                        [--empty] [--password TEXT] [--sso LABEL]\n"
    "                        [--media-server URL --media-key-file PATH] [--huddle-bot SECONDS]\n"
    "\n"
    "  --port N           listen on 127.0.0.1:N (default 8080; 0 picks a free port)\n"
    "  --seed N           seed of the generated workspace (default 1)\n"
    "  --users N          people in the workspace (default 8, at least 8)\n"
    "  --channels N       channels in the workspace (default 6, at least 6)\n"
    "  --messages N       seeded messages (default 300)\n"
    "  --chatter SECONDS  a seeded person posts every SECONDS seconds\n"
    "  --ready-file PATH  write the port to PATH once listening\n"
    "  --release V:B:URL  announce this release at /api/app/latest\n"
    "  --max-upload SIZE  answer larger uploads 413 (bytes, or with K, M or G; default 64M)\n"
    "  --delay OP:MS      answer the operation OP only after MS milliseconds\n"
    "  --fail OP:KIND[:TEXT]\n"
    "                     refuse the operation OP with the error KIND: forbidden, not_found\n"
    "                     or invalid, with TEXT or a text of the server's; unauthenticated\n"
    "                     or internal, without\n"
    "  --empty            start without a workspace: the first person sets it up\n"
    "  --password TEXT    the password of every seeded person (default \"tamsel-dev\")\n"
    "  --sso LABEL        offer single sign-on under this label: a page to choose a person\n"
    "  --media-server URL hold huddles on the media server at URL (ws://127.0.0.1:PORT)\n"
    "  --media-key-file PATH\n"
    "                     the key that makes rooms on the media server, read from PATH\n"
    "  --huddle-bot SECONDS\n"
    "                     after SECONDS, a seeded person calls the first user, joins the\n"
    "                     huddle without media and raises a hand\n";

// A size in bytes, with an optional K, M or G for KiB, MiB or GiB.
std::optional<std::size_t> size_value(std::string_view text) {
    // A unit of 1 doubles as the mark for "no suffix found", so the last character is cut off
    // below just when it was K, M or G. For "64M" the unit becomes 1048576 and "64" is left to
    // parse.
    std::size_t unit = 1;
    if (!text.empty()) {
        const char last = text.back();
        if (last == 'K' || last == 'k') unit = std::size_t{1} << 10;
        if (last == 'M' || last == 'm') unit = std::size_t{1} << 20;
        if (last == 'G' || last == 'g') unit = std::size_t{1} << 30;
        if (unit != 1) text.remove_suffix(1);
    }
    std::size_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The whole text has to be digits: "64MB" and "1.5G" leave characters behind, and a lone "K"
    // leaves nothing to parse. The limit of 4 GiB is divided by the unit instead of multiplying
    // `n` first, so a huge number can't overflow before it is compared. With M the limit is 4096,
    // so "4096M" passes and "4097M" is refused.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || n == 0 ||
        n > (std::size_t{4} << 30) / unit)
        return std::nullopt;
    return n * unit;
}

// Parses a whole text as a decimal number between `min` and `max`, both included. The type N sets
// a bound as well: "70000" for a 16-bit port fails in `from_chars` as out of range before the
// comparison with `max`. Spaces, a leading plus and trailing characters are refused, and so is an
// empty text.
template <class N>
std::optional<N> number(std::string_view text, N min, N max) {
    N value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max)
        return std::nullopt;
    return value;
}

// Returns the exit status 2 for `main` to pass on, which keeps a wrong command line apart from a
// failed start, which ends with 1. The precision in the format is needed because a `string_view`
// need not end in a NUL.
int usage_error(std::string_view message) {
    std::fprintf(stderr, "tamsel-devserver: %.*s\n\n%.*s", static_cast<int>(message.size()),
                 message.data(), static_cast<int>(kUsage.size()), kUsage.data());
    return 2;
}

// The first line of a file; none when it cannot be read.
std::optional<std::string> first_line(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    // An empty file gives none, since `getline` reads nothing, but a file that starts with a line
    // break gives an empty string. The caller therefore tests for both. The line break itself is
    // not part of the result.
    if (!in || !std::getline(in, line)) return std::nullopt;
    return line;
}

// Written beside the target and renamed over it, so that a reader never sees half a file.
bool write_ready_file(const std::filesystem::path& path, std::uint16_t port) {
    // The name is extended rather than placed elsewhere, so both files lie in the same directory
    // and the rename doesn't have to cross file systems.
    const std::filesystem::path part = path.string() + ".part";
    {
        // The inner block closes the stream, and so flushes it, before the rename. Without it the
        // target could appear while the port is still in the stream's buffer.
        std::ofstream out(part, std::ios::trunc);
        out << port << '\n';
        if (!out) return false;
    }
    std::error_code ec;
    std::filesystem::rename(part, path, ec);
    return !ec;
}

}  // namespace

int main(int argc, char** argv) {
    tamsel_devserver::Config config;
    std::optional<std::filesystem::path> ready_file;
    std::optional<std::string> media_url;
    std::optional<std::string> media_key;
    // Options are taken from left to right, and one with a value uses up two arguments. A repeated
    // option replaces its earlier value, while --delay and --fail are kept by operation, so they
    // replace just an earlier entry for the same operation.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage.data(), stdout);
            return 0;
        }
        if (arg == "--empty") {
            config.empty = true;
            continue;
        }
        // The options without a value are handled above, as they may stand last. Whatever follows
        // any other option is taken as its value even if it looks like an option: "--seed --users"
        // ends in "bad seed".
        if (i + 1 >= argc) return usage_error("missing value after " + std::string(arg));
        const std::string_view value = argv[++i];
        if (arg == "--port") {
            // 0 is let through and means a free port, so the real port has to be asked of the
            // server once it listens, as is done for the ready file.
            const auto n = number<std::uint16_t>(value, 0, 65535);
            if (!n) return usage_error("bad port");
            config.port = *n;
        } else if (arg == "--seed") {
            const auto n = number<std::uint64_t>(value, 0, UINT64_MAX);
            if (!n) return usage_error("bad seed");
            config.seed = *n;
        } else if (arg == "--users") {
            const auto n = number<std::uint32_t>(value, 8, 1'000'000);
            if (!n) return usage_error("--users takes 8 to 1000000");
            config.users = *n;
        } else if (arg == "--channels") {
            const auto n = number<std::uint32_t>(value, 6, 100'000);
            if (!n) return usage_error("--channels takes 6 to 100000");
            config.channels = *n;
        } else if (arg == "--messages") {
            const auto n = number<std::uint32_t>(value, 0, 10'000'000);
            if (!n) return usage_error("--messages takes 0 to 10000000");
            config.messages = *n;
        } else if (arg == "--chatter") {
            const auto n = number<std::uint32_t>(value, 1, 86'400);
            if (!n) return usage_error("--chatter takes 1 to 86400 seconds");
            config.chatter = std::chrono::seconds(*n);
        } else if (arg == "--ready-file") {
            ready_file = std::filesystem::path(value);
        } else if (arg == "--release") {
            config.release = tamsel_devserver::parse_release(value);
            if (!config.release) return usage_error("--release takes VERSION:BUILD:URL");
        } else if (arg == "--max-upload") {
            const auto n = size_value(value);
            if (!n) return usage_error("--max-upload takes a size from 1 byte to 4G");
            config.max_upload = *n;
        } else if (arg == "--delay") {
            auto delay = tamsel_devserver::parse_delay(value);
            if (!delay) return usage_error("--delay takes OP:MS for a known operation");
            config.delays[delay->first] = delay->second;
        } else if (arg == "--fail") {
            auto failure = tamsel_devserver::parse_failure(value);
            if (!failure) return usage_error("--fail takes OP:KIND[:TEXT] for a known operation");
            config.failures[failure->first] = std::move(failure->second);
        } else if (arg == "--password") {
            if (value.empty()) return usage_error("--password takes a text");
            config.password = std::string(value);
        } else if (arg == "--sso") {
            config.sso = std::string(value);
        } else if (arg == "--media-server") {
            if (!tamsel_devserver::is_media_url(value))
                return usage_error("--media-server takes ws://127.x.x.x:PORT");
            media_url = std::string(value);
        } else if (arg == "--media-key-file") {
            // The key is read here, while the options are parsed, so an unreadable file ends the
            // program before anything is started.
            media_key = first_line(std::filesystem::path(value));
            if (!media_key || media_key->empty())
                return usage_error("--media-key-file takes a readable file holding the key");
        } else if (arg == "--huddle-bot") {
            const auto n = number<std::uint32_t>(value, 0, 86'400);
            if (!n) return usage_error("--huddle-bot takes 0 to 86400 seconds");
            config.huddle_bot = std::chrono::seconds(*n);
        } else {
            return usage_error("unknown option " + std::string(arg));
        }
    }

    // Checked after the loop so that the two options may come in either order. Past this line both
    // are set or neither is, which is why the next line may read the key after testing just the
    // URL.
    if (media_url.has_value() != media_key.has_value())
        return usage_error("--media-server and --media-key-file go together");
    if (media_url) config.media = tamsel_devserver::MediaServer{*media_url, *media_key};
    if (config.huddle_bot && !config.media) return usage_error("--huddle-bot needs a media server");

    tamsel_core::log::install();
    // Every thread started from here on leaves these signals to the wait below.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Has to come before the server is made, since a new thread inherits the mask of the one that
    // starts it. A thread with SIGINT unblocked could receive it with the default action, which
    // ends the process without running destructors.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    // Held in an optional so that it can be constructed inside the `try`, outlive it, and be
    // destroyed at a chosen moment below. It is declared after `config` and therefore goes first
    // on an early return.
    std::optional<tamsel_devserver::DevServer> server;
    try {
        server.emplace(config);
    } catch (const std::exception& e) {
        tamsel_core::log::error("tamsel_devserver", "cannot listen",
                                {{"port", config.port}, {"err", e.what()}});
        return 1;
    }
    tamsel_core::log::info("tamsel_devserver", "listening", {{"url", server->base_url()}});
    // Written after the constructor has succeeded, so whoever waits for the file can connect as
    // soon as it appears, and finds the port in use even when --port was 0.
    if (ready_file && !write_ready_file(*ready_file, server->port())) {
        tamsel_core::log::error("tamsel_devserver", "writing the ready file failed",
                                {{"path", ready_file->string()}});
        return 1;
    }
    int received = 0;
    // A signal that came since the mask was set has stayed pending and is taken at once, so a stop
    // requested during the start isn't lost.
    sigwait(&signals, &received);
    tamsel_core::log::info("tamsel_devserver", "stopping");
    // Destroyed before `main` returns, with the signals still blocked: a second SIGINT doesn't cut
    // the shutdown short.
    server.reset();
    return 0;
}
