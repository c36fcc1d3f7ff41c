#pragma once

// The stage as a widget of the main window: it draws the joined huddle it is given and sends
// the clicks of its buttons to the huddle (the toggles, the reaction tray, reactions, leaving)
// or to the session through the huddle's call_event (leaving, back to chat). It redraws on the
// huddle's changes and, while reactions float or the wave moves, on the shared animation clock.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "call/call.hpp"
#include "tamsel_core/client/client.hpp"
#include "ui/focus/focus.hpp"
#include "ui/hit/hit.hpp"
#include "ui/hit/surface.hpp"
#include "ui/huddle/animation.hpp"
#include "ui/stage/stage.hpp"

namespace tamsel::ui::stage {

struct ViewClocks {
    // ms since the Unix epoch; the system clock by default.
    std::function<std::int64_t()> wall;
    // What moves the marks and times the reactions; the shared one by default.
    huddle::AnimationClock* animation = nullptr;
};

class StageView : public QWidget {
    Q_OBJECT
  public:
    explicit StageView(QWidget* parent = nullptr, ViewClocks clocks = {});
    ~StageView() override;

    // The huddle to draw and the engine whose users name its people; none stops following it.
    void set_call(call::CallHandle* call, std::optional<tamsel_core::client::Client> client);
    call::CallHandle* call() const { return call_.data(); }
    // Draws this instead of a huddle (clicks then do nothing).
    void set_model(Stage stage);
    // Copies the huddle's state and rebuilds what is drawn.
    void refresh();
    // Takes the huddle's new pictures into the tiles and the screen that show them, and
    // redraws only those.
    void repicture();
    // The running time moved on: only the header redraws.
    void retime();
    // The animation clock ticked: the reactions float on and the wave moves.
    void step();

    const Stage& model() const { return stage_; }
    const StageLayout& placed() const { return at_; }
    const hit::Registry& hits();
    const QString& hovered() const { return surface_->hovered(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    call::Clock::time_point now() const;
    void follow_motion();
    void rebuild_hits();
    QString name_of(const QString& id) const;
    std::function<void()> action_for(const QString& id);

    ViewClocks clocks_;
    QPointer<huddle::AnimationClock> animation_;
    QPointer<call::CallHandle> call_;
    std::optional<tamsel_core::client::Client> client_;
    QMetaObject::Connection follow_;
    QMetaObject::Connection pictured_;
    QMetaObject::Connection tick_;
    QMetaObject::Connection gone_;
    // What the subtitle is made of, from the last copy of the huddle's state.
    struct Timing {
        call::Status status;
        std::size_t people = 0;
        std::int64_t started_at = 0;
    };
    Timing timing_;
    std::vector<call::Reaction> reactions_;
    Stage stage_;
    StageLayout at_;
    Pictures pictures_;
    hit::Registry hits_;
    bool hits_dirty_ = true;
    std::unique_ptr<hit::Surface> surface_;
    focus::Targets* keys_;
};

}  // namespace tamsel::ui::stage
