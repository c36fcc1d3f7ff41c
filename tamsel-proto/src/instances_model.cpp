// The one compiled copy of the codecs and diagnostic forms of the model records; the headers
// declare them `extern template`, so that no other translation unit compiles them again.

#include <string>

#include "tamsel_proto/debug.hpp"
#include "tamsel_proto/model/bookmark.hpp"
#include "tamsel_proto/model/call_state.hpp"
#include "tamsel_proto/model/channel.hpp"
#include "tamsel_proto/model/channel_state.hpp"
#include "tamsel_proto/model/custom_emoji.hpp"
#include "tamsel_proto/model/dnd_schedule.hpp"
#include "tamsel_proto/model/file.hpp"
#include "tamsel_proto/model/hello.hpp"
#include "tamsel_proto/model/inbox.hpp"
#include "tamsel_proto/model/message.hpp"
#include "tamsel_proto/model/saved.hpp"
#include "tamsel_proto/model/user.hpp"
#include "tamsel_proto/model/user_group.hpp"

namespace tamsel_proto {

// An explicit instantiation definition emits every member of the codec that is defined at this
// point, called or not, so a member that fails to compile for one record stops the build here.
// Each record needs both lines of its pair: where a header says `extern template` and the matching
// line is missing, the other translation units still compile and the gap shows up only as an
// undefined symbol at link time.
template class mp::RecordCodec<model::Bookmark>;
// The parameter list has to repeat the signature of the function template exactly, because the
// compiler matches this line against the template's declaration. From pair to pair only the record
// type changes.
template void debug_detail::append<model::Bookmark>(std::string&, const model::Bookmark&, bool);
template class mp::RecordCodec<model::Reaction>;
template void debug_detail::append<model::Reaction>(std::string&, const model::Reaction&, bool);
template class mp::RecordCodec<model::Pin>;
template void debug_detail::append<model::Pin>(std::string&, const model::Pin&, bool);
// The order of the pairs has no meaning to the language. If this codec needs the codec of a record
// further down, that one is instantiated implicitly first, and its explicit instantiation may
// still follow.
template class mp::RecordCodec<model::Message>;
template void debug_detail::append<model::Message>(std::string&, const model::Message&, bool);
template class mp::RecordCodec<model::ThreadSummary>;
template void debug_detail::append<model::ThreadSummary>(std::string&, const model::ThreadSummary&,
                                                         bool);
template class mp::RecordCodec<model::SavedItem>;
template void debug_detail::append<model::SavedItem>(std::string&, const model::SavedItem&, bool);
template class mp::RecordCodec<model::Draft>;
template void debug_detail::append<model::Draft>(std::string&, const model::Draft&, bool);
template class mp::RecordCodec<model::FileInfo>;
template void debug_detail::append<model::FileInfo>(std::string&, const model::FileInfo&, bool);
template class mp::RecordCodec<model::LinkPreview>;
template void debug_detail::append<model::LinkPreview>(std::string&, const model::LinkPreview&,
                                                       bool);
template class mp::RecordCodec<model::CustomEmoji>;
template void debug_detail::append<model::CustomEmoji>(std::string&, const model::CustomEmoji&,
                                                       bool);
template class mp::RecordCodec<model::User>;
template void debug_detail::append<model::User>(std::string&, const model::User&, bool);
template class mp::RecordCodec<model::Hello>;
template void debug_detail::append<model::Hello>(std::string&, const model::Hello&, bool);
template class mp::RecordCodec<model::DndSchedule>;
template void debug_detail::append<model::DndSchedule>(std::string&, const model::DndSchedule&,
                                                       bool);
template class mp::RecordCodec<model::InboxItem>;
template void debug_detail::append<model::InboxItem>(std::string&, const model::InboxItem&, bool);
template class mp::RecordCodec<model::CallState>;
template void debug_detail::append<model::CallState>(std::string&, const model::CallState&, bool);
template class mp::RecordCodec<model::ChannelState>;
template void debug_detail::append<model::ChannelState>(std::string&, const model::ChannelState&,
                                                        bool);
template class mp::RecordCodec<model::UserGroup>;
template void debug_detail::append<model::UserGroup>(std::string&, const model::UserGroup&, bool);
// The record must be a complete type here, so a new record needs its header included above as well
// as its own pair of lines.
template class mp::RecordCodec<model::Channel>;
template void debug_detail::append<model::Channel>(std::string&, const model::Channel&, bool);

}  // namespace tamsel_proto

// The comparisons, compiled once for the same reason.
namespace tamsel_proto::model {

// The macro receives the bare record name, so these lines must stay inside `tamsel_proto::model`,
// where that name resolves. Four of the records go through it; the rest have no such line.
TAMSEL_PROTO_DEFAULT_SPECIAL_MEMBERS(Message);
TAMSEL_PROTO_DEFAULT_SPECIAL_MEMBERS(Hello);
TAMSEL_PROTO_DEFAULT_SPECIAL_MEMBERS(ChannelState);
TAMSEL_PROTO_DEFAULT_SPECIAL_MEMBERS(InboxItem);

// Defaulting a two-parameter `==` outside the class is allowed only because the class declares it
// as a friend. The generated body compares the members in declaration order and stops at the first
// difference. A new field therefore takes part without a change here, but if its type has no
// usable `==`, the line no longer compiles.
bool operator==(const Bookmark&, const Bookmark&) = default;
bool operator==(const CallState&, const CallState&) = default;
bool operator==(const Channel&, const Channel&) = default;
bool operator==(const ChannelState&, const ChannelState&) = default;
bool operator==(const CustomEmoji&, const CustomEmoji&) = default;
bool operator==(const DndSchedule&, const DndSchedule&) = default;
bool operator==(const FileInfo&, const FileInfo&) = default;
bool operator==(const LinkPreview&, const LinkPreview&) = default;
bool operator==(const Hello&, const Hello&) = default;
bool operator==(const InboxItem&, const InboxItem&) = default;
bool operator==(const Reaction&, const Reaction&) = default;
bool operator==(const Pin&, const Pin&) = default;
// No `!=` is written for the records, since C++20 rewrites `a != b` as `!(a == b)` and so uses
// these same definitions.
bool operator==(const Message&, const Message&) = default;
bool operator==(const ThreadSummary&, const ThreadSummary&) = default;
bool operator==(const SavedItem&, const SavedItem&) = default;
bool operator==(const Draft&, const Draft&) = default;
bool operator==(const User&, const User&) = default;
bool operator==(const UserGroup&, const UserGroup&) = default;

}  // namespace tamsel_proto::model
