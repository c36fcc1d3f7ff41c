/*
 * Turns the Session's current state into what the window shows. A pure function picks the widgets
 * for a row of three places beside the sidebar, and one render step puts them there, then updates
 * the huddle stage, the ring banner and the overlay host. Each changed() of the Session runs that
 * step again from scratch, so there is nothing to keep in step by hand. The views belong to the
 * Session and are only lent to the places, which is why the Session is destroyed before them.
 * Opening a window also points the application's global links at its Session.
 */
#include "ui/shell/main_window.hpp"

#include <algorithm>
#include <vector>

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

#include "app/app.hpp"
#include "app/theme.hpp"
#include "ui/huddle/ring_banner.hpp"
#include "ui/icon.hpp"
#include "ui/keys/key_map.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/overlay/host.hpp"
#include "ui/shell/window_actions.hpp"
#include "ui/sidebar/sidebar_view.hpp"
#include "ui/stage/stage_view.hpp"

namespace tamsel::ui::shell {

// One place of the row that shows at most one view's widget. A widget that leaves it is
// unparented and hidden (its view still owns it); a focus its view asked for while it was
// out of the window is given once it is placed.
class Slot : public QWidget {
  public:
    Slot(const char* name, QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
        setObjectName(QString::fromLatin1(name));
        layout_->setContentsMargins(0, 0, 0, 0);
        layout_->setSpacing(0);
    }
    QWidget* shown() const { return shown_; }
    // True when the widget placed takes a focus its view asked for.
    bool set(QWidget* w) {
        // Most renders change nothing here; returning early leaves the widget, its visibility and
        // its focus untouched.
        if (w == shown_) return false;
        if (shown_) {
            layout_->removeWidget(shown_);
            shown_->hide();
            if (!is_own(shown_)) shown_->setParent(nullptr);
        }
        shown_ = w;
        if (!w) return false;
        // Only a widget outside any parent can have a waiting focus: its focusWidget() is then the
        // child that setFocus() was called on. It is read before the new parent is set and used
        // after show().
        QWidget* asked = w->parentWidget() ? nullptr : w->focusWidget();
        w->setParent(this);
        layout_->addWidget(w);
        w->show();
        if (!asked) return false;
        asked->setFocus(Qt::OtherFocusReason);
        return true;
    }
    // A widget of the window itself, kept here hidden while it is not shown.
    void own(QWidget* w) {
        own_.push_back(w);
        w->setParent(this);
        w->hide();
    }

  private:
    // The window's own pages keep this place as their parent while hidden, so they are deleted
    // with the window.
    bool is_own(QWidget* w) const { return std::find(own_.begin(), own_.end(), w) != own_.end(); }

    QVBoxLayout* layout_;
    // Goes null by itself if a view deletes its widget while it is placed, so the next set() does
    // not touch a dead widget.
    QPointer<QWidget> shown_;
    std::vector<QWidget*> own_;
};

namespace {

using session::Session;
using tamsel_core::client::Client;

// Null when no conversation is current, and also when the current one has no entry in the map;
// layout_of treats both alike.
QWidget* conversation_of(const Session& s) {
    if (!s.current) return nullptr;
    auto it = s.conversations.find(*s.current);
    return it == s.conversations.end() ? nullptr : it->second->widget();
}

// The two quiet states of the main pane: an icon over a line, or the line alone.
class State : public QWidget {
  public:
    State(const char* name, QString text, const char* icon, QWidget* parent)
        : QWidget(parent), text_(std::move(text)), icon_(icon) {
        setObjectName(QString::fromLatin1(name));
    }
    const QString& text() const { return text_; }

  protected:
    void paintEvent(QPaintEvent*) override {
        const auto& pal = theme::tokens().palette();
        QPainter p(this);
        p.fillRect(rect(), pal.bg.color());
        const QFont font = theme::pixel_font(markup::sans_family(), 13);
        const QFontMetricsF metrics(font);
        const double line = metrics.height();
        // Icon, 8 px gap and line are centred as one block. Without an icon, a 16 px line in a 500
        // px high pane starts at (500 - 16) / 2 = 242.
        const double height = icon_ ? kIconPx + 8 + line : line;
        double top = (this->height() - height) / 2;
        if (icon_) {
            paint_icon(p, QRectF((width() - kIconPx) / 2, top, kIconPx, kIconPx), icon_,
                       pal.text_muted.color());
            top += kIconPx + 8;
        }
        p.setFont(font);
        p.setPen(pal.text_muted.color());
        // Elided to leave 8 px free on either side: in a 300 px wide pane the text may take 284
        // px.
        const QString shown = metrics.elidedText(text_, Qt::ElideRight, width() - 16);
        p.drawText(QRectF(0, top, width(), line), Qt::AlignHCenter | Qt::AlignVCenter, shown);
    }

