#pragma once

// The settings window's scenes for tamsel-shots: its three sections, signed in.

#include <memory>

#include <QWidget>

namespace tamsel::shots {

enum class SettingsScene { General, Notifications, Account };

std::unique_ptr<QWidget> settings_scene(SettingsScene scene);

}  // namespace tamsel::shots
