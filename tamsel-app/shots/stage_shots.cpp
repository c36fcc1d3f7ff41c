/*
 * Builds a huddle stage from hand-made call state, without a running call. stage_scene fills a
 * StageInput for the chosen StageScene, stage::build turns it into a model together with users()
 * and two fixed times, and Scene shows that model in a StageView. Video and shared screens come
 * from picture, which draws synthetic frames. People are tied together by number: uid(n) is the
 * same person in users() and in people().
 */
#include "shots/stage_shots.hpp"

#include "tamsel_media/frames.hpp"
#include "tamsel_media/synthetic.hpp"
#include "ui/stage/stage_view.hpp"

namespace tamsel::shots {
namespace stage_shots_file {

using namespace std::chrono_literals;
namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
namespace stage = tamsel::ui::stage;

constexpr std::int64_t kNow = 1'800'000'000'000;
// Reactions are timed on call::Clock and the start of the huddle in wall-clock milliseconds, so a
// scene needs both a kT0 and a kNow. The 1000h keep times shortly before kT0 clear of the clock's
// zero point.
const call::Clock::time_point kT0 = call::Clock::time_point{} + 1000h;

ids::UserId uid(std::uint8_t n) {
    return ids::UserId(ids::UuidBytes{0x17, n, 0, 0, 0, 0, 0x70, 0, 0x80, n, n});
}

// The synthetic camera's picture number `counter`, as the views get it.
std::optional<tamsel_media::Frame> picture(std::uint32_t w, std::uint32_t h,
                                           std::uint32_t counter) {
    auto frame = tamsel_media::Frame::allocate(tamsel_media::PixelFormat::i420, w, h);
    if (!frame || !tamsel_media::synthetic::draw(*frame, counter)) return std::nullopt;
    return tamsel_media::frames::to_picture(*frame);
}

stage::Users users() {
    stage::Users out;
    const std::vector<std::string> names = {"Ana Lima",  "Ben Ortiz", "Chloe Martin",
                                            "Dev Patel", "Emre Berg", "Fatima Zahra",
                                            "Gus Olsen"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        model::User u;
        u.id = uid(static_cast<std::uint8_t>(i + 1));
        u.name = names[i];
        out[u.id] = u;
    }
    return out;
}

call::Person person(std::uint8_t n, std::string name) {
    call::Person p;
    // The identity is the user id as text, which the reactions use to name their sender. The own
    // person has "me" instead.
    p.identity = ids::UserId(uid(n)).to_string();
    p.name = std::move(name);
    p.user = uid(n);
    return p;
}

// The own user comes first, so in.people[0] is oneself and in.people[i] is uid(i + 1): people(5)
// ends with Emre Berg at index 4. n may be at most 7, as there are six other names; 0 still gives
// the own user.
std::vector<call::Person> people(std::size_t n) {
    std::vector<call::Person> out;
    call::Person me{"me", "You", uid(1), std::nullopt, false, false, false};
    out.push_back(me);
    const std::vector<std::string> names = {"Ben Ortiz", "Chloe Martin", "Dev Patel",
                                            "Emre Berg", "Fatima Zahra", "Gus Olsen"};
    for (std::size_t i = 1; i < n; ++i)
        out.push_back(person(static_cast<std::uint8_t>(i + 1), names[i - 1]));
    return out;
}

class Scene : public QWidget {
  public:
    explicit Scene(stage::Stage model) {
        // Owned by the Scene through Qt's parent link, hence the plain pointer.
        view_ = new stage::StageView(this);
        view_->set_model(std::move(model));
    }
    QSize sizeHint() const override { return {1040, 680}; }

  protected:
    // There is no layout, so this is what keeps the view filling the widget.
    void resizeEvent(QResizeEvent*) override { view_->setGeometry(rect()); }

  private:
    stage::StageView* view_;
};

}  // namespace stage_shots_file

std::unique_ptr<QWidget> stage_scene(StageScene scene) {
    using namespace stage_shots_file;
    stage::StageInput in;
    in.status = call::Status::live();
    in.title = "Huddle in #design-reviews";
    in.started_at = kNow - 247'000;
    switch (scene) {
        case StageScene::Grid: {
            in.people = people(5);
            // Own state is held twice, in people[0] and in the input's mic and hand; both are set
            // so that they agree.
            in.people[0].muted = true;
            in.mic = false;
            in.people[0].hand = true;
            in.hand = true;
            in.people[1].frame = picture(1280, 720, 40);
            in.people[1].speaking = true;
            in.people[3].frame = picture(640, 480, 90);
            in.people[4].hand = true;
            const std::string ben = in.people[1].identity;
            // Oldest first, from 1.9 s to 0.3 s before kT0, with rising numbers. Three are from
            // one sender and one is from oneself.
            in.reactions = {
                {ben, kT0 - 1900ms, call::REACTION_EMOJI[4], 1},
                {"me", kT0 - 1500ms, call::REACTION_EMOJI[1], 2},
                {ben, kT0 - 900ms, call::REACTION_EMOJI[2], 3},
                {ben, kT0 - 300ms, call::REACTION_EMOJI[0], 4},
            };
            in.tray_open = true;
            in.notice = "Can't share: screen sharing is unavailable";
            break;
        }
        case StageScene::Share:
            in.people = people(7);
            in.people[2].speaking = true;
            in.people[4].frame = picture(1280, 720, 12);
            // The names match people in the huddle, and both screens already have a picture.
            in.screens = {call::Screen{"Ben Ortiz", picture(1920, 1080, 70)},
                          call::Screen{"Chloe Martin", picture(1920, 1080, 5)}};
            in.sharing = true;
            in.camera = true;
            in.started_at = kNow - 3'723'000;
            break;
        case StageScene::Connecting:
            in.people = people(2);
            // A 300-letter name without a space, so there is nowhere to break it between words.
            // users() still has the usual name for this id.
            in.people[1].name = std::string(300, 'w');
            in.screens = {call::Screen{"Chloe Martin", std::nullopt}};
            // Replaces the live status set before the switch.
            in.status = call::Status::failed("the media server is unreachable");
            break;
    }
    // kNow and kT0 stand for the same moment on the two clocks.
    return std::make_unique<Scene>(stage::build(in, users(), {kNow, kT0}));
}

}  // namespace tamsel::shots
