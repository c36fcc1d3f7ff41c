#pragma once

// The renderer's element kinds: boxes that stack or wrap their children, styled text laid out
// with QTextLayout, pictures and the code block's frame. Private to the renderer.

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include <QImage>
#include <QTextLayout>

#include "ui/markup/markup.hpp"

namespace tamsel::ui::markup {

struct Edges {
    double left = 0, top = 0, right = 0, bottom = 0;
};

// A flex box: a column, a row or a wrapping row.
class Box : public Element {
  public:
    enum class Direction : std::uint8_t { Column, Row, Wrap };

    Box(Kind kind, QString id, Direction direction, double gap)
        : Element(kind, std::move(id)), direction_(direction), gap_(gap) {}

    Edges padding;
    // A bar down the left side inside the padding (a quote's).
    std::optional<theme::Rgba> left_bar;
    double left_bar_width = 0;
    // Children of a row that take the remaining width (by index); the others keep their own.
    std::vector<bool> grows;
    double min_child_width = 0;  // for the non-growing children of a row
    bool centre = false;         // rows: centre children across the row

    QSizeF layout(double width) override;
    void paint(QPainter& painter, QPointF origin, std::optional<QPointF> hover) const override;

  private:
    Direction direction_;
    double gap_;
};

// A stretch of display text with its runs (UTF-16 positions) laid out at a fixed line pitch.
class Text : public Element {
  public:
    struct Format {
        int start = 0;
        int length = 0;
        TextRun run;
    };
    struct Target {
        int start = 0;  // UTF-16
        int end = 0;
        std::string url;
    };

    // `text` and `formats` are the display text and its runs; wrap off keeps one line per
    // line break.
    Text(QString id, QString text, std::vector<Format> formats, double px, double line_height,
         bool wrap);

    QString text() const override { return text_; }
    const std::vector<Link>* links() const override { return &links_; }

    // Link targets: UTF-16 ranges for hit-testing and byte ranges for callers.
    void set_links(std::vector<Target> targets, std::vector<Link> links,
                   std::function<void(const std::string&)> open_link);
    // Every target of this text points at one URL (a word of a flow): the whole box is the
    // target, under the text's own id.
    void set_whole_link(std::string url, std::function<void(const std::string&)> open_link);

    QSizeF layout(double width) override;
    void paint(QPainter& painter, QPointF origin, std::optional<QPointF> hover) const override;
    void targets(QPointF origin, hit::Registry& out) const override;

    // Where the laid-out text has a zero-width break that `text` has not: runs without a break
    // opportunity longer than this get one every kBreakEvery UTF-16 units, so that laying out a
    // word of any length costs time in proportion to it.
    static constexpr int kLongRun = 256;
    static constexpr int kBreakEvery = 32;

  private:
    // The rectangles (relative to the text's origin) that cover [start, end) line by line.
    std::vector<QRectF> range_rects(int start, int end, bool full_line) const;
    // The laid-out position of a position of the text; `end` for the end of a range.
    int shown_at(int position, bool end) const;
    // The span [top, bottom) of the text's px that lies within the painter's visible area.
    std::pair<double, double> visible_span(const QPainter& painter, QPointF origin) const;
    // The lines [first, last) that lie within the span.
    std::pair<int, int> lines_in(double top, double bottom) const;
    // Calls `each(line index, line, x1, x2)` for the lines in [first_line, last_line) that hold
    // part of the laid-out range [start, end).
    template <class F>
    void for_lines(int start, int end, int first_line, int last_line, F&& each) const;

    QString text_;
    // The text as laid out (with the zero-width breaks) and, in order, the positions of `text_`
    // that have a break before them.
    QString shown_;
    std::vector<int> breaks_;
    // The runs in laid-out positions, in order.
    std::vector<Format> formats_;
    double px_;
    double line_height_;
    bool wrap_;
    std::vector<Target> targets_;
    std::vector<Link> links_;
    std::optional<std::string> whole_url_;
    std::function<void(const std::string&)> open_link_;
    // The text is laid out in pieces of at most kPieceUnits units and kPieceFormats runs each:
    // the layout engine's work grows with the square of the runs of one layout. A piece ends
    // at a line break (left out of both pieces) or after a blank where it can.
    static constexpr int kPieceUnits = 16384;
    static constexpr int kPieceFormats = 256;
    struct Piece {
        int start = 0, end = 0;  // laid-out positions
        int first_line = 0;
        // Exact once the piece was laid out at the text's width; an estimate before.
        int lines = 0;
        bool exact = false;
        double natural = 0;
        // The keeper's last pass that painted the piece.
        unsigned used = 0;
        // Only while the piece is kept laid out: a long text keeps few of them.
        std::unique_ptr<QTextLayout> layout;
    };
    struct Line {
        QTextLine line;
        int offset = 0;  // of its piece
        double top = 0;  // of its piece
        int start() const { return line.textStart() + offset; }
        int end() const { return line.textStart() + line.textLength() + offset; }
        double y() const { return top + line.y(); }
    };
    Line line_at(int index) const;
    void cut_pieces();
    // Lays the piece out at the text's width; returns the change of its line count.
    int lay_out(std::size_t piece) const;
    void estimate(Piece& piece) const;
    // Counts the lines again from the piece on.
    void place_lines(std::size_t from) const;
    // Lays out the pieces with lines in the text's span [top, bottom) px that are not laid out.
    void lay_out_span(double top, double bottom) const;

