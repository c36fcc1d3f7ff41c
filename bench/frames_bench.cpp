// Decoding server frames against references on the same bytes, in the same run: a large hello
// (thousands of people and channels) against a plain copy of its bytes, and the same hello with
// its content before its tag (the buffered path) against it tag-first; event frames of about
// 480 bytes (frame and payload) against msgpack-cxx's tree of objects and nlohmann's
// from_msgpack on the same frame and payload, and against this library's own generic tree of
// values.
#include <cstdio>
#include <cstring>
#include <map>
#include <span>
#include <string_view>

#include <benchmark/benchmark.h>
#include <msgpack.hpp>
#include <nlohmann/json.hpp>

#include "medians.hpp"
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

model::Hello big_hello() {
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
    return hello;
}

const std::vector<std::uint8_t>& hello_frame() {
    static const std::vector<std::uint8_t> bytes = [] {
        mp::Writer w;
        w.map(2);
        w.str("t");
        w.str("hello");
        w.str("d");
        mp::write(w, big_hello());
        return w.take();
    }();
    return bytes;
}

// The same hello with its content first, as a server may send it.
const std::vector<std::uint8_t>& content_first_hello_frame() {
    static const std::vector<std::uint8_t> bytes = [] {
        mp::Writer w;
        w.map(2);
        w.str("d");
        mp::write(w, big_hello());
        w.str("t");
        w.str("hello");
        return w.take();
    }();
    return bytes;
}

constexpr std::size_t kEventFrames = 10'000;

// Channel events as the server pushes them, one new message a frame, 1 in 10 a thread reply.
const std::vector<std::vector<std::uint8_t>>& event_frames() {
    static const std::vector<std::vector<std::uint8_t>> frames = [] {
        std::vector<std::vector<std::uint8_t>> out;
        for (std::uint32_t i = 0; i < kEventFrames; ++i) {
            model::Message m;
            m.id = ids::MessageId(bytes_for(i, 3));
            m.channel = ids::ChannelId(bytes_for(i % 1000, 2));
            m.seq = 1000 + i;
            m.author = ids::UserId(bytes_for(i % 5000, 1));
            m.text =
                "a message of ordinary length, with <@someone> and a :smile: in it, and "
                "then a second sentence that makes it as long as a typical chat message "
                "is, with a link to https://example.org/some/page and a few more words";
            m.created_at = 1'700'000'000'000 + i;
            m.edited_at = m.created_at + 5;
            m.client_msg_id = ids::ClientMsgId(bytes_for(i, 4));
            if (i % 10 == 0) m.thread_root = ids::MessageId(bytes_for(i % 1000, 5));
            mp::Writer event;
            event.map(2);
            event.str("k");
            event.str("message_created");
            event.str("v");
            mp::write(event, m);
            Envelope env;
            env.stream = stream::Channel{m.channel};
            env.seq = m.seq;
            env.ts = m.created_at;
            env.kind = "message_created";
            env.payload.data = event.take();
            mp::Writer frame;
            frame.map(2);
            frame.str("t");
            frame.str("event");
            frame.str("d");
            mp::write(frame, env);
            out.push_back(frame.take());
        }
        return out;
    }();
    return frames;
}

std::int64_t event_bytes() {
    std::size_t n = 0;
    for (const auto& f : event_frames()) n += f.size();
    return static_cast<std::int64_t>(n);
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

void BM_DecodeContentFirstHelloFrame(benchmark::State& state) {
    const auto& in = content_first_hello_frame();
    for (auto _ : state) {
        auto frame = decode_server_frame(in);
        if (!frame) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(frame);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_DecodeContentFirstHelloFrame)->Unit(benchmark::kMillisecond);

// The typed path of the engine: the frame handed over as the transport gives it, then its
// payload as a channel event.
void BM_DecodeEventFrames(benchmark::State& state) {
    const auto& frames = event_frames();
    for (auto _ : state) {
        state.PauseTiming();
        auto given = frames;
        state.ResumeTiming();
        for (auto& in : given) {
            auto frame = decode_server_frame(std::move(in));
            if (!frame) {
                state.SkipWithError("decode failed");
                return;
            }
            auto event = std::get<server_frame::Event>(frame.value()).envelope.decode_event();
            if (!event) state.SkipWithError("payload decode failed");
            benchmark::DoNotOptimize(event);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * event_bytes());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames.size()));
}
BENCHMARK(BM_DecodeEventFrames)->Unit(benchmark::kMillisecond);

// The same from bytes the decoder only borrows: the payload is copied out of them.
void BM_DecodeEventFramesFromSpan(benchmark::State& state) {
    const auto& frames = event_frames();
    for (auto _ : state) {
        for (const auto& in : frames) {
            auto frame = decode_server_frame(std::span<const std::uint8_t>(in));
            if (!frame) {
                state.SkipWithError("decode failed");
                return;
            }
            auto event = std::get<server_frame::Event>(frame.value()).envelope.decode_event();
            if (!event) state.SkipWithError("payload decode failed");
            benchmark::DoNotOptimize(event);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * event_bytes());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames.size()));
}
BENCHMARK(BM_DecodeEventFramesFromSpan)->Unit(benchmark::kMillisecond);

