#pragma once

// Handing things to the desktop: web links to the default browser, files to their default
// application or the file manager, and the in-app preview of pictures and short texts.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QUrl>

namespace tamsel::platform::desktop {

enum class Request { Browse, OpenFile, ShowInFolder };

// Where requests go; the default is the desktop's own handlers. Tests set their own.
using Handler = std::function<bool(Request, const QUrl&)>;
void set_handler(Handler handler);

// Opens an http or https URL in the default browser; any other URL is refused (false).
bool open_url(std::string_view url);

// The type of the file's content, sniffed from its bytes (the name is not trusted).
std::string sniffed_type(const std::filesystem::path& file);
// Whether a file of that sniffed type may go to its default application: pictures, PDF, plain
// text, audio and video. Anything that may run code (programs, scripts, HTML, office documents,
// archives, SVG) is refused.
bool allowed_to_open(std::string_view mime);
// Opens the file with its default application when its sniffed type is allowed; otherwise
// shows it in the file manager, with the warning "opening the file was refused". True when the
// file went to its application.
bool open_file(const std::filesystem::path& file);

// Shows the file selected in the file manager (the folder alone when no file manager answers).
bool show_in_folder(const std::filesystem::path& file);

// Shows one local file in the application's own preview window: pictures, and texts of at most
// 1 MiB in UTF-8. False, showing nothing, for anything else; the caller then opens the file
// another way.
bool quick_look(const std::filesystem::path& file);
inline constexpr std::uintmax_t kMaxPreviewText = std::uintmax_t{1} << 20;

// A program of the desktop with its fixed arguments, started directly, never through a shell.
struct Launch {
    std::string program;  // the full path
    std::vector<std::string> arguments;
    std::string name;  // what the desktop calls it in its menus ("Settings")

    bool operator==(const Launch&) const = default;
};

// Finds a program by its name, as the search path does; none when it is not installed.
using ProgramFinder = std::function<std::optional<std::string>(std::string_view)>;

// The notification settings of the desktops that `current_desktop` names (XDG_CURRENT_DESKTOP:
// names separated by ":", the first that has its settings program installed wins); none when
// no named desktop offers them.
std::optional<Launch> notification_settings(std::string_view current_desktop,
                                            const ProgramFinder& find);
// The same for the running desktop and the search path.
std::optional<Launch> notification_settings();
// Starts the running desktop's notification settings; false when it has none or the program
// did not start.
bool open_notification_settings();

}  // namespace tamsel::platform::desktop
