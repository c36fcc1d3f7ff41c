// The helpers are pure and may run on any thread; the zones they share must allow that.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tamsel_testing/manual_clock.hpp"
#include "ui/clock/clock.hpp"
#include "ui/clock/lasts.hpp"
#include "ui/clock/relative_time.hpp"
#include "ui/fuzzy/fuzzy.hpp"

namespace threads_test {

namespace {

namespace clock = tamsel::ui::clock;

// Runs several helpers on one instant and joins their results with "|", so a difference in one of
// them makes the whole string differ. An absent label becomes "-", and a fuzzy search without a
// match becomes -1.
std::string labels(const clock::Local& local, std::int64_t at) {
    tamsel_proto::model::User u;
    u.time_zone = "Asia/Kolkata";
    u.dnd_schedule = tamsel_proto::model::DndSchedule{0, 1439, 0x7f};
    std::string out = clock::moment(at, local) + "|" +
                      tamsel::ui::conversation::relative_time(at - 90'000'000, local) + "|" +
                      clock::dnd_until_label(u, at, local.zone()).value_or("-") + "|" +
                      clock::local_time("Asia/Kolkata", at, local.zone())->time + "|" +
                      std::to_string(*clock::Lasts{clock::Lasts::Today{}}.until(at, local.zone()));
    auto m = tamsel::ui::fuzzy::score("gl", "general \u00e9lan lounge");
    return out + "|" + std::to_string(m ? m->score : -1);
}

TEST(ViewHelpersThreads, SharedZonesReadTheSameOnEveryThread) {
    tamsel_testing::ManualClock now(1709812800000);
    const clock::Local local(now, *clock::Zone::named("America/Santiago"));
    std::vector<std::string> expected;
    // Computed on this thread before the others start: 50 hourly instants from noon UTC, 09:00 in
    // Santiago, which cross midnight there twice.
    for (int i = 0; i < 50; ++i) expected.push_back(labels(local, 1709812800000 + i * 3'600'000));

    // Sized up front, so the reference each thread takes to its own vector stays valid and no two
    // threads write to the same one. The joins must come before the comparison, which reads what
    // they wrote.
    std::vector<std::vector<std::string>> seen(4);
    std::vector<std::thread> threads;
    for (auto& out : seen)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
                out.push_back(labels(local, 1709812800000 + i * 3'600'000));
        });
    for (auto& t : threads) t.join();
    for (const auto& out : seen) EXPECT_EQ(out, expected);
}

}  // namespace

}  // namespace threads_test
