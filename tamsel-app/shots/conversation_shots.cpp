// The conversation screen's lower parts as the screen lays them out: header, timeline, the
// typing line and the composer, and the drop hint over all of them. Built over a store of
// the scene's own, without an engine.

#include "shots/conversation_shots.hpp"

#include <QVBoxLayout>

#include "shots/composer_shots.hpp"
#include "ui/clock/zone.hpp"
#include "ui/composer/composer.hpp"
#include "ui/conversation/drop_hint.hpp"
#include "ui/conversation/header.hpp"
#include "ui/conversation/timeline_widget.hpp"
#include "ui/conversation/typing_line.hpp"

namespace tamsel::shots {
namespace conversation_shots_file {

namespace tl = ui::timeline;
namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
using tamsel_core::store::Delivery;
using tamsel_core::store::Entry;
using tamsel_core::store::Store;

constexpr std::int64_t kMinute = 60000;

template <class Id>
Id id_of(std::uint8_t kind, int n) {
    ids::UuidBytes b{};
    b[0] = kind;
    b[13] = static_cast<std::uint8_t>(n * 41);
    b[15] = static_cast<std::uint8_t>(n);
    return Id(b);
}
ids::UserId person(int n) {
    return id_of<ids::UserId>(1, n);
}
const ids::ChannelId kChannel = id_of<ids::ChannelId>(3, 2);

const char* const kPeople[] = {"Ana Alves", "Ben Okafor", "Cy Chen", "Dee Diaz"};
const char* const kLines[] = {
    "The upload dialog is on staging now.",
    "Dragging a folder in still shows the old error.",
    "I'll look at it after lunch.",
    "Screenshots of the new empty state are in the thread.",
    "Thanks! Can you drop the exported PDFs here too?",
    "Sure, give me a minute.",
};

class Scene : public QWidget {
  public:
    explicit Scene(bool dragging) {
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
        state.channel.topic = "Reviews, critique and the files that go with them";
        state.channel.member_count = 4;
        for (int i = 0; i < 4; ++i) state.channel.members.push_back(person(i));
        store_.channels.upsert(state);
        auto& w = store_.windows[kChannel];
        w.loaded = true;
        w.generation = 1;
        const std::int64_t start = ui::clock::Local::system().now_ms() - 40 * kMinute;
        for (int i = 0; i < 6; ++i) {
            model::Message m;
            m.id = id_of<ids::MessageId>(2, i + 1);
            m.channel = kChannel;
            m.seq = i + 1;
            m.author = person((i * 3 + 1) % 4);
            m.created_at = start + i * 6 * kMinute;
            m.text = kLines[i];
            w.entries.push_back(Entry{m, Delivery::Sent});
        }
        // The own notice and one of a person the directory does not know stay out of the line.
        const auto now = std::chrono::steady_clock::now();
        store_.typing[kChannel] = {{person(0), now},
                                   {person(1), now - std::chrono::seconds(2)},
                                   {id_of<ids::UserId>(1, 9), now},
                                   {person(2), now}};

        setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto* header = new ui::conversation_header::HeaderWidget(nullptr, kChannel, {}, this);
        header->set_model(ui::conversation_header::header_model(
            store_, kChannel, ui::clock::Local::system().now_ms()));
        layout->addWidget(header);
        auto c = tl::make_conversation(store_, kChannel, false);
        c.marked_seq = 6;
        c.divider_seq = 6;
        tl::refresh(c, store_, true, std::chrono::steady_clock::now());
        timeline_ = new tl::TimelineWidget(std::move(c), this);
        layout->addWidget(timeline_, 1);
        auto* typing = new tl::TypingLine(
            [this](tl::TypingInstant at) { return tl::typing_line(store_, kChannel, at); }, {},
            this);
        typing->refresh();
        layout->addWidget(typing);
        ui::composer::ComposerOptions composer_options;
        composer_options.read_store = [this](const auto& read) { read(store_); };
        auto* composer = new ui::composer::Composer(offline_client(), "Message #design", false, {},
                                                    this, std::move(composer_options));
        auto* slot = new QVBoxLayout;
        slot->setContentsMargins(16, 0, 16, 8);
        slot->addWidget(composer);
        layout->addLayout(slot);
        if (dragging) {
            hint_ = new tl::DropHint(this);
            label_ = QString::fromStdString(tl::drop_label(store_, kChannel));
        }
    }
    QSize sizeHint() const override { return {720, 640}; }

  protected:
    void showEvent(QShowEvent*) override {
        timeline_->take(tl::Reset{ui::rows::ToEnd{}});
        if (hint_) hint_->show_over(label_);
    }

  private:
    Store store_;
    tl::TimelineWidget* timeline_ = nullptr;
    tl::DropHint* hint_ = nullptr;
    QString label_;
};

}  // namespace conversation_shots_file

std::unique_ptr<QWidget> conversation_typing_scene() {
    using namespace conversation_shots_file;
    return std::make_unique<Scene>(false);
}

std::unique_ptr<QWidget> conversation_drop_scene() {
    using namespace conversation_shots_file;
    return std::make_unique<Scene>(true);
}

}  // namespace tamsel::shots
