// Files attached to the composer: types and names, what a paste attaches, the chips of the
// uploads row, and the composer's uploads against a loopback server (from disk and from bytes,
// skipped paths, a send that waits for them, failures, their notice and tooltip, removal, ids,
// and a closed composer).

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QHelpEvent>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <QUrl>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "tamsel_testing/msgpack_builder.hpp"
#include "tamsel_testing/server_frames.hpp"
#include "tamsel_testing/test_server.hpp"
#include "temp_dir.hpp"
#include "ui/composer/composer.hpp"
#include "ui/composer/text_area.hpp"
#include "ui/media/media.hpp"
#include "ui/uploads/uploads.hpp"

namespace uploads_test {
namespace {

namespace cz = tamsel::ui::composer;
namespace ce = cz::composer_event;
namespace up = tamsel::ui::uploads;
namespace fs = std::filesystem;
using app_testing::settle;
using tamsel_core::client::Client;
using tamsel_testing::HttpAnswer;
using tamsel_testing::HttpRequest;
using tamsel_testing::MsgpackBuilder;
using Bytes = std::vector<std::uint8_t>;

Bytes encoded(const QImage& image, const char* format) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return Bytes(data.begin(), data.end());
}

// RGB32 has no alpha channel, so the same picture can be written as PNG, JPEG or BMP.
QImage solid(int w, int h, QColor colour) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// The data contains zero bytes, so its length comes from the array's size, less the literal's
// closing zero; a string length would stop at the first one. The static is built once, so the
// returned reference stays valid.
const Bytes& gif() {
    static const Bytes bytes = [] {
        const char data[] =
            "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00"
            "\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;";
        return Bytes(data, data + sizeof(data) - 1);
    }();
    return bytes;
}

// Needs an upload that holds its bytes. One attached from disk has none, so callers check `bytes`
// first.
std::optional<tamsel::ui::media::Format> sniffed(const up::Upload& u) {
    return tamsel::ui::media::sniff(*u.bytes);
}

// The stream is a temporary and closes at the end of the statement, so the file is complete when
// the function returns. Empty data still creates an empty file.
void write_file(const fs::path& path, const Bytes& data) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
}

TEST(UploadNames, MimeForTheExtension) {
    // The part after the last dot decides, in any letter case, so "archive.tar.gz" is judged by
    // "gz" alone. A name that starts with its only dot still has an extension; one without a dot,
    // or with nothing after it, falls back to the general binary type.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"report.PDF", "application/pdf"},
        {"notes.md", "text/plain"},
        {"data.csv", "text/csv"},
        {"photo.JpEg", "image/jpeg"},
        {"archive.tar.gz", "application/octet-stream"},
        {"README", "application/octet-stream"},
        {"trailing.", "application/octet-stream"},
        {".png", "image/png"},
        {"slides.key", "application/vnd.ms-powerpoint"},
        {"sheet.xlsx", "application/vnd.ms-excel"},
        {"letter.docx", "application/msword"},
        {"clip.m4v", "video/mp4"},
        {"scan.tiff", "application/octet-stream"},
        {"drawing.svg", "image/svg+xml"},
    };
    for (const auto& [name, mime] : cases) EXPECT_EQ(up::mime_for(name), mime) << name;
}

TEST(UploadNames, TheLastComponentOfThePath) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/home/ana/report.pdf", "report.pdf"},
        {"/home/ana/", "file"},
        {"/", "file"},
        {"/home/ana/..", "file"},
        {"/tmp/line\nbreak.txt", "line break.txt"},
        {"/tmp/invoice\u202Efdp.exe", "invoicefdp.exe"},
        {"/tmp/a\u2066b\u2069\u200Fc.txt", "abc.txt"},
        {"/tmp/bell\a\x1b[2Jx.txt", "bell  [2Jx.txt"},
        {"/tmp/para\u2029line\u2028end", "para line end"},
        {"/tmp/\u202E", "file"},
        {"/tmp/100% done.txt", "100% done.txt"},
        {"/tmp/caf\xE9.txt", "caf\xEF\xBF\xBD.txt"},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(up::name_of(path), name) << path;
    EXPECT_EQ(up::pasted_name(QDateTime(QDate(2026, 3, 5), QTime(9, 5, 3)), "png"),
              "Pasted image 2026-03-05 at 09.05.03.png");
    EXPECT_EQ(up::pasted_name(QDateTime(QDate(2026, 12, 31), QTime(23, 59, 58)), "jpg"),
              "Pasted image 2026-12-31 at 23.59.58.jpg");
}

// The state stays at its default, which the chip draws as an upload still running. Tests that need
// another state set it afterwards.
up::Upload file_upload(std::uint64_t id, std::uint64_t size) {
    up::Upload u;
    u.id = id;
    u.name = "report.pdf";
    u.size = size;
    return u;
}

