// A direct conversation made just now, over the real engine and a development server whose
// history answers slowly: its view says it is loading until the first page comes.

#include <memory>
#include <optional>

#include <QTest>

#include "app/theme.hpp"
#include "app_fixture.hpp"
#include "no_media.hpp"
#include "ui/conversation/conversation_view.hpp"
#include "ui/spawn.hpp"

namespace app_testing {
namespace new_conversation_test {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
namespace tl = tamsel::ui::timeline;
namespace s = tamsel::session;
using tamsel_core::client::Client;
using tamsel_core::client::Outcome;

class NewConversationTest : public AppTest {
  protected:
    NewConversationTest() {
        tamsel::theme::apply_variant(tamsel::theme::Variant::Light);
        tamsel_devserver::Config config;
        config.port = 0;
        config.delays.emplace("list_messages", std::chrono::milliseconds(3000));
        server_ = std::make_unique<tamsel_devserver::DevServer>(config);
        const auto session = stored();
        client_ = Client::start_with_cache(session.server, session.token, std::nullopt, quick());
        EXPECT_TRUE(settle([&] {
            return client_->status() == tamsel_core::client::kConnected && client_->store()->me &&
                   !client_->store()->channels.empty();
        }));
    }
    ~NewConversationTest() override {
        view_.reset();
        client_->shutdown();
    }

    std::optional<Client> client_;
    NoMedia media_;
    std::unique_ptr<tl::ConversationScreen> view_;
};

TEST_F(NewConversationTest, ItsViewShowsTheLoadingLineUntilTheHistoryComes) {
    std::optional<ids::UserId> hiro;
    {
        const auto store = client_->store();
        for (const auto& [id, u] : store->users)
            if (u.name.rfind("Hiro", 0) == 0) hiro = id;
    }
    ASSERT_TRUE(hiro);
    QObject context;
    std::optional<ids::ChannelId> made;
    tamsel::ui::spawn(&context, *client_, client_->open_conversation({*hiro}),
                      [&](Outcome<model::ChannelState> r) {
                          if (r) made = r->channel.id;
                      });
    ASSERT_TRUE(settle([&] { return made.has_value(); }));
    s::ConversationSpec spec;
    spec.channel = *made;
    spec.placeholder = "Message Hiro";
    tl::ViewOptions options;
    options.window_active = [] { return true; };
    // As the session makes it: asked for, built, and only then shown in the window.
    client_->open_channel(*made);
    view_ = std::make_unique<tl::ConversationScreen>(
        *client_, media_, spec, [](s::ConversationEvent) {}, options);
    view_->refresh();
    view_->resize(800, 600);
    view_->show();
    const auto loaded = [&] {
        const auto store = client_->store();
        const auto w = store->windows.find(*made);
        return w != store->windows.end() && w->second.loaded;
    };
    // The history is held back for seconds: the line shows long before it comes.
    ASSERT_TRUE(settle([&] { return view_->timeline().loading_shown() || loaded(); }));
    EXPECT_TRUE(view_->timeline().loading_shown());
    EXPECT_FALSE(loaded());
    ASSERT_TRUE(settle([&] {
        view_->refresh();
        return loaded();
    }));
    EXPECT_TRUE(settle([&] { return !view_->timeline().loading_shown(); }));
}

}  // namespace new_conversation_test
}  // namespace app_testing
