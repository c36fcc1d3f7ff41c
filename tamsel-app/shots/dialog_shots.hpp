#pragma once

// The form dialogs' scenes for tamsel-shots, each in the overlay's frame.

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <QWidget>

namespace tamsel::shots {

std::vector<std::pair<const char*, std::function<std::unique_ptr<QWidget>()>>> dialog_scenes();

}  // namespace tamsel::shots
