#pragma once

// The search view's frame: the query box with its clear button, the chips of the typed
// filters, the scope tabs with their counts and the sort choice, the file-kind row of the
// Files scope, and below them the results. The suggestions hang under the query box as the
// window's popover.

#include <optional>
#include <vector>

#include <QString>
#include <QWidget>

#include "ui/hit/hit.hpp"
#include "ui/search/filters.hpp"

class QLineEdit;

namespace tamsel::ui::search {

class SearchView;

inline constexpr int kHeaderHeight = 52;

class Panel : public QWidget {
    Q_OBJECT
  public:
    explicit Panel(SearchView& view);

    QLineEdit* input() const { return input_; }
    // The frame's targets in the panel's coordinates.
    const hit::Registry& targets() const { return targets_; }
    const std::vector<Chip>& chips() const { return chips_; }
    // Reads the text and the store again and places everything.
    void rebuild();
    // Where the results begin.
    int body_top() const { return body_top_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    void place();
    double kinds_width() const;

    SearchView& view_;
    QLineEdit* input_ = nullptr;
    hit::Registry targets_;
    hit::Clicks clicks_;
    std::vector<Chip> chips_;
    std::vector<QRectF> chip_rects_;
    QString hovered_;
    int chips_top_ = kHeaderHeight;
    int tabs_top_ = kHeaderHeight;
    int kinds_top_ = 0;
    int body_top_ = kHeaderHeight;
    double kinds_scroll_ = 0;
};

// The suggestions under the query box: one row per suggestion, the highlighted one with the
// Tab key's cap; the pointer highlights, a click accepts.
class SuggestionMenu : public QWidget {
    Q_OBJECT
  public:
    // Room around the card for its shadows.
    static constexpr int kSide = 4;
    static constexpr int kTop = 4;
    static constexpr int kBottom = 40;
    static constexpr int kWidth = 348;
    static constexpr int kRow = 32;

    explicit SuggestionMenu(SearchView& view);
    QSize sizeHint() const override;
    const hit::Registry& targets() const { return targets_; }
    // The list changed: size and targets anew.
    void refresh();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    QRectF card() const;

    SearchView& view_;
    hit::Registry targets_;
    hit::Clicks clicks_;
};

}  // namespace tamsel::ui::search
