#include "platform/keychain.hpp"

#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "prefs.hpp"
#include "tamsel_core/log.hpp"

namespace tamsel::platform::keychain {
namespace {

namespace core_log = tamsel_core::log;
constexpr std::string_view kTarget = "tamsel::platform::keychain";

// Until the desktop's secret service is wired in, no store is there: nothing is kept.
class NoStore final : public Backend {
  public:
    std::optional<std::string> read() override { return std::nullopt; }
    std::string write(std::string_view) override { return "no secret store"; }
    void erase() override {}
};

std::mutex g_mutex;
std::unique_ptr<Backend> g_backend;

Backend& backend() {
    std::lock_guard lock(g_mutex);
    if (!g_backend) g_backend = std::make_unique<NoStore>();
    return *g_backend;
}

std::string stored_form(const StoredSession& s) {
    nlohmann::ordered_json j;
    j["server"] = s.server;
    j["token"] = s.token;
    j["user"] = s.user;
    j["name"] = s.name;
    return j.dump();
}

std::optional<StoredSession> read_form(const std::string& data) {
    auto j = nlohmann::json::parse(data, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    StoredSession s;
    for (auto [key, field] : {std::pair{"server", &s.server},
                              {"token", &s.token},
                              {"user", &s.user},
                              {"name", &s.name}}) {
        auto it = j.find(key);
        if (it == j.end() || !it->is_string()) return std::nullopt;
        *field = it->get<std::string>();
    }
    return s;
}

}  // namespace

void save(const StoredSession& session) {
    if (auto err = backend().write(stored_form(session)); !err.empty()) {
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
