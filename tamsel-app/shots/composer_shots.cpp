#include "shots/composer_shots.hpp"

#include <optional>

#include <QVBoxLayout>

#include "app/theme.hpp"
#include "ui/composer/composer.hpp"
#include "ui/composer/text_area.hpp"

namespace tamsel::shots {
namespace {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
using tamsel_core::client::Client;
using tamsel_core::store::Store;

std::optional<Client>& client_slot() {
    static std::optional<Client> client;
    return client;
}

template <class Id>
Id scene_id(std::uint8_t kind, int n) {
    ids::UuidBytes b{};
    b[0] = kind;
    b[13] = 0x5c;
    b[15] = static_cast<std::uint8_t>(n);
    return Id(b);
}

class ComposerScene : public QWidget {
  public:
    explicit ComposerScene(bool editing) {
        const char* const people[][2] = {{"Ana Alves", "ana"},       {"Ben Okafor", "ben"},
                                         {"Benedikt Bauer", "bene"}, {"Chloé Martin", "chloe"},
                                         {"Dario Rossi", "dario"},   {"Elif Demir", "elif"}};
        for (int i = 0; i < 6; ++i) {
            model::User u;
            u.id = scene_id<ids::UserId>(1, i);
            u.name = people[i][0];
            u.handle = people[i][1];
            store_.users[u.id] = u;
        }
        store_.me = store_.users[scene_id<ids::UserId>(1, 0)];
        model::UserGroup design;
        design.id = scene_id<ids::GroupId>(2, 1);
        design.handle = "design";
        design.name = "Design team";
        design.members = {scene_id<ids::UserId>(1, 1), scene_id<ids::UserId>(1, 3)};
        store_.groups[design.id] = design;
        model::UserGroup backend;
        backend.id = scene_id<ids::GroupId>(2, 2);
        backend.handle = "backend";
        backend.name = "Backend";
        backend.members = {scene_id<ids::UserId>(1, 4)};
        store_.groups[backend.id] = backend;

        setAutoFillBackground(true);
        QPalette pal = palette();
        pal.setColor(QPalette::Window, theme::Appearance::global().palette().bg.color());
        setPalette(pal);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(16, 16, 16, 16);
        layout->addStretch(1);
        ui::composer::ComposerOptions options;
        options.read_store = [this](const auto& read) { read(store_); };
        composer_ = new ui::composer::Composer(offline_client(), editing ? "" : "Message #design",
                                               editing, {}, this, std::move(options));
        layout->addWidget(composer_);
    }
    QSize sizeHint() const override { return {640, 320}; }
    ui::composer::Composer& composer() { return *composer_; }
    std::string user(int n) const { return scene_id<ids::UserId>(1, n).to_string(); }
    std::string group(int n) const { return scene_id<ids::GroupId>(2, n).to_string(); }

  private:
    Store store_;
    ui::composer::Composer* composer_;
};

}  // namespace

Client offline_client() {
    auto& slot = client_slot();
    if (!slot) slot = Client::start_with_cache("http://127.0.0.1:9", "shots", std::nullopt);
    return *slot;
}

void stop_offline_client() {
    auto& slot = client_slot();
    if (slot) slot->shutdown();
    slot.reset();
}

std::unique_ptr<QWidget> composer_chips_scene() {
    auto scene = std::make_unique<ComposerScene>(false);
    scene->composer().set_wire_text(
        "Thanks <@" + scene->user(1) + "> \U0001F64C can <!group:" + scene->group(1) +
        "|@design> check the **new build** on `main` before _Friday_? Teh notes are at "
        "https://tamsel.test/notes");
    return scene;
}

std::unique_ptr<QWidget> composer_mention_scene() {
    auto scene = std::make_unique<ComposerScene>(false);
    auto* composer = &scene->composer();
    composer->set_wire_text("Let's ask ");
    // Typed, so that the menu opens as it does for a person once the scene is on screen.
    QMetaObject::invokeMethod(
        composer, [composer] { composer->text_area()->insert_plain(QStringLiteral("@be")); },
        Qt::QueuedConnection);
    return scene;
}

std::unique_ptr<QWidget> composer_edit_scene() {
    auto scene = std::make_unique<ComposerScene>(true);
    scene->composer().set_wire_text("Moved the review to Thursday, <@" + scene->user(3) +
                                    "> has the room booked.");
    return scene;
}

}  // namespace tamsel::shots
