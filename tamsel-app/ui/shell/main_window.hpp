#pragma once

// The main window of the running account. Until the window shell exists it is a placeholder
// that names the signed-in user and the server.

#include <QWidget>

#include "tamsel_core/client/client.hpp"

namespace tamsel::ui::shell {

inline constexpr int kMainWidth = 1280;
inline constexpr int kMainHeight = 800;

// Opens and shows the window; it deletes itself when closed.
QWidget* open_main_window(const tamsel_core::client::Client& client);

}  // namespace tamsel::ui::shell
