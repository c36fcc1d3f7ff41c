/*
 * Runs one development login to its end on a private io_context and turns the result into an
 * Outcome. The attempt coroutine writes through a pointer into sign_in's local, and that write
 * ends sign_in's loop; exceptions become Failed as well.
 */
#include "app/dev_sign_in.hpp"

#include <chrono>
#include <exception>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "app/env.hpp"
#include "tamsel_core/account.hpp"

namespace tamsel::dev {

namespace {

boost::asio::awaitable<void> attempt(std::string server, std::string email,
                                     tamsel_core::Options options, std::optional<Outcome>* out) {
    // The server is copied here because Succeeded still needs it afterwards.
    auto reply = co_await tamsel_core::client::login_dev(server, std::move(email), options);
    if (!reply) {
        *out = Failed{std::move(reply.error())};
    } else {
        *out = Succeeded{std::move(server), std::move(reply.value().first),
                         std::move(reply.value().second)};
    }
}

}  // namespace

Outcome sign_in(std::string server, std::string email, const Limits& limits) {
    // Declared before the runtime, so that it outlives a coroutine frame that still points at it
    // when the runtime is destroyed.
    std::optional<Outcome> outcome;
    try {
        boost::asio::io_context runtime(1);
        boost::asio::co_spawn(
            runtime, attempt(std::move(server), std::move(email), limits.options, &outcome),
            [&outcome](std::exception_ptr failure) {
                if (!failure) return;
                try {
                    std::rethrow_exception(failure);
                } catch (const std::exception& e) {
                    outcome = Failed{e.what()};
                }
            });
        const auto deadline = std::chrono::steady_clock::now() + limits.bound;
        // The deadline is fixed once, so all steps share the one bound. A return of 0 means that
        // time ran out or no work is left.
        while (!outcome && runtime.run_one_until(deadline) > 0) {
        }
        // Leaving the scope drops whatever the call still had going.
    } catch (const std::exception& e) {
        return Failed{e.what()};
    }
    if (!outcome) return Failed{"timed out"};
    return std::move(*outcome);
}

Outcome from_environment(const Limits& limits) {
    auto email = env::text("TAMSEL_EMAIL");
    if (!email) return Absent{};
    auto server = env::text("TAMSEL_SERVER");
    return sign_in(server ? std::move(*server) : std::string(kDefaultServer), std::move(*email),
                   limits);
}

std::string failure_message(const Failed& failed) {
    return "Development sign-in failed: " + failed.text;
}

}  // namespace tamsel::dev
