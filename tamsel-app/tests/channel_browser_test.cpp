/*
 * Drives the channel browser with simulated keys and clicks, then checks its rows, message,
 * selection and the events it sends. Fixture keeps the browser's load callback, so a test decides
 * when the load ends and how: a channel list means success, nullopt means failure. Sent events
 * collect in a vector in order, and said() turns one into a short string to compare. One test
 * checks the line layout for long names on its own, and the last runs the browser against a
 * connected client instead of the held callback.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QLineEdit>
#include <QTest>

#include "app/theme.hpp"
#include "app_fixture.hpp"
#include "ui/browser/channel_browser.hpp"
#include "ui/command_bar/highlighted.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/rows/row_list.hpp"

namespace channel_browser_test {
namespace {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
namespace ov = tamsel::ui::overlay;
using namespace tamsel::ui::browser;

// Ids differ in their last byte alone, so the same n gives an equal id everywhere: cid(2) in the
// fixture's joined set matches the channel built by channel(2, ...).
ids::ChannelId cid(std::uint8_t n) {
    ids::UuidBytes b{};
    b[0] = 1;
    b[15] = n;
    return ids::ChannelId(b);
}

// What an event names: its kind and the channel it carries, if any.
std::string said(const ov::OverlayEvent& e) {
    if (const auto* s = std::get_if<ov::event::Select>(&e))
        return "select " + s->channel.to_string();
    if (const auto* j = std::get_if<ov::event::Join>(&e)) return "join " + j->channel.to_string();
    if (std::holds_alternative<ov::event::Close>(e)) return "close";
    if (const auto* show = std::get_if<ov::event::Show>(&e))
        return std::holds_alternative<ov::kind::NewChannel>(show->kind) ? "new channel" : "show";
    return "other";
}

model::Channel channel(std::uint8_t n, std::string name, bool archived = false) {
    model::Channel c;
    c.id = cid(n);
    c.name = std::move(name);
    // The number sets the member count as well as the id, so channel(3, ...) has three members.
    c.member_count = n;
    c.archived = archived;
    return c;
}

// A browser whose load the test answers.
struct Fixture {
    // Filled when the browser asks for its channels. Calling an empty std::function throws, hence
    // the ASSERT_TRUE(f.answer) before some calls.
    std::function<void(Services::Channels)> answer;
    std::vector<ov::OverlayEvent> events;
    std::unique_ptr<ChannelBrowser> browser;

    Fixture() {
        Services s;
        // Stores the callback instead of answering, which holds the browser in its loading state
        // until a test calls answer. The lambda captures this, so a Fixture has to stay where it
        // was built.
        s.browse = [this](QObject*, std::function<void(Services::Channels)> done) {
            answer = std::move(done);
        };
        s.joined = [] { return std::unordered_set<ids::ChannelId>{cid(2)}; };
        browser = std::make_unique<ChannelBrowser>(
            std::move(s), [this](ov::OverlayEvent e) { events.push_back(std::move(e)); });
        browser->show();
    }
    void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(browser->input(), k, mods);
    }
};

TEST(ChannelBrowser, LoadStates) {
    Fixture f;
    EXPECT_EQ(f.browser->message(), QString::fromUtf8(kLoading));
    QTest::keyClicks(f.browser->input(), "x");
    // Text typed during the load must not switch the message to no-match, as there is no list to
    // match against yet.
    EXPECT_EQ(f.browser->message(), QString::fromUtf8(kLoading));
    // Empties the filter so that both live channels can show when the list arrives; neither name
    // contains an x.
    f.browser->input()->clear();
    ASSERT_TRUE(f.answer);
    f.answer(std::vector<model::Channel>{channel(1, "random"), channel(2, "general"),
                                         channel(3, "attic", true)});
    // Three channels arrive and two rows remain, because the archived one is left out. general
    // precedes random although it arrived second, which fits ordering by name.
    ASSERT_EQ(f.browser->rows().size(), 2u);
    EXPECT_EQ(f.browser->rows()[0].channel.name, "general");
    EXPECT_TRUE(f.browser->rows()[0].joined);
    EXPECT_TRUE(f.browser->message().isEmpty());
    QTest::keyClicks(f.browser->input(), "zzz");
    EXPECT_EQ(f.browser->message(), QString::fromUtf8(kNoMatch));

    Fixture failed;
    failed.answer(std::nullopt);
    EXPECT_EQ(failed.browser->message(), QString::fromUtf8(kLoadFailed));
    // A failed load outranks the filter: typing still finds no rows, but the message stays on the
    // failure and does not become no-match.
    QTest::keyClicks(failed.browser->input(), "gen");
    EXPECT_TRUE(failed.browser->rows().empty());
    EXPECT_EQ(failed.browser->message(), QString::fromUtf8(kLoadFailed));
}

TEST(ChannelBrowser, NamesAreOneCleanLine) {
    Fixture f;
    ASSERT_TRUE(f.answer);
    f.answer(
        std::vector<model::Channel>{channel(1, "ops\u202Egnp.exe\nnew"), channel(2, "general")});
    ASSERT_EQ(f.browser->rows().size(), 2u);
    // The right-to-left override is removed and the line break becomes a space. Left in, the
    // override would display the tail reversed, with gnp.exe reading as exe.png.
    EXPECT_EQ(f.browser->rows()[1].channel.name, "opsgnp.exe new");
    // What is matched is what is shown.
    QTest::keyClicks(f.browser->input(), "gnp.exe new");
    ASSERT_EQ(f.browser->rows().size(), 1u);
    EXPECT_EQ(f.browser->rows()[0].channel.id, cid(1));
}

TEST(ChannelBrowser, ALongNameIsElidedKeepingItsEmphasis) {
    const QFont font = tamsel::theme::pixel_font(tamsel::ui::markup::sans_family(), 13, 600);
    QTextCharFormat strong;
    strong.setFontWeight(700);
    const std::string name = "release-" + std::string(300, 'x');
    auto styled = tamsel::ui::fuzzy::highlighted(
        name, std::vector<tamsel::ui::fuzzy::Range>{{0, 3}, {200, 210}}, strong);
    QTextLayout layout;
    // Trims styled in place, both text and formats. The name has 308 characters, far too many for
    // a width of 120, so the cut falls well before the range starting at 200. The returned line
    // refers to layout, which must outlive it.
    const QTextLine line = tamsel::ui::fuzzy::lay_out_line(layout, styled, font, 120);
    EXPECT_LE(line.naturalTextWidth(), 120);
    EXPECT_TRUE(styled.text.endsWith(QChar(0x2026)));
    EXPECT_TRUE(styled.text.startsWith(QStringLiteral("release-")));
    ASSERT_EQ(styled.formats.size(), 1);  // the range past the cut is gone
    EXPECT_EQ(styled.formats[0].start, 0);
    EXPECT_EQ(styled.formats[0].length, 3);
    // A name that fits is drawn whole.
    auto short_name = tamsel::ui::fuzzy::highlighted("general", {}, strong);
    tamsel::ui::fuzzy::lay_out_line(layout, short_name, font, 120);
    EXPECT_EQ(short_name.text, QStringLiteral("general"));
}

TEST(ChannelBrowser, KeysWrapChooseAndClose) {
    Fixture f;
    // Keys before the load do nothing and never reach the field.
    f.key(Qt::Key_Down);
    f.key(Qt::Key_Return);
    EXPECT_TRUE(f.events.empty());
    f.answer(
        std::vector<model::Channel>{channel(1, "alpha"), channel(2, "beta"), channel(3, "gamma")});
    // The selection starts at row 0, so Up wraps to row 2, the last of three. Down from there
    // wraps back to 0, and Shift does not change that.
    f.key(Qt::Key_Up);
    EXPECT_EQ(f.browser->selected(), 2u);
    f.key(Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(f.browser->selected(), 0u);
    f.key(Qt::Key_Down);
    f.key(Qt::Key_Return);  // beta is joined
    // Choosing a row leaves the selection in place, so this Down goes from beta at row 1 to gamma
    // at row 2. gamma is not in the joined set, so choosing it asks to join.
    f.key(Qt::Key_Down);
    f.key(Qt::Key_Enter);
    f.key(Qt::Key_Escape);
    ASSERT_EQ(f.events.size(), 3u);
    EXPECT_EQ(said(f.events[0]), "select " + cid(2).to_string());
    EXPECT_EQ(said(f.events[1]), "join " + cid(3).to_string());
    EXPECT_TRUE(std::holds_alternative<ov::event::Close>(f.events[2]));
    EXPECT_TRUE(f.browser->input()->text().isEmpty());
    // Typing resets the selection to the first row.
    QTest::keyClicks(f.browser->input(), "a");
    // All three names contain an a, so row 2 would still exist; the selection returns to 0 because
    // of the typing.
    EXPECT_EQ(f.browser->selected(), 0u);
}

TEST(ChannelBrowser, HeaderButtons) {
    Fixture f;
    for (const char* id : {"browse-create", "browse-close"}) {
        // Looks up each button's clickable area by id, then clicks its centre on the browser
        // widget itself. The load is never answered here, so the buttons must work while it is
        // pending.
        const auto* target = f.browser->targets().find(QString::fromUtf8(id));
        ASSERT_NE(target, nullptr) << id;
        QTest::mouseClick(f.browser.get(), Qt::LeftButton, {}, target->rect.center().toPoint());
    }
    ASSERT_EQ(f.events.size(), 2u);
    EXPECT_EQ(said(f.events[0]), "new channel");
    EXPECT_TRUE(std::holds_alternative<ov::event::Close>(f.events[1]));
}

class ChannelBrowserEngine : public app_testing::AppTest {};

TEST_F(ChannelBrowserEngine, LoadsTheWorkspaceChannels) {
    const auto session = stored("hiro@tamsel.test");
    auto client = tamsel_core::client::Client::start_with_cache(session.server, session.token,
                                                                std::nullopt, app_testing::quick());
    // Waits for the connection, the own user and at least one channel together, so the view starts
    // from a filled store.
    ASSERT_TRUE(app_testing::settle([&] {
        return client.status() == tamsel_core::client::kConnected && client.store()->me &&
               !client.store()->channels.empty();
    }));
    std::vector<ov::OverlayEvent> events;
    auto view = make_view(client, [&](ov::OverlayEvent e) { events.push_back(std::move(e)); });
    // static_cast checks nothing at run time, so this holds only while make_view builds a
    // ChannelBrowser. The pointer is borrowed and must not be used after view.reset().
    auto* browser = static_cast<ChannelBrowser*>(view->widget());
    browser->show();
    ASSERT_TRUE(app_testing::settle([&] { return browser->channels().has_value(); }));
    QTest::keyClicks(browser->input(), "product-design");
    ASSERT_FALSE(browser->rows().empty());
    EXPECT_EQ(browser->rows()[0].channel.name, "product-design");
    EXPECT_FALSE(browser->rows()[0].joined);
    QTest::keyClick(browser->input(), Qt::Key_Return);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(said(events[0]), "join " + browser->rows()[0].channel.id.to_string());
    // The view was built on the client, so it goes before the client shuts down.
    view.reset();
    client.shutdown();
}

}  // namespace
}  // namespace channel_browser_test