TEST(UploadChips, PictureAndFileChipsWrapAndTheRowScrollsPastThreeLines) {
    std::vector<up::Upload> list = {file_upload(1, 10), file_upload(2, 10), file_upload(3, 10)};
    // A picture turns the 220 wide file chip into a 64 wide square one.
    list[0].picture = solid(128, 128, Qt::red);
    // The first chip starts at 12 and the second at 12 + 64 + 8 = 84, ending at 304. A third would
    // start at 312 and end at 532, past the width of 400, so it wraps to y = 12 + 64 + 8 = 84. The
    // height is then 84 + 64 = 148. The remove button reaches 6 beyond the chip's top and right
    // edges.
    const auto layout = up::row_layout(list, 400);
    ASSERT_EQ(layout.items.size(), 3u);
    EXPECT_EQ(layout.items[0].wrapper, QRectF(12, 12, 64, 64));
    EXPECT_EQ(layout.items[0].remove, QRectF(62, 6, 20, 20));
    EXPECT_EQ(layout.items[1].wrapper, QRectF(84, 12, 220, 64));
    EXPECT_EQ(layout.items[2].wrapper, QRectF(12, 84, 220, 64));
    EXPECT_EQ(layout.height, 148);

    std::vector<up::Upload> many;
    for (std::uint64_t i = 1; i <= 10; ++i) many.push_back(file_upload(i, 10));
    // Two file chips need 12 + 220 + 8 + 220 = 460, so at 400 each has a line to itself. `height`
    // stops at 252, what is visible, while `content` is the full 724 that can be scrolled through.
    const auto tall = up::row_layout(many, 400);
    EXPECT_EQ(tall.height, 12 + 3 * (64 + 8) + 24) << "three lines and the top of the next";
    EXPECT_EQ(tall.content, 12 + 10 * 64 + 9 * 8);
    EXPECT_TRUE(up::row_layout({}, 400).items.empty());
}

