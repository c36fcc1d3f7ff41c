/*
 * Makes dialogs in chosen states and lists them by name in `dialog_scenes`. A builder creates a
 * Scene with its store, gives the dialog a reader over that store, and brings it into its state
 * through the dialog's own inputs, clicks and submits. Where an answer comes back later, `settle`
 * keeps events running until it is there. `hold` comes last, because it takes over the dialog and
 * fixes the scene's size from it. The screen picker needs no store and is returned without the
 * frame.
 */
#include "shots/dialog_shots.hpp"

#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>
#include <QThread>

#include "app/theme.hpp"
#include "shots/composer_shots.hpp"
#include "shots/scene_store.hpp"
#include "ui/bookmarks/bookmark_editor.hpp"
#include "ui/clock/zone.hpp"
#include "ui/group_editor/group_editor.hpp"
#include "ui/huddle/screen_picker.hpp"
#include "ui/invite/invite.hpp"
#include "ui/new_channel/new_channel.hpp"
#include "ui/status/status_editor.hpp"

namespace tamsel::shots {
namespace dialog_shots_file {

namespace s = tamsel::session;

constexpr SceneIds kIds{14, 37};
// Person 0, Ana, is the one signed in; numbers up to 11 have a user in the store.
ids::UserId person(int n) {
    return kIds.person(n);
}

const char* const kPeople[] = {"Ana Alves",   "Ben Okafor",   "Chloé Martin", "Dario Rossi",
                               "Elif Kaya",   "Femi Adeyemi", "Greta Lind",   "Hiro Tanaka",
                               "Ines Duarte", "Jonas Berg",   "Kofi Mensah",  "lena vogel"};

// A scrim with the overlay's frame, the dialog inside it.
class Scene : public QWidget {
  public:
    Scene() {
        const std::int64_t now = ui::clock::Local::system().now_ms();
        for (int i = 0; i < 12; ++i) {
            model::User u;
            u.id = person(i);
            u.name = kPeople[i];
            // The part before the first space, with its capital kept: "Greta Lind" gives "Greta".
            u.handle = std::string(kPeople[i]).substr(0, std::string(kPeople[i]).find(' '));
            store_.users[u.id] = u;
        }
        store_.workspace = "Northwind";
        auto& ana = store_.users[person(0)];
        ana.dnd_schedule = model::DndSchedule{18 * 60, 9 * 60, 0x1f};
        store_.users[person(3)].dnd_until = now + 90 * kMinute;
        // Copies Ana, so it has to come after her schedule is set; a later change to `users` would
        // not show in `me`.
        store_.me = ana;
        model::ChannelState channel;
        // `bookmark` builds this channel id and the bookmark id below again from the same numbers,
        // so they must stay equal in both places.
        channel.channel.id = kIds.make<ids::ChannelId>(3, 1);
        channel.channel.kind = model::ChannelKind::Public;
        channel.channel.name = "product-design";
        channel.bookmarks = {{kIds.make<ids::BookmarkId>(4, 1), "Design system",
                              "https://design.tamsel.test/system", person(0)}};
        store_.channels.upsert(channel);
    }

    // The reader holds `this`, so it works only while the scene lives. Moving the `unique_ptr`
    // that owns the scene does not change the address.
    tamsel::ui::form::StoreReader form_reader() const {
        return [this](const auto& read) { read(store_); };
    }

    // Takes ownership by making the dialog a child. `setParent` hides a widget, so it is shown
    // again, and pending events run so that its layout can settle before the size is read. The
    // scene then gets 25 pixels on each side: a dialog of 400 by 300 makes it 450 by 350. Changes
    // to the dialog after this do not resize the scene.
    void hold(QWidget* dialog) {
        dialog_ = dialog;
        dialog->setParent(this);
        dialog->move(25, 25);
        dialog->show();
        QCoreApplication::processEvents();
        setFixedSize(dialog->width() + 50, dialog->height() + 50);
    }
    QSize sizeHint() const override { return size(); }

