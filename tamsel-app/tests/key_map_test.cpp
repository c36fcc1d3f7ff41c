// The key map: every binding of the application and the main window, reached through real key
// events on offscreen widgets, the precedence of contexts, keycaps and dispatch by name.

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextEdit>
#include <QWidget>

#include "tamsel_testing/log_capture.hpp"
#include "ui/keys/key_map.hpp"

namespace key_map_test {

namespace {

using tamsel::ui::Binding;
using tamsel::ui::KeyMap;

// A window with a plain focusable widget and a line edit at its top, and the same pair inside a
// panel of each view context.
struct Window {
    // Both pointers are plain references. The widgets belong to the parent given to make_pair and
    // go when root goes.
    struct Pair {
        QWidget* plain = nullptr;
        QLineEdit* edit = nullptr;
    };

    Window() {
        // The top pair hangs straight from root, which carries no context property, so it stands
        // for the focus being outside the four views.
        top = make_pair(&root);
        for (const char* context : {"Home", "Search", "Directory", "CommandBar"}) {
            auto* panel = new QWidget(&root);
            // The context is a dynamic property of the panel, so the widgets inside get it through
            // their parents and need no class of their own.
            panel->setProperty(tamsel::ui::kKeyContextProperty, QString(context));
            views[context] = make_pair(panel);
        }
        // Shown last, because a child added to a parent that is already visible stays hidden until
        // it is shown itself.
        root.show();
    }

    static Pair make_pair(QWidget* parent) {
        Pair p;
        p.plain = new QWidget(parent);
        // A bare QWidget takes no focus by default. StrongFocus lets it take the focus by Tab and
        // by click, like a real control.
        p.plain->setFocusPolicy(Qt::StrongFocus);
        p.edit = new QLineEdit(parent);
        return p;
    }

    QWidget root;
    Pair top;
    std::map<std::string, Pair, std::less<>> views;
};

class KeyMapTest : public ::testing::Test {
  protected:
    // Both tables are bound first, then every action in them gets a recorder in place of its real
    // handler. An action with two keystrokes would be registered twice, and since a later
    // registration replaces the earlier one, a press still records one entry.
    void SetUp() override {
        ASSERT_TRUE(keys.bind(tamsel::ui::application_bindings()));
        ASSERT_TRUE(keys.bind(tamsel::ui::window_bindings()));
        for (const auto& list :
             {tamsel::ui::application_bindings(), tamsel::ui::window_bindings()}) {
            for (const auto& b : list) record(std::string(b.action));
        }
    }

    void record(const std::string& action) {
        // The name is captured by value because the handler outlives the parameter. The fixture
        // pointer stays good, since keys is a member of the same fixture.
        keys.register_action(action, [this, action] { ran.push_back(action); });
    }

    // The actions that one key press ran.
    std::vector<std::string> press(QWidget* target, QKeyCombination combination) {
        // Emptied first, so that the result belongs to this press and not to one before it. An
        // empty result means that no bound action ran.
        ran.clear();
        // The events go straight to the target, whichever widget has the focus, so the contexts
        // come from the target's own parents.
        QTest::keyClick(target, combination.key(), combination.keyboardModifiers());
        return ran;
    }

