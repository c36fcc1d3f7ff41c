/*
 * Builds widgets that show a composer in set states, over a store filled with made-up people and
 * groups. ComposerScene fills that store, lends it to the composer through `read_store`, and in
 * the upload scenes sends files through `scene_send`, where the ending of the name decides the
 * outcome. The scene functions then set text or add files, and leave what should happen on screen
 * to a queued call. One engine handle, kept in `client_slot`, serves the callers of
 * `offline_client` until `stop_offline_client` ends it.
 */
#include "shots/composer_shots.hpp"

#include <optional>

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/theme.hpp"
#include "ui/composer/composer.hpp"
#include "ui/composer/text_area.hpp"
#include "ui/uploads/uploads.hpp"

namespace tamsel::shots {
namespace composer_shots_file {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
using tamsel_core::client::Client;
using tamsel_core::store::Store;

// Returned by reference so that `offline_client` can fill the slot and `stop_offline_client` can
// empty it; it starts out empty.
std::optional<Client>& client_slot() {
    static std::optional<Client> client;
    return client;
}

// The same kind and number give the same id again, so scenes can name a person without keeping the
// id. The kind keeps user 1 and group 1 apart. Only the low byte of `n` is kept: 256 would repeat
// the id of 0.
template <class Id>
Id scene_id(std::uint8_t kind, int n) {
    ids::UuidBytes b{};
    b[0] = kind;
    b[13] = 0x5c;
    b[15] = static_cast<std::uint8_t>(n);
    return Id(b);
}

using Sent = tamsel_core::client::Outcome<model::FileInfo>;

// Uploads as the scene wants them: a PDF stays on its way at 42 % until the scene ends, a
// video fails, everything else is stored at once.
boost::asio::awaitable<Sent> scene_send(std::string name, std::uint64_t size,
                                        tamsel_core::client::UploadCancel cancel,
                                        std::function<void(std::uint64_t)> progress) {
    if (name.ends_with(".mov"))
        co_return tamsel_proto::Err{tamsel_core::client::ClientError::transfer("refused")};
    if (!name.ends_with(".pdf")) {
        model::FileInfo f;
        f.name = name;
        f.size = size;
        co_return f;
    }
    // Multiplied before dividing, as whole numbers would lose the fraction: 2,400,000 bytes report
    // 1,008,000.
    progress(size * 42 / 100);
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    // The flag is polled, so a cancel is noticed about 20 ms later at most. Waiting on the timer
    // suspends the coroutine and leaves its thread free for other work.
    while (!cancel.cancelled()) {
        timer.expires_after(std::chrono::milliseconds(20));
        co_await timer.async_wait(boost::asio::use_awaitable);
    }
    co_return tamsel_proto::Err{tamsel_core::client::ClientError::transfer("cancelled")};
}

std::vector<std::uint8_t> landscape_png() {
    QImage image(480, 320, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, 320);
    sky.setColorAt(0, QColor(0x6f, 0xa8, 0xdc));
    sky.setColorAt(1, QColor(0xf6, 0xc1, 0x8b));
    p.fillRect(image.rect(), sky);
    p.setBrush(QColor(0x3d, 0x6b, 0x4f));
    p.setPen(Qt::NoPen);
    // The centres of both hills lie below the picture's 320 rows, so just their tops show: this
    // one from row 220 (360 - 140), the next from row 230.
    p.drawEllipse(QPointF(140, 360), 260, 140);
    p.setBrush(QColor(0x2c, 0x4f, 0x3b));
    p.drawEllipse(QPointF(400, 380), 220, 150);
    // Painting has to end before the image is encoded.
    p.end();
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return std::vector<std::uint8_t>(data.begin(), data.end());
}

// A composer at the bottom of a padded widget, reading the store that the constructor fills first.
class ComposerScene : public QWidget, public Settling {
  public:
    explicit ComposerScene(bool editing, bool uploads = false) {
        const char* const people[][2] = {{"Ana Alves", "ana"},       {"Ben Okafor", "ben"},
                                         {"Benedikt Bauer", "bene"}, {"Chloé Martin", "chloe"},
                                         {"Dario Rossi", "dario"},   {"Elif Demir", "elif"}};
        // The place in `people` is the number that `user` and `scene_id` take: 1 is Ben, 3 is
        // Chloé.
        for (int i = 0; i < 6; ++i) {
            model::User u;
            u.id = scene_id<ids::UserId>(1, i);
            u.name = people[i][0];
            u.handle = people[i][1];
            store_.users[u.id] = u;
        }
        // Has to follow the loop, since it takes person 0 out of the users already stored.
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
        // The colour is read once, here; a later change of theme does not reach this palette.
        pal.setColor(QPalette::Window, theme::Appearance::global().palette().bg.color());
        setPalette(pal);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(16, 16, 16, 16);
        layout->addStretch(1);
        ui::composer::ComposerOptions options;
        // Holds `this`, so it may be called only while the scene lives.
        options.read_store = [this](const auto& read) { read(store_); };
        if (uploads)
            options.send = [](const ui::uploads::Upload& u,
                              std::function<void(std::uint64_t)> progress) {
                // The arguments are taken by value: the coroutine goes on after this lambda has
                // returned and must not depend on `u`.
                return scene_send(u.name, u.size, u.cancel, std::move(progress));
            };
        composer_ = new ui::composer::Composer(offline_client(), editing ? "" : "Message #design",
                                               editing, {}, this, std::move(options));
        layout->addWidget(composer_);
    }
    QSize sizeHint() const override { return size_; }
    // Changes what `sizeHint` answers and resizes nothing, so call it before the hint is used.
    void set_size(QSize size) { size_ = size; }
    // Every upload but the one left on its way has its answer.
    bool settled() const override {
        // With the picture, PDF and video of `composer_uploads_scene` the count falls from three
        // to one and stays there, because the PDF never finishes by itself. Without uploads it is
        // zero and the scene is settled at once.
        std::size_t running = 0;
        for (const auto& u : composer_->uploads()) running += ui::uploads::uploading(u) ? 1 : 0;
        return running <= 1;
    }
    ui::composer::Composer& composer() { return *composer_; }
    std::string user(int n) const { return scene_id<ids::UserId>(1, n).to_string(); }
    std::string group(int n) const { return scene_id<ids::GroupId>(2, n).to_string(); }

