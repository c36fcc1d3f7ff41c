/*
 * Checks how outside text is screened before the program uses it, both from environment variables
 * and from Qt's own messages. The first half tests the UTF-8 check by itself and then through the
 * variable lookup, which treats a malformed value like a missing one. The second half routes Qt
 * messages into a captured log and looks at their level, target and escaping.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include <QDebug>

#include "app/env.hpp"
#include "app/log.hpp"
#include "tamsel_testing/log_capture.hpp"

namespace env_test {

namespace {

TEST(Env, Utf8Validity) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"", true},
        {"ann@acme.test", true},
        {"Zoë 😀", true},
        {"\xC3", false},              // cut short
        {"\xC0\xAF", false},          // overlong
        {"\xE0\x80\xAF", false},      // overlong
        {"\xED\xA0\x80", false},      // a surrogate
        {"\xF4\x90\x80\x80", false},  // past U+10FFFF
        {"\xFF", false},
        {"a\x80", false},
    };
    for (const auto& c : cases) EXPECT_EQ(tamsel::env::valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(Env, ValuesThatAreNotUtf8CountAsUnset) {
    ::setenv("TAMSEL_TEST_VARIABLE", "dark", 1);
    // A variable that is set but empty stays distinct from an unset one: it gives "" and not
    // nullopt.
    EXPECT_EQ(tamsel::env::text("TAMSEL_TEST_VARIABLE"), "dark");
    ::setenv("TAMSEL_TEST_VARIABLE", "", 1);
    EXPECT_EQ(tamsel::env::text("TAMSEL_TEST_VARIABLE"), "");
    ::setenv("TAMSEL_TEST_VARIABLE", "d\xE4rk", 1);
    // The byte 0xE4 opens a three-byte sequence in UTF-8, but an "r" follows it, so the value is
    // refused whole instead of being repaired.
    EXPECT_EQ(tamsel::env::text("TAMSEL_TEST_VARIABLE"), std::nullopt);
    ::unsetenv("TAMSEL_TEST_VARIABLE");
    EXPECT_EQ(tamsel::env::text("TAMSEL_TEST_VARIABLE"), std::nullopt);
}

}  // namespace

namespace {

TEST(StartUpLog, QtMessagesJoinTheLogUnderTheTargetQt) {
    tamsel_testing::LogCapture log("info");
    // The message handler is global to the process, so the previous one is kept and put back
    // before the checks.
    const auto previous = qInstallMessageHandler(&tamsel::log::qt_message);
    qWarning("propagateSizeHints() not supported");
    qCritical() << "could not open display";
    qDebug("hidden below the filter");
    qWarning("\x1B[2Jcleared\nforged line");
    qInstallMessageHandler(previous);
    EXPECT_TRUE(log.contains({" warning ", " qt: ", "propagateSizeHints() not supported"}));
    EXPECT_TRUE(log.contains({" error ", " qt: ", "could not open display"}));
    EXPECT_FALSE(log.contains({"hidden below the filter"}));
    // Control characters are written out as text, so a line break inside a message cannot start a
    // new log line and the escape byte never reaches a terminal raw.
    EXPECT_TRUE(log.contains({" qt: ", "\\x1b[2Jcleared\\nforged line"}));
    EXPECT_FALSE(log.contains({"\x1B"}));
}

}  // namespace

}  // namespace env_test
