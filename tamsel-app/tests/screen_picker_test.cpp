// The screen picker of a desktop without a screen-sharing dialog: what its rows say of screens
// and of windows' titles, choosing by keys and by pointer, cancelling in each way, and the
// chooser that shows it for a question and closes it when the question is retired.

#include <QApplication>
#include <QTest>

#include "app_fixture.hpp"
#include "ui/huddle/screen_picker.hpp"
#include "ui/small_button.hpp"

namespace app_testing {
namespace screen_picker_test {

namespace screen = tamsel_media::screen;
namespace huddle = tamsel::ui::huddle;
using Answers = std::shared_ptr<std::vector<std::optional<std::size_t>>>;

// Leaves the kind at its default, which the rows treat as a screen.
screen::Choice screen_at(std::int32_t x, std::uint32_t width, std::uint32_t height) {
    screen::Choice c;
    c.x = x;
    c.width = width;
    c.height = height;
    return c;
}
// Each window gets the same id, so only title and size tell two of them apart here.
screen::Choice window(std::string title, std::uint32_t width = 800, std::uint32_t height = 600) {
    screen::Choice c;
    c.kind = screen::Choice::Kind::window;
    c.title = std::move(title);
    c.width = width;
    c.height = height;
    c.window = 0x400001;
    return c;
}
// Rows 0 and 1 are screens, rows 2 and 3 windows. The key and pointer tests rely on this order and
// on 3 being the last row.
std::vector<screen::Choice> choices() {
    return {screen_at(0, 1920, 1080), screen_at(1920, 1280, 1024), window("Notes"),
            window("Terminal", 640, 480)};
}

// Shows a picker and records each answer it gives. The callback holds its own share of the vector,
// so an answer given while the window is being destroyed still has somewhere to go. The QPointer
// turns null once the window is deleted, whoever deletes it.
struct Picker {
    Answers answers = std::make_shared<std::vector<std::optional<std::size_t>>>();
    QPointer<huddle::ScreenPicker> window;

    explicit Picker(std::vector<screen::Choice> offered = choices()) {
        window = new huddle::ScreenPicker(std::move(offered),
                                          [a = answers](auto row) { a->push_back(row); });
        window->show();
    }
    // Deleting null does nothing, so a test may already have destroyed the window.
    ~Picker() { delete window.data(); }
    tamsel::ui::SmallButton* button(const char* name) const {
        return window->findChild<tamsel::ui::SmallButton*>(name);
    }
    QWidget* list() const { return window->findChild<QWidget*>("screen-picker-list"); }
};

// Rows keep the order offered, but screens have a count of their own: the third row is "Screen 2"
// although a window stands between the two screens.
TEST(ScreenPickerRows, NumberTheScreensAndCleanTheTitles) {
    const std::string long_title(300, 'w');
    // The escaped bytes in front of "evil" are dropped, and the newline and the tab each become a
    // space, giving "evil name !". The 300-letter title stays whole in its row, because shortening
    // happens only when it is drawn.
    const auto rows = huddle::picker_rows({screen_at(0, 1920, 1080),
                                           window("\xE2\x80\xAE"
                                                  "evil\nname\t!"),
                                           screen_at(1920, 1280, 1024), window(""),
                                           window(long_title, 1000, 700)});
    // Stops here on a wrong count, since the loop below indexes both lists by the same number.
    ASSERT_EQ(rows.size(), 5u);
    struct Case {
        QString title;
        QString size;
        bool screen;
    };
    const Case expected[] = {
        {"Screen 1", QString::fromUtf8("1920 \xC3\x97 1080"), true},
        {"evil name !", QString::fromUtf8("800 \xC3\x97 600"), false},
        {"Screen 2", QString::fromUtf8("1280 \xC3\x97 1024"), true},
        {"Untitled window", QString::fromUtf8("800 \xC3\x97 600"), false},
        {QString::fromStdString(long_title), QString::fromUtf8("1000 \xC3\x97 700"), false},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].title, expected[i].title);
        EXPECT_EQ(rows[i].size, expected[i].size);
        EXPECT_EQ(rows[i].screen, expected[i].screen);
    }
}