  private:
    QString text_;
    // Only the pointer is kept, so the name must outlive the widget, as a string literal does;
    // null means no icon.
    const char* icon_;
};

}  // namespace

// Reads the record and changes nothing, so the same Session state gives the same layout. The list
// is settled first because the choice of pane and side panel depends on which list, if any, is
// shown.
Layout layout_of(const Session& s) {
    Layout out;
    const bool stage = s.call && s.stage;
    enum class List { None, Directory, Search, Home } list = List::None;
    if (!stage) {
        // Each list needs both its view and its flag. A flag set without a view falls through to
        // the next list, so the column is not reserved for something that cannot be drawn.
        if (s.directory && s.directory_shown) {
            list = List::Directory;
            out.list = s.directory->widget();
        } else if (s.search && s.search_shown) {
            list = List::Search;
            out.list = s.search->widget();
        } else if (s.home && s.home_shown) {
            list = List::Home;
            out.list = s.home->widget();
        }
    }
    QWidget* conversation = conversation_of(s);
    if (list == List::Directory) {
        // The directory never stands beside a conversation: the two would share the keys.
        out.pane = s.directory->shows_page() ? Pane::None : Pane::Empty;
    } else if (stage && conversation) {
        // While the stage is up no list was chosen, so a stage without a conversation passes the
        // branches below and ends as Waiting.
        out.pane = Pane::Stage;
    } else if (list != List::None && s.thread) {
        out.pane = Pane::View;
        out.main = s.thread->widget();
    } else if (list == List::Home && !s.home_target) {
        // Applies to the home lists alone. Search with no thread open goes on to the next branch:
        // results in the list column, the current conversation in the main pane.
        out.pane = Pane::Empty;
    } else if (conversation) {
        out.pane = Pane::View;
        out.main = conversation;
    } else {
        out.pane = Pane::Waiting;
    }
    // A thread opened from a list takes the main pane; the details never stand beside a list.
    if (list == List::None && !stage) {
        // One widget at most stands at the side. With both a thread and the details open, the
        // thread is shown and the details wait until it closes.
        if (s.thread) {
            out.side = s.thread->widget();
        } else if (s.details) {
            out.side = s.details->widget();
        }
    }
    return out;
}

MainWindow::MainWindow(const Client& client, std::unique_ptr<session::ViewFactory> factory,
                       QWidget* parent, session::Hooks hooks)
    : QWidget(parent),
      list_(new Slot("list-column", this)),
      main_(new Slot("main-pane", this)),
      side_(new Slot("side-panel", this)),
      empty_(new State("shell-empty", QStringLiteral("Pick something from the list"),
                       "icons/inbox.svg", nullptr)),
      waiting_(new State("shell-waiting", QStringLiteral("Connecting\u2026"), nullptr, nullptr)),
      stage_(new stage::StageView(nullptr)),
      row_(new QHBoxLayout(this)) {
    setObjectName(QStringLiteral("shell"));
    setMinimumSize(kMinWidth, kMinHeight);
    // These three are made without a parent; own() gives them one and hides them until render
    // picks one.
    main_->own(empty_);
    main_->own(waiting_);
    main_->own(stage_);
    side_->setFixedWidth(kSidePanelWidth);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(0);
    // Made before the sidebar, which is built on a reference to it.
    session_ = new Session(client, std::move(factory), this, std::move(hooks));
    sidebar_ = sidebar::make_sidebar(*session_, this);
    row_->addWidget(sidebar_);
    row_->addWidget(list_);
    // The only stretch in the row at first, so the main pane takes the width the other places
    // leave.
    row_->addWidget(main_, 1);
    row_->addWidget(side_);
    list_->hide();
    side_->hide();

    // The banner and the overlay host are children of the window but not of the row, so they lie
    // over the panes instead of taking width from them.
    banner_ = new huddle::RingBanner(this);
    connect(banner_, &huddle::RingBanner::declined, this,
            [this](const tamsel_proto::ids::ChannelId& channel) {
                // The engine forgets the ring at once; the window need not wait for the server.
                session_->client().decline_call(channel);
                render();
            });
    connect(
        banner_, &huddle::RingBanner::joined, this,
        [this](const tamsel_proto::ids::ChannelId& channel) { session_->join_huddle(channel); });
    host_ = new overlay::Host(this);
    connect(host_, &overlay::Host::scrim_pressed, this, [this] { session_->dismiss_overlay(); });

    // Connected only now, because render uses the banner and the host and both must exist by then.
    connect(session_, &Session::changed, this, &MainWindow::render);
    // Colours are read when painting, so a new appearance needs a repaint but no new layout.
    connect(&theme::Appearance::global(), &theme::Appearance::changed, this, [this] { update(); });
    render();
}

MainWindow::~MainWindow() {
    // The views go first, with their widgets, while the places holding them still exist.
    delete session_;
    session_ = nullptr;
}

QWidget* MainWindow::list_view() const {
    return list_->shown();
}

// The main place also holds the window's own pages, which are not views, so the pane is checked
// before its widget is given out.
QWidget* MainWindow::main_view() const {
    return shown_.pane == Pane::View ? main_->shown() : nullptr;
}

QWidget* MainWindow::side_view() const {
    return side_->shown();
}

void MainWindow::render() {
    // Null only once the destructor has deleted the Session; the constructor sets it before it
    // connects or calls render.
    if (!session_) return;
    const auto& s = *session_;
    const Layout layout = layout_of(s);
    // Moving a widget between places takes the focus from it: it is given back.
    QPointer<QWidget> focused = QApplication::focusWidget();
    // A focus in another window is none of this one's business and must not be pulled back here.
    if (focused && focused->window() != this) focused.clear();

    // A view placed with a focus it asked for keeps it; else the focus goes back where it was.
    bool asked = list_->set(layout.list);
    list_->setVisible(layout.list != nullptr);
    if (layout.list) {
        const bool fills = layout.pane == Pane::None;
        // QWIDGETSIZE_MAX is Qt's value for no limit, so a smaller maximum means the view has set
        // its own width.
        const bool fixed = layout.list->maximumWidth() < QWIDGETSIZE_MAX;
        if (fills || fixed) {
            // Undoes an earlier setFixedWidth, which set both the minimum and the maximum to 360;
            // otherwise the column would stay at that width.
            list_->setMinimumWidth(0);
            list_->setMaximumWidth(QWIDGETSIZE_MAX);
        } else {
            list_->setFixedWidth(kListWidth);
        }
        // With stretch 1 the list fills the row for the directory's page; with 0 the spare width
        // goes to the main pane.
        row_->setStretchFactor(list_, fills ? 1 : 0);
    }
    switch (layout.pane) {
        case Pane::View:
            // set() stands first so that it runs even when `asked` is already true; the other way
            // round, || would skip placing the widget.
            asked = main_->set(layout.main) || asked;
            break;
        // The results for the window's own pages are ignored: they always have a parent, so set()
        // never reports a focus for them.
        case Pane::Empty:
            main_->set(empty_);
            break;
        case Pane::Waiting:
            main_->set(waiting_);
            break;
        case Pane::Stage:
            main_->set(stage_);
            break;
        case Pane::None:
            main_->set(nullptr);
            break;
    }
    main_->setVisible(layout.pane != Pane::None);
    // The stage follows the huddle only while it is shown.
    if (layout.pane == Pane::Stage)
        stage_->set_call(s.call.get(), s.client());
    else
        stage_->set_call(nullptr, std::nullopt);
    asked = side_->set(layout.side) || asked;
    side_->setVisible(layout.side != nullptr);
    shown_ = layout;

    std::optional<huddle::RingText> ring;
    // With nobody ringing, `ring` stays empty and the banner is still told, which ends an earlier
    // ring.
    if (const auto current = s.ringing()) {
        const auto store = s.client().store();
        ring = huddle::ring_text(*store, *current);
    }
    banner_->set_ring(std::move(ring));

    if (s.overlay && s.overlay->view) {
        host_->show_view(s.overlay->type, s.overlay->view->widget());
    } else {
        host_->clear();
    }
    // raise() puts a widget above its siblings, so the order matters: the host comes last and
    // covers the banner.
    if (banner_->isVisible()) banner_->raise();
    if (host_->isVisible()) host_->raise();
    // The focus is given back only if no placed view took it, the widget still exists, has lost
    // the focus and can be seen, and no overlay is open that would lose it.
    if (!asked && focused && !focused->hasFocus() && focused->isVisible() && !host_->isVisible())
        focused->setFocus(Qt::OtherFocusReason);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (app::installed()) {
        auto& g = app::global();
        // Cleared only when it names this window; an entry for another window stays.
        if (g.main_window == this) g.main_window.clear();
    }
    event->accept();
}

session::Session* session_of(QWidget* window) {
    auto* main = qobject_cast<MainWindow*>(window);
    return main ? &main->session() : nullptr;
}

QWidget* open_main_window(const Client& client, std::unique_ptr<session::ViewFactory> views) {
    auto* window = new MainWindow(client, std::move(views));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("Tamsel"));
    window->resize(kMainWidth, kMainHeight);
    // Needs the size set above, since it centres by the window's own middle. On a 1920 x 1040 area
    // at 0,0 the centres are (959, 519) and (639, 399), so the window goes to (320, 120).
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        window->move(screen->availableGeometry().center() - window->rect().center());
    if (app::installed()) {
        auto& g = app::global();
        // The global functions below can outlive the window. Through the guarded pointer a link
        // then does nothing and resolve gives null.
        const QPointer<session::Session> session(&window->session());
        g.go_to = [session](const permalink::Permalink& link) {
            if (session) session->go_to(link);
        };
        g.session.resolve = [session]() -> session::Session* { return session.data(); };
        if (g.keys) register_window_actions(*g.keys, window, session_of);
    }
    window->show();
    return window;
}

}  // namespace tamsel::ui::shell