  private:
    Store store_;
    ui::composer::Composer* composer_;
    QSize size_{640, 320};
};

}  // namespace composer_shots_file

// Starts the engine at the first call and returns a copy of the same handle afterwards.
tamsel_core::client::Client offline_client() {
    using namespace composer_shots_file;
    auto& slot = client_slot();
    if (!slot) slot = Client::start_with_cache("http://127.0.0.1:9", "shots", std::nullopt);
    return *slot;
}

// Does nothing if no engine was started. Emptying the slot makes a second call harmless, and a
// later `offline_client` would start a new engine.
void stop_offline_client() {
    using namespace composer_shots_file;
    auto& slot = client_slot();
    if (slot) slot->shutdown();
    slot.reset();
}

std::unique_ptr<QWidget> composer_chips_scene() {
    using namespace composer_shots_file;
    auto scene = std::make_unique<ComposerScene>(false);
    // User 1 is Ben and group 1 the design team, both present in the store. "Teh" is the
    // misspelling the scene is meant to show, so leave it.
    scene->composer().set_wire_text(
        "Thanks <@" + scene->user(1) + "> \U0001F64C can <!group:" + scene->group(1) +
        "|@design> check the **new build** on `main` before _Friday_? Teh notes are at "
        "https://tamsel.test/notes");
    return scene;
}

std::unique_ptr<QWidget> composer_mention_scene() {
    using namespace composer_shots_file;
    auto scene = std::make_unique<ComposerScene>(false);
    auto* composer = &scene->composer();
    // Set before the queued insert runs, so the text ends up as "Let's ask @be", which begins the
    // handles "ben" and "bene".
    composer->set_wire_text("Let's ask ");
    // Typed, so that the menu opens as it does for a person once the scene is on screen.
    QMetaObject::invokeMethod(
        composer, [composer] { composer->text_area()->insert_plain(QStringLiteral("@be")); },
        Qt::QueuedConnection);
    return scene;
}

std::unique_ptr<QWidget> composer_edit_scene() {
    using namespace composer_shots_file;
    auto scene = std::make_unique<ComposerScene>(true);
    scene->composer().set_wire_text("Moved the review to Thursday, <@" + scene->user(3) +
                                    "> has the room booked.");
    return scene;
}

std::unique_ptr<QWidget> composer_uploads_scene() {
    using namespace composer_shots_file;
    auto scene = std::make_unique<ComposerScene>(false, true);
    auto& c = scene->composer();
    // The three endings pick the three outcomes in `scene_send`; renaming a file changes what its
    // tile shows.
    c.add_bytes("design-review.png", "image/png", landscape_png());
    c.add_bytes("Q3 roadmap and hiring plan for the platform team.pdf", "application/pdf",
                std::vector<std::uint8_t>(2'400'000, 0x25));
    c.add_bytes("screen-recording.mov", "video/quicktime",
                std::vector<std::uint8_t>(18'300'000, 0));
    c.set_wire_text("Here are the files from today's review");
    // The pointer over the picture shows its remove button.
    auto* composer = &c;
    QMetaObject::invokeMethod(
        composer,
        [composer] {
            // `sendEvent` delivers at once and does not take ownership, so the event can live on
            // the stack.
            QMouseEvent move(QEvent::MouseMove, QPointF(44, 44),
                             composer->mapToGlobal(QPointF(44, 44)), Qt::NoButton, Qt::NoButton,
                             Qt::NoModifier);
            QCoreApplication::sendEvent(composer, &move);
        },
        Qt::QueuedConnection);
    return scene;
}

std::unique_ptr<QWidget> composer_uploads_many_scene() {
    using namespace composer_shots_file;
    auto scene = std::make_unique<ComposerScene>(false, true);
    scene->set_size({420, 420});
    auto& c = scene->composer();
    // Numbers 3, 6 and 9 are pictures, the others text of 1000 bytes times the number, so
    // "notes-8.txt" has 8000. No name ends in .pdf or .mov, so `scene_send` stores them all.
    for (int i = 1; i <= 9; ++i) {
        const std::string name = "notes-" + std::to_string(i) + (i % 3 == 0 ? ".png" : ".txt");
        c.add_bytes(name, ui::uploads::mime_for(name),
                    i % 3 == 0 ? landscape_png() : std::vector<std::uint8_t>(1000u * i, 0x41));
    }
    return scene;
}

}  // namespace tamsel::shots
