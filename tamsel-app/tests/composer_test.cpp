// The composer on screen (offscreen): Enter, Shift+Enter, Ctrl+Enter and Escape; the mention
// menu from "@" to a chip, placed above the box; chips moved over, deleted, selected, copied
// and undone as one character; loading wire text with an empty undo history; a U+FFFC typed or
// pasted; the emoji menu; a picker insertion that moves the text under an open menu; edit mode;
// and restyling that finds nothing new.

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/theme.hpp"
#include "qt_wait.hpp"
#include "ui/compose_style/compose_style.hpp"
#include "ui/composer/composer.hpp"
#include "ui/composer/menus.hpp"
#include "ui/composer/text_area.hpp"
#include "ui/emoji_picker/emoji_picker.hpp"
#include "ui/keys/key_map.hpp"

namespace composer_test {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
namespace cz = tamsel::ui::composer;
namespace ce = cz::composer_event;
using tamsel_core::client::Client;

class NoMisspellings final : public tamsel::ui::compose_style::SpellChecker {
  public:
    bool correct(std::string_view word) override { return word != "teh"; }
};

model::User person(int n, std::string name, std::string handle) {
    model::User u;
    ids::UuidBytes b{};
    b[0] = 3;
    b[15] = static_cast<std::uint8_t>(n);
    u.id = ids::UserId(b);
    u.name = std::move(name);
    u.handle = std::move(handle);
    return u;
}

class ComposerTest : public testing::Test {
  protected:
    ComposerTest() : client_(Client::start_with_cache("http://127.0.0.1:9", "t", std::nullopt)) {
        for (const auto& u :
             {person(1, "Ana Alves", "ana"), person(2, "Ben Okafor", "ben"),
              person(3, "Benedikt Bauer", "bene"), person(4, "Chloé Martin", "chloe")})
            store_.users[u.id] = u;
        store_.me = store_.users.at(person(1, "", "").id);
        ben_ = person(2, "", "").id.to_string();
    }
    ~ComposerTest() override {
        host_.reset();
        client_.shutdown();
    }

    cz::Composer& make(bool editing = false) {
        host_ = std::make_unique<QWidget>();
        host_->resize(600, 400);
        auto* layout = new QVBoxLayout(host_.get());
        layout->addStretch(1);
        cz::ComposerOptions options;
        options.read_store = [this](const auto& read) { read(store_); };
        options.checker = &checker_;
        composer_ = new cz::Composer(
            client_, "Message #design", editing,
            [this](cz::ComposerEvent e) { events_.push_back(std::move(e)); }, host_.get(),
            std::move(options));
        layout->addWidget(composer_);
        host_->show();
        QApplication::processEvents();
        composer_->focus();
        return *composer_;
    }
    cz::TextArea& area() { return *composer_->text_area(); }
    template <class E>
    int count() const {
        int n = 0;
        for (const auto& e : events_) n += std::holds_alternative<E>(e) ? 1 : 0;
        return n;
    }
    std::vector<std::string> submitted() const {
        std::vector<std::string> out;
        for (const auto& e : events_)
            if (const auto* s = std::get_if<ce::Submit>(&e)) out.push_back(s->text);
        return out;
    }

