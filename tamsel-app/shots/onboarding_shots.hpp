#pragma once

// The sign-in window's scenes for tamsel-shots.

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <QWidget>

namespace tamsel::shots {

// The four steps, an error line and the notice, by scene name.
std::vector<std::pair<const char*, std::function<std::unique_ptr<QWidget>()>>> onboarding_scenes();

}  // namespace tamsel::shots
