/*
 * Shows a huddle as a widget and turns activated buttons into calls on it. A change of the huddle
 * runs refresh, which copies its state, builds a Stage and passes it to set_model, where layout,
 * hit targets, animation hold and repaint follow in that order. Three cheaper paths patch the
 * built stage in place: repicture for new frames, retime for the running time and step for the
 * animation tick. Painting and hit targets both read stage_ together with at_, so a new model,
 * subtitle or size is laid out again before either is used.
 */
#include "ui/stage/stage_view.hpp"

#include <chrono>

#include <QPainter>

#include "platform/motion.hpp"
#include "ui/huddle/wave.hpp"

namespace tamsel::ui::stage {
namespace {

std::int64_t system_ms() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // A system clock set before 1970 counts below zero and is held at 0.
    return ms < 0 ? 0 : ms;
}

}  // namespace

// animation_ is initialised from clocks_, so clocks_ must stay declared before it in the class.
StageView::StageView(QWidget* parent, ViewClocks clocks)
    : QWidget(parent),
      clocks_(std::move(clocks)),
      animation_(clocks_.animation ? clocks_.animation : &huddle::AnimationClock::shared()) {
    // refresh and retime call the wall clock unchecked, and an empty std::function would throw
    // there.
    if (!clocks_.wall) clocks_.wall = system_ms;
    setObjectName(QStringLiteral("shell-stage"));
    setMouseTracking(true);
    keys_ = new focus::Targets(*this);
    // Without a huddle, step would recompute floating from reactions_ and overwrite what set_model
    // was given, so a tick then just repaints.
    connect(animation_.data(), &huddle::AnimationClock::tick, this, [this] {
        if (call_) {
            step();
        } else {
            update();
        }
    });
    connect(&platform::motion::watch(), &platform::motion::Watch::changed, this, [this] {
        if (call_) refresh();
        follow_motion();
        update();
    });
    connect(&theme::Appearance::global(), &theme::Appearance::changed, this,
            qOverload<>(&QWidget::update));
    hit::Surface::Options options;
    options.clickable_only = true;
    // The surface asks through hits(), so a rebuild put off by hits_dirty_ happens at its next
    // question.
    surface_ = std::make_unique<hit::Surface>(
        *this, [this]() -> const hit::Registry& { return hits(); }, std::move(options));
}

StageView::~StageView() {
    surface_.reset();
    if (animation_) animation_->let_go(this);
}

// Puts the animation clock's milliseconds into the time type that reactions carry. With the clock
// gone it gives time 0.
call::Clock::time_point StageView::now() const {
    return call::Clock::time_point(
        std::chrono::milliseconds(animation_ ? animation_->now_ms() : 0));
}

void StageView::set_call(call::CallHandle* call,
                         std::optional<tamsel_core::client::Client> client) {
    // Kept even when the huddle stays the same; its users are read at the next refresh.
    client_ = std::move(client);
    // The huddle it follows redraws it by itself.
    if (call == call_.data()) return;
    // The old huddle's connections are cut before call_ changes, or its signals would go on
    // redrawing the view from the new one.
    disconnect(follow_);
    disconnect(pictured_);
    disconnect(tick_);
    disconnect(gone_);
    call_ = call;
    pictures_ = Pictures();
    if (call) {
        follow_ = connect(call, &call::CallHandle::changed, this, &StageView::refresh);
        pictured_ = connect(call, &call::CallHandle::pictured, this, &StageView::repicture);
        // The header's running time.
        tick_ = connect(call, &call::CallHandle::ticked, this, &StageView::retime);
        // A huddle that ends takes its drawing with it.
        gone_ = connect(call, &QObject::destroyed, this, [this] { set_model(Stage{}); });
        refresh();
    } else {
        set_model(Stage{});
    }
}

void StageView::set_model(Stage stage) {
    stage_ = std::move(stage);
    at_ = stage::layout(stage_, size());
    // Laid out at once: the keyboard's stand-ins follow the buttons.
    rebuild_hits();
    follow_motion();
    update();
}

void StageView::refresh() {
    if (!call_) return;
    StageInput in = input_of(*call_);
    const StageClock clock{clocks_.wall(), now()};
    Stage next;
    if (client_) {
        // build looks up users while this guard lives; the block ends it before set_model lays out
        // and repaints.
        const auto store = client_->store();
        next = build(in, store->users, clock);
    } else {
        next = build(in, Users{}, clock);
    }
    timing_ = Timing{in.status, in.people.size(), in.started_at};
    // Moved out only after build has read them; step floats the tiles from this copy until the
    // next refresh.
    reactions_ = std::move(in.reactions);
    set_model(std::move(next));
}

void StageView::repicture() {
    if (!call_) return;
    const call::Frames frames = call::frames_of(*call_->shared());
    for (std::size_t i = 0; i < stage_.tiles.size() && i < at_.tiles.size(); ++i) {
        auto& tile = stage_.tiles[i];
        const auto found = frames.cameras.find(identity_of(tile.id));
        // A person without an entry keeps the picture shown, while an entry with no frame clears
        // it.
        if (found == frames.cameras.end() || !take_frame(tile, found->second)) continue;
        // The ring and the badge stand over the tile's edge.
        update(at_.tiles[i].toAlignedRect().adjusted(-kRingWidth - 1, -kRingWidth - 1,
                                                     kRingWidth + 1, kRingWidth + 1));
    }
    if (stage_.screen && !frames.screens.empty()) {
        const auto& frame = frames.screens.front();
        auto& shown = stage_.screen->frame;
        const bool has = frame && frame->width() > 0 && frame->height() > 0;
        // True when the picture appeared, vanished or was replaced. A frame of 0 × 0 counts as
        // none.
        if (has != shown.has_value() || (has && !frame->same_as(*shown))) {
            shown = has ? frame : std::nullopt;
            update(at_.screen.toAlignedRect());
        }
    }
}

