/*
 * Builds rows of sidebar widgets over hand-made stores, so that several states stand side by side
 * in one widget. sidebar_scene edits one sb::Inputs step by step and calls view_of after each
 * round of edits, so a setting stays in force for the later views until it is changed. Row then
 * owns the finished views and lays them out from left to right. Hovers are noted while the views
 * are built, as pairs of view index and target id, and are played only when the Row is shown.
 */
#include "shots/sidebar_shots.hpp"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QMouseEvent>

#include "ui/sidebar/sidebar_view.hpp"

namespace shots {
namespace sidebar_shots_file {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
namespace sb = tamsel::ui::sidebar;
using tamsel_core::store::Store;

// Fixed rather than read from the system clock, so times given as offsets from it are the same in
// every run. The offsets are milliseconds: kNow - 247'000 is 4 min 7 s earlier.
constexpr std::int64_t kNow = 1'800'000'000'000;

// The same n gives the same id on each call, so scenes can refer to a channel by its number alone.
// The first byte differs from the one in uid, which keeps channel 1 and user 1 apart.
ids::ChannelId cid(std::uint8_t n) {
    return ids::ChannelId(ids::UuidBytes{0x42, n, 0, 0, 0, 0, 0x70, 0, 0x80, n});
}
ids::UserId uid(std::uint8_t n) {
    return ids::UserId(ids::UuidBytes{0x17, n, 0, 0, 0, 0, 0x70, 0, 0x80, n, n});
}

// The counts are stored as given and neither is derived from the other: "engineering" has 12
// unread with 2 mentions, "product-design" 130 of both.
model::ChannelState channel(std::uint8_t n, std::string name, std::uint32_t unread = 0,
                            std::uint32_t mentions = 0, bool muted = false,
                            model::ChannelKind kind = model::ChannelKind::Public) {
    model::ChannelState s;
    s.channel.id = cid(n);
    s.channel.kind = kind;
    s.channel.name = std::move(name);
    s.unread = unread;
    s.mentions = mentions;
    s.muted = muted;
    return s;
}

// The kind follows from the member count, with the own user included: {uid(1), uid(2)} is a Dm,
// {uid(1), uid(2), uid(4)} a Group, and {uid(1)} alone is a Dm too. The name stays empty.
model::ChannelState direct(std::uint8_t n, std::vector<ids::UserId> members,
                           std::uint32_t unread = 0, bool muted = false) {
    auto s = channel(n, "", unread, 0, muted,
                     members.size() > 2 ? model::ChannelKind::Group : model::ChannelKind::Dm);
    // Moved only after members.size() has chosen the kind above; an earlier move would lose the
    // count.
    s.channel.members = std::move(members);
    return s;
}

// Returned by value, so a scene that needs changes calls this again and edits its own store.
Store workspace() {
    Store store;
    const std::vector<std::pair<std::string, std::pair<std::string, std::string>>> people = {
        {"Ana Lima", {"", ""}},     {"Ben Ortiz", {"In a meeting", "\U0001F4C5"}},
        {"Chloe Martin", {"", ""}}, {"Dev Patel", {"Out sick", "\U0001F912"}},
        {"Emre Berg", {"", ""}},
    };
    for (std::size_t i = 0; i < people.size(); ++i) {
        model::User u;
        u.id = uid(static_cast<std::uint8_t>(i + 1));
        u.name = people[i].first;
        u.status_text = people[i].second.first;
        u.status_emoji = people[i].second.second;
        store.users[u.id] = u;
    }
    // store.me is a copy of user 1, so the status set on it is written back into users; otherwise
    // the two records of the same person would disagree.
    store.me = store.users[uid(1)];
    store.me->status_text = "Reviewing the launch plan";
    store.me->status_emoji = "\U0001F680";
    store.users[uid(1)] = *store.me;
    store.workspace = "Northwind Studio";
    for (auto s :
         {channel(1, "general", 4), channel(2, "random"), channel(3, "product-design", 130, 130),
          channel(4, "engineering", 12, 2), channel(5, "releases", 9, 0, true),
          channel(6, "leadership", 0, 0, false, model::ChannelKind::Private),
          channel(7, "a-project-channel-with-a-name-far-too-long-for-the-sidebar"),
          channel(8, "support", 2), direct(9, {uid(1), uid(2)}, 3), direct(10, {uid(1), uid(3)}),
          direct(11, {uid(1), uid(2), uid(4)}, 1), direct(12, {uid(1), uid(4)}, 5, true),
          direct(13, {uid(1), uid(5)}, 0, true), direct(14, {uid(1)})})
        store.channels.upsert(s);
    // A call entry with no participants yet; the Huddle scene fills in its own.
    store.calls[cid(4)] = {};
    for (int i = 0; i < 7; ++i) {
        model::InboxItem item;
        item.key = std::to_string(i);
        // Items 0 to 2 are threads and 3 to 6 mentions, so 3 of one kind and 4 of the other.
        item.kind = i < 3 ? model::InboxKind::Thread : model::InboxKind::Mention;
        store.inbox.push_back(item);
    }
    for (int i = 0; i < 1234; ++i) store.drafts[std::string("d").append(std::to_string(i))] = {};
    return store;
}

// The view has no parent here, so the caller owns it. The height passed in is read back by Row to
// find its own height.
std::unique_ptr<sb::SidebarView> view_of(const Store& store, const sb::Inputs& in, int height) {
    auto view = std::make_unique<sb::SidebarView>(nullptr);
    view->resize(sb::kColumnWidth, height);
    view->set_model(sb::build(store, in));
    return view;
}

// Plays a mouse move over the centre of the target with this id. Nothing happens if the view has
// no such target in its current state.
void hover(sb::SidebarView& view, const QString& id) {
    const auto* target = view.hits().find(id);
    if (!target) return;
    const QPoint at = target->rect.center().toPoint();
    QWidget* w = view.childAt(at);
    // childAt gives null where no child widget covers the point; the view itself then takes the
    // event.
    if (!w) w = &view;
    // Qt expects the position in the receiver's own coordinates, while the target's centre is in
    // those of the view.
    const QPoint local = w->mapFrom(&view, at);
    QMouseEvent move(QEvent::MouseMove, local, w->mapToGlobal(local), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    // sendEvent delivers before it returns, so an event on the stack is enough.
    QCoreApplication::sendEvent(w, &move);
}

// Sidebars side by side, each in its own state.
class Row : public QWidget {
  public:
    explicit Row(std::vector<std::unique_ptr<sb::SidebarView>> views) : views_(std::move(views)) {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        // addWidget makes the Row the Qt parent of each view, although views_ still owns them.
        for (auto& v : views_) layout->addWidget(v.get());
        int height = 0;
        for (auto& v : views_) height = std::max(height, v->height());
        // As wide as the columns together and as tall as the tallest view: three views give 3 *
        // kColumnWidth.
        setFixedSize(sb::kColumnWidth * static_cast<int>(views_.size()), height);
    }
    ~Row() override {
        // Undoes the Qt parenting before views_ deletes the views, so that only the unique_ptrs
        // own them at that point.
        for (auto& v : views_) v->setParent(nullptr);
    }
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        // Each index must be within views_, as it isn't checked here.
        for (auto& [index, id] : hovers_) hover(*views_[index], id);
    }
    // Filled in by sidebar_scene after construction, and needed before the first show.
    std::vector<std::pair<std::size_t, QString>> hovers_;

  private:
    std::vector<std::unique_ptr<sb::SidebarView>> views_;
};

}  // namespace sidebar_shots_file

std::unique_ptr<QWidget> sidebar_scene(SidebarScene scene) {
    using namespace sidebar_shots_file;
    const Store store = workspace();
    sb::Inputs in;
    in.now = kNow;
    in.current = cid(1);
    std::vector<std::unique_ptr<sb::SidebarView>> views;
    std::vector<std::pair<std::size_t, QString>> hovers;
    switch (scene) {
        case SidebarScene::Full: {
            in.release = tamsel_core::account::AppRelease{"2.4.0", 311, "https://tamsel.test/get"};
            views.push_back(view_of(store, in, 820));
            hovers.emplace_back(0, QStringLiteral("update-card"));
            // The release is dropped again, so the update card's input exists for the first view
            // only.
            in.release.reset();
            in.current = cid(9);
            in.home_shown = false;
            views.push_back(view_of(store, in, 820));
            hovers.emplace_back(1,
                                QStringLiteral("ch-") + QString::fromStdString(cid(2).to_string()));
            // The conversation chosen above, cid(9), stays current in this third view as well.
            in.home_shown = true;
            in.home_tab = 0;
            views.push_back(view_of(store, in, 820));
            break;
        }
        case SidebarScene::Collapsed: {
            in.collapsed = {sb::Section::Channels};
            views.push_back(view_of(store, in, 620));
            hovers.emplace_back(0, QStringLiteral("sec-channels"));
            in.collapsed = {sb::Section::Channels, sb::Section::Direct};
            in.current = cid(2);
            views.push_back(view_of(store, in, 620));
            hovers.emplace_back(1, QStringLiteral("sec-channels-add"));
            break;
        }
        case SidebarScene::Huddle: {
            Store s = workspace();
            // Six entries for five users: uid(2) is in the list twice.
            s.calls[cid(4)].participants = {uid(2), uid(3), uid(4), uid(5), uid(1), uid(2)};
            s.calls[cid(9)].participants = {uid(1), uid(2)};
            auto person = [](std::uint8_t n, bool speaking = false, bool hand = false) {
                tamsel::call::Person p;
                p.user = uid(n);
                p.speaking = speaking;
                p.hand = hand;
                return p;
            };
            tamsel::ui::huddle::CallView alone;
            alone.channel = cid(4);
            alone.people = {person(1)};
            // A huddle with just the own user, 4 min 7 s old. The two states below start as copies
            // of it.
            alone.started_at = kNow - 247'000;
            in.clock = {kNow, {}};
            in.call = alone;
            views.push_back(view_of(s, in, 760));
            hovers.emplace_back(0, QStringLiteral("huddle-share"));

            auto many = alone;
            many.channel = cid(9);
            // The workspace has five users, so users 2, 3 and 4 come twice to make eight people.
            many.people = {person(1, true),
                           person(2, false, true),
                           person(3, true),
                           person(4),
                           person(5, false, true),
                           person(2),
                           person(3),
                           person(4)};
            many.screens = {tamsel::call::Screen{"Ben Ortiz", std::nullopt}};
            // 3'723 seconds is 1 h 2 min 3 s, a duration that reaches into hours.
            many.started_at = kNow - 3'723'000;
            many.mic = false;
            many.camera = true;
            in.call = many;
            views.push_back(view_of(s, in, 760));
            hovers.emplace_back(1, QStringLiteral("huddle-view-screen"));

            // Copied from alone and not from many, so the screens, microphone and camera set above
            // don't carry over.
            auto failed = alone;
            failed.channel = cid(11);
            failed.status = tamsel::call::Status::failed("the media server is unreachable");
            failed.people.push_back(person(2));
            failed.sharing = true;
            in.call = failed;
            in.stage = true;
            views.push_back(view_of(s, in, 760));
            break;
        }
        case SidebarScene::MeCard: {
            // One view per entry. The last four share status 1 and differ by the edits to s.me
            // below, with the final one left unedited.
            const auto statuses = std::vector<std::uint8_t>{0, 3, 1, 1, 1, 1};
            for (std::size_t i = 0; i < statuses.size(); ++i) {
                Store s = workspace();
                s.channels.clear();
                in.status = statuses[i];
                // Three hours ahead of kNow, so the pause is still running at the scene's time.
                if (i == 2) s.me->dnd_until = kNow + 3 * 3'600'000;
                if (i == 3) s.me->status_text.clear(), s.me->status_emoji.clear();
                // The emoji stays here, unlike in the case above, which clears both.
                if (i == 4) s.me->status_text.clear();
                // The channels were cleared, so cid(1) would point to a channel this store no
                // longer has.
                in.current.reset();
                views.push_back(view_of(s, in, 420));
            }
            break;
        }
    }
    auto row = std::make_unique<Row>(std::move(views));
    row->hovers_ = std::move(hovers);
    return row;
}

}  // namespace shots
