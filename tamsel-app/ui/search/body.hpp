#pragma once

// The scrolling body of the search view: the tips with the recent searches, the failure
// notice, "Searching…", an empty state with a link to the other scope, or the result rows with
// "Loading more…" while more pages exist. Rows are copied from the view and the store when the
// view changes and painted from those copies; coming within 320 px of the end asks the view
// for the next page.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QString>

#include "tamsel_core/store/store.hpp"
#include "tamsel_proto/model/file.hpp"
#include "ui/avatar/avatar.hpp"
#include "ui/hit/hit.hpp"
#include "ui/rows/row_list.hpp"
#include "ui/search/snippet.hpp"

class QPainter;
class QWidget;

namespace tamsel::ui::search {

class SearchView;

inline constexpr int kPageAhead = 320;

// Which of its bodies the list shows.
enum class Shows : std::uint8_t { Tips, Failed, Searching, Empty, Rows };

struct MessageRow {
    avatar::Look face;
    QString author;
    QString place;
    QString time;
    Snippet excerpt;
    std::vector<QString> files;  // the first three
};

struct FileRow {
    tamsel_proto::model::FileInfo file;
    bool thumbnail = false;
    std::string icon;
    Snippet name;
    QString time;
    QString line;  // sender, place, size
};

struct Line {
    enum class Kind : std::uint8_t {
        Heading,
        Recent,
        Tip,
        Failed,
        Searching,
        Empty,
        Message,
        File,
        LoadingMore,
        Pad,
    };
    Kind kind = Kind::Pad;
    std::size_t index = 0;  // of the recent search, tip, message or file
    QString text;           // heading, recent search, empty-state title
    QString detail;         // empty-state text
    std::string icon;       // empty-state icon
    QString other;          // the other-scope link's label; empty: no link
    rows::RowKey key = 0;
};

class Body : public QObject, public rows::RowModel {
    Q_OBJECT
  public:
    Body(SearchView& view, QWidget* parent);
    ~Body() override;

    rows::RowList* list() const { return list_; }
    // Copies the rows from the view; `to_top` scrolls back to the first row, otherwise the
    // list keeps its place.
    void rebuild(bool to_top);
    Shows shows() const { return shows_; }
    const std::vector<Line>& lines() const { return lines_; }
    const std::vector<MessageRow>& messages() const { return messages_; }
    const std::vector<FileRow>& files() const { return files_; }
    // The rows' targets in the list viewport's coordinates.
    const hit::Registry& targets() const { return targets_; }
    // Asks for the next page when the end is near.
    void page_if_near_end();

    int row_count() const override;
    rows::RowKey row_key(int index) const override;
    int measure(int index, int width) const override;
    void paint(int index, QPainter& painter, const QRect& rect) const override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void place_targets();
    void build_tips();
    void build_rows();
    void build_rows(const tamsel_core::store::Store& store);
    int excerpt_height(const MessageRow& row, int width) const;
    void paint_message(const MessageRow& row, QPainter& p, const QRectF& box) const;
    void paint_file(std::size_t index, QPainter& p, const QRectF& box) const;
    void paint_empty(const Line& line, QPainter& p, const QRectF& box) const;

    SearchView& view_;
    rows::RowList* list_ = nullptr;
    Shows shows_ = Shows::Tips;
    std::vector<Line> lines_;
    std::vector<MessageRow> messages_;
    std::vector<FileRow> files_;
    std::vector<std::string> recent_;
    hit::Registry targets_;
    hit::Clicks clicks_;
    QString hovered_;
    bool dimmed_ = false;
    bool placing_ = false;
};

}  // namespace tamsel::ui::search
