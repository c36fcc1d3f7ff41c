/*
 * Builds the whole main window, and separately the banner for an incoming huddle, as widgets to be
 * drawn. Each shell scene starts its own client, feeds it two channels as if the server had
 * reported them joined, and then steers the window's session to the wanted state. The result is a
 * list of names and makers; nothing is built until a maker is called.
 */
#include "shots/shell_shots.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QWidget>

#include "app/theme.hpp"
#include "app/view_factory.hpp"
#include "ui/huddle/ring_banner.hpp"
#include "ui/overlay/host.hpp"
#include "ui/shell/main_window.hpp"

namespace tamsel::shots {
namespace shell_shots_file {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
using tamsel_core::client::Client;

enum class Shape { Conversation, Home, Waiting, Overlay };

ids::ChannelId channel_id(std::uint8_t n) {
    ids::UuidBytes b{};
    b[0] = 0x01;
    b[15] = n;
    return ids::ChannelId(b);
}

// The shell over an engine that never connects, its store given two channels by hand.
class ShellScene : public QWidget {
  public:
    explicit ShellScene(Shape shape)
        : client_(Client::start_with_cache("http://127.0.0.1:9", "token", std::nullopt)) {
        const char* names[] = {"general", "design-reviews"};
        // Numbers run from 1, so general is channel 1 and design-reviews is channel 2, the one the
        // scenes open. Both are in place before the window is built.
        for (std::uint8_t i = 0; i < 2; ++i) {
            model::ChannelState state;
            state.channel.id = channel_id(i + 1);
            state.channel.name = names[i];
            client_.apply_own(model::user_event::ChannelJoined{state});
        }
        window_ = new ui::shell::MainWindow(client_, app::view_factory(), this);
        auto& s = window_->session();
        // The order counts: the channel is shown first, and details, home or the command bar then
        // go on top of that state. Waiting skips these calls and keeps the window as it starts.
        if (shape != Shape::Waiting) s.show_with(channel_id(2), false);
        if (shape == Shape::Conversation) s.open_details(channel_id(2));
        if (shape == Shape::Home) s.show_home(0);
        if (shape == Shape::Overlay) {
            s.show_overlay(ui::overlay::kind::CommandBar{});
            // The overlay has risen into place.
            QElapsedTimer waited;
            waited.start();
            // The rise needs events to move on, so they are processed here; after two seconds the
            // scene goes on even if it still moves.
            while (window_->overlay_host().rise().moving() && waited.elapsed() < 2000)
                QCoreApplication::processEvents();
        }
    }
    ~ShellScene() override {
        // Deleted by hand because the QWidget destructor would get to this child later, when
        // client_ had already been shut down and destroyed.
        delete window_;
        client_.shutdown();
    }
    QSize sizeHint() const override { return {1100, 680}; }

  protected:
    // No layout is set, so the window is fitted to the scene's size here.
    void resizeEvent(QResizeEvent*) override { window_->setGeometry(rect()); }

  private:
    Client client_;
    ui::shell::MainWindow* window_;
};

// The banner in the corner of a window of the palette's background.
class BannerScene : public QWidget {
  public:
    BannerScene() : banner_(new ui::huddle::RingBanner(this)) {
        setAutoFillBackground(true);
        ui::huddle::RingText text;
        text.channel = channel_id(3);
        ids::UuidBytes b{};
        b[3] = 0x5c;
        text.from = ids::UserId(b);
        model::User caller;
        caller.id = text.from;
        caller.name = "Ana Alves";
        text.caller = caller;
        text.name = QStringLiteral("Ana Alves");
        text.subtitle =
            QStringLiteral("wants to huddle with Ben, Cleo, Dara and a very long list of others");
        banner_->set_ring(text);
    }
    QSize sizeHint() const override { return {520, 240}; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const auto& pal = theme::tokens().palette();
        p.fillRect(rect(), pal.bg.color());
        p.fillRect(QRect(0, 0, 140, height()), pal.bg_muted.color());
    }

  private:
    ui::huddle::RingBanner* banner_;
};

}  // namespace shell_shots_file

std::vector<std::pair<std::string, std::function<std::unique_ptr<QWidget>()>>> shell_scenes() {
    using namespace shell_shots_file;
    return {
        {"shell", [] { return std::make_unique<ShellScene>(Shape::Conversation); }},
        {"shell-home", [] { return std::make_unique<ShellScene>(Shape::Home); }},
        {"shell-waiting", [] { return std::make_unique<ShellScene>(Shape::Waiting); }},
        {"shell-overlay", [] { return std::make_unique<ShellScene>(Shape::Overlay); }},
        {"ring-banner", [] { return std::make_unique<BannerScene>(); }},
    };
}

}  // namespace tamsel::shots
