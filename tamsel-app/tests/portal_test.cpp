// The window appearance follows the settings portal's colour scheme (BusPortal: a stand-in
// portal on a private bus).

#include <gtest/gtest.h>

#include "app/theme.hpp"
#include "qt_wait.hpp"
#include "tamsel_desktop/stand_ins.hpp"

namespace portal_test {

namespace {

namespace theme = tamsel::theme;

TEST(BusPortal, ColorSchemeAndItsChangesDecideTheWindowAppearance) {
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

}  // namespace

}  // namespace portal_test