TEST(UploadChips, ProgressVeilAndFailure) {
    tamsel::theme::apply_variant(tamsel::theme::Variant::Light);
    const auto& pal = tamsel::theme::palette_for(tamsel::theme::Variant::Light);
    struct Case {
        std::uint64_t size;
        std::uint64_t sent;
        double progress;
    };
    // An empty file gives 0 rather than a division by zero, and a count of 150 sent out of 100 is
    // held at 1.
    for (const auto& c : {Case{0, 0, 0.0}, Case{100, 50, 0.5}, Case{100, 150, 1.0}}) {
        auto u = file_upload(1, c.size);
        u.sent->store(c.sent);
        EXPECT_DOUBLE_EQ(up::progress(u), c.progress) << c.size << " " << c.sent;
    }
    // Draws one chip on white at (10, 8), 220 by 64; the pixel positions probed below are all
    // relative to that place.
    auto drawn = [&](const up::Upload& u) {
        QImage image(240, 80, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        up::chip(p, pal, u, QRectF(10, 8, 220, 64));
        return image;
    };
    auto done = file_upload(1, 2048);
    done.state = up::state::Done{};
    auto running = file_upload(1, 2048);
    auto failed = file_upload(1, 2048);
    failed.state = up::state::Failed{"Upload failed"};
    // The file tile shows through the veil only while nothing covers it.
    const QPoint tile(10 + 8 + 4, 8 + 32);
    const QRgb tint = pal.accent_soft.color().rgb();
    EXPECT_EQ(drawn(done).pixel(tile), tint);
    EXPECT_NE(drawn(running).pixel(tile), tint);
    EXPECT_NE(drawn(failed).pixel(tile), tint);
    // A failed chip's frame is drawn in the error colour.
    const QColor edge = drawn(failed).pixelColor(QPoint(120, 8));
    const QColor danger = pal.danger.color();
    EXPECT_NEAR(edge.red(), danger.red(), 40);
    EXPECT_NEAR(edge.green(), danger.green(), 40);
}

// A loopback server for uploads: it stores each file under the name it was sent with, answers
// as the test says, and holds its answers while the gate is shut.
class UploadsTest : public testing::Test {
  protected:
    // The handler blocks on the gate while the test goes on, so it runs on another thread.
    // Whatever it shares with the test is guarded by `mutex_`.
    UploadsTest() {
        server_.route("POST", "/api/files", [this](const HttpRequest& r) { return answer(r); });
        client_ =
            Client::start_with_cache(server_.base_url(), "tok", std::nullopt, app_testing::quick());
    }
    // The order matters. The gate opens first, so that no handler is left waiting in answer()
    // during the teardown. The host goes next and takes the composer with it, because the composer
    // refers to the client, which is shut down last.
    ~UploadsTest() override {
        open_gate();
        host_.reset();
        client_->shutdown();
    }

    // Replaces the host, which deletes the composer of an earlier call, so references from that
    // call must not be used again. `events_` is left as it was and goes on collecting across
    // composers. Passing `kept` gives the composer an attachment list that others may hold too;
    // without it nothing is carried over.
    cz::Composer& make(bool editing = false, std::shared_ptr<cz::Attachments> kept = nullptr) {
        host_ = std::make_unique<QWidget>();
        host_->resize(600, 400);
        auto* layout = new QVBoxLayout(host_.get());
        layout->addStretch(1);
        cz::ComposerOptions options;
        options.read_store = [this](const auto& read) { read(store_); };
        // A fixed time makes the names of pasted pictures predictable.
        options.now = [] { return QDateTime(QDate(2026, 3, 5), QTime(9, 5, 3)); };
        options.attachments = std::move(kept);
        composer_ = new cz::Composer(
            *client_, "Message #design", editing,
            [this](cz::ComposerEvent e) { events_.push_back(std::move(e)); }, host_.get(),
            std::move(options));
        layout->addWidget(composer_);
        host_->show();
        // Lets the show and the layout take effect, so that tests find real sizes.
        QApplication::processEvents();
        return *composer_;
    }

    // The wait gives up the mutex, but it is held again while the reply is made. That protects
    // `reply_` and `stored_`, and it means a reply may call stored() but not set_reply() or the
    // gate functions, which would lock the mutex a second time.
    HttpAnswer answer(const HttpRequest& r) {
        std::unique_lock lock(mutex_);
        gate_.wait(lock, [this] { return open_; });
        if (reply_) return reply_(r);
        return stored(r);
    }
    // The file record of the file, as a server that took it answers.
    HttpAnswer stored(const HttpRequest& r) {
        const auto at = r.target.find("name=");
        // Pluses become spaces before the percent decoding. The other way round, a plus in the
        // name itself, sent as %2B, would turn into a space as well. Everything after "name=" is
        // taken, so it has to be the last parameter.
        QByteArray name = QByteArray::fromStdString(r.target.substr(at + 5)).replace('+', ' ');
        MsgpackBuilder b;
        std::array<std::uint8_t, 16> id{};
        // Numbers the files in the order they are answered, so each gets its own id. The caller
        // holds the mutex, which is what keeps the counter correct with several uploads at once.
        id[15] = static_cast<std::uint8_t>(++stored_);
        // MessagePack maps state their number of entries up front: one for "Ok", then four, which
        // must match the id, name, mime and size written below.
        b.map(1).str("Ok").map(4).str("id").bin(id).str("name");
        b.str(QByteArray::fromPercentEncoding(name).toStdString());
        b.str("mime").str(r.header("content-type").value_or("")).str("size").uint(r.body.size());
        auto bytes = b.take();
        return HttpAnswer{200, std::string(bytes.begin(), bytes.end()), "application/msgpack"};
    }
    // The reply is looked up only once a request has passed the gate, so a change here also
    // applies to requests already held. Tests let earlier uploads settle first if those should get
    // the old answer.
    void set_reply(std::function<HttpAnswer(const HttpRequest&)> reply) {
        std::lock_guard lock(mutex_);
        reply_ = std::move(reply);
    }
    // Stops requests that have yet to pass the gate; one already past it is still answered.
    void shut_gate() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void open_gate() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        // Several uploads run at once and each may have a handler waiting, so all of them are
        // woken.
        gate_.notify_all();
    }

    std::vector<std::uint64_t> ids() const {
        std::vector<std::uint64_t> out;
        for (const auto& u : composer_->uploads()) out.push_back(u.id);
        return out;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& u : composer_->uploads()) out.push_back(u.name);
        return out;
    }
    // A failed upload counts as settled, and so does an empty list. After a successful send the
    // list is empty and this is true at once.
    bool all_settled() const {
        for (const auto& u : composer_->uploads())
            if (up::uploading(u)) return false;
        return true;
    }
    // The index must exist, since at() throws otherwise. An upload that didn't fail yields a
    // marker text, which makes a wrong expectation readable.
    std::string failure(std::size_t i) const {
        const auto* f = std::get_if<up::state::Failed>(&composer_->uploads().at(i).state);
        return f ? f->text : std::string("(not failed)");
    }
    // Counts from the last time `events_` was cleared, not from the last make().
    std::vector<ce::Submit> submits() const {
        std::vector<ce::Submit> out;
        for (const auto& e : events_)
            if (const auto* s = std::get_if<ce::Submit>(&e)) out.push_back(*s);
        return out;
    }
    int changes() const {
        int n = 0;
        for (const auto& e : events_) n += std::holds_alternative<ce::Changed>(e) ? 1 : 0;
        return n;
    }

    tamsel_testing::TestServer server_;
    std::optional<Client> client_;
    tamsel_core::store::Store store_;
    TempDir dir_;
    std::unique_ptr<QWidget> host_;
    // Owned by the host, so it dangles after `host_.reset()` until the next make(). ids(), names()
    // and all_settled() may not be called in between.
    cz::Composer* composer_ = nullptr;
    std::vector<cz::ComposerEvent> events_;
    std::mutex mutex_;
    std::condition_variable gate_;
    bool open_ = true;
    int stored_ = 0;
    std::function<HttpAnswer(const HttpRequest&)> reply_;
};

