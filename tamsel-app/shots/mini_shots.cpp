// The mini window's scene: each window is a real MiniCall over a huddle filled by hand, drawn
// into the scene's picture; the people come from an engine without a server.

#include "shots/mini_shots.hpp"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>

#include "app/theme.hpp"
#include "shots/composer_shots.hpp"
#include "tamsel_media/synthetic.hpp"
#include "ui/mini/mini_call.hpp"

namespace tamsel::shots {
namespace mini_shots_file {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
namespace ue = tamsel_proto::model::user_event;
namespace call = tamsel::call;
namespace mini = tamsel::ui::mini;

// The wall clock is pinned here, and each huddle's start is given as an offset from it, so the
// running times in the pictures do not change from run to run.
constexpr std::int64_t kNow = 1'800'000'000'000;
constexpr int kMargin = 24;

// The number sits in the last byte, so different numbers give different ids. The 0x70 and 0x80 set
// the UUID's version nibble to 7 and its standard variant bits.
ids::UserId person(std::uint8_t n) {
    ids::UuidBytes b{};
    b[0] = 9;
    b[6] = 0x70;
    b[8] = 0x80;
    b[15] = n;
    return ids::UserId(b);
}

// Gives nothing when the frame can't be allocated or drawn; the camera or screen it is assigned to
// then simply stays empty.
std::optional<tamsel_media::Frame> picture(std::uint32_t width, std::uint32_t height,
                                           std::uint32_t counter) {
    auto frame = tamsel_media::Frame::allocate(tamsel_media::PixelFormat::i420, width, height);
    if (!frame || !tamsel_media::synthetic::draw(frame.value(), counter)) return std::nullopt;
    return std::move(frame.value());
}

// A huddle that only holds its state.
class ShotCall : public call::CallHandle {
  public:
    // The huddle starts with default shared state. The scene then changes that state through
    // join() and shared(), and the window reads it back through this interface.
    ShotCall(tamsel_core::client::Client client, std::int64_t started)
        : client_(std::move(client)),
          started_(started),
          shared_(std::make_shared<call::Shared>()) {}
    const ids::ChannelId& channel() const override { return channel_; }
    void leave() override {}
    // Calls back at once, since there is no connection to wind down and a caller waiting for the
    // end would otherwise never go on.
    void leave_and_wait(std::function<void()> left) override { left(); }
    void toggle_mic() override {}
    void toggle_camera() override {}
    void toggle_share() override {}
    void toggle_hand() override {}
    const std::shared_ptr<call::Shared>& shared() const override { return shared_; }
    // The list is worked out from the shared state at each call, so whatever join() or a scene has
    // changed shows up without a separate update.
    std::vector<call::Person> people() const override { return call::people_of(*shared_, me_); }
    std::int64_t started_at() const override { return started_; }
    const tamsel_core::client::Client* client() const override { return &client_; }

    // Adds the participant on first use and returns the existing one after that. The key is the id
    // as a string, the same form react() is given below.
    call::Participant& join(std::uint8_t n) { return shared_->participants[person(n).to_string()]; }

