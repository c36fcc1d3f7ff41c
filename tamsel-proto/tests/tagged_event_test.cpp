/*
 * Decodes channel events from an adjacently tagged form: a map with the tag under 'k' and the
 * payload under 'v', or a two-element array of tag and payload. When the payload comes before the
 * tag it has to be held until the tag names its type, and several rules differ on that path, so
 * many rows appear in both orders. Most tests are tables run through check_channel, pairing wire
 * text with an event or an exact error text. The rest build an envelope directly, to measure heap
 * use while decoding and to check what its event accessors return.
 */
#include <atomic>
#include <cstdint>

#include <gtest/gtest.h>

#include "event_wire.hpp"

namespace tagged_event_test {

// The address sanitizer's allocation hooks; absent from a build without it.
extern "C" {
// Weak linkage lets the program link without the sanitizer; the function's address is then null,
// which is what HeapPeak::available tests.
int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                              void (*)(const volatile void*)) __attribute__((weak));
// Called from on_free alone, which runs only after the hooks were installed, so it needs no null
// check of its own.
std::size_t __sanitizer_get_allocated_size(const volatile void*) __attribute__((weak));
}

namespace {

// The most heap that was held at once while `run` ran, counted from its start.
class HeapPeak {
  public:
    // during() calls the install function without checking its address, so a test must ask here
    // first and skip when the answer is false.
    static bool available() { return __sanitizer_install_malloc_and_free_hooks != nullptr; }

    // Clears the counters, opens the watch, runs the callable and returns the highest value that
    // on_malloc recorded. If the hooks can't be installed it returns -1 without running the
    // callable, so a caller must also check something that the callable produces.
    template <class F>
    static std::int64_t during(F&& run) {
        // A static local installs the hooks once per process. They stay in place between calls,
        // and a second pair would count each allocation twice.
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
        if (!installed) return -1;
        held_ = 0;
        peak_ = 0;
        // Opened after both counters are zero, so that an allocation seen by the hooks can't be
        // wiped out by the reset.
        watching_ = true;
        run();
        watching_ = false;
        return peak_;
    }

  private:
    // Runs inside the allocator, so it must not allocate. With 100 bytes held, a request for 50
    // makes 150 held and raises the peak to 150; freeing the 100 leaves 50 held and the peak
    // unchanged.
    static void on_malloc(const volatile void*, std::size_t n) {
        if (!watching_) return;
        // The atomic += returns the new total, so the peak is compared with the sum that includes
        // this very allocation.
        std::int64_t now = held_ += static_cast<std::int64_t>(n);
        if (now > peak_) peak_ = now;
    }
    // The hook receives just the pointer, so the size is asked from the sanitizer. A block
    // allocated before the watch began and freed during it takes held_ below zero, which is why
    // the counters are signed.
    static void on_free(const volatile void* p) {
        if (watching_) held_ -= static_cast<std::int64_t>(__sanitizer_get_allocated_size(p));
    }

