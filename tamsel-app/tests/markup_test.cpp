// The message renderer: blocks and their element ids, styled runs, large emoji, link clicks,
// code copy, the layout cache and hostile input.

#include <gtest/gtest.h>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QTest>

#include "ui/emoji/customs.hpp"
#include "ui/emoji/picture.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/markup/markup.hpp"
#include "ui/markup/message_text.hpp"

namespace markup_test {

namespace {

namespace markup = tamsel::ui::markup;
namespace emoji = tamsel::ui::emoji;
namespace pm = tamsel_proto::markup;
using markup::Element;
using tamsel::theme::Palette;
using tamsel::theme::Rgba;
using tamsel::theme::Variant;
using tamsel_proto::ids::GroupId;
using tamsel_proto::ids::UserId;

// The five ids differ only in their last digit, so a comparison that looks at part of an id would
// mix up the reader, the other users and the two groups.
const char* kMe = "0190a6f2-3c4d-7e5f-8a6b-7c8d9e0f1a2b";
const char* kAlice = "0190a6f2-3c4d-7e5f-8a6b-7c8d9e0f1a2c";
const char* kStranger = "0190a6f2-3c4d-7e5f-8a6b-7c8d9e0f1a2d";
const char* kMine = "0190a6f2-3c4d-7e5f-8a6b-7c8d9e0f1a2e";
const char* kTheirs = "0190a6f2-3c4d-7e5f-8a6b-7c8d9e0f1a2f";

// The parse result is unwrapped without a fallback, so only well-formed ids may be passed here;
// the same goes for group() below.
UserId user(const char* id) {
    return UserId::parse(id).value();
}
GroupId group(const char* id) {
    return GroupId::parse(id).value();
}

class Markup : public ::testing::Test {
  protected:
    // The custom emoji table is global and outlives a test. Emptying it here keeps the pictures
    // one test registers from changing how a later test parses its text.
    void TearDown() override { emoji::customs::CUSTOM.replace({}); }

    // Builds a new context on each call, but the lambdas and the palette pointer refer back to the
    // fixture, so a body made from it must not be used after the test object is gone. Tests that
    // need a variation copy the context and change the copy.
    markup::Context context() {
        markup::Context ctx;
        ctx.font = {markup::sans_family(), {}, 400, false};
        ctx.id = QStringLiteral("m-M");
        ctx.palette = &palette;
        // Only two users have names. Any other id gives nullopt, which is how the tests reach the
        // "@someone" fallback.
        ctx.names = [](const UserId& id) -> std::optional<std::string> {
            if (id == user(kMe)) return "me";
            if (id == user(kAlice)) return "Alice";
            return std::nullopt;
        };
        ctx.color = palette.text;
        ctx.me = user(kMe);
        // Exactly one group counts as the reader's own; a mention of it takes the accent colours,
        // while a mention of kTheirs takes the plain chip colours.
        ctx.my_group = [](const GroupId& id) { return id == group(kMine); };
        ctx.open_link = [this](const std::string& url) { opened.push_back(url); };
        return ctx;
    }

