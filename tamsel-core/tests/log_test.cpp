/*
 * Checks which log lines get through a set of directives and how a line is written out. The filter
 * and whole-line tests log through the real functions while a LogCapture made with the directives
 * collects the output, so a capture has to exist before the lines it is to see. Level lookup from
 * the environment and the escaping of values are checked directly, without a capture. One test
 * swaps captures while another thread logs, to show that lines stay whole.
 */
#include <atomic>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "tamsel_core/log.hpp"
#include "tamsel_testing/log_capture.hpp"

namespace log_test {

namespace {

using tamsel_testing::LogCapture;
namespace log = tamsel_core::log;

void emit_all(std::string_view target) {
    log::debug(target, "debug line");
    log::info(target, "info line");
    log::warn(target, "warn line");
}

// The three flags say whether a line of that level is expected to come through for the target.
struct FilterCase {
    const char* directives;
    const char* target;
    bool debug, info, warn;
};

class FilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterTest, LetsThroughWhatTheDirectivesSay) {
    const auto& c = GetParam();
    LogCapture capture(c.directives);
    emit_all(c.target);
    EXPECT_EQ(capture.contains({c.target, "debug line"}), c.debug);
    EXPECT_EQ(capture.contains({c.target, "info line"}), c.info);
    EXPECT_EQ(capture.contains({c.target, "warn line"}), c.warn);
}

// A directive covers its target and what lies below it after "::", so tamsel_core=warn silences
// info for tamsel_core::client but not for tamsel_core_other. The more specific directive wins
// over a bare level, a target without a level lets debug through, and directives that cannot be
// read leave info as the level.
INSTANTIATE_TEST_SUITE_P(
    Directives, FilterTest,
    ::testing::Values(
        FilterCase{"", "tamsel_core", false, true, true},
        FilterCase{"debug", "tamsel_core::conn", true, true, true},
        FilterCase{"tamsel_core=warn", "tamsel_core", false, false, true},
        FilterCase{"tamsel_core=warn", "tamsel_core::client", false, false, true},
        FilterCase{"tamsel_core=warn", "tamsel_core_other", false, true, true},
        FilterCase{"tamsel_core=warn", "tamsel_proto", false, true, true},
        FilterCase{"warn,tamsel_core::client=debug", "tamsel_core::client", true, true, true},
        FilterCase{"warn,tamsel_core::client=debug", "tamsel_core", false, false, true},
        FilterCase{"tamsel_core", "tamsel_core", true, true, true},
        FilterCase{"%%garbage%%", "tamsel_core", false, true, true},
        FilterCase{"tamsel_core=loud", "tamsel_core", false, true, true},
        FilterCase{"debug,=info", "tamsel_core", false, true, true}));

// The variable belongs to the whole process, so it is set anew before each from_env call and
// removed at the end, lest later tests inherit it.
TEST(LogFilter, ReadsSpdlogLevelFromTheEnvironment) {
    ::unsetenv("SPDLOG_LEVEL");
    EXPECT_EQ(log::Filter::from_env().level_for("tamsel_core"), spdlog::level::info);
    ::setenv("SPDLOG_LEVEL", "debug", 1);
    EXPECT_EQ(log::Filter::from_env().level_for("tamsel_core"), spdlog::level::debug);
    ::setenv("SPDLOG_LEVEL", "tamsel_core=error", 1);
    EXPECT_EQ(log::Filter::from_env().level_for("tamsel_core::cache"), spdlog::level::err);
    ::setenv("SPDLOG_LEVEL", "!!", 1);
    EXPECT_EQ(log::Filter::from_env().level_for("tamsel_core"), spdlog::level::info);
    ::unsetenv("SPDLOG_LEVEL");
}

TEST(LogLine, HasTimeLevelTargetMessageAndFields) {
    LogCapture capture("info");
    log::warn("tamsel_core::conn", "connection ended",
              {{"err", "timed out"}, {"attempt", 3}, {"server", "example.org"}});
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    const auto& line = lines[0];
    // 2026-01-02T03:04:05.123456Z warning tamsel_core::conn: connection ended ...
    ASSERT_GE(line.size(), 28u);
    // Fixed positions check the form without knowing the time: ten characters of date, the T,
    // eight of time, a point and six digits put the Z at index 26.
    EXPECT_EQ(line[4], '-');
    EXPECT_EQ(line[10], 'T');
    EXPECT_EQ(line[26], 'Z');
    // Fields keep the order they were passed in, and only the value with a space is quoted.
    EXPECT_NE(line.find(" warning tamsel_core::conn: connection ended err=\"timed out\" "
                        "attempt=3 server=example.org"),
              std::string::npos)
        << line;
}

// Each round creates and destroys a capture while the writer keeps logging, so swaps fall in the
// middle of writes. A round that caught no line checks nothing; any line caught must be complete.
TEST(LogLine, LinesWrittenWhileTheOutputIsSwappedReachOneOutputWhole) {
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop) log::info("tamsel_core::conn", "still here", {{"attempt", 1}});
    });
    for (int i = 0; i < 200; ++i) {
        LogCapture capture("info");
        for (const auto& line : capture.lines())
            EXPECT_NE(line.find("tamsel_core::conn: still here attempt=1"), std::string::npos)
                << line;
    }
    stop = true;
    writer.join();
}

// An empty value is quoted so that it can be seen, and one with "=" so that it is not taken for
// another field.
TEST(LogLine, QuotesAndEscapesAwkwardValues) {
    EXPECT_EQ(log::line("m", {{"a", ""}, {"b", "x=y"}, {"c", "say \"hi\"\n"}}),
              "m a=\"\" b=\"x=y\" c=\"say \\\"hi\\\"\\n\"");
}

TEST(LogLine, WritesOutEveryControlCharacter) {
    struct Case {
        std::string message;
        std::string value;
        std::string line;
    };
    const std::vector<Case> cases = {
        // A server's text that would recolour the terminal and ring its bell.
        {"m", "\x1B[31mred\x07", "m v=\"\\x1b[31mred\\x07\""},
        {"m",
         "a\x7F"
         "b",
         "m v=\"a\\x7fb\""},
        // C1 controls in UTF-8: NEL and CSI.
        {"m",
         "a\xC2\x85"
         "b\xC2\x9B",
         "m v=\"a\\u{85}b\\u{9b}\""},
        {"m", "caf\xC3\xA9", "m v=caf\xC3\xA9"},
        // A library's own message keeps to one line and drives nothing.
        {"bad\x1B]0;title\x07\nnext", "x", "bad\\x1b]0;title\\x07\\nnext v=x"},
    };
    for (const auto& c : cases) EXPECT_EQ(log::line(c.message, {{"v", c.value}}), c.line);
}

}  // namespace

}  // namespace log_test
