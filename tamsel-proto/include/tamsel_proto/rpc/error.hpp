/*
 * Models a refusal as a variant of five small structs and describes how that variant maps to its
 * tagged wire form. Three alternatives carry a text; the other two are told apart by their type
 * alone.
 */
#pragma once

#include <string>
#include <variant>

#include "tamsel_proto/tagged.hpp"

namespace tamsel_proto::rpc {

namespace rpc_error {
// Has no members, so the defaulted comparison makes two instances equal whatever request they
// answered.
struct Unauthenticated {
    friend bool operator==(const Unauthenticated&, const Unauthenticated&) = default;
};
struct Forbidden {
    std::string message;
    friend bool operator==(const Forbidden&, const Forbidden&) = default;
};
struct NotFound {
    std::string message;
    friend bool operator==(const NotFound&, const NotFound&) = default;
};
struct Invalid {
    std::string message;
    friend bool operator==(const Invalid&, const Invalid&) = default;
};
struct Internal {
    friend bool operator==(const Internal&, const Internal&) = default;
};
}  // namespace rpc_error

// The server's refusal of a request.
using RpcError = std::variant<rpc_error::Unauthenticated, rpc_error::Forbidden, rpc_error::NotFound,
                              rpc_error::Invalid, rpc_error::Internal>;

// "not signed in", "not allowed: …", "not found: …", "invalid request: …", "server error".
std::string display(const RpcError& error);

}  // namespace tamsel_proto::rpc

namespace tamsel_proto::mp {

// Entries follow the order of the alternatives in RpcError; keep both lists in step when adding
// one. A Forbidden holding "no" pairs the code "forbidden" with the message "no".
template <>
struct Adjacent<rpc::RpcError> {
    static constexpr std::string_view kName = "RpcError";
    static constexpr std::string_view kTag = "code";
    // The content key is "message" because the payload is the bare string member, not the struct
    // around it.
    static constexpr std::string_view kContent = "message";
    static constexpr auto kVariants = std::tuple{
        unit<rpc::rpc_error::Unauthenticated>("unauthenticated", "Unauthenticated"),
        newtype<rpc::rpc_error::Forbidden>("forbidden", "Forbidden",
                                           &rpc::rpc_error::Forbidden::message),
        newtype<rpc::rpc_error::NotFound>("not_found", "NotFound",
                                          &rpc::rpc_error::NotFound::message),
        newtype<rpc::rpc_error::Invalid>("invalid", "Invalid", &rpc::rpc_error::Invalid::message),
        unit<rpc::rpc_error::Internal>("internal", "Internal")};
};

}  // namespace tamsel_proto::mp

TAMSEL_PROTO_ADJACENT_ONCE(tamsel_proto::rpc::RpcError);
