// What one keystroke costs in the directory, the people picker and the channel browser: the
// directory's ranking of 10,000 people (two fuzzy scores each and a stable sort), the picker's
// ranking of the same people with a channel's 500 members and three picks, the picker's whole
// rebuild (ranking and list reset), and the browser's ranking of 1,000 channels by name and
// topic. Each for queries of one to six characters, against a case-insensitive ASCII substring
// scan of the same labels (every label looked at once: the least any matcher must do).
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QLineEdit>

#include "app/theme.hpp"
#include "fixtures.hpp"
#include "medians.hpp"
#include "offscreen_app.hpp"
#include "ui/browser/rank.hpp"
#include "ui/directory/rank.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/people/people_picker.hpp"
#include "ui/people/rank.hpp"

namespace {

using tamsel_bench::bytes;
using tamsel_bench::contains_ascii_nocase;

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
namespace ov = tamsel::ui::overlay;
namespace pp = tamsel::ui::people;

// Filled on the first call and kept for the whole process, so the rankings and the scan read the
// same people.
const std::unordered_map<ids::UserId, model::User>& users() {
    static const auto out = [] {
        std::unordered_map<ids::UserId, model::User> m;
        for (unsigned i = 0; i < tamsel_bench::kPeople; ++i) {
            model::User u;
            u.id = ids::UserId(bytes(1, i));
            u.name = tamsel_bench::person_name(i);
            u.handle = "user" + std::to_string(i);
            // Both arguments are only references here, and the pair builds its key before its
            // value, so the id is copied out before the user is moved from.
            m.emplace(u.id, std::move(u));
        }
        return m;
    }();
    return out;
}

const std::vector<model::Channel>& channels() {
    static const auto out = [] {
        std::vector<model::Channel> v;
        for (unsigned i = 0; i < tamsel_bench::kConversations; ++i) {
            model::Channel c;
            c.id = ids::ChannelId(bytes(2, i));
            c.kind = i % 5 ? model::ChannelKind::Public : model::ChannelKind::Private;
            c.name = tamsel_bench::channel_name(i);
            // Channel 4, named sales-dev-0, gets "Where the support work of the proj people is
            // discussed": part 4 is support, and 4 / 3 = 1 picks proj. Multiples of 3 keep an
            // empty topic, in which no query can be found.
            c.topic = i % 3 ? "Where the " + std::string(tamsel_bench::channel_part(i)) +
                                  " work of the " + tamsel_bench::channel_topic(i / 3) +
                                  " people is discussed"
                            : "";
            c.archived = i % 50 == 0;
            c.member_count = 3 + i % 40;
            v.push_back(std::move(c));
        }
        return v;
    }();
    return out;
}

// Every fourth channel, 250 in all, with the same tag 2 ids as channels(). The bound is written
// out and equals kConversations; an id past that count would match no channel.
const std::unordered_set<ids::ChannelId>& joined() {
    static const auto out = [] {
        std::unordered_set<ids::ChannelId> s;
        for (unsigned i = 0; i < 1'000; i += 4) s.insert(ids::ChannelId(bytes(2, i)));
        return s;
    }();
    return out;
}

const ids::UserId kMe = ids::UserId(bytes(1, 0));

// Persons 7 and 70 are outside the channel, but 700 is a multiple of 20 and so also one of
// members(): the ranking meets a person who is both picked and a member.
const std::vector<ids::UserId>& picked() {
    static const std::vector<ids::UserId> out = {
        ids::UserId(bytes(1, 7)), ids::UserId(bytes(1, 70)), ids::UserId(bytes(1, 700))};
    return out;
}

// person_name takes the first name from i % 20, so these 500 people are exactly the Marias, kMe
// (person 0) among them. The queries "m" to "mar" match their first names; from "mart" on they no
// longer do.
const std::unordered_set<ids::UserId>& members() {
    static const auto out = [] {
        std::unordered_set<ids::UserId> s;
        for (unsigned i = 0; i < 10'000; i += 20) s.insert(ids::UserId(bytes(1, i)));
        return s;
    }();
    return out;
}

// The start of "martin", so length 3 gives "mar" and each longer query narrows the one before. It
// has to be lower case because contains_ascii_nocase folds only the label, not the query.
std::string query(std::int64_t length) {
    return std::string("martin").substr(0, static_cast<std::size_t>(length));
}

std::string channel_query(std::int64_t length) {
    return std::string("design").substr(0, static_cast<std::size_t>(length));
}

void BM_Reference_PeopleScan(benchmark::State& state) {
    const auto q = query(state.range(0));
    for (auto _ : state) {
        std::size_t hits = 0;
        // A person counts once however many labels match, and the handle is scanned only when the
        // name misses. Handles are "user" and digits, so for these queries the second scan runs
        // its full length without a hit.
        for (const auto& [id, u] : users())
            hits += contains_ascii_nocase(u.name, q) || contains_ascii_nocase(u.handle, q);
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(BM_Reference_PeopleScan)->DenseRange(1, 6)->Unit(benchmark::kMicrosecond);

void BM_DirectoryRanking(benchmark::State& state) {
    const auto q = query(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(tamsel::ui::directory::rank_people(q, users()));
}
BENCHMARK(BM_DirectoryRanking)->DenseRange(1, 6)->Unit(benchmark::kMicrosecond);

void BM_PickerRanking(benchmark::State& state) {
    const auto q = query(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(pp::rank(q, users(), kMe, picked(), members()));
}
BENCHMARK(BM_PickerRanking)->DenseRange(1, 6)->Unit(benchmark::kMicrosecond);

// The picker itself, adding to a channel whose members arrived: the rebuild that every
// keystroke runs, with the list taking the new rows.
void BM_PickerRebuild(benchmark::State& state) {
    pp::Services s;
    s.read = [](const std::function<void(const pp::Directory&)>& look) {
        look(pp::Directory{users(), kMe});
    };
    s.members = [](QObject*, ids::ChannelId, std::function<void(pp::Services::Members)> done) {
        done(std::vector<ids::UserId>(members().begin(), members().end()));
    };
    pp::PeoplePicker picker(ov::kind::AddPeople{ids::ChannelId(bytes(2, 1))}, std::move(s), {});
    picker.show();
    // The text is set once before timing, so what setText itself sets off is not measured; the
    // loop repeats the rebuild for one unchanging query.
    picker.input()->setText(QString::fromStdString(query(state.range(0))));
    for (auto _ : state) picker.rebuild();
    benchmark::DoNotOptimize(picker.rows().size());
}
BENCHMARK(BM_PickerRebuild)->DenseRange(1, 6)->Unit(benchmark::kMicrosecond);

void BM_Reference_ChannelScan(benchmark::State& state) {
    const auto q = channel_query(state.range(0));
    for (auto _ : state) {
        std::size_t hits = 0;
        for (const auto& c : channels())
            hits += contains_ascii_nocase(c.name, q) || contains_ascii_nocase(c.topic, q);
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(BM_Reference_ChannelScan)->DenseRange(1, 6)->Unit(benchmark::kMicrosecond);

void BM_BrowserRanking(benchmark::State& state) {
    const auto q = channel_query(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(tamsel::ui::browser::rank(q, channels(), joined()));
}
BENCHMARK(BM_BrowserRanking)->DenseRange(1, 6)->Unit(benchmark::kMicrosecond);

class RatioReporter : public tamsel_bench::Medians {
  public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\ntime ratios to the substring scan of the same labels (lower is faster)\n");
        std::printf("  query  directory  picker rank  picker rebuild  browser\n");
        for (int n = 1; n <= 6; ++n) {
            // Builds the name the library gives to a DenseRange run: BM_DirectoryRanking/3 for n =
            // 3.
            const auto at = [&](const char* name) {
                return std::string(name).append("/").append(std::to_string(n));
            };
            const auto people = at("BM_Reference_PeopleScan");
            // Both scans must have run for this length, for they are the divisors: the three
            // people columns share one and the browser has its own. A run filtered down to other
            // benchmarks prints no row here.
            if (!ran(people) || !ran(at("BM_Reference_ChannelScan"))) continue;
            std::printf("  %-5d  %9.1f  %11.1f  %14.1f  %7.1f\n", n,
                        ratio(at("BM_DirectoryRanking"), people),
                        ratio(at("BM_PickerRanking"), people),
                        ratio(at("BM_PickerRebuild"), people),
                        ratio(at("BM_BrowserRanking"), at("BM_Reference_ChannelScan")));
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    static char name[] = "directory_bench";
    // Made before the benchmarks run, as BM_PickerRebuild constructs a widget and Qt allows none
    // without an application object.
    tamsel_bench::OffscreenApp application(name);
    RatioReporter reporter;
    tamsel_bench::run_benchmarks(argc, argv, &reporter);
    return 0;
}
