// What an X display offers to share: its monitors through RandR, and its top-level windows
// through XCB, whose requests report a window that went away meanwhile as an error of that
// request, where Xlib's default handler would end the program.

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/screen_parts.hpp"

// Last: Xlib's macros (Status, None, Bool) would change the names of the headers above.
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/extensions/Xrandr.h>
#include <xcb/xcb.h>
// clang-format on

namespace tamsel_media::screen {

namespace {

// A title longer than this is cut (the property is read in 4-byte units): no line shows more.
constexpr std::uint32_t kTitleBytes = 1024;

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
Reply<T> owned(T* reply) {
    return Reply<T>(reply, &std::free);
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto reply = owned(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(std::string(name).size()), name),
        nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

struct Atoms {
    xcb_atom_t utf8 = XCB_ATOM_NONE;
    xcb_atom_t net_wm_name = XCB_ATOM_NONE;
    xcb_atom_t stacking = XCB_ATOM_NONE;
    xcb_atom_t clients = XCB_ATOM_NONE;
};

std::optional<std::string> text_property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t name,
                                         xcb_atom_t type) {
    if (name == XCB_ATOM_NONE) return std::nullopt;
    auto reply = owned(xcb_get_property_reply(
        c, xcb_get_property(c, 0, w, name, type, 0, kTitleBytes / 4), nullptr));
    if (!reply || reply->type != type || reply->format != 8) return std::nullopt;
    const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
    return std::string(bytes, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

// Latin-1, the encoding of a STRING property, as UTF-8.
std::string utf8_of_latin1(const std::string& text) {
    std::string out;
    for (unsigned char ch : text) {
        if (ch < 0x80) {
            out.push_back(static_cast<char>(ch));
        } else {
            out.push_back(static_cast<char>(0xC0 | (ch >> 6)));
            out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
        }
    }
    return out;
}

std::string title_of(xcb_connection_t* c, const Atoms& atoms, xcb_window_t w) {
    if (auto net = text_property(c, w, atoms.net_wm_name, atoms.utf8); net && !net->empty())
        return *net;
    if (auto name = text_property(c, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING))
        return utf8_of_latin1(*name);
    return {};
}

std::vector<xcb_window_t> window_list(xcb_connection_t* c, xcb_window_t root, xcb_atom_t list) {
    std::vector<xcb_window_t> out;
    if (list == XCB_ATOM_NONE) return out;
    auto reply = owned(xcb_get_property_reply(
        c, xcb_get_property(c, 0, root, list, XCB_ATOM_WINDOW, 0, 4096), nullptr));
    if (!reply || reply->type != XCB_ATOM_WINDOW || reply->format != 32) return out;
    const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
    out.assign(ids, ids + xcb_get_property_value_length(reply.get()) / 4);
    return out;
}

std::vector<xcb_window_t> children(xcb_connection_t* c, xcb_window_t w) {
    std::vector<xcb_window_t> out;
    auto reply = owned(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
    if (!reply) return out;
    const auto* ids = xcb_query_tree_children(reply.get());
    out.assign(ids, ids + xcb_query_tree_children_length(reply.get()));
    return out;
}

// A window that shows, with its title and where it lies; none for one that does not show,
// has no title or went away.
std::optional<Choice> window_choice(xcb_connection_t* c, const Atoms& atoms, xcb_window_t root,
                                    xcb_window_t w, bool managed) {
    auto attributes =
        owned(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr));
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) return std::nullopt;
    if (!managed && attributes->override_redirect) return std::nullopt;
    std::string title = title_of(c, atoms, w);
    // Without a window manager of the usual kind a frame holds the named window.
    if (title.empty() && !managed)
        for (xcb_window_t inner : children(c, w))
            if (title = title_of(c, atoms, inner); !title.empty()) break;
    if (title.empty()) return std::nullopt;
    auto geometry = owned(xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr));
    auto place = owned(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, root, 0, 0), nullptr));
    if (!geometry || !place || geometry->width < 2 || geometry->height < 2) return std::nullopt;
    Choice choice;
    choice.kind = Choice::Kind::window;
    choice.title = std::move(title);
    choice.x = place->dst_x;
    choice.y = place->dst_y;
    choice.width = geometry->width;
    choice.height = geometry->height;
    choice.window = w;
    return choice;
}

std::vector<Choice> monitors(Display* display, Window root, std::uint32_t width,
                             std::uint32_t height) {
    std::vector<Choice> out;
    int event_base = 0;
    int error_base = 0;
    if (XRRQueryExtension(display, &event_base, &error_base)) {
        int count = 0;
        if (XRRMonitorInfo* list = XRRGetMonitors(display, root, True, &count)) {
            for (int i = 0; i < count; ++i) {
                if (list[i].width < 2 || list[i].height < 2) continue;
                Choice screen;
                screen.x = list[i].x;
                screen.y = list[i].y;
                screen.width = static_cast<std::uint32_t>(list[i].width);
                screen.height = static_cast<std::uint32_t>(list[i].height);
                out.push_back(screen);
            }
            XRRFreeMonitors(list);
        }
    }
    if (out.empty()) {
        Choice whole;
        whole.width = width;
        whole.height = height;
        out.push_back(whole);
    }
    return out;
}

}  // namespace

Result<std::vector<Choice>> x11_choices(const std::string& name) {
    Display* display = XOpenDisplay(name.c_str());
    if (!display) return failure("the X display cannot be opened");
    const Window root = DefaultRootWindow(display);
    const int number = DefaultScreen(display);
    std::vector<Choice> out =
        monitors(display, root, static_cast<std::uint32_t>(DisplayWidth(display, number)),
                 static_cast<std::uint32_t>(DisplayHeight(display, number)));

    xcb_connection_t* c = XGetXCBConnection(display);
    Atoms atoms;
    atoms.utf8 = atom(c, "UTF8_STRING");
    atoms.net_wm_name = atom(c, "_NET_WM_NAME");
    atoms.stacking = atom(c, "_NET_CLIENT_LIST_STACKING");
    atoms.clients = atom(c, "_NET_CLIENT_LIST");
    // The window manager's list of the windows it manages, else the root's children; both
    // from the bottom up.
    bool managed = true;
    auto windows = window_list(c, static_cast<xcb_window_t>(root), atoms.stacking);
    if (windows.empty()) windows = window_list(c, static_cast<xcb_window_t>(root), atoms.clients);
    if (windows.empty()) {
        managed = false;
        windows = children(c, static_cast<xcb_window_t>(root));
    }
    std::size_t offered = 0;
    for (auto it = windows.rbegin(); it != windows.rend() && offered < kMostWindows; ++it) {
        if (auto choice = window_choice(c, atoms, static_cast<xcb_window_t>(root), *it, managed)) {
            out.push_back(std::move(*choice));
            ++offered;
        }
    }
    XCloseDisplay(display);
    return out;
}

}  // namespace tamsel_media::screen
