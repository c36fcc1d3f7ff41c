#include "call/call.hpp"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "tamsel_core/client/files.hpp"

namespace tamsel::call {
namespace {

class StandIn : public CallHandle {
  public:
    explicit StandIn(const CallSpec& spec) : channel_(spec.channel), shared_(shared_for(spec)) {}
    const ids::ChannelId& channel() const override { return channel_; }
    void leave() override {
        std::lock_guard lock(shared_->mutex);
        shared_->picking = false;
    }
    void leave_and_wait(std::function<void()> left) override {
        leave();
        QTimer::singleShot(0, std::move(left));
    }
    void toggle_mic() override { flip(&Shared::mic); }
    void toggle_camera() override { flip(&Shared::camera); }
    void toggle_share() override { flip(&Shared::sharing); }
    void toggle_hand() override { flip(&Shared::hand); }
    const std::shared_ptr<Shared>& shared() const override { return shared_; }

  private:
    void flip(bool Shared::*flag) {
        {
            std::lock_guard lock(shared_->mutex);
            (*shared_).*flag = !((*shared_).*flag);
        }
        Q_EMIT changed();
    }

    ids::ChannelId channel_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace

std::shared_ptr<Shared> shared_for(const CallSpec& spec) {
    auto shared = std::make_shared<Shared>();
    shared->mic = spec.mic;
    shared->fake_camera = spec.fake_camera;
    shared->camera = spec.fake_camera;
    return shared;
}

std::unique_ptr<CallHandle> make_stand_in(const CallSpec& spec) {
    return std::make_unique<StandIn>(spec);
}

QWidget* open_mini(CallHandle& call, const std::string& title) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return nullptr;
    const QRect display = screen->geometry();
    auto* window = new QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint);
    window->setObjectName(QStringLiteral("mini-call"));
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    // Shown over other applications without taking their activation: the application stays in
    // the background, and the window stays open.
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    const QString name =
        QString::fromStdString(tamsel_core::client::files::without_hidden_controls(title));
    window->setWindowTitle(name);
    auto* layout = new QVBoxLayout(window);
    auto* label = new QLabel(name, window);
    label->setObjectName(QStringLiteral("mini-call-title"));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    QObject::connect(&call, &QObject::destroyed, window, &QWidget::close);
    // X11 honours the position; other window systems may place the window themselves.
    window->setGeometry(display.x() + display.width() - kMiniFromRight, display.y() + kMiniFromTop,
                        kMiniWidth, kMiniHeight);
    window->show();
    return window;
}

}  // namespace tamsel::call
