#pragma once

// The development server's workspace for the benchmarks that run against it: the server on a
// free port, and a client signed in as its first person.

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "app/dev_sign_in.hpp"
#include "tamsel_core/client/client.hpp"
#include "tamsel_devserver/dev_server.hpp"
#include "tamsel_testing/wait.hpp"

namespace tamsel_bench {

struct DevWorld {
    std::unique_ptr<tamsel_devserver::DevServer> server;
    std::optional<tamsel_core::client::Client> client;
};

// Starts the server with `config` (on a free port) and the client; aborts unless the client is
// connected and `ready` holds of its store within `patience`.
inline void start(DevWorld& world, tamsel_devserver::Config config,
                  const std::function<bool(const tamsel_core::store::Store&)>& ready,
                  std::chrono::seconds patience) {
    config.port = 0;
    world.server = std::make_unique<tamsel_devserver::DevServer>(config);
    auto outcome = tamsel::dev::sign_in(world.server->base_url(), "ana@tamsel.test");
    auto* ok = std::get_if<tamsel::dev::Succeeded>(&outcome);
    if (!ok) std::abort();
    world.client =
        tamsel_core::client::Client::start_with_cache(ok->server, ok->token, std::nullopt);
    const bool up = tamsel_testing::wait_until(
        [&] {
            if (world.client->status() != tamsel_core::client::kConnected) return false;
            const auto store = world.client->store();
            return ready(*store);
        },
        patience);
    if (!up) std::abort();
}

}  // namespace tamsel_bench
