// The preferences record, its file format and the shared cell.

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/prefs.hpp"
#include "scoped_env.hpp"
#include "tamsel_testing/log_capture.hpp"
#include "temp_dir.hpp"

namespace prefs_test {

namespace {

namespace fs = std::filesystem;
using tamsel::prefs::Appearance;
using tamsel::prefs::Density;
using tamsel::prefs::EmojiUse;
using tamsel::prefs::Notify;
using tamsel::prefs::Prefs;

// Binary mode keeps the bytes exact, which the comparisons of whole files and the invalid UTF-8
// cases rely on.
void write(const fs::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary);
    out << bytes;
}

std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Sets or unsets a variable for one test and puts the old value back.
TEST(Prefs, DefaultsWithoutAFile) {
    TempDir dir;
    tamsel_testing::LogCapture log;
    // A missing file is the normal first start: defaults come back, nothing is logged and no .bad
    // copy appears.
    const Prefs p = tamsel::prefs::load(dir / "prefs.json");
    EXPECT_EQ(p.last_server, std::nullopt);
    EXPECT_TRUE(p.emoji_uses.empty());
    EXPECT_EQ(p.skin_tone, 0);
    EXPECT_EQ(p.appearance, Appearance::System);
    EXPECT_EQ(p.density, Density::Comfortable);
    EXPECT_EQ(p.notify, Notify::Attention);
    EXPECT_TRUE(p.previews);
    EXPECT_TRUE(p.sound);
    EXPECT_FALSE(p.menu_bar);
    EXPECT_TRUE(p.recent_searches.empty());
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(fs::exists(dir / "prefs.json.bad"));
}

// Two layouts are accepted. In an object, missing keys keep their defaults and unknown keys are
// skipped whatever their value. In an array, values are taken by position in field order, and a
// short array leaves the remaining fields at their defaults.
TEST(Prefs, ReadsObjectsAndArrays) {
    Prefs dark;
    dark.appearance = Appearance::Dark;
    Prefs quiet;
    quiet.sound = false;
    Prefs full;
    full.last_server = "https://chat.acme.test";
    // The count reaches the largest unsigned 32-bit value, while the time of last use may be
    // negative.
    full.emoji_uses = {{"😀", 3, 1700000000}, {":party:", 4294967295u, -5}};
    full.skin_tone = 255;
    full.appearance = Appearance::Light;
    full.density = Density::Compact;
    full.notify = Notify::Nothing;
    full.previews = false;
    full.menu_bar = true;
    full.recent_searches = {"from:@ann", "löffel"};
    Prefs leading;
    leading.last_server = "http://x";
    leading.emoji_uses = {{"👍", 1, 2}};

    struct Case {
        std::string_view text;
        Prefs expected;
    };
    const std::vector<Case> cases = {
        {R"({"appearance": "dark"})", dark},
        {R"({"unknown": {"deep": [1, null]}, "sound": false})", quiet},
        {" \t\r\n{}\n ", Prefs{}},
        {R"({"last_server": null})", Prefs{}},
        {R"({"last_server":"https://chat.acme.test","emoji_uses":[["😀",3,1700000000],)"
         R"([":party:",4294967295,-5]],"skin_tone":255,"appearance":"light","density":"compact",)"
         R"("notify":"nothing","previews":false,"sound":true,"menu_bar":true,)"
         R"("recent_searches":["from:@ann","l\u00f6ffel"]})",
         full},
        {R"(["http://x", [["👍", 1, 2]]])", leading},
        {"[]", Prefs{}},
        {R"([null,[],0,"system","comfortable","attention",true,true,false,[]])", Prefs{}},
    };
    for (const auto& c : cases) {
        auto parsed = tamsel::prefs::parse(c.text);
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
        EXPECT_EQ(parsed.value(), c.expected) << c.text;
    }
}

// Parsing is strict: variant names are case-sensitive, numbers must have the right type and range,
// and a known key may appear only once. Text after the value, an array with one element too many,
// a vertical tab as white space and a cut-off UTF-8 sequence are refused too. Emoji uses must be
// arrays of exactly three elements, not objects.
TEST(Prefs, RefusesAnythingElse) {
    const std::vector<std::string_view> cases = {
        R"({"appearance": "Dark"})",
        R"({"skin_tone": 300})",
        R"({"skin_tone": -1})",
        R"({"skin_tone": 1.0})",
        R"({"sound": null})",
        R"({"sound": "false"})",
        R"({"density": "comfortable", "density": "comfortable"})",
        R"({"menu_bar": true} x)",
        R"({"menu_bar": true}{})",
        R"({"emoji_uses": {"😀": [3, 1]}})",
        R"({"emoji_uses": [{"emoji": "😀", "count": 3, "last_used": 1}]})",
        R"({"emoji_uses": [["😀", 3]]})",
        R"({"emoji_uses": [["😀", 3, 1, 0]]})",
        R"({"emoji_uses": [["😀", -3, 1]]})",
        R"({"appearance": {"dark": null}})",
        R"({"last_server": 7})",
        R"([null,[],0,"system","comfortable","attention",true,true,false,[],1])",
        R"("dark")",
        R"({"appearance": "dark")",
        "",
        "\v{}",
        "{\"last_server\": \"\xC3\"}",
    };
    for (const auto text : cases) EXPECT_FALSE(tamsel::prefs::parse(text)) << text;
}

// Pins the exact bytes: every field is written even at its default, in the same order the array
// layout uses, indented by two spaces and without a final newline.
TEST(Prefs, SavedLayout) {
    auto defaults = tamsel::prefs::serialise(Prefs{});
    ASSERT_TRUE(defaults) << defaults.error();
    EXPECT_EQ(defaults.value(),
              "{\n"
              "  \"last_server\": null,\n"
              "  \"emoji_uses\": [],\n"
              "  \"skin_tone\": 0,\n"
              "  \"appearance\": \"system\",\n"
              "  \"density\": \"comfortable\",\n"
              "  \"notify\": \"attention\",\n"
              "  \"previews\": true,\n"
              "  \"sound\": true,\n"
              "  \"menu_bar\": false,\n"
              "  \"recent_searches\": []\n"
              "}");

    Prefs p;
    p.last_server = "https://chat.acme.test/";
    p.emoji_uses = {{"😀", 3, 1700000000}, {":party:", 1, -2}};
    p.skin_tone = 2;
    p.appearance = Appearance::Dark;
    p.density = Density::Compact;
    p.notify = Notify::Nothing;
    p.recent_searches = {"löffel \"quoted\""};
    auto full = tamsel::prefs::serialise(p);
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full.value(),
              "{\n"
              "  \"last_server\": \"https://chat.acme.test/\",\n"
              "  \"emoji_uses\": [\n"
              "    [\n"
              "      \"😀\",\n"
              "      3,\n"
              "      1700000000\n"
              "    ],\n"
              "    [\n"
              "      \":party:\",\n"
              "      1,\n"
              "      -2\n"
              "    ]\n"
              "  ],\n"
              "  \"skin_tone\": 2,\n"
              "  \"appearance\": \"dark\",\n"
              "  \"density\": \"compact\",\n"
              "  \"notify\": \"nothing\",\n"
              "  \"previews\": true,\n"
              "  \"sound\": true,\n"
              "  \"menu_bar\": false,\n"
              "  \"recent_searches\": [\n"
              "    \"löffel \\\"quoted\\\"\"\n"
              "  ]\n"
              "}");
    // Reading the output back must give an equal record, so nothing is lost between serialise()
    // and parse().
    auto back = tamsel::prefs::parse(full.value());
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back.value(), p);
}

