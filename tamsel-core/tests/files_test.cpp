// File download, copies for opening and upload, against the test server's HTTP routes.

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "engine_fixture.hpp"
#include "tamsel_core/client/files.hpp"
#include "tamsel_testing/log_capture.hpp"
#include "tamsel_testing/msgpack_builder.hpp"
#include "temp_dir.hpp"

namespace files_test {

namespace {

using namespace std::chrono_literals;
using engine_testing::Engine;
using engine_testing::fast;
using tamsel_core::client::ClientError;
using tamsel_testing::HttpAnswer;
using tamsel_testing::HttpRequest;
using tamsel_testing::MsgpackBuilder;
namespace fs = std::filesystem;
namespace files = tamsel_core::client::files;
namespace frames = tamsel_testing::server_frames;
using Bytes = std::vector<std::uint8_t>;

// Drives the client's download, open and upload calls through a real engine and a loopback server,
// and checks the result the caller gets together with what stayed on disk or reached the server. A
// test that needs an engine builds a FileEngine, adds routes where it wants answers, and awaits
// each call with e.run. Downloads are judged by the request count and the files under files_dir.
// Uploads are judged by the requests the server recorded, so an upload that must stop early shows
// as an empty list. This id names the blob in most download tests.
constexpr std::string_view kId = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";

// The text must be a well-formed UUID, since the parse result is unwrapped at once.
tamsel_proto::ids::FileId file_id(std::string_view text) {
    return tamsel_proto::ids::FileId(tamsel_proto::ids::parse_uuid(text).value());
}

Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

std::string text_of(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A file that cannot be opened reads as an empty string, so a missing file fails the comparison
// with its expected content instead of throwing.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Counts by the start of the path, so "/api/files/" takes in both whole files and thumbnails, and
// a path ending in an id takes in that file's thumbnails as well.
std::size_t requests_to(const tamsel_testing::TestServer& server, std::string_view prefix) {
    std::size_t n = 0;
    for (const auto& r : server.http_requests())
        if (r.path.rfind(prefix, 0) == 0) ++n;
    return n;
}

// An engine with its cache in a folder of its own, so that its files folder is known.
struct FileEngine {
    // Declared first and so destroyed last: the engine shuts down while the folder's owner still
    // exists. files_dir below is also built from it.
    TempDir dir;
    Engine e;
    // The engine keeps its files beside the cache under the cache's stem, so acct.sqlite goes with
    // acct.files.
    fs::path files_dir = dir.path() / "acct.files";

    explicit FileEngine(std::string token = "tok-123", tamsel_core::Options options = fast()) {
        // Set before start, which hands the path to the engine; set later, it would leave the
        // engine without a cache.
        e.cache_path = dir.path() / "acct.sqlite";
        e.start(std::move(token), std::move(options));
    }
};

// Builds the MessagePack reply {"Ok": {id, name, mime, size}}. The size is 3 whatever was
// uploaded, so a test that reads 3 back knows that the value came from the server's reply and not
// from the data it sent.
Bytes file_info_reply(std::string_view name) {
    MsgpackBuilder b;
    std::array<std::uint8_t, 16> id{};
    id.fill(0x42);
    b.map(1).str("Ok").map(4).str("id").bin(id).str("name").str(name).str("mime").str("text/plain");
    b.str("size").uint(3);
    return b.take();
}

TEST(Files, SafeNames) {
    const std::string long_stem(300, 'a');
    std::string accents;
    // 200 letters make 400 bytes. With ".txt" 251 of the 255 bytes are left for the stem, which
    // would split a letter, so 250 are kept; without an extension 254 are kept for the same
    // reason.
    for (int i = 0; i < 200; ++i) accents += "\xC3\xA9";  // é, two bytes each
    struct Case {
        std::string name;
        std::string safe;
    };
    // The rules the table fixes: only the part after the last slash or backslash counts, outer
    // white space goes, also the Unicode kinds, and a name that is empty or starts with a dot gets
    // "file" in front. Control and direction characters are dropped, but a NUL becomes an
    // underscore. A name that is too long loses the end of its stem and keeps its extension: 251
    // letters and ".pdf" make 255 bytes.
    const std::vector<Case> cases = {
        {"report.pdf", "report.pdf"},
        {"../../etc/passwd", "passwd"},
        {"..\\..\\boot.ini", "boot.ini"},
        {"dir/", "file"},
        {" .env ", "file.env"},
        {"", "file"},
        {".bashrc", "file.bashrc"},
        {"\xE3\x80\x80 notes.txt\xC2\xA0\t", "notes.txt"},
        {std::string("a\0b.txt", 7), "a_b.txt"},
        // Bidi and other controls would make the name show as something it is not.
        {"invoice\u202Efdp.exe", "invoicefdp.exe"},
        {"\u2067evil\u2069.pdf\u200F", "evil.pdf"},
        {"line\nfeed\r.txt", "linefeed.txt"},
        {"\x1B[31mred\x07.txt", "[31mred.txt"},
        {"c1\xC2\x85\xC2\x9B.txt", "c1.txt"},
        {"\u202E.bashrc", "file.bashrc"},
        {long_stem + ".pdf", std::string(251, 'a') + ".pdf"},
        {long_stem, std::string(255, 'a')},
        {accents + ".txt", accents.substr(0, 250) + ".txt"},
        {accents, accents.substr(0, 254)},
    };
    for (const auto& c : cases) {
        const auto safe = files::safe_name(c.name);
        EXPECT_EQ(safe, c.safe) << c.name;
        EXPECT_LE(safe.size(), 255u);
        // A NUL would end the name early once it is passed to a system call as a C string.
        EXPECT_EQ(safe.find('\0'), std::string::npos);
    }
}

TEST(Files, WriteAtomicallyReplacesWholeAndReportsWhatFailed) {
    TempDir dir;
    const auto target = dir.path() / "a" / "b" / "blob-original";
    // The result holds the failure text, so an empty one means success. The folders a and b do not
    // exist yet and are made by the call.
    ASSERT_FALSE(files::write_atomically(target, bytes_of("first")));
    ASSERT_FALSE(files::write_atomically(target, bytes_of("second")));
    EXPECT_EQ(read_text(target), "second");
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The folders made on the way must be closed to others as well, not just the file.
    ASSERT_EQ(::stat((dir.path() / "a").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // One entry after two writes shows that no temporary file was left beside the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()),
              1);

    // A file where a folder should be: nothing is written, the failure is told, nothing throws.
    std::ofstream(dir.path() / "plain") << "x";
    // "plain" is a regular file, so the folder "sub" cannot be made below it.
    auto failed = files::write_atomically(dir.path() / "plain" / "sub" / "blob", bytes_of("x"));
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->empty());
}

TEST(Files, FetchDownloadsEachBlobOnceThenReadsItFromDisk) {
    // Capturing starts before the engine does, at trace level, so a token logged during start-up
    // would be caught too.
    tamsel_testing::LogCapture logs("trace");
    FileEngine f("tok-secret-5150");
    const std::string original = "/api/files/" + std::string(kId);
    f.e.server.route("GET", original, [](const HttpRequest& r) {
        EXPECT_EQ(r.header("authorization"), "Bearer tok-secret-5150");
        return HttpAnswer{200, "ORIGINAL BYTES", "application/octet-stream"};
    });
    f.e.server.route("GET", original + "/thumb/64", HttpAnswer{200, "THUMB", "image/png"});
    // Two rounds of two fetches make four calls but only two requests. The whole file and the
    // thumbnail are stored under names of their own, ending in -original and -64, so neither is
    // mistaken for the other and the second round reads both from disk.
    for (int round = 0; round < 2; ++round) {
        auto whole = f.e.run(f.e.client->fetch_file(file_id(kId), std::nullopt));
        ASSERT_TRUE(whole) << whole.error().display();
        EXPECT_EQ(text_of(whole.value()), "ORIGINAL BYTES");
        auto thumb = f.e.run(f.e.client->fetch_file(file_id(kId), 64));
        ASSERT_TRUE(thumb) << thumb.error().display();
        EXPECT_EQ(text_of(thumb.value()), "THUMB");
    }
    EXPECT_EQ(requests_to(f.e.server, "/api/files/"), 2u);
    EXPECT_EQ(read_text(f.files_dir / (std::string(kId) + "-original")), "ORIGINAL BYTES");
    EXPECT_EQ(read_text(f.files_dir / (std::string(kId) + "-64")), "THUMB");
    EXPECT_FALSE(logs.contains({"tok-secret-5150"}));
}

TEST(Files, FetchRefusalsWriteNothing) {
    struct Case {
        HttpAnswer answer;
        ClientError::Kind kind;
        std::string shown;
    };
    // 404 and 401 turn into the errors the same refusals have as RPC replies, so callers handle
    // them alike. Other statuses become transfer errors that show the status line. The redirect is
    // among them: it is reported as 302 and its Location is not followed.
    const std::vector<Case> cases = {
        {{404, "gone", "text/plain"}, ClientError::Kind::Rpc, "not found: file"},
        {{401, "", "text/plain"}, ClientError::Kind::Rpc, "not signed in"},
        {{500, "oops", "text/plain"},
         ClientError::Kind::Transfer,
         "transfer failed: 500 Internal Server Error"},
        {{302, "", "text/plain", {{"Location", "http://127.0.0.1:1/elsewhere"}}},
         ClientError::Kind::Transfer,
         "transfer failed: 302 Found"},
    };
    for (const auto& c : cases) {
        // A new engine and folder for each case, so no case can be answered from what an earlier
        // one left on disk.
        FileEngine f;
        f.e.server.route("GET", "/api/files/" + std::string(kId), c.answer);
        auto got = f.e.run(f.e.client->fetch_file(file_id(kId), std::nullopt));
        ASSERT_FALSE(got) << c.answer.status;
        EXPECT_EQ(got.error().kind, c.kind);
        EXPECT_EQ(got.error().display(), c.shown);
        // A refusal's body stored under this name would be read from disk as the file itself by
        // the next fetch.
        EXPECT_FALSE(fs::exists(f.files_dir / (std::string(kId) + "-original")));
    }
}

TEST(Files, OpenFileWritesASafelyNamedCopyOnce) {
    struct Case {
        std::string id;
        std::string name;
        std::string written;
    };
    const std::vector<Case> cases = {
        {"0190a1b2-c3d4-7e5f-8a9b-000000000001", "../../etc/passwd", "passwd"},
        {"0190a1b2-c3d4-7e5f-8a9b-000000000002", " .env ", "file.env"},
        {"0190a1b2-c3d4-7e5f-8a9b-000000000003", "", "file"},
    };
    FileEngine f;
    for (const auto& c : cases) {
        f.e.server.route("GET", "/api/files/" + c.id, HttpAnswer{200, "content of " + c.name});
        tamsel_proto::model::FileInfo info;
        info.id = file_id(c.id);
        info.name = c.name;
        auto path = f.e.run(f.e.client->open_file(info));
        ASSERT_TRUE(path) << path.error().display();
        // The copy lies in a folder named after the file's id, so two files with the same name do
        // not overwrite each other.
        EXPECT_EQ(path.value(), f.files_dir / c.id / c.written);
        EXPECT_EQ(read_text(path.value()), "content of " + c.name);

        // Another program changed the copy: it stays as it is, and nothing is fetched.
        std::ofstream(path.value(), std::ios::trunc) << "edited";
        auto again = f.e.run(f.e.client->open_file(info));
        ASSERT_TRUE(again);
        EXPECT_EQ(again.value(), path.value());
        EXPECT_EQ(read_text(again.value()), "edited");
        // One request covers both opens, since the second one returns the copy found under the
        // same id and safe name.
        EXPECT_EQ(requests_to(f.e.server, "/api/files/" + c.id), 1u);
    }
    // Joined unchanged to the folder of its id, "../../etc/passwd" would climb past acct.files and
    // land in etc below the test's own folder.
    EXPECT_FALSE(fs::exists(f.dir.path() / "etc"));
}

TEST(Files, OpenFileReportsACopyThatCouldNotBeWritten) {
    FileEngine f;
    // A regular file in this place means that neither the blob nor the copy can be stored. Opening
    // needs a path on disk and so fails, while a fetch can return its bytes without having kept
    // them.
    std::ofstream(f.files_dir) << "a file where the files folder should be";
    f.e.server.route("GET", "/api/files/" + std::string(kId), HttpAnswer{200, "bytes"});
    tamsel_proto::model::FileInfo info;
    info.id = file_id(kId);
    info.name = "a.txt";
    auto opened = f.e.run(f.e.client->open_file(info));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, ClientError::Kind::Transfer);
    EXPECT_EQ(opened.error().display().rfind("transfer failed: ", 0), 0u);
    // The download itself still gives its bytes.
    auto fetched = f.e.run(f.e.client->fetch_file(file_id(kId), std::nullopt));
    ASSERT_TRUE(fetched) << fetched.error().display();
    EXPECT_EQ(text_of(fetched.value()), "bytes");
}

TEST(Files, AFileLargerThanItsSizeSaysIsRefusedAndNothingIsKept) {
    FileEngine f;
    f.e.server.route("GET", "/api/files/" + std::string(kId),
                     HttpAnswer{200, std::string(200000, 'x'), "application/octet-stream"});
    tamsel_proto::model::FileInfo info;
    info.id = file_id(kId);
    info.name = "small.txt";
    // The limit comes from this stated size plus a margin, and the 200000 bytes served lie beyond
    // it.
    info.size = 10;
    auto opened = f.e.run(f.e.client->open_file(info));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, ClientError::Kind::Transfer);
    EXPECT_EQ(opened.error().display(), "transfer failed: the reply is larger than " +
                                            std::to_string(files::file_limit(10)) + " bytes");
    // Both places are checked: a cut-off blob kept here would pass for the whole file on a later
    // fetch.
    EXPECT_FALSE(fs::exists(f.files_dir / (std::string(kId) + "-original")));
    EXPECT_FALSE(fs::exists(f.files_dir / std::string(kId) / "small.txt"));
    // Within its size and margin the same file opens.
    info.size = 200000;
    // Nothing was kept from the refusal, so the same id is downloaded afresh, now under the larger
    // limit.
    auto again = f.e.run(f.e.client->open_file(info));
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(read_text(again.value()), std::string(200000, 'x'));
}

Bytes patterned(std::size_t size) {
    Bytes data(size);
    // The cast wraps at 256: index 36 gives 252, and index 37 gives 259, which is stored as 3.
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    return data;
}

// The stream is a temporary that closes at the end of the statement, so the data is written out
// before a test uploads the file.
void write_file(const fs::path& path, const Bytes& data) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
}

