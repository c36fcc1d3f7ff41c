// Files handed to the desktop, the in-app preview and the web sign-in's own rules.

#include <fstream>

#include <QApplication>
#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QTest>

#include "app_fixture.hpp"
#include "platform/app_activity.hpp"
#include "platform/web_auth.hpp"
#include "tamsel_testing/log_capture.hpp"

namespace app_testing {
namespace desktop_test {

namespace desktop = tamsel::platform::desktop;
namespace web_auth = tamsel::platform::web_auth;
namespace fs = std::filesystem;

// The temporary stream is destroyed at the end of its statement, so the bytes are flushed and the
// file closed before the path is returned. Binary mode keeps bytes such as \xFF and "\r\n" as
// given.
fs::path write_file(const TempDir& dir, const std::string& name, const std::string& bytes) {
    const auto path = dir / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// The picture is encoded in memory: QBuffer must be open for writing before QImage can save into
// it. The default 4 by 4 is enough where just the content type matters; the preview tests ask for
// larger sizes.
std::string png_bytes(int width = 4, int height = 4) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// A PNG whose header says it is `side` pixels square, with no picture behind it.
std::string png_header(std::uint32_t side) {
    // The checksum PNG puts after a chunk, worked out bit by bit: start from all ones, invert at
    // the end. `0u - (c & 1u)` is all ones when the low bit is set and zero otherwise, so the
    // polynomial is mixed in just for set bits.
    const auto crc32 = [](const std::string& bytes) {
        std::uint32_t c = 0xFFFFFFFFu;
        for (const unsigned char b : bytes) {
            c ^= b;
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        }
        return c ^ 0xFFFFFFFFu;
    };
    // PNG stores its numbers high byte first: 40000 is 0x9C40 and becomes 00 00 9C 40.
    const auto be32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 8), static_cast<char>(v)};
    };
    // The explicit length 5 matters because the literal holds zero bytes, and a string built from
    // the pointer alone would stop at the first. Two sides of 4 bytes plus these 5 make the 13
    // written as the chunk's length below.
    const std::string ihdr = "IHDR" + be32(side) + be32(side) + std::string("\x08\x02\0\0\0", 5);
    // The first data chunk ends the header; its bytes are an empty stream.
    const std::string idat = "IDAT" + std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8);
    // A chunk's length counts its data alone (13, 8 and 0), while its checksum also covers the
    // four-letter type, which is why the type is part of `ihdr` and `idat` but not of the lengths.
    return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + ihdr + be32(crc32(ihdr)) + be32(8) +
           idat + be32(crc32(idat)) + be32(0) + "IEND" + be32(crc32("IEND"));
}

// One row of the table below. `handed` counts only for a row that opens; a refused row leaves it
// null, and the test then expects the original path.
struct FileCase {
    const char* name;  // names lie; the content decides
    std::string bytes;
    bool opens;
    // The name the desktop gets the file under: one that says the sniffed type.
    const char* handed = nullptr;
};

// GoogleTest finds this by argument-dependent lookup and prints a failing row by name and outcome
// instead of dumping the bytes of the struct.
void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.name << (c.opens ? " opens" : " refused");
}

// A page whose first 256 bytes look like text, with one byte that is not.
std::string late_html() {
    // 6 + 300 + 1 = 307 bytes come before the script tag, so both the tag and the \xFF lie beyond
    // the first 256.
    std::string page = "hello " + std::string(300, 'a') + "\n";
    page += "<script>fetch('file:///etc/passwd')</script>\xFF\n";
    return page;
}

// GoogleTest builds a new fixture for each row, so the requests recorded for one row are not mixed
// with those of another.
class OpenFile : public AppTest, public testing::WithParamInterface<FileCase> {};

TEST_P(OpenFile, GoesToItsApplicationOnlyWhenItsSniffedTypeIsAllowed) {
    const auto& c = GetParam();
    const auto file = write_file(dir_, c.name, c.bytes);
    // The capture starts before the call, so that a refusal's warning falls inside it.
    tamsel_testing::LogCapture log;
    EXPECT_EQ(desktop::open_file(file), c.opens) << desktop::sniffed_type(file);
    // Both outcomes make exactly one request: an allowed file is opened, a refused one is shown in
    // its folder. The size is asserted because the next lines index the first entry.
    ASSERT_EQ(handed_.size(), 1u);
    EXPECT_EQ(handed_[0].request,
              c.opens ? desktop::Request::OpenFile : desktop::Request::ShowInFolder);
    // picture.txt holding a PNG is expected as picture.png in the same directory; a refused
    // report.pdf is expected under its own path.
    const auto handed = c.opens && c.handed ? dir_ / c.handed : file;
    EXPECT_EQ(
        handed_[0].url,
        QUrl::fromLocalFile(QString::fromStdString(handed.string())).toString().toStdString());
    // Comparing with `!c.opens` checks both directions: a refusal must be logged and an opened
    // file must not be.
    EXPECT_EQ(log.contains({" warn", "opening the file was refused"}), !c.opens);
    if (c.opens) {
        // Whatever name the file was handed over under, what lies there must still be the original
        // bytes. The empty braces are the end-of-stream iterator.
        std::ifstream in(handed, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.bytes);
    }
}

