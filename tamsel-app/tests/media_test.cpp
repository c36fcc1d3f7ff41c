// The picture cache: thumbnail choice, shared entries, use ticks and trimming, the signature
// check and the size limits, BlurHash placeholders, decoding off the UI thread, retrying after
// a reconnect, and one real fetch from the development server.

#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <boost/asio/awaitable.hpp>

#include "app_fixture.hpp"
#include "ui/media/blurhash.hpp"
#include "ui/media/media.hpp"

namespace app_testing {
namespace media_test {

namespace media = tamsel::ui::media;
using media::Media;
using media::Slot;
using tamsel_core::client::ClientError;
using tamsel_core::client::Outcome;
using tamsel_proto::ids::FileId;
using tamsel_proto::model::FileInfo;
using Bytes = std::vector<std::uint8_t>;

// Puts the number, padded to twelve digits, into the last group of the id, so 7 ends in
// 000000000007. The text is 36 characters and its end mark, which fits the buffer for any number
// that is not negative.
FileId file_id(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-0000-0000-%012d", n);
    return *FileId::parse(text);
}

// The size matches sample(), and by default there are no thumbnails, so a request asks for the
// file itself and not for one of its sizes.
FileInfo file(int n, std::vector<std::uint32_t> thumbs = {}) {
    FileInfo f;
    f.id = file_id(n);
    f.name = "picture.png";
    f.width = 40;
    f.height = 30;
    f.thumbs = std::move(thumbs);
    return f;
}

// A format whose Qt plugin is absent fails here with the writer's own message, which is easier to
// understand than the refused picture that would follow from the empty bytes.
Bytes encoded(const QImage& image, const char* format) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    EXPECT_TRUE(writer.write(image)) << format << ": " << writer.errorString().toStdString();
    return Bytes(data.begin(), data.end());
}

// One flat colour, so any pixel can be checked after scaling without allowing for blended edges.
QImage sample(int w = 40, int h = 30) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(200, 40, 40));
    return image;
}

// Encoded on first use and then shared, since this is the answer to every file that has none of
// its own.
const Bytes& png() {
    static const Bytes bytes = encoded(sample(), "png");
    return bytes;
}

