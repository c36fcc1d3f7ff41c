#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QWidget;

namespace tamsel::shots {

// The home list's named scenes.
std::vector<std::pair<const char*, std::function<std::unique_ptr<QWidget>()>>> home_scenes();

}  // namespace tamsel::shots
