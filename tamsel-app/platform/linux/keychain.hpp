#pragma once

// The stored session in the desktop's Secret Service, through libsecret.

#include <memory>

#include "platform/keychain.hpp"

namespace tamsel::platform::keychain {

// One item of the schema "org.tamsel.Tamsel.Session" in the default collection, found by
// {service: "org.tamsel.Tamsel", account: "session"}. Without a reachable secret service every
// call fails; nothing falls back to a file.
std::unique_ptr<Backend> secret_service_backend();

}  // namespace tamsel::platform::keychain
