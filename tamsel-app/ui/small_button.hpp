#pragma once

// The compact text button shared by views outside the main window: a painted 28 px high pill
// of three colour kinds. It only draws and reports clicks; it has no hover, pressed or
// disabled look, and a caller that needs a busy state changes the label.

#include <cstdint>
#include <optional>

#include <QColor>
#include <QWidget>

#include "app/theme.hpp"

namespace tamsel::ui {

enum class SmallButtonKind : std::uint8_t { Plain, Strong, Danger };

class SmallButton : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kHeight = 28;
    static constexpr int kPadding = 12;
    static constexpr double kLabelPx = 12.5;
    static constexpr int kLabelWeight = 500;

    // The element id becomes the object name.
    SmallButton(const theme::Palette& palette, const QString& id, const QString& label,
                SmallButtonKind kind, QWidget* parent = nullptr);

    struct Colours {
        QColor background;
        std::optional<QColor> border;  // 1 px
        QColor label;

        bool operator==(const Colours&) const = default;
    };
    static Colours colours(const theme::Palette& palette, SmallButtonKind kind);

    SmallButtonKind kind() const { return kind_; }
    QString label() const { return label_; }
    void set_label(const QString& label);
    void set_palette(const theme::Palette& palette);

    // The label's width plus the padding, by kHeight; the button never truncates its label.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  Q_SIGNALS:
    // A press and its release inside the button with the left button.
    void clicked();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    QFont label_font() const;

    theme::Palette palette_;
    QString label_;
    SmallButtonKind kind_;
    bool pressed_ = false;
};

// Makes the button; the caller attaches its click handler.
SmallButton* small_button(const theme::Palette& palette, const QString& id, const QString& label,
                          SmallButtonKind kind, QWidget* parent = nullptr);

}  // namespace tamsel::ui
