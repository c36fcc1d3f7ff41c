// Message links: what the writer produces and what the reader accepts.

#include <gtest/gtest.h>

#include "ui/permalink/permalink.hpp"

namespace permalink_test {

namespace {

namespace permalink = tamsel::ui::permalink;
using tamsel_proto::ids::ChannelId;
using tamsel_proto::ids::MessageId;

// The ids are kept as text too, so that the expected links can be put together without the writer.
// The two differ in their second group, so a mix-up of channel and thread would show.
const std::string kC = "0190a6f2-3c4d-7e5f-8a6b-7c8d9e0f1a2b";
const std::string kT = "0190a6f2-aaaa-7e5f-8a6b-7c8d9e0f1a2b";
// Globals in one file are initialised from top to bottom, so this has to stay below the string it
// parses.
const ChannelId kChannel = ChannelId::parse(kC).value();
const MessageId kRoot = MessageId::parse(kT).value();

TEST(Permalink, Writes) {
    // One or two slashes at the end of the server address are dropped before the path is added.
    EXPECT_EQ(permalink::write("https://chat.acme.test/", kChannel, 42, std::nullopt),
              "https://chat.acme.test/m/" + kC + "/42");
    EXPECT_EQ(permalink::write("https://chat.acme.test//", kChannel, 42, kRoot),
              "https://chat.acme.test/m/" + kC + "/42?thread=" + kT);
    // The scheme, port and path of the server are kept as given, and a negative sequence number is
    // written with its sign.
    EXPECT_EQ(permalink::write("http://h:8080/team", kChannel, -3, std::nullopt),
              "http://h:8080/team/m/" + kC + "/-3");
}

TEST(Permalink, ReadsWhatItWrites) {
    const auto link = permalink::write("https://chat.acme.test", kChannel, 42, kRoot);
    EXPECT_EQ(permalink::parse(link, "https://chat.acme.test"),
              (permalink::Permalink{kChannel, 42, kRoot}));
}

struct Case {
    const char* what;
    std::string link;
    std::string server;
    std::optional<std::int64_t> seq;  // none: no permalink
    // False expects a link without a thread, even where the link text carries one that cannot be
    // read.
    bool thread = false;
};

// GoogleTest finds this by the type's namespace, so it must stay beside `Case`. Without it a
// failure would print the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.what;
}

class PermalinkRead : public testing::TestWithParam<Case> {};

TEST_P(PermalinkRead, Table) {
    const Case& c = GetParam();
    const auto got = permalink::parse(c.link, c.server);
    if (!c.seq) {
        EXPECT_FALSE(got) << c.what;
        return;
    }
    // Stops here when there is no value, because the lines below read through `got`.
    ASSERT_TRUE(got) << c.what;
    EXPECT_EQ(got->channel, kChannel) << c.what;
    EXPECT_EQ(got->seq, *c.seq) << c.what;
    EXPECT_EQ(got->thread, c.thread ? std::optional(kRoot) : std::nullopt) << c.what;
}

const std::string kH = "chat.acme.test";
// A link up to and including the channel id, so adding "/42" makes it complete.
const std::string kM = "https://" + kH + "/m/" + kC;

// The scheme need not match the server's, but it must be a known one in lower case. Host, port and
// path are compared as text, so ":443" is refused even though it is the default port for https.
// The sequence must fit 64 signed bits: 9223372036854775808 is refused, yet the same digits after
// a minus sign are the smallest value and pass. The first `thread` piece decides, and if it is
// unreadable the link still leads to its message, only without a thread.
INSTANTIATE_TEST_SUITE_P(
    Cases, PermalinkRead,
    testing::Values(
        Case{"plain", kM + "/42", "https://" + kH, 42},
        Case{"server with a trailing slash", kM + "/42", "https://" + kH + "/", 42},
        Case{"other scheme of the server", kM + "/42", "http://" + kH, 42},
        Case{"own scheme", "tamsel://" + kH + "/m/" + kC + "/42", "https://" + kH, 42},
        Case{"doubled scheme on the server", kM + "/42", "https://https://" + kH, 42},
        Case{"another host", kM + "/42", "https://other.test", std::nullopt},
        Case{"host in another case", "https://CHAT.acme.test/m/" + kC + "/42", "https://" + kH,
             std::nullopt},
        Case{"a port the server lacks", "https://" + kH + ":443/m/" + kC + "/42", "https://" + kH,
             std::nullopt},
        Case{"a path prefix the server lacks", "https://" + kH + "/x/m/" + kC + "/42",
             "https://" + kH, std::nullopt},
        Case{"server with a path", "https://" + kH + "/team/m/" + kC + "/7",
             "https://" + kH + "/team", 7},
        Case{"unknown scheme", "ftp://" + kH + "/m/" + kC + "/42", "https://" + kH, std::nullopt},
        Case{"upper-case scheme", "HTTPS://" + kH + "/m/" + kC + "/42", "https://" + kH,
             std::nullopt},
        Case{"trailing slashes", kM + "/42//", "https://" + kH, 42},
        Case{"plus sign", kM + "/+42", "https://" + kH, 42},
        Case{"minus sign", kM + "/-1", "https://" + kH, -1},
        Case{"lone sign", kM + "/-", "https://" + kH, std::nullopt},
        Case{"two signs", kM + "/+-1", "https://" + kH, std::nullopt},
        Case{"digits then a letter", kM + "/4a", "https://" + kH, std::nullopt},
        Case{"largest", kM + "/9223372036854775807", "https://" + kH, INT64_MAX},
        Case{"smallest", kM + "/-9223372036854775808", "https://" + kH, INT64_MIN},
        Case{"overflow", kM + "/9223372036854775808", "https://" + kH, std::nullopt},
        Case{"empty sequence", kM + "/", "https://" + kH, std::nullopt},
        Case{"channel alone", kM, "https://" + kH, std::nullopt},
        Case{"third segment", kM + "/42/x", "https://" + kH, std::nullopt},
        Case{"bad channel id", "https://" + kH + "/m/not-a-uuid/42", "https://" + kH, std::nullopt},
        Case{"thread", kM + "/42?thread=" + kT, "https://" + kH, 42, true},
        Case{"thread between pieces", kM + "/42/?a=1&thread=" + kT + "&b=2", "https://" + kH, 42,
             true},
        Case{"two thread pieces, the first counts", kM + "/42?thread=" + kT + "&thread=bad",
             "https://" + kH, 42, true},
        Case{"first thread piece is bad", kM + "/42?thread=bad&thread=" + kT, "https://" + kH, 42},
        Case{"thread not a UUID", kM + "/42?thread=nope", "https://" + kH, 42},
        Case{"Thread with a capital", kM + "/42?Thread=" + kT, "https://" + kH, 42},
        Case{"percent-encoded thread is not decoded", kM + "/42?thread%3D" + kT, "https://" + kH,
             42}));

}  // namespace

}  // namespace permalink_test
