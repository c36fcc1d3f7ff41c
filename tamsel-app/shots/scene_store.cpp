/*
 * Builds the data and widgets for scenes that draw one conversation from a store filled by hand. A
 * scene makes the store first, adds its messages, and then creates the timeline and the composer
 * over it. People and messages get their ids from the same SceneIds, so an author's number leads
 * to the user stored under it.
 */
#include "shots/scene_store.hpp"

#include <chrono>
#include <utility>

#include <QVBoxLayout>

#include "ui/composer/composer.hpp"
#include "ui/conversation/timeline_widget.hpp"

namespace tamsel::shots {

Store one_conversation(const SceneIds& scene, std::span<const char* const> people,
                       const ids::ChannelId& channel, model::ChannelKind kind,
                       const std::vector<int>& members, std::string name, std::string topic) {
    Store store;
    for (std::size_t i = 0; i < people.size(); ++i) {
        model::User u;
        u.id = scene.person(static_cast<int>(i));
        u.name = people[i];
        store.users[u.id] = u;
    }
    // Copied out of the users, so it has to follow the loop that fills them.
    store.me = store.users[scene.person(0)];
    model::ChannelState state;
    state.channel.id = channel;
    state.channel.kind = kind;
    state.channel.name = std::move(name);
    state.channel.topic = std::move(topic);
    for (int m : members) state.channel.members.push_back(scene.person(m));
    store.channels.upsert(state);
    // Marked as loaded although it is empty, so the conversation counts as fetched and not as
    // still waiting for its messages.
    auto& w = store.windows[channel];
    w.loaded = true;
    w.generation = 1;
    return store;
}

model::Message scene_message(const SceneIds& scene, const ids::ChannelId& channel, int seq,
                             int author, std::int64_t at, std::string text) {
    model::Message m;
    // Kind 2 keeps message ids apart from people's, which use kind 1, even where the numbers are
    // equal.
    m.id = scene.make<ids::MessageId>(2, seq);
    m.channel = channel;
    m.seq = seq;
    m.author = scene.person(author);
    m.created_at = at;
    m.text = std::move(text);
    return m;
}

tl::TimelineWidget* scene_timeline(const Store& store, const ids::ChannelId& channel,
                                   std::optional<std::int64_t> divider, QWidget* parent) {
    auto c = tl::make_conversation(store, channel, false);
    if (divider) {
        c.divider_seq = *divider;
        c.marked_seq = *divider;
    }
    // Runs after the divider is set and before the conversation is moved into the widget, so the
    // rows are built with the divider in place.
    tl::refresh(c, store, true, std::chrono::steady_clock::now());
    return new tl::TimelineWidget(std::move(c), parent);
}

QLayout* composer_slot(const tamsel_core::client::Client& client, const Store& store,
                       const std::string& placeholder, QWidget* parent) {
    ui::composer::ComposerOptions options;
    // The store is captured by reference, so it must outlive the composer.
    options.read_store = [&store](const auto& read) { read(store); };
    // Has no parent of its own; the caller has to put it into a layout or widget.
    auto* slot = new QVBoxLayout;
    slot->setContentsMargins(16, 0, 16, 8);
    slot->addWidget(
        new ui::composer::Composer(client, placeholder, false, {}, parent, std::move(options)));
    return slot;
}

}  // namespace tamsel::shots
