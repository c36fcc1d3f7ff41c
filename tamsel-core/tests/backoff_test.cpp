/*
 * Checks that the ceiling of a retry delay doubles with each attempt up to a cap, and that the
 * delay is drawn from the upper half of it. The two extreme random values fix both ends exactly,
 * and a generator with a fixed seed checks the spread between them. A scaled Backoff shows that
 * the rule does not depend on the default times.
 */
#include "tamsel_core/backoff.hpp"

#include <random>

#include <gtest/gtest.h>

namespace backoff_test {

namespace {

using namespace std::chrono_literals;
using tamsel_core::Backoff;
using tamsel_core::backoff_delay;
using tamsel_core::Duration;

struct Range {
    std::uint32_t attempt;
    Duration low;
    Duration high;
};

class BackoffTest : public ::testing::TestWithParam<Range> {};

TEST_P(BackoffTest, DrawsFromHalfTheCeilingToTheCeiling) {
    const auto [attempt, low, high] = GetParam();
    const Backoff backoff;
    EXPECT_EQ(backoff_delay(backoff, attempt, [] { return std::uint64_t{0}; }), low);
    EXPECT_EQ(backoff_delay(backoff, attempt, [] { return UINT64_MAX; }), high);

    std::mt19937_64 engine(42);
    const tamsel_core::Random seeded = [&] { return engine(); };
    Duration least = high;
    Duration most = low;
    for (int i = 0; i < 2000; ++i) {
        const Duration d = backoff_delay(backoff, attempt, seeded);
        ASSERT_GE(d, low);
        ASSERT_LE(d, high);
        least = std::min(least, d);
        most = std::max(most, d);
    }
    // Uniform over the range: 2000 draws come close to both ends.
    EXPECT_LT(least - low, (high - low) / 50);
    EXPECT_LT(high - most, (high - low) / 50);
}

// Attempt 5 would reach 32 s and is cut to 30 s. The largest attempt shows that the doubling does
// not overflow.
INSTANTIATE_TEST_SUITE_P(Attempts, BackoffTest,
                         ::testing::Values(Range{0, 500ms, 1s}, Range{1, 1s, 2s}, Range{2, 2s, 4s},
                                           Range{3, 4s, 8s}, Range{4, 8s, 16s}, Range{5, 15s, 30s},
                                           Range{6, 15s, 30s}, Range{UINT32_MAX, 15s, 30s}));

TEST(BackoffScaledTest, KeepsItsShapeWhenScaledDown) {
    const Backoff scaled{1ms, 30ms};
    const auto top = [] { return UINT64_MAX; };
    EXPECT_EQ(backoff_delay(scaled, 0, top), 1ms);
    EXPECT_EQ(backoff_delay(scaled, 4, top), 16ms);
    // Doubling 1 ms nine times gives 512 ms, so the cap decides.
    EXPECT_EQ(backoff_delay(scaled, 9, top), 30ms);
}

}  // namespace

}  // namespace backoff_test
