#pragma once

// Requests whose reply a test expects, and the refusals it expects instead.

#include <string>
#include <utility>
#include <variant>

#include "support.hpp"

namespace devserver_testing {

// The code and text of a refused request; empty when the server did not refuse it.
template <class T>
std::pair<std::string, std::string> refusal(const tamsel_core::client::Outcome<T>& r) {
    if (r || !r.error().rpc) return {};
    static constexpr const char* kCodes[] = {"unauthenticated", "forbidden", "not_found", "invalid",
                                             "internal"};
    std::string message = std::visit(
        [](const auto& e) -> std::string {
            if constexpr (requires { e.message; })
                return e.message;
            else
                return {};
        },
        *r.error().rpc);
    return {kCodes[r.error().rpc->index()], std::move(message)};
}

inline std::pair<std::string, std::string> refused(const char* code, const char* message) {
    return {code, message};
}

class RepliesTest : public DevServerTest {
  protected:
    using DevServerTest::DevServerTest;

    // The reply of the kind the request expects; a failure of the test otherwise.
    template <class Kind>
    Kind ok(const Client& c, rpc::Request request) {
        auto reply = run(c.request(std::move(request)));
        if (!reply) {
            ADD_FAILURE() << reply.error().display();
            return {};
        }
        if (!std::holds_alternative<Kind>(*reply)) {
            ADD_FAILURE() << "another kind of reply";
            return {};
        }
        return std::get<Kind>(std::move(*reply));
    }

    std::pair<std::string, std::string> refusal_of(const Client& c, rpc::Request request) {
        return refusal(run(c.request(std::move(request))));
    }

    static ids::UserId user_id(const Client& c, std::string_view handle) {
        for (const auto& [id, u] : c.store()->users)
            if (u.handle == handle) return id;
        ADD_FAILURE() << "no user " << handle;
        return {};
    }

    static std::optional<model::ChannelState> state(const Client& c, const ids::ChannelId& id) {
        const auto store = c.store();
        const auto* s = store->channels.find(id);
        return s ? std::optional(*s) : std::nullopt;
    }
};

}  // namespace devserver_testing
