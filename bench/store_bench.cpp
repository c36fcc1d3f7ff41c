// What applying a channel's new messages costs: each event is a copy of a message applied to a
// loaded window at the live end, against only copying the same messages into a list. The
// window starts empty, or full so that every message also pushes the oldest one out.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tamsel_core/store/store.hpp"

namespace {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
namespace store = tamsel_core::store;

constexpr int kMessages = 600;

ids::UuidBytes bytes(unsigned n, std::uint8_t kind) {
    ids::UuidBytes b{};
    b[0] = kind;
    b[14] = static_cast<std::uint8_t>(n >> 8);
    b[15] = static_cast<std::uint8_t>(n);
    return b;
}

const ids::ChannelId kChannel(bytes(1, 1));

std::vector<model::Message> messages(std::int64_t first_seq) {
    std::vector<model::Message> out;
    for (int i = 0; i < kMessages; ++i) {
        model::Message m;
        m.seq = first_seq + i;
        m.id = ids::MessageId(bytes(static_cast<unsigned>(m.seq), 2));
        m.channel = kChannel;
        m.author = ids::UserId(bytes(7, 3));
        m.client_msg_id = ids::ClientMsgId(bytes(static_cast<unsigned>(m.seq), 4));
        m.text = "a message of ordinary length, with <@someone> and a :smile: in it";
        m.created_at = 1'700'000'000'000 + m.seq;
        out.push_back(std::move(m));
    }
    return out;
}

store::Store loaded(std::int64_t applied_seq, const std::vector<model::Message>& held) {
    store::Store s;
    s.me.emplace();
    s.me->id = ids::UserId(bytes(1, 3));
    auto& w = s.windows[kChannel];
    w.loaded = true;
    w.applied_seq = applied_seq;
    for (const auto& m : held) w.entries.push_back(store::Entry{m, store::Delivery::Sent});
    return s;
}

void BM_Reference_CopyMessages(benchmark::State& state) {
    auto source = messages(1);
    for (auto _ : state) {
        std::vector<store::Entry> copy;
        copy.reserve(source.size());
        for (const auto& m : source) copy.push_back(store::Entry{m, store::Delivery::Sent});
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_Reference_CopyMessages);

void BM_ApplyNewMessages(benchmark::State& state) {
    auto source = messages(1);
    for (auto _ : state) {
        state.PauseTiming();
        auto s = loaded(0, {});
        state.ResumeTiming();
        for (const auto& m : source)
            s.apply(kChannel, m.seq, model::Event(model::event::MessageCreated{m}));
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_ApplyNewMessages);

void BM_ApplyNewMessagesToAFullWindow(benchmark::State& state) {
    auto held = messages(1);
    auto source = messages(kMessages + 1);
    for (auto _ : state) {
        state.PauseTiming();
        auto s = loaded(kMessages, held);
        state.ResumeTiming();
        for (const auto& m : source)
            s.apply(kChannel, m.seq, model::Event(model::event::MessageCreated{m}));
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_ApplyNewMessagesToAFullWindow);

}  // namespace

BENCHMARK_MAIN();
