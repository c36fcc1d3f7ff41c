/*
 * Connects a row's retry, reaction and preview actions to the engine client, and builds the link
 * that is copied for a message. The lambdas in engine_actions() keep their own client and channel,
 * so a row supplies just the message id with the emoji or url. Removing a preview goes through a
 * launched coroutine, because its outcome has to be awaited before a failure can be logged.
 */
#include "ui/message/engine_actions.hpp"

#include <QClipboard>
#include <QGuiApplication>

#include "tamsel_core/log.hpp"
#include "ui/message/previews.hpp"
#include "ui/permalink/permalink.hpp"

namespace tamsel::ui::message {

namespace {

namespace core_log = tamsel_core::log;
using tamsel_core::client::Client;

// Everything is passed by value, so the coroutine owns its data while it is suspended.
boost::asio::awaitable<void> remove_task(Client client, ids::ChannelId channel,
                                         ids::MessageId message, std::string url) {
    auto outcome = co_await client.remove_preview(channel, message, std::move(url));
    if (!outcome)
        core_log::warn("tamsel::previews", "removing the preview failed",
                       {{"err", outcome.error().display()}});
}

}  // namespace

std::shared_ptr<Actions> engine_actions(const Client& client, const ids::ChannelId& channel) {
    auto actions = std::make_shared<Actions>();
    actions->retry = [client, channel](const ids::ClientMsgId& id) { client.retry(channel, id); };
    actions->toggle_reaction = [client, channel](const ids::MessageId& message,
                                                 const std::string& emoji) {
        client.toggle_reaction(channel, message, emoji);
    };
    actions->remove_preview = [client, channel](const ids::MessageId& message,
                                                const std::string& url) {
        client.launch(remove_task(client, channel, message, url));
    };
    actions->open_preview = [](const std::string& url) { previews::open(url); };
    // The slots not set here stay empty; the row tests a slot before calling it.
    return actions;
}

std::string link_of(const std::string& server, const model::Message& message) {
    return permalink::write(server, message.channel, message.seq, message.thread_root);
}

void copy_link(const std::string& server, const model::Message& message) {
    const std::string link = link_of(server, message);
    QGuiApplication::clipboard()->setText(QString::fromStdString(link));
}

}  // namespace tamsel::ui::message
