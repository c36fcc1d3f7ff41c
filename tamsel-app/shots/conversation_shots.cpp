// The conversation screen's lower parts as the screen lays them out: header, timeline, the
// typing line and the composer, and the drop hint over all of them. Built over a store of
// the scene's own, without an engine.

#include "shots/conversation_shots.hpp"

#include <QVBoxLayout>

#include "shots/composer_shots.hpp"
#include "shots/scene_store.hpp"
#include "ui/clock/zone.hpp"
#include "ui/conversation/drop_hint.hpp"
#include "ui/conversation/header.hpp"
#include "ui/conversation/timeline_widget.hpp"
#include "ui/conversation/typing_line.hpp"

namespace tamsel::shots {
namespace conversation_shots_file {

constexpr SceneIds kIds{13, 41};
const ids::ChannelId kChannel = kIds.make<ids::ChannelId>(3, 2);

// The place in the list is the person's number; 0 is the one signed in.
const char* const kPeople[] = {"Ana Alves", "Ben Okafor", "Cy Chen", "Dee Diaz"};
const char* const kLines[] = {
    "The upload dialog is on staging now.",
    "Dragging a folder in still shows the old error.",
    "I'll look at it after lunch.",
    "Screenshots of the new empty state are in the thread.",
    "Thanks! Can you drop the exported PDFs here too?",
    "Sure, give me a minute.",
};

// Fills the store first and then builds the widgets, because the header, timeline and drop label
// are worked out from it during construction.
class Scene : public QWidget {
  public:
    // `huge`: the last message is a mebibyte of text, as a server without caps may send.
    Scene(bool dragging, bool huge) {
        store_ = one_conversation(kIds, kPeople, kChannel, model::ChannelKind::Public, {0, 1, 2, 3},
                                  "design", "Reviews, critique and the files that go with them");
        // The result of `find` is used unchecked, so `one_conversation` must have put the channel
        // in the store before this.
        store_.channels.find(kChannel)->channel.member_count = 4;
        auto& w = store_.windows[kChannel];
        const std::int64_t start = ui::clock::Local::system().now_ms() - 40 * kMinute;
        // The messages are six minutes apart, from 40 minutes ago to 10 minutes ago. The author
        // formula gives 1, 0, 3, 2, 1, 0, so no two neighbours share an author.
        for (int i = 0; i < 6; ++i)
            w.entries.push_back(Entry{scene_message(kIds, kChannel, i + 1, (i * 3 + 1) % 4,
                                                    start + i * 6 * kMinute, kLines[i]),
                                      Delivery::Sent});
        if (huge) {
            std::string text;
            // Stopping 64 bytes short leaves room for the last sentence and the ending. At that
            // point a sentence has 45 bytes and "The end." has 8, so the text reaches 1,048,564
            // bytes at most, just under 1,048,576.
            for (int n = 1; text.size() < (std::size_t{1} << 20) - 64; ++n)
                text += "Line " + std::to_string(n) + " of the log that was pasted whole. ";
            w.entries.back().edit().text = text + "The end.";
        }
        // The own notice and one of a person the directory does not know stay out of the line.
        const auto now = std::chrono::steady_clock::now();
        // Person 9 lies beyond the four names in `kPeople`, so the store has no user for that id.
        // That leaves Ben, whose notice is two seconds older, and Cy.
        store_.typing[kChannel] = {{kIds.person(0), now},
                                   {kIds.person(1), now - std::chrono::seconds(2)},
                                   {kIds.person(9), now},
                                   {kIds.person(2), now}};

        setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto* header = new ui::conversation_header::HeaderWidget(nullptr, kChannel, {}, this);
        // Worked out once from the store as it is now; later changes to the store need another
        // `set_model`.
        header->set_model(ui::conversation_header::header_model(
            store_, kChannel, ui::clock::Local::system().now_ms()));
        layout->addWidget(header);
        timeline_ = scene_timeline(store_, kChannel, 6, this);
        // The stretch gives the timeline the spare height, while the other parts have none.
        layout->addWidget(timeline_, 1);
        // The line is given a function instead of a text, so its wording can be worked out anew
        // from the store for any instant.
        auto* typing = new tl::TypingLine(
            [this](tl::TypingInstant at) { return tl::typing_line(store_, kChannel, at); }, {},
            this);
        typing->refresh();
        layout->addWidget(typing);
        layout->addLayout(composer_slot(offline_client(), store_, "Message #design", this));
        if (dragging) {
            // Made after the other children, so it is stacked above them. The label is prepared
            // here and used in `showEvent`.
            hint_ = new tl::DropHint(this);
            label_ = QString::fromStdString(tl::drop_label(store_, kChannel));
        }
    }
    QSize sizeHint() const override { return {720, 640}; }

  protected:
    // Runs at every show: the timeline goes to its end, so the newest message is in view, and the
    // hint is laid over the scene if there is one.
    void showEvent(QShowEvent*) override {
        timeline_->take(tl::Reset{ui::rows::ToEnd{}});
        if (hint_) hint_->show_over(label_);
    }

  private:
    Store store_;
    tl::TimelineWidget* timeline_ = nullptr;
    // Null unless the scene was built with `dragging`; `label_` stays empty then too.
    tl::DropHint* hint_ = nullptr;
    QString label_;
};

}  // namespace conversation_shots_file

std::unique_ptr<QWidget> conversation_typing_scene() {
    using namespace conversation_shots_file;
    return std::make_unique<Scene>(false, false);
}

std::unique_ptr<QWidget> conversation_huge_scene() {
    using namespace conversation_shots_file;
    return std::make_unique<Scene>(false, true);
}

std::unique_ptr<QWidget> conversation_drop_scene() {
    using namespace conversation_shots_file;
    return std::make_unique<Scene>(true, false);
}

}  // namespace tamsel::shots