// Answers with a name that differs from the one uploaded, so a test can tell whose name the caller
// received. The string is built from a range, which keeps zero bytes in the binary reply.
HttpAnswer stored_reply(const HttpRequest&) {
    auto reply = file_info_reply("a b.txt");
    return HttpAnswer{200, std::string(reply.begin(), reply.end()), "application/msgpack"};
}

// Compares the whole path, which carries no query, so "/api/files?name=..." counts as an upload
// and a download below "/api/files/" does not.
std::vector<HttpRequest> uploads_to(const tamsel_testing::TestServer& server) {
    std::vector<HttpRequest> uploads;
    for (auto& r : server.http_requests())
        if (r.path == "/api/files") uploads.push_back(r);
    return uploads;
}

TEST(Files, UploadStreamsPiecesWithProgress) {
    tamsel_testing::LogCapture logs("trace");
    struct Case {
        std::size_t size;
        std::vector<std::uint64_t> progress;
    };
    // Progress is a running total, told after each piece of at most 65536 bytes. An empty body has
    // no piece and gives no report; 65537 bytes make a full piece and one of a single byte,
    // reported as 65536 and then 65537.
    const std::vector<Case> cases = {
        {0, {}},
        {65536, {65536}},
        {65537, {65536, 65537}},
    };
    for (const auto& c : cases) {
        // Memory and disk must give the same request and the same progress, so both go through one
        // set of checks.
        for (const bool from_disk : {false, true}) {
            SCOPED_TRACE(std::to_string(c.size) + (from_disk ? " from disk" : " in memory"));
            FileEngine f("tok-secret-5150");
            f.e.server.route("POST", "/api/files", &stored_reply);
            const Bytes data = patterned(c.size);
            write_file(f.dir / "upload.bin", data);
            std::vector<std::uint64_t> progress;
            auto note = [&](std::uint64_t total) { progress.push_back(total); };
            const std::string name = "a b&c/\xC3\xBC.txt";
            auto info = from_disk ? f.e.run(f.e.client->upload_file(f.dir / "upload.bin", name,
                                                                    "text/plain", note))
                                  : f.e.run(f.e.client->upload(name, "text/plain", data, note));
            ASSERT_TRUE(info) << info.error().display();
            // The name and size are those of the server's reply, not of the data sent.
            EXPECT_EQ(info.value().name, "a b.txt");
            EXPECT_EQ(info.value().size, 3u);

            const auto uploads = uploads_to(f.e.server);
            ASSERT_EQ(uploads.size(), 1u);
            const auto& r = uploads[0];
            // The name is form-encoded: a space becomes +, & becomes %26, the slash %2F, and the
            // two UTF-8 bytes of the ü become %C3%BC. Left as it is, the & would start a second
            // parameter.
            EXPECT_EQ(r.target, "/api/files?name=a+b%26c%2F%C3%BC.txt");
            EXPECT_EQ(r.body, std::string(data.begin(), data.end()));
            std::vector<std::string> order;
            // Collects these headers in the order they arrived, lower-cased because header names
            // ignore case. A missing, repeated or reordered one makes the list differ, and
            // content-length must state the exact body size for data from disk too.
            for (const auto& [header, value] : r.headers) {
                std::string lower = header;
                for (auto& ch : lower)
                    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                if (lower == "authorization" || lower == "content-type" ||
                    lower == "content-length")
                    order.push_back(lower + ": " + value);
            }
            EXPECT_EQ(order,
                      (std::vector<std::string>{"authorization: Bearer tok-secret-5150",
                                                "content-type: text/plain",
                                                "content-length: " + std::to_string(c.size)}));
            EXPECT_EQ(progress, c.progress);
        }
    }
    EXPECT_FALSE(logs.contains({"tok-secret-5150"}));
}

