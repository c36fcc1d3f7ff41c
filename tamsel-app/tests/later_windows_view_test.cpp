// A conversation opened while the engine still restores the cached message windows after a
// start: its view says it is loading, never that the conversation is empty, and shows the cached
// messages once they are in.

#include <memory>
#include <optional>

#include <QTest>

#include "app/theme.hpp"
#include "app_fixture.hpp"
#include "no_media.hpp"
#include "tamsel_core/cache/database.hpp"
#include "ui/conversation/conversation_view.hpp"

namespace app_testing {
namespace later_windows_view_test {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
namespace tl = tamsel::ui::timeline;
namespace s = tamsel::session;
using tamsel_core::client::Client;

template <class Id>
Id id_of(std::uint8_t kind, unsigned n) {
    ids::UuidBytes b{};
    b[0] = kind;
    b[15] = static_cast<std::uint8_t>(n);
    return Id(b);
}

const ids::UserId kMe = id_of<ids::UserId>(1, 1);
const ids::UserId kOther = id_of<ids::UserId>(1, 2);
const ids::ChannelId kChannel = id_of<ids::ChannelId>(2, 1);
constexpr unsigned kCached = 40;

// The workspace as the last run left it: kChannel's window at the live end with 40 messages.
tamsel_core::store::Store cached_workspace() {
    tamsel_core::store::Store store;
    for (const auto& [user, name] : {std::pair{kMe, "Ana"}, std::pair{kOther, "Hiro"}}) {
        model::User u;
        u.id = user;
        u.name = name;
        u.handle = name;
        store.users[user] = u;
    }
    store.me = store.users[kMe];
    model::ChannelState state;
    state.channel.id = kChannel;
    state.channel.kind = model::ChannelKind::Public;
    state.channel.name = "general";
    state.last_seq = kCached;
    state.last_read_seq = kCached;
    store.channels.assign({state});
    auto& w = store.windows[kChannel];
    w.loaded = true;
    w.applied_seq = kCached;
    for (unsigned n = 1; n <= kCached; ++n) {
        model::Message m;
        m.id = id_of<ids::MessageId>(3, n);
        m.channel = kChannel;
        m.seq = n;
        m.author = kOther;
        m.created_at = 1'700'000'000'000 + n * 60'000;
        m.text = "cached message " + std::to_string(n);
        w.entries.push_back({std::move(m), tamsel_core::store::Delivery::Sent});
    }
    return store;
}

class LaterWindowsViewTest : public AppTest {
  protected:
    LaterWindowsViewTest() {
        tamsel::theme::apply_variant(tamsel::theme::Variant::Light);
        const auto path = cache_.path() / "acct.sqlite";
        EXPECT_TRUE(tamsel_core::cache::save(path, cached_workspace().snapshot()));
        auto options = quick();
        options.windows_later = true;
        // No server answers: what the view shows comes from the cache alone.
        client_ = Client::start_with_cache("http://127.0.0.1:9", "t", path, options);
    }
    ~LaterWindowsViewTest() override {
        view_.reset();
        client_->shutdown();
    }

    TempDir cache_;
    std::optional<Client> client_;
    NoMedia media_;
    std::unique_ptr<tl::ConversationScreen> view_;
};

TEST_F(LaterWindowsViewTest, AConversationOpenedBeforeItsWindowIsInShowsLoadingThenItsMessages) {
    s::ConversationSpec spec;
    spec.channel = kChannel;
    spec.placeholder = "Message #general";
    tl::ViewOptions options;
    options.window_active = [] { return true; };
    // As the session makes it: asked for, built, and only then shown in the window.
    client_->open_channel(kChannel);
    view_ = std::make_unique<tl::ConversationScreen>(
        *client_, media_, spec, [](s::ConversationEvent) {}, options);
    view_->refresh();
    view_->resize(800, 600);
    view_->show();
    const auto messages = [&] {
        std::size_t n = 0;
        for (const auto& row : view_->timeline().conversation().rows)
            if (std::holds_alternative<tl::row::Message>(row)) ++n;
        return n;
    };
    // Nothing restores the window until asked: the view settles on its loading line.
    ASSERT_TRUE(settle([&] { return view_->timeline().loading_shown(); }));
    EXPECT_EQ(messages(), 0u);

    client_->restore_windows();
    ASSERT_TRUE(settle([&] {
        view_->refresh();
        return messages() == kCached;
    }));
    EXPECT_TRUE(settle([&] { return !view_->timeline().loading_shown(); }));
}

}  // namespace later_windows_view_test
}  // namespace app_testing
