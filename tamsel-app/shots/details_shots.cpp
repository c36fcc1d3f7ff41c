/*
 * Shows the details panel for one of three conversations in a store filled by hand: a public
 * channel, a direct conversation and a group. The store is the same for every DetailsScene; the
 * value picks the conversation and what is handed to the panel afterwards. People and channels
 * reach the panel through `read_store`, while members and pins are pushed in with `take_members`
 * and `take_pins`. The scene runs an engine of its own, which has to outlast the panel, so the
 * destructor takes things down in a fixed order.
 */
#include "shots/details_shots.hpp"

#include "shots/scene_store.hpp"
#include "ui/clock/zone.hpp"
#include "ui/details/details_panel.hpp"

namespace tamsel::shots {
namespace details_shots_file {

using tamsel_core::client::Client;

constexpr SceneIds kIds{14, 29};
// Numbers 0 to 5 are in the store. A higher one, such as 9, still gives a valid id, but of a
// person the directory does not know.
ids::UserId person(int n) {
    return kIds.person(n);
}
const char* const kPeople[] = {"Ana Alves",   "Ben Okafor", "Chloé Martin",
                               "Dario Rossi", "Elif Kaya",  "Femi Adeyemi"};
// Runs parallel to `kPeople`, so both lists need the same length and order: the second text is
// Ben's, the fourth Dario's.
const char* const kStatus[] = {"", "Heads down on the launch", "", "Out sick", "", ""};

class Scene : public QWidget {
  public:
    explicit Scene(DetailsScene scene)
        : client_(Client::start_with_cache("http://127.0.0.1:9", "shots", std::nullopt)) {
        const std::int64_t now = ui::clock::Local::system().now_ms();
        for (int i = 0; i < 6; ++i) {
            model::User u;
            u.id = person(i);
            u.name = kPeople[i];
            // The handle is the first word in lower case: "Ben Okafor" has its space at 3, which
            // gives "Ben" and then "ben". A name without a space would be taken whole.
            u.handle = std::string(kPeople[i]).substr(0, std::string(kPeople[i]).find(' '));
            for (auto& c : u.handle)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            u.status_text = kStatus[i];
            store_.users[u.id] = u;
        }
        // Ben is the other person in the direct conversation, so he carries the status, time zone
        // and pause. The times count from `now`, so they lie ahead whenever the scene is built:
        // the status for two and a half hours, the pause for one and a half.
        auto& ben = store_.users[person(1)];
        ben.status_emoji = "\U0001F680";
        ben.status_until = now + 150 * kMinute;
        ben.time_zone = "Africa/Lagos";
        ben.role = model::Role::Admin;
        ben.dnd_until = now + 90 * kMinute;
        store_.me = store_.users[person(0)];

        model::ChannelState channel;
        channel.channel.id = kIds.make<ids::ChannelId>(3, 1);
        channel.channel.kind = model::ChannelKind::Public;
        channel.channel.name = "product-design";
        channel.channel.topic = "Design reviews, specs and critique. Crits on Thursdays at 2 PM.";
        // Agrees with the six entries given to `take_members` below, as `pins` agrees with the
        // three messages of the pins scene; change them together.
        channel.channel.member_count = 6;
        channel.pins = 3;
        channel.notify = model::NotifyLevel::Mentions;
        channel.bookmarks = {
            {kIds.make<ids::BookmarkId>(4, 1), "Design system", "https://design.tamsel.test/system",
             person(0)},
            {kIds.make<ids::BookmarkId>(4, 2), "Roadmap", "https://www.tamsel.test/roadmap?q=2026",
             person(2)},
            {kIds.make<ids::BookmarkId>(4, 3), "", "figma.test/file/abc#frame", person(2)},
        };
        store_.channels.upsert(channel);

        model::ChannelState direct;
        direct.channel.id = kIds.make<ids::ChannelId>(3, 2);
        direct.channel.kind = model::ChannelKind::Dm;
        direct.channel.members = {person(0), person(1)};
        direct.notify = model::NotifyLevel::Mentions;
        store_.channels.upsert(direct);

        model::ChannelState group;
        group.channel.id = kIds.make<ids::ChannelId>(3, 3);
        group.channel.kind = model::ChannelKind::Group;
        group.channel.members = {person(0), person(1), person(3)};
        group.channel.member_count = 3;
        group.muted = true;
        group.notify = model::NotifyLevel::Nothing;
        store_.channels.upsert(group);

        // Channel and Pins both fall through to the public channel.
        const auto shown = scene == DetailsScene::Direct  ? direct.channel.id
                           : scene == DetailsScene::Group ? group.channel.id
                                                          : channel.channel.id;
        ui::details::PanelOptions options;
        options.read_store = [this](const auto& read) { read(store_); };
        panel_ = new ui::details::DetailsPanel(client_, shown, {}, options);
        panel_->setParent(this);
        // No layout is involved, so the panel keeps this size; it has to match `sizeHint`.
        panel_->setGeometry(0, 0, 380, 860);
        switch (scene) {
            case DetailsScene::Channel:
                // The flag marks an owner, here Chloé. Person 9 is the member without a user in
                // the store.
                panel_->take_members({{person(0), false},
                                      {person(2), true},
                                      {person(1), false},
                                      {person(3), false},
                                      {person(9), false},
                                      {person(4), false}});
                panel_->confirm_leave();
                break;
            case DetailsScene::Group:
                // Ben is flagged as owner although the group scene shows no owner badges, so the
                // shot would reveal one drawn by mistake.
                panel_->take_members({{person(0), false}, {person(1), true}, {person(3), false}});
                break;
            case DetailsScene::Direct:
                break;
            case DetailsScene::Pins: {
                std::vector<model::Message> pins;
                // A higher `n` is a newer message, 37 minutes after the one before: number 1 is
                // 199 * 37 = 7363 minutes old, about five days. A negative `by` leaves the pin
                // record out; otherwise the pin is dated 20 minutes after the message.
                const auto message = [&](int n, int author, std::string text, int by) {
                    model::Message m;
                    m.id = kIds.make<ids::MessageId>(2, n);
                    m.channel = channel.channel.id;
                    m.seq = n;
                    m.author = person(author);
                    m.text = std::move(text);
                    m.created_at = now - (200 - n) * 37 * kMinute;
                    if (by >= 0) m.pinned = model::Pin{person(by), m.created_at + 20 * kMinute};
                    return m;
                };
                pins.push_back(message(
                    1, 2,
                    "Crit notes from Thursday:\n\n- **Onboarding**: keep the old illustration "
                    "until the new set lands\n- Empty states: one sentence, not two\n\n> Ship "
                    "small, ship often.\n\nThe full write-up is in the design system doc, with "
                    "the before and after for every screen we looked at, and the open questions.",
                    0));
                auto files = message(2, 1, "", 1);
                model::FileInfo f;
                f.name = "onboarding-mockup.png";
                files.files.push_back(f);
                // `f` can be used again because `push_back` stored a copy of it.
                f.name = "flows-v3.pdf";
                files.files.push_back(f);
                pins.push_back(files);
                // Neither the author nor the pinning is known here: person 9 has no user, and -1
                // leaves `pinned` unset.
                pins.push_back(message(3, 9, "Release checklist lives here until we move it.", -1));
                panel_->take_pins(std::move(pins));
                panel_->show_pins();
                break;
            }
        }
    }
    // The panel goes first, by hand. As a child it would otherwise be deleted by the QWidget base,
    // after `store_` and `client_` are gone, though it reads the one and was given the other.
    // Deleting it also takes it off the parent's list, so it is not deleted twice.
    ~Scene() override {
        delete panel_;
        client_.shutdown();
    }
    QSize sizeHint() const override { return {380, 860}; }

  private:
    Client client_;
    Store store_;
    ui::details::DetailsPanel* panel_ = nullptr;
};

}  // namespace details_shots_file

std::unique_ptr<QWidget> details_scene(DetailsScene scene) {
    using namespace details_shots_file;
    return std::make_unique<Scene>(scene);
}

}  // namespace tamsel::shots