    // Members are destroyed in reverse order, so the widgets go while the key map still exists.
    KeyMap keys;
    Window window;
    std::vector<std::string> ran;
};

TEST_F(KeyMapTest, HoldsTheApplicationAndWindowBindings) {
    EXPECT_EQ(tamsel::ui::application_bindings().size(), 6u);
    EXPECT_EQ(tamsel::ui::window_bindings().size(), 64u);
    std::map<std::string, int> per_context;
    for (const auto& b : tamsel::ui::window_bindings()) ++per_context[std::string(b.context)];
    // The six groups add up to the 64 above: 24 + 24 + 10 + 2 + 2 + 2. A new window binding
    // therefore changes two numbers in this test. The empty key stands for bindings without a
    // context.
    EXPECT_EQ(per_context, (std::map<std::string, int>{{"", 24},
                                                       {"Input", 24},
                                                       {"Home", 10},
                                                       {"Search", 2},
                                                       {"Directory", 2},
                                                       {"CommandBar", 2}}));
    for (const auto& b : tamsel::ui::application_bindings()) EXPECT_TRUE(b.context.empty());
}

TEST_F(KeyMapTest, EveryBindingWithTheFocusInATextInputAndElsewhere) {
    using Pair = Window::Pair;
    // The begin and end come from separate calls, so the function has to give the same storage
    // both times.
    std::vector<Binding> all(tamsel::ui::application_bindings().begin(),
                             tamsel::ui::application_bindings().end());
    all.insert(all.end(), tamsel::ui::window_bindings().begin(),
               tamsel::ui::window_bindings().end());
    for (const auto& b : all) {
        const auto combination = tamsel::ui::parse_keystroke(b.keystroke);
        ASSERT_TRUE(combination) << b.keystroke;
        // The comparison is with a whole list of one action, so it also fails when a key runs two
        // actions or runs the right one twice.
        const std::vector<std::string> runs{std::string(b.action)};
        const std::string what = std::string(b.keystroke) + " " + std::string(b.action);
        // An "Input" binding is pressed on the plain widgets as well, where its context is absent.
        // It can pass there because the same key also has a binding without a context that runs
        // the same action, which the test thereby demands.
        if (b.context.empty() || b.context == "Input") {
            // Window and application keys work everywhere, inside text inputs too.
            for (const Pair& where :
                 {window.top, window.views.at("Home"), window.views.at("CommandBar")}) {
                EXPECT_EQ(press(where.edit, *combination), runs) << what << " in a text input";
                EXPECT_EQ(press(where.plain, *combination), runs) << what << " elsewhere";
            }
            continue;
        }
        // The remaining bindings belong to a view. They must run from either widget of its panel
        // and from neither widget at the top.
        const Pair& view = window.views.at(std::string(b.context));
        EXPECT_EQ(press(view.plain, *combination), runs) << what << " in its view";
        EXPECT_EQ(press(view.edit, *combination), runs) << what << " in its view's input";
        EXPECT_TRUE(press(window.top.plain, *combination).empty()) << what << " outside";
        // A key that no binding takes falls through to the edit and may type into it, so the edit
        // is emptied before each such press.
        window.top.edit->clear();
        EXPECT_TRUE(press(window.top.edit, *combination).empty()) << what << " outside";
    }
}

TEST_F(KeyMapTest, ViewKeysOutsideTheirViewReachTheWidget) {
    window.top.edit->clear();
    // The keys are sent without Shift, so the edit receives small letters and ends up with "jke".
    for (Qt::Key key : {Qt::Key_J, Qt::Key_K, Qt::Key_E}) {
        EXPECT_TRUE(press(window.top.edit, QKeyCombination(key)).empty());
    }
    EXPECT_EQ(window.top.edit->text(), "jke");
    // Backspace is an editing key here and removes the last letter, turning "jke" into "jk".
    EXPECT_TRUE(press(window.top.edit, QKeyCombination(Qt::Key_Backspace)).empty());
    EXPECT_EQ(window.top.edit->text(), "jk");
}

TEST_F(KeyMapTest, InnerContextsComeFirst) {
    KeyMap map;
    std::vector<std::string> order;
    for (const char* action : {"outer", "inner", "input", "anywhere"}) {
        // The name is captured as a pointer, which is enough because it points to a string literal
        // that lives as long as the program.
        map.register_action(action, [&order, action] { order.push_back(action); });
    }
    // The order of these calls matters to the test. For x the innermost binding is added last, so
    // a rule of first added wins would give "anywhere". For alt-x the "Input" binding is added
    // before "Inner", so a rule of last added wins would give "inner" in the edit. Only the
    // nesting of the contexts explains both results.
    map.bind("x", "anywhere");
    map.bind("x", "outer", "Outer");
    map.bind("x", "inner", "Inner");
    map.bind("alt-x", "input", "Input");
    map.bind("alt-x", "inner", "Inner");

    QWidget root;
    auto* outer = new QWidget(&root);
    outer->setProperty(tamsel::ui::kKeyContextProperty, "Outer");
    auto* inner = new QWidget(outer);
    inner->setProperty(tamsel::ui::kKeyContextProperty, "Inner");
    auto* in_inner = new QWidget(inner);
    auto* in_outer = new QWidget(outer);
    auto* edit = new QPlainTextEdit(inner);
    auto* rich = new QTextEdit(&root);

    // The list runs from the nearest context outwards. A text input puts "Input" before the
    // contexts of the panels around it.
    EXPECT_EQ(tamsel::ui::key_contexts(in_inner), (std::vector<std::string>{"Inner", "Outer"}));
    EXPECT_EQ(tamsel::ui::key_contexts(edit),
              (std::vector<std::string>{"Input", "Inner", "Outer"}));
    EXPECT_EQ(tamsel::ui::key_contexts(rich), (std::vector<std::string>{"Input"}));
    // A window of its own is not inside the contexts of the widget that owns it.
    auto* dialog = new QWidget(inner, Qt::Window);
    EXPECT_TRUE(tamsel::ui::key_contexts(dialog).empty());

    const QKeyCombination x(Qt::Key_X);
    const QKeyCombination alt_x(Qt::AltModifier, Qt::Key_X);
    // The same key has three bindings, and the place decides: inside inner the nearest wins, in
    // outer the inner binding does not apply, and at the root the one without a context is left.
    EXPECT_EQ(map.resolve(x, in_inner), "inner");
    EXPECT_EQ(map.resolve(x, in_outer), "outer");
    EXPECT_EQ(map.resolve(x, &root), "anywhere");
    // The edit stands in "Input", "Inner" and "Outer", so two bindings of alt-x match and the
    // nearest, "Input", is taken.
    EXPECT_EQ(map.resolve(alt_x, edit), "input");
    EXPECT_EQ(map.resolve(alt_x, in_inner), "inner");
    EXPECT_EQ(map.resolve(alt_x, rich), "input");
    // There is no alt-x binding without a context, so outside both contexts the key stays with the
    // widget.
    EXPECT_EQ(map.resolve(alt_x, &root), std::nullopt);

    // A binding whose action has no handler does not take the key.
    map.unregister_action("inner");
    // The "Inner" binding of x still exists but is passed over, and the search goes on outwards to
    // "Outer".
    EXPECT_EQ(map.resolve(x, in_inner), "outer");

    // Nor one whose handler's owner is gone.
    auto owner = std::make_unique<QObject>();
    // The last argument ties the handler to the life of an object. Registering again also brings
    // the binding of x back into play.
    map.register_action(
        "inner", [&order] { order.push_back("owned"); }, owner.get());
    EXPECT_EQ(map.resolve(x, in_inner), "inner");
    // Destroying the owner is enough to retire the handler, without a call to unregister_action.
    owner.reset();
    EXPECT_EQ(map.resolve(x, in_inner), "outer");

    // Up to here the handlers have not run, because resolve just answers with a name. The final
    // list of two entries shows that too. With "inner" retired, x on in_inner runs "outer".
    QTest::keyClick(in_inner, Qt::Key_X);
    QTest::keyClick(edit, Qt::Key_X, Qt::AltModifier);
    EXPECT_EQ(order, (std::vector<std::string>{"outer", "input"}));
}

TEST_F(KeyMapTest, CommandBarInputKeys) {
    QLineEdit* input = window.views.at("CommandBar").edit;
    input->setText("general");
    // With the cursor at the start, a delete to the end of the line would wipe the whole word. At
    // the end of the text it would change nothing, and the check below could not notice it.
    input->setCursorPosition(0);

    // Ctrl+K closes the bar; the input does not delete to the end of its line.
    EXPECT_EQ(press(input, QKeyCombination(Qt::ControlModifier, Qt::Key_K)),
              std::vector<std::string>{"tamsel::ToggleCommandBar"});
    EXPECT_EQ(input->text(), "general");
    EXPECT_EQ(press(input, QKeyCombination(Qt::ControlModifier, Qt::Key_N)),
              std::vector<std::string>{"tamsel::NewMessage"});

    // Tab would otherwise move the focus to the next widget, so the binding has to take it first.
    EXPECT_EQ(press(input, QKeyCombination(Qt::Key_Tab)),
              std::vector<std::string>{"command_bar::NextGroup"});
    // A real keyboard sends Shift+Tab as Backtab.
    EXPECT_EQ(press(input, QKeyCombination(Qt::ShiftModifier, Qt::Key_Backtab)),
              std::vector<std::string>{"command_bar::PreviousGroup"});
    // Down runs no action. Moving through the entries is worked out by command_bar_step instead.
    EXPECT_TRUE(press(input, QKeyCombination(Qt::Key_Down)).empty());

    using tamsel::ui::command_bar_step;
    // The result is a direction: 1 for the next entry, -1 for the previous, and 0 for a key that
    // does not step.
    EXPECT_EQ(command_bar_step(QKeyCombination(Qt::Key_Down)), 1);
    EXPECT_EQ(command_bar_step(QKeyCombination(Qt::Key_Up)), -1);
    // Ctrl+K and Ctrl+N run actions in the bar, as checked above, so they must not count as steps
    // as well.
    for (Qt::Key key : {Qt::Key_N, Qt::Key_J, Qt::Key_P, Qt::Key_K}) {
        EXPECT_EQ(command_bar_step(QKeyCombination(Qt::ControlModifier, key)), 0) << key;
    }
    EXPECT_EQ(command_bar_step(QKeyCombination(Qt::ShiftModifier, Qt::Key_Down)), 0);
}

TEST_F(KeyMapTest, KeypadEnterOpensTheHomeEntry) {
    // The keypad sends Key_Enter with a keypad modifier, while the keystroke "enter" stands for
    // Return. The map has to treat both as one key for this press to match.
    EXPECT_EQ(
        press(window.views.at("Home").plain, QKeyCombination(Qt::KeypadModifier, Qt::Key_Enter)),
        std::vector<std::string>{"home::Open"});
}

TEST(KeyMap, Keystrokes) {
    struct Case {
        const char* text;
        const char* keycap;  // nullptr: not a keystroke
    };
    // Both "cmd" and "control" mean Ctrl, so naming both counts as a repeat and is refused. The
    // keycap lists Ctrl, Alt, Shift in that order however the text is written: "shift-cmd-l"
    // becomes "Ctrl+Shift+L". In "cmd--" the last dash is the key itself, while "cmd-" has no key.
    // Key names are in small letters, so "K" is refused.
    const std::vector<Case> cases = {
        {"cmd-k", "Ctrl+K"},
        {"control-k", "Ctrl+K"},
        {"shift-cmd-l", "Ctrl+Shift+L"},
        {"cmd-shift-l", "Ctrl+Shift+L"},
        {"shift-escape", "Shift+Esc"},
        {"alt-cmd-h", "Ctrl+Alt+H"},
        {"shift-alt-down", "Alt+Shift+Down"},
        {"cmd-[", "Ctrl+["},
        {"cmd-,", "Ctrl+,"},
        {"cmd-1", "Ctrl+1"},
        {"cmd--", "Ctrl+-"},
        {"enter", "Return"},
        {"backspace", "Backspace"},
        {"j", "J"},
        {"", nullptr},
        {"cmd-", nullptr},
        {"cmd-cmd-k", nullptr},
        {"cmd-control-k", nullptr},
        {"hyper-k", nullptr},
        {"cmd-kk", nullptr},
        {"K", nullptr},
    };
    for (const auto& c : cases) {
        const auto keys = tamsel::ui::parse_keystroke(c.text);
        if (!c.keycap) {
            EXPECT_EQ(keys, std::nullopt) << c.text;
            continue;
        }
        // Fatal, because the next line reads the value and there is none to read when parsing
        // failed.
        ASSERT_TRUE(keys) << c.text;
        EXPECT_EQ(tamsel::ui::keycap(*keys).toStdString(), c.keycap) << c.text;
    }
}

TEST_F(KeyMapTest, MenuKeycaps) {
    // An empty text means that the menu shows no keycap beside the action, which is a normal
    // answer and not an error.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"tamsel::Quit", "Ctrl+Q"},
        {"tamsel::OpenSettings", "Ctrl+,"},
        {"tamsel::SignOut", "Ctrl+Shift+Q"},
        {"tamsel::ToggleCommandBar", "Ctrl+K"},
        {"tamsel::BrowseChannels", "Ctrl+Shift+L"},
        {"tamsel::MarkAllRead", "Shift+Esc"},
        {"tamsel::Back", "Ctrl+["},
        {"tamsel::ShowAll", ""},
        {"tamsel::NewChannel", ""},
        {"home::Next", ""},
    };
    for (const auto& [action, text] : cases) {
        EXPECT_EQ(keys.keycap_for(action).toStdString(), text) << action;
    }
}

TEST(KeyMap, DispatchByName) {
    // This map has no bindings and no widgets, since dispatch needs nothing but the registered
    // name.
    KeyMap map;
    int runs = 0;
    map.register_action("tamsel::Quit", [&runs] { ++runs; });
    EXPECT_TRUE(map.dispatch("tamsel::Quit"));
    EXPECT_EQ(runs, 1);

    // The capture starts after the successful dispatch. An unknown name is reported by the
    // returned false and by a debug line that carries the name.
    tamsel_testing::LogCapture log;
    EXPECT_FALSE(map.dispatch("tamsel::NoSuchThing"));
    EXPECT_TRUE(log.contains({"debug", "no handler for the action", "tamsel::NoSuchThing"}))
        << ::testing::PrintToString(log.lines());

    // A handler may replace itself while it runs.
    map.register_action("tamsel::Quit", [&] {
        // runs is 1 at this point. The first dispatch makes it 2 and swaps the handler, and the
        // second runs the new one and makes it 12. Without the swap it would end at 3. The map
        // must cope with a handler being replaced during its own call.
        ++runs;
        map.register_action("tamsel::Quit", [&runs] { runs += 10; });
    });
    EXPECT_TRUE(map.dispatch("tamsel::Quit"));
    EXPECT_TRUE(map.dispatch("tamsel::Quit"));
    EXPECT_EQ(runs, 12);
}

}  // namespace

}  // namespace key_map_test
