// Timeline scenes: a seeded conversation over three days with the "NEW" divider, the intro of
// each kind of conversation with huddle notices, and a long history read far from its end.

#include "shots/timeline_shots.hpp"

#include <QVBoxLayout>

#include "shots/composer_shots.hpp"
#include "shots/scene_store.hpp"
#include "ui/conversation/timeline_widget.hpp"

namespace tamsel::shots {
namespace timeline_shots_file {

// Milliseconds, as every time in these scenes, so a span can be added straight to the clock's
// now_ms().
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;

constexpr SceneIds kIds{13, 37};
ids::UserId person(int n) {
    return kIds.person(n);
}
// Every scene seeds this same channel id, so two conversations can't share one Store: the second
// would write into the window of the first.
const ids::ChannelId kChannel = kIds.make<ids::ChannelId>(3, 1);

const char* const kPeople[] = {"Ana Alves", "Ben Brown", "Cy Chen", "Dee Diaz", "Eve Eng"};
// The scenes pick a line with % 12, the number of entries here. Removing one without changing that
// modulus reads past the end.
const char* const kLines[] = {
    "Morning! The new onboarding flow is up on staging.",
    "Nice. I'll take a look after standup.",
    "The empty state still uses the old illustration — is that on purpose?",
    "Not on purpose, I'll swap it before the review.",
    "Can we keep the copy short? Two lines at most on small windows.",
    "Agreed. I trimmed it to one sentence and a link to the guide.",
    "Release notes are drafted, comments welcome until Thursday noon.",
    "Looks good to me. One typo in the second paragraph: \"recieve\".",
    "Fixed, thanks!",
    "Who's covering support this weekend?",
    "I can take Saturday if someone has Sunday.",
    "Sunday is mine.",
};

// The steady signed-in person of every scene.
Store workspace(model::ChannelKind kind, std::vector<int> members, std::string name,
                std::string topic) {
    return one_conversation(kIds, kPeople, kChannel, kind, members, std::move(name),
                            std::move(topic));
}

// Appends to the end of the channel's window and sorts nothing, so callers post in ascending seq.
// The index operator makes the window on first use, so no scene has to create it before posting.
void post(Store& store, int seq, int author, std::int64_t at, std::string text,
          Delivery delivery = Delivery::Sent) {
    store.windows[kChannel].entries.push_back(
        Entry{scene_message(kIds, kChannel, seq, author, at, std::move(text)), delivery});
}

// The time given is the end of the huddle; its start is counted back by the length. The first
// person is the author of the message, or person 1 when the list is empty. The text stays empty
// because the content lies in the system event, set on the entry just appended.
void huddle(Store& store, int seq, std::int64_t at, std::int64_t length, std::vector<int> people) {
    post(store, seq, people.empty() ? 1 : people[0], at, {});
    auto& m = store.windows[kChannel].entries.back().edit();
    model::system_event::HuddleEnded h{at - length, at, {}};
    for (int p : people) h.participants.push_back(person(p));
    m.system = h;
}

// A few days of #design ending in unread messages.
class ConversationScene : public QWidget {
  public:
    ConversationScene() {
        store_ = workspace(model::ChannelKind::Public, {0, 1, 2, 3}, "design",
                           "Product design, reviews and critique. Files go in the shared drive.");
        // Two hours back leaves room for the latest message of the day, posted 30 minutes after
        // this point, to still lie in the past.
        const std::int64_t today = ui::clock::Local::system().now_ms() - 2 * kHour;
        int seq = 1;
        for (int day = 2; day >= 0; --day) {
            const std::int64_t base = today - day * kDay;
            for (int i = 0; i < 4; ++i) {
                const int line = (seq - 1) % 12;
                post(store_, seq, (seq * 5 + i / 2) % 4,
                     base + i * 2 * kMinute + (i == 2 ? 20 * kMinute : 0), kLines[line]);
                ++seq;
            }
            // Only the middle day gets a huddle: three hours after its base is 23 hours ago, while
            // the same offset today would lie an hour ahead. It takes seq 9, so today's messages
            // begin at 10.
            if (day == 1) huddle(store_, seq++, base + 3 * kHour, 47 * kMinute, {1, 0, 2});
        }
        // Rich text with a mention, a picture, reactions and a thread.
        post(store_, seq++, 2, today + 20 * kMinute,
             "<@" + person(1).to_string() + "> the new `empty-state` art is in:");
        {
            // Edits the message posted just above. The block ends the reference before the next
            // post, which appends to the same entries and could move them.
            auto& m = store_.windows[kChannel].entries.back().edit();
            model::FileInfo picture;
            picture.id = kIds.make<ids::FileId>(4, 1);
            picture.name = "empty-state.png";
            picture.mime = "image/png";
            picture.size = 182000;
            picture.width = 640;
            picture.height = 360;
            picture.blurhash = "LEHV6nWB2yk8pyo0adR*.7kCMdnj";
            m.files.push_back(picture);
            m.reactions.push_back(model::Reaction{"👍", {person(0), person(1)}});
            m.reactions.push_back(model::Reaction{"🎉", {person(3)}});
            // Only the count and the time of the last reply are seeded; the two replies themselves
            // are not in the store.
            m.reply_count = 2;
            m.last_reply_at = today + 25 * kMinute;
        }
        post(store_, seq++, 0, today + 30 * kMinute, "Sending this one now…", Delivery::Pending);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        timeline_ = scene_timeline(store_, kChannel, 7, this);
        layout->addWidget(timeline_, 1);
        layout->addLayout(composer_slot(offline_client(), store_, "Message #design", this));
    }
    QSize sizeHint() const override { return {720, 1400}; }

