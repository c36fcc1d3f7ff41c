#pragma once

// The row actions that go straight to the engine: retrying a failed send, toggling a reaction
// and removing a link preview, plus opening a preview's link. The owner of the rows adds the
// actions that are its own events (threads, pictures, files, text links).

#include <memory>
#include <string>

#include "tamsel_core/client/client.hpp"
#include "tamsel_proto/ids.hpp"
#include "tamsel_proto/model/message.hpp"
#include "ui/message/message_row.hpp"

namespace tamsel::ui::message {

// Each action holds a copy of the engine handle and the channel; the removal runs on the
// engine's runtime, its reply is dropped and a failure is logged.
std::shared_ptr<Actions> engine_actions(const tamsel_core::client::Client& client,
                                        const ids::ChannelId& channel);

// The message's link on the workspace's server, for "Copy link".
std::string link_of(const std::string& server, const model::Message& message);
// Writes the message's link to the clipboard as one plain-text entry.
void copy_link(const std::string& server, const model::Message& message);

}  // namespace tamsel::ui::message
