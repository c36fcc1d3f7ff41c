// The launcher entry's count reaches a listener on the session bus.

#include <gtest/gtest.h>

#include "platform/badge.hpp"
#include "platform/fake/badge.hpp"
#include "platform/linux/badge.hpp"
#include "qt_wait.hpp"
#include "tamsel_desktop/stand_ins.hpp"

namespace badge_test {

namespace {

namespace badge = tamsel::platform::badge;

TEST(Badge, CountsGoToTheBackendInOrder) {
    auto state = std::make_shared<tamsel::platform::fake::BadgeState>();
    badge::set_backend(tamsel::platform::fake::badge_backend(state));
    badge::set(3);
    badge::set(0);
    EXPECT_EQ(state->counts, (std::vector<std::uint32_t>{3, 0}));
    badge::set_backend(badge::launcher_entry_update);
}

TEST(BusBadge, UpdateSignalReachesTheLauncher) {
    tamsel_desktop::LauncherListener launcher;
    badge::set(12);
    badge::set(0);
    badge::set(100);
    ASSERT_TRUE(wait_with_events([&] { return launcher.updates().size() >= 3; }));
    const auto updates = launcher.updates();
    ASSERT_EQ(updates.size(), 3u);
    struct Expected {
        qlonglong count;
        bool visible;
    };
    // The launcher takes a number and no label: above 99 it shows the capped count.
    const Expected expected[] = {{12, true}, {0, false}, {99, true}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(updates[i].app_uri, "application://org.tamsel.Tamsel.desktop");
        const auto count = updates[i].properties.value("count");
        EXPECT_EQ(count.metaType().id(), QMetaType::LongLong);  // the launcher reads an int64
        EXPECT_EQ(count.toLongLong(), expected[i].count);
        EXPECT_EQ(updates[i].properties.value("count-visible").toBool(), expected[i].visible);
        EXPECT_EQ(updates[i].properties.size(), 2);
    }
}

}  // namespace

}  // namespace badge_test
