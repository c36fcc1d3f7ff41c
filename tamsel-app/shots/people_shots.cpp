/*
 * Shows the people picker at three stages over a fixed workspace of thirteen people. The picker is
 * the real one, but its services answer from memory. The Scene constructor chooses the kind of
 * overlay, builds the picker with those services and then types, picks and confirms through its
 * own methods. Painting adds only the dimmed backdrop and the frame around the picker, which draws
 * itself as a child widget.
 */
#include "shots/people_shots.hpp"

#include <string>
#include <unordered_map>
#include <vector>

#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>

#include "app/theme.hpp"
#include "ui/people/people_picker.hpp"

namespace tamsel::shots {
namespace people_shots_file {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
namespace ov = tamsel::ui::overlay;
namespace pp = tamsel::ui::people;

// Spreads the number over all the bytes, wrapping at 256: for 1 they begin 29, 36, 43. As 29 is
// odd, no two values of n share a first byte, so the ids stay distinct.
ids::UserId person_id(std::uint8_t n) {
    ids::UuidBytes b{};
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(n * 29 + i * 7);
    return ids::UserId(b);
}

// Built on first use and kept for the rest of the run, so the directory can refer to it at any
// time.
std::unordered_map<ids::UserId, model::User>& workspace() {
    static std::unordered_map<ids::UserId, model::User> users = [] {
        struct Seed {
            const char* name;
            const char* handle;
            const char* status;
        };
        // A person's number is their place in this list. The scenes pick out the viewer and the
        // channel's members by number, so a new entry belongs at the end.
        const Seed seeds[] = {
            {"Ana Alves", "ana", ""},
            {"Ben Okafor", "ben", "In a meeting"},
            {"Chloé Martin", "chloe", ""},
            {"Dario Rossi", "dario", "Heads down until the release is out, then back to reviews"},
            {"Elif Kaya", "elif", ""},
            {"Femi Adeyemi", "femi", ""},
            {"Greta Lind", "greta", "On holiday"},
            {"Hiro Sato", "hiro", ""},
            {"Maria Schmidt", "maria", ""},
            {"Martin Dubois", "mdubois", "Commuting"},
            {"Marta Novak", "marta", ""},
            {"Omar Haddad", "omar", ""},
            {"Zoë Marsh", "zoe", ""},
        };
        std::unordered_map<ids::UserId, model::User> out;
        std::uint8_t n = 0;
        for (const auto& s : seeds) {
            model::User u;
            u.id = person_id(n++);
            u.name = s.name;
            u.handle = s.handle;
            u.status_text = s.status;
            out[u.id] = u;
        }
        return out;
    }();
    return users;
}

// The callbacks for reading and for members answer within the call itself, so the picker has its
// data without the event loop having to run. Person 0 is the viewer.
pp::Services services(std::vector<ids::UserId> members) {
    pp::Services s;
    s.read = [](const std::function<void(const pp::Directory&)>& look) {
        look(pp::Directory{workspace(), person_id(0)});
    };
    s.title = [](const ids::ChannelId&) { return std::string("#product-design"); };
    s.members = [members = std::move(members)](QObject*, ids::ChannelId,
                                               std::function<void(pp::Services::Members)> done) {
        done(members);
    };
    // Never answered: the scene shows the request on its way.
    s.add = [](QObject*, ids::ChannelId, std::vector<ids::UserId>,
               std::function<void(pp::Services::Added)>) {};
    return s;
}

// The picker in its overlay frame over the dimmed window.
class Scene : public QWidget {
  public:
    explicit Scene(PeopleScene scene) {
        const bool adding = scene == PeopleScene::Adding;
        ov::OverlayKind kind = ov::kind::NewMessage{};
        if (adding) kind = ov::kind::AddPeople{ids::ChannelId(ids::UuidBytes{1})};
        std::vector<ids::UserId> members;
        // Ana, Ben, Chloé and Elif. Dario, number 3, is left out: his name starts with the "da"
        // typed below, and he must still be free to add.
        if (adding) members = {person_id(0), person_id(1), person_id(2), person_id(4)};
        picker_ = new pp::PeoplePicker(kind, services(std::move(members)), {}, this);
        picker_->move(kMargin, kMargin);
        // The width is settled before any picks, because the lines they wrap into depend on it.
        picker_->resize(pp::kWidth, picker_->height());
        if (scene == PeopleScene::Full) {
            // Eight picks of whatever is in the first row. The query comes after them, and the
            // pick that follows it is the one over the limit.
            for (int i = 0; i < 8; ++i) picker_->pick(0);
            picker_->input()->setText(QStringLiteral("mar"));
            picker_->pick(0);
        } else if (adding) {
            picker_->input()->setText(QStringLiteral("da"));
            picker_->pick(0);
            // Starts the request through the add service, which never calls back, so the picker
            // stays in its waiting state.
            picker_->confirm();
        }
        // Picks and queries can change the picker's height, so it is sized again with the height
        // it has now; sizeHint() and the frame both follow from it.
        picker_->resize(pp::kWidth, picker_->height());
    }
    QSize sizeHint() const override {
        return {pp::kWidth + 2 * kMargin, picker_->height() + 2 * kMargin};
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const auto& palette = tamsel::theme::tokens().palette();
        // The scrim goes over the background colour, and the frame over both, so only the
        // surroundings are dimmed.
        p.fillRect(rect(), palette.bg.color());
        p.fillRect(rect(), palette.scrim.color());
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath frame;
        // A one pixel pen is centred on its path. Moving the path out by half a pixel puts the
        // line on the whole pixel just outside the picker, where it is crisp and not covered by
        // it.
        frame.addRoundedRect(QRectF(picker_->geometry()).adjusted(-0.5, -0.5, 0.5, 0.5), 10, 10);
        p.fillPath(frame, palette.surface.color());
        p.setPen(QPen(palette.border.color(), 1));
        p.drawPath(frame);
    }

  private:
    static constexpr int kMargin = 32;
    // The scene is its parent, so Qt deletes it along with the scene.
    pp::PeoplePicker* picker_;
};

}  // namespace people_shots_file

std::unique_ptr<QWidget> people_scene(PeopleScene scene) {
    using namespace people_shots_file;
    return std::make_unique<Scene>(scene);
}

}  // namespace tamsel::shots
