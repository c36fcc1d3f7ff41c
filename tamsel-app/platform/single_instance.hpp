#pragma once

// One running program per user session: the first start owns the name org.tamsel.Tamsel on the
// session bus and exports org.freedesktop.Application; a later start hands its URLs (Open) or,
// without URLs, an Activate to it and ends.

#include <functional>
#include <string>
#include <vector>

namespace tamsel::platform::single_instance {

inline constexpr char kBusName[] = "org.tamsel.Tamsel";
inline constexpr char kObjectPath[] = "/org/tamsel/Tamsel";

enum class Role {
    First,      // this process owns the name and serves the calls
    Forwarded,  // another process got the URLs or the Activate: end now
    Alone,      // no session bus (warned once), or the owner did not answer: run without
};

struct Handlers {
    std::function<void(std::vector<std::string>)> open;  // on the main thread
    std::function<void()> activate;
};

// Needs the Qt application.
Role claim(const std::vector<std::string>& urls, Handlers handlers);

// The entries of the argument vector that look like URLs (a scheme, then ":"); the rest of the
// arguments is not read.
std::vector<std::string> urls_of(int argc, char** argv);

// Overwrites every argument after the program's name with NUL bytes, where /proc shows the
// command line to other users of the computer: a single sign-on callback holds a session token.
void hide_arguments(int argc, char** argv);

}  // namespace tamsel::platform::single_instance
