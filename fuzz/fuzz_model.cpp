// Arbitrary bytes through the workspace readers (MessagePack on both paths, JSON) and the
// channel-name normaliser. Whatever reads must write and read back the same, and a name must
// be well-formed UTF-8 of at most 80 characters without a dash at either end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "tamsel_proto/json.hpp"
#include "tamsel_proto/model/channel_name.hpp"
#include "tamsel_proto/model/hello.hpp"

namespace {

namespace mp = tamsel_proto::mp;
namespace model = tamsel_proto::model;

template <class T>
void round_trip(const tamsel_proto::Result<T, mp::DecodeError>& read) {
    if (!read) return;
    auto bytes = mp::encode(*read);
    auto back = mp::decode<T>(bytes);
    if (!back || !(*back == *read)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> in(data, size);
    // The snapshot holds every workspace record in its lists.
    round_trip(mp::decode<model::Hello>(in));
    round_trip(mp::decode<std::vector<model::User>>(in));
    round_trip(mp::decode<model::ChannelState>(in));
    round_trip(mp::decode<std::vector<model::InboxItem>>(in));
    try {
        mp::Reader reader(in);
        auto value = reader.buffer();
        round_trip(mp::decode<model::Hello>(value));
        round_trip(mp::decode<model::User>(value));
        round_trip(mp::decode<model::ChannelState>(value));
    } catch (const mp::DecodeError&) {
    }

    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto user = tamsel_proto::json::decode<model::User>(text);
    if (user) round_trip(tamsel_proto::Result<model::User, mp::DecodeError>(*user));
    if (auto name = model::channel_name(text)) {
        if (name->empty() || name->front() == '-' || name->back() == '-') std::abort();
        if (!mp::error::check_utf8(*name, nullptr)) std::abort();
        std::size_t chars = 0;
        for (unsigned char c : *name) chars += (c & 0xc0) != 0x80;
        if (chars > 80) std::abort();
    }
    return 0;
}
