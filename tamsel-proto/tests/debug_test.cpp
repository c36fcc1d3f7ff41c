// The diagnostic forms of protocol values, on one line and expanded over several lines.

#include <gtest/gtest.h>

#include "tamsel_proto/client_frame.hpp"
#include "tamsel_proto/debug.hpp"
#include "tamsel_proto/envelope.hpp"
#include "tamsel_proto/rpc/error.hpp"
#include "tamsel_proto/rpc/replies.hpp"
#include "tamsel_proto/rpc/response.hpp"

namespace debug_test {

namespace {

using tamsel_proto::debug;
using tamsel_proto::debug_expanded;
using tamsel_proto::Envelope;
using tamsel_proto::Stream;
namespace ids = tamsel_proto::ids;
namespace rpc = tamsel_proto::rpc;
namespace stream = tamsel_proto::stream;

// One UUID serves ids of different types, so their expected texts differ only in the type name
// around it.
constexpr const char* kText = "00112233-4455-6677-8899-aabbccddeeff";

// Reads kText as the requested id type. The result is dereferenced directly, so kText has to
// remain a text that `parse` accepts.
template <class Id>
Id sample() {
    return *Id::parse(kText);
}

// An id prints as its type name around the bare UUID, without quotes. The expanded form puts each
// nested level four spaces deeper and ends the inner value with a comma, even when it is the only
// one.
TEST(DiagnosticForm, IdsOptionalIdsAndListsOfIds) {
    const auto user = sample<ids::UserId>();
    EXPECT_EQ(debug(user), std::string("UserId(") + kText + ")");
    EXPECT_EQ(debug_expanded(user), std::string("UserId(\n    ") + kText + ",\n)");

    // Only `some` gets the initializer; `none` is default-constructed and so empty.
    const std::optional<ids::MessageId> none, some = sample<ids::MessageId>();
    EXPECT_EQ(debug(none), "None");
    EXPECT_EQ(debug_expanded(none), "None");
    EXPECT_EQ(debug(some), std::string("Some(MessageId(") + kText + "))");
    // Two wrappers make two levels: Some starts at column 0, MessageId at 4 and the UUID at 8, and
    // the brackets then close in reverse order.
    EXPECT_EQ(debug_expanded(some),
              std::string("Some(\n    MessageId(\n        ") + kText + ",\n    ),\n)");

    const std::vector<ids::UserId> two = {user, user}, empty;
    EXPECT_EQ(debug(two), std::string("[UserId(") + kText + "), UserId(" + kText + ")]");
    // The last element has a comma here too, while the one-line form puts commas only between
    // elements.
    EXPECT_EQ(debug_expanded(two), std::string("[\n    UserId(\n        ") + kText +
                                       ",\n    ),\n    UserId(\n        " + kText + ",\n    ),\n]");
    EXPECT_EQ(debug(empty), "[]");
    // An empty list stays a bare pair of brackets, with no line break inside.
    EXPECT_EQ(debug_expanded(empty), "[]");
}

// A stream prints as the name of the alternative it holds, and no outer `Stream` appears. An
// envelope uses braces and names its fields.
TEST(DiagnosticForm, StreamsAndEnvelopes) {
    const Stream channel = stream::Channel{sample<ids::ChannelId>()};
    EXPECT_EQ(debug(channel), std::string("Channel(ChannelId(") + kText + "))");
    EXPECT_EQ(debug_expanded(channel),
              std::string("Channel(\n    ChannelId(\n        ") + kText + ",\n    ),\n)");

    // The quote in the kind checks escaping, and the payload bytes must come out as decimal
    // numbers, 255 rather than ff.
    const Envelope envelope{stream::User{sample<ids::UserId>()}, 5, 6, "k\"", {{1, 255}}};
    EXPECT_EQ(debug(envelope), std::string("Envelope { stream: User(UserId(") + kText +
                                   ")), seq: 5, ts: 6, kind: \"k\\\"\", payload: [1, 255] }");
    EXPECT_EQ(debug_expanded(envelope), std::string("Envelope {\n"
                                                    "    stream: User(\n"
                                                    "        UserId(\n"
                                                    "            ") +
                                            kText +
                                            ",\n"
                                            "        ),\n"
                                            "    ),\n"
                                            "    seq: 5,\n"
                                            "    ts: 6,\n"
                                            "    kind: \"k\\\"\",\n"
                                            "    payload: [\n"
                                            "        1,\n"
                                            "        255,\n"
                                            "    ],\n"
                                            "}");
    const Envelope bare{channel, -1, 0, "", {}};
    // Cutting at the first indented `seq` skips the stream, whose layout is compared above, and
    // leaves the negative number, the empty text and the empty payload.
    EXPECT_EQ(debug_expanded(bare).substr(debug_expanded(bare).find("    seq")),
              "    seq: -1,\n    ts: 0,\n    kind: \"\",\n    payload: [],\n}");
}

TEST(DiagnosticForm, ResponsesAndReplyRecords) {
    // An alternative without data prints as its bare name, with no brackets, in both forms.
    EXPECT_EQ(debug(rpc::Response{rpc::response::Done{}}), "Done");
    EXPECT_EQ(debug_expanded(rpc::Response{rpc::response::Done{}}), "Done");

    const rpc::Response synced = rpc::response::Synced{
        {rpc::StreamSync{sample<ids::ChannelId>(), rpc::SyncStatus::Pruned, {}}}};
    EXPECT_EQ(debug(synced), std::string("Synced([StreamSync { channel: ChannelId(") + kText +
                                 "), status: Pruned, events: [] }])");
    // The list inside Synced adds a level of its own, so the record starts at 8 spaces, its fields
    // at 12 and the channel's UUID at 16. The empty `events` stays on one line even at that depth.
    EXPECT_EQ(debug_expanded(synced), std::string("Synced(\n"
                                                  "    [\n"
                                                  "        StreamSync {\n"
                                                  "            channel: ChannelId(\n"
                                                  "                ") +
                                          kText +
                                          ",\n"
                                          "            ),\n"
                                          "            status: Pruned,\n"
                                          "            events: [],\n"
                                          "        },\n"
                                          "    ],\n"
                                          ")");

    const rpc::Response members =
        rpc::response::Members{{rpc::Member{sample<ids::UserId>(), true}}};
    EXPECT_EQ(debug(members),
              std::string("Members([Member { user: UserId(") + kText + "), owner: true }])");
}

TEST(DiagnosticForm, ACallTokenShowsAMarkInPlaceOfItsToken) {
    const rpc::CallToken token{"wss://media", {"s3cr3t"}, "room-1"};
    // The mark stands without quotes, which sets it apart from the string values beside it. The
    // whole text is compared, so a token printed anywhere in it would fail the test.
    EXPECT_EQ(debug(token),
              "CallToken { url: \"wss://media\", token: <redacted>, room: \"room-1\" }");
    // The outer CallToken is the response alternative and the inner one the record it carries; the
    // mark has to survive that nesting.
    EXPECT_EQ(debug_expanded(rpc::Response{rpc::response::CallToken{token}}),
              "CallToken(\n"
              "    CallToken {\n"
              "        url: \"wss://media\",\n"
              "        token: <redacted>,\n"
              "        room: \"room-1\",\n"
              "    },\n"
              ")");
    // The same for every credential, in frames too.
    const tamsel_proto::ClientFrame auth = tamsel_proto::client_frame::Auth{{"s3cr3t"}, 1, 7};
    EXPECT_EQ(debug_expanded(auth),
              "Auth {\n    token: <redacted>,\n    protocol: 1,\n    people_version: Some(\n"
              "        7,\n    ),\n}");
}

TEST(DiagnosticForm, RpcErrors) {
    struct Case {
        rpc::RpcError error;
        const char* line;
        const char* expanded;
    };
    // Text is escaped, so the newline in the Invalid row prints as a backslash and an n, and the
    // short form stays on one line. An empty text still shows its quotes and still gets its own
    // line when expanded, unlike an empty list.
    const Case cases[] = {
        {rpc::rpc_error::Forbidden{"x"}, "Forbidden(\"x\")", "Forbidden(\n    \"x\",\n)"},
        {rpc::rpc_error::NotFound{""}, "NotFound(\"\")", "NotFound(\n    \"\",\n)"},
        {rpc::rpc_error::Invalid{"a\nb"}, "Invalid(\"a\\nb\")", "Invalid(\n    \"a\\nb\",\n)"},
        {rpc::rpc_error::Unauthenticated{}, "Unauthenticated", "Unauthenticated"},
        {rpc::rpc_error::Internal{}, "Internal", "Internal"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(debug(c.error), c.line);
        EXPECT_EQ(debug_expanded(c.error), c.expanded);
    }
}

}  // namespace

}  // namespace debug_test