TEST(Files, UploadRefusals) {
    auto body_of = [](MsgpackBuilder& b) {
        auto bytes = b.take();
        return std::string(bytes.begin(), bytes.end());
    };
    // Refusals come as {"Err": error}, the counterpart of the {"Ok": ...} that file_info_reply
    // builds.
    MsgpackBuilder forbidden;
    forbidden.map(1).str("Err").raw(frames::rpc_error("forbidden", "no uploads here"));
    MsgpackBuilder invalid;
    invalid.map(1).str("Err").raw(
        frames::rpc_error("invalid", "Files of this kind aren't allowed."));
    MsgpackBuilder unauthenticated;
    unauthenticated.map(1).str("Err").raw(frames::rpc_error("unauthenticated"));
    const std::string stored = [] {
        auto reply = file_info_reply("a.txt");
        return std::string(reply.begin(), reply.end());
    }();
    struct Case {
        HttpAnswer answer;
        std::string mime;
        std::optional<ClientError::Kind> kind;  // none: stored
        std::string shown;                      // the start of the display text
    };
    // A body that reads as a reply settles the outcome, so a 500 with an Ok body counts as stored.
    // Without such a body, 413 gets a fixed text about the size and other answers become transfer
    // errors. The shortened reply breaks off in its last entry and must not pass as stored. The
    // last case fails over the line break in its type, which would otherwise begin a new header
    // line.
    const std::vector<Case> cases = {
        {{413, "<html>too big</html>", "text/html"},
         "text/plain",
         ClientError::Kind::Rpc,
         "invalid request: That file is larger than this server accepts."},
        {{500, body_of(forbidden), "application/msgpack"},
         "text/plain",
         ClientError::Kind::Rpc,
         "not allowed: no uploads here"},
        // The body decides, whatever the status says.
        {{200, body_of(invalid), "application/msgpack"},
         "text/plain",
         ClientError::Kind::Rpc,
         "invalid request: Files of this kind aren't allowed."},
        {{401, body_of(unauthenticated), "application/msgpack"},
         "text/plain",
         ClientError::Kind::Rpc,
         "not signed in"},
        {{500, stored, "application/msgpack"}, "text/plain", std::nullopt, ""},
        {{502, "<html><body>Bad Gateway</body></html>", "text/html"},
         "text/plain",
         ClientError::Kind::Transfer,
         "transfer failed: "},
        {{200, stored.substr(0, stored.size() - 4), "application/msgpack"},
         "text/plain",
         ClientError::Kind::Transfer,
         "transfer failed: "},
        {{200, "", "application/msgpack"},
         "text/plain\r\nX-Evil: 1",
         ClientError::Kind::Transfer,
         "transfer failed: invalid header value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.answer.status) + " " + c.answer.body.substr(0, 20));
        FileEngine f;
        f.e.server.route("POST", "/api/files", c.answer);
        auto info = f.e.run(f.e.client->upload("a.txt", c.mime, bytes_of("abc"), nullptr));
        // A case without a kind expects success and has no error to look at.
        if (!c.kind) {
            ASSERT_TRUE(info) << info.error().display();
            EXPECT_EQ(info.value().name, "a.txt");
            continue;
        }
        ASSERT_FALSE(info);
        EXPECT_EQ(info.error().kind, *c.kind);
        // Compares just the start, since the transfer cases with unreadable bodies leave the rest
        // of the text open.
        EXPECT_EQ(info.error().display().rfind(c.shown, 0), 0u) << info.error().display();
    }
}

TEST(Files, UploadsFromDiskThatCannotStartFailWithoutSending) {
    FileEngine f;
    f.e.server.route("POST", "/api/files", &stored_reply);
    fs::create_directory(f.dir / "folder");
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so the
    // upload has to refuse it without waiting.
    ASSERT_EQ(::mkfifo((f.dir / "fifo").c_str(), 0600), 0);
    // The links make sure that the kind of the target counts: the link's own name looks like an
    // ordinary file.
    fs::create_symlink(f.dir / "fifo", f.dir / "to-fifo");
    // This device never reaches an end, so an upload that read it to the end would not finish.
    fs::create_symlink("/dev/zero", f.dir / "to-device");
    write_file(f.dir / "locked.txt", bytes_of("secret"));
    ::chmod((f.dir / "locked.txt").c_str(), 0);
    // Root can read a file whatever its mode, so the locked file would not fail there and is left
    // out.
    const bool root = ::geteuid() == 0;
    for (const char* name : {"missing", "folder", "fifo", "to-fifo", "to-device", "locked.txt"}) {
        if (root && std::string_view(name) == "locked.txt") continue;
        SCOPED_TRACE(name);
        auto info = f.e.run(f.e.client->upload_file(f.dir / name, name, "text/plain", nullptr));
        ASSERT_FALSE(info);
        EXPECT_EQ(info.error().kind, ClientError::Kind::Transfer);
    }
    EXPECT_TRUE(uploads_to(f.e.server).empty());
}

TEST(Files, AFileLargerThanTheServerTakesIsRefusedWithItsText) {
    FileEngine f;
    f.e.server.route("POST", "/api/files", &stored_reply);
    // 3 << 20 is 3145728 bytes. The route itself would answer any upload as stored, so the refusal
    // does not come from its handler.
    write_file(f.dir / "big.bin", patterned(3 << 20));
    auto info = f.e.run(
        f.e.client->upload_file(f.dir / "big.bin", "big.bin", "application/octet-stream", nullptr));
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().display(),
              "invalid request: That file is larger than this server accepts.");
}