    Client client_;
    tamsel_core::store::Store store_;
    NoMisspellings checker_;
    std::string ben_;
    std::unique_ptr<QWidget> host_;
    cz::Composer* composer_ = nullptr;
    std::vector<cz::ComposerEvent> events_;
};

TEST_F(ComposerTest, EnterSendsShiftEnterBreaksCtrlEnterDoesNothingEscapeCancels) {
    auto& c = make();
    QTest::keyClicks(&area(), "  hello");
    QTest::keyClick(&area(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(c.wire_text(), "  hello\n");
    QTest::keyClick(&area(), Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClick(&area(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(c.wire_text(), "  hello\n\n");
    EXPECT_TRUE(submitted().empty());
    EXPECT_GT(count<ce::Changed>(), 0);

    const int changes = count<ce::Changed>();
    QTest::keyClick(&area(), Qt::Key_Return);
    // Leading spaces kept, trailing line breaks gone; emptied without a change event.
    EXPECT_EQ(submitted(), (std::vector<std::string>{"  hello"}));
    EXPECT_EQ(c.wire_text(), "");
    EXPECT_EQ(count<ce::Changed>(), changes);

    QTest::keyClicks(&area(), "  ");
    QTest::keyClick(&area(), Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClick(&area(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(submitted().size(), 1u);
    EXPECT_EQ(c.wire_text(), "  \n");

    EXPECT_EQ(count<ce::Cancel>(), 0);
    QTest::keyClick(&area(), Qt::Key_Escape);
    EXPECT_EQ(count<ce::Cancel>(), 1);
    // Tab goes into the text rather than moving the focus.
    QTest::keyClick(&area(), Qt::Key_Tab);
    EXPECT_EQ(c.wire_text(), "  \n\t");
    EXPECT_TRUE(area().hasFocus());
}

// While a menu of the composer shows, its keys reach it whatever the modifiers, before the
// window's keys: Alt+Up moves the highlight, Shift+Escape closes the menu and marks nothing read.
TEST_F(ComposerTest, MenuKeysWithModifiersGoToTheMenuBeforeWindowKeys) {
    tamsel::ui::KeyMap keys;
    keys.bind(tamsel::ui::window_bindings());
    std::vector<std::string> ran;
    for (const char* action :
         {"tamsel::PreviousChannel", "tamsel::NextChannel", "tamsel::MarkAllRead"})
        keys.register_action(action, [&ran, action] { ran.push_back(action); });
    auto& c = make();
    QTest::keyClicks(&area(), "hi @be");
    ASSERT_TRUE(c.mention_menu());
    ASSERT_EQ(c.mention_menu()->items.size(), 2u);
    QTest::keyClick(&area(), Qt::Key_Down, Qt::AltModifier);
    EXPECT_EQ(c.mention_menu()->selected, 1u);
    QTest::keyClick(&area(), Qt::Key_Up, Qt::AltModifier);
    EXPECT_EQ(c.mention_menu()->selected, 0u);
    QTest::keyClick(&area(), Qt::Key_Escape, Qt::ShiftModifier);
    EXPECT_FALSE(c.mention_menu());
    EXPECT_TRUE(ran.empty());
    // With the menu gone the window's keys work again.
    QTest::keyClick(&area(), Qt::Key_Up, Qt::AltModifier);
    QTest::keyClick(&area(), Qt::Key_Escape, Qt::ShiftModifier);
    EXPECT_EQ(ran, (std::vector<std::string>{"tamsel::PreviousChannel", "tamsel::MarkAllRead"}));
}

TEST_F(ComposerTest, MentionMenuTurnsTheQueryIntoAChip) {
    auto& c = make();
    QTest::keyClicks(&area(), "hi @be");
    ASSERT_TRUE(c.mention_menu());
    ASSERT_EQ(c.mention_menu()->items.size(), 2u);
    EXPECT_EQ(c.mention_menu()->start, 3u);
    EXPECT_EQ(c.mention_menu()->end, 6u);
    QTest::keyClick(&area(), Qt::Key_Up);
    EXPECT_EQ(c.mention_menu()->selected, 1u);
    QTest::keyClick(&area(), Qt::Key_Down);
    EXPECT_EQ(c.mention_menu()->selected, 0u);
    // Arrows steer the menu, not the cursor.
    EXPECT_EQ(area().cursor_byte(), 6u);

    // The menu floats 6 px above the box, 8 px in from its left edge.
    auto* menu = c.menu_widget();
    ASSERT_TRUE(menu);
    EXPECT_TRUE(menu->isVisible());
    EXPECT_EQ(menu->focusPolicy(), Qt::NoFocus);
    const QRect panel(menu->mapTo(host_.get(), menu->panel().topLeft()), menu->panel().size());
    const QRect box(c.mapTo(host_.get(), c.box().topLeft()), c.box().size());
    EXPECT_EQ(panel.left(), box.left() + 8);
    EXPECT_EQ(panel.bottom() + 1, box.top() - 6);
    EXPECT_EQ(panel.width(), 260);

    const int changes = count<ce::Changed>();
    QTest::keyClick(&area(), Qt::Key_Return);
    EXPECT_TRUE(submitted().empty());
    EXPECT_FALSE(c.mention_menu());
    EXPECT_EQ(c.wire_text(), "hi <@" + ben_ + "> ");
    EXPECT_EQ(area().cursor_byte(), area().logical().text().size());
    // The draft hears of the chip.
    EXPECT_EQ(count<ce::Changed>(), changes + 1);
    EXPECT_TRUE(area().hasFocus());

    // Escape closes the menu first, then cancels.
    QTest::keyClicks(&area(), "@ch");
    ASSERT_TRUE(c.mention_menu());
    QTest::keyClick(&area(), Qt::Key_Escape);
    EXPECT_FALSE(c.mention_menu());
    EXPECT_EQ(count<ce::Cancel>(), 0);
    QTest::keyClick(&area(), Qt::Key_Escape);
    EXPECT_EQ(count<ce::Cancel>(), 1);

    // A click on a row picks that row.
    QTest::keyClicks(&area(), " @be");
    ASSERT_TRUE(c.menu_widget());
    c.click_row(1);
    EXPECT_EQ(c.wire_text(), "hi <@" + ben_ + "> @ch <@" + person(3, "", "").id.to_string() + "> ");
}

// A box near the window's top edge (an edit at the top of the timeline) opens its menu below
// itself, inside the window; the menu follows the box when what holds the box moves.
TEST_F(ComposerTest, TheMenuStaysInsideTheWindowAndMovesWithTheBox) {
    host_ = std::make_unique<QWidget>();
    host_->resize(600, 500);
    auto* holder = new QWidget(host_.get());
    holder->setGeometry(-40, 10, 560, 120);
    cz::ComposerOptions options;
    options.read_store = [this](const auto& read) { read(store_); };
    options.checker = &checker_;
    composer_ = new cz::Composer(
        client_, {}, true, [this](cz::ComposerEvent e) { events_.push_back(std::move(e)); }, holder,
        std::move(options));
    composer_->setGeometry(0, 0, 560, composer_->sizeHint().height());
    host_->show();
    QApplication::processEvents();
    composer_->focus();
    QTest::keyClicks(&area(), "@be");
    auto* menu = composer_->menu_widget();
    ASSERT_NE(menu, nullptr);
    const auto panel = [&] {
        return QRect(menu->mapTo(host_.get(), menu->panel().topLeft()), menu->panel().size());
    };
    const auto box = [&] {
        return QRect(composer_->mapTo(host_.get(), composer_->box().topLeft()),
                     composer_->box().size());
    };
    EXPECT_TRUE(host_->rect().contains(panel()));
    EXPECT_TRUE(menu->below());
    EXPECT_EQ(panel().top(), box().bottom() + 1 + 6);
    EXPECT_EQ(panel().left(), 0) << "slid inside the window's left edge";
    EXPECT_FALSE(menu->geometry().intersects(box())) << "the menu covers none of the box";

    // The timeline scrolls the edit down: room above it now, and the menu goes with it.
    holder->move(20, 300);
    ASSERT_TRUE(wait_with_events([&] { return !menu->below(); }));
    EXPECT_EQ(panel().bottom() + 1, box().top() - 6);
    EXPECT_EQ(panel().left(), box().left() + 8);
    EXPECT_TRUE(host_->rect().contains(panel()));
}

TEST_F(ComposerTest, ChipsAreOneCharacter) {
    auto& c = make();
    c.set_wire_text("a <@" + ben_ + "> b");
    EXPECT_EQ(area().logical().text(), "a @Ben Okafor b");
    EXPECT_FALSE(area().document()->isUndoAvailable());
    EXPECT_EQ(area().cursor_byte(), area().logical().text().size());

    // Left twice passes " b", the third passes the whole chip.
    for (int i = 0; i < 3; ++i) QTest::keyClick(&area(), Qt::Key_Left);
    EXPECT_EQ(area().cursor_byte(), 2u);
    QTest::keyClick(&area(), Qt::Key_Right, Qt::ShiftModifier);
    QApplication::clipboard()->clear();
    area().copy();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "@Ben Okafor");

    QTest::keyClick(&area(), Qt::Key_End);
    QTest::keyClick(&area(), Qt::Key_Left);
    QTest::keyClick(&area(), Qt::Key_Left);
    QTest::keyClick(&area(), Qt::Key_Backspace);
    EXPECT_EQ(c.wire_text(), "a  b");
    area().undo();
    EXPECT_EQ(c.wire_text(), "a <@" + ben_ + "> b");
    area().undo();
    EXPECT_EQ(c.wire_text(), "a <@" + ben_ + "> b");

    // A draft naming someone the Store does not know.
    c.set_wire_text("<@0190f3c2-0000-7000-8000-0000000000ff> and <!group:g1|>");
    EXPECT_EQ(area().logical().text(), "@someone and @group");
    EXPECT_EQ(c.wire_text(), "<@0190f3c2-0000-7000-8000-0000000000ff> and <!group:g1|@group>");
    EXPECT_FALSE(area().document()->isUndoAvailable());
}

// A selection with chips, cut or copied and pasted, or dragged and dropped, keeps its chips
// inside the program; other programs read the labels.
TEST_F(ComposerTest, ChipsSurviveCutPasteAndDrag) {
    const std::string group = "<!group:0190f3c2-0000-7000-8000-0000000000aa|@design>";
    const std::string wire = "ask <@" + ben_ + "> and " + group + " now";
    struct Way {
        const char* name;
        bool editing;
        bool cut;
        bool drop;
    };
    const Way ways[] = {
        {"cut and paste", false, true, false},
        {"copy and paste into an edit", true, false, false},
        {"drag and drop", false, false, true},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        events_.clear();
        auto& c = make(way.editing);
        c.set_wire_text("x " + wire);
        QTextCursor all = area().textCursor();
        all.setPosition(2);
        all.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        area().setTextCursor(all);
        QApplication::clipboard()->clear();
        if (way.cut)
            area().cut();
        else
            area().copy();
        const QMimeData* copied = QApplication::clipboard()->mimeData();
        ASSERT_NE(copied, nullptr);
        EXPECT_EQ(copied->text().toStdString(), "ask @Ben Okafor and @design now");
        EXPECT_EQ(copied->data(QString::fromLatin1(cz::kWireMime)).toStdString(), wire);
        if (way.cut) {
            EXPECT_EQ(c.wire_text(), "x ");
        }
        const int changes = count<ce::Changed>();
        QTextCursor end = area().textCursor();
        end.movePosition(QTextCursor::End);
        area().setTextCursor(end);
        if (way.drop) {
            QMimeData dragged;
            for (const QString& format : copied->formats())
                dragged.setData(format, copied->data(format));
            const QPoint at = area().cursorRect().center();
            QDragEnterEvent enter(at, Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(area().viewport(), &enter);
            QDragMoveEvent move(at, Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(area().viewport(), &move);
            QDropEvent drop(at, Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(area().viewport(), &drop);
        } else {
            area().paste();
        }
        const std::string before = way.cut ? "x " : "x " + wire;
        EXPECT_EQ(c.wire_text(), before + wire);
        EXPECT_EQ(area().logical().chips().size(), way.cut ? 2u : 4u);
        // The draft hears of it (a drop's own edit block may tell it once more).
        EXPECT_GT(count<ce::Changed>(), changes);
        area().undo();
        EXPECT_EQ(c.wire_text(), before) << "one step to undo";
    }

    // Labels alone from another program stay text, and a forged chip mark is no chip.
    auto& c = make();
    QMimeData forged;
    forged.setText(QStringLiteral("@Ben Okafor"));
    forged.setData(QString::fromLatin1(cz::kWireMime), QByteArray("<@ \n>\xef\xbf\xbc"));
    c.on_paste(&forged);
    EXPECT_TRUE(area().logical().chips().empty());
    EXPECT_EQ(c.wire_text(), "<@ \n>\xef\xbf\xbd");
}

TEST_F(ComposerTest, ObjectMarksTypedOrPastedAreNoChips) {
    auto& c = make();
    QTest::keyClicks(&area(), "a");
    // Typed as an input method or a keyboard layout would hand it over.
    QKeyEvent mark(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("\uFFFC"));
    QApplication::sendEvent(&area(), &mark);
    QTest::keyClicks(&area(), "b");
    QApplication::clipboard()->setText(QStringLiteral("\uFFFC!"));
    area().paste();
    EXPECT_EQ(c.wire_text(), "a\uFFFDb\uFFFD!");
    EXPECT_TRUE(area().logical().chips().empty());

    // A large paste arrives whole.
    const QString big = QString(100 * 1024, QLatin1Char('x'));
    QApplication::clipboard()->setText(big);
    area().paste();
    EXPECT_EQ(c.wire_text().size(), std::string("a\uFFFDb\uFFFD!").size() + 100 * 1024);
}

TEST_F(ComposerTest, EmojiMenuInsertsTheGlyph) {
    auto& c = make();
    QTest::keyClicks(&area(), "ok :thumbsu");
    ASSERT_TRUE(c.emoji_menu());
    EXPECT_FALSE(c.mention_menu());
    ASSERT_TRUE(c.emoji_menu()->items.front().entry);
    const std::string glyph(c.emoji_menu()->items.front().entry->glyph);
    const int changes = count<ce::Changed>();
    QTest::keyClick(&area(), Qt::Key_Tab);
    EXPECT_EQ(c.wire_text(), "ok " + glyph);
    EXPECT_FALSE(c.emoji_menu());
    EXPECT_EQ(count<ce::Changed>(), changes + 1);
}

TEST_F(ComposerTest, AMenuWhoseTextMovedClosesInsteadOfReplacing) {
    auto& c = make();
    QTest::keyClicks(&area(), "hi @be");
    ASSERT_TRUE(c.mention_menu());
    QTextCursor start = area().textCursor();
    start.setPosition(0);
    area().setTextCursor(start);
    // A picked emoji goes in at the cursor without a text change of the person's.
    c.insert_picked("\U0001F642");
    EXPECT_EQ(c.wire_text(), "\U0001F642hi @be");
    c.accept_mention();
    EXPECT_FALSE(c.mention_menu());
    EXPECT_EQ(c.wire_text(), "\U0001F642hi @be");
}

TEST_F(ComposerTest, TheEmojiButtonsPickerInsertsAtTheCursorAndHandsBackTheFocus) {
    auto& c = make();
    // Room above the composer for the picker.
    host_->resize(640, 760);
    QApplication::processEvents();
    QTest::keyClicks(&area(), "hot ");
    ASSERT_TRUE(c.click(QStringLiteral("emoji")));
    auto* picker = c.picker();
    ASSERT_NE(picker, nullptr);
    EXPECT_TRUE(picker->search()->hasFocus());
    // Above the box, inside the window.
    EXPECT_LT(picker->mapTo(host_.get(), QPoint(0, picker->height())).y(),
              c.mapTo(host_.get(), QPoint(0, 0)).y());
    QTest::keyClicks(picker->search(), "fire");
    QTest::keyClick(picker->search(), Qt::Key_Return);
    EXPECT_EQ(c.picker(), nullptr);
    EXPECT_EQ(c.wire_text(), "hot \U0001F525");
    EXPECT_TRUE(area().hasFocus());
    // Twice: open and closed again, the text as it was.
    c.click(QStringLiteral("emoji"));
    ASSERT_NE(c.picker(), nullptr);
    c.click(QStringLiteral("emoji"));
    EXPECT_EQ(c.picker(), nullptr);
    EXPECT_TRUE(area().hasFocus());
    // Esc dismisses it without a change.
    c.click(QStringLiteral("emoji"));
    QTest::keyClick(c.picker()->search(), Qt::Key_Escape);
    EXPECT_EQ(c.picker(), nullptr);
    EXPECT_EQ(c.wire_text(), "hot \U0001F525");
}

TEST_F(ComposerTest, EditModeKeepsItsTextAndHasTheFooter) {
    auto& c = make(true);
    c.set_wire_text("fixed <@" + ben_ + ">");
    EXPECT_TRUE(c.targets().find(QStringLiteral("save-edit")));
    EXPECT_FALSE(c.targets().find(QStringLiteral("send")));
    EXPECT_EQ(c.text_area()->geometry().top(), cz::kPadTopEditing);
    QTest::keyClick(&area(), Qt::Key_Return);
    EXPECT_EQ(submitted(), (std::vector<std::string>{"fixed <@" + ben_ + ">"}));
    EXPECT_EQ(c.wire_text(), "fixed <@" + ben_ + ">");
    EXPECT_TRUE(c.click(QStringLiteral("cancel-edit")));
    EXPECT_EQ(count<ce::Cancel>(), 1);
}

// The misspelling's wave (1.5 px, the error colour) and the strike-through line (the secondary
// text colour) are painted by the text area over their words, not left to character formats.
TEST_F(ComposerTest, TheWaveAndTheStrikeThroughArePaintedInTheirOwnColours) {
    tamsel::theme::apply_variant(tamsel::theme::Variant::Light);
    const auto& pal = tamsel::theme::palette_for(tamsel::theme::Variant::Light);
    auto& c = make();
    QTest::keyClicks(&area(), "~~gone~~ teh");
    ASSERT_EQ(area().strokes().size(), 2u);
    const auto& strike = area().strokes()[0];
    const auto& wave = area().strokes()[1];
    EXPECT_FALSE(strike.wavy);
    EXPECT_EQ(strike.color, pal.text_secondary.color());
    EXPECT_EQ(strike.thickness, 1.0);
    EXPECT_EQ(std::make_pair(strike.from, strike.to), std::make_pair(2, 6));
    EXPECT_TRUE(wave.wavy);
    EXPECT_EQ(wave.color, pal.danger.color());
    EXPECT_EQ(wave.thickness, 1.5);
    EXPECT_EQ(std::make_pair(wave.from, wave.to), std::make_pair(9, 12));
    for (const auto& range : area().document()->begin().layout()->formats()) {
        EXPECT_NE(range.format.underlineStyle(), QTextCharFormat::WaveUnderline);
        EXPECT_FALSE(range.format.fontStrikeOut());
    }

    // Drawn: under "teh" some pixel leans to the error colour, under "gone" none does.
    QApplication::processEvents();
    const QImage shot = area().viewport()->grab().toImage();
    QTextCursor at(area().document());
    const auto reddish_under = [&](int from, int to) {
        at.setPosition(from);
        const QRect a = area().cursorRect(at);
        at.setPosition(to);
        const QRect b = area().cursorRect(at);
        for (int x = a.left(); x < b.left(); ++x)
            for (int y = a.center().y(); y <= std::min(a.bottom() + 3, shot.height() - 1); ++y) {
                const QColor px = shot.pixelColor(x, y);
                if (px.red() - px.green() > 40 && px.red() - px.blue() > 30) return true;
            }
        return false;
    };
    EXPECT_TRUE(reddish_under(9, 12));
    EXPECT_FALSE(reddish_under(2, 6));
    c.clear();
}

TEST_F(ComposerTest, RestylingWithoutAChangeTouchesNothing) {
    auto& c = make();
    QTest::keyClicks(&area(), "**bold** teh");
    ASSERT_EQ(c.decorations().size(), 4u);
    const auto formats = area().document()->begin().layout()->formats();
    EXPECT_FALSE(formats.isEmpty());
    const std::size_t restyles = c.restyles();
    c.restyle();
    c.restyle();
    EXPECT_EQ(c.restyles(), restyles);
    // Cleared, the text keeps no styling of the old one.
    c.clear();
    EXPECT_EQ(c.wire_text(), "");
    QTest::keyClicks(&area(), "x");
    EXPECT_TRUE(area().document()->begin().layout()->formats().isEmpty());
}

// A keystroke in a long draft asks the dictionary about the word it changed, not about every
// word of the draft again; and the misspelling it makes is a stroke, which leaves the formats of
// its line as they were (they would have the line laid out once more).
TEST_F(ComposerTest, AKeystrokeInALongDraftChecksOnlyTheWordItChanged) {
    class Counting final : public tamsel::ui::compose_style::SpellChecker {
      public:
        bool correct(std::string_view word) override {
            asked.emplace_back(word);
            return word.size() > 3;
        }
        std::vector<std::string> asked;
    };
    Counting counting;
    host_ = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(host_.get());
    cz::ComposerOptions options;
    options.read_store = [this](const auto& read) { read(store_); };
    options.checker = &counting;
    composer_ = new cz::Composer(client_, "Message", false, {}, host_.get(), std::move(options));
    layout->addWidget(composer_);
    host_->show();
    std::string draft;
    for (int i = 0; i < 200; ++i) draft += i % 20 == 19 ? "**bold** words\n" : "several words ";
    composer_->set_wire_text(draft + "last");
    ASSERT_GT(counting.asked.size(), 400u);
    const auto formats = [&] {
        std::vector<QList<QTextLayout::FormatRange>> out;
        for (QTextBlock b = area().document()->begin(); b.isValid(); b = b.next())
            out.push_back(b.layout()->formats());
        return out;
    };
    const auto before = formats();
    const std::size_t strokes = area().strokes().size();
    counting.asked.clear();
    QTest::keyClicks(&area(), " ab");
    EXPECT_EQ(counting.asked, (std::vector<std::string>{"last", "a", "ab"}));
    ASSERT_EQ(area().strokes().size(), strokes + 1);
    EXPECT_EQ(area().strokes().back().wavy, true);
    EXPECT_EQ(formats(), before);
}

}  // namespace composer_test
