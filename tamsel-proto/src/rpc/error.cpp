/*
 * Turns an RPC error into one line of text by visiting its variant: the unauthenticated and
 * internal cases get a fixed text, while the others append the message they carry.
 */
#include "tamsel_proto/rpc/error.hpp"

namespace tamsel_proto::rpc {

std::string display(const RpcError& error) {
    using namespace rpc_error;
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, Unauthenticated>) return "not signed in";
            if constexpr (std::is_same_v<E, Forbidden>) return "not allowed: " + e.message;
            if constexpr (std::is_same_v<E, NotFound>) return "not found: " + e.message;
            if constexpr (std::is_same_v<E, Invalid>) return "invalid request: " + e.message;
            if constexpr (std::is_same_v<E, Internal>) return "server error";
        },
        error);
}

}  // namespace tamsel_proto::rpc
