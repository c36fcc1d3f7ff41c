// The emoji picker as a widget: its keys, the pointer, the skin-tone button and its saved
// choice, tabs and the active section, search, custom emoji, "Add emoji", and the popover that
// a press outside closes.

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QFontMetricsF>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTest>

#include "app/theme.hpp"
#include "qt_wait.hpp"
#include "temp_dir.hpp"
#include "ui/emoji/customs.hpp"
#include "ui/emoji/record.hpp"
#include "ui/emoji/table.hpp"
#include "ui/emoji_picker/emoji_picker.hpp"
#include "ui/emoji_picker/grid.hpp"
#include "ui/emoji_picker/pictures.hpp"
#include "ui/keys/key_map.hpp"
#include "ui/overlay/popover.hpp"
#include "ui/rows/row_list.hpp"

namespace emoji_picker_test {
namespace {

namespace emoji = tamsel::ui::emoji;
namespace ep = tamsel::ui::emoji_picker;
namespace prefs = tamsel::prefs;
using ep::EmojiPicker;
using ep::SectionKind;
using Results = std::vector<std::optional<std::string>>;

// The bare waving hand. A toned form is this string with one modifier from U+1F3FB to U+1F3FF
// appended, which is how the skin-tone test builds what it expects.
const std::string kWave = "\U0001F44B";

// Each answer of the picker lands in results_, in order, with nullopt for a close without a pick,
// so a test can check both what was answered and how often.
class EmojiPickerTest : public testing::Test {
  protected:
    // The cell gets a function that yields the path, not the path itself. The function reads dir_,
    // which is declared before cell_ and so already exists when the cell is built.
    EmojiPickerTest() : cell_([this] { return dir_.path() / "prefs.json"; }) {
        tamsel::theme::apply_variant(tamsel::theme::Variant::Light);
        // Stands in for the program's own handler of "Add emoji": the popover test reads adds_ to
        // see that the action ran exactly once.
        keys_.register_action("tamsel::AddCustomEmoji", [this] { ++adds_; });
    }
    // The registry of custom emoji is shared by the whole process. Left filled, it would give the
    // next test a "Custom" section, with 11 tabs where 10 are expected and every later tab number
    // moved by one.
    ~EmojiPickerTest() override { emoji::customs::CUSTOM.replace({}); }

    // Passes addresses of the fixture's own members, so keys_ and cell_ must outlive every picker
    // made with them.
    ep::Options options() { return {&keys_, &cell_}; }

    // Builds the new picker before the previous one is destroyed, and a reference from an earlier
    // call dangles afterwards. Preferences stay in cell_, so a second picker starts from what the
    // first one saved.
    EmojiPicker& make() {
        picker_ = std::make_unique<EmojiPicker>(
            [this](std::optional<std::string> r) { results_.push_back(std::move(r)); }, nullptr,
            options());
        picker_->show();
        return *picker_;
    }

    // Keys go to the search field, not to the grid: arrows, Return and Escape have to work while
    // the text field receives the typing.
    void key(int k, Qt::KeyboardModifiers mods = {}) {
        QTest::keyClick(picker_->search(), static_cast<Qt::Key>(k), mods);
    }

    // Clicks the middle of a painted target, in the picker's own coordinates. The assertion leaves
    // only this helper when the id is unknown; the calling test carries on.
    void activate(const QString& id) {
        const auto* t = picker_->targets().find(id);
        ASSERT_NE(t, nullptr) << id.toStdString();
        QTest::mouseClick(picker_.get(), Qt::LeftButton, {}, t->rect.center().toPoint());
    }

    // The untoned text of an item. The index counts items across all sections, leaves headers out
    // and is not range-checked.
    std::string glyph_at(std::size_t i) const { return ep::pick_text(picker_->grid().items[i], 0); }