  protected:
    // The jump to the end waits for the show, since during construction the layout has not yet
    // given the timeline its final size.
    void showEvent(QShowEvent*) override { timeline_->take(tl::Reset{ui::rows::ToEnd{}}); }

  private:
    Store store_;
    tl::TimelineWidget* timeline_ = nullptr;
};

// The intro of each kind of conversation, each over a huddle notice.
class IntrosScene : public QWidget {
  public:
    IntrosScene() {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        const std::int64_t now = ui::clock::Local::system().now_ms();
        // The huddle people need not be members: the group of four has a notice with five. A
        // length of 0 makes start and end equal, and -2 minutes puts the start two minutes after
        // the end, so the notices cover those cases beside an ordinary one of 61 minutes.
        struct Kind {
            model::ChannelKind kind;
            std::vector<int> members;
            const char* name;
            const char* topic;
            std::vector<int> huddle;
            std::int64_t length;
        };
        const std::vector<Kind> kinds = {
            {model::ChannelKind::Private, {0, 1, 2}, "launch-plans", "", {1, 2, 0}, 61 * kMinute},
            {model::ChannelKind::Dm, {0, 1}, "", "", {1}, 0},
            {model::ChannelKind::Dm, {0}, "", "", {0}, 0},
            {model::ChannelKind::Group, {0, 1, 2, 3}, "", "", {1, 2, 3, 4, 0}, -2 * kMinute},
        };
        for (const auto& k : kinds) {
            stores_.push_back(
                std::make_unique<Store>(workspace(k.kind, k.members, k.name, k.topic)));
            huddle(*stores_.back(), 1, now - kHour, k.length, k.huddle);
            auto* t = scene_timeline(*stores_.back(), kChannel, 0, this);
            // The minimum heights add up to the size hint: 300 for the private channel and three
            // times 250 make 1050, with no spacing or margins between them.
            t->setMinimumHeight(k.kind == model::ChannelKind::Private ? 300 : 250);
            timelines_.push_back(t);
            layout->addWidget(t);
        }
    }
    QSize sizeHint() const override { return {720, 1050}; }

  protected:
    void showEvent(QShowEvent*) override {
        // Each timeline is put at the start of its first row, where the intro is, instead of at
        // its end.
        for (auto* t : timelines_) t->take(tl::Reset{ui::rows::ToRow{0, 0}});
    }

  private:
    // Held by pointer so that a Store keeps its address while the vector grows during the loop.
    std::vector<std::unique_ptr<Store>> stores_;
    std::vector<tl::TimelineWidget*> timelines_;
};

// A long history read far up, with two new messages below.
class HistoryScene : public QWidget {
  public:
    HistoryScene() {
        store_ = workspace(model::ChannelKind::Public, {0, 1, 2, 3}, "general", "");
        store_.windows[kChannel].has_more_before = true;
        // 120 messages at 90,000 ms apart span 10,800,000 ms, exactly three hours, so the last one
        // falls on the present moment.
        const std::int64_t start = ui::clock::Local::system().now_ms() - 3 * kHour;
        for (int i = 1; i <= 120; ++i)
            post(store_, i, i % 3 + 1, start + i * 90000, kLines[i % 12]);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        timeline_ = scene_timeline(store_, kChannel, 0, this);
        layout->addWidget(timeline_);
    }
    QSize sizeHint() const override { return {720, 560}; }

  protected:
    void showEvent(QShowEvent*) override {
        timeline_->take(tl::Reset{ui::rows::ToRow{40, 0}});
        // Nothing arrives in this scene, so the unseen count and the text of the jump button are
        // set by hand, after the reset. Both use 2 and must change together.
        timeline_->conversation().unseen = 2;
        timeline_->show_jump(tl::jump_text(2));
    }

  private:
    Store store_;
    tl::TimelineWidget* timeline_ = nullptr;
};

}  // namespace timeline_shots_file

std::unique_ptr<QWidget> timeline_conversation() {
    using namespace timeline_shots_file;
    return std::make_unique<ConversationScene>();
}
std::unique_ptr<QWidget> timeline_intros() {
    using namespace timeline_shots_file;
    return std::make_unique<IntrosScene>();
}
std::unique_ptr<QWidget> timeline_history() {
    using namespace timeline_shots_file;
    return std::make_unique<HistoryScene>();
}

}  // namespace tamsel::shots