// The value of `key` in a msgpack-cxx map, or null.
const msgpack::object* member(const msgpack::object& map, std::string_view key) {
    if (map.type != msgpack::type::MAP) return nullptr;
    for (const auto& kv : std::span(map.via.map.ptr, map.via.map.size)) {
        if (kv.key.type == msgpack::type::STR &&
            std::string_view(kv.key.via.str.ptr, kv.key.via.str.size) == key)
            return &kv.val;
    }
    return nullptr;
}

// msgpack-cxx's tree of objects on the same frames, its payload (a bin) unpacked too.
void BM_Reference_MsgpackCxxEventFrames(benchmark::State& state) {
    const auto& frames = event_frames();
    for (auto _ : state) {
        for (const auto& in : frames) {
            auto frame = msgpack::unpack(reinterpret_cast<const char*>(in.data()), in.size());
            const msgpack::object* envelope = member(frame.get(), "d");
            const msgpack::object* payload = envelope ? member(*envelope, "payload") : nullptr;
            if (!payload || payload->type != msgpack::type::BIN) {
                state.SkipWithError("no payload");
                return;
            }
            auto event = msgpack::unpack(payload->via.bin.ptr, payload->via.bin.size);
            benchmark::DoNotOptimize(event.get());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * event_bytes());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames.size()));
}
BENCHMARK(BM_Reference_MsgpackCxxEventFrames)->Unit(benchmark::kMillisecond);

// nlohmann's MessagePack reader on the same frames, its payload (a binary value) parsed too.
void BM_Reference_NlohmannEventFrames(benchmark::State& state) {
    const auto& frames = event_frames();
    for (auto _ : state) {
        for (const auto& in : frames) {
            auto frame = nlohmann::json::from_msgpack(in);
            const auto& payload = frame["d"]["payload"].get_binary();
            auto event = nlohmann::json::from_msgpack(payload);
            benchmark::DoNotOptimize(event);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * event_bytes());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames.size()));
}
BENCHMARK(BM_Reference_NlohmannEventFrames)->Unit(benchmark::kMillisecond);

// A generic tree of MessagePack values (this library's buffered form) for frame and payload.
void BM_Reference_ValueTreeEventFrames(benchmark::State& state) {
    const auto& frames = event_frames();
    for (auto _ : state) {
        for (const auto& in : frames) {
            mp::Reader r(in);
            mp::Value frame = r.buffer();
            const mp::Value& envelope = frame.items[3];
            const mp::Value& payload = envelope.items[envelope.items.size() - 1];
            mp::Reader pr(std::span<const std::uint8_t>(
                reinterpret_cast<const std::uint8_t*>(payload.bytes.data()), payload.bytes.size()));
            mp::Value event = pr.buffer();
            benchmark::DoNotOptimize(event);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * event_bytes());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames.size()));
}
BENCHMARK(BM_Reference_ValueTreeEventFrames)->Unit(benchmark::kMillisecond);

// Prints, after the usual table, each decoding figure against its reference: how many times as
// fast as the reference it ran on the same bytes.
class RatioReporter : public tamsel_bench::Medians {
  public:
    // CPU time: the machine may be shared.
    void Finalize() override {
        ConsoleReporter::Finalize();
        auto speed = [&](const char* name, const char* reference) {
            const double a = cpu(name), b = cpu(reference);
            if (a <= 0 || b <= 0) return;
            std::printf("%-32s %6.2fx the speed of %s\n", name, b / a, reference);
        };
        speed("BM_DecodeHelloFrame", "BM_Reference_CopyBytes");
        speed("BM_DecodeContentFirstHelloFrame", "BM_DecodeHelloFrame");
        speed("BM_DecodeEventFrames", "BM_Reference_MsgpackCxxEventFrames");
        speed("BM_DecodeEventFramesFromSpan", "BM_Reference_MsgpackCxxEventFrames");
        speed("BM_DecodeEventFrames", "BM_Reference_NlohmannEventFrames");
        speed("BM_DecodeEventFrames", "BM_Reference_ValueTreeEventFrames");
        speed("BM_DecodeEventFramesFromSpan", "BM_Reference_NlohmannEventFrames");
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The inputs are made before anything is timed.
    hello_frame();
    content_first_hello_frame();
    event_frames();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