// Drawn titles are wrapped in the Unicode isolate pair U+2068 and U+2069, so a title that mixes
// writing directions cannot reorder the text around it. Eliding must happen inside the pair: the
// long title still ends in U+2069 and has its ellipsis, U+2026, before that.
TEST(ScreenPickerRows, ATitleIsDrawnIsolatedAndElidedToItsRow) {
    Picker picker({window("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D abc"), window(std::string(300, 'w'))});
    const QString short_title = picker.window->drawn_title(0);
    EXPECT_EQ(short_title.front(), QChar(0x2068));
    EXPECT_EQ(short_title.back(), QChar(0x2069));
    EXPECT_TRUE(short_title.contains(QStringLiteral("abc")));
    const QString long_title = picker.window->drawn_title(1);
    EXPECT_EQ(long_title.front(), QChar(0x2068));
    EXPECT_EQ(long_title.back(), QChar(0x2069));
    EXPECT_TRUE(long_title.contains(QChar(0x2026)));
    // The limit counts the two isolates and the ellipsis as well, so at least four of the 300
    // letters must have gone.
    EXPECT_LT(long_title.size(), 300);
}

TEST(ScreenPicker, KeysMoveTheChoiceAndAnswerOnce) {
    struct Case {
        const char* what;
        std::vector<int> keys;
        std::optional<std::size_t> answer;
    };
    // The choice starts at row 0 and does not wrap. Five Downs over four rows stop at 3, and Up,
    // Down, Up, Up goes 0, 1, 0, 0. End then Home then Down goes 3, 0, 1.
    const Case cases[] = {
        {"Enter shares the first", {Qt::Key_Return}, 0},
        {"Down twice", {Qt::Key_Down, Qt::Key_Down, Qt::Key_Enter}, 2},
        {"Up stops at the top",
         {Qt::Key_Up, Qt::Key_Down, Qt::Key_Up, Qt::Key_Up, Qt::Key_Return},
         0},
        {"Down stops at the end",
         {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Return},
         3},
        {"End, then Home", {Qt::Key_End, Qt::Key_Home, Qt::Key_Down, Qt::Key_Return}, 1},
        {"Escape cancels", {Qt::Key_Down, Qt::Key_Escape}, std::nullopt},
        {"Escape, then Enter", {Qt::Key_Escape, Qt::Key_Return}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Picker picker;
        // An answering key may destroy the window, so the pointer is checked again before each
        // key. If the window outlives Escape, the Enter after it must not add a second answer.
        for (int key : c.keys)
            if (picker.window) QTest::keyClick(picker.list(), static_cast<Qt::Key>(key));
        ASSERT_EQ(picker.answers->size(), 1u);
        EXPECT_EQ(picker.answers->front(), c.answer);
        // Either outcome passes: the window is already deleted, or it is only hidden.
        EXPECT_FALSE(picker.window && picker.window->isVisible());
    }
}

TEST(ScreenPicker, ThePointerChoosesAndEveryWayOutCancels) {
    {
        Picker picker;
        // Ten pixels below the top of the fourth row, which is index 3. A single click selects
        // that row without answering; the answer waits for Share.
        QTest::mouseClick(picker.list(), Qt::LeftButton, {},
                          QPoint(20, 3 * huddle::kPickerRowHeight + 10));
        EXPECT_EQ(picker.window->selected(), 3u);
        EXPECT_TRUE(picker.answers->empty());
        QTest::mouseClick(picker.button("screen-picker-share"), Qt::LeftButton);
        EXPECT_EQ(*picker.answers, (std::vector<std::optional<std::size_t>>{3}));
    }
    {
        Picker picker;
        // A double click on the second row answers at once, with no need for Share.
        QTest::mouseDClick(picker.list(), Qt::LeftButton, {},
                           QPoint(20, huddle::kPickerRowHeight + 10));
        EXPECT_EQ(*picker.answers, (std::vector<std::optional<std::size_t>>{1}));
    }
    // One entry holding no row means the person cancelled, whereas an empty vector means nothing
    // has been answered yet.
    const std::vector<std::optional<std::size_t>> cancelled{std::nullopt};
    {
        Picker picker;
        QTest::mouseClick(picker.button("screen-picker-cancel"), Qt::LeftButton);
        EXPECT_EQ(*picker.answers, cancelled);
    }
    {
        Picker picker;
        picker.window->close();
        EXPECT_EQ(*picker.answers, cancelled);
    }
    {
        Picker picker;
        // Destroying an unanswered picker counts as cancelling, so whoever asked is not left
        // waiting. The fixture's destructor then finds a null pointer.
        delete picker.window.data();
        EXPECT_EQ(*picker.answers, cancelled);
    }
    {
        // Nothing to choose: Share does nothing, Cancel still answers.
        Picker picker(std::vector<screen::Choice>{});
        QTest::keyClick(picker.list(), Qt::Key_Return);
        QTest::mouseClick(picker.button("screen-picker-share"), Qt::LeftButton);
        EXPECT_TRUE(picker.answers->empty());
        QTest::keyClick(picker.list(), Qt::Key_Escape);
        EXPECT_EQ(*picker.answers, cancelled);
    }
}

// Visibility is checked because a closed picker can stay among the top-level widgets until it is
// deleted.
huddle::ScreenPicker* showing() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* picker = qobject_cast<huddle::ScreenPicker*>(w); picker && picker->isVisible())
            return picker;
    return nullptr;
}

