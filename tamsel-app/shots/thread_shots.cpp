#include "shots/thread_shots.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "shots/composer_shots.hpp"
#include "testing/stub_views.hpp"
#include "ui/clock/zone.hpp"
#include "ui/composer/composer.hpp"
#include "ui/conversation/timeline_widget.hpp"
#include "ui/thread/thread_panel.hpp"

namespace tamsel::shots {
namespace thread_shots_file {

namespace tl = ui::timeline;
namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
using tamsel_core::client::Client;
using tamsel_core::store::Delivery;
using tamsel_core::store::Entry;
using tamsel_core::store::Store;

constexpr std::int64_t kMinute = 60000;

template <class Id>
Id id_of(std::uint8_t kind, int n) {
    ids::UuidBytes b{};
    b[0] = kind;
    b[14] = static_cast<std::uint8_t>(n * 29);
    b[15] = static_cast<std::uint8_t>(n);
    return Id(b);
}
ids::UserId person(int n) {
    return id_of<ids::UserId>(1, n);
}
const ids::ChannelId kChannel = id_of<ids::ChannelId>(3, 1);
const char* const kPeople[] = {"Ana Alves", "Ben Okafor", "Chloé Martin", "Dario Rossi"};

model::Message message(int seq, int author, std::int64_t at, std::string text) {
    model::Message m;
    m.id = id_of<ids::MessageId>(2, seq);
    m.channel = kChannel;
    m.seq = seq;
    m.author = person(author);
    m.created_at = at;
    m.text = std::move(text);
    return m;
}

class ThreadScene : public QWidget {
  public:
    ThreadScene() : client_(Client::start_with_cache("http://127.0.0.1:9", "shots", std::nullopt)) {
        for (int i = 0; i < 4; ++i) {
            model::User u;
            u.id = person(i);
            u.name = kPeople[i];
            store_.users[u.id] = u;
        }
        store_.me = store_.users[person(0)];
        model::ChannelState state;
        state.channel.id = kChannel;
        state.channel.kind = model::ChannelKind::Public;
        state.channel.name = "design";
        for (int i = 0; i < 4; ++i) state.channel.members.push_back(person(i));
        store_.channels.upsert(state);

        const std::int64_t now = ui::clock::Local::system().now_ms();
        const std::int64_t start = now - 50 * kMinute;
        auto& w = store_.windows[kChannel];
        w.loaded = true;
        w.generation = 1;
        w.entries.push_back(Entry{message(1, 2, start - 30 * kMinute,
                                          "Morning! The new onboarding flow is up on staging."),
                                  Delivery::Sent});
        w.entries.push_back(
            Entry{message(2, 3, start - 20 * kMinute, "Nice. I'll take a look after standup."),
                  Delivery::Sent});
        model::Message root = message(3, 1, start,
                                      "Should the empty state keep the old illustration, or do we "
                                      "wait for the new set?");
        root.reply_count = 7;
        root.last_reply_at = now - 2 * kMinute;
        w.entries.push_back(Entry{root, Delivery::Sent});

        auto& t = store_.threads[root.id];
        t.channel = kChannel;
        t.root = root;
        t.loaded = true;
        const auto reply = [&](int seq, int author, std::int64_t at, std::string text,
                               Delivery delivery = Delivery::Sent) {
            auto m = message(seq, author, at, std::move(text));
            m.thread_root = root.id;
            if (delivery != Delivery::Sent) m.seq = 0;
            t.replies.push_back(Entry{m, delivery});
            return &t.replies.back().edit();
        };
        reply(4, 2, start + 3 * kMinute, "Wait for the new set, it lands on Thursday.");
        reply(5, 2, start + 5 * kMinute, "The old one clashes with the new colours anyway.");
        auto* also = reply(6, 0, start + 14 * kMinute,
                           "Agreed. I'll swap it before the review and post the build here.");
        also->also_in_channel = true;
        w.entries.push_back(Entry{*also, Delivery::Sent});
        reply(7, 9, start + 20 * kMinute, "Someone who left the workspace wrote this.");
        reply(8, 1, now - 2 * kMinute, "Sounds good to me.");
        reply(9, 0, now - kMinute, "Sending this one now\u2026", Delivery::Pending);
        reply(10, 0, now, "And this one did not go through.", Delivery::Failed);

        auto c = tl::make_conversation(store_, kChannel, false);
        tl::refresh(c, store_, true, std::chrono::steady_clock::now());
        auto* conversation = new QWidget(this);
        auto* left = new QVBoxLayout(conversation);
        left->setContentsMargins(0, 0, 0, 0);
        left->setSpacing(0);
        timeline_ = new tl::TimelineWidget(std::move(c), conversation);
        left->addWidget(timeline_, 1);
        auto* slot = new QVBoxLayout;
        slot->setContentsMargins(16, 0, 16, 8);
        ui::composer::ComposerOptions composer_options;
        composer_options.read_store = [this](const auto& read) { read(store_); };
        slot->addWidget(new ui::composer::Composer(client_, "Message #design", false, {},
                                                   conversation, std::move(composer_options)));
        left->addLayout(slot);

        session::ThreadSpec spec;
        spec.channel = kChannel;
        spec.root = root.id;
        spec.placeholder = "Reply\u2026";
        ui::thread::PanelOptions options;
        options.window_active = [] { return false; };
        options.read_store = [this](const auto& read) { read(store_); };
        panel_ = new ui::thread::ThreadPanel(client_, media_, spec, {}, options);
        panel_->setFixedWidth(420);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(conversation, 1);
        layout->addWidget(panel_);
    }
    ~ThreadScene() override {
        delete panel_;
        client_.shutdown();
    }
    QSize sizeHint() const override { return {1100, 860}; }

  protected:
    void showEvent(QShowEvent*) override {
        timeline_->take(tl::Reset{ui::rows::ToEnd{}});
        // A jump to the second reply: it flashes.
        panel_->highlight(5);
        panel_->click(QStringLiteral("also-send"));
    }

  private:
    Client client_;
    Store store_;
    session::NullMedia media_;
    tl::TimelineWidget* timeline_ = nullptr;
    ui::thread::ThreadPanel* panel_ = nullptr;
};

}  // namespace thread_shots_file

std::unique_ptr<QWidget> thread_beside_conversation() {
    using namespace thread_shots_file;
    return std::make_unique<ThreadScene>();
}

}  // namespace tamsel::shots