    // The hooks are plain function pointers with no object to refer to, so their state is static.
    // It is atomic because the hooks can run on whichever thread allocates.
    static inline std::atomic<bool> watching_{false};
    static inline std::atomic<std::int64_t> held_{0};
    static inline std::atomic<std::int64_t> peak_{0};
};

using namespace event_wire;
namespace event = model::event;
using model::Event;

// The position in this list is also the tag's index on the wire: message_deleted is third and is
// written 02, and eleven names make 0b the first index out of range. A new kind must be added here
// in its place.
const std::string kTags =
    "expected one of `message_created`, `message_updated`, `message_deleted`, `reaction_added`, "
    "`reaction_removed`, `channel_updated`, `member_added`, `member_removed`, `pinned`, "
    "`unpinned`, `bookmarks_changed`";
const std::string kKeys = "expected \"k\", \"v\", or other ignored fields";

// The value expected from the payload 81 'id' @1, which nearly all the accepted rows carry.
Event deleted() {
    return event::MessageDeleted{id<ids::MessageId>(1)};
}

TEST(TaggedEvent, KeysInEitherOrderOrAnArray) {
    // Key 0 stands for 'k' and key 1 for 'v' when written as unsigned integers, even in a wide
    // form such as cd 00 00. Another unsigned number, like 07, or an unknown string is skipped
    // together with its value. Signed integers, floats and nil are type errors, even d0 00, which
    // is zero. Names match exactly, so 'K' and 'k ' count as unknown and leave the tag missing.
    // Bytes after the finished map are not read.
    check_channel({
        {"82 'k' 'message_deleted' 'v' 81 'id' @1", deleted()},
        {"82 'v' 81 'id' @1 'k' 'message_deleted'", deleted()},
        {"92 'message_deleted' 81 'id' @1", deleted()},
        {"85 'x' 01 'k' 'message_deleted' 'y' 92 01 02 'v' 81 'id' @1 'z' c0", deleted()},
        {"85 'x' 01 'v' 81 'id' @1 'y' 92 01 02 'k' 'message_deleted' 'z' c0", deleted()},
        // The skipped array swallows the "v" key and the payload map is taken for a key.
        {"85 'x' 01 'k' 'message_deleted' 'y' 93 01 02 'v' 81 'id' @1 'z' c0",
         "invalid type: map, " + kKeys},
        {"82" + bin("k") + "'message_deleted'" + bin("v") + "81 'id' @1", deleted()},
        {"82 00 'message_deleted' 01 81 'id' @1", deleted()},
        {"82 cf 00 00 00 00 00 00 00 01 81 'id' @1 cd 00 00 'message_deleted'", deleted()},
        {"83 07 92 01 02 'k' 'message_deleted' 'v' 81 'id' @1", deleted()},
        {"82 ff 'message_deleted' 'v' 81 'id' @1", "invalid type: integer `-1`, " + kKeys},
        {"82 d0 00 'message_deleted' 'v' 81 'id' @1", "invalid type: integer `0`, " + kKeys},
        {"82 cb 40 04 00 00 00 00 00 00 'message_deleted' 'v' 81 'id' @1",
         "invalid type: floating point `2.5`, " + kKeys},
        {"82 c0 'message_deleted' 'v' 81 'id' @1", "invalid type: unit value, " + kKeys},
        {"82 'K' 'message_deleted' 'v' 81 'id' @1", "missing field `k`"},
        {"82 'k ' 'message_deleted' 'v' 81 'id' @1", "missing field `k`"},
        {"82 'k' 'message_deleted' 'v' 81 'id' @1 c1 c1", deleted()},
    });
}

TEST(TaggedEvent, MissingAndRepeatedKeys) {
    // With both keys absent the tag is the one reported. A repeat is caught in either order, even
    // after a complete event has been read, so the map is read to its end before the event is
    // accepted. A payload repeated before its tag fails as a duplicate although its type is not
    // yet known.
    check_channel({
        {"80", "missing field `k`"},
        {"81 'v' 81 'id' @1", "missing field `k`"},
        {"81 'k' 'message_created'", "missing field `v`"},
        {"81 'k' 'message_deleted'", "missing field `v`"},
        {"82 'k' 'message_deleted' 'x' 01", "missing field `v`"},
        {"83 'k' 'message_deleted' 'k' 'message_deleted' 'v' 81 'id' @1", "duplicate field `k`"},
        {"83 'v' 81 'id' @1 'v' 81 'id' @1 'k' 'message_deleted'", "duplicate field `v`"},
        {"83 'k' 'message_deleted' 'v' 81 'id' @1 'k' 'message_deleted'", "duplicate field `k`"},
        {"83 'k' 'message_deleted' 'v' 81 'id' @1 'v' 81 'id' @1", "duplicate field `v`"},
        {"83 'v' 81 'id' @1 'k' 'message_deleted' 'v' 81 'id' @1", "duplicate field `v`"},
        // The payload is refused before the repeated key is reached.
        {"83 'k' 'message_deleted' 'v' 80 'k' 'message_deleted'", "missing field `id`"},
    });
}

TEST(TaggedEvent, TagForms) {
    // Used by rows whose tag is refused, so the expected text concerns the tag and not these
    // fields.
    const std::string payload = " 'v' 82 'message' @1 'count' 02";
    // A tag may be a name, a byte array, an unsigned index, or a one-entry map from one of these
    // to nil: 81 02 c0 is index 2. A value other than nil fails on its marker. For a map of the
    // wrong size the message quotes the size found, 0 for 80 and 2 for 82. The largest unsigned
    // 64-bit number is reported as itself and not as -1. Bad UTF-8 in a byte array is shown with a
    // replacement character, but in a string it fails before names are compared.
    check_channel({
        {"82 'k' 02 'v' 81 'id' @1", deleted()},
        {"82 'k' cd 00 02 'v' 81 'id' @1", deleted()},
        {"82 'k' cf 00 00 00 00 00 00 00 02 'v' 81 'id' @1", deleted()},
        {"82 'k'" + bin("message_deleted") + "'v' 81 'id' @1", deleted()},
        {"82 'k' 81 'message_deleted' c0 'v' 81 'id' @1", deleted()},
        {"82 'k' 81 02 c0 'v' 81 'id' @1", deleted()},
        {"82 'v' 81 'id' @1 'k' 81" + bin("message_deleted") + "c0", deleted()},
        {"82 'k' 0b 'v' 81 'id' @1",
         "invalid value: integer `11`, expected variant index 0 <= i < 11"},
        {"82 'k' cf ff ff ff ff ff ff ff ff 'v' 81 'id' @1",
         "invalid value: integer `18446744073709551615`, expected variant index 0 <= i < 11"},
        {"82 'k' 81 'message_deleted' 01 'v' 81 'id' @1", "wrong msgpack marker FixPos(1)"},
        {"82 'k' 81 'message_deleted' 80 'v' 81 'id' @1", "wrong msgpack marker FixMap(0)"},
        {"82 'k' 80 'v' 81 'id' @1", "array had incorrect length, expected 0"},
        {"82 'k' 82 'message_deleted' c0 'pinned' c0 'v' 81 'id' @1",
         "array had incorrect length, expected 2"},
        {"82 'k' d0 02 'v' 81 'id' @1", "invalid type: integer `2`, expected variant identifier"},
        {"82 'k' c0 'v' 81 'id' @1", "invalid type: unit value, expected variant identifier"},
        {"82 'k' c3 'v' 81 'id' @1", "invalid type: boolean `true`, expected variant identifier"},
        {"82 'k' 91 02 'v' 81 'id' @1", "invalid type: sequence, expected variant identifier"},
        {"82 'k' 'pinned '" + payload, "unknown variant `pinned `, " + kTags},
        {"82 'k' 'pin'" + payload, "unknown variant `pin`, " + kTags},
        {"82 'k' c4 02 ff 61" + payload, "unknown variant `\uFFFDa`, " + kTags},
        {"82 'k' a2 ff 61" + payload,
         "string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
    });
}

TEST(TaggedEvent, ArraysBytesAndOtherKinds) {
    // A byte array acts as an array of small integers: c4 02 02 05 is tag index 2 with payload 5,
    // which is then refused as a payload. The tag is decoded before the length is judged, so 91
    // 'nope' reports the unknown name. A one-entry map is accepted as a tag under 'k' but not as
    // an array element. The last row announces sixteen id bytes and supplies two.
    check_channel({
        {"92 02 81 'id' @1", deleted()},
        {"90", "invalid length 0, expected adjacently tagged enum Event"},
        {"91 'message_deleted'", "invalid length 1, expected adjacently tagged enum Event"},
        {"91 'nope'", "unknown variant `nope`, " + kTags},
        // Surplus elements are not read, so not even a reserved marker among them counts.
        {"93 'message_deleted' 81 'id' @1 c1", "array had incorrect length, expected 2"},
        {"92 81 'message_deleted' c0 81 'id' @1", "invalid type: map, expected variant identifier"},
        {"c4 00", "invalid length 0, expected adjacently tagged enum Event"},
        {"c4 01 02", "invalid length 1, expected adjacently tagged enum Event"},
        {"c4 02 02 05", "invalid type: integer `5`, expected struct variant Event::MessageDeleted"},
        {"c4 02 00 05", "invalid type: integer `5`, expected struct Message"},
        {"c4 02 0b 05", "invalid value: integer `11`, expected variant index 0 <= i < 11"},
        {"'message_deleted'",
         "invalid type: string \"message_deleted\", expected adjacently tagged enum Event"},
        {"c0", "invalid type: unit value, expected adjacently tagged enum Event"},
        {"02", "invalid type: integer `2`, expected adjacently tagged enum Event"},
        {"d4 01 02", "invalid type: newtype struct, expected adjacently tagged enum Event"},
        {"", "IO error while reading marker: failed to fill whole buffer"},
        {"82 'k' 'message_deleted' 'v' 81 'id' c4 10 01 01",
         "IO error while reading data: unexpected end of file"},
    });
}

TEST(TaggedEvent, StructVariantPayloads) {
    // The payload of this variant must be a map; an array is refused in both orders, unlike the
    // envelope. Key 00 means 'id', and 01 is past the last field and skipped. Read after its tag,
    // a payload may write that index in the wider forms cd and ce; held before its tag, it may use
    // 00, cc 00 or the nine-byte cf form, but cd and ce are refused. A name and an index for the
    // same field count as a duplicate.
    check_channel({
        {"82 'k' 'message_deleted' 'v' 82 'id' @1 'extra' 92 01 02", deleted()},
        {"82 'k' 'message_deleted' 'v' 82 'extra' c0 'id' @1", deleted()},
        {"82 'k' 'message_deleted' 'v' 82 01 c0 00 @1", deleted()},
        {"82 'k' 'message_deleted' 'v' 81" + bin("id") + "@1", deleted()},
        {"82 'k' 'message_deleted' 'v' 82 'id' @1 'id' @1", "duplicate field `id`"},
        {"82 'k' 'message_deleted' 'v' 82 'id' @1 00 @1", "duplicate field `id`"},
        {"82 'k' 'message_deleted' 'v' 81 00 @1", deleted()},
        {"82 'k' 'message_deleted' 'v' 81 cd 00 00 @1", deleted()},
        {"82 'k' 'message_deleted' 'v' 81 ce 00 00 00 00 @1", deleted()},
        {"82 'v' 81 00 @1 'k' 'message_deleted'", deleted()},
        {"82 'v' 81 cc 00 @1 'k' 'message_deleted'", deleted()},
        {"82 'v' 81 cf 00 00 00 00 00 00 00 00 @1 'k' 'message_deleted'", deleted()},
        {"82 'v' 81 cd 00 00 @1 'k' 'message_deleted'",
         "invalid type: integer `0`, expected field identifier"},
        {"82 'v' 81 ce 00 00 00 00 @1 'k' 'message_deleted'",
         "invalid type: integer `0`, expected field identifier"},
        {"82 'k' 'message_deleted' 'v' 81 d0 00 @1",
         "invalid type: integer `0`, expected field identifier"},
        {"82 'k' 'message_deleted' 'v' 81 c2 @1",
         "invalid type: boolean `false`, expected field identifier"},
        {"82 'k' 'message_deleted' 'v' 80", "missing field `id`"},
        {"82 'k' 'message_deleted' 'v' 91 @1",
         "invalid type: sequence, expected struct variant Event::MessageDeleted"},
        {"82 'v' 91 @1 'k' 'message_deleted'",
         "invalid type: sequence, expected struct variant Event::MessageDeleted"},
        {"82 'k' 'message_deleted' 'v' c4 01 00",
         "invalid type: byte array, expected struct variant Event::MessageDeleted"},
        {"82 'k' 'message_deleted' 'v' c0",
         "invalid type: unit value, expected struct variant Event::MessageDeleted"},
    });
}

// The envelope's event map is the first level; at most 1023 may be open at once.
TEST(TaggedEvent, NestingBudget) {
    // The nested value sits under an ignored key, directly inside the event map. Depth 1022 plus
    // the map gives 1023 open levels and passes; 1023 gives 1024 and fails.
    auto skipped_key = [](std::size_t depth, bool tag_first) {
        std::string payload = "'v' 81 'id' @1";
        std::string tag = "'k' 'message_deleted'";
        return "83 'x' " + nested(depth) +
               (tag_first ? " " + tag + " " + payload : " " + payload + " " + tag);
    };
    // Here the payload map is a second level, so the nested value may be one shallower: 1 + 1 +
    // 1021 = 1023.
    auto in_payload = [](std::size_t depth, bool tag_first) {
        std::string payload = "'v' 82 'id' @1 'x' " + nested(depth);
        std::string tag = "'k' 'message_deleted'";
        return "82 " + (tag_first ? tag + " " + payload : payload + " " + tag);
    };
    // Skipping a value and holding one for a later tag must spend the same budget, hence both
    // orders.
    for (bool tag_first : {true, false}) {
        check_channel({
            {skipped_key(1022, tag_first), deleted()},
            {skipped_key(1023, tag_first), "depth limit exceeded"},
            {in_payload(1021, tag_first), deleted()},
            {in_payload(1022, tag_first), "depth limit exceeded"},
        });
    }
}

// A payload held until its tag arrives reserves room only for elements that the bytes left can
// still hold, however many its arrays announce and however deep they nest.
TEST(TaggedEvent, PayloadBeforeItsTagReservesWhatItsBytesCanFill) {
    if (!HeapPeak::available()) GTEST_SKIP() << "needs the address sanitizer's allocation hooks";
    // There is no tag before 'v', so the decoder has to hold the payload instead of decoding it
    // into a known type.
    std::string payload = "81 'v' ";
    // Each step opens an array that announces 4294967295 elements in five bytes, and the next
    // array is its first element. The input ends inside the thousandth array.
    for (int k = 0; k < 1000; ++k) payload += "dd ff ff ff ff ";
    // Built outside the measured call, so the envelope's own bytes don't count towards the peak.
    const auto e = envelope_of(payload);
    std::string failure;
    auto peak = HeapPeak::during([&] { failure = e.decode_event().error().text; });
    EXPECT_EQ(failure, "IO error while reading marker: failed to fill whole buffer");
    // The limit is 1 MiB. Trusting a single announced length would pass it at once. So would
    // reserving one element per remaining byte at each level: about 5000 bytes shrinking over 1000
    // open arrays adds up to some 2.5 million elements.
    EXPECT_LT(peak, std::int64_t{1} << 20)
        << "for a payload of " << e.payload.data.size() << " bytes";
}

// Both accessors give an empty result for input that doesn't decode, so a caller can't tell an
// unknown tag from broken bytes; decode_event is the call that carries the error text.
TEST(TaggedEvent, EnvelopeGivesTheEventOrNone) {
    EXPECT_FALSE(envelope_of("").event());
    EXPECT_FALSE(envelope_of("").user_event());
    EXPECT_FALSE(envelope_of("82 'k' 'message_deleted' 'v' 81 'id' c4 10 01").event());
    // A tag from the user stream is unknown to event(), and the next line checks the reverse with
    // a channel tag.
    EXPECT_FALSE(envelope_of("82 'k' 'channel_left' 'v' 81 'channel' @1").event());
    EXPECT_FALSE(envelope_of("82 'k' 'message_deleted' 'v' 81 'id' @1").user_event());

    // The payload's own tag decides, whatever stream the envelope names.
    auto e = envelope_of("82 'k' 'message_deleted' 'v' 81 'id' @1 c1");
    // Set to a user stream on purpose, while the payload holds a channel event; event() must still
    // return it.
    e.stream = tamsel_proto::stream::User{id<ids::UserId>(0xd)};
    auto event = e.event();
    ASSERT_TRUE(event);
    EXPECT_EQ(tamsel_proto::debug(*event), tamsel_proto::debug(deleted()));
    auto left = envelope_of("82 'k' 'channel_left' 'v' 81 'channel' @2").user_event();
    ASSERT_TRUE(left);
    EXPECT_EQ(tamsel_proto::debug(*left),
              tamsel_proto::debug(
                  model::UserEvent{model::user_event::ChannelLeft{id<ids::ChannelId>(2)}}));
}

}  // namespace

}  // namespace tagged_event_test
