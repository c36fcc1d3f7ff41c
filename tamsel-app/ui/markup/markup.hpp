#pragma once

// Message text drawn from its markup: a column of blocks (paragraphs, quotes, lists, fenced
// code) or a row of large emoji. Paragraphs are laid out with one QTextLayout each from the
// flattened runs; mention chips, inline-code backgrounds and custom-emoji pictures are painted
// pieces, never markup of Qt's rich text, so nothing in a message becomes HTML. Links and the
// code blocks' "Copy" buttons are hit targets; a link opens through the context's hook.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include "app/theme.hpp"
#include "tamsel_proto/ids.hpp"
#include "tamsel_proto/markup.hpp"
#include "ui/hit/hit.hpp"

class QPainter;

namespace tamsel::ui::markup {

struct Font {
    QString family;
    QStringList fallbacks;
    int weight = 400;
    bool italic = false;

    bool operator==(const Font&) const = default;
};

// What a message row hands the renderer for one message; only read here.
struct Context {
    Font font;
    // "m-" and the message id; every element id of the message starts with it.
    QString id;
    const theme::Palette* palette = nullptr;
    tamsel_proto::markup::NameOf names;
    theme::Rgba color;
    std::optional<tamsel_proto::ids::UserId> me;
    // Whether the signed-in person belongs to the group (the session's group set, read under
    // its lock). Unset: no group is the person's.
    std::function<bool(const tamsel_proto::ids::GroupId&)> my_group;
    // Every link click lands here with the link's URL (the application's link opener).
    std::function<void(const std::string&)> open_link;
};

struct Underline {
    theme::Rgba color;
    double thickness = 1;
    bool wavy = false;

    bool operator==(const Underline&) const = default;
};

struct Strike {
    theme::Rgba color;
    double thickness = 1;

    bool operator==(const Strike&) const = default;
};

// The styling of one stretch of display text.
struct TextRun {
    std::size_t len = 0;  // bytes of UTF-8
    Font font;
    theme::Rgba color;
    std::optional<theme::Rgba> background;
    std::optional<Underline> underline;
    std::optional<Strike> strike;
    // A mention: its background is drawn as a rounded chip.
    bool chip = false;

    bool operator==(const TextRun&) const = default;
};

struct Styled {
    std::string text;
    TextRun run;
    std::optional<std::string> url;
};

// The palette roles the renderer draws with.
struct Roles {
    static theme::Rgba field(const theme::Palette& p) { return p.surface_muted; }
    static theme::Rgba accent_text(const theme::Palette& p) { return p.link; }
    static theme::Rgba mention(const theme::Palette& p) { return p.accent; }
    static theme::Rgba on_mention(const theme::Palette& p) { return p.on_accent; }
};

// One flattened run as display text with its styling, or nothing when it shows no text.
std::optional<Styled> styled(const Context& ctx, const tamsel_proto::markup::Run& run);
// Makes the run a mention chip.
void chip(const theme::Palette& palette, TextRun& run, bool highlighted);

// A link target of a paragraph: a byte range of its display text and the URL.
struct Link {
    tamsel_proto::markup::Range range;
    std::string url;

    bool operator==(const Link&) const = default;
};

// A piece of laid-out message content. Elements are built once, laid out for a width and then
// painted and hit-tested as often as needed.
class Element {
  public:
    enum class Kind : std::uint8_t {
        Column,   // the message's content column, a quote's lines, a list
        Row,      // a list item, a jumbo row
        Text,     // styled text laid out with QTextLayout
        Flow,     // a paragraph with custom emoji, laid out word by word
        Picture,  // a custom emoji
        Empty,    // a custom emoji whose picture has not loaded
        Code,     // a fenced code block with its toolbar
    };

    explicit Element(Kind kind, QString id = {}) : kind_(kind), id_(std::move(id)) {}
    virtual ~Element() = default;
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;

    Kind kind() const { return kind_; }
    const QString& id() const { return id_; }
    const std::vector<std::unique_ptr<Element>>& children() const { return children_; }
    // The shown text of a text element (of a code block: its code), else empty.
    virtual QString text() const { return {}; }
    // The link targets of a paragraph's text.
    virtual const std::vector<Link>* links() const { return nullptr; }

    // Lays the element out for `width` px; returns its size.
    virtual QSizeF layout(double width) = 0;
    QSizeF size() const { return size_; }
    // The top-left corner inside the parent, set by the parent's layout.
    QPointF offset() const { return offset_; }

    // `hover` is the pointer in the same coordinates as `origin`.
    virtual void paint(QPainter& painter, QPointF origin, std::optional<QPointF> hover) const;
    virtual void targets(QPointF origin, hit::Registry& out) const;

