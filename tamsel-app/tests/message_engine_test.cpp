#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "tamsel_core/client/client.hpp"
#include "theme.hpp"
#include "ui/message/engine_actions.hpp"
#include "ui/message/message_row.hpp"

namespace {

using app_testing::settle;
using tamsel_core::client::Client;
namespace message = tamsel::ui::message;
namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;

class MessageEngineTest : public app_testing::AppTest {
  protected:
    MessageEngineTest() {
        const auto session = stored();
        client_ = Client::start_with_cache(session.server, session.token, std::nullopt,
                                           app_testing::quick());
        EXPECT_TRUE(settle([&] {
            return client_->status() == tamsel_core::client::kConnected && client_->store()->me &&
                   !client_->store()->channels.empty();
        }));
        channel_ = client_->store()->channels.begin()->channel.id;
        client_->open_channel(channel_);
        EXPECT_TRUE(settle([&] { return newest().has_value(); }));
    }
    ~MessageEngineTest() override { client_->shutdown(); }

    // The newest confirmed message of the channel's window.
    std::optional<model::Message> newest() {
        const auto store = client_->store();
        auto it = store->windows.find(channel_);
        if (it == store->windows.end() || !it->second.loaded) return std::nullopt;
        std::optional<model::Message> out;
        for (const auto& entry : it->second.entries)
            if (entry.confirmed() && !entry.message.system) out = entry.message;
        return out;
    }

    std::optional<Client> client_;
    ids::ChannelId channel_;
};

TEST_F(MessageEngineTest, APillClickTogglesTheViewersReactionOnTheServer) {
    auto m = *newest();
    m.reactions = {{"🦔", {}}};
    auto actions = message::engine_actions(*client_, channel_);
    const auto model = [&] {
        const auto store = client_->store();
        return message::make_model(*store, m, tamsel_core::store::Delivery::Sent, true, false);
    }();
    message::Row row(model, actions);
    message::Env env;
    env.palette = &tamsel::theme::palette_for(tamsel::theme::Variant::Light);
    tamsel::ui::hit::Registry targets;
    row.targets(QRect(0, 0, 700, row.measure(700, env)), env, targets);
    const auto* pill = targets.find(message::Ids::reaction(m.id, "🦔"));
    ASSERT_NE(pill, nullptr);
    pill->activate();
    const auto me = *client_->store()->me_id();
    ASSERT_TRUE(settle([&] {
        const auto now = newest();
        if (!now || now->id != m.id) return false;
        for (const auto& r : now->reactions)
            if (r.emoji == "🦔" && r.users == std::vector<ids::UserId>{me}) return true;
        return false;
    }));
}

}  // namespace