TEST_F(UploadsTest, DroppedFilesAreSentFromDiskAndOnlyRegularFilesAreTaken) {
    auto& c = make();
    const Bytes picture = encoded(solid(300, 200, Qt::blue), "PNG");
    write_file(dir_ / "photo.txt", picture);  // a picture whatever its name says
    write_file(dir_ / "empty.log", {});
    write_file(dir_ / "report.pdf", Bytes(70000, 'p'));
    fs::create_directory(dir_ / "folder");
    // Opening a pipe for reading normally waits for a writer, so a composer that tried to read
    // this one could hang. It has to be turned away by its file type.
    ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
    // The links test that the target decides: one leads to a device and one to a folder, and
    // neither is a regular file.
    fs::create_symlink("/dev/null", dir_ / "device");
    fs::create_symlink(dir_ / "folder", dir_ / "to-folder");
    const auto path = [&](const char* name) { return (dir_ / name).string(); };
    // Five of the eight paths are skipped without a failed chip. The other three keep their order
    // and get the ids 1 to 3, so a skipped path uses up no id.
    c.add_paths({path("photo.txt"), path("folder"), path("pipe"), path("empty.log"), path("device"),
                 path("missing"), path("to-folder"), path("report.pdf")});
    // The list is waited for because the uploads need not be there yet when add_paths() returns.
    ASSERT_TRUE(settle([&] { return c.uploads().size() == 3; }));
    EXPECT_EQ(names(), (std::vector<std::string>{"photo.txt", "empty.log", "report.pdf"}));
    EXPECT_EQ(ids(), (std::vector<std::uint64_t>{1, 2, 3}));
    const auto& photo = c.uploads()[0];
    // The type sent follows the name, while the picture on the chip follows the content, so this
    // upload is "text/plain" and has a picture all the same.
    EXPECT_EQ(photo.mime, "text/plain");
    EXPECT_FALSE(photo.picture.isNull()) << "a picture chip, from a small decode";
    // The source is 300 by 200, so a decode at full size would leave a shorter side of 200 and
    // fail here.
    EXPECT_LE(std::min(photo.picture.width(), photo.picture.height()), 128);
    EXPECT_FALSE(photo.bytes) << "a file from disk is not held in memory";
    EXPECT_TRUE(c.uploads()[1].picture.isNull());
    EXPECT_EQ(c.uploads()[2].size, 70000u);
    EXPECT_GE(changes(), 1);

    ASSERT_TRUE(settle([&] { return all_settled(); }));
    // Once nothing is uploading, the composer must also stop its regular updates.
    EXPECT_TRUE(settle([&] { return !c.ticking(); }));
    EXPECT_EQ(c.uploads()[2].sent->load(), 70000u);
    // The text area is empty: files alone are enough for a message.
    QTest::keyClick(c.text_area(), Qt::Key_Return);
    const auto sent = submits();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].text, "");
    ASSERT_EQ(sent[0].files.size(), 3u);
    EXPECT_EQ(sent[0].files[0].name, "photo.txt");
    EXPECT_EQ(sent[0].files[1].size, 0u);
    EXPECT_EQ(sent[0].files[2].size, 70000u);
    EXPECT_TRUE(c.uploads().empty());
    // The server must have received the file's content byte for byte, not just the right number of
    // bytes.
    for (const auto& r : server_.http_requests()) {
        if (r.path == "/api/files" && r.target.find("report.pdf") != std::string::npos) {
            EXPECT_EQ(r.body, std::string(70000, 'p'));
        }
    }
}