// The extra bytes follow the picture's last chunk, so the file still starts with the PNG signature
// while its tail is something else.
std::string png_then(const std::string& rest) {
    return png_bytes() + rest;
}

// In the ELF row the literal is split after \x7F because a hex escape takes as many hex digits as
// follow it, and the E of "ELF" is one. The explicit lengths in the ELF and PK rows cut their
// literals at a known byte, and the zeros are appended as separate strings.
INSTANTIATE_TEST_SUITE_P(
    Types, OpenFile,
    testing::Values(
        FileCase{"picture.txt", png_bytes(), true, "picture.png"},
        FileCase{"report.pdf", "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n", true, "report.pdf"},
        FileCase{"notes.txt", "just some notes\n", true, "notes.txt"},
        FileCase{"report.pdf",
                 std::string("\x7F"
                             "ELF\x02\x01\x01",
                             7) +
                     std::string(64, '\0'),
                 false},
        FileCase{"report.pdf", "#!/bin/sh\nrm -rf ~\n", false},
        FileCase{"page.txt", "<!DOCTYPE html><html><script>x()</script></html>", false},
        FileCase{"photo.jpg", std::string("PK\x03\x04", 4) + std::string(40, '\0'), false},
        // Content that passes the sniffing under a name that picks a program.
        FileCase{"late-ff.html", late_html(), true, "late-ff.txt"},
        FileCase{"game.jar", png_then(std::string("PK\x03\x04", 4)), true, "game.png"},
        FileCase{"run.desktop", png_then("[Desktop Entry]\nExec=sh -c x\n"), true, "run.png"},
        FileCase{"tool.sh", "echo hello\n", true, "tool.txt"}));

// Asks by MIME name alone, with no file involved. SVG is refused although PNG passes, so a rule on
// the "image/" prefix would not satisfy both lists.
TEST(AllowList, NamesOnlySafeTypes) {
    for (const char* mime : {"image/png", "application/pdf", "text/plain", "video/mp4"})
        EXPECT_TRUE(desktop::allowed_to_open(mime)) << mime;
    for (const char* mime :
         {"application/x-executable", "application/x-shellscript", "text/html", "image/svg+xml",
          "application/zip", "application/x-desktop",
          "application/vnd.openxmlformats-officedocument.wordprocessingml.document"})
        EXPECT_FALSE(desktop::allowed_to_open(mime)) << mime;
}

TEST_F(AppTest, QuickLookPreviewsPicturesAndShortTextsOnly) {
    tamsel_testing::LogCapture log;
    EXPECT_TRUE(desktop::quick_look(write_file(dir_, "a.png", png_bytes())));
    EXPECT_TRUE(log.contains({"quick look", "visible=true", "items=1"}));
    EXPECT_TRUE(desktop::quick_look(write_file(dir_, "b.log", "line one\nline two\n")));
    // One byte over the limit is enough to be refused, so kMaxPreviewText is the longest text that
    // could still pass.
    EXPECT_FALSE(desktop::quick_look(
        write_file(dir_, "big.txt", std::string(desktop::kMaxPreviewText + 1, 'a'))));
    // \xE9 followed by a newline is not valid UTF-8, so a short text is refused for its encoding
    // and not for its size.
    EXPECT_FALSE(desktop::quick_look(write_file(dir_, "bad.txt", "caf\xE9\n")));
    EXPECT_FALSE(desktop::quick_look(write_file(dir_, "x.pdf", "%PDF-1.4\n")));
    // Neither the accepted nor the refused previews asked the desktop for anything: quick_look
    // reports false and leaves the next step to its caller.
    EXPECT_TRUE(handed_.empty());
}

