// The picture viewer: its display scale, keys, stepping and caption, presses on the backdrop,
// the three file operations, and the download names and safe copy.

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <QSignalSpy>
#include <QTest>
#include <boost/asio/awaitable.hpp>

#include "app_fixture.hpp"
#include "ui/media/media.hpp"
#include "ui/viewer/download.hpp"
#include "ui/viewer/viewer.hpp"

namespace app_testing {
namespace viewer_test {

namespace fs = std::filesystem;
namespace viewer = tamsel::ui::viewer;
namespace desktop = tamsel::platform::desktop;
using tamsel_core::client::Outcome;
using tamsel_proto::model::FileInfo;
using viewer::Viewer;

// Builds a file that counts as a picture unless a test takes its width and height away. The number
// is padded to twelve digits, so 3 ends the id in 000000000003, and different numbers give
// different ids. The text is 36 characters and a terminator, which fits the buffer of 40.
FileInfo picture(int n, std::uint32_t w = 640, std::uint32_t h = 480) {
    FileInfo f;
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-0000-0000-%012d", n);
    f.id = *tamsel_proto::ids::FileId::parse(text);
    f.name = "picture-" + std::to_string(n) + ".png";
    f.width = w;
    f.height = h;
    return f;
}

// Makes the parent folders first, because a stream does not create them. The stream is a temporary
// that closes at the end of its statement, so the bytes are in the file before the caller goes on.
void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A file that is missing or cannot be opened reads as an empty string, so comparing it with
// expected text fails the test rather than throwing.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Takes the path by value so that the coroutine keeps its own copy. A reference could outlive the
// caller's string by the time the body runs.
boost::asio::awaitable<Outcome<fs::path>> local_copy(fs::path path) {
    co_return path;
}

// Answers each fetch with a not-connected error, so the media store in these tests never receives
// image bytes.
boost::asio::awaitable<tamsel_core::client::Outcome<std::vector<std::uint8_t>>> nothing_yet(
    tamsel_proto::ids::FileId, std::optional<std::uint32_t>) {
    co_return tamsel_proto::Err{tamsel_core::client::ClientError::not_connected()};
}

// Keeps the tests off the real home folder and desktop. HOME and XDG_CONFIG_HOME point into a
// temporary folder, and requests to open or show a file land in handed_, where the tests read them
// back.
class ViewerTest : public testing::Test {
  protected:
    ViewerTest()
        : home_("HOME", dir_.path().string() + "/home"),
          config_("XDG_CONFIG_HOME", dir_.path().string() + "/config") {
        desktop::set_handler([this](desktop::Request request, const QUrl& url) {
            handed_.push_back({request, url.toLocalFile().toStdString()});
            return true;
        });
    }
    // The handler captures this fixture, so it is removed before the members it writes to are
    // destroyed.
    ~ViewerTest() override { desktop::set_handler(nullptr); }

    // A viewer whose local copy of every file is `local`.
    std::unique_ptr<Viewer> make(std::vector<FileInfo> files, std::size_t index = 0) {
        // The lambda reads local_ when a file is asked for, not when the viewer is made, so a test
        // may change local_ between operations on one viewer. opens_ counts the requests.
        viewer::Files service{tamsel::ui::on_network(), [this](FileInfo) {
                                  ++opens_;
                                  return local_copy(local_);
                              }};
        auto v = std::make_unique<Viewer>(std::move(files), index,
                                          QStringLiteral("Ana Alves · 5m ago"), &media_, service);
        // The rectangles and click positions in the tests are worked out for this size.
        v->resize(1280, 800);
        return v;
    }

