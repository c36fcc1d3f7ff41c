#include "tamsel_proto/envelope.hpp"

namespace tamsel_proto {

std::optional<model::Event> Envelope::event() const {
    auto r = decode_event();
    if (!r) return std::nullopt;
    return std::move(r).value();
}

std::optional<model::UserEvent> Envelope::user_event() const {
    auto r = decode_user_event();
    if (!r) return std::nullopt;
    return std::move(r).value();
}

// Each payload gets a reader of its own, with a fresh nesting budget.
Result<model::Event, mp::DecodeError> Envelope::decode_event() const {
    return mp::decode<model::Event>(payload.bytes());
}

Result<model::UserEvent, mp::DecodeError> Envelope::decode_user_event() const {
    return mp::decode<model::UserEvent>(payload.bytes());
}

}  // namespace tamsel_proto
