/*
 * Keeps laid-out message bodies for reuse and answers pointer events on them. LayoutCache::get
 * makes a body, lays it out at the key's width and shares it with the caller. Layout fills the
 * target list that hover, clicks, cursor and tooltip all read, so it has to come before them.
 * Painting can lay out more of a body; that marks the body stale, and the next layout call then
 * does its work again even at the same width.
 */
#include <cstring>

#include <utility>

#include "ui/emoji/customs.hpp"
#include "ui/markup/elements.hpp"
#include "ui/markup/markup.hpp"

namespace tamsel::ui::markup {

Body::Body(std::unique_ptr<Element> root, std::vector<std::string> missing_pictures)
    : keeper_(std::make_unique<Keeper>()),
      root_(std::move(root)),
      missing_(std::move(missing_pictures)) {}

Body::~Body() = default;

double Body::layout(double width) {
    if (width == width_ && !stale_) return height();
    // Again at the same width, only what painting laid out becomes exact.
    const Keeper::Scope scope(*keeper_, width == width_ ? 0 : Keeper::kEagerUnits);
    width_ = width;
    stale_ = false;
    root_->layout(width);
    // The result is dropped on purpose: only changes taken in paint reach stale_ and moved_.
    keeper_->take_change();
    targets_.clear();
    // Targets are collected from the origin (0, 0), so points passed to the pointer methods must
    // be relative to the body. A press from before this layout is cancelled, since the targets
    // have been rebuilt.
    root_->targets(QPointF(0, 0), targets_);
    clicks_.cancel();
    return height();
}

void Body::paint(QPainter& painter, QPointF origin) const {
    std::optional<QPointF> hover;
    if (hover_) hover = origin + *hover_;
    const Keeper::Scope scope(*keeper_, 0);
    root_->paint(painter, origin, hover);
    const auto change = keeper_->take_change();
    if (change.laid_out) stale_ = true;
    moved_ += change.above;
}

double Body::take_moved() {
    // Reading resets the sum, so each shift is handed out once, however many paints added to it.
    return std::exchange(moved_, 0.0);
}

int Body::laid_out_units() const {
    return keeper_->kept_units();
}

namespace {

// What the look depends on under the pointer: the target there and the code frame around it.
std::pair<const hit::Target*, const hit::Target*> under(const hit::Registry& registry,
                                                        std::optional<QPointF> point) {
    if (!point) return {nullptr, nullptr};
    const hit::Target* frame = nullptr;
    // If several code frames contain the point, the last one in the list wins.
    for (const auto& target : registry.all())
        if (target.id.endsWith(QStringLiteral("-code")) && target.rect.contains(*point))
            frame = &target;
    return {registry.at(*point), frame};
}

}  // namespace

bool Body::hover(std::optional<QPointF> point) {
    const auto before = under(targets_, hover_);
    hover_ = point;
    // Compares addresses, which works because targets_ does not change between the two lookups.
    // Moving within one target and frame returns false.
    return under(targets_, hover_) != before;
}

void Body::press(QPointF point) {
    clicks_.press(targets_, point);
}

bool Body::release(QPointF point) {
    return clicks_.release(targets_, point);
}

Qt::CursorShape Body::cursor(QPointF point) const {
    const hit::Target* target = targets_.at(point);
    return target ? target->cursor : Qt::ArrowCursor;
}

QString Body::tooltip(QPointF point) const {
    const hit::Target* target = targets_.at(point);
    return target ? target->tooltip : QString();
}

bool Body::pictures_arrived() const {
    for (const auto& name : missing_)
        if (emoji::custom_picture(name)) return true;
    return false;
}

std::shared_ptr<Body> LayoutCache::get(const Key& key,
                                       const std::function<std::unique_ptr<Body>()>& make) {
    auto it = map_.find(key);
    if (it != map_.end() && !it->second->pictures_arrived()) return it->second;
    // make must not return null. A body replaced because a picture arrived lives on for callers
    // that still hold it.
    std::shared_ptr<Body> made = make();
    made->layout(key.width);
    map_[key] = made;
    return made;
}

void LayoutCache::drop(const std::string& message) {
    // Starts at the lowest key for the message, which relies on keys being ordered by message
    // first.
    auto it = map_.lower_bound(Key{message, 0, std::numeric_limits<int>::min(), false});
    while (it != map_.end() && it->first.message == message) it = map_.erase(it);
}

std::uint64_t fingerprint(const Context& ctx, std::string_view text, std::uint64_t seed) {
    std::uint64_t h = 1469598103934665603ull;
    auto mix = [&](const void* data, std::size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i) {
            h ^= bytes[i];
            h *= 1099511628211ull;
        }
    };
    mix(&seed, sizeof seed);
    mix(text.data(), text.size());
    const QByteArray family = ctx.font.family.toUtf8();
    mix(family.data(), static_cast<std::size_t>(family.size()));
    for (const QString& fallback : ctx.font.fallbacks) {
        const QByteArray f = fallback.toUtf8();
        mix(f.data(), static_cast<std::size_t>(f.size()));
    }
    const int style[2] = {ctx.font.weight, ctx.font.italic ? 1 : 0};
    mix(style, sizeof style);
    const float color[4] = {ctx.color.r, ctx.color.g, ctx.color.b, ctx.color.a};
    mix(color, sizeof color);
    // The palettes are fixed tables, so the variant shows in the address.
    const auto palette = reinterpret_cast<std::uintptr_t>(ctx.palette);
    mix(&palette, sizeof palette);
    if (ctx.me) mix(ctx.me->bytes().data(), ctx.me->bytes().size());
    return h;
}

}  // namespace tamsel::ui::markup
