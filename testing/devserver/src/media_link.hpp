#pragma once

// The development server's side of the media server: one WebSocket ("janus-protocol") holding
// one session with one VideoRoom handle, kept alive while it is open. Requests block their
// caller until the media server answers, for at most a few seconds.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel_devserver::media {

// "ws://HOST:PORT[/PATH]" with HOST an IPv4 loopback address: media stays on this machine.
struct Endpoint {
    std::string url;
    std::string host;
    std::uint16_t port = 0;
    std::string path = "/";
};

// None for anything else, a missing port or a host that is not a loopback address.
std::optional<Endpoint> parse_endpoint(std::string_view url);

// The link broke or did not open (code 0), or the media server refused a request (its code).
struct MediaError : std::runtime_error {
    MediaError(const std::string& what, int code = 0) : std::runtime_error(what), code(code) {}
    int code;
};

// VideoRoom error codes the server acts on.
inline constexpr int kNoSuchRoom = 426;
inline constexpr int kRoomExists = 427;
inline constexpr int kNotAllowed = 433;

struct Participant {
    std::string id;
    std::string display;
};

struct RoomSettings {
    std::string room;
    std::string description;
    std::string secret;
    std::string admin_key;
    std::vector<std::string> allowed;
};

class Link {
  public:
    // Connects, creates the session and attaches the handle; throws MediaError.
    static std::unique_ptr<Link> open(const Endpoint& at);
    // Ends the session (which takes its participant out of any room) and closes the socket.
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // The socket closed or failed: every further request fails at once.
    bool broken() const;

    // Room administration. A room with `allowed` admits only joins that present one of them.
    // Room ids and participant ids are text; the room lives until it is destroyed.
    void create_room(const RoomSettings& settings);
    void destroy_room(const std::string& room, const std::string& secret);
    bool room_exists(const std::string& room);
    std::vector<Participant> participants(const std::string& room);
    void kick(const std::string& room, const std::string& secret, const std::string& id);
    void allow(const std::string& room, const std::string& secret, const std::string& token);

    // Joining as a participant that sends no media, and changing its display afterwards.
    void join(const std::string& room, const std::string& id, const std::string& display,
              const std::string& token);
    void set_display(const std::string& display);

    struct Impl;

  private:
    explicit Link(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tamsel_devserver::media
