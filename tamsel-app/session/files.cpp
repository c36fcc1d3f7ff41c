// Files of messages: pictures open in the window's viewer, other files in the preview or, for
// the types that may be handed on, their default application.

#include <algorithm>

#include <QCoreApplication>

#include "platform/desktop.hpp"
#include "session/session.hpp"
#include "tamsel_core/log.hpp"
#include "ui/clock/relative_time.hpp"
#include "ui/spawn.hpp"

namespace tamsel::session {
namespace {

namespace core_log = tamsel_core::log;
constexpr std::string_view kFilesTarget = "tamsel::session";

// Both a width and a height have to be set. A file with only one of them is no picture here and is
// left out of the viewer.
bool is_picture(const model::FileInfo& file) {
    return file.width && file.height;
}

// An author the store doesn't know still gets a caption, under the name "Someone".
std::string caption_of(const tamsel_core::store::Store& store, const model::Message& message) {
    const auto* user = store.user(message.author);
    return (user ? user->name : std::string("Someone")) + " \u00b7 " +
           ui::conversation::relative_time(message.created_at);
}

// Gives a pointer into the store, or null when neither the channel's window nor a thread holds the
// message. It may be used only while the caller keeps its store handle; whatever must last longer
// has to be copied.
const model::Message* find_message(const tamsel_core::store::Store& store,
                                   const ids::ChannelId& channel, const ids::MessageId& id) {
    if (auto it = store.windows.find(channel); it != store.windows.end())
        for (const auto& entry : it->second.entries)
            if (entry.message().id == id) return &entry.message();
    // The threads are searched whatever channel they belong to, because a reply shown in a thread
    // panel need not be among the entries of the channel's window. A thread may be there without
    // its root, hence the test before the root is read.
    for (const auto& [root, thread] : store.threads) {
        if (thread.root && thread.root->id == id) return &*thread.root;
        for (const auto& reply : thread.replies)
            if (reply.message().id == id) return &reply.message();
    }
    return nullptr;
}

}  // namespace

// The callback captures nothing of the session, so it can still run once the session is gone.
void Session::preview_file(const tamsel_core::client::Client& client, model::FileInfo file) {
    // Bound to the application, not to a window: the preview outlives a closed window.
    const bool started =
        ui::spawn(QCoreApplication::instance(), client, client.open_file(std::move(file)),
                  [](tamsel_core::client::Outcome<std::filesystem::path> outcome) {
                      if (!outcome) {
                          core_log::warn(kFilesTarget, "couldn't open the file",
                                         {{"other", "Err(" + outcome.error().debug() + ")"}});
                          return;
                      }
                      // Only the allow-listed types go to their application; the rest is shown in
                      // the file manager.
                      if (!platform::desktop::quick_look(outcome.value()))
                          platform::desktop::open_file(outcome.value());
                  });
    if (!started)
        core_log::warn(kFilesTarget, "couldn't open the file",
                       {{"other", "the engine has stopped"}});
}

void Session::open_pictures(const ids::ChannelId& channel, const ids::MessageId& message,
                            std::size_t index) {
    // Message and caption are copied out inside the block: the pointer from find_message ends with
    // the store handle, which is let go before show_pictures builds the view.
    std::optional<model::Message> found;
    std::string caption;
    {
        const auto store = client_.store();
        if (const auto* m = find_message(*store, channel, message)) {
            found = *m;
            caption = caption_of(*store, *m);
        }
    }
    if (!found) return;
    show_pictures(found->files, index, std::move(caption));
}

// show_overlay turns the viewer kind away, so the viewer is opened from here, with the pictures
// already in its spec.
void Session::show_pictures(const std::vector<model::FileInfo>& files, std::size_t index,
                            std::string caption) {
    OverlaySpec spec;
    spec.kind = ui::overlay::kind::Viewer{};
    for (const auto& file : files)
        if (is_picture(file)) spec.pictures.push_back(file);
    if (spec.pictures.empty()) return;
    // The index counts in the filtered list, not in `files`, and one past the end shows the last
    // picture: index 5 with two pictures becomes 1. The empty list has to be turned away first, or
    // size() - 1 would wrap around.
    spec.index = std::min(index, spec.pictures.size() - 1);
    spec.caption = std::move(caption);
    auto view = factory_->viewer(
        client_, *media_, spec,
        sink<ui::overlay::OverlayEvent>(
            [](Session& self, const ui::overlay::OverlayEvent& event) { self.on_overlay(event); }));
    // The assignment also drops whatever overlay was open before.
    overlay = ui::overlay::Overlay{ui::overlay::OverlayType::Viewer, ui::overlay::kind::Viewer{},
                                   std::move(view)};
    notify();
}

}  // namespace tamsel::session
