/*
 * Keeps the signed-in session as one record in a replaceable backend; with none set, the next use
 * creates the secret service one. Saving encodes the record, writes it and then notes the server
 * in the preferences, while loading reads the bytes and decodes them.
 */
#include "platform/keychain.hpp"

#include <mutex>
#include <utility>

#include "app/prefs.hpp"
#include "platform/linux/keychain.hpp"
#include "tamsel_core/log.hpp"

namespace tamsel::platform::keychain {
namespace {

namespace core_log = tamsel_core::log;
constexpr std::string_view kTarget = "tamsel::platform::keychain";

std::mutex g_mutex;
std::unique_ptr<Backend> g_backend;

Backend& backend() {
    std::lock_guard lock(g_mutex);
    if (!g_backend) g_backend = secret_service_backend();
    return *g_backend;
}

}  // namespace

void save(const StoredSession& session) {
    std::string err;
    if (auto data = stored_form(session)) {
        err = backend().write(*data);
    } else {
        err = "the session is not valid UTF-8";
    }
    // A failed encoding and a refused write both arrive here as a message; the caller sees
    // neither, as the failure is just logged.
    if (!err.empty()) {
        core_log::error(kTarget, "saving the session to the Keychain failed", {{"err", err}});
    }
    prefs::update([&](prefs::Prefs& p) { p.last_server = session.server; });
}

std::optional<StoredSession> load() {
    auto data = backend().read();
    if (!data) return std::nullopt;
    return read_form(*data);
}

void remove() {
    backend().erase();
}

void set_backend(std::unique_ptr<Backend> next) {
    std::lock_guard lock(g_mutex);
    g_backend = std::move(next);
}

}  // namespace tamsel::platform::keychain
