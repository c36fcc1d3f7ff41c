// The window appearance follows the settings portal's colour scheme (BusPortal: a stand-in
// portal on a private bus).

#include <gtest/gtest.h>

#include "app/theme.hpp"
#include "platform/motion.hpp"
#include "qt_wait.hpp"
#include "tamsel_desktop/stand_ins.hpp"

namespace portal_test {

namespace {

namespace theme = tamsel::theme;

TEST(BusPortal, ColorSchemeAndItsChangesDecideTheWindowAppearance) {
    // The test reads scheme 1 as dark and 2 as light. It starts at 1, so the first wait covers the
    // initial read and the later ones cover change notices.
    tamsel_desktop::PortalSettings portal(1);
    ASSERT_TRUE(portal.registered());
    theme::watch_window_appearance();
    ASSERT_TRUE(wait_with_events(
        [] { return theme::window_appearance() == theme::WindowAppearance::Dark; }));
    EXPECT_GE(portal.reads(), 1);
    portal.set_color_scheme(2);
    EXPECT_TRUE(wait_with_events(
        [] { return theme::window_appearance() == theme::WindowAppearance::Light; }));
    portal.set_color_scheme(1);
    EXPECT_TRUE(wait_with_events(
        [] { return theme::window_appearance() == theme::WindowAppearance::Dark; }));
}

TEST(BusPortal, SwitchedOffAnimationsAskForReducedMotion) {
    namespace motion = tamsel::platform::motion;
    tamsel_desktop::PortalSettings portal;
    ASSERT_TRUE(portal.registered());
    portal.set_enable_animations(false);
    // The portal already has animations off, but nothing has asked it yet; the value may change
    // only after watch_portal().
    EXPECT_FALSE(motion::reduced());
    std::vector<bool> told;
    // Declared after the vector, so it is destroyed first and ends the connection before the
    // vector the lambda writes to goes away.
    QObject context;
    QObject::connect(&motion::watch(), &motion::Watch::changed, &context,
                     [&](bool on) { told.push_back(on); });
    motion::watch_portal();
    ASSERT_TRUE(wait_with_events([] { return motion::reduced(); }));
    portal.set_enable_animations(true);
    EXPECT_TRUE(wait_with_events([] { return !motion::reduced(); }));
    portal.set_enable_animations(false);
    EXPECT_TRUE(wait_with_events([] { return motion::reduced(); }));
    // One signal for each real change, with no repeats: off, on and off again give true, false,
    // true.
    EXPECT_EQ(told, (std::vector<bool>{true, false, true}));
    // The reduced state is shared by the whole process, so it is put back for the tests that
    // follow.
    motion::set_reduced(false);
}

}  // namespace

}  // namespace portal_test