  private:
    tamsel_core::client::Client client_;
    std::int64_t started_;
    std::shared_ptr<call::Shared> shared_;
    ids::ChannelId channel_;
    std::optional<ids::UserId> me_ = person(1);
};

class MiniScene : public QWidget {
  public:
    // The order matters: the profiles go into the client before the first add(), because each
    // ShotCall takes its copy of the client there; the huddles are filled before a window is
    // opened over them; the pointer events come last, as they need the windows.
    MiniScene() : client_(offline_client()) {
        const char* names[] = {"Ana Alves", "Ben Okafor", "Chloé Martin",
                               "Dario Rossi-Featherstonehaugh"};
        // Ids run from 1 to 4, so the first name belongs to person(1), the one ShotCall holds as
        // the local user.
        for (std::uint8_t i = 0; i < 4; ++i) {
            model::User u;
            u.id = person(static_cast<std::uint8_t>(i + 1));
            u.name = names[i];
            client_.apply_own(ue::Profile{u});
        }

        // Started 247 seconds before kNow, which is a huddle of 4 minutes and 7 seconds.
        auto& speaker = add(kNow - 247'000);
        speaker.join(2).name = "Ben Okafor";
        auto& chloe = speaker.join(3);
        chloe.name = "Chloé Martin";
        chloe.speaking = true;
        chloe.camera = picture(640, 360, 40);
        // Reactions are timed on call::Clock, which keeps running, and not on kNow. Dating this
        // one 700 ms back gives it some age by the time the window is drawn.
        speaker.shared()->react(person(3).to_string(), call::REACTION_EMOJI[2],
                                call::Clock::now() - std::chrono::milliseconds(700));

        // No join() here: an empty participant list is what makes the local user alone.
        auto& alone = add(kNow - 12'000);
        alone.shared()->mic = false;

        auto& screen = add(kNow - 65'000);
        auto& ben = screen.join(2);
        ben.name = "Ben Okafor";
        ben.sharing = true;
        // At 4:3 this picture has another shape than the 16:9 camera picture above.
        ben.screen = picture(1024, 768, 90);

        // 3,723 seconds is 1 hour, 2 minutes and 3 seconds, so the running time needs an hours
        // part.
        auto& odd = add(kNow - 3'723'000);
        auto& dario = odd.join(4);
        dario.name = std::string(1000, 'D');
        dario.hand = true;
        odd.shared()->camera = true;

        // Titles are matched to huddles by position, so this list must be as long as calls_ and in
        // the order of the add() calls above.
        const std::string titles[] = {"#design-review", "Ben Okafor", "#general",
                                      "#" + std::string(1000, 'w')};
        for (std::size_t i = 0; i < calls_.size(); ++i) {
            mini::MiniCall::Options options;
            options.show_main = [] {};
            // Measures against the same fixed moment as the start times; with the real clock the
            // running times would differ at each run.
            options.wall_ms = [] { return kNow; };
            windows_.emplace_back(mini::MiniCall::open(*calls_[i], titles[i], options));
        }
        // The pointer over the first window's microphone button and over the second window.
        point_at(*windows_[0], QStringLiteral("mini-mic"));
        point_at(*windows_[1], QStringLiteral("mini-picture"));
        setAutoFillBackground(true);
    }
    // The windows were opened over references to the huddles, so they have to go first. Clearing
    // them by hand keeps that order even if the fields are rearranged.
    ~MiniScene() override {
        windows_.clear();
        calls_.clear();
    }

    // Room for two columns and two rows, with a margin before, between and after them.
    QSize sizeHint() const override {
        return {3 * kMargin + 2 * call::kMiniWidth, 3 * kMargin + 2 * call::kMiniHeight};
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), theme::tokens().palette().bg.color());
        for (std::size_t i = 0; i < windows_.size(); ++i) {
            if (!windows_[i]) continue;
            // The image is allocated in device pixels and then told its ratio, so painting goes on
            // in logical units and stays sharp: at a ratio of 2 it has twice the window's width
            // and height in pixels.
            const qreal ratio = devicePixelRatioF();
            QImage shot(windows_[i]->size() * ratio, QImage::Format_ARGB32_Premultiplied);
            shot.setDevicePixelRatio(ratio);
            shot.fill(Qt::transparent);
            // DrawChildren alone leaves out the window's own background, so the places the window
            // doesn't paint stay transparent and the scene's background shows through.
            windows_[i]->render(&shot, {}, {}, QWidget::DrawChildren);
            // Fills the grid row by row: window 2 lands in column 0 of row 1, window 3 in column 1
            // of row 1.
            const int column = static_cast<int>(i % 2), row = static_cast<int>(i / 2);
            p.drawImage(QPoint(kMargin + column * (call::kMiniWidth + kMargin),
                               kMargin + row * (call::kMiniHeight + kMargin)),
                        shot);
        }
    }

  private:
    // The huddles live on the heap, so the reference returned stays good while calls_ grows with
    // later additions.
    ShotCall& add(std::int64_t started) {
        calls_.push_back(std::make_unique<ShotCall>(client_, started));
        return *calls_.back();
    }
    // Finds the control by its id and hovers over its centre; an id the window doesn't have leaves
    // it as it was. No button is held, so nothing is pressed.
    static void point_at(mini::MiniCall& window, const QString& id) {
        const auto* target = window.targets().find(id);
        if (!target) return;
        const QPointF at = target->rect.center();
        QEnterEvent enter(at, window.mapToGlobal(at), window.mapToGlobal(at));
        // sendEvent delivers before it returns, so the hover state is in place by the time the
        // scene is painted. The enter event comes before the move, as with a real pointer.
        QCoreApplication::sendEvent(&window, &enter);
        QMouseEvent move(QEvent::MouseMove, at, window.mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &move);
    }

    tamsel_core::client::Client client_;
    std::vector<std::unique_ptr<ShotCall>> calls_;
    std::vector<std::unique_ptr<mini::MiniCall>> windows_;
};

}  // namespace mini_shots_file

std::unique_ptr<QWidget> mini_scene() {
    using namespace mini_shots_file;
    return std::make_unique<MiniScene>();
}

}  // namespace tamsel::shots