// The checksum that PNG puts after each chunk, worked out bit by bit. Subtracting the low bit from
// zero gives a mask of all ones or all zeros, so the polynomial is applied only when the bit
// shifted out was set.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t c = 0xffffffff;
    for (std::size_t i = 0; i < size; ++i) {
        c ^= data[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// A PNG whose header claims width × height, with no pixel data behind it.
Bytes png_header(std::uint32_t width, std::uint32_t height) {
    Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    // PNG stores numbers with the highest byte first: 16385 is 0x4001 and becomes 0, 0, 0x40, 1.
    for (std::uint32_t v : {width, height})
        for (int shift : {24, 16, 8, 0}) b.push_back(static_cast<std::uint8_t>(v >> shift));
    // Eight bits per channel with alpha, then the standard compression and filter and no
    // interlacing.
    for (std::uint8_t v : {8, 6, 0, 0, 0}) b.push_back(v);
    // The checksum covers the chunk's type and data but not its length. It therefore starts at
    // byte 12, after the 8 byte signature and the 4 byte length, and runs over 4 + 13 = 17 bytes.
    const std::uint32_t crc = crc32(b.data() + 12, 17);
    for (int shift : {24, 16, 8, 0}) b.push_back(static_cast<std::uint8_t>(crc >> shift));
    // An empty IDAT chunk, where reading the header stops.
    const std::size_t idat = b.size() + 4;
    for (char v : {'\0', '\0', '\0', '\0', 'I', 'D', 'A', 'T'})
        b.push_back(static_cast<std::uint8_t>(v));
    const std::uint32_t idat_crc = crc32(b.data() + idat, 4);
    for (int shift : {24, 16, 8, 0}) b.push_back(static_cast<std::uint8_t>(idat_crc >> shift));
    return b;
}

// One transparent pixel; Qt writes no GIF of its own.
Bytes tiny_gif() {
    static const std::uint8_t bytes[] = {
        'G',  'I', 'F', '8', '9',  'a',  1, 0, 1, 0,    0x80, 0, 0,    0xff, 0xff,
        0xff, 0,   0,   0,   0x21, 0xf9, 4, 1, 0, 0,    0,    0, 0x2c, 0,    0,
        0,    0,   1,   0,   1,    0,    0, 2, 2, 0x44, 1,    0, 0x3b};
    return Bytes(std::begin(bytes), std::end(bytes));
}

Bytes text_bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// The outcome is taken by value because a coroutine may run after its caller has returned; a
// reference to the map's entry or to a temporary could be dead by then.
boost::asio::awaitable<Outcome<Bytes>> canned(Outcome<Bytes> outcome) {
    co_return outcome;
}

// A server of canned answers that counts what it is asked.
struct FakeFiles {
    std::map<FileId, Outcome<Bytes>> answers;
    // Filled when the fetch is called and not when its answer arrives, so a test can count
    // requests without waiting for them.
    std::vector<std::pair<FileId, std::optional<std::uint32_t>>> asked;

    // The function returned keeps a pointer to this object, so the object has to outlive each
    // cache that uses it. A file without an answer of its own gets the sample picture.
    Media::Fetch fetch() {
        return [this](FileId id, std::optional<std::uint32_t> size) {
            asked.emplace_back(id, size);
            auto it = answers.find(id);
            return canned(it != answers.end() ? it->second : Outcome<Bytes>(png()));
        };
    }
    // Replaces an earlier answer for the same file, which a plain insert would leave in place.
    void answer(const FileId& id, Outcome<Bytes> outcome) {
        answers.insert_or_assign(id, std::move(outcome));
    }
    // Counts requests for the file at any size.
    int times(const FileId& id) const {
        int n = 0;
        for (const auto& a : asked) n += a.first == id;
        return n;
    }
};

class MediaTest : public testing::Test {
  protected:
    // Asks until the entry has left Loading.
    Slot load(const FileInfo& f, std::uint32_t wanted = 200) {
        // Starts the fetch if there is no entry yet. For an entry that has already finished this
        // is an ordinary lookup, so load() can also be used to read a settled state.
        media_.picture(f, wanted);
        const auto key = media::key_of(f, wanted);
        EXPECT_TRUE(settle([&] {
            const auto* e = media_.entry(key);
            return !e || e->slot != Slot::Loading;
        }));
        const auto* e = media_.entry(key);
        // An entry that has gone is reported as Loading, which none of the callers expects, so
        // their comparison fails instead of reading a null pointer.
        return e ? e->slot : Slot::Loading;
    }

    // Declared before the cache, and so destroyed after it, because the cache's fetch function
    // points into it.
    FakeFiles files_;
    Media media_{files_.fetch(), tamsel::ui::on_network()};
};

TEST(MediaKeys, TheThumbnailIsTheFirstLargeEnoughOrTheLast) {
    struct Case {
        std::vector<std::uint32_t> thumbs;
        std::uint32_t wanted;
        std::optional<std::uint32_t> chosen;
    };
    // The first thumbnail at least as large as wanted is taken: 200 gives 360, and 64 is already
    // enough for 64. Past the largest one the last is used, and without thumbnails there is no
    // size, which means the file itself.
    const std::vector<Case> cases = {
        {{64, 360, 1080}, 200, 360}, {{64, 360, 1080}, 2880, 1080}, {{64, 360, 1080}, 64, 64},
        {{64, 360, 1080}, 0, 64},    {{}, 200, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(media::key_size(file(1, c.thumbs), c.wanted), c.chosen) << c.wanted;
    }
}

TEST_F(MediaTest, SizesOfOneThumbnailShareAnEntryAndOthersDoNot) {
    const auto f = file(1, {64, 360, 1080});
    // 200 and 300 both lead to the 360 thumbnail, so the second call finds the first one's entry
    // while it is still loading. 1000 needs the 1080 one and gets an entry of its own.
    media_.picture(f, 200);
    media_.picture(f, 300);
    EXPECT_EQ(media_.size(), 1u);
    EXPECT_EQ(files_.asked.size(), 1u);
    media_.picture(f, 1000);
    EXPECT_EQ(media_.size(), 2u);
    ASSERT_EQ(files_.asked.size(), 2u);
    EXPECT_EQ(files_.asked[0].second, 360u);
    EXPECT_EQ(files_.asked[1].second, 1080u);
}

TEST_F(MediaTest, OnlyAHitOnAReadyPictureRefreshesItsTick) {
    const auto f = file(1);
    const auto key = media::key_of(f, 200);
    media_.picture(f, 200);
    const auto born = media_.entry(key)->tick;
    // A request for a picture still on its way returns nothing and does not count as a use.
    // Neither does the arrival checked below; only the call that returns the picture moves the
    // tick.
    EXPECT_EQ(media_.picture(f, 200), nullptr);
    EXPECT_EQ(media_.entry(key)->tick, born);
    ASSERT_TRUE(settle([&] { return media_.entry(key)->slot == Slot::Ready; }));
    EXPECT_EQ(media_.entry(key)->tick, born);
    const auto picture = media_.picture(f, 200);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->format, media::Format::Png);
    EXPECT_EQ(picture->size, QSize(40, 30));
    EXPECT_GT(media_.entry(key)->tick, born);
    EXPECT_EQ(files_.asked.size(), 1u);
}

TEST_F(MediaTest, TrimRemovesTheLeastRecentlyUsedReadyPictures) {
    struct Case {
        int ready;
        int failed;
        std::size_t left;
        int removed;  // the oldest ready ones
    };
    // In the first case 300 ready pictures and one more make 301, so one is removed. In the
    // second, 290 ready, 20 failed and one more make 311, so 11 are removed, all of them ready
    // ones.
    for (const Case c : {Case{300, 0, 300, 1}, Case{290, 20, 300, 11}}) {
        FakeFiles files;
        Media cache(files.fetch(), tamsel::ui::on_network());
        int changes = 0;
        QObject::connect(&cache, &Media::changed, [&] { ++changes; });
        for (int i = 0; i < c.ready; ++i) cache.picture(file(i), 200);
        // Each finished fetch signals one change, failed or not, so the count tells when all of
        // them are done.
        ASSERT_TRUE(settle([&] { return changes == c.ready; }));
        ASSERT_EQ(cache.size(), static_cast<std::size_t>(c.ready));
        // The first picture is used again, so the second is now the least recent.
        ASSERT_NE(cache.picture(file(0), 200), nullptr);
        // Misses between two completed fetches go beyond the bound; the first completion trims.
        for (int i = 0; i < c.failed; ++i) files.answer(file_id(10000 + i), text_bytes("<html>"));
        for (int i = 0; i < c.failed; ++i) cache.picture(file(10000 + i), 200);
        cache.picture(file(5000), 200);
        ASSERT_TRUE(settle([&] { return changes == c.ready + c.failed + 1; }));
        EXPECT_EQ(cache.size(), c.left);
        EXPECT_NE(cache.entry(media::key_of(file(0), 200)), nullptr);
        // Files 1 up to the number removed are gone. File 0 stays because it was used again, and
        // the next file after them shows that no more than needed was taken.
        for (int i = 1; i <= c.removed; ++i)
            EXPECT_EQ(cache.entry(media::key_of(file(i), 200)), nullptr) << i;
        EXPECT_NE(cache.entry(media::key_of(file(c.removed + 1), 200)), nullptr);
        // Failed entries are kept even when the cache is over its bound. Without them the same bad
        // bodies would be fetched again.
        for (int i = 0; i < c.failed; ++i)
            EXPECT_NE(cache.entry(media::key_of(file(10000 + i), 200)), nullptr);
    }
}

TEST_F(MediaTest, OnlyTheSixPictureFormatsAreAcceptedAndABadBodyIsNotFetchedAgain) {
    Bytes ico = {0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0};
    ico.resize(64, 0);
    Bytes tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 24, 0};
    tga.resize(18 + 12, 0x80);
    struct Case {
        const char* name;
        Bytes bytes;
        Slot slot;
    };
    // Formats outside the six are refused even where the body is a real picture. The last three
    // cases test the size from the header alone: 16385 is too wide, 9000 by 9000 has too many
    // pixels though each side is shorter than that, and 8192 by 8192 is accepted.
    const std::vector<Case> cases = {
        {"png", png(), Slot::Ready},
        {"jpeg", encoded(sample(), "jpeg"), Slot::Ready},
        {"gif", tiny_gif(), Slot::Ready},
        {"webp", encoded(sample(), "webp"), Slot::Ready},
        {"tiff", encoded(sample(), "tiff"), Slot::Ready},
        {"bmp", encoded(sample(), "bmp"), Slot::Ready},
        {"pnm", encoded(sample(), "ppm"), Slot::Failed},
        {"tga", tga, Slot::Failed},
        {"ico", ico, Slot::Failed},
        {"avif",
         text_bytes(std::string_view("\0\0\0\x1c"
                                     "ftypavif\0\0\0\0",
                                     16)),
         Slot::Failed},
        {"qoi", text_bytes("qoif\0\0\0\x28\0\0\0\x1e\x04\x00"), Slot::Failed},
        {"html", text_bytes("<!DOCTYPE html><title>502 Bad Gateway</title>"), Slot::Failed},
        {"empty", {}, Slot::Failed},
        {"truncated png", Bytes(png().begin(), png().begin() + 20), Slot::Failed},
        {"16385 wide", png_header(16385, 10), Slot::Failed},
        {"9000 x 9000", png_header(9000, 9000), Slot::Failed},
        {"8192 x 8192", png_header(8192, 8192), Slot::Ready},
    };
    // A new file for each case, so that no case finds the entry of the one before.
    int n = 0;
    for (const auto& c : cases) {
        const auto f = file(++n);
        files_.answer(f.id, c.bytes);
        EXPECT_EQ(load(f), c.slot) << c.name;
        // Asks once more after the outcome is known. One request in total means that both a ready
        // picture and a refused body are remembered.
        media_.picture(f, 200);
        EXPECT_EQ(files_.times(f.id), 1) << c.name;
    }
}

TEST_F(MediaTest, AFailedTransferIsFetchedAgainAfterReconnectingAndABadBodyIsNot) {
    const auto offline = file(1);
    const auto html = file(2);
    files_.answer(offline.id, tamsel_proto::Err{ClientError::transfer("connection refused")});
    files_.answer(html.id, text_bytes("<html>"));
    EXPECT_EQ(load(offline), Slot::Failed);
    EXPECT_EQ(load(html), Slot::Failed);
    // Until the connection is back, asking again for the failed file neither returns a picture nor
    // starts another transfer.
    EXPECT_EQ(media_.picture(offline, 200), nullptr);
    EXPECT_EQ(files_.times(offline.id), 1);

    // With its answer removed the file falls back to the sample picture, so the next fetch
    // succeeds.
    files_.answers.erase(offline.id);
    media_.reconnected();
    EXPECT_EQ(load(offline), Slot::Ready);
    EXPECT_EQ(files_.times(offline.id), 2);
    EXPECT_EQ(load(html), Slot::Failed);
    // The body that was not a picture did arrive, and fetching it again would bring the same
    // bytes, so the reconnect leaves its entry alone.
    EXPECT_EQ(files_.times(html.id), 1);
}

TEST_F(MediaTest, PicturesAreDecodedOffTheUiThreadToTheSizeAsked) {
    const auto f = file(1);
    // The first call can only start the work. The image has to be asked for again until the fetch
    // and then the decoding are done, which is what the waits below do.
    EXPECT_TRUE(media_.image(f, 200, QSize(20, 20)).isNull());
    QImage image;
    ASSERT_TRUE(settle([&] { return !(image = media_.image(f, 200, QSize(20, 20))).isNull(); }));
    // The picture is fitted into the box with its proportions kept: 40 by 30 into 20 by 20 gives
    // 20 by 15.
    EXPECT_EQ(image.size(), QSize(20, 15));
    EXPECT_EQ(image.pixelColor(10, 7), QColor(200, 40, 40));
    // Never enlarged.
    ASSERT_TRUE(settle([&] { return !(image = media_.image(f, 200, QSize(400, 400))).isNull(); }));
    EXPECT_EQ(image.size(), QSize(40, 30));
}

TEST_F(MediaTest, ABodyCutShortPastItsHeaderFailsWhenDecoded) {
    const auto f = file(1);
    // Noise hardly compresses, so the file is large and its first half ends inside the pixel data,
    // far behind the header. A flat picture could be so small that the cut would hit something
    // else.
    QImage noise(400, 300, QImage::Format_RGB32);
    std::uint32_t seed = 1;
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, seed = seed * 1664525 + 1013904223);
    const Bytes whole = encoded(noise, "png");
    files_.answer(f.id, Bytes(whole.begin(), whole.begin() + whole.size() / 2));
    // The first check reads only the header, so the entry counts as ready; the damage is found
    // when image() has the pixels decoded, and the entry then turns to failed.
    ASSERT_EQ(load(f), Slot::Ready);
    media_.image(f, 200, {});
    ASSERT_TRUE(settle([&] { return media_.entry(media::key_of(f, 200))->slot == Slot::Failed; }));
    EXPECT_EQ(files_.times(f.id), 1);
}

