// Decoding a large hello frame (thousands of people and channels) against a plain copy of the
// same bytes, in the same run.
#include <cstring>

#include <benchmark/benchmark.h>

#include "tamsel_proto/server_frame.hpp"

namespace {

namespace mp = tamsel_proto::mp;
using namespace tamsel_proto;

ids::UuidBytes bytes_for(std::uint32_t n, std::uint8_t kind) {
    ids::UuidBytes b{};
    b[0] = kind;
    std::memcpy(b.data() + 12, &n, 4);
    return b;
}

const std::vector<std::uint8_t>& hello_frame() {
    static const std::vector<std::uint8_t> bytes = [] {
        model::Hello hello;
        hello.protocol = 1;
        hello.me.id = ids::UserId(bytes_for(0, 1));
        hello.me.name = "Me";
        hello.me.handle = "me";
        for (std::uint32_t i = 0; i < 5000; ++i) {
            model::User u;
            u.id = ids::UserId(bytes_for(i, 1));
            u.name = "Person number " + std::to_string(i);
            u.handle = "person" + std::to_string(i);
            u.status_text = i % 4 ? "" : "out of office";
            u.time_zone = "Europe/Berlin";
            hello.users.push_back(std::move(u));
        }
        for (std::uint32_t i = 0; i < 2000; ++i) {
            model::ChannelState s;
            s.channel.id = ids::ChannelId(bytes_for(i, 2));
            s.channel.name = "channel-" + std::to_string(i);
            s.channel.topic = "what channel " + std::to_string(i) + " is about";
            for (std::uint32_t m = 0; m < 8; ++m)
                s.channel.members.push_back(ids::UserId(bytes_for(i + m, 1)));
            s.channel.member_count = 8;
            s.last_seq = 100000 + i;
            s.last_read_seq = 99000 + i;
            s.unread = i % 7;
            hello.channels.push_back(std::move(s));
        }
        mp::Writer w;
        w.map(2);
        w.str("t");
        w.str("hello");
        w.str("d");
        mp::write(w, hello);
        return w.take();
    }();
    return bytes;
}

void BM_Reference_CopyBytes(benchmark::State& state) {
    const auto& in = hello_frame();
    std::vector<std::uint8_t> out(in.size());
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), in.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_Reference_CopyBytes);

void BM_DecodeHelloFrame(benchmark::State& state) {
    const auto& in = hello_frame();
    for (auto _ : state) {
        auto frame = decode_server_frame(in);
        if (!frame) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(frame);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_DecodeHelloFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
