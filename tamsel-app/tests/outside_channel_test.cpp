// The view of a public channel the person is not in, over the real engine and the development
// server: it names the channel from the workspace's channel list, offers Join in place of the
// composer, and shows why a join was refused where the person pressed it.

#include <map>
#include <memory>
#include <string>

#include <QTest>

#include "app/theme.hpp"
#include "app_fixture.hpp"
#include "no_media.hpp"
#include "ui/composer/composer.hpp"
#include "ui/conversation/conversation_view.hpp"
#include "ui/conversation/header.hpp"
#include "ui/conversation/join_bar.hpp"
#include "ui/small_button.hpp"
#include "ui/spawn.hpp"

namespace app_testing {
namespace outside_channel_test {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
namespace tl = tamsel::ui::timeline;
namespace s = tamsel::session;
using tamsel_core::client::Client;
using tamsel_core::client::Outcome;

// How a join ends, and what the bar then shows.
struct JoinCase {
    // GoogleTest takes this as the end of the test's name, through the lambda at the bottom, so it
    // must be unique and made of letters, digits or underscores.
    const char* name;
    // Without a value the join goes through. With one, the development server answers
    // `join_channel` with it.
    std::optional<tamsel_devserver::Failure> failure;
    // The test picks its branch by this field and not by `failure`, so a case has to set both or
    // neither.
    std::optional<std::string> shown;
};

class OutsideChannelTest : public AppTest, public testing::WithParamInterface<JoinCase> {
  protected:
    OutsideChannelTest() {
        tamsel::theme::apply_variant(tamsel::theme::Variant::Light);
        tamsel_devserver::Config config;
        config.port = 0;
        if (GetParam().failure) config.failures.emplace("join_channel", *GetParam().failure);
        server_ = std::make_unique<tamsel_devserver::DevServer>(config);
        const auto session = stored();
        client_ = Client::start_with_cache(session.server, session.token, std::nullopt, quick());
        // Leaving a channel needs its id from the channel list, so the first load must have
        // finished before the lookup below.
        EXPECT_TRUE(settle([&] {
            return client_->status() == tamsel_core::client::kConnected && client_->store()->me &&
                   !client_->store()->channels.empty();
        }));
        {
            // The local keeps what `store()` returned alive for the whole loop, which walks a
            // container inside it.
            const auto store = client_->store();
            for (const auto& state : store->channels)
                if (state.channel.name == "random") random_ = state.channel.id;
        }
        // Ana leaves #random: a public channel she can read and is not in.
        QObject context;
        bool left = false;
        tamsel::ui::spawn(&context, *client_, client_->leave_channel(random_),
                          [&](Outcome<std::monostate> r) { left = r.ok(); });
        // Both the reply and the store's own change are awaited, because the refused cases later
        // take the absence of `random_` from the store as their starting state.
        EXPECT_TRUE(settle([&] { return left && !client_->store()->channels.contains(random_); }));
    }
    // The view holds a reference to the client, so it is destroyed before the client is shut down.
    ~OutsideChannelTest() override {
        view_.reset();
        client_->shutdown();
    }

    // The returned reference belongs to `view_` and dies with the fixture or at the next call of
    // this method.
    tl::ConversationScreen& open() {
        s::ConversationSpec spec;
        spec.channel = random_;
        spec.placeholder = "Message ";
        view_ = std::make_unique<tl::ConversationScreen>(
            *client_, media_, spec, [](s::ConversationEvent) {}, tl::ViewOptions{});
        view_->resize(800, 600);
        // A child widget reports `isVisible()` only while its window is shown, so the visibility
        // checks in the test depend on this call.
        view_->show();
        client_->open_channel(random_);
        view_->refresh();
        return *view_;
    }

    std::optional<Client> client_;
    // Declared before `view_`, which is built with it, so that it is destroyed after the view.
    NoMedia media_;
    ids::ChannelId random_;
    std::unique_ptr<tl::ConversationScreen> view_;
};

TEST_P(OutsideChannelTest, TheViewNamesTheChannelAndJoinsFromWhereTheComposerWas) {
    auto& view = open();
    auto& bar = view.join_bar();
    EXPECT_TRUE(bar.isVisible());
    EXPECT_FALSE(view.composer().isVisible());
    auto* header = view.findChild<tamsel::ui::conversation_header::HeaderWidget*>();
    ASSERT_NE(header, nullptr);
    // The wait covers the title alone. The subtitle is read straight afterwards, so both have to
    // arrive in the same update.
    ASSERT_TRUE(settle([&] { return header->model().title == "random"; }));
    EXPECT_EQ(header->model().subtitle, "Anything goes");
    EXPECT_EQ(bar.title(), "#random");

    QTest::mouseClick(bar.button(), Qt::LeftButton);
    // No events are processed between the click and these two checks, so the bar must enter its
    // joining state inside the click itself.
    EXPECT_TRUE(bar.joining());
    EXPECT_EQ(bar.button()->label(), "Joining…");
    ASSERT_TRUE(settle([&] { return !bar.joining(); }));
    EXPECT_EQ(bar.button()->label(), "Join");
    // A refusal must leave everything as it was before the click, apart from the error text, so
    // that the person can press Join again.
    if (const auto& shown = GetParam().shown) {
        EXPECT_EQ(bar.error(), *shown);
        EXPECT_TRUE(bar.isVisible());
        EXPECT_FALSE(view.composer().isVisible());
        EXPECT_FALSE(client_->store()->channels.contains(random_));
    } else {
        EXPECT_FALSE(bar.error());
        // This is not awaited: the channel must already be in the store when `joining()` turns
        // false. The swap of bar and composer may come a little later.
        EXPECT_TRUE(client_->store()->channels.contains(random_));
        EXPECT_TRUE(settle([&] { return view.composer().isVisible() && !bar.isVisible(); }));
    }
}

// A refusal that carries words shows them unchanged, while one with an empty message falls back to
// `kJoinFailed`.
INSTANTIATE_TEST_SUITE_P(
    Joins, OutsideChannelTest,
    testing::Values(JoinCase{"Joined", std::nullopt, std::nullopt},
                    JoinCase{
                        "RefusedWithWords",
                        tamsel_devserver::Failure{"forbidden", "Guests can't join this channel."},
                        "Guests can't join this channel."},
                    JoinCase{"RefusedWithout", tamsel_devserver::Failure{"internal", ""},
                             std::string(tl::kJoinFailed)}),
    [](const testing::TestParamInfo<JoinCase>& info) { return info.param.name; });

}  // namespace outside_channel_test
}  // namespace app_testing
