#pragma once

// An in-memory secret store for tests.

#include <memory>
#include <optional>
#include <string>

#include "platform/keychain.hpp"

namespace tamsel::platform::fake {

struct KeychainState {
    std::optional<std::string> data;
    std::string refuse_writes;  // when not empty, every write fails with this message
    int writes = 0;
    int erases = 0;
};

// A backend over `state`, which the test keeps.
std::unique_ptr<keychain::Backend> keychain_backend(std::shared_ptr<KeychainState> state);

}  // namespace tamsel::platform::fake
