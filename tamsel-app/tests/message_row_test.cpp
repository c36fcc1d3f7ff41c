/*
 * Checks how messages, their attachments and their link previews are laid out, painted and
 * clicked, with no server involved. Models are built from a small store filled by hand, then a row
 * is measured, and its height gives the rectangle for its targets or its paint. Clicks are made by
 * looking up a target by id and activating it, so the ids, made from fixed numbers, are spelled
 * out in the tests. Paints go to off-screen images whose pixels are compared or counted. The
 * layout functions for attachments and previews are also called directly, with the expected sizes
 * worked out as sums of paddings, gaps and boxes.
 */
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "app/theme.hpp"
#include "platform/desktop.hpp"
#include "qt_wait.hpp"
#include "tamsel_core/store/store.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/media/media.hpp"
#include "ui/message/attachments.hpp"
#include "ui/message/engine_actions.hpp"
#include "ui/message/message_row.hpp"
#include "ui/message/previews.hpp"

namespace message_row_test {

namespace {

namespace attachments = tamsel::ui::attachments;
namespace previews = tamsel::ui::previews;
namespace message = tamsel::ui::message;
namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
namespace desktop = tamsel::platform::desktop;
using tamsel_core::store::Delivery;
using tamsel_core::store::Store;

// Makes a readable, repeatable id from a small number: 100 becomes the zero UUID ending in
// "000000000100". The number fills the last twelve digits, so it must not be negative, or the text
// would no longer parse and the dereference would fail. Ids of different types may share a number,
// as the type keeps them apart.
template <class Id>
Id id_of(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-0000-0000-%012d", n);
    return *Id::parse(text);
}

// The type is image/png whatever the name. What makes a file a picture in these tests is having
// both a width and a height, and leaving one out gives a plain file card.
model::FileInfo file(int n, std::optional<std::uint32_t> w, std::optional<std::uint32_t> h,
                     std::string name = "picture.png") {
    model::FileInfo f;
    f.id = id_of<ids::FileId>(n);
    f.name = std::move(name);
    f.mime = "image/png";
    f.size = 1234;
    f.width = w;
    f.height = h;
    return f;
}

const tamsel::theme::Palette& light() {
    return tamsel::theme::palette_for(tamsel::theme::Variant::Light);
}

TEST(MessageAttachments, SizeLabelsUseDecimalUnits) {
    // The unit is chosen before rounding, so 999999 reads "1000 KB" and not "1.0 MB". Kilobytes
    // have no decimals and a half goes to the even number: 1500 and 2500 both give "2 KB". From a
    // million on there is one decimal.
    const std::vector<std::pair<std::uint64_t, std::string>> cases = {
        {0, "0 bytes"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1500, "2 KB"},
        {2500, "2 KB"},
        {999999, "1000 KB"},
        {1000000, "1.0 MB"},
        {1234567, "1.2 MB"},
        {999999999, "1000.0 MB"},
        {1000000000, "1.0 GB"},
        {UINT64_MAX, "18446744073.7 GB"},
    };
    for (const auto& [n, text] : cases) EXPECT_EQ(attachments::size_label(n), text) << n;
}

TEST(MessageAttachments, KindComesFromTheExtensionThenTheType) {
    struct Case {
        std::string name, mime, kind;
    };
    // The last extension counts, so "archive.tar.gz" is GZ. With no extension, or one not used as
    // a label such as "backup", the type decides: application/zip gives ZIP. A type that says
    // nothing more gives "File", and no type at all gives an empty label.
    const std::vector<Case> cases = {
        {"report.pdf", "", "PDF"},
        {"archive.tar.gz", "", "GZ"},
        {"notes", "text/plain", "Text"},
        {"photo", "image/jpeg", "JPEG"},
        {"trailing.", "application/octet-stream", "File"},
        {"data.backup", "application/zip", "ZIP"},
        {"none", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(attachments::kind(c.name, c.mime), c.kind) << c.name;
}

TEST(MessageAttachments, OnePictureIsFittedInsideItsBoxAndNeverEnlarged) {
    struct Case {
        std::optional<std::uint32_t> w, h;
        QSizeF box;
    };
    // The box is at most 360 by 300 and at least 48 on a side. 720x600 is halved to 360x300.
    // 1000x10 is scaled by 0.36 to 360x3.6, and the height is raised to 48. 200x100 fits and stays
    // as it is. Zero and the largest 32-bit sizes must end inside the same limits.
    const std::vector<Case> cases = {
        {1000, 10, {360, 48}},       {200, 100, {200, 100}},      {0, 0, {48, 48}},
        {0, 500, {48, 300}},         {4294967295u, 1, {360, 48}}, {720, 600, {360, 300}},
        {1, 4294967295u, {48, 300}},
    };
    const QString prefix = QStringLiteral("m-x");
    for (const auto& c : cases) {
        const auto layout = attachments::layout({file(1, c.w, c.h)}, prefix, 600);
        ASSERT_EQ(layout.items.size(), 1u);
        EXPECT_EQ(layout.items[0].id, QStringLiteral("m-x-pic-0"));
        EXPECT_NEAR(layout.items[0].rect.width(), c.box.width(), 0.01) << *c.w << "x" << *c.h;
        EXPECT_NEAR(layout.items[0].rect.height(), c.box.height(), 0.01) << *c.w << "x" << *c.h;
        // The block starts with a gap of 4 above the picture, so a 48 px box makes it 52 px high.
        EXPECT_EQ(layout.height, 4 + c.box.height());
    }
}

TEST(MessageAttachments, GalleriesShowFourTilesAndCountTheRest) {
    struct Case {
        int pictures;
        std::size_t tiles;
        int more;
        double height;
    };
    // Tiles are 176 px with 4 px between them, under a gap of 4. Two pictures take one row, 176.
    // Three or more take two rows, 176 + 4 + 176 = 356. Nine pictures show four tiles, and the
    // last one stands for the other five.
    const std::vector<Case> cases = {
        {2, 2, 0, 4 + 176}, {3, 3, 0, 4 + 356}, {4, 4, 0, 4 + 356},
        {5, 4, 1, 4 + 356}, {9, 4, 5, 4 + 356},
    };
    for (const auto& c : cases) {
        std::vector<model::FileInfo> files;
        for (int i = 0; i < c.pictures; ++i) files.push_back(file(i, 800, 600));
        const auto layout = attachments::layout(files, QStringLiteral("m-x"), 600);
        ASSERT_EQ(layout.items.size(), c.tiles) << c.pictures;
        for (std::size_t i = 0; i < c.tiles; ++i) {
            EXPECT_EQ(layout.items[i].rect.size(), QSizeF(176, 176));
            EXPECT_EQ(layout.items[i].id, QStringLiteral("m-x-pic-%1").arg(i));
            EXPECT_EQ(layout.items[i].picture, i);
        }
        // The second tile begins after the first and one gap: 176 + 4 = 180.
        EXPECT_EQ(layout.items[1].rect.topLeft(), QPointF(180, 4));
        EXPECT_EQ(layout.items.back().more, c.more) << c.pictures;
        EXPECT_EQ(layout.height, c.height) << c.pictures;
    }
}

TEST(MessageAttachments, PicturesComeFirstAndTheirIndexCountsPicturesOnly) {
    // The order of the message is document, two pictures, then a file with only a width. The
    // layout puts the pictures first, while `file` still points into this list and `picture`
    // counts the pictures alone: the second tile is file 2 but picture 1.
    const std::vector<model::FileInfo> files = {
        file(1, std::nullopt, std::nullopt, "a.pdf"),
        file(2, 100, 100),
        file(3, 100, 100),
        file(4, 100, std::nullopt, "half.png"),
    };
    const auto layout = attachments::layout(files, QStringLiteral("m-x"), 600);
    ASSERT_EQ(layout.items.size(), 4u);
    EXPECT_EQ(layout.items[0].kind, attachments::Item::Kind::Tile);
    EXPECT_EQ(layout.items[1].file, 2u);
    EXPECT_EQ(layout.items[1].picture, 1u);
    EXPECT_EQ(layout.items[2].kind, attachments::Item::Kind::Card);
    EXPECT_EQ(layout.items[2].id, QStringLiteral("m-x-file-00000000-0000-0000-0000-000000000001"));
    EXPECT_EQ(layout.items[3].file, 3u);  // a width without a height is a plain file
    // The top gap, one row of tiles, a gap, the first card of 52 and another gap: 4 + 176 + 6 + 52
    // + 6 = 244.
    EXPECT_EQ(layout.items[3].rect.top(), 4 + 176 + 6 + 52 + 6);
}

TEST(MessageAttachments, AThousandFilesStackAsCardsOfTheAvailableWidth) {
    std::vector<model::FileInfo> files;
    for (int i = 0; i < 1000; ++i) files.push_back(file(i, std::nullopt, std::nullopt, "f.txt"));
    // At 250 px there is less room than in the other tests, and the cards take exactly that width.
    const auto layout = attachments::layout(files, QStringLiteral("m-x"), 250);
    ASSERT_EQ(layout.items.size(), 1000u);
    EXPECT_EQ(layout.items[999].rect.width(), 250);
    // A gap of 6 stands between cards but not after the last, so a thousand cards have 999 gaps: 4
    // + 52000 + 5994 = 57998.
    EXPECT_EQ(layout.height, 4 + 1000 * 52 + 999 * 6);
}

TEST(MessageAttachments, NamesLoseTheirDirectionControls) {
    // U+202E makes the text after it run from right to left, so this name would be displayed as
    // "invoiceexe.pdf". With the control removed the real ending shows.
    EXPECT_EQ(attachments::display_name("invoice\u202Efdp.exe"), QStringLiteral("invoicefdp.exe"));
    // The isolating controls vanish without a trace, while the newline becomes a space, so the
    // name stays on one line and its words stay apart.
    EXPECT_EQ(attachments::display_name("a\u2066b\u2069\nc"), QStringLiteral("ab c"));
}

TEST(MessageAttachments, APictureBoxPaintsItsFieldWithoutACache) {
    QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // With no media cache given there is nothing to load from. The box must still be painted, in
    // the muted surface colour, and say so in its result.
    attachments::PictureArgs args{&light(), nullptr, nullptr, {}};
    const auto shown =
        attachments::picture(painter, args, file(1, 10, 10), false, QRectF(0, 0, 100, 100));
    painter.end();
    EXPECT_EQ(shown, attachments::Shown::Field);
    EXPECT_EQ(image.pixelColor(50, 50), light().surface_muted.color());
}

TEST(MessageAttachments, WantedSizeIsTwiceTheLargerSide) {
    EXPECT_EQ(attachments::wanted_size(180, 120), 360u);
    EXPECT_EQ(attachments::wanted_size(0, 0), 0u);
    // Twice 3e9 is 6e9, more than 32 bits can hold, so the result stops at 4294967295 and doesn't
    // wrap round to a small size.
    EXPECT_EQ(attachments::wanted_size(3e9, 1), 4294967295u);
}

TEST(MessagePreviews, WideAndThumbnailPictures) {
    struct Case {
        std::optional<std::uint32_t> w, h;
        bool wide;
        QSizeF picture;
    };
    // A wide picture fills 400 px and keeps its shape up to a height of 220: 800x400 gives 200,
    // while 500x300 would give 240 and is cut to 220. Pictures that are too narrow, such as
    // 399x100, or too close to square, such as 1000x900, become a 72 px thumbnail. Without a
    // height there is no picture at all.
    const std::vector<Case> cases = {
        {800, 400, true, {400, 200}},       {1200, 400, true, {400, 400.0 / 3}},
        {500, 300, true, {400, 220}},       {600, 1000, false, {72, 72}},
        {399, 100, false, {72, 72}},        {1000, 900, false, {72, 72}},
        {800, std::nullopt, false, {0, 0}}, {4294967295u, 1, true, {400, 400.0 / 4294967295.0}},
    };
    for (const auto& c : cases) {
        model::LinkPreview preview;
        preview.url = "https://example.test/a";
        preview.title = "A title";
        preview.image = file(1, c.w, c.h);
        const auto layout = previews::layout(preview, QStringLiteral("m-x-0"), false, 600);
        EXPECT_EQ(layout.wide, c.wide) << c.w.value_or(0);
        EXPECT_NEAR(layout.picture.width(), c.picture.width(), 0.01) << c.w.value_or(0);
        EXPECT_NEAR(layout.picture.height(), c.picture.height(), 0.01) << c.w.value_or(0);
        // The two forms place the picture differently: a wide one goes below the title, at least 8
        // px away, and a thumbnail goes to the right of the title at the same top. The case
        // without a picture has no place to check.
        if (c.wide) {
            EXPECT_GE(layout.picture.top(), layout.title_rect.bottom() + 8);
        } else if (!layout.picture.isEmpty()) {
            EXPECT_EQ(layout.picture.top(), layout.title_rect.top());
            EXPECT_GT(layout.picture.left(), layout.title_rect.right());
        }
    }
}

TEST(MessagePreviews, TextIsClampedAndOnlyOwnCardsOfferRemoval) {
    model::LinkPreview preview;
    preview.url = "https://example.test/a";
    preview.title = "T";
    // The least a preview can hold, a link and a title. What is absent must come out empty, and
    // the `false` says the message isn't the viewer's, so no removal button has a place.
    auto bare = previews::layout(preview, QStringLiteral("m-x-0"), false, 600);
    EXPECT_TRUE(bare.site.isEmpty());
    EXPECT_TRUE(bare.description.isEmpty());
    EXPECT_EQ(bare.title, QStringList{QStringLiteral("T")});
    EXPECT_TRUE(bare.picture.isEmpty());
    EXPECT_TRUE(bare.remove.isEmpty());
    EXPECT_EQ(bare.ids.title, QStringLiteral("preview-title-m-x-0"));

    // One word of 2000 letters has no space to wrap at, so the title has to be broken inside it to
    // keep to two lines.
    preview.title = std::string(2000, 'w') + " end";
    preview.description.clear();
    // 1024 lines of text go in and three come out, the last ending in an ellipsis to show that
    // more was there.
    for (int i = 0; i < 1024; ++i) preview.description += "word word\n";
    const auto full = previews::layout(preview, QStringLiteral("m-x-0"), true, 600);
    EXPECT_EQ(full.title.size(), 2);
    EXPECT_EQ(full.description.size(), 3);
    EXPECT_TRUE(full.description.back().endsWith(QChar(0x2026)));
    EXPECT_EQ(full.card.width(), previews::kMaxWidth);
    // The button is a square of 22 px in the card's upper right corner.
    EXPECT_EQ(full.remove, QRectF(previews::kMaxWidth - 22, 0, 22, 22));
}

TEST(MessagePreviews, OnlyWebLinksOpen) {
    std::vector<QUrl> opened;
    // Takes the place of the desktop, so no browser opens during the test and each link that gets
    // through is recorded.
    desktop::set_handler([&](desktop::Request, const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    for (const char* url : {"https://example.test/a", "http://example.test/b"})
        EXPECT_TRUE(previews::open(url)) << url;
    for (const char* url : {"javascript:alert(1)", "file:///etc/passwd", "tamsel://signin",
                            "ftp://example.test/", "HTTPS//x", ""})
        EXPECT_FALSE(previews::open(url)) << url;
    // The handler refers to the local `opened`, so it is removed before that goes out of scope.
    desktop::set_handler(nullptr);
    // Two web links were recorded, so the refused ones never reached the handler. The return value
    // alone wouldn't show that.
    EXPECT_EQ(opened.size(), 2u);
}

// A small store: the viewer, Ana Lima, and messages made on demand.
class MessageRowTest : public testing::Test {
  protected:
    // The viewer is entered twice, as `me` and among the users: `me` decides what is the viewer's
    // own, and the user list supplies the names. `env_` keeps a pointer to the palette, not a
    // copy.
    MessageRowTest() {
        me_.id = id_of<ids::UserId>(1);
        me_.name = "Me Myself";
        store_.me = me_;
        store_.users[me_.id] = me_;
        ana_.id = id_of<ids::UserId>(2);
        ana_.name = "Ana Lima";
        store_.users[ana_.id] = ana_;
        env_.palette = &light();
    }

    // Every message made here has the id 100, the one `mid` spells out. The tests look targets up
    // by it, so a row should get its own registry.
    model::Message message(const ids::UserId& author, std::string text = "hello") {
        model::Message m;
        m.id = id_of<ids::MessageId>(100);
        m.channel = id_of<ids::ChannelId>(50);
        m.seq = 7;
        m.author = author;
        m.text = std::move(text);
        m.created_at = 1'700'000'000'000;
        return m;
    }

    // Measures first, because the targets are placed in a rectangle of the row's height. This uses
    // the current `env_`, so a test changes that before the call.
    tamsel::ui::hit::Registry targets(message::Row& row, int width = 700) {
        tamsel::ui::hit::Registry out;
        const int h = row.measure(width, env_);
        row.targets(QRect(0, 0, width, h), env_, out);
        return out;
    }

    // Must stay equal to the text of `id_of(100)`, which `message` uses, or none of the lookups by
    // id would match.
    static QString mid() { return QStringLiteral("00000000-0000-0000-0000-000000000100"); }

    model::User me_, ana_;
    Store store_;
    message::Env env_;
};

TEST_F(MessageRowTest, MentionsCountOnlyOnOthersMessages) {
    // The same text goes through three situations: written by someone else it mentions the viewer,
    // written by the viewer it doesn't count, and with no viewer known there is nobody it could
    // mention.
    const std::string text = "hi <@" + me_.id.to_string() + ">";
    const auto theirs =
        message::make_model(store_, message(ana_.id, text), Delivery::Sent, true, false);
    EXPECT_TRUE(theirs.mentions_me);
    EXPECT_FALSE(theirs.own);
    EXPECT_EQ(theirs.names.size(), 1u);
    EXPECT_EQ(theirs.names.at(me_.id), "Me Myself");
    const auto mine =
        message::make_model(store_, message(me_.id, text), Delivery::Sent, true, false);
    EXPECT_FALSE(mine.mentions_me);
    EXPECT_TRUE(mine.own);
    // The viewer is still in the user list, so this shows that `me` alone decides the mention.
    store_.me.reset();
    const auto anonymous =
        message::make_model(store_, message(ana_.id, text), Delivery::Sent, true, false);
    EXPECT_FALSE(anonymous.mentions_me);
    EXPECT_FALSE(anonymous.me);
}

TEST_F(MessageRowTest, PinnedLineNamesThePinner) {
    model::User solo;
    solo.id = id_of<ids::UserId>(3);
    solo.name = "Cher";
    store_.users[solo.id] = solo;
    // The viewer is "you" and others go by their first name, so "Ana Lima" becomes "Ana" while a
    // single name stays whole. Id 99 isn't in the store and gives "someone".
    const std::vector<std::pair<ids::UserId, std::string>> cases = {
        {me_.id, "you"},
        {ana_.id, "Ana"},
        {solo.id, "Cher"},
        {id_of<ids::UserId>(99), "someone"},
    };
    for (const auto& [by, name] : cases) {
        auto m = message(ana_.id);
        m.pinned = model::Pin{by, 1};
        EXPECT_EQ(message::make_model(store_, m, Delivery::Sent, true, false).pinned_by, name);
    }
}

TEST_F(MessageRowTest, AMissingAuthorReadsUnknownAndHasNoStatus) {
    // User 77 isn't in the store, as when a message arrives before its author is known.
    auto m = message(id_of<ids::UserId>(77));
    message::Row row(message::make_model(store_, m, Delivery::Sent, true, false), nullptr);
    EXPECT_EQ(message::author_label(row.model()), QStringLiteral("Unknown"));
    EXPECT_EQ(targets(row).find(QStringLiteral("status-") + mid()), nullptr);
    QImage image(700, 80, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    // Nothing is compared here: the point is that a row without an author can be painted at all.
    row.paint(painter, QRect(0, 0, 700, 80), std::nullopt, env_);
}

TEST_F(MessageRowTest, StatusMarkOnlyWhileCurrentAndWithAnEmoji) {
    struct Case {
        std::string emoji, text;
        std::optional<std::int64_t> until;
        bool shown;
    };
    // Times are in milliseconds since 1970, so this one lies near the end of the century, while
    // the 1'000 below is one second after the start and long past.
    const std::int64_t future = 4'000'000'000'000;
    // A status needs an emoji to be marked, and an end that is absent or still to come. The text
    // alone isn't enough.
    const std::vector<Case> cases = {
        {"🌴", "Away", std::nullopt, true},
        {"🌴", "Away", future, true},
        {"🌴", "Away", 1'000, false},
        {"", "Away", std::nullopt, false},
    };
    for (const auto& c : cases) {
        ana_.status_emoji = c.emoji;
        ana_.status_text = c.text;
        ana_.status_until = c.until;
        // The store holds a copy of the user, so each case has to write its changes back before
        // the model is made.
        store_.users[ana_.id] = ana_;
        message::Row row(message::make_model(store_, message(ana_.id), Delivery::Sent, true, false),
                         nullptr);
        const auto registry = targets(row);
        const auto* mark = registry.find(QStringLiteral("status-") + mid());
        ASSERT_EQ(mark != nullptr, c.shown) << c.emoji << c.until.value_or(0);
        if (mark) {
            EXPECT_TRUE(mark->tooltip.startsWith(QStringLiteral("Away")));
            // The tooltip names an end time when there is one and leaves the "until" out when the
            // status has none.
            EXPECT_EQ(mark->tooltip.contains(QStringLiteral(" \u00B7 until ")),
                      c.until.has_value());
        }
    }
}

TEST_F(MessageRowTest, FailedSendsRetryWithTheirClientId) {
    auto m = message(me_.id);
    m.client_msg_id = id_of<ids::ClientMsgId>(5);
    std::vector<ids::ClientMsgId> retried;
    auto actions = std::make_shared<message::Actions>();
    actions->retry = [&](const ids::ClientMsgId& id) { retried.push_back(id); };
    // The message and its client id are the same in all three rows, so the delivery state alone
    // brings the retry line up.
    for (auto delivery : {Delivery::Sent, Delivery::Pending}) {
        message::Row row(message::make_model(store_, m, delivery, true, false), actions);
        EXPECT_EQ(targets(row).find(QStringLiteral("retry-") + mid()), nullptr);
    }
    message::Row failed(message::make_model(store_, m, Delivery::Failed, true, false), actions);
    const auto registry = targets(failed);
    const auto* line = registry.find(QStringLiteral("retry-") + mid());
    ASSERT_NE(line, nullptr);
    line->activate();
    // The callback gets the client id, not the message's own id, since that is how the client
    // knows a send.
    EXPECT_EQ(retried, std::vector<ids::ClientMsgId>{*m.client_msg_id});
}

// The server's reason for refusing a send stands beside "Not sent. Retry" on the same line,
// cut to the room left, the whole of it (one line) on hover.
TEST_F(MessageRowTest, ARefusedSendShowsTheServersReasonBesideRetry) {
    auto m = message(me_.id);
    m.client_msg_id = id_of<ids::ClientMsgId>(5);
    const std::string longer =
        "Messages here are limited to 4,000 characters, and this one "
        "is longer than that by quite a lot.\nShorten it and retry.";
    // The same reason with its line break turned into a space: what the tooltip must hold.
    const std::string flat =
        "Messages here are limited to 4,000 characters, and this one "
        "is longer than that by quite a lot. Shorten it and retry.";
    struct Case {
        const char* name;
        std::optional<std::string> refusal;
        int width;
        bool cut;
    };
    const Case cases[] = {
        {"no reason kept", std::nullopt, 700, false},
        {"a short reason", "`text` is too long", 700, false},
        {"a long reason in a narrow row", longer, 360, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared each time, so the case without a reason doesn't depend on its place in the
        // table.
        store_.refusals.clear();
        // A refusal is kept in the store under the client id of the send, apart from the message,
        // and `make_model` brings the two together.
        if (c.refusal) store_.refusals[*m.client_msg_id] = *c.refusal;
        message::Row row(message::make_model(store_, m, Delivery::Failed, true, false), nullptr);
        const auto registry = targets(row, c.width);
        const auto* retry = registry.find(QStringLiteral("retry-") + mid());
        ASSERT_NE(retry, nullptr);
        const auto* reason = registry.find(QStringLiteral("refusal-") + mid());
        if (!c.refusal) {
            EXPECT_EQ(reason, nullptr);
            continue;
        }
        ASSERT_NE(reason, nullptr);
        EXPECT_EQ(reason->rect.top(), retry->rect.top()) << "one line";
        // The reason begins no further left than where the retry text ends, so the two never
        // overlap and a click has one meaning.
        EXPECT_GE(reason->rect.left(), retry->rect.right());
        EXPECT_LE(reason->rect.right(), c.width);
        const std::string whole = c.cut ? flat : *c.refusal;
        EXPECT_EQ(reason->tooltip.toStdString(), whole);
        // The width the whole reason would need in a 12 px font. A narrower target means the text
        // was cut, which should happen at 360 px and not at 700.
        const double full =
            QFontMetricsF(tamsel::theme::pixel_font(tamsel::ui::markup::sans_family(), 12))
                .horizontalAdvance(QString::fromStdString(whole));
        EXPECT_EQ(reason->rect.width() < full, c.cut);
    }
    // Sent again, the reason goes with the refusal.
    message::Row sent(message::make_model(store_, m, Delivery::Pending, true, false), nullptr);
    EXPECT_EQ(targets(sent).find(QStringLiteral("refusal-") + mid()), nullptr);
}

TEST_F(MessageRowTest, DeletedMessagesKeepPillsAndThreadOnly) {
    auto m = message(ana_.id);
    // The message is given everything a row can show, so that each part hidden by the deletion
    // would have been there without it.
    m.deleted = true;
    m.pinned = model::Pin{me_.id, 1};
    m.reactions = {{"👍", {me_.id, ana_.id}}};
    m.reply_count = 2;
    m.files = {file(1, 100, 100)};
    model::LinkPreview preview;
    preview.url = "https://example.test";
    preview.title = "t";
    m.previews = {preview};
    std::vector<ids::MessageId> opened;
    auto actions = std::make_shared<message::Actions>();
    actions->open_thread = [&](const ids::MessageId& id) { opened.push_back(id); };
    message::Row row(message::make_model(store_, m, Delivery::Sent, true, false), actions);
    const auto registry = targets(row);
    EXPECT_EQ(registry.find(QStringLiteral("m-") + mid() + QStringLiteral("-pic-0")), nullptr);
    EXPECT_EQ(registry.find(QStringLiteral("preview-m-") + mid() + QStringLiteral("-0")), nullptr);
    // The reactions outlive the message, and so does the way into its thread, which must still
    // open.
    EXPECT_NE(registry.find(QStringLiteral("reaction-") + mid() + QStringLiteral("-👍")), nullptr);
    const auto* thread = registry.find(QStringLiteral("thread-") + mid());
    ASSERT_NE(thread, nullptr);
    thread->activate();
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(message::replies_label(1), QStringLiteral("1 reply"));
    EXPECT_EQ(message::replies_label(2), QStringLiteral("2 replies"));
}

TEST_F(MessageRowTest, RepliesShownInTheChannelHaveNoSummary) {
    auto m = message(ana_.id);
    // Having a root makes the message a reply itself. The three replies it counts must not bring
    // up a summary line.
    m.thread_root = id_of<ids::MessageId>(9);
    m.reply_count = 3;
    message::Row row(message::make_model(store_, m, Delivery::Sent, true, false), nullptr);
    EXPECT_EQ(targets(row).find(QStringLiteral("thread-") + mid()), nullptr);
}

TEST_F(MessageRowTest, AHundredReactionsWrapInsideTheRow) {
    auto m = message(ana_.id);
    for (int i = 0; i < 100; ++i) {
        model::Reaction r;
        r.emoji = ":e" + std::to_string(i) + ":";
        r.users = {ana_.id};
        m.reactions.push_back(r);
    }
    // One pill gets 10001 users, the viewer last, so its count is much wider than the others and
    // must still fit in the row.
    m.reactions[0].users.assign(10000, ana_.id);
    m.reactions[0].users.push_back(me_.id);
    std::vector<std::string> toggled;
    auto actions = std::make_shared<message::Actions>();
    actions->toggle_reaction = [&](const ids::MessageId&, const std::string& e) {
        toggled.push_back(e);
    };
    message::Row row(message::make_model(store_, m, Delivery::Sent, true, false), actions);
    // At 500 px the pills may reach from 60, where the text begins, to 484, the width less a
    // margin of 16.
    const auto registry = targets(row, 500);
    double bottom = 0;
    int pills = 0;
    for (const auto& t : registry.all()) {
        if (!t.id.startsWith(QStringLiteral("reaction-"))) continue;
        ++pills;
        EXPECT_LE(t.rect.right(), 500 - 16 + 0.01) << t.id.toStdString();
        EXPECT_GE(t.rect.left(), 60);
        bottom = std::max(bottom, t.rect.bottom());
    }
    EXPECT_EQ(pills, 100);
    // The lowest pill ends beyond 117 px, further down than the header and three lines of 28 px
    // reach, so the pills did wrap. The next check keeps them inside the measured height, as they
    // would otherwise overlap the row below.
    EXPECT_GT(bottom, 21 + 12 + 3 * 28);
    EXPECT_LE(bottom, row.measure(500, env_));
    registry.find(QStringLiteral("reaction-") + mid() + QStringLiteral("-:e7:"))->activate();
    EXPECT_EQ(toggled, std::vector<std::string>{":e7:"});
}

TEST_F(MessageRowTest, PicturesAndCardsOpenThroughTheCallbacks) {
    auto m = message(ana_.id, "");
    // The document comes first, so the second picture is the third file. Activating "pic-1" must
    // report 1, its place among the pictures, which is what a picture viewer needs.
    m.files = {file(1, std::nullopt, std::nullopt, "doc.pdf"), file(2, 50, 50), file(3, 50, 50)};
    std::vector<std::size_t> pictures;
    std::vector<std::string> previewed;
    auto actions = std::make_shared<message::Actions>();
    actions->open_pictures = [&](const ids::MessageId&, std::size_t i) { pictures.push_back(i); };
    actions->preview_file = [&](const model::FileInfo& f) { previewed.push_back(f.name); };
    message::Row row(message::make_model(store_, m, Delivery::Sent, true, false), actions);
    const auto registry = targets(row);
    registry.find(QStringLiteral("m-") + mid() + QStringLiteral("-pic-1"))->activate();
    registry
        .find(QStringLiteral("m-") + mid() +
              QStringLiteral("-file-00000000-0000-0000-0000-000000000001"))
        ->activate();
    EXPECT_EQ(pictures, std::vector<std::size_t>{1});
    EXPECT_EQ(previewed, std::vector<std::string>{"doc.pdf"});
    // No text block: the attachments start under the header.
    EXPECT_EQ(registry.find(QStringLiteral("m-") + mid() + QStringLiteral("-pic-0"))->rect.top(),
              12 + 21 + 4);
}

TEST_F(MessageRowTest, PreviewRemovalOnlyOnOwnMessages) {
    model::LinkPreview preview;
    preview.url = "https://example.test/x";
    preview.title = "t";
    std::vector<std::string> removed, opened;
    auto actions = std::make_shared<message::Actions>();
    actions->remove_preview = [&](const ids::MessageId&, const std::string& u) {
        removed.push_back(u);
    };
    actions->open_preview = [&](const std::string& u) { opened.push_back(u); };
    const QString card = QStringLiteral("m-") + mid() + QStringLiteral("-0");
    // The same preview on another person's message and on the viewer's own: the title opens in
    // both, and the button exists in the second.
    for (const auto& author : {ana_.id, me_.id}) {
        auto m = message(author);
        m.previews = {preview};
        message::Row row(message::make_model(store_, m, Delivery::Sent, true, false), actions);
        const auto registry = targets(row);
        const auto* remove = registry.find(QStringLiteral("preview-remove-") + card);
        EXPECT_EQ(remove != nullptr, author == me_.id);
        if (remove) {
            EXPECT_EQ(remove->tooltip, QStringLiteral("Remove preview"));
            // The button sits over the card; a click there is the button's alone.
            EXPECT_EQ(registry.at(remove->rect.center(), true), remove);
            remove->activate();
        }
        registry.find(QStringLiteral("preview-title-") + card)->activate();
    }
    // One removal and two openings, one per title. The click on the removal button therefore
    // didn't open the link as well.
    EXPECT_EQ(removed, std::vector<std::string>{"https://example.test/x"});
    EXPECT_EQ(opened.size(), 2u);
}

TEST_F(MessageRowTest, EditingLeavesRoomForTheEditor) {
    message::Row row(message::make_model(store_, message(ana_.id), Delivery::Sent, true, true),
                     nullptr);
    // The height comes from outside, as the row leaves a space for the editor and doesn't draw it.
    env_.editor_height = 64;
    const auto registry = targets(row);
    const auto* editor = registry.find(QStringLiteral("editor-") + mid());
    ASSERT_NE(editor, nullptr);
    // The editor starts at the text's left edge, 60, under the header at 12 + 21 + 4 = 37, and is
    // 700 - 60 - 16 = 624 px wide. The row then ends 2 px below it, at 103.
    EXPECT_EQ(editor->rect, QRectF(60, 12 + 21 + 4, 700 - 60 - 16, 64));
    EXPECT_EQ(row.measure(700, env_), 12 + 21 + 4 + 64 + 2);
}

TEST_F(MessageRowTest, TheGutterTimeShowsOnlyUnderThePointer) {
    // Built without a header, as for a further message of the same author, where the space at the
    // left is free for the time.
    message::Row row(message::make_model(store_, message(ana_.id), Delivery::Sent, false, false),
                     nullptr);
    const int h = row.measure(700, env_);
    // Paints the whole row and cuts out a strip 32 px wide at the left, so the text and the rest
    // of the row don't disturb the comparison.
    auto gutter = [&](std::optional<QPointF> pointer) {
        QImage image(700, h, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        row.paint(painter, QRect(0, 0, 700, h), pointer, env_);
        painter.end();
        return image.copy(16, 0, 32, h);
    };
    const QImage away = gutter(std::nullopt);
    QImage blank(away.size(), away.format());
    blank.fill(Qt::white);
    EXPECT_EQ(away, blank);
    // The pointer is far from the strip but inside the row, and that is enough: the time belongs
    // to the row, not to a spot in it.
    const QImage over = gutter(QPointF(300, 5));
    int ink = 0;
    for (int y = 0; y < over.height(); ++y)
        for (int x = 0; x < over.width(); ++x)
            ink += over.pixelColor(x, y) != light().surface_muted.color();
    EXPECT_GT(ink, 10);
    // A thread's reply under the same author has an empty box there, pointer or not.
    env_.thread = true;
    message::Row reply(message::make_model(store_, message(ana_.id), Delivery::Sent, false, false),
                       nullptr);
    const int reply_h = reply.measure(700, env_);
    QImage painted(700, reply_h, QImage::Format_ARGB32_Premultiplied);
    painted.fill(Qt::white);
    {
        QPainter painter(&painted);
        reply.paint(painter, QRect(0, 0, 700, reply_h), QPointF(300, 5), env_);
    }
    const QImage thread_over = painted.copy(16, 0, 32, reply_h);
    QImage thread_blank(thread_over.size(), thread_over.format());
    // Compared with one flat colour taken from the strip's corner, so a background for the pointer
    // is allowed and the drawing of a time isn't.
    thread_blank.fill(thread_over.pixel(0, 0));
    EXPECT_EQ(thread_over, thread_blank);
}

// The text family has no emoji and the desktop's fallback draws them in black and white: a
// message's emoji and its reactions are drawn in colour.
TEST_F(MessageRowTest, EmojiInTheTextAndTheReactionsAreInColour) {
    // The heart comes with U+FE0F, which asks for its emoji form. Without it the character may be
    // drawn as plain text.
    auto m = message(ana_.id, "love \u2764\ufe0f and \U0001F602 and 12 #3");
    m.reactions.push_back({"\U0001F604", {me_.id}});
    message::Row row(message::make_model(store_, m, Delivery::Sent, true, false), nullptr);
    const int h = row.measure(700, env_);
    QImage image(700, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        row.paint(painter, QRect(0, 0, 700, h), std::nullopt, env_);
    }
    const auto registry = targets(row);
    const auto* pill = registry.find(QStringLiteral("reaction-") + mid() + QChar('-') +
                                     QString::fromUtf8("\U0001F604"));
    ASSERT_NE(pill, nullptr);
    // Coloured: clearly saturated, as no text colour or fill of the light palette is.
    const auto coloured = [&](const QRect& area) {
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                n += c.hsvSaturationF() > 0.5 && c.valueF() > 0.4;
            }
        return n;
    };
    // The text's part of the row: right of the picture column at 60 and above the pill, so the
    // reaction's colours can't count for the text.
    const QRect body(60, 0, 640, static_cast<int>(pill->rect.top()));
    EXPECT_GT(coloured(body), 30);
    EXPECT_GT(coloured(pill->rect.toAlignedRect()), 15);
}

// A message of a mebibyte: its row lays out a bounded part of the text wherever it is painted,
// a paint that laid out more asks once for a new measure, and the end of the text shows where
// the row ends.
TEST_F(MessageRowTest, AHugeMessagesRowLaysOutABoundedPartWhereverItIsPainted) {
    // The most the row may keep laid out: 65536 units, a small part of the text.
    constexpr int kKept = 4 * 16384;
    const std::string prose = "the plan needs one more review. ";
    std::string text;
    while (text.size() + prose.size() < tamsel::ui::markup::kLaidOutLimit) text += prose;
    message::Row row(
        message::make_model(store_, message(ana_.id, text), Delivery::Sent, true, false), nullptr);
    int height = row.measure(700, env_);
    // The row reports the height of the whole text, more than ten thousand lines of 21 px,
    // although it has laid out a bounded part. Scrolling needs the full height from the start.
    EXPECT_GT(height, 21 * 10000);
    EXPECT_LE(row.laid_out_units(), kKept);
    // Measuring alone doesn't ask for another measure. That request comes from a paint.
    EXPECT_FALSE(row.take_resized());

    // A viewport 800 px high over the row at `top` px from the row's top.
    QImage viewport(700, 800, QImage::Format_ARGB32_Premultiplied);
    // Moves the row up by `top`, so the image shows what a scrolled list would. The clip tells the
    // row which part is visible, and `height` is captured by reference, so each paint uses the
    // latest measure.
    const auto paint_at = [&](int top) {
        viewport.fill(Qt::white);
        QPainter p(&viewport);
        p.setClipRect(viewport.rect());
        row.paint(p, QRect(0, -top, 700, height), std::nullopt, env_);
    };
    // Jumps 24000 px at a time, so each paint lands on text that hasn't been laid out yet. The
    // limit must hold at each stop, which means earlier parts are let go.
    for (int top = 0; top < height - 20000; top += 800 * 30) {
        paint_at(top);
        if (row.take_resized()) height = row.measure(700, env_);
        EXPECT_LE(row.laid_out_units(), kKept) << top;
    }
    // The end, as a timeline that follows its end shows it.
    // The end, as a timeline that follows its end shows it: measured and painted again until a
    // paint lays out nothing more (what a paint lays out moves the text below it).
    paint_at(height - 800);
    // The jump to the end laid out new text, so the row asks for a measure. Reading the request
    // clears it, hence the second call gives false.
    ASSERT_TRUE(row.take_resized());
    EXPECT_FALSE(row.take_resized());
    bool settled = false;
    // Measuring changes the height and with it the place of the end, so another paint may lay out
    // a little more. This has to come to rest within four rounds, or a list would go on measuring.
    for (int paints = 0; !settled && paints < 4; ++paints) {
        height = row.measure(700, env_);
        paint_at(height - 800);
        settled = !row.take_resized();
    }
    EXPECT_TRUE(settled);
    EXPECT_LE(row.laid_out_units(), kKept);
    // Dark pixels in the last 60 px of the viewport show that real text stands at the bottom, not
    // an empty space left by a height that was too large.
    int ink = 0;
    for (int y = 800 - 60; y < 800; ++y)
        for (int x = 60; x < 700; ++x) ink += qGray(viewport.pixel(x, y)) < 128;
    EXPECT_GT(ink, 20);
}

TEST_F(MessageRowTest, RowHeightsFollowHeaderAndDensity) {
    struct Case {
        bool header, compact;
        int height;
    };
    // An empty text with nothing else: the paddings and the header only.
    const std::vector<Case> cases = {
        {true, false, 12 + 32 + 2},
        {true, true, 6 + 24 + 1},
        {false, false, 2 + 2},
        {false, true, 1 + 1},
    };
    for (const auto& c : cases) {
        message::Row row(
            message::make_model(store_, message(ana_.id, ""), Delivery::Sent, c.header, false),
            nullptr);
        // Set after the row was made: the density is read when the row is measured, so the same
        // row can follow a change of the setting.
        env_.compact = c.compact;
        EXPECT_EQ(row.measure(700, env_), c.height) << c.header << c.compact;
    }
}

}  // namespace

namespace {

TEST(MessageLinks, CopyLinkWritesTheMessagesPermalink) {
    model::Message m;
    m.channel = id_of<ids::ChannelId>(50);
    m.seq = 42;
    const std::string channel = m.channel.to_string();
    // Slashes at the end of the server's address are dropped, both of them here, so the path
    // follows after exactly one.
    EXPECT_EQ(message::link_of("https://chat.test//", m), "https://chat.test/m/" + channel + "/42");
    // A message in a thread gets the root's id as a query, so the link leads into the thread and
    // not just to the channel.
    m.thread_root = id_of<ids::MessageId>(9);
    message::copy_link("https://chat.test", m);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              "https://chat.test/m/" + channel + "/42?thread=" + m.thread_root->to_string());
}

}  // namespace

namespace {

TEST(MessageAttachments, APictureFadesInOnceUnderItsId) {
    attachments::Fades fades;
    // Times are handed in and not read from the clock, so the fade is checked without waiting for
    // it.
    const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    const QString id = QStringLiteral("pic-1");
    // The first question about an id starts its fade, so the answer is 0 and the time of this call
    // is what the later ones are measured from.
    EXPECT_EQ(fades.opacity(id, t0), 0);
    EXPECT_TRUE(fades.fading(t0 + std::chrono::milliseconds(90)));
    // Halfway after 90 ms. By 400 ms the fade is over, and nothing asks for further frames.
    EXPECT_NEAR(fades.opacity(id, t0 + std::chrono::milliseconds(90)), 0.5, 1e-9);
    EXPECT_EQ(fades.opacity(id, t0 + std::chrono::milliseconds(400)), 1);
    EXPECT_FALSE(fades.fading(t0 + std::chrono::milliseconds(400)));
    // Asked again much later, the picture is still fully shown: a finished fade isn't forgotten,
    // or pictures would fade in again whenever they are painted.
    EXPECT_EQ(fades.opacity(id, t0 + std::chrono::seconds(10)), 1);
}

// A download that ends with a timeout error for each file and size, in the form `Media` expects,
// so a failure needs no network.
boost::asio::awaitable<tamsel_core::client::Outcome<std::vector<std::uint8_t>>> refuse(
    ids::FileId, std::optional<std::uint32_t>) {
    co_return tamsel_proto::Err{tamsel_core::client::ClientError::timeout()};
}

TEST(MessageAttachments, AFailedPictureShowsTheAlertAndKeepsItsBox) {
    tamsel::ui::media::Media media(refuse, tamsel::ui::on_network());
    QImage image(100, 60, QImage::Format_ARGB32_Premultiplied);
    attachments::PictureArgs args{&light(), &media, nullptr, {}};
    const auto f = file(1, 50, 30);
    // A paint both requests the picture and reports what it could show, so painting again is how
    // the test asks for the current state.
    auto paint = [&] {
        QPainter painter(&image);
        return attachments::picture(painter, args, f, false, QRectF(0, 0, 100, 60));
    };
    // The first paint comes before any answer and shows the empty field. The failure arrives while
    // events are handled, and a later paint then reports it.
    EXPECT_EQ(paint(), attachments::Shown::Field);
    ASSERT_TRUE(wait_with_events([&] { return paint() == attachments::Shown::Failed; }));
}

}  // namespace

}  // namespace message_row_test