TEST_F(UploadsTest, ASendWaitingForUploadsGoesWhenTheLastFinishesUnlessTheMessageChanged) {
    constexpr const char* kWaiting = "Sending once the files finish uploading\u2026";
    constexpr const char* kFailed = "A file didn't upload. Remove it, or attach it again.";
    struct Case {
        const char* name;
        std::function<void(cz::Composer&)> meanwhile;  // while both uploads are held
        bool b_fails;
        bool sent;
        std::optional<std::string> notice;  // after the uploads settled
        std::string text;                   // left in the box
    };
    // Each case acts between the Enter and the end of the uploads. Typing, removing or adding
    // changes the message the user agreed to send, so the pending send is dropped and everything
    // stays for a new Enter. A second Enter changes nothing and must not send twice.
    const std::vector<Case> cases = {
        {"nothing", [](cz::Composer&) {}, false, true, std::nullopt, ""},
        // A second Enter while waiting keeps the one promise.
        {"enter again", [](cz::Composer& c) { QTest::keyClick(c.text_area(), Qt::Key_Return); },
         false, true, std::nullopt, ""},
        {"typing", [](cz::Composer& c) { QTest::keyClicks(c.text_area(), "!"); }, false, false,
         std::nullopt, "hello!"},
        {"removing a chip", [](cz::Composer& c) { ASSERT_TRUE(c.click(up::remove_id(1))); }, false,
         false, std::nullopt, "hello"},
        {"adding a file", [](cz::Composer& c) { c.add_bytes("c.txt", "text/plain", {'c'}); }, false,
         false, std::nullopt, "hello"},
        {"a failed upload", [](cz::Composer&) {}, true, false, kFailed, "hello"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // submits() reads all events collected so far, so those of the previous case have to go.
        events_.clear();
        // Copied into the reply, which stays stored in the fixture after this iteration ends.
        const bool b_fails = k.b_fails;
        set_reply([this, b_fails](const HttpRequest& r) {
            if (b_fails && r.target.find("b.txt") != std::string::npos)
                return HttpAnswer{413, "too large", "text/plain"};
            return stored(r);
        });
        // A new composer numbers its uploads from 1 again, so `remove_id(1)` in the table means
        // a.txt.
        auto& c = make();
        // Shut before the files are added; otherwise an upload could finish before the Enter and
        // there would be nothing to wait for.
        shut_gate();
        c.add_bytes("a.txt", "text/plain", {'a'});
        c.add_bytes("b.txt", "text/plain", {'b'});
        QTest::keyClicks(c.text_area(), "hello");
        QTest::keyClick(c.text_area(), Qt::Key_Return);
        EXPECT_EQ(c.notice(), kWaiting);
        k.meanwhile(c);
        // True for the three cases where the user altered the message. A failing upload is not
        // among them: its waiting notice stays until the uploads settle and only then gives way to
        // the failure's.
        const bool changed = !k.sent && !k.b_fails;
        EXPECT_EQ(c.notice().has_value(), !changed)
            << "a change takes the promise and its notice back at once";
        open_gate();
        // The decision is made as the last upload settles.
        ASSERT_TRUE(settle([&] { return all_settled(); }));
        // Read without a further wait, because the send must already have happened when the last
        // upload settles.
        const auto sent = submits();
        ASSERT_EQ(sent.size(), k.sent ? 1u : 0u);
        if (k.sent) {
            EXPECT_EQ(sent[0].text, "hello");
            ASSERT_EQ(sent[0].files.size(), 2u);
            EXPECT_EQ(sent[0].files[0].name, "a.txt");
            EXPECT_EQ(sent[0].files[1].name, "b.txt");
            EXPECT_TRUE(c.uploads().empty());
        }
        EXPECT_EQ(c.notice(), k.notice);
        EXPECT_EQ(c.text_area()->logical().text(), k.text);
        if (b_fails) {
            EXPECT_EQ(failure(1), "That file is larger than this server accepts.");
        }
    }
}

// One good file does not carry a bad one along: the send is refused as a whole, and removing the
// failed chip is enough to allow it.
TEST_F(UploadsTest, AFailedUploadRefusesTheSendUntilItIsRemoved) {
    auto& c = make();
    c.add_bytes("a.txt", "text/plain", {'a'});
    ASSERT_TRUE(settle([&] { return all_settled(); }));
    // Set only after a.txt has settled, so that just c.bin meets the refusal.
    set_reply([](const HttpRequest&) { return HttpAnswer{413, "too large", "text/plain"}; });
    c.add_bytes("c.bin", "application/octet-stream", Bytes(10, 1));
    ASSERT_TRUE(settle([&] { return all_settled(); }));
    EXPECT_EQ(failure(1), "That file is larger than this server accepts.");
    QTest::keyClick(c.text_area(), Qt::Key_Return);
    EXPECT_EQ(c.notice(), "A file didn't upload. Remove it, or attach it again.");
    EXPECT_TRUE(submits().empty());
    // Adding files and settling report changes too, so the count is taken here to measure the
    // removal alone.
    const int before = changes();
    ASSERT_TRUE(c.click(up::remove_id(2)));
    EXPECT_FALSE(c.notice()) << "cleared by removing";
    EXPECT_EQ(changes(), before + 1);
    QTest::keyClick(c.text_area(), Qt::Key_Return);
    ASSERT_EQ(submits().size(), 1u);
    EXPECT_EQ(submits()[0].files.size(), 1u);
}

TEST_F(UploadsTest, WhatTheServerAnswersIsShownOnTheChip) {
    // Builds an "Err" reply around an error that is already encoded, which is why it goes in raw.
    // An empty message selects the form without one.
    auto err = [](const char* code, const char* message) {
        MsgpackBuilder b;
        b.map(1).str("Err").raw(*message ? tamsel_testing::server_frames::rpc_error(code, message)
                                         : tamsel_testing::server_frames::rpc_error(code));
        auto bytes = b.take();
        return std::string(bytes.begin(), bytes.end());
    };
    struct Case {
        HttpAnswer answer;
        std::string shown;
    };
    // Only two answers get a text of their own: status 413, whatever its body, and the code
    // "invalid", whose message is shown as the server wrote it. Other codes, an HTML error page
    // and an "Ok" reply that breaks off inside its record all become "Upload failed". The
    // "forbidden" case has a message, and it is not shown.
    const std::vector<Case> cases = {
        {{413, "<html>too big</html>", "text/html"},
         "That file is larger than this server accepts."},
        {{200, err("invalid", "Files of this kind aren't allowed."), "application/msgpack"},
         "Files of this kind aren't allowed."},
        {{401, err("unauthenticated", ""), "application/msgpack"}, "Upload failed"},
        {{200, err("forbidden", "not here"), "application/msgpack"}, "Upload failed"},
        {{502, "<html><body>Bad Gateway</body></html>", "text/html"}, "Upload failed"},
        {{200, std::string("\x81\xa2Ok\x84", 5), "application/msgpack"}, "Upload failed"},
    };
    auto& c = make();
    // The failed chips stay in the one composer, so chip `i` belongs to case `i`.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& answer = cases[i].answer;
        set_reply([answer](const HttpRequest&) { return answer; });
        c.add_bytes("a.txt", "text/plain", {'a'});
        ASSERT_TRUE(settle([&] { return all_settled(); }));
        EXPECT_EQ(failure(i), cases[i].shown) << answer.status;
    }
}

