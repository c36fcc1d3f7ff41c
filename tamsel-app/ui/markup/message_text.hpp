#pragma once

// A widget that shows one message's text through the renderer: it lays the body out for its
// width, paints it and forwards the pointer (link clicks, the code blocks' hover toolbar and
// "Copy", cursors and link tooltips). Views that paint many messages hold Bodies themselves.

#include <memory>
#include <string>

#include <QWidget>

#include "ui/markup/markup.hpp"

namespace tamsel::ui::markup {

class MessageText : public QWidget {
    Q_OBJECT
  public:
    MessageText(const Context& ctx, std::string text, QWidget* parent = nullptr);

    const Body& body() const { return *body_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool event(QEvent* event) override;

  private:
    void pointer_at(QPointF point);

    std::unique_ptr<Body> body_;
};

}  // namespace tamsel::ui::markup
