/*
 * Builds the settings view, a hand-painted sidebar beside a scrolling pane, and carries each
 * change the person makes to where it is kept. Rendering runs one way: rerender() copies the
 * preferences and the signed-in user, has the pane lay itself out, asks for a repaint and emits
 * rendered(). Preference changes are applied before change() returns, while schedule and profile
 * changes are spawned as requests whose callbacks render again. Painting, mouse handling, keyboard
 * targets and click() each rebuild the sidebar's targets through sidebar_targets(), so they agree
 * on its geometry. Whether client_ is set decides if the Account section and the requests are
 * available.
 */
#include "ui/settings/settings.hpp"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <boost/asio/awaitable.hpp>

#include "app/app.hpp"
#include "app/theme.hpp"
#include "platform/desktop.hpp"
#include "platform/menu_bar.hpp"
#include "session/session.hpp"
#include "ui/change_queue.hpp"
#include "ui/icon.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/markup/line_text.hpp"
#include "ui/settings/pane.hpp"
#include "ui/spawn.hpp"

namespace tamsel::ui::settings {
namespace {

using tamsel_core::client::Client;
using tamsel_core::client::ClientError;
using tamsel_core::client::Outcome;

constexpr double kSidebarPadTop = 32;
constexpr double kSidebarPadX = 8;
constexpr double kItemHeight = 30;
constexpr double kItemGap = 2;

struct SectionItem {
    Section section;
    const char* label;
    const char* icon;
};
// The order here is the order in the sidebar. A label doubles as the id of its hit target, and
// paintEvent() finds the item again by it, so labels have to be unique.
constexpr SectionItem kSections[] = {
    {Section::General, "General", "icons/settings.svg"},
    {Section::Notifications, "Notifications", "icons/bell.svg"},
    {Section::Account, "Account", "icons/circle-user.svg"},
};

// Cuts the answer down to a flag, for requests whose caller only needs to draw again from the
// Store. The call is taken by value so that it lives in the coroutine's frame until it is awaited.
boost::asio::awaitable<bool> succeeded(ProfileCall call) {
    const Outcome<model::User> answer = co_await std::move(call);
    co_return answer.ok();
}

// None when the profile was saved; else why not, in the server's words where it gave some.
boost::asio::awaitable<std::optional<std::string>> refusal_of(ProfileCall call) {
    const Outcome<model::User> answer = co_await std::move(call);
    if (answer.ok()) co_return std::nullopt;
    std::string words;
    const auto& e = answer.error();
    if (e.kind == ClientError::Kind::Rpc && e.rpc) {
        // The kinds of refusal are distinct types and not all need to have a message. The check is
        // made for each type as the lambda is compiled; a type without the field leaves the words
        // empty.
        std::visit(
            [&words](const auto& refusal) {
                if constexpr (requires { refusal.message; }) words = refusal.message;
            },
            *e.rpc);
    }
    // An empty string still means that the save failed, only without words to show. Callers test
    // the optional itself for failure, so this must not turn into nullopt.
    co_return words;
}

const theme::Palette& colours() {
    return theme::Appearance::global().palette();
}

}  // namespace

ProfileCall engine_set_dnd_schedule(Client client, std::optional<model::DndSchedule> schedule) {
    co_return co_await client.set_dnd_schedule(schedule);
}

ProfileCall engine_update_profile(Client client, std::optional<std::string> name,
                                  std::optional<std::string> status_text) {
    co_return co_await client.update_profile(std::move(name), std::move(status_text));
}

Settings::Settings(std::optional<Client> client, QWidget* parent, Options options)
    : QWidget(parent), client_(std::move(client)), options_(std::move(options)) {
    setObjectName(QStringLiteral("settings"));
    setMouseTracking(true);
    // Only hooks the caller left empty get a default, and the rest of the class then calls them
    // without checking. read_store is the exception: it may stay empty, and read() tests for it.
    if (!options_.set_menu_bar_visible)
        options_.set_menu_bar_visible = platform::menu_bar::set_visible;
    if (!options_.set_menu_bar_unread)
        options_.set_menu_bar_unread = platform::menu_bar::set_unread;
    if (!options_.notification_settings) {
        options_.notification_settings = []() -> std::optional<std::string> {
            const auto launch = platform::desktop::notification_settings();
            if (!launch) return std::nullopt;
            return launch->name;
        };
    }
    if (!options_.open_notification_settings) {
        options_.open_notification_settings = [] {
            platform::desktop::open_notification_settings();
        };
    }
    if (!options_.set_dnd_schedule) options_.set_dnd_schedule = engine_set_dnd_schedule;
    if (!options_.update_profile) options_.update_profile = engine_update_profile;
    // Has to follow the defaults above, since calling an empty std::function throws.
    notification_settings_ = options_.notification_settings();

    area_ = new QScrollArea(this);
    area_->setObjectName(QStringLiteral("settings-pane"));
    area_->setFrameShape(QFrame::NoFrame);
    area_->setWidgetResizable(true);
    area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes through the pane's controls, not to the scrolling area around them.
    area_->setFocusPolicy(Qt::NoFocus);
    // Made before the inputs and the button because they are its children. The scroll area takes
    // ownership of the pane, so they are all deleted with it.
    pane_ = new Pane(*this);
    area_->setWidget(pane_);
    auto* layout = new QHBoxLayout(this);
    // The left margin keeps the scroll area off the sidebar's strip, which this widget paints and
    // takes mouse events for itself.
    layout->setContentsMargins(kSidebarWidth, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(area_, 1);

    name_ = new QLineEdit(pane_);
    name_->setObjectName(QStringLiteral("settings-name"));
    name_->setPlaceholderText(QStringLiteral("Your name"));
    name_->setAccessibleName(QStringLiteral("Name"));
    status_ = new QLineEdit(pane_);
    status_->setObjectName(QStringLiteral("settings-status"));
    status_->setPlaceholderText(QStringLiteral("What are you up to?"));
    status_->setAccessibleName(QStringLiteral("Status"));
    for (QLineEdit* input : {name_, status_}) {
        input->setFont(theme::pixel_font(markup::sans_family(), 13));
        input->setTextMargins(4, 0, 4, 0);
        input->hide();
        // Only what the person types clears the note; a value the program sets does not.
        connect(input, &QLineEdit::textEdited, this, [this] {
            if (!note_) return;
            note_.reset();
            rerender();
        });
        // Enter saves here and losing the focus saves through eventFilter(). Once the Store holds
        // the new value, the comparison in save_profile() keeps the second of the two from sending
        // it again.
        connect(input, &QLineEdit::returnPressed, this,
                [this, input] { save_profile(input == name_); });
        input->installEventFilter(this);
    }
    sign_out_ = small_button(colours(), QStringLiteral("settings-sign-out"),
                             QStringLiteral("Sign out"), SmallButtonKind::Plain, pane_);
    sign_out_->hide();
    connect(sign_out_, &SmallButton::clicked, this, &Settings::sign_out);

    connect(&theme::Appearance::global(), &theme::Appearance::changed, this, [this] {
        sign_out_->set_palette(colours());
        rerender();
    });
    if (client_) {
        std::optional<model::User> me;
        // The user is copied out and the inputs are filled after the reader has returned, so no
        // widget work happens while the Store is being read.
        read([&](const tamsel_core::store::Store& store) { me = store.me; });
        if (me) fill_inputs(*me);
        // The quiet hours and the header follow the signed-in user in the Store.
        changes_ = ChangeQueue::make(this, [this](const ChangeSet& changes) {
            if (changes.contains(tamsel_core::client::Change::people())) rerender();
        });
        changes_->listen(*client_);
    }
    rerender();
}

// The child widgets are deleted by ~QWidget, which runs after this class's own members are gone.
// Events and signals from the inputs must no longer lead back here by then.
Settings::~Settings() {
    // A field that loses the focus while the window goes would save into a view half gone.
    for (QLineEdit* input : {name_, status_}) {
        input->removeEventFilter(this);
        input->disconnect(this);
    }
}

// A given read_store wins over the client's Store. With neither, the reader is not run at all, so
// callers set their result to a sensible empty value first. The reference is meant for the length
// of the call: copy what is needed out of it.
void Settings::read(const std::function<void(const tamsel_core::store::Store&)>& reader) const {
    if (options_.read_store) return options_.read_store(reader);
    if (!client_) return;
    const auto store = client_->store();
    reader(*store);
}

Snapshot Settings::copy_snapshot() const {
    Snapshot shot;
    shot.prefs = prefs::get();
    // Tested even when read_store is given: without a client the snapshot has no user and an empty
    // workspace name.
    if (client_) {
        read([&](const tamsel_core::store::Store& store) {
            shot.me = store.me;
            shot.workspace = store.workspace;
        });
    }
    return shot;
}

void Settings::fill_inputs(const model::User& me) {
    // Set so that later renders leave the inputs alone; otherwise any change to the people in the
    // Store would overwrite what the person is typing.
    filled_ = true;
    name_->setText(QString::fromStdString(me.name));
    status_->setText(QString::fromStdString(me.status_text));
    // Setting the text leaves the cursor at its end, which would scroll a long value so that its
    // beginning is hidden.
    name_->setCursorPosition(0);
    status_->setCursorPosition(0);
}

std::vector<Section> Settings::sections() const {
    std::vector<Section> out = {Section::General, Section::Notifications};
    // The same condition as in sidebar_targets(); the two must change together, or this list and
    // the drawn sidebar differ.
    if (client_) out.push_back(Section::Account);
    return out;
}

void Settings::set_section(Section section) {
    if (section == Section::Account && !client_) return;
    // Choosing the current section again keeps the scroll position.
    if (section == section_) return;
    section_ = section;
    rerender();
    area_->verticalScrollBar()->setValue(0);
}

void Settings::rerender() {
    // Replaces the snapshot as a whole. snapshot() hands out a reference to it, so a value read
    // through that before a render may be different, or none, afterwards.
    shot_ = copy_snapshot();
    // The user may become known only after the window opened: the inputs are filled once.
    if (!filled_ && client_ && shot_.me) fill_inputs(*shot_.me);
    pane_->lay_out();
    update();
    Q_EMIT rendered();
}

// Preferences.

void Settings::change(const std::function<void(prefs::Prefs&)>& change) {
    // Comes first because the appearance worked out below depends on the stored preference.
    prefs::update(change);
    // The environment's override, the stored appearance and the desktop's decide the colours;
    // applying repaints every window, so that the density shows everywhere too.
    theme::apply(theme::window_appearance());
    rerender();
}

void Settings::flip_menu_bar() {
    change([](prefs::Prefs& p) { p.menu_bar = !p.menu_bar; });
    // Reads the stored value back, so the item follows what change() left there. With no client
    // the count below stays 0.
    options_.set_menu_bar_visible(prefs::get().menu_bar);
    // The count the session shows in the dock badge, so that the item and the badge agree.
    std::uint32_t waiting = 0;
    if (client_) {
        read([&](const tamsel_core::store::Store& store) {
            waiting = session::unread_total(store);
        });
    }
    options_.set_menu_bar_unread(waiting);
}

// Quiet hours: the Store holds them; each change is a request, and the answer redraws.

std::optional<model::DndSchedule> Settings::schedule() const {
    // None covers three cases alike: no client, no user known yet, and quiet hours switched off.
    std::optional<model::DndSchedule> out;
    if (!client_) return out;
    read([&](const tamsel_core::store::Store& store) {
        if (store.me) out = store.me->dnd_schedule;
    });
    return out;
}

void Settings::toggle_quiet_hours() {
    const auto current = schedule();
    // Switching off drops the hours, so switching on again starts from kDefaultQuietHours and not
    // from the earlier times.
    set_schedule(current ? std::nullopt : std::optional<model::DndSchedule>(kDefaultQuietHours));
}

// The target is the new time itself in minutes after midnight, not a difference. With 1080 to 540
// stored, (true, 1110) moves the start from 18:00 to 18:30 and leaves the end and the days. Does
// nothing while quiet hours are off.
void Settings::step_quiet_hours(bool start, std::uint16_t target) {
    auto current = schedule();
    if (!current) return;
    (start ? current->start : current->end) = target;
    set_schedule(current);
}

void Settings::pick_days(std::uint8_t days) {
    auto current = schedule();
    if (!current) return;
    // Replaces the whole mask instead of switching one day: passing kEveryDay turns a stored 0x1f
    // into 0x7f. The hours are sent along unchanged.
    current->days = days;
    set_schedule(current);
}

void Settings::set_schedule(std::optional<model::DndSchedule> schedule) {
    if (!client_) return;
    // Whatever the answer, the card then shows the schedule the Store holds.
    spawn(this, *client_, succeeded(options_.set_dnd_schedule(*client_, schedule)),
          [this](bool) { rerender(); });
    // Draws without waiting for the answer, and so also when the request could not be started and
    // no callback will follow.
    rerender();
}

// Profile.

void Settings::save_profile(bool is_name) {
    if (!client_) return;
    const QLineEdit* input = is_name ? name_ : status_;
    // Spaces at the ends do not count as a change: " Ada " over a stored "Ada" sends nothing. The
    // input itself keeps the text as typed.
    const std::string value = input->text().trimmed().toStdString();
    std::optional<model::User> me;
    read([&](const tamsel_core::store::Store& store) { me = store.me; });
    // With no user known there is nothing to compare with, and the request goes out.
    if (me && value == (is_name ? me->name : me->status_text)) return;
    // A name is never cleared; an empty status clears the status line.
    if (is_name && value.empty()) return;
    // Exactly one of the two holds a value. An empty status is a present, empty string, which is
    // different from nullopt.
    auto name = is_name ? std::optional<std::string>(value) : std::nullopt;
    auto status = is_name ? std::nullopt : std::optional<std::string>(value);
    // Takes what refusal_of() answers: nullopt gives "Saved", an empty string gives "Couldn't
    // save", and a refusal with words adds them after a colon.
    const auto shown = [this](std::optional<std::string> refused) {
        note_ = QString::fromLatin1(refused ? kNotSaved : kSaved);
        // The server's own words after it, on the note's one line.
        if (refused && !refused->empty())
            *note_ += QStringLiteral(": ") + markup::clean_line(*refused);
        rerender();
    };
    // When the request does not start, the callback will not run, so the failure is shown by hand
    // with no words.
    if (!spawn(this, *client_,
               refusal_of(options_.update_profile(*client_, std::move(name), std::move(status))),
               shown))
        shown(std::string());
}

void Settings::sign_out() {
    // The inputs lose the focus as the window closes: nothing saves for an account that ended.
    client_.reset();
    app::sign_out(std::nullopt);
}

bool Settings::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == name_ || watched == status_) && event->type() == QEvent::FocusOut) {
        // A context menu of the input takes the focus only for a moment.
        if (static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason)
            save_profile(watched == name_);
    }
    // The focus event is only observed. Passing it on lets the input do its own work on losing the
    // focus.
    return QWidget::eventFilter(watched, event);
}

