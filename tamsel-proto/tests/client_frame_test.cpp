/*
 * Pins down, byte for byte, the MessagePack form of what a client sends: whole frames first, then
 * the request map inside a req frame. The frames checked in full here are a map holding the frame
 * name under "t" and its body under "d". Expected values are hex text, normalised by decoding and
 * printing it again, so spacing in a literal does not matter. The last test walks a table of
 * requests in variant order and reads each encoding back with the generic reader, so reordering
 * the variant or renaming a key fails there.
 */
#include <gtest/gtest.h>

#include "tamsel_proto/client_frame.hpp"
#include "tamsel_testing/hex.hpp"

namespace client_frame_test {

namespace {

using namespace tamsel_proto;
using namespace tamsel_proto::rpc;
using tamsel_testing::hex;
using tamsel_testing::to_hex;

const ids::ChannelId kCh(ids::UuidBytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99,
                                        0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff});
// The lambda is called at once, so the bytes can be filled by a statement while the constant stays
// const. Its sixteen ff bytes share none with kCh, so swapped channels show up in the Sync case.
const ids::ChannelId kCh2([] {
    ids::UuidBytes b;
    b.fill(0xff);
    return b;
}());
// c4 is the header for binary data with a one-byte length, and 10 is that length, sixteen; the
// rest is the id itself.
constexpr const char* kChHex = "c4 10 00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff";
constexpr const char* kCh2Hex = "c4 10 ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff";

// Puts channel ids into a hex template, then normalises it to the spacing that to_hex prints.
std::string expand(std::string text) {
    // CH2 has to go first: CH is its prefix, so the second loop would otherwise replace the first
    // two letters and leave a stray 2. Both loops end because the inserted hex is lower case and
    // never contains CH.
    for (auto at = text.find("CH2"); at != std::string::npos; at = text.find("CH2"))
        text.replace(at, 3, kCh2Hex);
    for (auto at = text.find("CH"); at != std::string::npos; at = text.find("CH"))
        text.replace(at, 2, kChHex);
    return to_hex(hex(text));
}

std::string bytes_of(const ClientFrame& f) {
    return to_hex(encode(f));
}

// The request's own map: what follows the fixed prefix of a req frame with id 7.
std::string request_bytes(Request r) {
    // The prefix is 18 bytes: 82, "t" (2), "req" (4), "d" (2), 82, "id" (3), the id (1) and the
    // key "req" (4). The id must stay below 128, since a larger one takes more than one byte and
    // would shift the cut.
    auto all = encode(ClientFrame{client_frame::Req{7, std::move(r)}});
    return to_hex(std::span(all).subspan(18));
}

TEST(ClientFrame, WorkedFrames) {
    EXPECT_EQ(bytes_of(client_frame::Ping{1}), "82 a1 74 a4 70 69 6e 67 a1 64 81 a1 6e 01");
    // 300 is 0x012c, too big for one byte, so it takes the marker cd and two bytes, high byte
    // first.
    EXPECT_EQ(bytes_of(client_frame::Ping{300}), "82 a1 74 a4 70 69 6e 67 a1 64 81 a1 6e cd 01 2c");
    EXPECT_EQ(bytes_of(client_frame::Typing{kCh}),
              expand("82 a1 74 a6 74 79 70 69 6e 67 a1 64 81 a7 63 68 61 6e 6e 65 6c CH"));
    EXPECT_EQ(bytes_of(client_frame::Req{7, op::ListChannels{}}),
              "82 a1 74 a3 72 65 71 a1 64 82 a2 69 64 07 a3 72 65 71 81 a2 6f 70 ad 6c 69 73 74 "
              "5f 63 68 61 6e 6e 65 6c 73");
    // The id is the byte at index 13, and each byte prints as two digits and a space, so its text
    // starts at 13 * 3 = 39. The largest 32-bit id takes five bytes, which is 14 characters.
    EXPECT_EQ(bytes_of(client_frame::Req{0, op::ListChannels{}}).substr(39, 2), "00");
    EXPECT_EQ(bytes_of(client_frame::Req{4294967295u, op::ListChannels{}}).substr(39, 14),
              "ce ff ff ff ff");
}

TEST(ClientFrame, AuthPeopleVersionAndToken) {
    // 83 announces three entries; the string ends right after the key "token", so each case
    // supplies the token's own bytes.
    const std::string head = "82 a1 74 a4 61 75 74 68 a1 64 83 a5 74 6f 6b 65 6e ";
    const std::string protocol =
        " a8 70 72 6f 74 6f 63 6f 6c 01 ae 70 65 6f 70 6c 65 5f 76 65 72 73 69 6f 6e ";
    // An absent people_version is still written, as null (c0), so the map keeps three entries. The
    // next case shows that a version of 0 is written as 00 and stays distinct from absent.
    EXPECT_EQ(bytes_of(client_frame::Auth{{"ab"}, 1, std::nullopt}),
              to_hex(hex(head + "a2 61 62" + protocol + "c0")));
    EXPECT_EQ(bytes_of(client_frame::Auth{{""}, 1, 0}), to_hex(hex(head + "a0" + protocol + "00")));
    // 4294967296 is 2^32, one more than four bytes can hold, hence cf and eight bytes.
    EXPECT_EQ(bytes_of(client_frame::Auth{{""}, 1, 4294967296ull}),
              to_hex(hex(head + "a0" + protocol + "cf 00 00 00 01 00 00 00 00")));
    auto long_token = bytes_of(client_frame::Auth{{std::string(32, 'x')}, 1, std::nullopt});
    // The extra 1 skips the space between the head and the token. A 32-byte string no longer fits
    // the one-byte string header, so it starts with d9 and the length 20.
    EXPECT_EQ(long_token.substr(to_hex(hex(head)).size() + 1, 5), "d9 20");
}

TEST(ClientFrame, DiagnosticFormLeavesOutCredentials) {
    auto auth = debug(ClientFrame{client_frame::Auth{{"s3cr3t-token"}, 1, std::nullopt}});
    EXPECT_EQ(auth, "Auth { token: <redacted>, protocol: 1, people_version: None }");
    // Both passwords contain "pw" and the word "Password" does not, so one search covers both
    // values even if the operation's name is printed.
    auto pw = debug(ClientFrame{client_frame::Req{3, op::ChangePassword{{"old-pw"}, {"new-pw"}}}});
    EXPECT_EQ(pw.find("pw"), std::string::npos) << pw;
    EXPECT_EQ(debug(ClientFrame{client_frame::Ping{2}}), "Ping { n: 2 }");
}

TEST(Requests, WorkedRequests) {
    EXPECT_EQ(request_bytes(op::ListChannels{}),
              "81 a2 6f 70 ad 6c 69 73 74 5f 63 68 61 6e 6e 65 6c 73");
    EXPECT_EQ(
        request_bytes(op::MarkRead{kCh, 42}),
        expand("82 a2 6f 70 a9 6d 61 72 6b 5f 72 65 61 64 a4 61 72 67 73 82 a7 63 68 61 6e 6e "
               "65 6c CH a3 73 65 71 2a"));
    // Ends after the key "anchor", so each case adds the anchor's map and then the limit, 60 or
    // 3c. Latest is a map of one entry, while Around and Before carry a second entry, "seq"; a seq
    // of 0 is still written.
    const std::string list =
        "82 a2 6f 70 ad 6c 69 73 74 5f 6d 65 73 73 61 67 65 73 a4 61 72 67 73 83 a7 63 "
        "68 61 6e 6e 65 6c CH a6 61 6e 63 68 6f 72 ";
    EXPECT_EQ(request_bytes(op::ListMessages{kCh, anchor::Latest{}, 60}),
              expand(list + "81 a2 61 74 a6 6c 61 74 65 73 74 a5 6c 69 6d 69 74 3c"));
    EXPECT_EQ(request_bytes(op::ListMessages{kCh, anchor::Around{1234}, 60}),
              expand(list +
                     "82 a2 61 74 a6 61 72 6f 75 6e 64 a3 73 65 71 cd 04 d2 a5 6c 69 6d 69 74 3c"));
    EXPECT_EQ(
        request_bytes(op::ListMessages{kCh, anchor::Before{0}, 60}),
        expand(list + "82 a2 61 74 a6 62 65 66 6f 72 65 a3 73 65 71 00 a5 6c 69 6d 69 74 3c"));
    // Cursors are pairs written as two-element arrays, not maps: 92 opens the list of two, and
    // each following 92 opens one channel with its seq. With no cursors the list is still present,
    // as 90.
    EXPECT_EQ(
        request_bytes(op::Sync{{{kCh, 42}, {kCh2, 0}}}),
        expand("82 a2 6f 70 a4 73 79 6e 63 a4 61 72 67 73 81 a7 63 75 72 73 6f 72 73 92 92 CH 2a "
               "92 CH2 00"));
    EXPECT_EQ(request_bytes(op::Sync{}),
              "82 a2 6f 70 a4 73 79 6e 63 a4 61 72 67 73 81 a7 63 75 72 73 6f 72 73 90");
    // -300 needs two bytes: 65536 - 300 = 65236, or fe d4, behind the signed marker d1.
    EXPECT_EQ(
        request_bytes(op::Search{"hello", SearchScope::Messages, SearchSort::Best, 0, 30, -300}),
        "82 a2 6f 70 a6 73 65 61 72 63 68 a4 61 72 67 73 86 a5 71 75 65 72 79 a5 68 65 6c 6c "
        "6f a5 73 63 6f 70 65 a8 6d 65 73 73 61 67 65 73 a4 73 6f 72 74 a4 62 65 73 74 a6 6f "
        "66 66 73 65 74 00 a5 6c 69 6d 69 74 1e aa 75 74 63 5f 6f 66 66 73 65 74 d1 fe d4");
    EXPECT_EQ(request_bytes(op::UpdateProfile{"Ana", std::nullopt}),
              "82 a2 6f 70 ae 75 70 64 61 74 65 5f 70 72 6f 66 69 6c 65 a4 61 72 67 73 82 a4 6e 61 "
              "6d 65 a3 41 6e 61 ab 73 74 61 74 75 73 5f 74 65 78 74 c0");
    const std::string dnd =
        "82 a2 6f 70 b0 73 65 74 5f 64 6e 64 5f 73 63 68 65 64 75 6c 65 a4 61 72 67 73 "
        "81 a8 73 63 68 65 64 75 6c 65 ";
    // No schedule means a null under "schedule", not a missing key.
    EXPECT_EQ(request_bytes(op::SetDndSchedule{}), to_hex(hex(dnd + "c0")));
    model::DndSchedule schedule;
    schedule.start = 1320;
    schedule.end = 420;
    schedule.days = 31;
    // The start, 1320, is 0x0528 and the end, 420, is 0x01a4, so each takes cd and two bytes,
    // while 31 fits in the single byte 1f.
    EXPECT_EQ(
        request_bytes(op::SetDndSchedule{schedule}),
        to_hex(hex(dnd + "83 a5 73 74 61 72 74 cd 05 28 a3 65 6e 64 cd 01 a4 a4 64 61 79 73 1f")));
}

TEST(Requests, ValueForms) {
    // Returns the last n characters, so it can test only a field that is written last, as
    // utc_offset is in search and limit in list_sent.
    auto tail = [](Request r, std::size_t n) {
        auto all = request_bytes(std::move(r));
        return all.substr(all.size() - n);
    };
    // The width follows the value and not the field's type: -30 fits one byte (e2), and 330,
    // though held in a signed field, takes the unsigned form cd 01 4a.
    for (auto [offset, bytes] : std::vector<std::pair<std::int32_t, std::string>>{
             {-300, "d1 fe d4"}, {0, "00"}, {330, "cd 01 4a"}, {-30, "e2"}}) {
        EXPECT_EQ(tail(op::Search{"", {}, {}, 0, 0, offset}, bytes.size()), bytes);
    }
    for (auto [limit, bytes] : std::vector<std::pair<std::uint16_t, std::string>>{
             {127, "7f"}, {128, "cc 80"}, {65535, "cd ff ff"}}) {
        EXPECT_EQ(tail(op::ListSent{std::nullopt, limit}, bytes.size()), bytes);
    }
    // The offset sits in the middle of the arguments, so the bytes are searched for instead of cut
    // from the end.
    EXPECT_NE(request_bytes(op::Search{"", {}, {}, 4294967295u, 0, 0}).find("ce ff ff ff ff"),
              std::string::npos);
    EXPECT_NE(request_bytes(op::ListInbox{false, std::nullopt, 5})
                  .find("83 a4 64 6f 6e 65 c2 a6 62 65 66 6f 72 65 c0"),
              std::string::npos);
    EXPECT_NE(request_bytes(op::SetNotify{kCh, model::NotifyLevel::Nothing, false})
                  .find("a5 6c 65 76 65 6c a7 6e 6f 74 68 69 6e 67"),
              std::string::npos);
    EXPECT_NE(request_bytes(op::CreateInvite{std::nullopt, model::Role::Guest, 7, 1})
                  .find("a4 72 6f 6c 65 a5 67 75 65 73 74"),
              std::string::npos);
    auto read = request_bytes(op::MarkRead{kCh, 1});
    auto unread = request_bytes(op::MarkUnread{kCh, 1});
    // The two operations must differ only in name. Each prefix is cut by its own length because
    // mark_read has 9 letters (a9) and mark_unread has 11 (ab).
    EXPECT_EQ(read.substr(to_hex(hex("82 a2 6f 70 a9 6d 61 72 6b 5f 72 65 61 64")).size()),
              unread.substr(to_hex(hex("82 a2 6f 70 ab 6d 61 72 6b 5f 75 6e 72 65 61 64")).size()));
}

// Every operation, by its literal wire name and argument keys, read back with the generic reader.
TEST(Requests, CatalogueNamesAndKeyOrder) {
    // One row of the table: a default-built request, its wire name, and its argument keys in the
    // order they are written.
    struct Entry {
        Request request;
        std::string op;
        std::vector<std::string> keys;
    };
    // Rows follow the order of the alternatives in Request, since each row's position is compared
    // with the variant's index. A new operation needs a row at the matching place.
    const std::vector<Entry> catalogue = {
        {op::ListInbox{}, "list_inbox", {"done", "before", "limit"}},
        {op::UpdateInbox{}, "update_inbox", {"keys", "read", "done"}},
        {op::SaveMessage{}, "save_message", {"channel", "message", "remind_at"}},
        {op::SetReminder{}, "set_reminder", {"message", "remind_at"}},
        {op::CompleteSaved{}, "complete_saved", {"message", "done"}},
        {op::Unsave{}, "unsave", {"message"}},
        {op::ListSaved{}, "list_saved", {"done"}},
        {op::SaveDraft{}, "save_draft", {"channel", "thread_root", "text"}},
        {op::ListSent{}, "list_sent", {"before", "limit"}},
        {op::ListThreads{}, "list_threads", {"before", "limit"}},
        {op::Search{}, "search", {"query", "scope", "sort", "offset", "limit", "utc_offset"}},
        {op::RemovePreview{}, "remove_preview", {"channel", "message", "url"}},
        {op::SaveGroup{}, "save_group", {"id", "handle", "name", "description", "members"}},
        {op::DeleteGroup{}, "delete_group", {"id"}},
        {op::AddEmoji{}, "add_emoji", {"name", "file"}},
        {op::RemoveEmoji{}, "remove_emoji", {"name"}},
        {op::PinMessage{}, "pin_message", {"channel", "message", "pin"}},
        {op::ListPins{}, "list_pins", {"channel"}},
        {op::AddBookmark{}, "add_bookmark", {"channel", "url", "title"}},
        {op::UpdateBookmark{}, "update_bookmark", {"channel", "id", "url", "title"}},
        {op::RemoveBookmark{}, "remove_bookmark", {"channel", "id"}},
        {op::ListMessages{}, "list_messages", {"channel", "anchor", "limit"}},
        {op::SendMessage{},
         "send_message",
         {"channel", "client_msg_id", "text", "thread_root", "also_in_channel", "files"}},
        {op::EditMessage{}, "edit_message", {"channel", "id", "text"}},
        {op::DeleteMessage{}, "delete_message", {"channel", "id"}},
        {op::AddReaction{}, "add_reaction", {"channel", "message", "emoji"}},
        {op::RemoveReaction{}, "remove_reaction", {"channel", "message", "emoji"}},
        {op::ListThread{}, "list_thread", {"channel", "root", "after_seq", "limit"}},
        {op::FollowThread{}, "follow_thread", {"channel", "root", "follow"}},
        {op::MarkThreadRead{}, "mark_thread_read", {"channel", "root", "seq"}},
        {op::MarkRead{}, "mark_read", {"channel", "seq"}},
        {op::MarkUnread{}, "mark_unread", {"channel", "seq"}},
        {op::Sync{}, "sync", {"cursors"}},
        {op::SyncUser{}, "sync_user", {"after"}},
        {op::ListChannels{}, "list_channels", {}},
        {op::CreateChannel{}, "create_channel", {"name", "topic", "private", "members"}},
        {op::JoinChannel{}, "join_channel", {"channel"}},
        {op::ListMembers{}, "list_members", {"channel"}},
        {op::LeaveChannel{}, "leave_channel", {"channel"}},
        {op::AddMembers{}, "add_members", {"channel", "users"}},
        {op::RemoveMember{}, "remove_member", {"channel", "user"}},
        {op::UpdateChannel{}, "update_channel", {"channel", "name", "topic"}},
        {op::ArchiveChannel{}, "archive_channel", {"channel"}},
        {op::OpenConversation{}, "open_conversation", {"users"}},
        {op::JoinCall{}, "join_call", {"channel"}},
        {op::DeclineCall{}, "decline_call", {"channel"}},
        {op::UpdateProfile{}, "update_profile", {"name", "status_text"}},
        {op::SetStatus{}, "set_status", {"emoji", "text", "until"}},
        {op::PauseNotifications{}, "pause_notifications", {"until"}},
        {op::SetDndSchedule{}, "set_dnd_schedule", {"schedule"}},
        {op::SetTimeZone{}, "set_time_zone", {"time_zone"}},
        {op::SetNotify{}, "set_notify", {"channel", "level", "muted"}},
        {op::ChangePassword{}, "change_password", {"current", "new"}},
        {op::CreateInvite{}, "create_invite", {"email", "role", "days", "max_uses"}},
        {op::SetRole{}, "set_role", {"user", "role"}},
        {op::DeactivateUser{}, "deactivate_user", {"user"}},
    };
    // Stops the test when an alternative has no row, so the loop below covers the whole variant.
    ASSERT_EQ(catalogue.size(), std::variant_size_v<Request>);
    for (std::size_t i = 0; i < catalogue.size(); ++i) {
        const auto& e = catalogue[i];
        EXPECT_EQ(e.request.index(), i) << e.op;
        EXPECT_EQ(op_name(e.request), e.op);
        auto bytes = encode(ClientFrame{client_frame::Req{1, e.request}});
        mp::Reader reader(bytes);
        auto frame = reader.buffer();
        // A map's items lie flat, as key, value, key, value. Item 3 of the frame is therefore the
        // value of "d", and item 3 of that is the value of "req", after "id" and its number.
        const mp::Value& req = frame.items[3].items[3];
        ASSERT_EQ(req.items[0].bytes, "op");
        EXPECT_EQ(req.items[1].bytes, e.op);
        // An operation without arguments has no "args" entry at all, so its map holds just "op"
        // and there is nothing more to read.
        if (e.keys.empty()) {
            EXPECT_EQ(req.map_size(), 1u) << e.op;
            continue;
        }
        ASSERT_EQ(req.map_size(), 2u);
        EXPECT_EQ(req.items[2].bytes, "args");
        const mp::Value& args = req.items[3];
        std::vector<std::string> keys;
        // Steps by two to take the keys and pass over their values. Comparing the lists in order
        // makes a swapped pair of keys fail as well as a missing one.
        for (std::size_t k = 0; k < args.items.size(); k += 2)
            keys.emplace_back(args.items[k].bytes);
        EXPECT_EQ(keys, e.keys) << e.op;
    }
}

}  // namespace

}  // namespace client_frame_test
