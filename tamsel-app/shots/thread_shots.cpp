/*
 * Shows a conversation and one of its threads next to each other, fed from a store filled by hand.
 * The ThreadScene constructor writes the messages and the thread into store_, then builds the
 * timeline and composer on the left and the ThreadPanel on the right. The panel reads the same
 * store_ through a callback, so both sides show the same data. Scrolling, highlighting and
 * clicking wait for showEvent.
 */
#include "shots/thread_shots.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "shots/composer_shots.hpp"
#include "shots/scene_store.hpp"
#include "testing/stub_views.hpp"
#include "ui/clock/zone.hpp"
#include "ui/conversation/timeline_widget.hpp"
#include "ui/thread/thread_panel.hpp"

namespace tamsel::shots {
namespace thread_shots_file {

using tamsel_core::client::Client;

constexpr SceneIds kIds{14, 29};
const ids::ChannelId kChannel = kIds.make<ids::ChannelId>(3, 1);
const char* const kPeople[] = {"Ana Alves", "Ben Okafor", "Chloé Martin", "Dario Rossi"};

// Fixes the ids and the channel for this scene, so calls give just the number, author, time and
// text.
model::Message message(int seq, int author, std::int64_t at, std::string text) {
    return scene_message(kIds, kChannel, seq, author, at, std::move(text));
}

class ThreadScene : public QWidget {
  public:
    ThreadScene() : client_(Client::start_with_cache("http://127.0.0.1:9", "shots", std::nullopt)) {
        store_ = one_conversation(kIds, kPeople, kChannel, model::ChannelKind::Public, {0, 1, 2, 3},
                                  "design");

        // Read from the system clock, unlike a fixed scene time, so the ages stay the same while
        // the dates move. The root is 50 minutes old and the two messages before it 80 and 70.
        const std::int64_t now = ui::clock::Local::system().now_ms();
        const std::int64_t start = now - 50 * kMinute;
        auto& w = store_.windows[kChannel];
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
        // The time of reply 8, the newest one that is Sent. Both fields are set before root is
        // copied into the window and the thread, so the copies agree.
        root.last_reply_at = now - 2 * kMinute;
        w.entries.push_back(Entry{root, Delivery::Sent});

        auto& t = store_.threads[root.id];
        t.channel = kChannel;
        t.root = root;
        t.loaded = true;
        // Adds a reply to the thread and returns a pointer to the stored message for further
        // edits. Use it before the next call, since adding another entry may move the earlier
        // ones.
        const auto reply = [&](int seq, int author, std::int64_t at, std::string text,
                               Delivery delivery = Delivery::Sent) {
            auto m = message(seq, author, at, std::move(text));
            m.thread_root = root.id;
            // A pending or failed reply has no place in the channel's order yet, so its number is
            // cleared after the message is made.
            if (delivery != Delivery::Sent) m.seq = 0;
            t.replies.push_back(Entry{m, delivery});
            return &t.replies.back().edit();
        };
        reply(4, 2, start + 3 * kMinute, "Wait for the new set, it lands on Thursday.");
        reply(5, 2, start + 5 * kMinute, "The old one clashes with the new colours anyway.");
        auto* also = reply(6, 0, start + 14 * kMinute,
                           "Agreed. I'll swap it before the review and post the build here.");
        // Set before the copy below, so the thread and the conversation hold the same message with
        // the same flag.
        also->also_in_channel = true;
        w.entries.push_back(Entry{*also, Delivery::Sent});
        // Author 9 is outside the four entries of kPeople, which gives a reply whose writer isn't
        // among the scene's people.
        reply(7, 9, start + 20 * kMinute, "Someone who left the workspace wrote this.");
        reply(8, 1, now - 2 * kMinute, "Sounds good to me.");
        reply(9, 0, now - kMinute, "Sending this one now\u2026", Delivery::Pending);
        reply(10, 0, now, "And this one did not go through.", Delivery::Failed);

        auto* conversation = new QWidget(this);
        auto* left = new QVBoxLayout(conversation);
        left->setContentsMargins(0, 0, 0, 0);
        left->setSpacing(0);
        timeline_ = scene_timeline(store_, kChannel, std::nullopt, conversation);
        left->addWidget(timeline_, 1);
        left->addLayout(composer_slot(client_, store_, "Message #design", conversation));

        session::ThreadSpec spec;
        spec.channel = kChannel;
        spec.root = root.id;
        spec.placeholder = "Reply\u2026";
        ui::thread::PanelOptions options;
        options.window_active = [] { return false; };
        // Lends store_ to the panel for the length of a call. The lambda holds this, so the panel
        // must not outlive the scene.
        options.read_store = [this](const auto& read) { read(store_); };
        panel_ = new ui::thread::ThreadPanel(client_, media_, spec, {}, options);
        panel_->setFixedWidth(420);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(conversation, 1);
        // The panel was made without a parent; adding it to the layout makes the scene its Qt
        // parent.
        layout->addWidget(panel_);
    }
    ~ThreadScene() override {
        // Deleted by hand because Qt would delete it only in ~QWidget, after client_, store_ and
        // media_ are gone, and the panel was given references to these. It also has to go before
        // the client shuts down.
        delete panel_;
        client_.shutdown();
    }
    QSize sizeHint() const override { return {1100, 860}; }

  protected:
    void showEvent(QShowEvent*) override {
        // Puts the timeline at its end, where the newest messages are.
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