    // Expected colours in the tests are read from this same palette, so they follow a change of
    // the theme instead of repeating colour values.
    const Palette& palette = tamsel::theme::palette_for(Variant::Light);
    // Links handed to the opener, in order and with repeats kept, so a test can tell one opening
    // from two and see that a cancelled click opened nothing.
    std::vector<std::string> opened;
};

// Every element with an id, in tree order, with its kind; text elements add their text.
void outline(const Element& e, std::vector<std::string>& out) {
    // Indexed by the numeric value of Element::Kind, so the order here has to match the
    // enumerators, and a new kind needs a name in this table as well as in the copy inside
    // JumboEmoji.
    static const char* kKinds[] = {"column", "row", "text", "flow", "picture", "empty", "code"};
    std::string line = kKinds[static_cast<int>(e.kind())];
    if (!e.id().isEmpty()) line.append(" ").append(e.id().toStdString());
    if (e.kind() == Element::Kind::Text && e.id().isEmpty())
        line += " '" + e.text().toStdString() + "'";
    // An element with neither an id nor text of its own is left out of the list, but its children
    // are still visited, so a nameless wrapper does not hide what it holds.
    if (!e.id().isEmpty() || e.kind() == Element::Kind::Text) out.push_back(line);
    for (const auto& child : e.children()) outline(*child, out);
}

// Starts the recursion at the root, so the first entry is the message's own column.
std::vector<std::string> outline(const markup::Body& body) {
    std::vector<std::string> out;
    outline(body.root(), out);
    return out;
}

// Folds only neighbouring repeats: a link with several rectangles appears once, while an id that
// came back after another one would be listed twice. That makes the result show the order of the
// targets as well.
std::vector<std::string> target_ids(const markup::Body& body) {
    std::vector<std::string> out;
    for (const auto& t : body.targets().all()) {
        const auto id = t.id.toStdString();
        if (out.empty() || out.back() != id) out.push_back(id);
    }
    return out;
}

// Works only after a layout, since the targets get their rectangles there. The part number picks
// one of several links that share an id, counted from 0.
QPointF centre_of(const markup::Body& body, const QString& id, int part = 0) {
    for (const auto& t : body.targets().all())
        if (t.id == id && t.part == part) return t.rect.center();
    // A target that is not found fails the test without stopping it, and the caller goes on with
    // the point (0, 0), so later failures in the same test may only be a consequence of this one.
    ADD_FAILURE() << "no target " << id.toStdString() << " part " << part;
    return {};
}

TEST_F(Markup, BlocksBecomeElementsWithStableIds) {
    // One block of each kind in a row. The blank line between the two lists takes no index of its
    // own: the ordered list is block 2 and the bullets are block 3.
    const std::string text =
        "See <https://example.com|the site> now\n"
        "> quoted\n"
        "> second\n"
        "3. three\n"
        "4. four\n"
        "\n"
        "- a\n"
        "- b\n"
        "```py\nx = 1\n```";
    auto body = markup::body(context(), text);
    body->layout(600);
    // An id is the parent's id plus the child's index, so the second quoted line is m-M-1-1. List
    // markers are text without an id and do not use up an index: "3." stands before m-M-2-0 and
    // "4." before m-M-2-1. The ordered list keeps the numbers written in the message and does not
    // restart at 1.
    EXPECT_EQ(outline(*body), (std::vector<std::string>{
                                  "column m-M",
                                  "text m-M-0",
                                  "column m-M-1",
                                  "text m-M-1-0",
                                  "text m-M-1-1",
                                  "column m-M-2",
                                  "text '3.'",
                                  "text m-M-2-0",
                                  "text '4.'",
                                  "text m-M-2-1",
                                  "column m-M-3",
                                  "text '\xE2\x80\xA2'",
                                  "text m-M-3-0",
                                  "text '\xE2\x80\xA2'",
                                  "text m-M-3-1",
                                  "code m-M-4",
                                  "text 'x = 1'",
                              }));
    // All the links of a paragraph share one target id, and a code block has two targets: its
    // frame and its copy button.
    EXPECT_EQ(target_ids(*body),
              (std::vector<std::string>{"m-M-0-links", "m-M-4-code", "m-M-4-copy"}));
    // The message shows eight lines of text. Eight lines of 21 would be 168, so the bound of 189
    // is only passed when the blocks also have space between or around them.
    EXPECT_GT(body->height(), 9 * 21.0);
    // Laid out again for the same width, nothing moves.
    const auto rect = body->targets().find("m-M-0-links")->rect;
    body->layout(600);
    EXPECT_EQ(body->targets().find("m-M-0-links")->rect, rect);
    // An empty text is an empty column.
    auto empty = markup::body(context(), "");
    EXPECT_EQ(empty->layout(600), 0);
    EXPECT_TRUE(empty->root().children().empty());
}

TEST_F(Markup, StyledRuns) {
    const auto ctx = context();
    // Links and inline code share this colour. The underline of a link is the same colour at 40
    // percent opacity, so the table needs only a flag for it and the loop compares the colour.
    const Rgba accent = palette.link;
    Rgba underline = accent;
    underline.a = 0.4f;
    // One expected result of styled(). The shown text also labels a failure, and the four flags at
    // the end say which decorations are present.
    struct Case {
        pm::Run run;
        std::string shown;
        int weight;
        bool italic;
        Rgba color;
        std::optional<Rgba> background;
        bool underlined;
        bool struck;
        bool chip;
    };
    // The cases fix three rules. An emoji short code is replaced in plain text but left as typed
    // in code and in link text. A mention takes its text from the mark when the run is empty, and
    // a group mention without text falls back to "@group". Mentions that concern the reader, which
    // are the reader, a group of theirs and the two broadcasts shown, use the accent background;
    // others use the hover background.
    const Case cases[] = {
        {{"plain :wave:", {}},
         "plain \xF0\x9F\x91\x8B",
         400,
         false,
         palette.text,
         {},
         false,
         false,
         false},
        {{"b", {{pm::Mark::Bold{}}}}, "b", 600, false, palette.text, {}, false, false, false},
        {{"i", {{pm::Mark::Italic{}}}}, "i", 400, true, palette.text, {}, false, false, false},
        {{"s", {{pm::Mark::Strike{}}}}, "s", 400, false, palette.text, {}, false, true, false},
        {{":wave:", {{pm::Mark::Code{}}}},
         ":wave:",
         400,
         false,
         accent,
         palette.surface_muted,
         false,
         false,
         false},
        {{":wave:", {{pm::Mark::Bold{}}, {pm::Mark::Link{"https://x.test"}}}},
         ":wave:",
         600,
         false,
         accent,
         {},
         true,
         false,
         false},
        {{"", {{pm::Mark::User{user(kMe)}}}},
         "@me",
         500,
         false,
         palette.on_accent,
         palette.accent,
         false,
         false,
         true},
        {{"", {{pm::Mark::User{user(kAlice)}}}},
         "@Alice",
         500,
         false,
         palette.text,
         palette.hover,
         false,
         false,
         true},
        {{"", {{pm::Mark::User{user(kStranger)}}}},
         "@someone",
         500,
         false,
         palette.text,
         palette.hover,
         false,
         false,
         true},
        {{"", {{pm::Mark::Broadcast{pm::Broadcast::Here}}}},
         "@here",
         500,
         false,
         palette.on_accent,
         palette.accent,
         false,
         false,
         true},
        {{"", {{pm::Mark::Broadcast{pm::Broadcast::Everyone}}}},
         "@everyone",
         500,
         false,
         palette.on_accent,
         palette.accent,
         false,
         false,
         true},
        {{"@design", {{pm::Mark::Group{group(kMine)}}}},
         "@design",
         500,
         false,
         palette.on_accent,
         palette.accent,
         false,
         false,
         true},
        {{"@ops", {{pm::Mark::Group{group(kTheirs)}}}},
         "@ops",
         500,
         false,
         palette.text,
         palette.hover,
         false,
         false,
         true},
        {{"", {{pm::Mark::Group{group(kTheirs)}}}},
         "@group",
         500,
         false,
         palette.text,
         palette.hover,
         false,
         false,
         true},
    };
    for (const auto& c : cases) {
        const auto s = markup::styled(ctx, c.run);
        ASSERT_TRUE(s) << c.shown;
        EXPECT_EQ(s->text, c.shown);
        // The length counts UTF-8 bytes, not characters: "plain " is 6 bytes and the waving hand
        // 4, so the run is 10 long. A run measured before the emoji was replaced would have the
        // wrong length.
        EXPECT_EQ(s->run.len, c.shown.size());
        EXPECT_EQ(s->run.font.weight, c.weight) << c.shown;
        EXPECT_EQ(s->run.font.italic, c.italic) << c.shown;
        EXPECT_EQ(s->run.color, c.color) << c.shown;
        EXPECT_EQ(s->run.background, c.background) << c.shown;
        EXPECT_EQ(s->run.underline.has_value(), c.underlined) << c.shown;
        // The colour is compared only where a line is expected, because reading an empty optional
        // is not allowed.
        if (c.underlined) {
            EXPECT_EQ(s->run.underline->color, underline);
        }
        EXPECT_EQ(s->run.strike.has_value(), c.struck) << c.shown;
        if (c.struck) {
            // A strike takes the colour of the surrounding text from the context, unlike an
            // underline, which takes the link colour.
            EXPECT_EQ(s->run.strike->color, ctx.color);
        }
        EXPECT_EQ(s->run.chip, c.chip) << c.shown;
    }
    // Checked apart from the table because the table has no column for the font family.
    const auto code = markup::styled(ctx, {"x", {{pm::Mark::Code{}}}});
    EXPECT_EQ(code->run.font.family, markup::mono_family());
    // A link of any scheme is drawn as a link; the link opener decides what a click does.
    EXPECT_EQ(markup::styled(ctx, {"x", {{pm::Mark::Link{"javascript:alert(1)"}}}})->url,
              "javascript:alert(1)");
    // A run with no text and no mark gives no styled run at all. The empty mention runs above do
    // give one, since their mark supplies the text.
    EXPECT_FALSE(markup::styled(ctx, {"", {}}));
}

TEST_F(Markup, LinkRangesMergeOnlyWhenAdjacent) {
    auto ctx = context();
    // Returns a copy of the ranges, because the paragraph that owns them is destroyed when the
    // lambda returns.
    auto links = [&](std::string_view text) {
        auto p = markup::paragraph(ctx, text, "p");
        return *p->links();
    };
    // Bold inside the link's text stays in the link's one range.
    EXPECT_EQ(links("**bold** [x **y** z](https://a.test) plain"),
              (std::vector<markup::Link>{{{5, 10}, "https://a.test"}}));
    // "one" and "two" touch and have the same address, so they become one range from 0 to 6. The
    // space at 6 belongs to no link, so "three" has its own range from 7 to 12 although the
    // address is the same.
    EXPECT_EQ(links("<https://a.test|one><https://a.test|two> <https://a.test|three>"),
              (std::vector<markup::Link>{{{0, 6}, "https://a.test"}, {{7, 12}, "https://a.test"}}));
    // Typed in a message, neither of these schemes produces a link range, even though styled()
    // draws any Link mark it is given directly.
    EXPECT_TRUE(links("[x](javascript:alert(1)) file:///etc/passwd").empty());
}

TEST_F(Markup, JumboEmoji) {
    QImage red(8, 8, QImage::Format_ARGB32);
    red.fill(Qt::red);
    // One custom emoji has its picture and the other is known by name only, which is the state
    // before its picture has loaded.
    emoji::customs::CUSTOM.replace({{"zzlogo", {{}, emoji::make_picture(red)}}, {"zzblob", {}}});
    struct Case {
        std::string text;
        std::vector<std::string> outline;
    };
    const std::string smile = "\xF0\x9F\x98\x84";
    // A message of nothing but emoji, with white space ignored, is drawn large up to six of them;
    // the seventh, or any other text, brings back the ordinary layout. Standard emoji alone are
    // one text element, and a custom one among them turns the block into a row of pieces. Seven
    // custom emoji fall back to a flow, because a plain text element cannot hold pictures.
    const Case cases[] = {
        {" " + smile + " ", {"column m-M", "text m-M-jumbo"}},
        {":smile:", {"column m-M", "text m-M-jumbo"}},
        {smile + smile + smile + smile + smile + smile, {"column m-M", "text m-M-jumbo"}},
        {smile + smile + smile + smile + smile + smile + smile, {"column m-M", "text m-M-0"}},
        {"hi " + smile, {"column m-M", "text m-M-0"}},
        // Two custom emoji with standard ones between them: three pieces.
        {":zzlogo: " + smile + smile + " :zzlogo:",
         {"column m-M", "row m-M-jumbo", "picture", "text '" + smile + smile + "'", "picture"}},
        // A picture that has not loaded is an empty piece.
        {":zzblob:", {"column m-M", "row m-M-jumbo", "empty"}},
        {":zzlogo: :zzlogo: :zzlogo: :zzlogo: :zzlogo: :zzlogo: :zzlogo:",
         {"column m-M", "flow m-M-0"}},
    };
    // Unlike outline(), this lists pictures and empty pieces too, which have no id. The lambda
    // receives itself as an argument because a lambda held in an auto variable cannot name itself
    // in its own body.
    auto outline_all = [](const Element& e, auto& self, std::vector<std::string>& out) -> void {
        static const char* kKinds[] = {"column", "row", "text", "flow", "picture", "empty", "code"};
        std::string line = kKinds[static_cast<int>(e.kind())];
        if (!e.id().isEmpty()) line.append(" ").append(e.id().toStdString());
        if (e.kind() == Element::Kind::Text && e.id().isEmpty())
            line += " '" + e.text().toStdString() + "'";
        out.push_back(line);
        // The pieces of a flow are checked in FlowForCustomEmoji; here only the choice of a flow
        // matters.
        if (e.kind() == Element::Kind::Flow) return;
        for (const auto& child : e.children()) self(*child, self, out);
    };
    for (const auto& c : cases) {
        auto body = markup::body(context(), c.text);
        std::vector<std::string> out;
        outline_all(body->root(), outline_all, out);
        EXPECT_EQ(out, c.outline) << c.text;
    }
    auto one = markup::body(context(), smile);
    // The text form and the row form of large emoji have the same height, so a message does not
    // change size with the sort of emoji in it.
    EXPECT_EQ(one->layout(600), 44);
    auto row = markup::body(context(), ":zzlogo: " + smile);
    EXPECT_EQ(row->layout(600), 44);
    // The source picture is 8 by 8, so the 40 by 40 comes from the layout and not from the image.
    EXPECT_EQ(row->root().children()[0]->children()[0]->size(), QSizeF(40, 40));
    // A missing picture makes the cached layout stale once it arrives.
    auto blob = markup::body(context(), ":zzblob:");
    EXPECT_FALSE(blob->pictures_arrived());
    // The body is not rebuilt here. It has to notice by itself that a picture it lacked is now in
    // the table, which tells a holder of the body that it should be made again.
    emoji::customs::CUSTOM.set_picture("zzblob", emoji::make_picture(red));
    EXPECT_TRUE(blob->pictures_arrived());
}

TEST_F(Markup, FlowForCustomEmoji) {
    QImage red(8, 8, QImage::Format_ARGB32);
    red.fill(Qt::red);
    emoji::customs::CUSTOM.replace({{"zzlogo", {{}, emoji::make_picture(red)}}, {"zzblob", {}}});
    // Puts the hard cases side by side: a line break, a link of two words, an emoji without its
    // picture, and a custom emoji's name inside inline code.
    auto body =
        markup::body(context(), "go :zzlogo: to\n<https://a.test|the site> :zzblob:`:zzlogo:`");
    body->layout(600);
    // A reference into the tree owned by the body, good only as long as the body lives.
    const auto& flow = *body->root().children()[0];
    ASSERT_EQ(flow.kind(), Element::Kind::Flow);
    std::vector<std::string> pieces;
    // A picture has neither id nor text, so it shows up as a bare "|". Pictures take no number:
    // the one after w1 is followed by w2.
    for (const auto& piece : flow.children())
        pieces.push_back(piece->id().toStdString() + "|" + piece->text().toStdString());
    // Line breaks become spaces; each word carries the white space after it; the missing
    // picture is left out; code stays text.
    EXPECT_EQ(pieces, (std::vector<std::string>{"m-M-0-w1|go ", "|", "m-M-0-w2| ", "m-M-0-w3|to ",
                                                "m-M-0-w4|the ", "m-M-0-w5|site", "m-M-0-w6| ",
                                                "m-M-0-w7|:zzlogo:"}));
    // Inside a line of text the picture is 22 by 20, against 40 by 40 when it stands alone as a
    // large emoji.
    EXPECT_EQ(flow.children()[1]->size(), QSizeF(22, 20));
    // In a flow each word is a target of its own, so the link has no single links id. Pressing the
    // word "the " alone has to open the whole link.
    EXPECT_EQ(body->cursor(centre_of(*body, "m-M-0-w4")), Qt::PointingHandCursor);
    body->press(centre_of(*body, "m-M-0-w4"));
    EXPECT_TRUE(body->release(centre_of(*body, "m-M-0-w4")));
    EXPECT_EQ(opened, (std::vector<std::string>{"https://a.test"}));
    // Custom emoji only inside inline code keep the text layout.
    auto code = markup::body(context(), "say `:zzlogo:`");
    // A flow is chosen only when there is a picture to place, and the name inside code stays plain
    // characters.
    EXPECT_EQ(code->root().children()[0]->kind(), Element::Kind::Text);
}

TEST_F(Markup, LinkOpensOnPressAndReleaseInOneRange) {
    auto body = markup::body(context(), "a <https://one.test|one> b <https://two.test|two> c");
    body->layout(600);
    // Both links are in one paragraph and share its target id; the part number tells them apart.
    const QPointF one = centre_of(*body, "m-M-0-links", 0);
    const QPointF two = centre_of(*body, "m-M-0-links", 1);
    // One pixel from the left edge lies on the "a" before the first link, at the same height, so
    // only the horizontal position differs.
    const QPointF plain(1, one.y());
    EXPECT_EQ(body->cursor(one), Qt::PointingHandCursor);
    EXPECT_EQ(body->cursor(plain), Qt::ArrowCursor);
    EXPECT_EQ(body->tooltip(two), "https://two.test");

    // Three clicks that must open nothing: from one link to another, from a link to plain text,
    // and from plain text to a link. Every press is followed by its release, so no pressed link is
    // carried into the next attempt.
    body->press(one);
    EXPECT_FALSE(body->release(two));
    body->press(one);
    EXPECT_FALSE(body->release(plain));
    body->press(plain);
    EXPECT_FALSE(body->release(one));
    EXPECT_TRUE(opened.empty());
    body->press(two);
    EXPECT_TRUE(body->release(two));
    EXPECT_FALSE(body->release(two));  // a release without its press does nothing
    EXPECT_EQ(opened, (std::vector<std::string>{"https://two.test"}));
}

TEST_F(Markup, WidgetClickOpensTheLinkOnce) {
    // The same click as above, but sent through real mouse events, to check that the widget passes
    // press and release on to its body.
    markup::MessageText widget(context(), "<https://one.test|one> and more");
    // Uses the height the widget itself reports for 400 pixels, so that the whole message, and
    // with it the point clicked below, lies inside the widget.
    widget.resize(400, widget.heightForWidth(400));
    widget.show();
    // The body's point is used as a widget position with no offset, which holds only while the
    // message is drawn from the widget's top left corner.
    const QPoint at = centre_of(widget.body(), "m-M-0-links").toPoint();
    QTest::mouseClick(&widget, Qt::LeftButton, {}, at);
    EXPECT_EQ(opened, (std::vector<std::string>{"https://one.test"}));
    QTest::mousePress(&widget, Qt::LeftButton, {}, at);
    // Pressed on the link but released far to the right of the text, so the count must stay at the
    // one link opened before.
    QTest::mouseRelease(&widget, Qt::LeftButton, {}, QPoint(390, at.y()));
    EXPECT_EQ(opened.size(), 1u);
}

TEST_F(Markup, CopyWritesTheCodeAsShown) {
    // Indentation, quotes and several lines, the things a copy taken from the drawn or coloured
    // text could lose.
    const std::string code = "let a = 1;\n  let b = \"x\";\nreturn a + b;";
    auto body = markup::body(context(), "```js\n" + code + "\n```");
    body->layout(600);
    // A known earlier value, so the comparison below cannot pass on what was already on the
    // clipboard.
    QGuiApplication::clipboard()->setText("before");
    // The toolbar shows only while the pointer is over the frame.
    EXPECT_TRUE(body->hover(centre_of(*body, "m-M-0-code")));
    const QPointF copy = centre_of(*body, "m-M-0-copy");
    body->press(copy);
    EXPECT_TRUE(body->release(copy));
    // The line break before the closing fence belongs to the fence: neither the copied code nor
    // the shown text ends with it.
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), code);
    EXPECT_EQ(body->root().children()[0]->text().toStdString(), code);
}