TEST_F(UploadsTest, AChipsFailureShowsWholeOnHover) {
    auto& c = make();
    c.add_bytes("fine.txt", "text/plain", {'f'});
    ASSERT_TRUE(settle([&] { return all_settled(); }));
    // The first file has finished by now and keeps its Done state; only ids 2 and 3 are refused.
    set_reply([](const HttpRequest&) { return HttpAnswer{413, "too large", "text/plain"}; });
    c.add_bytes("quarterly report.pdf", "application/pdf", Bytes(10, 1));
    c.add_bytes("photo.png", "image/png", encoded(solid(300, 200, Qt::blue), "PNG"));
    ASSERT_TRUE(settle([&] { return all_settled(); }));
    ASSERT_FALSE(c.uploads()[2].picture.isNull()) << "a picture chip, which shows no text";
    // Sends the tooltip event straight to the composer at the chip's centre, so no real pointer
    // has to move. The position is in the composer's coordinates, and the global one is derived
    // from it.
    const auto hover = [&](std::uint64_t id) {
        const auto* chip = c.targets().find(up::group_id(id));
        EXPECT_NE(chip, nullptr);
        const QPoint at = chip ? chip->rect.center().toPoint() : QPoint();
        QHelpEvent event(QEvent::ToolTip, at, c.mapToGlobal(at));
        QApplication::sendEvent(&c, &event);
    };
    // The tooltip's text is HTML, so it is read through a document to compare what the user sees.
    // A hidden tooltip counts as no text.
    const auto shown = [] {
        QTextDocument text;
        text.setHtml(QToolTip::text());
        return QToolTip::isVisible() ? text.toPlainText().toStdString() : std::string();
    };
    for (const std::uint64_t id : {2, 3}) {
        SCOPED_TRACE(id);
        hover(id);
        EXPECT_EQ(shown(), "That file is larger than this server accepts.");
        QToolTip::hideText();
        // hideText() does not hide at once. Both failed chips expect the same text, so a tooltip
        // left over from the first would let the second pass, and would make the finished chip
        // look as if it had one.
        ASSERT_TRUE(settle([] { return !QToolTip::isVisible(); }));
    }
    // A finished chip has nothing to add.
    hover(1);
    EXPECT_EQ(shown(), "");
}

TEST_F(UploadsTest, IdsAreNotReusedAndRemovingOrClosingStopsTheTransfer) {
    auto& c = make();
    shut_gate();
    // With the gate shut no upload can finish, so the number started is exactly the number allowed
    // at once.
    for (const char* name : {"a", "b", "c", "d", "e", "f"}) c.add_bytes(name, "text/plain", {'x'});
    EXPECT_EQ(ids(), (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6}));
    std::size_t started = 0;
    for (const auto& u : c.uploads()) started += u.started ? 1 : 0;
    EXPECT_EQ(started, cz::kParallelUploads) << "the rest wait their turn";

    // The entry is gone after the removal, so its cancel handle is copied first. The copy still
    // reports what happens to the transfer.
    const auto third = c.uploads()[2].cancel;
    c.remove_upload(3);
    EXPECT_TRUE(third.cancelled());
    EXPECT_EQ(ids(), (std::vector<std::uint64_t>{1, 2, 4, 5, 6}));
    // With id 3 gone, index 3 is the upload with id 5.
    EXPECT_TRUE(c.uploads()[3].started) << "a waiting one takes the freed turn";
    c.add_bytes("g", "text/plain", {'x'});
    // Five uploads are left, yet the next id is 7: ids go on from the last one given, so a removed
    // chip's id can't come to mean another file.
    EXPECT_EQ(c.uploads().back().id, 7u);

    open_gate();
    ASSERT_TRUE(settle([&] { return all_settled(); }));
    for (const auto& u : c.uploads()) EXPECT_TRUE(std::holds_alternative<up::state::Done>(u.state));

    // Shut again so that "h" is still on its way when the composer closes; a finished transfer
    // would have nothing to cancel.
    shut_gate();
    c.add_bytes("h", "text/plain", {'x'});
    const auto last = c.uploads().back().cancel;
    host_.reset();
    EXPECT_TRUE(last.cancelled()) << "closing the conversation ends its uploads";
    open_gate();
}