TEST_F(MediaTest, DecodedImagesStayWithinTheirBudget) {
    // 1080 × 1080 pixels of 4 bytes: about 4.4 MiB each, so fewer than 16 fit.
    const Bytes big = encoded(sample(1080, 1080), "png");
    // Twenty such images come to about 89 MiB, more than the budget holds, so earlier ones have to
    // make room.
    for (int i = 0; i < 20; ++i) {
        const auto f = file(i);
        files_.answer(f.id, big);
        ASSERT_TRUE(settle([&] { return !media_.image(f, 200, {}).isNull(); })) << i;
    }
    EXPECT_LE(media_.decoded_bytes(), media::kDecodedBudget);
    // The lower bound rules out a cache that stays within its budget by keeping next to nothing.
    EXPECT_GT(media_.decoded_bytes(), media::kDecodedBudget / 2);
}

TEST(MediaPlaceholder, IsThirtyTwoWideAndHeldBetweenEightAndSixtyFourHigh) {
    struct Case {
        std::uint32_t w, h;
        QSize size;
    };
    // The height follows the picture's proportions at a width of 32: 4000 by 3000 gives 24. 100 by
    // 10 would give 3 and is raised to 8, and 10 by 1000 would give 3200 and is held at 64. Zero
    // sides must not divide by zero, and the last height times 32 does not fit in 32 bits.
    for (const Case c :
         {Case{4000, 3000, {32, 24}}, Case{100, 10, {32, 8}}, Case{10, 1000, {32, 64}},
          Case{0, 20, {32, 64}}, Case{0, 0, {32, 32}}, Case{1, 4000000000u, {32, 64}}})
        EXPECT_EQ(media::placeholder_size(c.w, c.h), c.size) << c.w << " x " << c.h;
}

