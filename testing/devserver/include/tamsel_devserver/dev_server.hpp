#pragma once

// A stateful development server on 127.0.0.1: the account and file routes over HTTP and the
// live WebSocket at "/ws", with a workspace seeded deterministically and kept in memory only.
// Its frames are written with the test support's own byte builder and the client's frames read
// with its own reader, never with the engine's codec.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tamsel_devserver {

// The password that the seeded people share unless another is chosen.
inline constexpr std::string_view kSeededPassword = "tamsel-dev";

// The release that GET /api/app/latest announces.
struct Release {
    std::string version;
    std::uint64_t build = 0;
    std::string download_url;
};

// "VERSION:BUILD:URL" (the URL may hold colons itself); none when malformed.
std::optional<Release> parse_release(std::string_view text);

// The refusal that `--fail` answers an operation with: an error code ("forbidden",
// "not_found", "invalid", "unauthenticated", "internal") and, for the first three, its text.
struct Failure {
    std::string code;
    std::string message;
};

// "OP:MS" and "OP:KIND[:TEXT]" for a known operation; none when malformed.
std::optional<std::pair<std::string, std::chrono::milliseconds>> parse_delay(std::string_view text);
std::optional<std::pair<std::string, Failure>> parse_failure(std::string_view text);

// The media server that holds the huddles' rooms: its WebSocket and the key with which rooms
// are made there.
struct MediaServer {
    std::string url;  // "ws://127.0.0.1:PORT"
    std::string admin_key;
};

// Whether the server may use a media server at that URL: "ws://", an IPv4 loopback address and
// a port, and optionally a path.
bool is_media_url(std::string_view url);

struct Config {
    std::uint16_t port = 8080;  // 0: a free port
    std::uint64_t seed = 1;
    std::uint32_t users = 8;     // at least 8
    std::uint32_t channels = 6;  // at least 6
    std::uint32_t messages = 300;
    // Every so often a seeded person posts, sometimes mentioning the first user; 0: never.
    std::chrono::milliseconds chatter{0};
    std::optional<Release> release;
    // Larger uploads are answered 413.
    std::size_t max_upload = 64 * 1024 * 1024;
    // Operations answered only after a while, or refused outright.
    std::map<std::string, std::chrono::milliseconds, std::less<>> delays;
    std::map<std::string, Failure, std::less<>> failures;
    // No people, channels or messages: the first person to come sets the workspace up.
    bool empty = false;
    // The password of every seeded person.
    std::string password = std::string(kSeededPassword);
    // The label of the single-sign-on button; none: no single sign-on.
    std::optional<std::string> sso;
    // None: huddles are refused. The constructor throws std::invalid_argument for a URL that
    // is_media_url refuses.
    std::optional<MediaServer> media;
    // With a media server: after this long a seeded person calls the first user in their
    // conversation, joins the room without media and raises a hand.
    std::optional<std::chrono::seconds> huddle_bot;
};

class DevServer {
  public:
    // Seeds the workspace and listens; throws std::exception when it cannot listen.
    explicit DevServer(const Config& config);
    ~DevServer();
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>"
    std::string base_url() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tamsel_devserver