TEST_F(Markup, LayoutCacheKeepsAndDrops) {
    markup::LayoutCache cache;
    const auto ctx = context();
    int made = 0;
    // Counts how often the cache has to build a body, which separates a hit from a body built anew
    // with equal content.
    auto make = [&] {
        ++made;
        return markup::body(ctx, "hello *there*");
    };
    // A layout is found by message, by a fingerprint of what it shows, by width and by the compact
    // flag. A difference in any of them is a different entry.
    const markup::LayoutCache::Key key{"M", markup::fingerprint(ctx, "hello *there*"), 600, false};
    const auto first = cache.get(key, make);
    // The factory never lays the body out, so the width of 600 shows that the cache did it with
    // the width from the key.
    EXPECT_EQ(first->width(), 600);
    EXPECT_EQ(cache.get(key, make), first);
    EXPECT_EQ(made, 1);
    auto narrow = key;
    narrow.width = 300;
    auto compact = key;
    compact.compact = true;
    EXPECT_NE(cache.get(narrow, make), first);
    cache.get(compact, make);
    cache.get({"N", key.fingerprint, 600, false}, make);
    // The first key, the narrow one, the compact one and the one for message N were each built
    // once, and the repeated request added nothing.
    EXPECT_EQ(made, 4);
    EXPECT_NE(markup::fingerprint(ctx, "hello"), key.fingerprint);
    // The text, the extra number and the palette each change the fingerprint, so an entry made
    // before such a change is not found again.
    EXPECT_NE(markup::fingerprint(ctx, "hello *there*", 1), key.fingerprint);
    auto dark = ctx;
    dark.palette = &tamsel::theme::palette_for(Variant::Dark);
    EXPECT_NE(markup::fingerprint(dark, "hello *there*"), key.fingerprint);
    // Dropping a message removes all of its variants, whatever their width or compact flag: three
    // of the four entries go and only N's is left.
    cache.drop("M");
    EXPECT_EQ(cache.size(), 1u);
}