TEST(MediaPlaceholder, BlurHashDecodesAndMalformedTextGivesNothing) {
    // One component of pure red: every pixel is that red.
    const QImage red = media::decode_blurhash("00TI:j", 32, 8);
    ASSERT_EQ(red.size(), QSize(32, 8));
    EXPECT_EQ(red.pixelColor(0, 0), QColor(255, 0, 0));
    EXPECT_EQ(red.pixelColor(31, 7), QColor(255, 0, 0));
    EXPECT_EQ(media::decode_blurhash("LEHV6nWB2yk8pyo0adR*.7kCMdnj", 32, 24).size(), QSize(32, 24));
    // Among these are an empty text, texts one character too short or too long for the size they
    // announce, and a quotation mark, which is not in the BlurHash alphabet. Each has to give a
    // null image and no partly decoded one.
    for (const char* bad :
         {"", "00TI:", "LEHV6nWB2yk8pyo0adR*.7kCMdn", "LEHV6nWB2yk8pyo0adR*.7kCMdnj0", "00TI:\"",
          "00~~~~", "~EHV6nWB2yk8pyo0adR*.7kCMdnj"})
        EXPECT_TRUE(media::decode_blurhash(bad, 32, 8).isNull()) << bad;
    EXPECT_TRUE(media::decode_blurhash("00TI:j", 0, 8).isNull());
}

