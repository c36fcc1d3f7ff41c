#pragma once

// The settings window's scrolling pane: the current section's title and blocks, painted from
// the view's snapshot, with the hit targets of its switches, choices, steppers and link. The
// text inputs and the sign-out button are widgets of their own, placed over their rows.

#include <QString>
#include <QWidget>

#include "ui/focus/focus.hpp"
#include "ui/hit/hit.hpp"

namespace tamsel::ui::settings {

class Settings;
struct Pass;

class Pane final : public QWidget {
  public:
    explicit Pane(Settings& owner);

    // Lays the section out at the current width: the targets, the height the scroll area
    // gives it, and where the inputs and the button go.
    void lay_out();
    const hit::Registry& targets() const { return registry_; }
    const focus::Targets& keys() const { return *keys_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    double walk(Pass& pass) const;

    Settings& owner_;
    hit::Registry registry_;
    hit::Clicks clicks_;
    focus::Targets* keys_;
    QString hovered_;
    int laid_width_ = -1;
};

}  // namespace tamsel::ui::settings