// Files an owner keeps past its composer (a thread's reply box closed and opened again) come
// back in the next one, finished or still going; their transfers run on meanwhile and end only
// with the last holder.
TEST_F(UploadsTest, KeptAttachmentsOutliveTheirComposerAndShowInTheNext) {
    // The test holds the list as well as the composer, so destroying the composer is not the end
    // of it.
    auto kept = std::make_shared<cz::Attachments>();
    auto& first = make(false, kept);
    shut_gate();
    first.add_bytes("draft.txt", "text/plain", {'x'});
    first.add_bytes("notes.txt", "text/plain", {'y'});
    const auto running = first.uploads().front().cancel;
    host_.reset();
    EXPECT_FALSE(running.cancelled()) << "closing the box leaves the transfer going";

    auto& second = make(false, kept);
    EXPECT_EQ(names(), (std::vector<std::string>{"draft.txt", "notes.txt"}));
    EXPECT_TRUE(up::uploading(second.uploads().front()));
    EXPECT_GT(second.box().height(), 12 + 64) << "the chips are drawn above the text";
    // This composer did not start the transfers, but it must notice that they are running and keep
    // its progress up to date.
    EXPECT_TRUE(second.ticking());
    open_gate();
    ASSERT_TRUE(settle([&] { return all_settled(); }));
    for (const auto& u : second.uploads())
        EXPECT_TRUE(std::holds_alternative<up::state::Done>(u.state));

    // Finished while no composer showed them.
    shut_gate();
    second.add_bytes("late.txt", "text/plain", {'z'});
    host_.reset();
    open_gate();
    // No composer exists at this point, so all_settled() can't be used; the state is read from the
    // kept list instead.
    ASSERT_TRUE(
        settle([&] { return std::holds_alternative<up::state::Done>(kept->list().back().state); }));
    auto& third = make(false, kept);
    QTest::keyClick(third.text_area(), Qt::Key_Return);
    ASSERT_EQ(submits().size(), 1u);
    // draft.txt, notes.txt and late.txt, including the one that finished while no box was open.
    EXPECT_EQ(submits().front().files.size(), 3u);
    EXPECT_TRUE(kept->list().empty()) << "sent, the files are gone from the kept list too";

    shut_gate();
    third.add_bytes("h", "text/plain", {'x'});
    const auto last = third.uploads().back().cancel;
    // The composer is gone, but `kept` still holds the list, so the transfer goes on until the
    // reset below.
    host_.reset();
    EXPECT_FALSE(last.cancelled());
    kept.reset();
    EXPECT_TRUE(last.cancelled()) << "the transfer ends with the last holder";
    open_gate();
}

TEST_F(UploadsTest, ChipsScrolledOutOfTheRowAreNotDrawnOverTheText) {
    tamsel::theme::apply_variant(tamsel::theme::Variant::Light);
    auto& c = make();
    // The host is 600 wide and three file chips need 12 + 3 * 220 + 2 * 8 = 688, so at most two
    // fit on a line. Twelve make at least six lines, more than the row shows.
    for (int i = 0; i < 12; ++i) c.add_bytes("notes.txt", "text/plain", {'x'});
    ASSERT_TRUE(settle([&] { return all_settled(); }));
    QApplication::processEvents();
    const QImage shot = c.grab().toImage();
    // The row ends at 252, while the fourth line of chips runs from 12 + 3 * 72 = 228 to 292. Of
    // the two points probed on its left border, y = 246 must be drawn and y = 258 must be plain
    // background.
    const int row = 12 + 3 * (64 + 8) + 24;
    ASSERT_GT(c.text_area()->geometry().top(), row);
    // The fourth line of chips runs on under the row's edge; its left border would be here.
    EXPECT_EQ(shot.pixelColor(12, row + 6).rgb(),
              tamsel::theme::palette_for(tamsel::theme::Variant::Light).bg.color().rgb());
    EXPECT_NE(shot.pixelColor(12, row - 6).rgb(),
              tamsel::theme::palette_for(tamsel::theme::Variant::Light).bg.color().rgb());
}