TEST(Files, UploadsStopBetweenPiecesWhenCancelledOrWhenTheFileChanges) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&, const tamsel_core::client::UploadCancel&)> act;
        std::string shown;
    };
    // Each action happens during the first progress report, when one piece has been sent. The file
    // has eight pieces, so in each case there is more to send and the upload must notice before
    // the next report.
    const std::vector<Case> cases = {
        {"cancelled",
         [](const fs::path&, const tamsel_core::client::UploadCancel& cancel) { cancel.cancel(); },
         "transfer failed: cancelled"},
        {"grown",
         [](const fs::path& path, const tamsel_core::client::UploadCancel&) {
             // The new bytes go at the far end, beyond the original size. The upload still stops
             // after the first piece, so growth is noticed between pieces and not just at the end.
             std::ofstream(path, std::ios::binary | std::ios::app) << "more";
         },
         "transfer failed: the file changed while it was sent"},
        {"shrunk",
         [](const fs::path& path, const tamsel_core::client::UploadCancel&) {
             // 100000 lies inside the second piece, which runs from 65536 to 131072, so that piece
             // can no longer be read in full.
             fs::resize_file(path, 100000);
         },
         "transfer failed: the file changed while it was sent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FileEngine f;
        f.e.server.route("POST", "/api/files", &stored_reply);
        const auto path = f.dir / "growing.bin";
        // 1 << 19 is 524288 bytes, eight pieces of 65536.
        write_file(path, patterned(1 << 19));
        tamsel_core::client::UploadCancel cancel;
        std::vector<std::uint64_t> progress;
        auto info = f.e.run(f.e.client->upload_file(
            path, "growing.bin", "application/octet-stream",
            [&](std::uint64_t total) {
                // The list is empty only in the first report, so the action runs once, before that
                // report is noted.
                if (progress.empty()) c.act(path, cancel);
                progress.push_back(total);
            },
            cancel));
        ASSERT_FALSE(info);
        EXPECT_EQ(info.error().display(), c.shown);
        // A single report shows that no second piece was counted after the action.
        EXPECT_EQ(progress, (std::vector<std::uint64_t>{65536}));
        // The server lists no upload whose body broke off, so a partial file is not taken for a
        // stored one.
        EXPECT_TRUE(uploads_to(f.e.server).empty());
    }
    FileEngine f;
    f.e.server.route("POST", "/api/files", &stored_reply);
    // A cancel made before the upload starts sends nothing at all.
    tamsel_core::client::UploadCancel early;
    early.cancel();
    auto none = f.e.run(f.e.client->upload("a.txt", "text/plain", bytes_of("abc"), nullptr, early));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().display(), "transfer failed: cancelled");
    EXPECT_TRUE(uploads_to(f.e.server).empty());
}

