// The update check: asks the signed-in server for a newer build when the Session starts and
// then every few hours, and keeps the newest announced release for the sidebar's card.

#include <QTimer>

#include "session/session.hpp"
#include "tamsel_core/log.hpp"
#include "ui/spawn.hpp"

namespace tamsel::session {
namespace {

namespace core_log = tamsel_core::log;
using tamsel_core::account::AppRelease;

}  // namespace

std::optional<AppRelease> newer_release(std::optional<AppRelease> answer, std::uint64_t running) {
    if (answer && answer->build > running) return answer;
    return std::nullopt;
}

bool store_release(std::optional<AppRelease>& stored, std::optional<AppRelease> result) {
    if (!stored && !result) return false;
    if (stored && result && stored->build == result->build) return false;
    stored = std::move(result);
    return true;
}

void Session::watch_for_updates() {
    check_for_updates();
}

void Session::check_for_updates() {
    ui::spawn(
        this, client_,
        tamsel_core::account::latest_release(client_.server(), hooks_.release_options),
        [this](tamsel_proto::Result<std::optional<AppRelease>, tamsel_core::account::AccountError>
                   outcome) {
            if (!outcome) {
                core_log::debug("tamsel::session", "checking for a newer build failed",
                                {{"err", outcome.error().text()}});
            } else if (store_release(release, newer_release(outcome.value()))) {
                notify();
            }
            QTimer::singleShot(hooks_.update_every, this, [this] { check_for_updates(); });
        });
}

}  // namespace tamsel::session
