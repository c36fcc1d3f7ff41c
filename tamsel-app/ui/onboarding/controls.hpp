#pragma once

// The sign-in window's two kinds of control: a button as wide as its card (primary, or
// outlined) that can show that its request runs, and a text link.

#include <cstdint>

#include <QTimer>
#include <QWidget>

namespace tamsel::ui::onboarding {

class WideButton : public QWidget {
    Q_OBJECT
  public:
    enum class Style : std::uint8_t { Primary, Outlined };
    static constexpr int kHeight = 36;

    // The element id becomes the object name.
    WideButton(const QString& id, Style style, QWidget* parent = nullptr);

    QString label() const { return label_; }
    void set_label(const QString& label);
    // The loading state: a turning arc before the label. A loading button takes no clicks.
    bool loading() const { return loading_; }
    void set_loading(bool loading);

    QSize sizeHint() const override { return {0, kHeight}; }

  Q_SIGNALS:
    // A press and its release inside the enabled button with the left button.
    void clicked();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    Style style_;
    QString label_;
    bool loading_ = false;
    bool pressed_ = false;
    int turn_ = 0;
    QTimer spin_;
};

class TextLink : public QWidget {
    Q_OBJECT
  public:
    TextLink(const QString& id, const QString& label, QWidget* parent = nullptr);

    QString label() const { return label_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  Q_SIGNALS:
    void clicked();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    QString label_;
    bool pressed_ = false;
};

}  // namespace tamsel::ui::onboarding