TEST(Files, AServerThatNeverAnswersEndsInATransferError) {
    auto options = fast();
    // Shorter than the fixture's two seconds, because the test waits for three time-outs in a row.
    options.http_timeout = 200ms;
    FileEngine f("tok-123", options);
    // The server takes part but gives no answer, so just the client's own time limit can end these
    // calls.
    f.e.server.set_silent(true);
    auto fetched = f.e.run(f.e.client->fetch_file(file_id(kId), std::nullopt));
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().kind, ClientError::Kind::Transfer);
    auto sent = f.e.run(f.e.client->upload("a.txt", "text/plain", Bytes(200000, 1), nullptr));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().kind, ClientError::Kind::Transfer);
    // Streamed from disk, the same: the exchange never ends without an answer.
    write_file(f.dir / "big.bin", patterned(8 << 20));
    // 8 << 20 is 8388608 bytes, enough that the time limit can strike while pieces are still being
    // sent, and not only while waiting for the reply.
    auto streamed = f.e.run(
        f.e.client->upload_file(f.dir / "big.bin", "big.bin", "application/octet-stream", nullptr));
    ASSERT_FALSE(streamed);
    EXPECT_EQ(streamed.error().kind, ClientError::Kind::Transfer);
}

}  // namespace

}  // namespace files_test