TEST_F(MediaTest, PlaceholdersAreMadeOnceAndTheirAbsenceIsRemembered) {
    auto f = file(1);
    f.width = 4000;
    f.height = 3000;
    f.blurhash = "LEHV6nWB2yk8pyo0adR*.7kCMdnj";
    const QImage first = media_.placeholder(f);
    EXPECT_EQ(first.size(), QSize(32, 24));
    // The same file with another hash still gives the first image, which shows that the
    // placeholder is remembered by file and the hash is not read again.
    f.blurhash = "00TI:j";
    EXPECT_EQ(media_.placeholder(f), first);

    auto none = file(2);
    EXPECT_TRUE(media_.placeholder(none).isNull());
    // The file had no hash when first asked about, and that answer is kept although it has one
    // now.
    none.blurhash = "00TI:j";
    EXPECT_TRUE(media_.placeholder(none).isNull());
    auto malformed = file(3);
    malformed.blurhash = "not a hash";
    EXPECT_TRUE(media_.placeholder(malformed).isNull());
    auto no_height = file(4);
    no_height.blurhash = "00TI:j";
    // Without a height there are no proportions to work from, so even a good hash gives no
    // placeholder.
    no_height.height.reset();
    EXPECT_TRUE(media_.placeholder(no_height).isNull());
    // A placeholder comes from the file's description alone and must never start a transfer.
    EXPECT_TRUE(files_.asked.empty());
}

