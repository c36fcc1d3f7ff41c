// What applying a channel's new messages costs: each event is a copy of a message applied to a
// loaded window at the live end, against only copying the same messages into a list. The
// window starts empty, or full so that every message also pushes the oldest one out.
//
// At workspace scale: 100,000 new messages spread over 1,000 channels that each have a loaded
// window and an open thread (every tenth message a reply in it), in events per second against
// copying the same messages, into windows that start empty (and end at 100 entries) and into
// windows at their cap of 600; the same from the event frames of the wire, decoded, checked for
// a notice and applied; and the time a hello of 10,000 users and 1,000 channels holds the
// Store's write lock, which is the time of Store::apply_hello, against copying the hello.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "medians.hpp"
#include "tamsel_core/store/notice.hpp"
#include "tamsel_core/store/store.hpp"
#include "tamsel_proto/server_frame.hpp"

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

constexpr unsigned kChannels = 1000;
constexpr unsigned kEvents = 100'000;
constexpr unsigned kUsers = 10'000;

ids::ChannelId workspace_channel(unsigned c) {
    ids::UuidBytes b = bytes(c, 5);
    b[13] = static_cast<std::uint8_t>(c >> 16);
    return ids::ChannelId(b);
}

ids::MessageId workspace_message(unsigned n) {
    ids::UuidBytes b = bytes(n, 6);
    b[13] = static_cast<std::uint8_t>(n >> 16);
    return ids::MessageId(b);
}

// The root of channel c's open thread is message c.
struct Workspace {
    std::vector<ids::ChannelId> channels;
    std::vector<model::Message> messages;  // round-robin over the channels, ascending seq in each
};

const Workspace& workspace() {
    static const Workspace w = [] {
        Workspace out;
        for (unsigned c = 0; c < kChannels; ++c) out.channels.push_back(workspace_channel(c));
        for (unsigned i = 0; i < kEvents; ++i) {
            unsigned c = i % kChannels;
            model::Message m;
            m.seq = 1 + i / kChannels;
            m.id = workspace_message(kChannels + i);
            m.channel = out.channels[c];
            m.author = ids::UserId(bytes(7, 3));
            m.text = "a message of ordinary length, with <@someone> and a :smile: in it";
            m.created_at = 1'700'000'000'000 + i;
            if (i % 10 == 0) m.thread_root = workspace_message(c);
            out.messages.push_back(std::move(m));
        }
        return out;
    }();
    return w;
}

store::Store open_workspace();

// The messages that fill every window to its cap before the measured ones arrive: seqs below
// those of the workspace's messages.
constexpr std::int64_t kFullSeq = 1'000;

// The `k`th message of channel `c` from before the benchmark's events.
model::Message older_message(unsigned c, unsigned k) {
    model::Message m;
    m.seq = static_cast<std::int64_t>(k) + 1;
    m.id = workspace_message(kChannels + kEvents + c * store::kWindowCap + k);
    m.channel = workspace().channels[c];
    m.author = ids::UserId(bytes(8, 3));
    m.text = "an older message of ordinary length that fills the window up to its cap";
    m.created_at = 1'600'000'000'000 + k;
    return m;
}

store::Store full_workspace() {
    const auto& w = workspace();
    store::Store s = open_workspace();
    std::vector<model::ChannelState> states;
    for (unsigned c = 0; c < kChannels; ++c) {
        model::ChannelState cs;
        cs.channel.id = w.channels[c];
        cs.channel.name = "channel-" + std::to_string(c);
        cs.last_seq = kFullSeq;
        states.push_back(std::move(cs));
    }
    s.channels.assign(std::move(states));
    for (unsigned c = 0; c < kChannels; ++c) {
        auto& win = s.windows[w.channels[c]];
        // As a window that has been at its cap for a while: its storage has room beyond it.
        constexpr unsigned kPast = 100;
        for (unsigned k = 0; k < store::kWindowCap + kPast; ++k) {
            win.entries.push_back(store::Entry{older_message(c, k), store::Delivery::Sent});
        }
        win.entries.drop_front(kPast);
        win.applied_seq = kFullSeq;
    }
    return s;
}

