#pragma once

// An in-memory secret store for tests.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/keychain.hpp"

namespace tamsel::platform::fake {

struct KeychainState {
    std::optional<std::string> data;
    std::string refuse_writes;  // when not empty, every write fails with this message
    int writes = 0;
    // Runs at the start of each write, on the writing thread: a slow or prompting store.
    std::function<void()> on_write;
    int erases = 0;
};

// A backend over `state`, which the test keeps.
std::unique_ptr<keychain::Backend> keychain_backend(std::shared_ptr<KeychainState> state);

}  // namespace tamsel::platform::fake