TEST_F(AppTest, QuickLookDecodesAPictureScaledToTheScreenAfterItsHeaderIsChecked) {
    const auto title_of = [](const fs::path& file) {
        return QString::fromStdString(file.filename().string());
    };
    // Large enough to need scaling down on the test's screen, which the width check further down
    // relies on.
    const auto picture = write_file(dir_, "wide.png", png_bytes(3000, 2000));
    ASSERT_TRUE(desktop::quick_look(picture));
    QLabel* label = nullptr;
    // quick_look returns no window, so it is found by its title, the file name, and the picture's
    // label by its object name.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowTitle() == title_of(picture) && w->isVisible())
            label = w->findChild<QLabel*>(QStringLiteral("quick-look-picture"));
    ASSERT_NE(label, nullptr);
    // Nothing was decoded on the way: the window shows before the picture does.
    EXPECT_TRUE(label->pixmap().isNull());
    EXPECT_EQ(label->text(), QStringLiteral("Loading\u2026"));
    ASSERT_TRUE(settle([&] { return !label->pixmap().isNull(); }));
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    // availableSize is in device-independent pixels and a pixmap's size in physical ones, hence
    // the factor: a screen 1440 wide at ratio 2 has room for 2880 pixels.
    const QSize fit = screen->availableSize() * screen->devicePixelRatio();
    const QSize shown = label->pixmap().size();
    EXPECT_TRUE(shown.width() <= fit.width() && shown.height() <= fit.height())
        << shown.width() << "x" << shown.height();
    EXPECT_LT(shown.width(), 3000);
    // The label is a child of its window and goes with it, so `label` has to be found again before
    // its next use.
    delete label->window();

    // A header past what the picture cache decodes: nothing is shown, the caller opens it
    // another way.
    tamsel_testing::LogCapture log;
    // The file is 65 bytes long but claims 40000 by 40000 pixels. The refusal comes as the return
    // value, before a window is shown, and the log names the width read from the header.
    EXPECT_FALSE(desktop::quick_look(write_file(dir_, "huge.png", png_header(40'000))));
    EXPECT_TRUE(log.contains({"picture too large to preview", "width=40000"}));
    // A picture whose body does not read says so where it would have been.
    const std::string cut = png_bytes(64, 64);
    // The first half still holds the readable header, so quick_look accepts the file. The damage
    // shows later, when the body is decoded, which is why the message is waited for.
    const auto broken = write_file(dir_, "broken.png", cut.substr(0, cut.size() / 2));
    ASSERT_TRUE(desktop::quick_look(broken));
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowTitle() == title_of(broken) && w->isVisible())
            label = w->findChild<QLabel*>(QStringLiteral("quick-look-picture"));
    ASSERT_TRUE(
        settle([&] { return label->text() == QStringLiteral("Couldn't read the picture."); }));
    delete label->window();
}

TEST_F(AppTest, EscapeAndSpaceCloseThePreviewWindow) {
    // The preview window is named after the file it shows.
    const auto preview = [](const fs::path& file) {
        const QString title = QString::fromStdString(file.filename().string());
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->windowTitle() == title && w->isVisible()) return w;
        // The cast gives both returns the type QWidget*, which the lambda needs to deduce a single
        // return type.
        return static_cast<QWidget*>(nullptr);
    };
    const auto picture = write_file(dir_, "a.png", png_bytes());
    const auto text = write_file(dir_, "b.log", "line one\nline two\n");
    for (const auto& file : {picture, text}) {
        for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Space}) {
            SCOPED_TRACE(file.filename().string() + " " + std::to_string(key));
            ASSERT_TRUE(desktop::quick_look(file));
            // QPointer becomes null when the window is destroyed, and that is what the wait below
            // looks for; a window merely hidden would not pass.
            QPointer<QWidget> window = preview(file);
            ASSERT_NE(window, nullptr);
            // Where the keyboard is inside the window: the picture's or the text's view.
            QWidget* content = window->findChildren<QWidget*>().value(0, window);
            // The key goes to the first descendant, or to the window itself if it has none, so
            // closing must also work when a child view has the keyboard.
            content->setFocus();
            QTest::keyClick(content, key);
            EXPECT_TRUE(settle([&] { return !window; }));
        }
    }
    // Other keys leave it open.
    ASSERT_TRUE(desktop::quick_look(text));
    QPointer<QWidget> window = preview(text);
    ASSERT_NE(window, nullptr);
    QTest::keyClick(window, Qt::Key_A);
    // Runs the events already queued, so that a close posted by the key would have taken effect
    // before the check.
    QCoreApplication::processEvents();
    EXPECT_TRUE(window && window->isVisible());
    delete window.data();
}