    // The pieces are laid out lazily, when painted, so they change in painting.
    mutable std::vector<Piece> pieces_;
    mutable int line_count_ = 0;
    QFont font_;
    double width_ = -1;
    double average_ = 7;  // the base font's average advance, for estimates
    bool laid_out_ = false;

    friend class Keeper;
};

// Keeps the pieces of a body's text laid out only where they are needed: a layout lays out
// a bounded amount and estimates the rest, painting lays out what shows, and of the pieces
// laid out only the most recent are kept. One is current while its body lays out or paints.
class Keeper {
  public:
    // The laid-out units a body keeps at most, and how many a layout at a new width lays out.
    static constexpr int kKeptUnits = 4 * Text::kPieceUnits;
    static constexpr int kEagerUnits = 3 * Text::kPieceUnits;

    // Current for its lifetime; `eager` units may be laid out in layouts meanwhile.
    class Scope {
      public:
        Scope(Keeper& keeper, int eager);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

      private:
        Keeper* previous_;
    };
    static Keeper* current();

    // Whether a layout may lay out `units` more; takes them when it may.
    bool take(int units);
    // The piece was laid out now; older ones beyond the bound lose their layouts.
    void laid_out(const Text* text, std::size_t piece, int units);
    // A piece that was painted changed its height by `px`, above the painted area or not.
    void resized(double px, bool above);

    // What painting changed since the last call: whether any piece was laid out, and how far
    // the text in view moved down.
    struct Change {
        bool laid_out = false;
        double above = 0;
    };
    Change take_change();
    int kept_units() const { return kept_units_; }
    unsigned pass() const { return pass_; }

  private:
    struct Kept {
        const Text* text;
        std::size_t piece;
        int units;
    };
    std::deque<Kept> kept_;
    int kept_units_ = 0;
    int eager_ = -1;  // -1: no bound
    unsigned pass_ = 0;
    Change change_;
};

class Picture : public Element {
  public:
    Picture(QImage image, double size, double margin)
        : Element(Kind::Picture), image_(std::move(image)), side_(size), margin_(margin) {}

    QSizeF layout(double width) override;
    void paint(QPainter& painter, QPointF origin, std::optional<QPointF> hover) const override;

  private:
    QImage image_;
    double side_;
    double margin_;
};

class Empty : public Element {
  public:
    Empty() : Element(Kind::Empty) {}
    QSizeF layout(double) override { return size_ = {0, 0}; }
};

// A fenced code block: a framed box of highlighted monospace text and, while the pointer is
// over it, a toolbar with the language tag and "Copy".
class Code : public Element {
  public:
    struct Look {
        theme::Rgba field, border, bg, hover, text_muted, text_secondary;
    };

    Code(QString id, std::string code, std::optional<std::string> language,
         std::unique_ptr<Text> text, Look look);

    QString text() const override {
        return QString::fromUtf8(code_.data(), qsizetype(code_.size()));
    }

    QSizeF layout(double width) override;
    void paint(QPainter& painter, QPointF origin, std::optional<QPointF> hover) const override;
    void targets(QPointF origin, hit::Registry& out) const override;

  private:
    QRectF copy_rect() const;
    QRectF language_rect() const;

    std::string code_;
    std::optional<QString> language_;
    Look look_;
    QString copy_id_;
};

// The UTF-16 form of display text, with the bidirectional controls of one run kept inside it.
QString isolate_run(const QString& text);

// A Qt font for a run's font at a pixel size.
QFont qt_font(const Font& font, double px);

}  // namespace tamsel::ui::markup
