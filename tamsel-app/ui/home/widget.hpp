#pragma once

// The drawing of the home list: the header with the tab title and the Inbox controls, the
// filter chips, the painted rows over the one list widget, the empty and loading states, the
// undo toast and the reminder menu (a popover of the window). Every control only calls the
// list's operations; drawing changes nothing but a selection whose row has gone.

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "app/theme.hpp"
#include "tamsel_proto/model/user.hpp"
#include "ui/hit/hit.hpp"
#include "ui/home/model.hpp"
#include "ui/home/paint.hpp"
#include "ui/rows/row_list.hpp"

namespace tamsel::ui::home {

class HomeList;

// The rows' drawing, with what it needs copied out of the Store.
class RowsModel : public rows::RowModel {
  public:
    int row_count() const override { return static_cast<int>(rows.size()); }
    rows::RowKey row_key(int index) const override;
    int measure(int index, int width) const override;
    void paint(int index, QPainter& painter, const QRect& rect) const override;

    std::vector<Row> rows;
    std::unordered_map<ids::UserId, model::User> users;
    std::optional<std::string> selected;
    QString hovered;
    const theme::Palette* palette = nullptr;
    const clock::Local* local = nullptr;
};

class HomeRows;
class Toast;

class HomeWidget : public QWidget {
    Q_OBJECT
  public:
    explicit HomeWidget(HomeList& list);
    ~HomeWidget() override;

    // Builds the rows afresh and redraws; drops a selection whose row has gone.
    void redraw();
    void reveal(const std::string& key);
    void focus_list();

    // The targets of the header, the chips, the rows and the toast, in this widget's
    // coordinates; those of an open reminder menu are the menu's own.
    const hit::Registry& hits() const { return hits_; }
    // The reminder menu while it is open.
    QWidget* menu() const;
    const hit::Registry* menu_hits() const;
    rows::RowList* list() const;
    const RowsModel& model() const { return model_; }
    const theme::Palette& palette() const;
    // The toast's message while it shows, else empty.
    QString toast_text() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    friend class HomeRows;
    void place();
    void register_targets();
    void hover(QPointF point);
    void sync_menu();
    int list_top() const;
    Header header() const;
    void paint_state(QPainter& painter, const QRect& area) const;

    HomeList& list_;
    RowsModel model_;
    HomeRows* rows_;
    Toast* toast_;
    hit::Registry hits_;
    hit::Clicks clicks_;
    QString hovered_;
    // The row key the open menu belongs to.
    std::optional<std::string> menu_key_;
    std::optional<std::string> menu_error_;
    QPointer<QWidget> menu_;
    bool closing_menu_ = false;
    bool registering_ = false;
};

}  // namespace tamsel::ui::home
