// Lists over a server without caps: a person's name and a group's description of 100 KB reach
// the search results and the directory's group page cut to what their room can show before
// anything lays them out.

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "tamsel_testing/msgpack_builder.hpp"
#include "tamsel_testing/server_frames.hpp"
#include "tamsel_testing/test_server.hpp"
#include "testing/stub_views.hpp"
#include "ui/directory/directory_list.hpp"
#include "ui/markup/line_text.hpp"
#include "ui/search/body.hpp"
#include "ui/search/search_view.hpp"

namespace hostile_lists_test {
namespace {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
namespace markup = tamsel::ui::markup;
namespace search = tamsel::ui::search;
namespace directory = tamsel::ui::directory;
using tamsel_core::client::Client;
using tamsel_testing::MsgpackBuilder;
using tamsel_testing::server_frames::Uuid;

constexpr Uuid kMe = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
constexpr Uuid kLong = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
constexpr Uuid kGroup = {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// About 100 KB of one word, with direction controls and line breaks in it.
std::string hostile(const std::string& start) {
    std::string out = start;
    while (out.size() < 100'000)
        out +=
            "\xE2\x80\xAE"
            "abc\ndef";
    return out;
}

class HostileListsTest : public app_testing::AppTest {
  protected:
    void SetUp() override {
        app_testing::AppTest::SetUp();
        server_.on_connection([](tamsel_testing::Peer& peer) {
            MsgpackBuilder b;
            b.map(5).str("protocol").uint(1);
            b.str("me").map(3).str("id").bin(kMe).str("name").str("Me").str("handle").str("me");
            b.str("users").array(1).map(3).str("id").bin(kLong).str("name");
            b.str(hostile("Zed")).str("handle").str("zed");
            b.str("channels").array(0);
            b.str("groups").array(1).map(5).str("id").bin(kGroup).str("handle").str("crew");
            b.str("name").str("Crew").str("description").str(hostile("About"));
            b.str("members").array(2).bin(kMe).bin(kLong);
            // Nothing more: the connection stays open and the requests go unanswered.
            peer.send_binary(tamsel_testing::server_frames::frame("hello", b.take()));
        });
        client_.emplace(Client::start_with_cache(server_.base_url(), "tok", std::nullopt,
                                                 app_testing::quick()));
        ASSERT_TRUE(app_testing::settle([&] {
            const auto store = client_->store();
            return store->me && store->users.size() >= 1 && !store->groups.empty();
        }));
    }
    void TearDown() override {
        if (client_) client_->shutdown();
        app_testing::AppTest::TearDown();
    }

    tamsel_testing::TestServer server_;
    std::optional<Client> client_;
};

TEST_F(HostileListsTest, SearchRowsHoldNoMoreOfANameThanTheirRoomShows) {
    tamsel::session::NullMedia media;
    search::SearchView view(*client_, media, nullptr, {});
    view.widget()->resize(search::kPanelWidth, 700);
    view.set_query("plan", 0);
    search::Results results;
    model::Message m;
    m.id = ids::MessageId(ids::UuidBytes{3});
    m.channel = ids::ChannelId(ids::UuidBytes{4});
    m.author = ids::UserId(kLong);
    m.text = "the plan";
    model::FileInfo file;
    file.name = hostile("report") + ".pdf";
    m.files.push_back(file);
    results.messages.push_back(m);
    results.message_count = 1;
    view.take_results(results);
    const auto& rows = view.body()->messages();
    ASSERT_EQ(rows.size(), 1u);
    const auto bound = markup::units_within(search::kPanelWidth);
    EXPECT_TRUE(rows[0].author.startsWith(QStringLiteral("Zed")));
    EXPECT_LE(rows[0].author.size(), bound);
    ASSERT_EQ(rows[0].files.size(), 1u);
    EXPECT_LE(rows[0].files[0].size(), bound);
    for (const QString& text : {rows[0].author, rows[0].files[0]}) {
        EXPECT_FALSE(text.contains(QChar(u'\n')));
        EXPECT_FALSE(text.contains(QChar(0x202E)));
    }

    // The files scope: the sender's first word, where, and the size on one cut line.
    search::Results files;
    files.files.push_back({file, m});
    files.file_count = 1;
    view.set_scope(search::Scope::Files);
    view.take_results(files);
    ASSERT_EQ(view.body()->files().size(), 1u);
    EXPECT_LE(view.body()->files()[0].line.size(), bound);
}

TEST_F(HostileListsTest, AGroupPageShowsOnlyTheLinesOfItsDescriptionThatFit) {
    directory::DirectoryList list(*client_, nullptr);
    list.widget()->resize(1100, 700);
    list.widget()->show();
    list.show(directory::entry::Group{ids::GroupId(kGroup)});
    const auto& lines = list.page()->lines();
    const auto description = std::find_if(lines.begin(), lines.end(), [](const QString& line) {
        return line.startsWith(QStringLiteral("About"));
    });
    ASSERT_NE(description, lines.end());
    EXPECT_LE(description->size(), markup::units_within(6 * 420));
    // A page of a few lines, not one as tall as the whole text would wrap to.
    EXPECT_LT(list.page()->minimumHeight(), 1200);
}

}  // namespace
}  // namespace hostile_lists_test