TEST_F(Markup, HostileInput) {
    const auto ctx = context();
    // A 64 KiB line, ten thousand markers, five hundred mentions.
    const std::string line(64 * 1024, 'x');
    // A single unbroken word has to wrap, so the height must pass 210; without wrapping it would
    // be one line.
    EXPECT_GT(markup::body(ctx, line)->layout(600), 21 * 10);
    EXPECT_GT(
        markup::body(ctx, std::string(10000, '*') + "a" + std::string(10000, '_'))->layout(600), 0);
    std::string mentions;
    for (int i = 0; i < 500; ++i) mentions += std::string("<@") + kStranger + "> ";
    auto many = markup::body(ctx, mentions);
    many->layout(600);
    // The user is unknown to the context, so every mention becomes the fallback text. Finding it
    // shows that the mentions were parsed and not left as raw ids.
    EXPECT_NE(many->root().children()[0]->text().indexOf("@someone"), -1);
    // Five thousand lines of code under an unknown tag.
    std::string code;
    for (int i = 0; i < 5000; ++i) code += "line " + std::to_string(i) + "\n";
    auto big = markup::body(ctx, "```klingon\n" + code + "```");
    // An unknown language tag must not cost any line: 5000 lines of 19 pixels are 95000.
    EXPECT_GE(big->layout(600), 5000 * 19.0);

    // An override that is never closed stays inside its run: the link after it keeps its place
    // at the end of the line.
    auto bidi = markup::body(ctx, "abc \u202E\u2069reversed\u200B <https://x.test|after>");
    bidi->layout(600);
    const QRectF link = bidi->targets().find("m-M-0-links")->rect;
    const double width = bidi->root().children()[0]->size().width();
    // The link has to end within a pixel of the line's right edge and begin in its right half. If
    // the override reached past its own run, the link would be ordered among the reversed text and
    // move to the left.
    EXPECT_NEAR(link.right(), width, 1.0);
    EXPECT_GT(link.left(), width / 2);
}