    // Public because builders such as `status` change it before they create their dialog.
    Store store_;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto& palette = theme::tokens().palette();
        p.fillRect(rect(), palette.bg_muted.color());
        if (!dialog_) return;
        // One pixel out, then half a pixel in, puts the middle of the one-pixel pen on pixel
        // centres. For a dialog at 25 the line runs at 24.5 and fills pixel 24, sharp and just
        // outside the dialog.
        const QRectF frame = QRectF(dialog_->geometry()).adjusted(-1, -1, 1, 1);
        QPainterPath path;
        path.addRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        p.fillPath(path, palette.surface.color());
        p.setPen(QPen(palette.border.color(), 1));
        p.drawPath(path);
    }

  private:
    QWidget* dialog_ = nullptr;
};

// Lets an engine call's answer come back.
template <class F>
void settle(F&& done) {
    // Tests before it sleeps, so a finished call costs nothing. After 500 rounds of 10 ms, about
    // five seconds, it gives up without telling the caller, and the shot shows whatever state the
    // dialog is in. Events are processed here because the UI thread is not in its event loop
    // meanwhile.
    for (int i = 0; i < 500 && !done(); ++i) {
        QThread::msleep(10);
        QCoreApplication::processEvents();
    }
}

// As typed: the dialog hears of the edit.
void type(QLineEdit* input, const QString& text) {
    // `setText` emits `textChanged` but not `textEdited`, which Qt keeps for edits by the user, so
    // that signal is sent by hand.
    input->setText(text);
    Q_EMIT input->textEdited(text);
}

std::unique_ptr<QWidget> bookmark(bool edit) {
    auto scene = std::make_unique<Scene>();
    ui::bookmarks::Options o;
    o.read_store = scene->form_reader();
    // Stays empty when adding; a value tells the editor which bookmark it edits.
    std::optional<ids::BookmarkId> id;
    s::OverlaySpec::Bookmark start;
    if (edit) {
        id = kIds.make<ids::BookmarkId>(4, 1);
        start = {"https://design.tamsel.test/system", "Design system"};
    }
    auto* d = new ui::bookmarks::BookmarkEditor(offline_client(), kIds.make<ids::ChannelId>(3, 1),
                                                id, start, {}, o);
    if (edit) {
        // The engine has no server here: saving fails, as it would offline.
        d->submit();
        // Waits for the error itself, so that the message is in the dialog before `hold` measures
        // it.
        settle([&] { return d->error().has_value(); });
    }
    scene->hold(d);
    return scene;
}

std::unique_ptr<QWidget> status(bool paused) {
    auto scene = std::make_unique<Scene>();
    static const ui::clock::Local& local = ui::clock::Local::system();
    if (paused) {
        // `me` and the entry in `users` are separate copies, so the status is set on one and
        // written back to the other. Both have to be done before the dialog reads the store.
        auto& me = *scene->store_.me;
        me.status_emoji = "\U0001F3A7";
        me.status_text = "Focusing on the launch deck";
        me.dnd_until = local.now_ms() + 45 * kMinute;
        scene->store_.users[me.id] = me;
    }
    ui::status::Options o;
    o.read_store = scene->form_reader();
    o.local = &local;
    s::OverlaySpec::Status start;
    if (paused) {
        start.emoji = "\U0001F3A7";
        start.text = "Focusing on the launch deck";
        start.lasts.choice = ui::clock::Lasts::Today{};
    }
    scene->hold(new ui::status::StatusEditor(offline_client(), start, {}, o));
    return scene;
}

std::unique_ptr<QWidget> group(bool edit) {
    auto scene = std::make_unique<Scene>();
    ui::group_editor::Options o;
    o.read_store = scene->form_reader();
    s::OverlaySpec::Group start;
    // Empty for a new group. The scene's store holds no groups, so the edited one has its handle,
    // name and members from `start`.
    std::optional<ids::GroupId> id;
    if (edit) {
        id = kIds.make<ids::GroupId>(5, 1);
        start = {"design",
                 "Design team",
                 "Everyone who reviews designs",
                 {person(0), person(2), person(4)}};
    } else {
        start.members = {person(0)};
    }
    auto* d = new ui::group_editor::GroupEditor(offline_client(), id, start, {}, o);
    if (edit) {
        // Clicked before `hold`, so that anything the clicks add to the dialog is part of the
        // measured size.
        d->click("group-person-3");
        d->click("group-delete");
    }
    scene->hold(d);
    return scene;
}

std::unique_ptr<QWidget> new_channel(bool filled) {
    auto scene = std::make_unique<Scene>();
    auto* d = new ui::new_channel::NewChannel(offline_client(), {});
    if (filled) {
        // Typed untidied, with outer spaces, a leading "#", capitals and punctuation, so the shot
        // shows what the dialog makes of such a name.
        type(d->name_input(), "  #Design Crit!! ");
        type(d->description_input(), "Weekly critique of work in progress");
        d->toggle_private();
    }
    scene->hold(d);
    return scene;
}

std::unique_ptr<QWidget> invite(bool made) {
    auto scene = std::make_unique<Scene>();
    ui::invite::Options o;
    o.read_store = scene->form_reader();
    if (made) {
        o.calls = ui::invite::Calls{};
        // Takes the place of the engine's call, as there is no server to make an invite. The
        // lambda captures nothing, which matters for a coroutine: captures live in the lambda
        // object, not in the coroutine's frame.
        o.calls->create = [](std::optional<std::string>, model::Role, std::uint16_t, std::uint16_t)
            -> boost::asio::awaitable<ui::invite::Outcome<tamsel_proto::rpc::Invite>> {
            co_return tamsel_proto::rpc::Invite{
                "https://northwind.tamsel.test/invite/6f1c0b2e9a7d4c1f8e3b5a2d7c9e0f14", 0, true};
        };
    }
    auto* d = new ui::invite::InviteDialog(offline_client(), {}, o);
    if (made) {
        type(d->email_input(), "ben@northwind.test");
        d->submit();
        // The answer needs no network but still arrives through the event loop, so `made` may be
        // empty right after `submit`.
        settle([&] { return d->made().has_value(); });
    } else {
        d->set_role(model::Role::Admin);
    }
    scene->hold(d);
    return scene;
}

}  // namespace dialog_shots_file

