// Arbitrary bytes through the readers of the cached snapshot and of message lists, on the plain
// path and on the buffered one. Whatever reads must write and read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "tamsel_core/cache/snapshot.hpp"
#include "tamsel_proto/codec.hpp"

namespace {

namespace mp = tamsel_proto::mp;
namespace model = tamsel_proto::model;
using tamsel_core::cache::Snapshot;

template <class T>
void round_trip(const tamsel_proto::Result<T, mp::DecodeError>& read) {
    if (!read) return;
    const auto bytes = mp::encode(*read);
    const auto back = mp::decode<T>(bytes);
    if (!back || !(*back == *read)) std::abort();
    // What was written once is written again the same.
    if (mp::encode(*back) != bytes) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> in(data, size);
    round_trip(mp::decode<Snapshot>(in));
    round_trip(mp::decode<std::vector<model::Message>>(in));
    try {
        mp::Reader reader(in);
        auto value = reader.buffer();
        round_trip(mp::decode<Snapshot>(value));
        round_trip(mp::decode<std::vector<model::Message>>(value));
    } catch (const mp::DecodeError&) {
    }
    return 0;
}
