/*
 * Builds the settings window for a made-up signed-in person and opens it at one of three sections.
 * The store is filled by hand and shared with the window's read callback, while the callbacks that
 * would reach the desktop do nothing or give a fixed answer.
 */
#include "shots/settings_shots.hpp"

#include "shots/composer_shots.hpp"
#include "tamsel_core/store/store.hpp"
#include "ui/settings/settings.hpp"

namespace tamsel::shots {
namespace settings_shots_file {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
namespace settings = ui::settings;

// The signed-in person with quiet hours on weekday evenings.
std::shared_ptr<tamsel_core::store::Store> workspace() {
    auto store = std::make_shared<tamsel_core::store::Store>();
    ids::UuidBytes bytes{};
    bytes[0] = 1;
    bytes[15] = 7;
    model::User ana;
    ana.id = ids::UserId(bytes);
    ana.name = "Ana Alves";
    ana.handle = "ana";
    ana.status_text = "Reviewing the onboarding flow";
    ana.dnd_schedule = model::DndSchedule{1080, 540, 0x1f};
    // The id is the map key, so it has to be set before this line; the same record also becomes
    // the signed-in person.
    store->users[ana.id] = ana;
    store->me = ana;
    store->workspace = "Tamsel";
    return store;
}

}  // namespace settings_shots_file

std::unique_ptr<QWidget> settings_scene(SettingsScene scene) {
    using namespace settings_shots_file;
    const auto store = workspace();
    settings::Options options;
    // The callback holds a share of the store, which keeps it alive after this function returns.
    options.read_store = [store](const auto& reader) { reader(*store); };
    options.set_menu_bar_visible = [](bool) {};
    options.set_menu_bar_unread = [](std::uint32_t) {};
    options.notification_settings = [] { return std::optional<std::string>("Settings"); };
    options.open_notification_settings = [] {};
    auto view = std::make_unique<settings::Settings>(offline_client(), nullptr, std::move(options));
    // Account is the fallback: a scene added to the enum would open there until it gets its own
    // case.
    view->set_section(scene == SettingsScene::General         ? settings::Section::General
                      : scene == SettingsScene::Notifications ? settings::Section::Notifications
                                                              : settings::Section::Account);
    return view;
}

}  // namespace tamsel::shots
