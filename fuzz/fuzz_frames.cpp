// Arbitrary bytes as a server frame, an upload reply, a list of envelopes (on the direct and the
// buffered path) and an envelope's payload; every envelope read has its payload decoded as a
// channel and as a user event, and the optional and the detailed forms must agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <variant>

#include "tamsel_proto/envelope.hpp"
#include "tamsel_proto/server_frame.hpp"

namespace {

namespace mp = tamsel_proto::mp;
using tamsel_proto::Envelope;

void decode_payload(const Envelope& e) {
    if (e.event().has_value() != e.decode_event().ok()) std::abort();
    if (e.user_event().has_value() != e.decode_user_event().ok()) std::abort();
}

void decode_payloads(const tamsel_proto::Result<std::vector<Envelope>, mp::DecodeError>& list) {
    if (!list) return;
    for (const auto& e : *list) decode_payload(e);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> in(data, size);

    auto frame = tamsel_proto::decode_server_frame(in);
    if (frame) {
        if (auto* event = std::get_if<tamsel_proto::server_frame::Event>(&*frame))
            decode_payload(event->envelope);
    }
    (void)tamsel_proto::decode_upload_reply(in);

    decode_payloads(mp::decode<std::vector<Envelope>>(in));
    try {
        mp::Reader reader(in);
        auto value = reader.buffer();
        decode_payloads(mp::decode<std::vector<Envelope>>(value));
    } catch (const mp::DecodeError&) {
    }

    Envelope raw;
    raw.payload.data.assign(in.begin(), in.end());
    decode_payload(raw);
    return 0;
}