    // Must stay declared before home_ and config_, whose initialisers use its path; members are
    // built in order of declaration.
    TempDir dir_;
    ScopedEnv home_;
    ScopedEnv config_;
    std::vector<Handed> handed_;
    fs::path local_;
    int opens_ = 0;
    tamsel::ui::media::Media media_{nothing_yet, tamsel::ui::on_network()};
};

// A scale of 0.224 turns 4000 by 3000 into 896 by 672, leaving 128 of the 800 height free. A 640
// by 480 picture already fits and keeps scale 1, and the narrow viewport brings the large one down
// to 0.025.
TEST(ViewerScale, FitsTheViewportLessItsBarsAndNeverEnlarges) {
    struct Case {
        QSizeF viewport, natural;
        QSizeF shown;
    };
    for (const Case c :
         {Case{{1280, 800}, {4000, 3000}, {896, 672}}, Case{{1280, 800}, {640, 480}, {640, 480}},
          Case{{200, 800}, {4000, 3000}, {100, 75}}, Case{{1280, 800}, {0, 0}, {1, 1}}}) {
        const double s = viewer::display_scale(c.viewport, c.natural);
        // A natural size of zero is counted as 1 by 1 here, so the last case demands a scale of
        // exactly 1 rather than a division by zero.
        const QSizeF natural(c.natural.width() > 0 ? c.natural.width() : 1,
                             c.natural.height() > 0 ? c.natural.height() : 1);
        EXPECT_NEAR(natural.width() * s, c.shown.width(), 1e-9) << c.natural.width();
        EXPECT_NEAR(natural.height() * s, c.shown.height(), 1e-9) << c.natural.width();
    }
}

TEST_F(ViewerTest, OpensOnlyOnPicturesAtAPositionHeldToTheLast) {
    auto document = picture(2);
    // The name still ends in .png, so it is the missing size that leaves this file out.
    document.width.reset();
    document.height.reset();
    viewer::Files service{tamsel::ui::on_network(),
                          [this](FileInfo) { return local_copy(local_); }};
    // With no picture left after filtering there is nothing to open, and the result is null.
    EXPECT_EQ(viewer::open_pictures({document}, 0, {}, &media_, service), nullptr);
    // Dropping the document leaves two pictures, so position 7 is held to 1, the last index of the
    // filtered list.
    std::unique_ptr<Viewer> v(
        viewer::open_pictures({picture(1), document, picture(3)}, 7, {}, &media_, service));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->files().size(), 2u);
    EXPECT_EQ(v->index(), 1u);
}

TEST_F(ViewerTest, ThreePicturesStepRoundTheEndsAndCountInTheCaption) {
    auto v = make({picture(1), picture(2), picture(3)});
    EXPECT_EQ(v->caption_line(), QStringLiteral("Ana Alves · 5m ago · 1 of 3"));
    // A step left from index 0 wraps to 2, and the caption counts from one, hence 3 of 3. The
    // return value says whether the viewer took the key.
    EXPECT_TRUE(v->on_key("left"));
    EXPECT_EQ(v->index(), 2u);
    EXPECT_EQ(v->caption_line(), QStringLiteral("Ana Alves · 5m ago · 3 of 3"));
    EXPECT_TRUE(v->on_key("right"));
    EXPECT_EQ(v->index(), 0u);
    auto* next = v->findChild<viewer::RoundButton*>(QStringLiteral("viewer-next"));
    auto* prev = v->findChild<viewer::RoundButton*>(QStringLiteral("viewer-prev"));
    ASSERT_NE(next, nullptr);
    ASSERT_NE(prev, nullptr);
    QTest::mouseClick(next, Qt::LeftButton);
    EXPECT_EQ(v->index(), 1u);
    QTest::mouseClick(prev, Qt::LeftButton);
    // The first of these two clicks goes from 1 to 0 and the second wraps to 2.
    QTest::mouseClick(prev, Qt::LeftButton);
    EXPECT_EQ(v->index(), 2u);
    EXPECT_FALSE(v->on_key("up"));
    EXPECT_FALSE(v->on_key("enter"));
}

TEST_F(ViewerTest, OnePictureDoesNotStepAndShowsTheCaptionAlone) {
    auto v = make({picture(1)});
    EXPECT_EQ(v->caption_line(), QStringLiteral("Ana Alves · 5m ago"));
    // The arrows are still taken with a single picture, so they do not pass on to whatever lies
    // behind the viewer, but the index stays put.
    EXPECT_TRUE(v->on_key("left"));
    EXPECT_TRUE(v->on_key("right"));
    EXPECT_EQ(v->index(), 0u);
    EXPECT_EQ(v->findChild<viewer::RoundButton*>(QStringLiteral("viewer-prev")), nullptr);
    EXPECT_EQ(v->findChild<viewer::RoundButton*>(QStringLiteral("viewer-next")), nullptr);
    // Keys arrive by their events too, and others pass on.
    QSignalSpy closes(v.get(), &Viewer::close_requested);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(v.get(), &escape);
    EXPECT_TRUE(escape.isAccepted());
    EXPECT_EQ(closes.count(), 1);
    // A key event starts out accepted, so finding it not accepted shows that the viewer turned it
    // down.
    QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(v.get(), &other);
    EXPECT_FALSE(other.isAccepted());
}

TEST_F(ViewerTest, APressOnTheBackdropClosesAndOnTheBarOrPictureDoesNot) {
    auto v = make({picture(1, 4000, 3000), picture(2)});
    QSignalSpy closes(v.get(), &Viewer::close_requested);
    // The picture is centred: (1280 - 896) / 2 is 192 and (800 - 672) / 2 is 64.
    EXPECT_EQ(v->picture_rect(), QRect(192, 64, 896, 672));
    // This point is above the picture, whose top is at 64, and falls on the bar.
    QTest::mouseClick(v.get(), Qt::LeftButton, {}, QPoint(300, 20));
    QTest::mouseClick(v.get(), Qt::LeftButton, {}, v->picture_rect().center());
    EXPECT_EQ(closes.count(), 0);
    // This point is left of 192 and below the picture's end at 736, so only the backdrop is under
    // it.
    QTest::mouseClick(v.get(), Qt::LeftButton, {}, QPoint(100, 780));
    EXPECT_EQ(closes.count(), 1);
    QTest::mouseClick(v->findChild<viewer::RoundButton*>(QStringLiteral("viewer-close")),
                      Qt::LeftButton);
    EXPECT_EQ(closes.count(), 2);
}

TEST_F(ViewerTest, AnIndexOutOfRangeDrawsNothing) {
    // The constructor is used directly, without the clamping that open_pictures does, so the
    // viewer has to cope with index 3 in a list of one.
    auto v = make({picture(1)}, 3);
    // The viewer is never shown, so isVisible would be false for its children in any case;
    // isHidden tells that the buttons themselves are hidden.
    for (auto* b : v->findChildren<viewer::RoundButton*>()) EXPECT_TRUE(b->isHidden());
    EXPECT_TRUE(v->picture_rect().isNull());
    // The keys are still the viewer's, but no file operation starts.
    EXPECT_TRUE(v->on_key("space"));
    v->open_in_app();
    v->download();
    EXPECT_EQ(opens_, 0);
}

TEST_F(ViewerTest, OpenGoesToTheAllowListAndQuickLookFallsBackToIt) {
    local_ = dir_.path() / "cache" / "report.pdf";
    write(local_, "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\n%%EOF\n");
    auto v = make({picture(1)});
    // The preview does not show a PDF, so space opens it in its application.
    EXPECT_TRUE(v->on_key("space"));
    // The local copy comes from a coroutine, so the request arrives later. The assertion also
    // guards the indexing below against an empty list.
    ASSERT_TRUE(settle([&] { return handed_.size() == 1; }));
    EXPECT_EQ(handed_[0].request, desktop::Request::OpenFile);
    EXPECT_EQ(handed_[0].url, local_.string());

    // A script is refused and only shown in its folder.
    local_ = dir_.path() / "cache" / "run.sh";
    write(local_, "#!/bin/sh\necho hi\n");
    // The same viewer picks up the script because its service reads local_ afresh.
    v->open_in_app();
    ASSERT_TRUE(settle([&] { return handed_.size() == 2; }));
    EXPECT_EQ(handed_[1].request, desktop::Request::ShowInFolder);
}

TEST_F(ViewerTest, ADownloadTakesTheNextFreeNameAndIsShownInTheFileManager) {
    local_ = dir_.path() / "cache" / "report.pdf";
    write(local_, "the report");
    const fs::path downloads = dir_.path() / "home" / "Downloads";
    write(downloads / "report.pdf", "first");
    // With the plain name and number 2 both taken, the download has to go on to number 3.
    write(downloads / "report (2).pdf", "second");
    auto pdf = picture(1);
    pdf.name = "report.pdf";
    auto v = make({pdf});
    v->download();
    v.reset();  // the download runs to its end all the same
    ASSERT_TRUE(settle([&] { return handed_.size() == 1; }));
    EXPECT_EQ(handed_[0].request, desktop::Request::ShowInFolder);
    EXPECT_EQ(handed_[0].url, (downloads / "report (3).pdf").string());
    EXPECT_EQ(read(downloads / "report (3).pdf"), "the report");
    EXPECT_EQ(read(downloads / "report.pdf"), "first");
    EXPECT_EQ(read(downloads / "report (2).pdf"), "second");
}

TEST(ViewerDownload, WithoutHomeThereIsNoFolder) {
    ScopedEnv home("HOME", std::nullopt);
    EXPECT_FALSE(viewer::download_folder());
    // A lone 0xE9 byte is not valid UTF-8, and such a home is refused just like an unset one.
    ScopedEnv bad("HOME", std::string("/tmp/caf\xe9"));
    EXPECT_FALSE(viewer::download_folder());
}

TEST(ViewerDownload, NamesAreMadeSafeAndNumberedBeforeTheExtension) {
    struct Case {
        const char* name;
        std::vector<const char*> existing;
        const char* saved;
    };
    // The number goes before the last extension only, so archive.tar.gz becomes archive.tar
    // (2).gz. Directories are cut off at either kind of slash, and a name with nothing before its
    // extension gets the stem file, which is then numbered like any other.
    const std::vector<Case> cases = {
        {"report.pdf", {"report.pdf", "report (2).pdf"}, "report (3).pdf"},
        {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar (2).gz"},
        {"notes", {"notes"}, "notes (2)"},
        {".env", {}, "file.env"},
        {".env", {"file.env"}, "file (2).env"},
        {"a/b/c.png", {}, "c.png"},
        {"../../x", {}, "x"},
        {"..\\..\\win.ini", {}, "win.ini"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path source = dir.path() / "source";
        write(source, "bytes");
        const fs::path folder = dir.path() / "Downloads";
        for (const char* e : c.existing) write(folder / e, "old");
        // In the cases without existing files the folder is not there yet, so the copy must create
        // it.
        const auto saved = viewer::save_copy(source, folder, c.name);
        ASSERT_TRUE(saved) << c.name;
        EXPECT_EQ(*saved, folder / c.saved) << c.name;
        EXPECT_EQ(read(*saved), "bytes");
        for (const char* e : c.existing) EXPECT_EQ(read(folder / e), "old") << e;
        // Exactly one entry more than before means that no temporary file stays behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()),
                  static_cast<std::ptrdiff_t>(c.existing.size() + 1))
            << c.name;
    }
}

TEST(ViewerDownload, ANameTakenMeanwhileIsNeverWrittenThrough) {
    // A link made at the name after any check would be followed by a plain copy; the copy
    // creates its file only where nothing is, so it passes the name by.
    TempDir dir;
    const fs::path source = dir.path() / "source";
    write(source, "bytes");
    const fs::path folder = dir.path() / "Downloads";
    fs::create_directories(folder);
    const fs::path elsewhere = dir.path() / "elsewhere";
    // The target does not exist, so the link dangles. An existence check that follows links would
    // call the name free, and a plain copy would then create the file elsewhere.
    fs::create_symlink(elsewhere, folder / "report.pdf");
    const auto saved = viewer::save_copy(source, folder, "report.pdf");
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, folder / "report (2).pdf");
    EXPECT_FALSE(fs::exists(elsewhere));
    EXPECT_TRUE(fs::is_symlink(folder / "report.pdf"));
}

TEST(ViewerDownload, ACopyThatFailsLeavesNoPartialFile) {
    TempDir dir;
    const fs::path folder = dir.path() / "Downloads";
    // A folder opens but does not read.
    fs::create_directories(dir.path() / "not-a-file");
    // Here the failure comes while reading, when the destination may already have been created, so
    // it has to be removed again.
    EXPECT_FALSE(viewer::save_copy(dir.path() / "not-a-file", folder, "report.pdf"));
    EXPECT_FALSE(viewer::save_copy(dir.path() / "missing", folder, "report.pdf"));
    EXPECT_FALSE(fs::exists(folder / "report.pdf"));
}

}  // namespace viewer_test
}  // namespace app_testing
