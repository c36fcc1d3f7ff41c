#pragma once

// The first window until the real ones exist: the brand, and what the development sign-in
// at start-up gave (the signed-in user's id, the failure, or that none ran).

#include <QPixmap>
#include <QWidget>

#include "dev_sign_in.hpp"

namespace tamsel::ui {

class Placeholder : public QWidget {
    Q_OBJECT
  public:
    explicit Placeholder(const dev::Outcome& outcome, QWidget* parent = nullptr);

    // What the window says, line by line.
    struct Lines {
        QString headline;
        QString detail;  // the user id, in the mono family; empty when there is none
        QString note;    // the server, or the failure
        bool failed = false;
    };
    const Lines& lines() const { return lines_; }
    void set_lines(Lines lines);

    QSize sizeHint() const override { return {480, 320}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Lines lines_;
    QPixmap brand_;
};

}  // namespace tamsel::ui