// The sidebar.

void Settings::sidebar_targets(hit::Registry& out) {
    // The rows are 30 high with a gap of 2, so their tops lie at 32, 64 and 96; each is 200 - 2 *
    // 8 = 184 wide. A skipped section does not advance y and leaves no hole.
    double y = kSidebarPadTop;
    for (const auto& item : kSections) {
        if (item.section == Section::Account && !client_) continue;
        hit::Target t;
        t.id = QString::fromLatin1(item.label);
        t.rect = QRectF(kSidebarPadX, y, kSidebarWidth - 2 * kSidebarPadX, kItemHeight);
        t.cursor = Qt::PointingHandCursor;
        t.activate = [this, section = item.section] { set_section(section); };
        t.name = t.id;
        t.role = hit::Role::Choice;
        t.checked = item.section == section_;
        out.add(std::move(t));
        y += kItemHeight + kItemGap;
    }
}

void Settings::paintEvent(QPaintEvent*) {
    const theme::Palette pal = colours();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), pal.bg.color());
    p.fillRect(QRect(0, 0, kSidebarWidth, height()), pal.bg_muted.color());
    p.fillRect(QRect(kSidebarWidth - 1, 0, 1, height()), pal.border.color());
    hit::Registry items;
    sidebar_targets(items);
    const QFont font = theme::pixel_font(markup::sans_family(), 13, 500);
    for (const auto& t : items.all()) {
        // The result is used without a check against the end. That holds because the targets come
        // from sidebar_targets(), which takes their ids from this same table.
        const auto* item = std::find_if(std::begin(kSections), std::end(kSections),
                                        [&](const SectionItem& s) { return t.id == s.label; });
        const bool current = item->section == section_;
        if (current || t.id == hovered_) {
            QPainterPath path;
            path.addRoundedRect(t.rect, theme::kRadius, theme::kRadius);
            // The current section keeps its selection colour under the pointer too.
            p.fillPath(path, current ? pal.selection.color() : pal.hover.color());
        }
        const double icon_y = t.rect.center().y() - kIconPx / 2;
        paint_icon(p, QRectF(t.rect.left() + 8, icon_y, kIconPx, kIconPx), item->icon,
                   pal.text_secondary.color());
        p.setFont(font);
        p.setPen(pal.text.color());
        p.drawText(t.rect.adjusted(8 + kIconPx + 8, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter,
                   t.id);
    }
    // There are no keyboard targets before order_keys() has run once. They are painted last so
    // that their marks lie over the row fills.
    if (keys_) keys_->paint(p, theme::kRadius);
}