TEST(Prefs, UnreadableFileIsKeptAsideAndWarned) {
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
        std::string_view reason;
    };
    const std::vector<Case> cases = {
        {"malformed", [](const fs::path& f) { write(f, R"({"appearance": "Dark"})"); },
         "unknown variant"},
        {"too large",
         [](const fs::path& f) {
             // Valid JSON that fails on size alone: the string holds 1,048,576 letters, exactly 1
             // MiB, and the 25 bytes around it push the file over the limit.
             write(f, "{\"recent_searches\": [\"" + std::string(1 << 20, 'a') + "\"]}");
         },
         "larger than 1 MiB"},
        {"a folder", [](const fs::path& f) { fs::create_directory(f); }, "not a regular file"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto file = dir / "prefs.json";
        // An earlier .bad file is already there, so the checks below show whether it was replaced
        // or left alone.
        write(dir / "prefs.json.bad", "older");
        c.make(file);
        const bool folder = fs::is_directory(file);
        // Taken before load(), which moves the file away; a folder has no bytes to compare.
        const std::string before = folder ? "" : read(file);
        tamsel_testing::LogCapture log;
        EXPECT_EQ(tamsel::prefs::load(file), Prefs{}) << c.name;
        EXPECT_TRUE(log.contains({" warning ", "tamsel::prefs",
                                  "preferences unreadable, using defaults", "err=", c.reason}))
            << c.name;
        if (folder) {
            // A save cannot replace a folder, so it stays where it is.
            EXPECT_TRUE(fs::is_directory(file)) << c.name;
            EXPECT_EQ(read(dir / "prefs.json.bad"), "older") << c.name;
        } else {
            // An unreadable file is moved, not copied: its name is free again and its bytes
            // replace the older .bad file.
            EXPECT_FALSE(fs::exists(file)) << c.name;
            EXPECT_EQ(read(dir / "prefs.json.bad"), before) << c.name;
        }
    }
}

