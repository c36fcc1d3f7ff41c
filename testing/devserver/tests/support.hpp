/*
 * Runs real client engines against a development server held inside the test process. A test signs
 * in by email, starts an engine with the token it gets, and waits until that engine's store can be
 * read. Engine calls are coroutines, which run on a separate thread while the test waits for their
 * results. The fixture owns server, runtime, cache directory and clients, and shuts the clients
 * down before any of these is destroyed.
 */
#pragma once

// The real engine against the development server on a free port.

#include <stdlib.h>

#include <filesystem>
#include <list>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "tamsel_core/account.hpp"
#include "tamsel_core/client/client.hpp"
#include "tamsel_devserver/dev_server.hpp"
#include "tamsel_testing/coro.hpp"
#include "tamsel_testing/wait.hpp"

namespace devserver_testing {

using namespace std::chrono_literals;
using tamsel_core::client::Client;
namespace model = tamsel_proto::model;
namespace rpc = tamsel_proto::rpc;
namespace ids = tamsel_proto::ids;

inline tamsel_core::Options quick() {
    tamsel_core::Options o;
    o.request_timeout = 10s;
    o.read_mark_delay = 20ms;
    o.cache_interval = 50ms;
    o.backoff.base = 20ms;
    o.backoff.cap = 100ms;
    o.logout_timeout = 5s;
    return o;
}

// The application's own runtime, on which it awaits engine calls.
struct AppRuntime {
    // Declared first because the guard and the thread both use it as soon as they are constructed.
    boost::asio::io_context context;
    // Without this guard run() would return as soon as it found no work, and later tasks would
    // never start.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{
        context.get_executor()};
    std::thread thread{[this] { context.run(); }};
    ~AppRuntime() {
        work.reset();
        context.stop();
        // Destroying a thread that is still joinable ends the process, so the join must come after
        // run() has been told to stop.
        thread.join();
    }
};

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer.
        std::string name = (std::filesystem::temp_directory_path() / "tamsel-devserver-XXXXXX");
        path = mkdtemp(name.data());
    }
    ~TempDir() {
        // The overload with an error code reports failure without throwing, which matters in a
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

class DevServerTest : public testing::Test {
  protected:
    // Port 0 lets the system pick a free port. Tests copy this configuration and change single
    // fields.
    static tamsel_devserver::Config config() {
        tamsel_devserver::Config c;
        c.port = 0;
        return c;
    }

    DevServerTest() : DevServerTest(config()) {}
    explicit DevServerTest(const tamsel_devserver::Config& c) : server_(c) {}

    ~DevServerTest() override {
        for (auto& c : clients_) c.shutdown();
    }

    template <class T>
    T run(boost::asio::awaitable<T> task) {
        return tamsel_testing::run_on(app_.context, std::move(task));
    }

    // On failure it records the error and returns an empty pair, so the test carries on.
    std::pair<model::User, std::string> sign_in(const std::string& email) {
        auto reply = run(tamsel_core::client::login_dev(server_.base_url(), email, quick()));
        if (!reply) {
            ADD_FAILURE() << "sign-in failed: " << reply.error();
            return {};
        }
        return std::move(reply).value();
    }

    Client& start(const std::string& token) {
        // Numbered by the clients so far, so each engine gets its own cache: engine-0.sqlite, then
        // engine-1.sqlite.
        const auto cache = dir_.path / ("engine-" + std::to_string(clients_.size()) + ".sqlite");
        return clients_.emplace_back(
            Client::start_with_cache(server_.base_url(), token, cache, quick()));
    }

    // Signed in, connected and holding the hello.
    Client& connect(const std::string& email) {
        Client& c = start(sign_in(email).second);
        EXPECT_TRUE(tamsel_testing::wait_until(
            [&] { return c.status() == tamsel_core::client::kConnected && c.store()->me; }));
        return c;
    }

    static ids::ChannelId channel_named(const Client& c, std::string_view name) {
        for (const auto& s : c.store()->channels)
            if (s.channel.name == name) return s.channel.id;
        ADD_FAILURE() << "no channel " << name;
        return {};
    }

    // The confirmed message with this text in the channel's window.
    static std::optional<model::Message> in_window(const Client& c, const ids::ChannelId& channel,
                                                   std::string_view text) {
        // Held in a local so that w and the end it is compared with come from the same store.
        const auto store = c.store();
        const auto w = store->windows.find(channel);
        if (w == store->windows.end()) return std::nullopt;
        for (const auto& e : w->second.entries)
            if (e.confirmed() && e.message().text == text) return e.message();
        return std::nullopt;
    }

    // A window that has loaded but holds no entries counts as not loaded here.
    static bool loaded(const Client& c, const ids::ChannelId& channel) {
        const auto store = c.store();
        const auto w = store->windows.find(channel);
        return w != store->windows.end() && w->second.loaded && !w->second.entries.empty();
    }

    tamsel_devserver::DevServer server_;
    AppRuntime app_;
    TempDir dir_;
    // A list, because start returns references that must stay valid as more clients are added.
    std::list<Client> clients_;
};

}  // namespace devserver_testing
