#pragma once

// The main window shell's scenes: the shell around the stub views (a conversation with its
// details, the home lists with nothing opened, no conversation yet, an overlay on its scrim)
// and the incoming-huddle banner.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QWidget;

namespace tamsel::shots {

std::vector<std::pair<std::string, std::function<std::unique_ptr<QWidget>()>>> shell_scenes();

}  // namespace tamsel::shots
