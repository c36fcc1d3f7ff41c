#pragma once

// The application global: which account runs and which windows are open. Main thread only.

#include <optional>

#include <QPointer>
#include <QWidget>

#include "tamsel_core/client/client.hpp"

namespace tamsel::app {

struct Tamsel {
    std::optional<tamsel_core::client::Client> client;
    QPointer<QWidget> main_window;
    QPointer<QWidget> sign_in_window;
    QPointer<QWidget> settings_window;
};

// Installs the global, replacing any earlier one.
void install(Tamsel tamsel);
// The installed global; install must have run.
Tamsel& global();
bool installed();

}  // namespace tamsel::app
