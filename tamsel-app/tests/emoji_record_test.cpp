// Recording emoji uses into the preferences file, and the ranking read back from it.

#include <filesystem>

#include <gtest/gtest.h>

#include "app/prefs.hpp"
#include "temp_dir.hpp"
#include "ui/emoji/customs.hpp"
#include "ui/emoji/record.hpp"

namespace emoji_record_test {

namespace {

namespace emoji = tamsel::ui::emoji;
namespace prefs = tamsel::prefs;

const std::string kWave = "\U0001F44B";

TEST(EmojiRecord, SavesTheDefaultFormAndCounts) {
    TempDir dir;
    const auto file = dir / "prefs.json";
    // The lambda holds a reference to file, so file has to be declared before the cell and outlive
    // it.
    prefs::Cell cell([&] { return file; });
    // The counter is shared by the whole process and other tests may have moved it, so only the
    // difference is compared.
    const auto version = emoji::recents_version();
    emoji::record("\U0001F44B\U0001F3FD", cell);
    emoji::record(kWave, cell);
    EXPECT_EQ(emoji::recents_version(), version + 2);

    const auto saved = prefs::load(file);
    ASSERT_EQ(saved.emoji_uses.size(), 1u);
    EXPECT_EQ(saved.emoji_uses[0].emoji, kWave);
    EXPECT_EQ(saved.emoji_uses[0].count, 2u);
    // The time comes from the real clock here, so a lower bound in seconds is all that can be
    // checked.
    EXPECT_GT(saved.emoji_uses[0].last_used, 1'700'000'000);
    EXPECT_EQ(saved, cell.get());

    ASSERT_FALSE(emoji::frequent(2, cell).empty());
    EXPECT_EQ(emoji::frequent(2, cell)[0]->glyph, kWave);
    EXPECT_EQ(emoji::search("wave", 1, cell)[0]->glyph, kWave);
}

TEST(EmojiRecord, UnknownTextsLeaveTheFileAlone) {
    TempDir dir;
    const auto file = dir / "prefs.json";
    prefs::Cell cell([&] { return file; });
    emoji::customs::CUSTOM.replace({{"party", {}}});
    const auto version = emoji::recents_version();
    for (const char* text : {"hello", ":nope:", "", "party", ":party"}) emoji::record(text, cell);
    // A rejected text must not cause even an empty save, and the version stays put so that nothing
    // is told of a change.
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(emoji::recents_version(), version);

    // The same cell and registry accept this text, which shows that the refusals above came from
    // the texts themselves.
    emoji::record(":party:", cell);
    EXPECT_EQ(prefs::load(file).emoji_uses.at(0).emoji, ":party:");
    // There is no fixture here to empty the shared registry, so the test does it itself.
    emoji::customs::CUSTOM.replace({});
}

}  // namespace

}  // namespace emoji_record_test
