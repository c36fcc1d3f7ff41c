#pragma once

// The directory: a column that finds the workspace's people and groups (a search field, the
// People and Groups tabs with their totals, the ranked rows) and, beside it, the page of the
// entry shown. The ranking is kept until the query, the tab or the people change. Its wishes
// leave it as directory events that the session carries out.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "session/views.hpp"
#include "ui/directory/rank.hpp"
#include "ui/hit/hit.hpp"

class QLineEdit;
class QScrollArea;

namespace tamsel::ui {
class KeyMap;
namespace rows {
class RowList;
class ListPointer;
class ListKeys;
}  // namespace rows
}  // namespace tamsel::ui

namespace tamsel::ui::directory {

inline constexpr int kColumnWidth = 372;
inline constexpr int kHeaderHeight = 52;
inline constexpr int kTabRowHeight = 26 + 8;
inline constexpr int kPersonRowHeight = 8 + 36 + 8;

inline constexpr const char* kNoOne = "No one by that name.";
inline constexpr const char* kNoGroupsYet =
    "No groups yet. A group lets you mention a team at once, like @design.";
inline constexpr const char* kNoGroup = "No group by that name.";

class DirectoryList;

// The column: field, tabs and rows.
class Column : public QWidget {
    Q_OBJECT
  public:
    Column(DirectoryList& list, QWidget* parent);
    ~Column() override;
    QLineEdit* input() const { return input_; }
    rows::RowList* rows() const { return rows_; }
    // The tab row's targets in the column's coordinates; the rows' in the list viewport's.
    const hit::Registry& targets() const { return targets_; }
    const hit::Registry& row_targets() const { return row_targets_; }
    // Takes the ranking afresh: at the top, or keeping the place of the row at the top.
    void reset_rows(bool top);
    void reveal(int index);
    // What the list shows without rows; empty while there are rows.
    QString empty_text() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    class Lines;
    void place_targets();
    void place_row_targets();
    void paint_line(int index, QPainter& painter, const QRect& rect) const;

    DirectoryList& list_;
    std::unique_ptr<Lines> lines_;
    QLineEdit* input_ = nullptr;
    rows::RowList* rows_ = nullptr;
    hit::Registry targets_;
    hit::Registry row_targets_;
    hit::Clicks clicks_;
    std::optional<int> hovered_row_;
    bool placing_ = false;
    std::unique_ptr<rows::ListPointer> pointer_;
    std::unique_ptr<rows::ListKeys> keys_;
};

// The page of the shown entry, painted afresh from the store.
class Page : public QWidget {
    Q_OBJECT
  public:
    Page(DirectoryList& list, QWidget* parent);
    const hit::Registry& targets() const { return targets_; }
    // The page's lines of text as drawn, top to bottom (what a person reads).
    const std::vector<QString>& lines() const { return lines_; }
    void rebuild();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    // One pass over the page: lays out and, with a painter, draws.
    int layout(QPainter* painter);
    // A group's description cut to what its lines can show, and the height it wraps to at a
    // width: laid out once per text and width, not at every paint.
    struct Wrapped {
        std::string source;
        double width = -1;
        QString text;
        double height = 0;
    };
    const Wrapped& wrapped(const std::string& description, double width);

    DirectoryList& list_;
    Wrapped wrapped_;
    hit::Registry targets_;
    hit::Clicks clicks_;
    std::vector<QString> lines_;
};

class DirectoryList : public session::DirectoryList {
  public:
    // `keys`, when given, runs the tab switch and the window actions of the buttons.
    DirectoryList(const tamsel_core::client::Client& client,
                  session::Sink<session::DirectoryEvent> events, KeyMap* keys = nullptr);
    ~DirectoryList() override;
    DirectoryList(const DirectoryList&) = delete;
    DirectoryList& operator=(const DirectoryList&) = delete;

    QWidget* widget() override { return root_.data(); }
    bool shows_page() const override { return selected_.has_value(); }
    void show_first_pick() override;
    void focus_input() override;
    void refresh() override;
    void opening(const std::optional<std::vector<ids::UserId>>& people) override;
    // Whether the session is opening the conversation with these people (oneself among them or
    // not, in any order).
    bool opening_with(std::vector<ids::UserId> people, const std::optional<ids::UserId>& me) const;

    const tamsel_core::client::Client& client() const { return client_; }
    DirectoryTab tab() const { return tab_; }
    const std::optional<DirectoryEntry>& selected() const { return selected_; }
    // The current ranking.
    const std::vector<DirectoryEntry>& picks() const { return picks_; }
    Column* column() const { return column_; }
    Page* page() const { return page_; }

    void show(const DirectoryEntry& entry);
    void step(int delta);
    void switch_tab();
    void click_tab(DirectoryTab tab);
    void emit_event(session::DirectoryEvent event);
    void dispatch(const char* action);
    // Ranks again after the query changed.
    void query_changed();

  private:
    void rank();
    void set_tab(DirectoryTab tab);
    void update_page();

    tamsel_core::client::Client client_;
    session::Sink<session::DirectoryEvent> events_;
    QPointer<KeyMap> keys_;
    QPointer<QWidget> root_;
    Column* column_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    Page* page_ = nullptr;
    DirectoryTab tab_ = DirectoryTab::People;
    std::optional<DirectoryEntry> selected_;
    std::vector<DirectoryEntry> picks_;
    std::optional<std::vector<ids::UserId>> opening_;
};

}  // namespace tamsel::ui::directory