TEST(ScreenPickerChooser, ShowsEachOpenQuestionInPlaceOfTheLastAndClosesWhenRetired) {
    auto chooser = huddle::window_chooser();
    struct Asked {
        Answers answers = std::make_shared<std::vector<std::optional<std::size_t>>>();
        std::shared_ptr<bool> open = std::make_shared<bool>(true);
        // The question reads the flag afresh at each call through a shared pointer, so a later
        // change to it would be seen.
        screen::Question question() {
            return {choices(), [a = answers](auto row) { a->push_back(row); },
                    [o = open] { return *o; }};
        }
    };
    // This question is already closed when it is asked. It must never reach the person, and the
    // last check of the test confirms that it gets no answer at all, not even a cancel.
    Asked closed;
    *closed.open = false;
    chooser->ask(closed.question());
    Asked first;
    chooser->ask(first.question());
    ASSERT_TRUE(settle([] { return showing() != nullptr; }));
    QPointer<huddle::ScreenPicker> shown = showing();
    EXPECT_EQ(shown->windowTitle(), QStringLiteral("Share your screen"));

    Asked second;
    chooser->ask(second.question());
    // The second question takes the place of the first picker, which must answer as cancelled and
    // not just vanish.
    ASSERT_TRUE(settle([&] { return !shown || !shown->isVisible(); }));
    EXPECT_EQ(*first.answers, (std::vector<std::optional<std::size_t>>{std::nullopt}));
    ASSERT_TRUE(settle([] { return showing() != nullptr; }));
    // Moves to row 1 without confirming, so the empty answer after retiring shows that a mere
    // selection is not taken as a choice.
    QTest::keyClick(showing()->findChild<QWidget*>("screen-picker-list"), Qt::Key_Down);

    chooser->retire();
    EXPECT_TRUE(settle([] { return showing() == nullptr; }));
    EXPECT_EQ(*second.answers, (std::vector<std::optional<std::size_t>>{std::nullopt}));
    EXPECT_TRUE(closed.answers->empty());
}

}  // namespace screen_picker_test
}  // namespace app_testing