TEST_F(UploadsTest, WhatAPasteAttaches) {
    const Bytes png = encoded(solid(40, 30, Qt::green), "PNG");
    const Bytes jpeg = encoded(solid(40, 30, Qt::green), "JPEG");
    const Bytes bmp = encoded(solid(40, 30, Qt::green), "BMP");
    // Real content on disk, so that the case with files goes the same way as a drop, by path and
    // not by bytes.
    write_file(dir_ / "notes.txt", {'n'});
    const QUrl file = QUrl::fromLocalFile(QString::fromStdString((dir_ / "notes.txt").string()));
    const auto bytes = [](const Bytes& b) {
        return QByteArray(reinterpret_cast<const char*>(b.data()),
                          static_cast<qsizetype>(b.size()));
    };
    struct Case {
        const char* what;
        std::function<void(QMimeData&)> fill;
        std::string name;  // of the one upload; empty for none
        std::string mime;
        std::optional<tamsel::ui::media::Format> kind;  // of the bytes sent; none from disk
        std::string text;                               // what the text area holds afterwards
    };
    const std::string pasted = "Pasted image 2026-03-05 at 09.05.03.";
    using F = tamsel::ui::media::Format;
    // `kind` is checked against the bytes that are sent, so a name and type that merely agree with
    // each other are not enough. Where a picture comes with text, only the picture is taken and
    // the text area stays empty.
    const std::vector<Case> cases = {
        {"text", [](QMimeData& m) { m.setText("hello"); }, "", "", std::nullopt, "hello"},
        {"a PNG", [&](QMimeData& m) { m.setData("image/png", bytes(png)); }, pasted + "png",
         "image/png", F::Png, ""},
        {"a JPEG", [&](QMimeData& m) { m.setData("image/jpeg", bytes(jpeg)); }, pasted + "jpg",
         "image/jpeg", F::Jpeg, ""},
        {"a GIF", [&](QMimeData& m) { m.setData("image/gif", bytes(gif())); }, pasted + "gif",
         "image/gif", F::Gif, ""},
        // Named by what the bytes are, not by the type they were offered as.
        {"a JPEG offered as PNG", [&](QMimeData& m) { m.setData("image/png", bytes(jpeg)); },
         pasted + "jpg", "image/jpeg", F::Jpeg, ""},
        // A BMP, SVG or TIFF picture reaches the composer as the clipboard's image and is sent
        // as PNG, so that its bytes are what its name says.
        {"a BMP",
         [&](QMimeData& m) {
             m.setData("image/bmp", bytes(bmp));
             m.setImageData(solid(40, 30, Qt::green));
         },
         pasted + "png", "image/png", F::Png, ""},
        {"a picture with text",
         [&](QMimeData& m) {
             m.setText("caption");
             m.setData("image/png", bytes(png));
         },
         pasted + "png", "image/png", F::Png, ""},
        // The clipboard does not tell which came first: files win over a picture.
        {"files and a picture",
         [&](QMimeData& m) {
             m.setUrls({file});
             m.setData("image/png", bytes(png));
         },
         "notes.txt", "text/plain", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new composer for each case, so the one upload expected is at index 0 and no text is
        // left from the case before.
        auto& composer = make();
        // The clipboard takes ownership of the data, so it is allocated here and not deleted.
        auto* mime = new QMimeData;
        c.fill(*mime);
        QApplication::clipboard()->setMimeData(mime);
        composer.text_area()->paste();
        if (c.name.empty()) {
            EXPECT_TRUE(composer.uploads().empty());
        } else {
            ASSERT_TRUE(settle([&] { return composer.uploads().size() == 1; }));
            const auto& u = composer.uploads()[0];
            EXPECT_EQ(u.name, c.name);
            EXPECT_EQ(u.mime, c.mime);
            if (c.kind) {
                // Must hold before sniffed() runs, which reads through `bytes`.
                ASSERT_TRUE(u.bytes);
                EXPECT_EQ(sniffed(u), c.kind);
                EXPECT_FALSE(u.picture.isNull());
            } else {
                EXPECT_FALSE(u.bytes);
            }
        }
        EXPECT_EQ(composer.wire_text(), c.text);
        // Lets the upload finish before the next make() destroys this composer and cancels it.
        ASSERT_TRUE(settle([&] { return all_settled(); }));
    }
    // Two pictures of one paste: the first kind found is the one taken.
    auto& composer = make();
    auto* two = new QMimeData;
    two->setData("image/png", bytes(png));
    two->setData("image/jpeg", bytes(jpeg));
    QApplication::clipboard()->setMimeData(two);
    composer.text_area()->paste();
    // Checked without waiting: pasted bytes are in the list as soon as paste() returns.
    ASSERT_EQ(composer.uploads().size(), 1u);
    EXPECT_EQ(composer.uploads()[0].name, pasted + "png");
    ASSERT_TRUE(settle([&] { return all_settled(); }));

    // While a message is edited a paste is text only.
    auto& editor = make(true);
    auto* both = new QMimeData;
    both->setText("words");
    both->setData("image/png", bytes(png));
    QApplication::clipboard()->setMimeData(both);
    editor.text_area()->paste();
    EXPECT_TRUE(editor.uploads().empty());
    EXPECT_EQ(editor.wire_text(), "words");
}

}  // namespace
}  // namespace uploads_test
