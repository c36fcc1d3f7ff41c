#pragma once

// Waiting for the media runtime's callbacks and collecting a room's events in tests.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tamsel_media/room/loopback_hub.hpp"
#include "tamsel_testing/wait.hpp"

namespace media_support {

namespace room = tamsel_media::room;

// The one value a callback delivers, from whichever thread.
template <class T>
class Slot {
  public:
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    bool filled() const {
        std::lock_guard lock(mutex_);
        return value_.has_value();
    }
    // Waits for the value and takes it; fails the test without one.
    T take() {
        // A join or a subscription sets up ICE and DTLS: slow under the sanitizers on a loaded
        // machine.
        EXPECT_TRUE(tamsel_testing::wait_until([&] { return filled(); }, std::chrono::seconds(60)));
        std::lock_guard lock(mutex_);
        T value = std::move(*value_);
        value_.reset();
        return value;
    }

  private:
    mutable std::mutex mutex_;
    std::optional<T> value_;
};

// Runs an operation that completes through a `Done` callback and waits for its result.
template <class T, class Start>
tamsel_media::Result<T> await(Start start) {
    auto slot = std::make_shared<Slot<tamsel_media::Result<T>>>();
    start([slot](tamsel_media::Result<T> result) { slot->set(std::move(result)); });
    return slot->take();
}

class EventLog {
  public:
    room::Listener listener() {
        return [this](room::Event event) {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(event));
        };
    }

    std::vector<room::Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

    template <class E>
    std::vector<E> of() const {
        std::vector<E> out;
        for (auto& e : events()) {
            if (auto* typed = std::get_if<E>(&e)) out.push_back(*typed);
        }
        return out;
    }

    // Waits until `count` events of kind E have arrived and returns them.
    template <class E>
    std::vector<E> wait_for(std::size_t count = 1) const {
        EXPECT_TRUE(tamsel_testing::wait_until([&] { return of<E>().size() >= count; },
                                               std::chrono::seconds(60)))
            << "waiting for event kind " << room::Event(E{}).index();
        return of<E>();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<room::Event> events_;
};

struct Member {
    std::shared_ptr<room::Room> room;
    // Outlives the room's last event: the room holds only the listener.
    std::shared_ptr<EventLog> log = std::make_shared<EventLog>();

    // Closes the room and waits for its closing.
    void leave() {
        auto closed = std::make_shared<Slot<bool>>();
        room->close([closed] { closed->set(true); });
        closed->take();
    }
};

inline Member join(room::Connector& connector, const std::string& url, const std::string& token,
                   room::ConnectOptions options = {}) {
    Member m;
    auto log = m.log;
    auto result = await<std::shared_ptr<room::Room>>([&](auto done) {
        connector.connect(
            url, token, options, [log](room::Event e) { log->listener()(std::move(e)); }, done);
    });
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error());
    if (result) m.room = std::move(result.value());
    return m;
}

inline std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

}  // namespace media_support
