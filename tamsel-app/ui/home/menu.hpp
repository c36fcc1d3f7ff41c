#pragma once

// The reminder menu of one home row: "Remind me" (or "Save for later and remind me" outside
// Later) over the six reminder choices, each with its digit. Shown as the window's popover.

#include <string>

#include <QWidget>

#include "app/theme.hpp"
#include "ui/clock/zone.hpp"
#include "ui/hit/hit.hpp"
#include "ui/home/model.hpp"
#include "ui/remind/remind.hpp"

namespace tamsel::ui::home {

class HomeList;

QString menu_title(HomeTab tab);
// The clock time beside a relative choice ("In 3 hours"), "tomorrow" before it when it falls
// on the next day; empty for the other choices.
QString choice_hint(const remind::Choice& choice, const clock::Local& local);

class RemindMenu : public QWidget {
  public:
    // Room around the card for its shadow; a press there closes the menu like one outside.
    static constexpr int kSide = 48;
    static constexpr int kTop = 24;
    static constexpr int kBottom = 80;

    RemindMenu(HomeList& list, std::string key, const theme::Palette& palette);

    QSize sizeHint() const override;
    // The failure shown under the choices, as drawn; empty when none.
    const QString& error() const { return error_; }
    // "later-menu-" + the row key, and "later-" + each choice's label.
    const hit::Registry& hits() const { return hits_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    void register_targets();
    QRectF card() const;
    QRectF error_box() const;

    HomeList& list_;
    std::string key_;
    const theme::Palette& palette_;
    hit::Registry hits_;
    hit::Clicks clicks_;
    QString hovered_;
    QString error_;
    double error_height_ = 0;
};

}  // namespace tamsel::ui::home
