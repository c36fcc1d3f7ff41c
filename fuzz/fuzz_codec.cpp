// Arbitrary bytes through the generic readers, on the direct and the buffered path.
#include <cstddef>
#include <cstdint>
#include <span>

#include "codec_fixtures.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace mp = tamsel_proto::mp;
    std::span<const std::uint8_t> in(data, size);
    (void)mp::decode<fixtures::Frame>(in);
    (void)mp::decode<fixtures::Notice>(in);
    (void)mp::decode<fixtures::Sample>(in);
    (void)mp::decode<std::vector<fixtures::Ab>>(in);
    (void)mp::decode<tamsel_proto::Result<std::uint32_t, std::string>>(in);
    try {
        mp::Reader reader(in);
        auto value = reader.buffer();
        (void)mp::decode<fixtures::Frame>(value);
        (void)mp::decode<fixtures::Notice>(value);
        (void)mp::decode<fixtures::Sample>(value);
        // Skipping accepts whatever buffering accepted.
        mp::Reader again(in);
        again.skip();
    } catch (const mp::DecodeError&) {
    }
    return 0;
}
