#pragma once

// Huddles on the media server: the first join in a channel makes the call and its room (named
// by the channel's id), every join is admitted with a token of its own, and a watcher learns
// who is in each room every second, telling the members and ending the call once its room
// stays empty. Optionally a seeded person calls the first user.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "media_link.hpp"
#include "tamsel_testing/msgpack_view.hpp"
#include "workspace.hpp"

namespace tamsel_devserver {

// How long an admitted person may take to reach the room before the call no longer waits.
inline constexpr std::chrono::seconds kArrivalFor{20};

class Huddles {
  public:
    Huddles(Workspace& ws, media::Endpoint at, std::string admin_key,
            std::optional<std::chrono::seconds> bot_after);
    // Ends the watcher and the caller, and destroys the rooms of the calls still running.
    ~Huddles();
    Huddles(const Huddles&) = delete;
    Huddles& operator=(const Huddles&) = delete;

    // The reply to `join_call`: "call_token" {url, token, room}, or the refusal. Takes the
    // workspace's mutex itself: the media server is asked without it.
    Bytes answer_join(const Session& session, std::uint32_t id,
                      const tamsel_testing::MsgpackValue& request);

    struct Admission {
        std::string token;
        std::string room;
    };
    // Admits the user to the huddle of the channel, making the call first when none runs;
    // throws Refusal.
    Admission admit(const Uuid& user, const Uuid& channel);

  private:
    // The administering link, opened again when it broke. With media_ held.
    media::Link& admin();
    void watch();
    void look_at(const Uuid& channel, const Uuid& call);
    void call_the_first_user();
    bool wait(std::chrono::steady_clock::duration d);

    Workspace& ws_;
    const media::Endpoint at_;
    const std::string admin_key_;
    const std::optional<std::chrono::seconds> bot_after_;

    // Taken before the workspace's mutex, never while holding it: one conversation with the
    // media server at a time, so that a room is not destroyed while someone is admitted to it.
    std::mutex media_;
    std::unique_ptr<media::Link> admin_;  // by media_

    // The person who calls the first user, while in the room; by media_.
    struct Caller {
        Uuid person{};
        Uuid user{};
        Uuid channel{};
        Uuid call{};
        std::unique_ptr<media::Link> link;
        bool met = false;  // the user has been in the room
    };
    std::optional<Caller> caller_;

    std::mutex stop_mutex_;
    std::condition_variable stop_changed_;
    bool stopping_ = false;
    std::thread watcher_;
    std::thread bot_;
};

// "tamsel1." + base64url(JSON {room, identity, name}) + "." + base64url(128 random bits).
std::string call_token(const std::string& room, const std::string& identity,
                       const std::string& name);

// The secret of the room `room`: the same for every run of the server that administers the
// media server with `admin_key`, so that a run takes over the rooms an earlier one left.
std::string room_secret(const std::string& admin_key, const std::string& room);

// The participant display: JSON {"n": name, "a": attributes, "m": muted sources}.
std::string display_text(const std::string& name, bool hand);

}  // namespace tamsel_devserver