void Settings::order_keys() {
    if (!keys_) keys_ = new focus::Targets(*this);
    hit::Registry items;
    sidebar_targets(items);
    // Synced before chain() is read, so that the tab order matches the sections listed now, with
    // or without Account.
    keys_->sync(items);
    std::vector<QWidget*> all = keys_->chain();
    for (QWidget* w : pane_->keys().chain()) all.push_back(w);
    focus::chain(all);
}

void Settings::mouseMoveEvent(QMouseEvent* event) {
    hit::Registry items;
    sidebar_targets(items);
    const auto* t = items.at(event->position());
    setCursor(t ? t->cursor : Qt::ArrowCursor);
    const QString id = t ? t->id : QString();
    // Mouse tracking is on, so moves arrive without a button held; the sidebar is repainted only
    // when the pointer enters another row or leaves them.
    if (id != hovered_) {
        hovered_ = id;
        update();
    }
}

void Settings::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    hit::Registry items;
    sidebar_targets(items);
    clicks_.press(items, event->position());
}

void Settings::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    hit::Registry items;
    // Built anew, not kept from the press. Matching the two events cannot rest on pointers to
    // targets, since the registry of the press is gone.
    sidebar_targets(items);
    clicks_.release(items, event->position());
}

void Settings::leaveEvent(QEvent*) {
    if (hovered_.isEmpty()) return;
    hovered_.clear();
    update();
}

hit::Registry Settings::targets() {
    hit::Registry all;
    sidebar_targets(all);
    // The offset is where the pane's origin lies in this widget now. It includes the scroll
    // position, so a registry built before scrolling no longer fits.
    all.add_all(pane_->targets(), QPointF(pane_->mapTo(this, QPoint(0, 0))));
    return all;
}

bool Settings::click(const QString& id) {
    // find() points into this registry, which therefore has to stay alive while the target is in
    // use. A target without an action counts as not clicked.
    const hit::Registry all = targets();
    const auto* t = all.find(id);
    if (!t || !t->activate) return false;
    const auto activate = t->activate;
    activate();
    return true;
}

}  // namespace tamsel::ui::settings