    void add(std::unique_ptr<Element> child) { children_.push_back(std::move(child)); }

  protected:
    static void place(Element& child, QPointF at) { child.offset_ = at; }

    QSizeF size_;
    std::vector<std::unique_ptr<Element>> children_;

  private:
    Kind kind_;
    QString id_;
    QPointF offset_;
};

class Keeper;

// The laid-out content of one message with its pointer handling. A long text is laid out only
// where it shows: a layout lays out a bounded part from the top and estimates the height of
// the rest, painting lays out what comes into view, and only the most recent parts stay laid
// out.
class Body {
  public:
    Body(std::unique_ptr<Element> root, std::vector<std::string> missing_pictures);
    ~Body();
    Body(const Body&) = delete;
    Body& operator=(const Body&) = delete;

    const Element& root() const { return *root_; }
    // Lays out for the width unless it is laid out for it already; returns the height.
    double layout(double width);
    double width() const { return width_; }
    double height() const { return root_->size().height(); }

    void paint(QPainter& painter, QPointF origin) const;
    // Hit targets relative to the body's top-left corner.
    const hit::Registry& targets() const { return targets_; }

    // Pointer input in body coordinates. Each returns true when the look changed.
    bool hover(std::optional<QPointF> point);
    void press(QPointF point);
    // A release on the target the press found activates it (opens the link, copies the code).
    bool release(QPointF point);
    Qt::CursorShape cursor(QPointF point) const;
    QString tooltip(QPointF point) const;

    // Whether a custom emoji that was missing when the body was built has its picture now.
    bool pictures_arrived() const;

    // Whether a paint laid out text that the last layout had estimated: the height and the
    // targets are out of date until the next layout, which keeps what painting laid out.
    bool stale() const { return stale_; }
    // How far the text at the top of the painted area moved down since the last call, as
    // painting replaced estimates above it.
    double take_moved();
    // The UTF-16 units of the text laid out and kept now.
    int laid_out_units() const;

  private:
    std::unique_ptr<Keeper> keeper_;
    mutable bool stale_ = false;
    mutable double moved_ = 0;
    std::unique_ptr<Element> root_;
    std::vector<std::string> missing_;
    double width_ = -1;
    hit::Registry targets_;
    hit::Clicks clicks_;
    std::optional<QPointF> hover_;
};

// The message text as its content column. A row holds at most kLaidOutLimit bytes of it, so
// that one message cannot hold the window for long (a server may send 16 MiB); a longer text
// ends in "…" there, and the whole of it stays with the message for copying.
std::unique_ptr<Body> body(const Context& ctx, std::string_view text);
inline constexpr std::size_t kLaidOutLimit = std::size_t{1} << 20;

// The builders `body` uses; `missing` collects custom emoji without pictures.
std::unique_ptr<Element> paragraph(const Context& ctx, std::string_view text, const QString& id,
                                   std::vector<std::string>* missing = nullptr);
std::unique_ptr<Element> flow(const Context& ctx, std::string_view text, const QString& id,
                              std::vector<std::string>* missing = nullptr);
std::unique_ptr<Element> code_block(const Context& ctx, const std::optional<std::string>& language,
                                    std::string_view code, const QString& id);

// The text the clipboard gets from a code block's "Copy": the code exactly as shown.
void copy_text(const QString& text);

// Layouts kept per (message id, fingerprint, width, density), dropped with their row.
class LayoutCache {
  public:
    struct Key {
        std::string message;
        std::uint64_t fingerprint = 0;
        int width = 0;
        bool compact = false;

        bool operator==(const Key&) const = default;
        bool operator<(const Key& o) const {
            return std::tie(message, fingerprint, width, compact) <
                   std::tie(o.message, o.fingerprint, o.width, o.compact);
        }
    };

    // The laid-out body of the key, built by `make` and laid out at the key's width when it is
    // not kept (or when a missing custom-emoji picture has arrived since).
    std::shared_ptr<Body> get(const Key& key, const std::function<std::unique_ptr<Body>()>& make);
    // Drops every layout of the message.
    void drop(const std::string& message);
    std::size_t size() const { return map_.size(); }

  private:
    std::map<Key, std::shared_ptr<Body>> map_;
};

// What a message's layout depends on besides the width and density: the text, the font, the
// colour, the palette and the signed-in person. The answers of the name and group callbacks are
// not in it; a caller mixes in its own generation of them as `seed`.
std::uint64_t fingerprint(const Context& ctx, std::string_view text, std::uint64_t seed = 0);

}  // namespace tamsel::ui::markup
