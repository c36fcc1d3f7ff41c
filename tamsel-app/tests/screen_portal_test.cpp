// The screen picker against a stand-in ScreenCast portal on a private bus (BusScreenCast): the
// person cancels, picks, or the desktop ends the session; a retired picker closes its request.

#include <gtest/gtest.h>

#include "../../tamsel-media/tests/support.hpp"
#include "tamsel_desktop/stand_ins.hpp"
#include "tamsel_media/screen.hpp"
#include "tamsel_testing/wait.hpp"

namespace screen_portal_test {

namespace {

namespace screen = tamsel_media::screen;
using Portal = tamsel_desktop::PortalScreenCast;

class BusScreenCast : public ::testing::Test {
  protected:
    void SetUp() override {
        screen::set_on_pick([answers = answers_](std::optional<screen::Pick> pick) {
            answers->set(std::move(pick));
        });
    }
    void TearDown() override { screen::set_on_pick(nullptr); }

    std::vector<QString> members(const Portal& portal) {
        std::vector<QString> out;
        for (const auto& call : portal.calls()) out.push_back(call.member);
        return out;
    }
    bool called(const Portal& portal, const QString& member, const QString& path) {
        for (const auto& call : portal.calls())
            if (call.member == member && call.path == path) return true;
        return false;
    }

    std::shared_ptr<media_support::Slot<std::optional<screen::Pick>>> answers_ =
        std::make_shared<media_support::Slot<std::optional<screen::Pick>>>();
};

TEST_F(BusScreenCast, APickCarriesItsStreamUntilTheDesktopEndsIt) {
    Portal portal(Portal::Answer::pick);
    ASSERT_TRUE(portal.registered());
    ASSERT_TRUE(screen::present());
    auto pick = answers_->take();
    ASSERT_TRUE(pick);
    EXPECT_TRUE(pick->from_portal());
    EXPECT_EQ(pick->width(), 1280u);
    EXPECT_EQ(pick->height(), 720u);
    EXPECT_EQ(members(portal), (std::vector<QString>{"CreateSession", "SelectSources", "Start",
                                                     "OpenPipeWireRemote"}));
    // One monitor or window, with the cursor drawn into the picture.
    const auto select = portal.calls()[1].options;
    EXPECT_EQ(select.value("types").toUInt(), 3u);
    EXPECT_EQ(select.value("multiple").toBool(), false);
    EXPECT_EQ(select.value("cursor_mode").toUInt(), 2u);

    media_support::Slot<bool> closed;
    pick->on_closed([&] { closed.set(true); });
    portal.close_session();
    EXPECT_TRUE(closed.take());
    // Letting go of the pick closes the session at the desktop.
    const QString session = portal.session();
    pick.reset();
    EXPECT_TRUE(tamsel_testing::wait_until([&] { return called(portal, "Close", session); }));
}

TEST_F(BusScreenCast, CancellingOrPickingNothingSharesNothing) {
    for (const auto answer : {Portal::Answer::cancel, Portal::Answer::no_streams}) {
        Portal portal(answer);
        ASSERT_TRUE(portal.registered());
        ASSERT_TRUE(screen::present());
        EXPECT_FALSE(answers_->take());
        EXPECT_TRUE(
            tamsel_testing::wait_until([&] { return called(portal, "Close", portal.session()); }));
    }
}

TEST_F(BusScreenCast, RetiringAPendingPickerClosesItsRequest) {
    Portal portal(Portal::Answer::hold);
    ASSERT_TRUE(portal.registered());
    ASSERT_TRUE(screen::present());
    ASSERT_TRUE(tamsel_testing::wait_until([&] { return members(portal).size() == 3; }));
    screen::retire_picker();
    EXPECT_TRUE(tamsel_testing::wait_until([&] {
        for (const auto& call : portal.calls())
            if (call.member == "Close" && call.path.contains("/request/")) return true;
        return false;
    }));
    EXPECT_TRUE(
        tamsel_testing::wait_until([&] { return called(portal, "Close", portal.session()); }));
    EXPECT_FALSE(answers_->filled());
}

}  // namespace
}  // namespace screen_portal_test

// GLib lets go of its first table of names once the table grows (readers may still hold it),
// and the X screen source does not free its display's name. Neither is the program's to free;
// GLib's allocations carry only GLib's own frames here (it keeps no frame pointers), so none of
// them could be traced to the program anyway.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libglib-2.0.so\nleak:libgstximagesrc.so\n";
}
