#pragma once

// The main window's sidebar column, drawn from the session's record and the Store: one painted
// view whose middle is the list of rows. Hit targets carry the elements' ids ("inbox",
// "sec-channels", "ch-<id>", "me-card" …); every click goes to the Session.

#include <optional>
#include <vector>

#include <QPointer>
#include <QSet>
#include <QWidget>

#include "tamsel_core/account.hpp"
#include "ui/focus/focus.hpp"
#include "ui/hit/hit.hpp"
#include "ui/huddle/animation.hpp"
#include "ui/rows/row_list.hpp"
#include "ui/sidebar/model.hpp"
#include "ui/sidebar/paint.hpp"

namespace tamsel::session {
class Session;
}

namespace tamsel::ui::sidebar {

class SidebarView : public QWidget {
    Q_OBJECT
  public:
    // Follows the session's changed(); without a session it shows what set_model gives it and
    // clicks do nothing. The card's wave moves on `clock` (the shared one by default).
    explicit SidebarView(session::Session* session, QWidget* parent = nullptr,
                         huddle::AnimationClock* clock = nullptr);
    ~SidebarView() override;

    // Copies what the sidebar shows from the session and the Store (under a short read guard).
    void refresh();
    void set_model(Model model);
    // The newer release the update card announces; none hides the card.
    void set_release(std::optional<tamsel_core::account::AppRelease> release);

    const Model& model() const { return model_; }
    rows::RowList& list() const { return *list_; }
    // The hit targets in this widget's coordinates, placed for the current scroll position.
    const hit::Registry& hits();
    // The ids under the pointer, hover groups included.
    const QSet<QString>& hovered() const { return hovered_; }

  protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    class Rows;

    void place_list();
    void rebuild_hits();
    // The huddle card's targets; the keyboard reaches its buttons through their stand-ins.
    void card_hits(hit::Registry& out);
    void sync_card_keys();
    void bind(hit::Target& target, const Click& click);
    void pointer_at(QPointF point, QWidget* source);
    void update_all();
    // Moves the card's running time on and repaints only the card.
    void retime_card();
    // Holds the animation clock while the card's wave moves.
    void follow_motion();

    QPointer<session::Session> session_;
    Model model_;
    std::optional<tamsel_core::account::AppRelease> release_;
    std::vector<rows::RowKey> keys_;
    std::unique_ptr<Rows> rows_;
    rows::RowList* list_;
    Frame frame_;
    hit::Registry hits_;
    focus::Targets* card_keys_ = new focus::Targets(*this);
    hit::Clicks clicks_;
    QSet<QString> hovered_;
    bool hits_dirty_ = true;
    QPointer<huddle::AnimationClock> clock_;
};

// The sidebar for the window's session; `parent` owns it. It follows the session's changed().
QWidget* make_sidebar(session::Session& session, QWidget* parent);

}  // namespace tamsel::ui::sidebar