TEST(Prefs, SaveReplacesTheFileThroughATemporarySibling) {
    TempDir dir;
    // Neither parent folder exists yet, so save() has to create both.
    const auto file = dir / "deeper" / "tamsel" / "prefs.json";
    Prefs p;
    p.menu_bar = true;
    tamsel_testing::LogCapture log;
    ASSERT_TRUE(tamsel::prefs::save(file, p));
    EXPECT_EQ(tamsel::prefs::load(file), p);
    EXPECT_FALSE(fs::exists(dir / "deeper" / "tamsel" / "prefs.json.tmp"));
    EXPECT_TRUE(log.lines().empty());
}

TEST(Prefs, SavedFileIsTheOwnersOnly) {
    TempDir dir;
    const auto file = dir / "prefs.json";
    // Masks the result down to the permission bits, so the comparison below is exact.
    const auto mode = [](const fs::path& f) {
        return fs::status(f).permissions() & fs::perms::mask;
    };
    struct Case {
        const char* name;
        bool file_before;
        bool temporary_before;
    };
    // The rounds share one folder. The third starts with a temporary file open to everybody, which
    // shows that its old mode must not carry over to the saved file.
    for (const Case& c : {Case{"new", false, false}, Case{"wider file", true, false},
                          Case{"wider left-over temporary", true, true}}) {
        // Removes what the previous round saved; on the first round there is nothing to remove,
        // which is not an error.
        fs::remove(file);
        if (c.file_before) {
            write(file, "{}");
            fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write |
                                      fs::perms::group_read | fs::perms::others_read);
        }
        if (c.temporary_before) {
            write(dir / "prefs.json.tmp", "");
            fs::permissions(dir / "prefs.json.tmp", fs::perms::all);
        }
        Prefs p;
        p.recent_searches = {"salary review"};
        ASSERT_TRUE(tamsel::prefs::save(file, p)) << c.name;
        EXPECT_EQ(mode(file), fs::perms::owner_read | fs::perms::owner_write) << c.name;
        EXPECT_EQ(tamsel::prefs::load(file), p) << c.name;
    }
}