// A screen that counts the glyph runs drawn on it.
class CountingEngine : public QPaintEngine {
  public:
    // Claims every feature, so QPainter hands drawing over directly and does not replace what the
    // engine lacks with other calls, which would distort the count.
    CountingEngine() : QPaintEngine(AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    // The only call that counts. Fills, paths and pictures are ignored, so backgrounds and code
    // frames do not add to the number.
    void drawTextItem(const QPointF&, const QTextItem&) override { ++text_items; }
    void drawRects(const QRectF*, int) override {}
    void drawPath(const QPainterPath&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    Type type() const override { return User; }
    int text_items = 0;
};

class CountingScreen : public QPaintDevice {
  public:
    CountingScreen(int width, int height) : width_(width), height_(height) {}
    QPaintEngine* paintEngine() const override { return &engine; }
    // What QPainter and the message can learn about the screen. The height matters most: paint()
    // is given only a painter and a position, so what lies inside the screen has to come from the
    // painter's device.
    int metric(PaintDeviceMetric m) const override {
        switch (m) {
            case PdmWidth:
                return width_;
            case PdmHeight:
                return height_;
            case PdmDpiX:
            case PdmDpiY:
            case PdmPhysicalDpiX:
            case PdmPhysicalDpiY:
                return 96;
            case PdmDepth:
                return 32;
            case PdmDevicePixelRatio:
                return 1;
            case PdmDevicePixelRatioScaled:
                // Qt expects this ratio multiplied by its own fixed factor, so a plain 1 would be
                // read as a ratio close to zero.
                return static_cast<int>(QPaintDevice::devicePixelRatioFScale());
            default:
                return 1;
        }
    }
    // Mutable because paintEngine() is const but has to return a pointer that can be written
    // through.
    mutable CountingEngine engine;

  private:
    int width_, height_;
};

// Five shapes of huge message: only the lines inside the screen are drawn, wherever the
// message is scrolled to, and the whole text is laid out.
TEST_F(Markup, HugeMessagesDrawOnlyTheLinesOnTheScreen) {
    // Prose, one endless word, short styled runs, many links and a code block. Each is about
    // 200000 bytes and reaches the layout in a different form.
    const std::string shapes[] = {
        [] {
            std::string s;
            while (s.size() < 200000) s += "the release goes out tomorrow after review. ";
            return s;
        }(),
        std::string(200000, 'w'),
        [] {
            std::string s;
            while (s.size() < 200000) s += "*a* _b_ ~c~ ";
            return s;
        }(),
        [] {
            std::string s;
            while (s.size() < 200000) s += "https://example.com/a ";
            return s;
        }(),
        [] {
            std::string s = "```\n";
            while (s.size() < 200000) s += "let n = count(text);\n";
            return s + "```";
        }(),
    };
    for (const auto& text : shapes) {
        SCOPED_TRACE(text.substr(0, 12));
        auto body = markup::body(context(), text);
        const double height = body->layout(600);
        ASSERT_GT(height, 100 * 21.0);
        // Each call makes a new screen, so its counter starts at zero. The painter is ended before
        // the count is read and before the screen goes away.
        auto drawn = [&](int screen_height, double at) {
            CountingScreen screen(600, screen_height);
            QPainter painter(&screen);
            body->paint(painter, QPointF(0, at));
            painter.end();
            return screen.engine.text_items;
        };
        // The screen is one pixel taller than the layout, so the rounding down of the height
        // cannot cut off the last line. This count is the measure for the partial ones.
        const int whole = drawn(static_cast<int>(height) + 1, 0);
        // Painting laid out what the layout had estimated; the height follows.
        const double laid = body->layout(600);
        // The top, the middle and the last 300 pixels. The offsets are negative because scrolling
        // down moves the message up past the screen's origin.
        for (double at : {0.0, -laid / 2, -(laid - 300)}) {
            // 300 px of a message dozens of screens long.
            const int items = drawn(300, at);
            EXPECT_GT(items, 0) << at;
            // Less than a tenth of the whole: a paint that drew everything and relied on clipping
            // would give the same count as the full screen.
            EXPECT_LT(items * 10, whole) << at;
        }
    }
}

// A word far longer than a line wraps at the width, keeps its text, and a link after it keeps
// its place.
TEST_F(Markup, LongWordsWrapAndKeepTheirText) {
    const std::string word(5000, 'w');
    auto body = markup::body(context(), word + " <https://x.test|end>");
    const double height = body->layout(300);
    const Element& text = *body->root().children()[0];
    // Wrapping must not put break characters into the text, since link ranges and copied text are
    // counted in it.
    EXPECT_EQ(text.text().toStdString(), word + " end");
    EXPECT_LE(text.size().width(), 300);
    EXPECT_GT(height, 21 * 10.0);
    const auto rects = body->targets().rects("m-M-0-links");
    // The link fits on the last line as one rectangle. Its bottom meets the end of the message,
    // and its width stays that of three letters, so the offsets after the long word have not
    // slipped.
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_NEAR(rects[0].bottom(), height, 1.0);
    EXPECT_LT(rects[0].width(), 60);
}

// Long text is laid out in pieces; where a piece ends at a line break, the break is still one.
TEST_F(Markup, PiecesOfLongTextKeepItsLines) {
    std::string code;
    for (int i = 0; i < 4000; ++i) code += "let value_" + std::to_string(i) + " = count(text);\n";
    auto body = markup::body(context(), "```\n" + code + "```");
    // Wide enough that no line wraps, so each line of the source is exactly one line of the
    // layout.
    body->layout(2000);
    const Element& block = *body->root().children()[0];
    ASSERT_EQ(block.kind(), Element::Kind::Code);
    const QString shown = block.text();
    // Counts lines whether or not the text ends with a break: "a\nb" has one break and two lines,
    // and "a\nb\n" has two breaks and also two lines.
    const auto lines = shown.count(QChar('\n')) + (shown.endsWith(QChar('\n')) ? 0 : 1);
    // An exact height, because one break lost or doubled where two pieces meet would be off by 19
    // and an inequality would let it pass.
    EXPECT_DOUBLE_EQ(block.children()[0]->size().height(), 19.0 * static_cast<double>(lines));
}

// A row lays out at most its bound of a message; what is left out is marked.
TEST_F(Markup, AHugeMessageIsLaidOutUpToItsBound) {
    std::string text;
    while (text.size() < 2 * markup::kLaidOutLimit) text += "\xC3\xA9t\xC3\xA9 ";
    auto body = markup::body(context(), text);
    body->layout(600);
    const auto& blocks = body->root().children();
    // The cut text and, as a block of its own, the ellipsis that marks what was left out.
    ASSERT_EQ(blocks.size(), 2u);
    // The bound is in UTF-8 bytes, so the text is converted before it is measured; its count of
    // characters would be smaller.
    EXPECT_LE(blocks[0]->text().toUtf8().size(), static_cast<qsizetype>(markup::kLaidOutLimit));
    EXPECT_EQ(blocks[1]->text(), QStringLiteral("\u2026"));
    // Cut on a character boundary.
    EXPECT_FALSE(blocks[0]->text().contains(QChar(0xFFFD)));
}

// A long text is laid out where it is painted: a layout lays out a bounded part and counts the
// rest by estimate, painting lays out what comes into view and keeps only the latest parts, and
// the end of the text is there when painted there.
TEST_F(Markup, AHugeMessageIsLaidOutWhereItIsPainted) {
    // Four pieces of a text's layout at most: far below the mebibyte.
    constexpr int kKept = 4 * 16384;
    const std::string prose = "the release goes out tomorrow after the review, thanks all. ";
    std::string text;
    while (text.size() + prose.size() < markup::kLaidOutLimit - 64) text += prose;
    text += "<https://end.test|the end>";
    auto body = markup::body(context(), text);
    // A target exists only for text that has been laid out, so finding this link's tooltip shows
    // that the last part of the text is present.
    const auto has_end = [&] {
        for (const auto& t : body->targets().all())
            if (t.tooltip == QStringLiteral("https://end.test")) return true;
        return false;
    };
    const double height = body->layout(600);
    EXPECT_GT(height, 21.0 * 10000);
    // The height already covers the whole message while only a small part has been laid out, so
    // most of it is an estimate at this point.
    EXPECT_LE(body->laid_out_units(), kKept);
    EXPECT_FALSE(has_end());

    QImage screen(600, 900, QImage::Format_ARGB32_Premultiplied);
    // Takes the distance scrolled from the top. The painter ends with the lambda, so the pixels
    // can be read as soon as it returns.
    const auto paint_at = [&](double top) {
        screen.fill(Qt::white);
        QPainter painter(&screen);
        body->paint(painter, QPointF(0, -top));
    };
    // Jumps 25 screens at a time and stops short of the end, which is checked separately below.
    // The height is read again in each round because measured parts replace estimates and change
    // it.
    for (double top = 0; top < body->height() - 20000; top += 900 * 25) {
        paint_at(top);
        body->layout(600);
        // Checked after every jump: parts laid out for earlier places have to be let go, or the
        // total would grow as the message is scrolled.
        EXPECT_LE(body->laid_out_units(), kKept) << top;
    }
    // The end, as a list that follows it shows it: painted and laid out again until painting
    // lays out nothing more (what a paint lays out moves the text below it).
    paint_at(body->height() - 900);
    EXPECT_TRUE(body->stale());
    // The height is read anew in each round, since the last layout may have moved the end. The
    // limit of four makes a body that never settles fail below instead of looping for ever.
    for (int paints = 0; body->stale() && paints < 4; ++paints) {
        body->layout(600);
        paint_at(body->height() - 900);
    }
    ASSERT_FALSE(body->stale());
    EXPECT_LE(body->laid_out_units(), kKept);
    ASSERT_TRUE(has_end());
    for (const auto& t : body->targets().all()) {
        if (t.tooltip == QStringLiteral("https://end.test")) {
            // The link must end within the last 42 pixels, the height of two lines, measured
            // against the final height.
            EXPECT_GT(t.rect.bottom(), body->height() - 2 * 21);
        }
    }
    // The end's words have ink.
    int ink = 0;
    for (int y = 900 - 42; y < 900; ++y)
        for (int x = 0; x < 600; ++x) ink += qGray(screen.pixel(x, y)) < 128;
    EXPECT_GT(ink, 20);
}

// Ordinary messages are laid out whole at once: nothing is estimated, so painting changes no
// height.
TEST_F(Markup, AnOrdinaryMessageIsLaidOutWholeAtOnce) {
    std::string text;
    while (text.size() < 20000) text += "a paragraph of words\n\nand *more* of them ";
    auto body = markup::body(context(), text);
    const double height = body->layout(600);
    QImage screen(600, 900, QImage::Format_ARGB32_Premultiplied);
    // Goes through the message screen by screen without gaps, so every part of it is painted once.
    for (double top = 0; top < height; top += 900) {
        QPainter painter(&screen);
        body->paint(painter, QPointF(0, -top));
        painter.end();
        EXPECT_FALSE(body->stale()) << top;
    }
    // The height asked for again after painting must equal the first one exactly, which shows that
    // it held no estimates.
    EXPECT_EQ(body->layout(600), height);
}

}  // namespace

}  // namespace markup_test