namespace dialog_shots_file {

// The screen picker of a desktop without a sharing dialog: two screens and windows whose titles
// are long, right-to-left and empty; the third row chosen.
std::unique_ptr<QWidget> screen_picker() {
    namespace screen = tamsel_media::screen;
    std::vector<screen::Choice> choices;
    const auto add = [&](screen::Choice::Kind kind, std::string title, std::uint32_t width,
                         std::uint32_t height) {
        screen::Choice c;
        c.kind = kind;
        c.title = std::move(title);
        c.width = width;
        c.height = height;
        choices.push_back(std::move(c));
    };
    add(screen::Choice::Kind::screen, "", 2560, 1440);
    add(screen::Choice::Kind::screen, "", 1920, 1080);
    add(screen::Choice::Kind::window, "Huddle in #product-design \u2014 Tamsel", 1280, 800);
    add(screen::Choice::Kind::window,
        "Quarterly planning \u2014 roadmap, hiring, budget and the launch checklist for every team "
        "in the company.txt",
        1100, 760);
    // Right-to-left letters followed by a Latin word, so this title mixes both directions in one
    // row.
    add(screen::Choice::Kind::window,
        "\u05EA\u05DB\u05E0\u05D9\u05EA \u05E2\u05D1\u05D5\u05D3\u05D4 notes", 900, 640);
    add(screen::Choice::Kind::window, "", 640, 480);
    auto picker = std::make_unique<ui::huddle::ScreenPicker>(std::move(choices), [](auto) {});
    // Counts from zero: rows 0 and 1 are the screens, so 2 is the first window.
    picker->select(2);
    return picker;
}

}  // namespace dialog_shots_file

// The entries hold functions, so no dialog is built until its entry is called, and each call makes
// a new one.
std::vector<std::pair<const char*, std::function<std::unique_ptr<QWidget>()>>> dialog_scenes() {
    using namespace dialog_shots_file;
    return {
        {"dialog-bookmark-add", [] { return bookmark(false); }},
        {"dialog-bookmark-edit", [] { return bookmark(true); }},
        {"dialog-status", [] { return status(false); }},
        {"dialog-status-paused", [] { return status(true); }},
        {"dialog-group-new", [] { return group(false); }},
        {"dialog-group-edit", [] { return group(true); }},
        {"dialog-new-channel", [] { return new_channel(false); }},
        {"dialog-new-channel-private", [] { return new_channel(true); }},
        {"dialog-invite", [] { return invite(false); }},
        {"dialog-invite-made", [] { return invite(true); }},
        {"dialog-screen-picker", [] { return screen_picker(); }},
    };
}

}  // namespace tamsel::shots
