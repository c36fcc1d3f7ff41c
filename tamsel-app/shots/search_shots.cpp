/*
 * Builds one search panel in one of five fixed states, ready to be drawn as a picture. The scene
 * fills a small store by hand (six people, three channels, one direct conversation), gives the
 * view a callback that reads it, then sets a query and, where the state needs them, hands over
 * made-up results instead of asking a server. Ids come from small numbers, so messages, files and
 * store entries can refer to each other by number. The recent searches live in the shared
 * preference cell rather than in the scene, so the destructor clears them for the scenes that
 * follow.
 */
#include "shots/search_shots.hpp"

#include <QLineEdit>

#include "app/prefs.hpp"
#include "shots/composer_shots.hpp"
#include "testing/stub_views.hpp"
#include "ui/clock/zone.hpp"
#include "ui/search/search_view.hpp"

namespace tamsel::shots {
namespace search_shots_file {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
using tamsel_core::store::Store;
using ui::search::Scope;

constexpr std::int64_t kMinute = 60000;

// The kind goes in byte 0, so person 1 and channel 1 get different ids: kinds 1 to 4 are people,
// channels, messages and files. The number keeps its low eight bits, so 0 to 255 stay distinct and
// 256 would repeat 0.
template <class Id>
Id scene_id(std::uint8_t kind, int n) {
    ids::UuidBytes b{};
    b[0] = kind;
    b[12] = 0x3a;
    b[15] = static_cast<std::uint8_t>(n);
    return Id(b);
}
ids::UserId person(int n) {
    return scene_id<ids::UserId>(1, n);
}
ids::ChannelId channel(int n) {
    return scene_id<ids::ChannelId>(2, n);
}

class Scene : public QWidget {
  public:
    explicit Scene(SearchScene scene) {
        const char* const people[][2] = {{"Ana Alves", "ana"},       {"Ben Okafor", "ben"},
                                         {"Benedikt Bauer", "bene"}, {"Chloé Martin", "chloe"},
                                         {"Dario Rossi", "dario"},   {"Elif Kaya", "elif"}};
        // Person 0 becomes the signed-in one. Numbers from 6 up get no entry, which results() uses
        // for an author the store cannot name.
        for (int i = 0; i < 6; ++i) {
            model::User u;
            u.id = person(i);
            u.name = people[i][0];
            u.handle = people[i][1];
            store_.users[u.id] = u;
        }
        store_.me = store_.users[person(0)];
        const char* const channels[] = {"general", "product-design", "engineering"};
        for (int i = 0; i < 3; ++i) {
            model::ChannelState st;
            st.channel.id = channel(i);
            st.channel.kind = i == 2 ? model::ChannelKind::Private : model::ChannelKind::Public;
            st.channel.name = channels[i];
            store_.channels.upsert(st);
        }
        model::ChannelState dm;
        dm.channel.id = channel(9);
        dm.channel.kind = model::ChannelKind::Dm;
        dm.channel.members = {person(0), person(1)};
        store_.channels.upsert(dm);

        ui::search::Options options;
        // The view reads store_ through this callback, so the store must outlive the view; that is
        // why store_ is declared before view_ below.
        options.read_store = [this](const auto& read) { read(store_); };
        view_ = std::make_unique<ui::search::SearchView>(offline_client(), media_, nullptr,
                                                         std::move(options));
        view_->widget()->setParent(this);
        view_->widget()->setGeometry(0, 0, ui::search::kPanelWidth, 640);
        switch (scene) {
            case SearchScene::Empty: {
                view_->set_query("roadmap budget", 0);
                ui::search::Results none;
                // No messages, yet a file count of 1, which gives the empty state its link to the
                // files.
                none.file_count = 1;
                view_->take_results(none);
                break;
            }
            case SearchScene::Tips:
                prefs::cell().change([](prefs::Prefs& p) {
                    p.recent_searches = {"from:@ben launch plan", "in:#product-design crit",
                                         "type:pdf invoices"};
                });
                view_->set_query("", 0);
                break;
            case SearchScene::Results:
                view_->set_query("from:@ben in:#product-design review has:nothing ", 0);
                view_->take_results(results());
                break;
            case SearchScene::Suggestions: {
                // The queued call has the view's widget as its context, so Qt drops it if the
                // widget is gone before the event loop runs.
                auto* view = view_.get();
                // Typed once the scene is on screen, so that the menu opens as it does for a
                // person.
                QMetaObject::invokeMethod(
                    view->widget(),
                    [view] {
                        view->focus(false);
                        view->input()->insert(QStringLiteral("report from:"));
                    },
                    Qt::QueuedConnection);
                break;
            }
            case SearchScene::Files:
                view_->set_query("report ", 1);
                view_->take_results(files());
                break;
        }
    }
    ~Scene() override {
        view_.reset();
        prefs::cell().change([](prefs::Prefs& p) { p.recent_searches.clear(); });
    }
    // Must equal the geometry given to the view in the constructor: no layout stretches it when
    // the scene is resized.
    QSize sizeHint() const override { return {ui::search::kPanelWidth, 640}; }

