#pragma once

// The program's start: logging, the start-up variables, the development sign-in before any
// window, the URL queue, then Qt's application and the run callback.

#include <memory>

#include <QWidget>

#include "app/dev_sign_in.hpp"
#include "app/url_queue.hpp"

namespace tamsel {

// What the start hands to the run callback.
struct Launch {
    dev::Outcome dev;
    bool forced_sign_in = false;  // TAMSEL_ONBOARDING is exactly "1"
    std::shared_ptr<UrlQueue> urls;
};

// The start before any window exists: logging, then the variables and the development sign-in.
Launch prepare();

// The run callback, once on the main thread when the event loop runs: Qt's controls (Fusion),
// the embedded fonts and their families, the theme for the desktop's appearance, the
// application global with every field empty, the actions, keys, menus and tray item, the first
// window (which it activates and returns), the receiver of notification responses, and the URL
// loop over the launch's queue.
QWidget* launched(const Launch& launch);

// Chooses and opens the first window: the sign-in window when forced or after a failed
// development sign-in (with its message), the account of a successful development sign-in
// (nothing stored), else the stored account, else the sign-in window.
QWidget* first_window(const Launch& launch);

// The end of the run: the running engine is shut down and running sign-outs get up to
// 15 seconds to finish.
void finish();

// The process entry: argument entries that are URLs are opened (by the running instance, when
// there is one); nothing else of the arguments is read. Returns 0 once the event loop ends.
int main(int argc, char** argv);

}  // namespace tamsel