    TempDir dir_;
    prefs::Cell cell_;
    tamsel::ui::KeyMap keys_;
    int adds_ = 0;
    Results results_;
    // Declared last so that it is destroyed first, while the key map and the preferences cell it
    // points to still exist.
    std::unique_ptr<EmojiPicker> picker_;
};

TEST_F(EmojiPickerTest, KeysWalkTheGridAndModifiersChangeNothing) {
    auto& p = make();
    // Frequently used: 18 items in two rows, then the first group's header and rows.
    ASSERT_EQ(p.grid().sections[0].kind, SectionKind{SectionKind::Frequent});
    // Row 0 is the first header and rows 1 and 2 hold items 0 to 17, so row 3 has to be the next
    // header.
    ASSERT_EQ(p.grid().rows[3].header, true);
    // "Frequently used" and the nine standard groups; with no custom emoji registered there is no
    // tab for them.
    EXPECT_EQ(p.tabs().size(), 10u);
    struct Step {
        int key;
        Qt::KeyboardModifiers mods;
        std::size_t selected;
    };
    // Each step starts where the last one ended. Down adds nine: 2 becomes 11, then 20, which is
    // the third item of the next group, since the header between them is a row but not an item.
    const std::vector<Step> steps = {
        {Qt::Key_Up, {}, 0},    // the first row: nothing moves
        {Qt::Key_Left, {}, 0},  // the first item
        {Qt::Key_Right, {}, 1},
        {Qt::Key_Right, Qt::ShiftModifier, 2},
        {Qt::Key_Down, {}, 11},
        {Qt::Key_Down, Qt::ControlModifier, 20},  // past the header, same column
        {Qt::Key_Up, {}, 11},
        {Qt::Key_Left, {}, 10},
    };
    for (const auto& s : steps) {
        key(s.key, s.mods);
        EXPECT_EQ(p.selected(), s.selected) << s.key;
    }
    EXPECT_TRUE(results_.empty());
    // Typing still reaches the search field.
    EXPECT_TRUE(p.search()->text().isEmpty());
    // Item 10 is where the steps above end. Its text is read before Return, to compare with both
    // the answer and the recorded use.
    const std::string chosen = glyph_at(10);
    // Shift does not change what Return does. The pick leaves this picker alive, as the fixture
    // owns it, so the Escape that follows gives a second answer, nullopt.
    key(Qt::Key_Return, Qt::ShiftModifier);
    key(Qt::Key_Escape);
    EXPECT_EQ(results_, (Results{chosen, std::nullopt}));
    // The use is recorded.
    ASSERT_FALSE(cell_.get().emoji_uses.empty());
    EXPECT_EQ(cell_.get().emoji_uses[0].emoji, chosen);
}

TEST_F(EmojiPickerTest, SearchResultsAndNothingFound) {
    auto& p = make();
    // Moves the selection to item 2 first; otherwise the later check for 0 could not show that a
    // search resets it.
    key(Qt::Key_Right);
    key(Qt::Key_Right);
    QTest::keyClicks(p.search(), "party popper");
    ASSERT_EQ(p.grid().sections.size(), 1u);
    EXPECT_EQ(p.grid().rows[0].title, "Search results");
    EXPECT_EQ(p.selected(), 0u);
    EXPECT_EQ(glyph_at(0), "\U0001F389");
    // Search results belong to no tab, so none is marked active.
    EXPECT_EQ(p.active_tab(), std::nullopt);

    p.search()->setText(QStringLiteral("qqzzxxnothing"));
    EXPECT_TRUE(p.grid().rows.empty());
    EXPECT_EQ(p.shown_item(), std::nullopt);
    // With an empty grid there is nothing to pick, step to or scroll to. Return, Down and a tab
    // click must all pass without an answer or a scroll, though the tab is still there to be
    // clicked.
    key(Qt::Key_Return);
    key(Qt::Key_Down);
    activate(QStringLiteral("emoji-tab-3"));
    EXPECT_TRUE(results_.empty());
    EXPECT_EQ(p.list()->scroll_top(), 0);
    // Spaces only: browsing again.
    p.search()->setText(QStringLiteral("   "));
    EXPECT_EQ(p.grid().rows[0].title, "Frequently used");
}

TEST_F(EmojiPickerTest, ThePointerHidesTheSelectionUntilAnArrowKey) {
    auto& p = make();
    key(Qt::Key_Right);
    const auto* cell = p.cells().find(QStringLiteral("emoji-5"));
    ASSERT_NE(cell, nullptr);
    // Sent as it is: QTest's moves of a window not yet exposed may not arrive.
    QMouseEvent move(QEvent::MouseMove, cell->rect.center(),
                     p.list()->viewport()->mapToGlobal(cell->rect.center()), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    // sendEvent delivers before it returns, so the hover can be checked at once. The cell's
    // rectangle is in the list viewport's coordinates, hence the viewport as receiver.
    QCoreApplication::sendEvent(p.list()->viewport(), &move);
    EXPECT_EQ(p.hovered(), 5u);
    // The hovered item wins over the selected one for what is shown, while the selection itself
    // stays at 1.
    EXPECT_EQ(p.shown_item(), 5u);
    EXPECT_EQ(p.selected(), 1u);
    // A click picks the cell; the selection stays.
    const std::string five = glyph_at(5);
    QTest::mouseClick(p.list()->viewport(), Qt::LeftButton, {}, cell->rect.center().toPoint());
    EXPECT_EQ(results_, (Results{five}));
    EXPECT_EQ(p.selected(), 1u);
    // The arrow steps from the selection, not from the pointer: 1 + 9 gives 10, where starting at
    // the hovered item 5 would give 14.
    key(Qt::Key_Down);
    EXPECT_EQ(p.hovered(), std::nullopt);
    EXPECT_EQ(p.shown_item(), 10u);
}

TEST_F(EmojiPickerTest, TheSkinToneCyclesAndIsSaved) {
    auto& p = make();
    // Leaves the waving hand as item 0, an emoji that takes tones, so each press of the button
    // shows in its text.
    p.search()->setText(QString::fromStdString("waving hand"));
    ASSERT_EQ(glyph_at(0), kWave);
    // What each press should give, starting from tone 0: five modifiers from lightest to darkest,
    // then the bare hand, because the sixth press wraps, (5 + 1) % 6 = 0.
    const std::vector<std::string> tones = {kWave + "\U0001F3FB", kWave + "\U0001F3FC",
                                            kWave + "\U0001F3FD", kWave + "\U0001F3FE",
                                            kWave + "\U0001F3FF", kWave};
    for (std::size_t i = 0; i < tones.size(); ++i) {
        activate(QStringLiteral("skin-tone"));
        EXPECT_EQ(p.skin_tone(), (i + 1) % 6);
        EXPECT_EQ(cell_.get().skin_tone, (i + 1) % 6);
        EXPECT_EQ(ep::pick_text(p.grid().items[0], p.skin_tone()), tones[i]);
    }
    // The loop ended on tone 0, so two more presses give tone 2, the modifier U+1F3FC expected in
    // the answer.
    activate(QStringLiteral("skin-tone"));
    activate(QStringLiteral("skin-tone"));
    key(Qt::Key_Return);
    EXPECT_EQ(results_, (Results{kWave + "\U0001F3FC"}));
    // Recorded in its default form; the next picker starts with the saved tone.
    EXPECT_EQ(cell_.get().emoji_uses[0].emoji, kWave);
    // make() destroys the picker that p refers to, so this has to stay the last use of it.
    EXPECT_EQ(make().skin_tone(), 2);
}

TEST_F(EmojiPickerTest, TabsScrollToTheirSectionAndFollowTheScroll) {
    emoji::Registry::Map customs;
    customs.emplace("parrot", emoji::Custom{});
    customs.emplace("shipit", emoji::Custom{});
    emoji::customs::CUSTOM.replace(std::move(customs));
    auto& p = make();
    const auto tabs = p.tabs();
    // One more than without custom emoji: their tab comes second and moves the groups up by one,
    // which makes Objects tab 8 and Flags tab 10.
    ASSERT_EQ(tabs.size(), 11u);
    EXPECT_EQ(tabs[1], SectionKind{SectionKind::Custom});
    EXPECT_EQ(p.active_tab(), SectionKind{SectionKind::Frequent});

    const SectionKind flags{SectionKind::Group, emoji::Group::Flags};
    activate(QStringLiteral("emoji-tab-10"));
    // Active at once, though the last section cannot come to the top.
    EXPECT_EQ(p.active_tab(), flags);
    const SectionKind objects{SectionKind::Group, emoji::Group::Objects};
    activate(QStringLiteral("emoji-tab-8"));
    EXPECT_EQ(p.active_tab(), objects);
    // Objects has enough rows below it to reach the top, so here the scroll position itself can be
    // checked, as a row index.
    EXPECT_EQ(p.list()->visible().first, static_cast<int>(*p.grid().first_row_of(objects)));
    // Scrolled by hand, the tab follows the section at the top.
    auto* bar = p.list()->verticalScrollBar();
    // Row index times row height gives the section's offset in pixels; 40 more scrolls a little
    // into it. The tab must now follow the scroll and drop the one clicked before.
    bar->setValue(static_cast<int>(*p.grid().first_row_of(tabs[2])) * ep::kRowHeight + 40);
    EXPECT_EQ(p.active_tab(), tabs[2]);
}

TEST_F(EmojiPickerTest, CustomEmojiLeadTheFrequentListAndPickAsCodes) {
    emoji::Registry::Map customs;
    customs.emplace("parrot", emoji::Custom{});
    emoji::customs::CUSTOM.replace(std::move(customs));
    // One recorded use, made before the picker is built, is enough to put the custom emoji ahead
    // of the standard ones.
    emoji::record(":parrot:", cell_);
    auto& p = make();
    ASSERT_TRUE(std::holds_alternative<emoji::pick::Custom>(p.grid().items[0]));
    EXPECT_EQ(p.grid().sections[1].kind, SectionKind{SectionKind::Custom});
    // No arrow was pressed, so Return takes item 0. A custom emoji is answered as its name between
    // colons.
    key(Qt::Key_Return);
    EXPECT_EQ(results_, (Results{":parrot:"}));
    QTest::keyClicks(p.search(), "parr");
    EXPECT_EQ(ep::pick_text(p.grid().items[0], 0), ":parrot:");
}

TEST_F(EmojiPickerTest, AsAPopoverItClosesOnceOnAPressOutsideOrAddEmoji) {
    QWidget window;
    window.resize(900, 700);
    auto* anchor = new QWidget(&window);
    anchor->setGeometry(400, 600, 40, 30);
    auto* beside = new QWidget(&window);
    beside->setGeometry(0, 0, 100, 100);
    window.show();
    // The focus and the mouse presses below need a window that is really on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    Results results;
    const auto done = [&](std::optional<std::string> r) { results.push_back(std::move(r)); };

    // The popover holds this picker, not the test, so the pointer must not be used once the
    // popover has closed; it is assigned anew below.
    EmojiPicker* picker =
        ep::show_picker(anchor, anchor->rect(), tamsel::ui::overlay::Side::Above, done, options());
    ASSERT_EQ(tamsel::ui::overlay::open_popover(&window)->findChild<EmojiPicker*>(), picker);
    EXPECT_TRUE(picker->search()->hasFocus());
    // Above its anchor, inside the window.
    const QRect at(picker->mapTo(&window, QPoint(0, 0)), picker->size());
    // The anchor's top edge is at y = 600 in the window, so the picker must end at least the gap
    // above that.
    EXPECT_LE(at.bottom(), 600 - tamsel::ui::overlay::kPopoverGap);
    QTest::mouseClick(beside, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(results, (Results{std::nullopt}));
    EXPECT_EQ(tamsel::ui::overlay::open_popover(&window), nullptr);

    picker =
        ep::show_picker(anchor, anchor->rect(), tamsel::ui::overlay::Side::Above, done, options());
    const auto* add = picker->targets().find(QStringLiteral("add-emoji"));
    ASSERT_NE(add, nullptr);
    QTest::mouseClick(picker, Qt::LeftButton, {}, add->rect.center().toPoint());
    // "Add emoji" counts as a close without a pick: one more nullopt is added, and the action
    // registered in keys_ runs once.
    EXPECT_EQ(results, (Results{std::nullopt, std::nullopt}));
    EXPECT_EQ(adds_, 1);
    EXPECT_EQ(tamsel::ui::overlay::open_popover(&window), nullptr);
}

// The pictures are prepared once in a process: with the footer's glyphs of a thumbs up and a
// flag, and two custom emoji in the workspace.
void prepare(const QColor& pen) {
    // A static local is initialised only on the first call, so later calls leave the registry, and
    // with it the custom revision, unchanged.
    static const bool customs = [] {
        emoji::Registry::Map map;
        map.emplace("party-parrot", emoji::Custom{});
        map.emplace("ship-it", emoji::Custom{});
        emoji::customs::CUSTOM.replace(std::move(map));
        return true;
    }();
    (void)customs;
    // The tests below look pictures up with the same 1.0, pen and tone 3; other values would ask
    // for pictures that were not prepared here.
    ep::prepare_pictures(1.0, 3, pen,
                         {emoji::pick::Emoji{emoji::find_glyph("\U0001F44D")},
                          emoji::pick::Emoji{emoji::find_glyph("\U0001F1EF\U0001F1F5")}});
}

}  // namespace
// The pictures drawn on the pool's thread, cut to what each glyph covers, put back the pixels
// that drawing the glyph into its cell gives: in the chosen tone, for flags and keycaps too.
TEST(EmojiPictures, PreparedPicturesDrawAsTheGlyphsDo) {
    const QColor pen = tamsel::theme::tokens().palette().text.color();
    prepare(pen);
    // The pictures are made on another thread, so the test keeps handling events until they are
    // reported ready and gives up after two minutes.
    ASSERT_TRUE(wait_with_events([] { return ep::pictures_prepared(); }, std::chrono::minutes(2)));
    const QFont font = ep::glyph_font(22);
    // One glyph of each kind: a face without tones, a hand with tones, a flag made of two regional
    // indicators, and a keycap made of a digit and two combining characters.
    for (const char* base : {"\U0001F600", "\U0001F44D", "\U0001F1EF\U0001F1F5", "1\uFE0F\u20E3"}) {
        const emoji::Entry* entry = emoji::find_glyph(base);
        ASSERT_NE(entry, nullptr) << base;
        const std::string glyph(ep::toned(*entry, 3).glyph);
        // The reference drawing. It has the same size and format as the image it is compared with
        // below, since the comparison is pixel for pixel.
        QImage expected(ep::kRowHeight, ep::kRowHeight, QImage::Format_ARGB32_Premultiplied);
        expected.fill(Qt::transparent);
        {
            // The inner block ends the painter before the image is used again.
            QPainter p(&expected);
            p.setRenderHint(QPainter::Antialiasing);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.setFont(font);
            p.setPen(pen);
            p.drawText(QRectF(0, 0, ep::kRowHeight, ep::kRowHeight), Qt::AlignCenter,
                       QString::fromStdString(glyph));
        }
        const auto& picture = ep::glyph_picture(font, glyph, pen, 1.0, ep::kRowHeight);
        ASSERT_FALSE(picture.image.isNull()) << base;
        // A smaller area than the full cell shows that the picture really was cut to its glyph.
        EXPECT_LT(picture.image.width() * picture.image.height(), ep::kRowHeight * ep::kRowHeight)
            << base;
        QImage drawn(expected.size(), expected.format());
        drawn.fill(Qt::transparent);
        {
            QPainter p(&drawn);
            // The offset puts the cut picture back where the glyph sits in the cell; a wrong
            // offset would fail the comparison even with the right pixels.
            p.drawImage(picture.offset, picture.image);
        }
        EXPECT_TRUE(drawn == expected) << base;
    }
}

// The skin-tone button's hand and the footer's glyphs of the frequently used emoji, prepared
// with the catalogue, put back the pixels of drawing them in place: the hand centred in its
// button, a footer glyph from the left of its line, as wide as its advance.
TEST(EmojiPictures, PreparedHandAndFooterGlyphsDrawAsTheGlyphsDo) {
    const QColor pen = tamsel::theme::tokens().palette().text.color();
    const emoji::Entry* thumbs = emoji::find_glyph("\U0001F44D");
    const emoji::Entry* flag = emoji::find_glyph("\U0001F1EF\U0001F1F5");
    ASSERT_TRUE(thumbs && flag);
    prepare(pen);
    ASSERT_TRUE(wait_with_events([] { return ep::pictures_prepared(); }, std::chrono::minutes(2)));
    // The line flag chooses between the two layouts: a footer glyph set at the left of a text
    // line, or a glyph centred in a square.
    struct Case {
        const char* what;
        std::string glyph;
        double px;
        bool line;
        int size;  // the button's side or the line's height
    };
    const emoji::Entry* wave = emoji::find_glyph(ep::kHandGlyph);
    ASSERT_NE(wave, nullptr);
    // The hand and the thumbs up use tone 3, as in prepare(); the flag is used as it stands.
    const Case cases[] = {
        {"hand", std::string(ep::toned(*wave, 3).glyph), ep::kHandFontPx, false, ep::kHandCell},
        {"thumbs up", std::string(ep::toned(*thumbs, 3).glyph), ep::kFooterFontPx, true,
         ep::kFooterLineHeight},
        {"flag", std::string(flag->glyph), ep::kFooterFontPx, true, ep::kFooterLineHeight},
    };
    for (const auto& c : cases) {
        const QFont font = ep::glyph_font(c.px);
        const QString text = QString::fromStdString(c.glyph);
        const auto& picture = c.line ? ep::line_picture(font, c.glyph, pen, 1.0, c.size)
                                     : ep::glyph_picture(font, c.glyph, pen, 1.0, c.size);
        ASSERT_FALSE(picture.image.isNull()) << c.what;
        // A footer glyph takes its advance rounded up to whole pixels, so an advance of 20.3 gives
        // 21; the hand takes the full side of its button.
        const double width =
            c.line ? std::ceil(QFontMetricsF(font).horizontalAdvance(text)) : c.size;
        // Only a line picture has its width checked; the square one is as wide as the size passed
        // in.
        if (c.line) {
            EXPECT_EQ(picture.width, width) << c.what;
        }
        QImage expected(static_cast<int>(width), c.size, QImage::Format_ARGB32_Premultiplied);
        expected.fill(Qt::transparent);
        {
            QPainter p(&expected);
            p.setRenderHint(QPainter::Antialiasing);
            p.setFont(font);
            p.setPen(pen);
            p.drawText(QRectF(0, 0, width, c.size),
                       c.line ? Qt::AlignVCenter | Qt::AlignLeft : Qt::AlignCenter, text);
        }
        QImage drawn(expected.size(), expected.format());
        drawn.fill(Qt::transparent);
        {
            QPainter p(&drawn);
            p.drawImage(picture.offset, picture.image);
        }
        EXPECT_TRUE(drawn == expected) << c.what;
    }
}

// The custom emoji's names read with the pictures go to the first picker that lists them, once.
TEST(EmojiPictures, PreparedCustomNamesAreHandedOverOnce) {
    prepare(tamsel::theme::tokens().palette().text.color());
    ASSERT_TRUE(wait_with_events([] { return ep::pictures_prepared(); }, std::chrono::minutes(2)));
    // Names are asked for by the registry's current revision, which ties the prepared list to the
    // registry's present contents.
    const auto names = ep::take_prepared_custom_names(emoji::custom_revision());
    ASSERT_TRUE(names.has_value());
    EXPECT_EQ(*names, (std::vector<std::string>{"party-parrot", "ship-it"}));
    // The revision is the same as before, so the empty answer comes from the names having been
    // taken, not from a change in the registry.
    EXPECT_FALSE(ep::take_prepared_custom_names(emoji::custom_revision()).has_value());
}

}  // namespace emoji_picker_test