  private:
    // The time is counted back from now, so a message is equally old whenever the scene is built.
    // kMinute is 64-bit, which matters for the forty-day-old message: 57600 minutes make
    // 3456000000 ms, too many for a 32-bit int.
    model::Message message(int n, int author, int in, std::string text, int minutes_ago) {
        model::Message m;
        m.id = scene_id<ids::MessageId>(3, n);
        m.channel = channel(in);
        m.seq = n;
        m.author = person(author);
        m.text = std::move(text);
        m.created_at = ui::clock::Local::system().now_ms() - minutes_ago * kMinute;
        return m;
    }

    ui::search::Results results() {
        ui::search::Results r;
        r.messages.push_back(message(
            1, 1, 1,
            "Can everyone **review** the onboarding flow before Thursday? I left notes on the "
            "empty states, the copy on step two, and the new illustration set.",
            12));
        auto with_files = message(2, 1, 1, "Here are the mock-ups for the review", 95);
        for (const char* name :
             {"onboarding-v3.fig", "flows.pdf", "copy-deck.docx", "extra.png", "more.zip"}) {
            model::FileInfo f;
            f.name = name;
            with_files.files.push_back(f);
        }
        r.messages.push_back(with_files);
        auto thread = message(3, 1, 1, "Reviewed it, ship it 🚢", 60 * 26);
        thread.thread_root = scene_id<ids::MessageId>(3, 1);
        r.messages.push_back(thread);
        // Author 7 is not in the store, and 160 blanks push the matching word far from the start
        // of the text.
        r.messages.push_back(message(4, 7, 1,
                                     std::string(160, ' ') +
                                         "A very long message from someone the directory does not "
                                         "know, mentioning the review only after a long run of "
                                         "words that the excerpt skips.",
                                     60 * 24 * 40));
        r.message_count = 4;
        r.file_count = 3;
        return r;
    }

    ui::search::Results files() {
        ui::search::Results r;
        const auto file = [&](int n, const char* name, const char* mime, std::uint64_t size,
                              bool picture) {
            tamsel_proto::rpc::FileHit hit;
            hit.file.id = scene_id<ids::FileId>(4, n);
            hit.file.name = name;
            hit.file.mime = mime;
            hit.file.size = size;
            if (picture) {
                hit.file.width = 1200;
                hit.file.height = 800;
                hit.file.thumbs = {64, 360};
            }
            // Spreads the hits over authors, channels and ages: file 3 comes from person 3 in
            // channel 0, 270 minutes ago, and file 5 from person 0 in channel 2, 750 minutes ago.
            hit.message = message(10 + n, n % 5, n % 3, "", 30 * n * n);
            r.files.push_back(hit);
        };
        file(1, "Q3 report final.pdf", "application/pdf", 2'400'000, false);
        file(2, "report-cover.png", "image/png", 812'000, true);
        // Control characters in the name and an empty type, so the name is what tells the kind of
        // file.
        file(3, "report data\x01\tsheet.xlsx", "", 48'000, false);
        file(4, "report-tools.zip", "application/zip", 14'000'000, false);
        file(5, "report.ts", "", 3'100, false);
        r.file_count = 5;
        // Counts are set apart from the lists: twelve messages are reported here though none is
        // attached.
        r.message_count = 12;
        r.has_more = true;
        return r;
    }

    Store store_;
    session::NullMedia media_;
    std::unique_ptr<ui::search::SearchView> view_;
};

}  // namespace search_shots_file

std::unique_ptr<QWidget> search_scene(SearchScene scene) {
    using namespace search_shots_file;
    return std::make_unique<Scene>(scene);
}

}  // namespace tamsel::shots