TEST_F(MediaTest, AResultArrivingAfterTheCacheIsGoneIsDropped) {
    // Held by pointer so that it can be destroyed while its fetch is still under way.
    auto cache = std::make_unique<Media>(files_.fetch(), tamsel::ui::on_network());
    cache->picture(file(1), 200);
    cache.reset();
    // A later fetch of another cache comes back; the first one would have come before it.
    ASSERT_EQ(load(file(2)), Slot::Ready);
}

TEST_F(AppTest, MediaFetchesAnUploadedPictureFromTheServer) {
    tamsel::dev::Limits limits;
    limits.options = quick();
    auto outcome = tamsel::dev::sign_in(server().base_url(), "ana@tamsel.test", limits);
    auto* ok = std::get_if<tamsel::dev::Succeeded>(&outcome);
    ASSERT_NE(ok, nullptr);
    auto client =
        tamsel_core::client::Client::start_with_cache(ok->server, ok->token, std::nullopt, quick());
    // The upload below goes through this client, so the test waits for the connection first.
    ASSERT_TRUE(settle([&] { return client.status() == tamsel_core::client::kConnected; }));

    std::optional<Outcome<FileInfo>> uploaded;
    QObject context;
    tamsel::ui::spawn(&context, client, client.upload("red.png", "image/png", png(), {}),
                      [&](Outcome<FileInfo> r) { uploaded = std::move(r); });
    // Waits for the callback and only then looks at the result, so a missing answer and a refused
    // upload fail on different lines.
    ASSERT_TRUE(settle([&] { return uploaded.has_value(); }));
    ASSERT_TRUE(*uploaded) << uploaded->error().debug();
    const FileInfo info = **uploaded;
    {
        Media cache(client);
        int changes = 0;
        QObject::connect(&cache, &Media::changed, [&] { ++changes; });
        EXPECT_EQ(cache.picture(info, media::kViewerSize), nullptr);
        media::SharedPicture picture;
        ASSERT_TRUE(
            settle([&] { return (picture = cache.picture(info, media::kViewerSize)) != nullptr; }));
        EXPECT_EQ(picture->format, media::Format::Png);
        EXPECT_EQ(picture->size, QSize(40, 30));
        // Loading the picture signalled one change. This is checked before image() is called, so a
        // signal from decoding cannot be counted with it.
        EXPECT_EQ(changes, 1);
        QImage image;
        ASSERT_TRUE(
            settle([&] { return !(image = cache.image(info, media::kViewerSize, {})).isNull(); }));
        EXPECT_EQ(image.pixelColor(0, 0), QColor(200, 40, 40));

        // The server's refusal of a file it does not have stays failed.
        const auto unknown = file(77);
        cache.picture(unknown, 200);
        const auto key = media::key_of(unknown, 200);
        ASSERT_TRUE(settle([&] { return cache.entry(key)->slot == Slot::Failed; }));
        // The server did answer, so a new connection would not change the result and the entry is
        // not marked for another try.
        EXPECT_FALSE(cache.entry(key)->retry_on_connect);

        // Without a server the transfer fails, and is tried again once the engine reports the
        // connection up.
        stop_server();
        const auto offline = file(78);
        const auto offline_key = media::key_of(offline, 200);
        cache.picture(offline, 200);
        ASSERT_TRUE(settle([&] { return cache.entry(offline_key)->slot == Slot::Failed; }));
        // Here no answer came at all, which is the sort of failure that a reconnect may cure.
        EXPECT_TRUE(cache.entry(offline_key)->retry_on_connect);
        // The engine keeps trying meanwhile and may set its status between; report it up until
        // the cache has seen it.
        EXPECT_TRUE(settle([&] {
            client.set_state(tamsel_core::client::kConnected);
            client.emit(tamsel_core::client::Change::status());
            // On reconnecting the failed entry is removed, not fetched at once; the next request
            // for the picture starts the new transfer.
            return cache.entry(offline_key) == nullptr;
        }));
        // The refused file went through the same reconnect and kept its entry.
        EXPECT_NE(cache.entry(key), nullptr);
    }
    client.shutdown();
}

}  // namespace media_test
}  // namespace app_testing