// Envelopes of the workspace's messages as the server sends them: about 480 bytes a frame.
const std::vector<std::vector<std::uint8_t>>& workspace_frames() {
    static const std::vector<std::vector<std::uint8_t>> frames = [] {
        namespace mp = tamsel_proto::mp;
        std::vector<std::vector<std::uint8_t>> out;
        for (const auto& source : workspace().messages) {
            auto m = source;
            m.seq += kFullSeq;
            m.text =
                "a message of ordinary length, with <@someone> and a :smile: in it, and "
                "then a second sentence that makes it as long as a typical chat message "
                "is, with a link to https://example.org/some/page and a few more words";
            m.client_msg_id = ids::ClientMsgId(bytes(9, 4));
            m.edited_at = m.created_at + 5;
            mp::Writer event;
            event.map(2);
            event.str("k");
            event.str("message_created");
            event.str("v");
            mp::write(event, m);
            tamsel_proto::Envelope env;
            env.stream = tamsel_proto::stream::Channel{m.channel};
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

store::Store open_workspace() {
    const auto& w = workspace();
    store::Store s;
    s.me.emplace();
    s.me->id = ids::UserId(bytes(1, 3));
    for (unsigned c = 0; c < kChannels; ++c) {
        auto& win = s.windows[w.channels[c]];
        win.loaded = true;
        store::Thread t;
        t.root.emplace();
        t.root->id = workspace_message(c);
        t.root->channel = w.channels[c];
        t.channel = w.channels[c];
        t.loaded = true;
        s.threads.emplace(workspace_message(c), std::move(t));
    }
    return s;
}

void BM_Reference_CopyWorkspaceMessages(benchmark::State& state) {
    const auto& source = workspace().messages;
    for (auto _ : state) {
        std::vector<store::Entry> copy;
        copy.reserve(source.size());
        for (const auto& m : source) copy.push_back(store::Entry{m, store::Delivery::Sent});
        benchmark::DoNotOptimize(copy);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kEvents);
}
BENCHMARK(BM_Reference_CopyWorkspaceMessages)->Unit(benchmark::kMillisecond);

void BM_ApplyWorkspaceMessages(benchmark::State& state) {
    const auto& source = workspace().messages;
    for (auto _ : state) {
        state.PauseTiming();
        auto s = open_workspace();
        state.ResumeTiming();
        for (const auto& m : source)
            s.apply(m.channel, m.seq, model::Event(model::event::MessageCreated{m}));
        benchmark::DoNotOptimize(s);
        state.PauseTiming();
        { auto gone = std::move(s); }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kEvents);
}
BENCHMARK(BM_ApplyWorkspaceMessages)->Unit(benchmark::kMillisecond);

// Every window at its cap, so that each new message also pushes the oldest one out. The Store
// carries on from one repetition to the next; each applies the next 100 events of every channel.
// The open threads start each repetition empty, as they do for the short windows: otherwise
// they grow by 100 replies a repetition, and their growth would be counted against the windows.
void BM_ApplyWorkspaceMessagesToFullWindows(benchmark::State& state) {
    const auto& source = workspace().messages;
    auto s = full_workspace();
    std::int64_t offset = kFullSeq;
    for (auto _ : state) {
        state.PauseTiming();
        for (auto& [root, thread] : s.threads) thread.replies = store::Entries();
        state.ResumeTiming();
        for (const auto& m : source) {
            model::event::MessageCreated e{m};
            e.message.seq += offset;
            s.apply(m.channel, e.message.seq, model::Event(std::move(e)));
        }
        offset += kEvents / kChannels;
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kEvents);
}
BENCHMARK(BM_ApplyWorkspaceMessagesToFullWindows)->Unit(benchmark::kMillisecond);

// The fair reference for the windows at their cap: the least that taking each message into a
// full window costs, whatever keeps the window. The same copies of the messages as the events
// carry, each moved into the slot of the oldest entry of a ring of 600 per channel, whose
// message goes; the thread replies are appended to a list per thread, which starts each
// repetition empty. The short windows let no message go and touch a sixth of the memory.
void BM_Reference_RingsAtTheCap(benchmark::State& state) {
    const auto& w = workspace();
    std::vector<std::vector<store::Entry>> rings(kChannels);
    for (unsigned c = 0; c < kChannels; ++c) {
        for (unsigned k = 0; k < store::kWindowCap; ++k) {
            rings[c].push_back(store::Entry{older_message(c, k), store::Delivery::Sent});
        }
    }
    std::vector<std::size_t> oldest(kChannels, 0);
    std::vector<std::vector<store::Entry>> replies(kChannels);
    for (auto _ : state) {
        state.PauseTiming();
        for (auto& list : replies) list = {};
        state.ResumeTiming();
        for (std::size_t i = 0; i < w.messages.size(); ++i) {
            const auto c = i % kChannels;
            store::Entry e{w.messages[i], store::Delivery::Sent};
            if (e.message().thread_root) {
                replies[c].push_back(std::move(e));
                continue;
            }
            rings[c][oldest[c]] = std::move(e);
            oldest[c] = (oldest[c] + 1) % store::kWindowCap;
        }
        benchmark::DoNotOptimize(rings);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kEvents);
}
BENCHMARK(BM_Reference_RingsAtTheCap)->Unit(benchmark::kMillisecond);

// What the engine does with each event frame: decode the frame and its payload, decide on a
// notice under the read lock, apply under the write lock (the locks are left out).
void BM_DecodeNoticeApplyToFullWindows(benchmark::State& state) {
    const auto& frames = workspace_frames();
    auto s = full_workspace();
    std::int64_t now = 1'700'000'000'000;
    std::size_t bytes = 0;
    for (const auto& f : frames) bytes += f.size();
    for (auto _ : state) {
        state.PauseTiming();
        s = full_workspace();
        auto given = frames;  // as the transport hands them over
        state.ResumeTiming();
        for (auto& bytes_of_frame : given) {
            auto frame = tamsel_proto::decode_server_frame(std::move(bytes_of_frame));
            auto& ev = std::get<tamsel_proto::server_frame::Event>(frame.value()).envelope;
            const auto& channel = std::get<tamsel_proto::stream::Channel>(ev.stream).id;
            store::EventOrFailure event = ev.decode_event();
            std::optional<tamsel_core::client::Notice> notice;
            if (auto* created = std::get_if<model::event::MessageCreated>(&event.value()))
                notice = store::message_notice(s, channel, ev, created->message, now);
            s.apply(channel, ev.seq, std::move(event));
            benchmark::DoNotOptimize(notice);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kEvents);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_DecodeNoticeApplyToFullWindows)->Unit(benchmark::kMillisecond);

model::Hello big_hello() {
    const auto& w = workspace();
    model::Hello h;
    h.protocol = 1;
    h.me.id = ids::UserId(bytes(1, 3));
    h.me.name = "Me";
    h.me.handle = "me";
    for (unsigned u = 0; u < kUsers; ++u) {
        model::User user;
        user.id = ids::UserId(bytes(u, 8));
        user.name = "Person " + std::to_string(u);
        user.handle = "person" + std::to_string(u);
        user.time_zone = "Europe/Berlin";
        h.users.push_back(std::move(user));
    }
    for (unsigned c = 0; c < kChannels; ++c) {
        model::ChannelState cs;
        cs.channel.id = w.channels[c];
        cs.channel.name = "channel-" + std::to_string(c);
        cs.last_seq = 100;
        cs.last_read_seq = 90;
        cs.unread = 10;
        h.channels.push_back(std::move(cs));
    }
    h.user_seq = 5;
    return h;
}

void BM_Reference_CopyHello(benchmark::State& state) {
    const auto hello = big_hello();
    for (auto _ : state) {
        auto copy = hello;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_Reference_CopyHello)->Unit(benchmark::kMicrosecond);

// The Store's write lock is held for exactly this call; the hello arrives decoded.
void BM_HelloWriteLockHold(benchmark::State& state) {
    const auto hello = big_hello();
    for (auto _ : state) {
        state.PauseTiming();
        auto s = open_workspace();
        auto copy = hello;
        state.ResumeTiming();
        s.apply_hello(std::move(copy));
        benchmark::DoNotOptimize(s);
        state.PauseTiming();
        { auto gone = std::move(s); }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_HelloWriteLockHold)->Unit(benchmark::kMicrosecond);

// Prints, after the usual table, the rates of the workspace figures against their references
// and goals, from CPU time: the machine may be shared.
class RatioReporter : public tamsel_bench::Medians {
  public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        // CPU time: the machine may be shared.
        auto rate = [&](const char* name) {
            const double a = cpu(name);
            return a <= 0 ? -1.0 : kEvents / a;
        };
        double copy = rate("BM_Reference_CopyWorkspaceMessages");
        double short_windows = rate("BM_ApplyWorkspaceMessages");
        double full = rate("BM_ApplyWorkspaceMessagesToFullWindows");
        double rings = rate("BM_Reference_RingsAtTheCap");
        double decoded = rate("BM_DecodeNoticeApplyToFullWindows");
        const auto to_copy = [&](double r) { return copy > 0 && r > 0 ? r / copy : -1.0; };
        std::printf("events a second, 1,000 windows, 1 in 10 a thread reply:\n");
        std::printf("  copying the messages (reference)      %10.0f\n", copy);
        std::printf("  into windows of up to 100 entries     %10.0f  (%.2fx the copy)\n",
                    short_windows, to_copy(short_windows));
        std::printf(
            "  into windows at the cap of 600        %10.0f  (%.2fx the copy; goal 1,000,000 and "
            "no slower than the short ones: %.2fx)\n",
            full, to_copy(full), short_windows > 0 ? full / short_windows : -1.0);
        std::printf(
            "  rings of 600 at the cap (reference)   %10.0f  (the windows at the cap: %.2fx "
            "its rate)\n",
            rings, rings > 0 && full > 0 ? full / rings : -1.0);
        std::printf(
            "  decode, notice and apply, at the cap  %10.0f  (%.2fx the copy; goal 300,000)\n",
            decoded, to_copy(decoded));
    }
};

}  // namespace

// Heap in use, from the allocator's own count.
double heap_mb() {
    return static_cast<double>(mallinfo2().uordblks) / (1024.0 * 1024.0);
}

// The engine's memory on the workspace once every channel was opened and filled to the cap,
// and once every window but the one shown was released, as the views do when they stop
// showing a channel.
void print_window_memory() {
    const double before = heap_mb();
    double full = 0, released = 0;
    {
        auto s = full_workspace();
        full = heap_mb() - before;
        const auto& w = workspace();
        for (unsigned c = 1; c < kChannels; ++c) s.release_window(w.channels[c]);
        released = heap_mb() - before;
    }
    std::printf(
        "heap of the Store, %u windows: %.1f MB all at the cap of %zu, %.1f MB with all but one "
        "released (goal 120 MB)\n",
        kChannels, full, store::kWindowCap, released);
}

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The inputs are made before anything is timed.
    workspace();
    workspace_frames();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_window_memory();
    benchmark::Shutdown();
    return 0;
}