TEST_F(AppTest, WebSignInStartFailures) {
    QWidget window;
    // A start that fails answers through its returned text; this callback fails the test if it is
    // called as well.
    auto never = [](web_auth::Result) { ADD_FAILURE() << "no result expected"; };
    EXPECT_EQ(web_auth::start("https://h/api/auth/oidc/start", "s", nullptr, never), "no window");
    EXPECT_EQ(web_auth::start("not a url", "s", &window, never), "bad sign-in address");
    EXPECT_EQ(web_auth::start("file:///etc/passwd", "s", &window, never), "bad sign-in address");
    // Without a state, any callback would do.
    EXPECT_EQ(web_auth::start("https://h/a", "", &window, never), "bad sign-in address");
    EXPECT_TRUE(handed_.empty());
    // None of the failed starts left an attempt waiting, so a callback carrying the very state
    // they used is not taken.
    EXPECT_FALSE(web_auth::complete("tamsel://auth?state=s&token=x"));
}

TEST_F(AppTest, WebSignInEndsAsCancelledWhenReplacedOrExpired) {
    QWidget window;
    // Lists and not flags, so that a second result for the same attempt would be noticed.
    std::vector<web_auth::Result> first, second;
    ASSERT_FALSE(
        web_auth::start("https://h/a", "one", &window, [&](auto r) { first.push_back(r); }));
    // Starting "two" replaces "one", whose Cancelled result must arrive before this call returns:
    // nothing waits between here and the check on `first`. Its own 20 milliseconds then run out
    // inside the settle below.
    ASSERT_FALSE(web_auth::start(
        "https://h/b", "two", &window, [&](auto r) { second.push_back(r); },
        std::chrono::milliseconds(20)));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(std::get<web_auth::WebAuthError>(first[0]),
              web_auth::WebAuthError{web_auth::Cancelled{}});
    ASSERT_TRUE(settle([&] { return !second.empty(); }));
    EXPECT_EQ(std::get<web_auth::WebAuthError>(second[0]),
              web_auth::WebAuthError{web_auth::Expired{}});
    // The replaced attempt's callback finds nobody; the expired one's is told it came late,
    // once.
    EXPECT_FALSE(web_auth::complete("tamsel://auth?state=one&token=late"));
    // The first late callback adds a second Expired result but still returns false; the repeat
    // adds nothing, so `second` ends at 2 and not 3.
    EXPECT_FALSE(web_auth::complete("tamsel://auth?state=two&token=late"));
    EXPECT_FALSE(web_auth::complete("tamsel://auth?state=two&token=late"));
    EXPECT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(std::get<web_auth::WebAuthError>(second[1]),
              web_auth::WebAuthError{web_auth::Expired{}});
}

TEST(AppActivity, ReportsEachChangeWhileItsContextLives) {
    // Held by pointer so that the test can end the context's life halfway through.
    auto context = std::make_unique<QObject>();
    std::vector<bool> sent;
    tamsel::platform::app_activity(context.get(), [&](bool active) { sent.push_back(active); });
    // The desktop's reports, as Qt hands them on.
    for (auto state : {Qt::ApplicationActive, Qt::ApplicationInactive, Qt::ApplicationHidden,
                       Qt::ApplicationActive})
        Q_EMIT qGuiApp->applicationStateChanged(state);
    // Four states give three reports. Inactive and Hidden both mean not active, so the second of
    // them changes nothing and is not sent.
    EXPECT_EQ(sent, (std::vector<bool>{true, false, true}));
    context.reset();
    // The callback stopped with its context: this further change leaves the count at 3.
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_EQ(sent.size(), 3u);
}

// An empty path or a lone slash is accepted, with or without a query. The refused addresses are
// near misses: a host that merely begins with "auth", a longer path, and the right host under
// another scheme.
TEST(WebSignIn, RecognisesItsCallback) {
    EXPECT_TRUE(web_auth::is_callback("tamsel://auth"));
    EXPECT_TRUE(web_auth::is_callback("tamsel://auth?token=t"));
    EXPECT_TRUE(web_auth::is_callback("tamsel://auth/?error=x"));
    EXPECT_FALSE(web_auth::is_callback("tamsel://authority/signin"));
    EXPECT_FALSE(web_auth::is_callback("tamsel://auth/signin?email=a%40b"));
    EXPECT_FALSE(web_auth::is_callback("https://auth?token=t"));
}

}  // namespace desktop_test
}  // namespace app_testing
