// The embedded fonts and the choice of the two families.

#include <gtest/gtest.h>
#include <QFontDatabase>

#include "tamsel_testing/log_capture.hpp"
#include "ui/markup/fonts.hpp"

namespace fonts_test {

namespace {

namespace markup = tamsel::ui::markup;

// The first choice of families holds from here on, so init_fonts has to run before set_families
// below; otherwise the later getters would return the other pair.
TEST(Fonts, EmbeddedFamiliesResolveOnceRegistered) {
    EXPECT_EQ(markup::register_fonts(), std::nullopt);
    EXPECT_TRUE(markup::available("Inter"));
    EXPECT_TRUE(markup::available("JetBrains Mono"));
    EXPECT_FALSE(markup::available("Switzer"));
    // Names are matched with their case: "Inter" is found just above, while "inter" is not.
    EXPECT_FALSE(markup::available("inter"));

    // The capture starts before init_fonts and at debug level, because the line it waits for is
    // written during that call at that level.
    tamsel_testing::LogCapture log("debug");
    const auto families = markup::init_fonts();
    EXPECT_EQ(families, (markup::Families{"Inter", "JetBrains Mono"}));
    EXPECT_TRUE(log.contains(
        {" debug ", "tamsel::ui::markup", "fonts sans=Inter", "mono=\"JetBrains Mono\""}));
    EXPECT_EQ(markup::sans_family(), "Inter");
    EXPECT_EQ(markup::mono_family(), "JetBrains Mono");

    // A second choice does not replace the first.
    markup::set_families({"Other Sans", "Other Mono"});
    EXPECT_EQ(markup::sans_family(), "Inter");
    EXPECT_EQ(markup::mono_family(), "JetBrains Mono");
}

TEST(Fonts, TheFontsLineIsDebugOnly) {
    tamsel_testing::LogCapture log("info");
    markup::init_fonts();
    EXPECT_FALSE(log.contains({"fonts"}));
}

TEST(Fonts, FamiliesFallBackToTheSystemFonts) {
    // This takes away the embedded fonts that an earlier test registered, so none of the names
    // below resolves and both choices fall through to the system fonts.
    QFontDatabase::removeAllApplicationFonts();
    const QString sans[] = {"Switzer", "No Such Sans"};
    const QString mono[] = {"No Such Mono"};
    const auto families = markup::choose(sans, mono);
    EXPECT_EQ(families.sans, QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    EXPECT_EQ(families.mono, QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    EXPECT_FALSE(families.sans.isEmpty());
    EXPECT_FALSE(families.mono.isEmpty());
    EXPECT_NE(families.sans, "Switzer");
    // Registering again restores the embedded fonts for tests that run later in the same process,
    // and shows that a second registration succeeds.
    EXPECT_EQ(markup::register_fonts(), std::nullopt);
}

TEST(Fonts, EmojiRunsAreTheEmojiAndNotTheirTextLookAlikes) {
    struct Case {
        const char* text;
        // Pairs of start and length, counted in UTF-16 units. In "a\U0001F602b" the emoji starts
        // at 1 and takes a surrogate pair, so its run is {1, 2}. The family of three is 2 + 1 + 2
        // + 1 + 2 = 8 units with its two joiners, and the "!" after it stays outside.
        std::vector<std::pair<int, int>> runs;
    };
    const std::vector<Case> cases = {
        {"plain text", {}},
        {"1 # * 2024", {}},                                      // digits and signs alone
        {"\u2764 \u00a9", {}},                                   // text presentation by default
        {"\u2764\ufe0f", {{0, 2}}},                              // asked for as emoji
        {"a\U0001F602b", {{1, 2}}},                              // emoji by default
        {"\U0001F44D\U0001F3FD", {{0, 4}}},                      // with a skin tone
        {"1\ufe0f\u20e3 #\u20e3", {{0, 3}, {4, 2}}},             // keycaps
        {"\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", {{0, 8}}},  // two flags side by side
        {"\U0001F468\u200d\U0001F469\u200d\U0001F467!", {{0, 8}}},
        {"\U0001F604 \U0001F604", {{0, 2}, {3, 2}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(markup::emoji_runs(QString::fromUtf8(c.text)), c.runs) << c.text;
}

}  // namespace

}  // namespace fonts_test