void StageView::retime() {
    if (!call_) return;
    // The server may have told of an earlier start meanwhile.
    timing_.started_at = call_->started_at();
    QString next = subtitle(timing_.status, timing_.people, timing_.started_at, clocks_.wall());
    if (next == stage_.subtitle) return;
    stage_.subtitle = std::move(next);
    at_ = stage::layout(stage_, size());
    // The targets are only marked stale here and are rebuilt when next asked for.
    hits_dirty_ = true;
    update(QRect(0, 0, width(), static_cast<int>(kHeaderHeight)));
}

void StageView::step() {
    const auto at = now();
    // The previous state earns one more full pass after the last reaction ends: floated is true,
    // floating is now false, so the tiles' lists are emptied and the emoji wiped. The next tick
    // repaints just the wave.
    const bool floated = stage_.floating;
    stage_.floating = any_floating(reactions_, at);
    if (floated || stage_.floating) {
        const bool reduced = platform::motion::reduced();
        for (auto& tile : stage_.tiles)
            tile.reactions =
                floating(identity_of(tile.id), reactions_, emoji_size(tile.large), reduced, at);
        hits_dirty_ = true;
        follow_motion();
        update();
        return;
    }
    // Only the wave moves.
    follow_motion();
    update(at_.wave.toAlignedRect());
}

// Runs on ticks as well as on new models, so hold and let_go are repeated in a state they already
// set and must bear that.
void StageView::follow_motion() {
    if (!animation_) return;
    if (stage_.floating || huddle::wave_moves(stage_.live))
        animation_->hold(this);
    else
        animation_->let_go(this);
}

const hit::Registry& StageView::hits() {
    if (hits_dirty_) rebuild_hits();
    return hits_;
}

std::function<void()> StageView::action_for(const QString& id) {
    // The actions capture this guarded pointer and not the view; one that fires after the huddle
    // has gone does nothing.
    const QPointer<call::CallHandle> call = call_;
    if (!call) return {};
    const auto with = [call](auto&& what) {
        return [call, what] {
            if (call) what(*call);
        };
    };
    if (id == QStringLiteral("mic")) return with([](auto& c) { c.toggle_mic(); });
    if (id == QStringLiteral("camera")) return with([](auto& c) { c.toggle_camera(); });
    if (id == QStringLiteral("share") || id == QStringLiteral("stop-sharing"))
        return with([](auto& c) { c.toggle_share(); });
    if (id == QStringLiteral("hand")) return with([](auto& c) { c.toggle_hand(); });
    if (id == QStringLiteral("react")) return with([](auto& c) { c.toggle_tray(); });
    if (id == QStringLiteral("stage-back"))
        return with([](auto& c) { Q_EMIT c.call_event(call::CallEvent::BackToChat); });
    if (id == QStringLiteral("leave"))
        return with([](auto& c) {
            c.leave();
            Q_EMIT c.call_event(call::CallEvent::Leave);
        });
    for (const std::string_view emoji : call::REACTION_EMOJI) {
        if (id != react_id(emoji)) continue;
        return with([emoji](auto& c) {
            c.react(emoji);
            c.close_tray();
        });
    }
    // An id that is no button's gives an empty function, which rebuild_hits replaces with one that
    // does nothing.
    return {};
}

void StageView::rebuild_hits() {
    hits_dirty_ = false;
    hits_.clear();
    for (auto& placed : stage_targets(stage_, at_)) {
        hit::Target target;
        // The id is moved out here, so the lines below must read target.id.
        target.id = std::move(placed.id);
        target.rect = placed.rect;
        target.tooltip = std::move(placed.tooltip);
        if (placed.pointer) {
            target.cursor = Qt::PointingHandCursor;
            target.activate = action_for(target.id);
            // Without a huddle a button still shows what it is.
            if (!target.activate) target.activate = [] {};
            target.name = name_of(target.id);
        }
        hits_.add(std::move(target));
    }
    // Synced last, when the registry is full.
    keys_->sync(hits_);
}

// The buttons that carry a label or a picture instead of a tooltip.
QString StageView::name_of(const QString& id) const {
    if (id == QStringLiteral("stage-back")) return QStringLiteral("Back to chat");
    if (id == QStringLiteral("leave")) return QStringLiteral("Leave");
    if (id == QStringLiteral("stop-sharing")) return QStringLiteral("Stop sharing");
    for (const std::string_view emoji : call::REACTION_EMOJI)
        if (id == react_id(emoji))
            return QString::fromUtf8(emoji.data(), static_cast<qsizetype>(emoji.size()));
    return {};
}

void StageView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint_stage(painter, size(), stage_, at_, theme::Appearance::global().palette(), hovered(),
                animation_ ? animation_->now_ms() : 0, pictures_);
    // Drawn after the stage so that it lies on top.
    keys_->paint(painter, 6);
}

void StageView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The stage itself does not depend on the size, so only the geometry and the targets are made
    // again.
    at_ = stage::layout(stage_, size());
    rebuild_hits();
}

}  // namespace tamsel::ui::stage
