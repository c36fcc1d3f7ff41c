/*
 * Feeds a real CommandBar with made-up data held in memory and paints the backdrop and frame
 * around it. workspace() builds the people and conversations, and services() wraps them with ready
 * answers for searching and browsing. Each call to workspace() builds a new snapshot, but the ids
 * come from fixed numbers, so those in the search hits match those the bar was given. The Scene
 * constructor does the work in order: it places the bar, types the query, waits for hits, moves
 * the selection and fits the height again.
 */
#pragma once

// The command bar in its overlay frame over the window background: with the field empty
// (recent conversations and actions), and with a typed query whose message search answered.

#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QThread>
#include <QWidget>

#include "app/theme.hpp"
#include "ui/command_bar/command_bar.hpp"

namespace command_bar_scene {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
namespace cb = tamsel::ui::command_bar;

// The same tag and number give the same id on every call; the tag keeps users (1), workspace
// channels (2) and the browsed channel (3) apart. For bytes(2, 1) the first bytes are 34 + 5 = 39,
// then 40, 41; the cast wraps larger sums at 256.
inline ids::UuidBytes bytes(std::uint8_t tag, std::uint8_t n) {
    ids::UuidBytes b{};
    for (std::size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<std::uint8_t>(tag * 17 + n * (i + 5));
    return b;
}

inline cb::Snapshot workspace() {
    cb::Snapshot s;
    auto person = [&](std::uint8_t n, std::string name, std::string handle) {
        model::User u;
        u.id = ids::UserId(bytes(1, n));
        u.name = std::move(name);
        u.handle = std::move(handle);
        s.users[u.id] = u;
        return u.id;
    };
    const auto ana = person(0, "Ana Alves", "ana");
    // A copy, so it has to follow the call that fills in the user.
    s.me = s.users.at(ana);
    const auto ben = person(1, "Ben Okafor", "ben");
    person(2, "Desmond Reyes", "desmond");
    person(3, "Chloé Martin", "chloe");
    person(4, "Dario Rossi", "dario");
    auto channel = [&](std::uint8_t n, std::string name, model::ChannelKind kind,
                       std::uint32_t unread, std::vector<ids::UserId> members = {}) {
        model::ChannelState st;
        st.channel.id = ids::ChannelId(bytes(2, n));
        st.channel.kind = kind;
        st.channel.name = name;
        st.channel.members = std::move(members);
        st.unread = unread;
        std::string label = name;
        // A direct conversation has no name and is labelled with its second member. The list must
        // therefore hold the user first and the other person second, both already added, or at()
        // throws.
        if (kind == model::ChannelKind::Dm) label = s.users.at(st.channel.members[1]).name;
        // Taken before push_back, when the size is still the position the new entry will get.
        s.index[st.channel.id] = s.channels.size();
        s.channels.push_back({st, label});
        return st.channel.id;
    };
    channel(0, "general", model::ChannelKind::Public, 3);
    channel(1, "product-design", model::ChannelKind::Public, 4);
    channel(2, "design-review-and-critique-of-the-new-onboarding-flow", model::ChannelKind::Public,
            0);
    channel(3, "leadership", model::ChannelKind::Private, 0);
    channel(4, "", model::ChannelKind::Dm, 2, {ana, ben});
    channel(5, "engineering", model::ChannelKind::Public, 0);
    return s;
}

inline cb::Services services() {
    cb::Services s;
    s.snapshot = workspace;
    s.delay = std::chrono::milliseconds(0);
    // Ignores the query text and calls done before returning, with the same two hits each time.
    s.search = [](QObject*, std::string, std::function<void(cb::Services::Messages)> done) {
        const auto ws = workspace();
        std::vector<model::Message> hits;
        const char* texts[] = {"Let's do a **design** pass on the empty states before Thursday",
                               "The design tokens moved to the new repository, see the readme"};
        for (int i = 0; i < 2; ++i) {
            model::Message m;
            // Picks channels by position: i = 0 gives entry 1 (product-design) and user 1, i = 1
            // gives entry 5 (engineering) and user 3. Reordering the channels in workspace() moves
            // the hits.
            m.channel = ws.channels[static_cast<std::size_t>(1 + i * 4)].state.channel.id;
            m.author = ids::UserId(bytes(1, static_cast<std::uint8_t>(1 + i * 2)));
            m.seq = 10 + i;
            m.text = texts[i];
            hits.push_back(m);
        }
        done(std::move(hits));
    };
    s.browse = [](QObject*, std::function<void(cb::Services::Channels)> done) {
        model::Channel c;
        // Tag 3 gives an id that no channel in the workspace has.
        c.id = ids::ChannelId(bytes(3, 1));
        c.name = "design-system";
        c.member_count = 14;
        done(std::vector{c});
    };
    return s;
}

class Scene : public QWidget {
  public:
    explicit Scene(std::string query) {
        const auto ws = workspace();
        // The current conversation is product-design; the recent ones are the direct conversation,
        // general and leadership, which leave out the current one.
        bar_ = new cb::CommandBar(services(), ws.channels[1].state.channel.id,
                                  {ws.channels[4].state.channel.id, ws.channels[0].state.channel.id,
                                   ws.channels[3].state.channel.id},
                                  {}, nullptr, this);
        bar_->move(kMargin, kMargin);
        bar_->resize(cb::kWidth, bar_->sizeHint().height());
        if (!query.empty()) {
            bar_->input()->setText(QString::fromStdString(query));
            // No event loop runs for the scene here, so pending events are handled by hand. The
            // wait ends at the first hits or after 50 rounds, about 250 ms of sleep, and then goes
            // on without them.
            for (int i = 0; i < 50 && bar_->model().hits().empty(); ++i) {
                QThread::msleep(5);
                QCoreApplication::processEvents();
            }
            // Follows the wait, so the selection moves through the list with the hits in it.
            bar_->jump_group(false);
            bar_->step(1);
        }
        // The query can change the rows and so the wanted height; the size set before typing would
        // no longer fit.
        bar_->resize(cb::kWidth, bar_->sizeHint().height());
    }
    QSize sizeHint() const override {
        return {cb::kWidth + 2 * kMargin, bar_->sizeHint().height() + 2 * kMargin};
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const auto& palette = tamsel::theme::tokens().palette();
        p.fillRect(rect(), palette.bg.color());
        // Laid over the background fill, so the order of the two matters.
        p.fillRect(rect(), palette.scrim.color());
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath frame;
        // Half a pixel outwards puts the one-pixel line just outside the bar: with its left edge
        // at 32 the path runs at 31.5 and the line covers 31 to 32. The bar, painted later as a
        // child, does not cover it.
        frame.addRoundedRect(QRectF(bar_->geometry()).adjusted(-0.5, -0.5, 0.5, 0.5), 10, 10);
        p.fillPath(frame, palette.surface.color());
        p.setPen(QPen(palette.border.color(), 1));
        p.drawPath(frame);
    }

  private:
    static constexpr int kMargin = 32;
    cb::CommandBar* bar_;
};

}  // namespace command_bar_scene