TEST(Prefs, FailedSavesAreWarned) {
    TempDir dir;
    // One capture serves all three failures, so each check looks for a text of its own: create,
    // rename or UTF-8.
    tamsel_testing::LogCapture log;
    // The parent "folder" is a file: nothing can be written beneath it.
    write(dir / "plain", "x");
    EXPECT_FALSE(tamsel::prefs::save(dir / "plain" / "prefs.json", Prefs{}));
    EXPECT_TRUE(
        log.contains({" warning ", "tamsel::prefs", "saving preferences failed", "err=\"create:"}));

    // The target is a folder: the rename fails and the folder stays.
    fs::create_directory(dir / "prefs.json");
    EXPECT_FALSE(tamsel::prefs::save(dir / "prefs.json", Prefs{}));
    EXPECT_TRUE(log.contains({"saving preferences failed", "err=\"rename:"}));
    EXPECT_TRUE(fs::is_directory(dir / "prefs.json"));

    // Text that is not UTF-8 cannot be written as JSON; the file stays as it was.
    write(dir / "kept.json", "{}");
    Prefs broken;
    // A lead byte without its continuation byte, which makes the string invalid UTF-8.
    broken.recent_searches = {"\xC3"};
    EXPECT_FALSE(tamsel::prefs::save(dir / "kept.json", broken));
    EXPECT_EQ(read(dir / "kept.json"), "{}");
    EXPECT_TRUE(log.contains({"saving preferences failed", "UTF-8"}));
}

// The first get() loads the file, later ones answer from memory, and update() changes the record
// and writes all of it at once. The atomic flag mirrors whether the density is compact, after the
// load as well as after each update.
TEST(Prefs, CellLoadsOnceAndSavesEveryChange) {
    TempDir dir;
    const auto file = dir / "prefs.json";
    write(file, R"({"density": "compact", "dropped": 1})");
    // The cell is given the address of this flag, so it is declared first and outlives the cell.
    std::atomic<bool> compact{false};
    int asked = 0;
    tamsel::prefs::Cell cell(
        [&] {
            ++asked;
            return file;
        },
        &compact);
    EXPECT_EQ(cell.get().density, Density::Compact);
    EXPECT_TRUE(compact);
    // Edits by hand while the program runs are not read again, and are overwritten.
    write(file, R"({"appearance": "dark"})");
    EXPECT_EQ(cell.get().appearance, Appearance::System);
    cell.update([](Prefs& p) { p.density = Density::Comfortable; });
    EXPECT_FALSE(compact);
    auto saved = tamsel::prefs::parse(read(file));
    ASSERT_TRUE(saved) << saved.error();
    // Density was the only loaded value that differed from the defaults. With it set back, the
    // saved record equals a fresh one, so the dark appearance written by hand is gone.
    EXPECT_EQ(saved.value(), Prefs{});
    // An unknown key is skipped on reading and therefore does not survive the next save.
    EXPECT_EQ(read(file).find("dropped"), std::string::npos);
    EXPECT_EQ(asked, 2);  // the location is asked at the load and at the save
}

// An absolute XDG_CONFIG_HOME wins. If it is unset, empty or relative, .config under HOME is used,
// and if HOME is unset or not UTF-8 the path starts from the current folder.
TEST(Prefs, Location) {
    struct Case {
        const char* xdg;
        const char* home;
        fs::path expected;
    };
    const std::vector<Case> cases = {
        {"/x/config", "/home/ann", "/x/config/tamsel/prefs.json"},
        {nullptr, "/home/ann", "/home/ann/.config/tamsel/prefs.json"},
        {"relative/config", "/home/ann", "/home/ann/.config/tamsel/prefs.json"},
        {"", "/home/ann", "/home/ann/.config/tamsel/prefs.json"},
        {nullptr, nullptr, "./.config/tamsel/prefs.json"},
        {nullptr, "/home/\xFF", "./.config/tamsel/prefs.json"},
    };
    for (const auto& c : cases) {
        ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        // A null pointer must not be streamed as a string, so the message prints a dash for an
        // unset variable.
        EXPECT_EQ(tamsel::prefs::path(), c.expected)
            << (c.xdg ? c.xdg : "-") << " " << (c.home ? c.home : "-");
    }
}

}  // namespace

}  // namespace prefs_test
