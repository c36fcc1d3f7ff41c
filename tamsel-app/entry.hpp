#pragma once

// The program's start: logging, the start-up variables, the development sign-in before any
// window, the URL queue, then Qt's application and the run callback.

#include <memory>

#include <QWidget>

#include "dev_sign_in.hpp"
#include "url_queue.hpp"

namespace tamsel {

// What the start hands to the run callback.
struct Launch {
    dev::Outcome dev;
    bool forced_sign_in = false;  // TAMSEL_ONBOARDING is exactly "1"
    std::shared_ptr<UrlQueue> urls;
};

// The start before Qt's application exists: logging, then the variables and the development
// sign-in.
Launch prepare();

// The run callback, once on the main thread when the event loop runs: Qt's controls (Fusion),
// the embedded fonts and their families, the theme for the desktop's appearance, the
// application global with every field empty, and the first window, which it returns.
QWidget* launched(const Launch& launch);

// The process entry; arguments are not read. Returns 0 once the event loop ends.
int main();

}  // namespace tamsel
