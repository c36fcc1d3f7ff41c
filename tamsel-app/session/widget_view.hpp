#pragma once

// A view that is one widget: the view deletes the widget with itself, unless the widget is
// gone already (its frame took it down).

#include <QPointer>
#include <QWidget>

#include "session/views.hpp"

namespace tamsel::session {

class WidgetView : public View {
  public:
    explicit WidgetView(QWidget* widget) : widget_(widget) {}
    ~WidgetView() override { delete widget_.data(); }
    WidgetView(const WidgetView&) = delete;
    WidgetView& operator=(const WidgetView&) = delete;
    QWidget* widget() override { return widget_.data(); }

  private:
    QPointer<QWidget> widget_;
};

}  // namespace tamsel::session
