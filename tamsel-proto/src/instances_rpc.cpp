// The one compiled copy of the codecs and diagnostic forms of the replies, responses and errors
// of requests; the headers declare them `extern template`, so that no other translation unit
// compiles them again.
// them again.

#include <string>

#include "tamsel_proto/debug.hpp"
#include "tamsel_proto/rpc/error.hpp"
#include "tamsel_proto/rpc/replies.hpp"
#include "tamsel_proto/rpc/response.hpp"

namespace tamsel_proto {

// `tamsel_proto` encloses both `mp` and `debug_detail`, which is what lets one block instantiate
// templates of either. An explicit instantiation placed in a namespace that does not enclose its
// template is rejected.
template class mp::RecordCodec<rpc::MessagePage>;
template void debug_detail::append<rpc::MessagePage>(std::string&, const rpc::MessagePage&, bool);
template class mp::RecordCodec<rpc::ThreadPage>;
template void debug_detail::append<rpc::ThreadPage>(std::string&, const rpc::ThreadPage&, bool);
template class mp::RecordCodec<rpc::FileHit>;
template void debug_detail::append<rpc::FileHit>(std::string&, const rpc::FileHit&, bool);
template class mp::RecordCodec<rpc::SearchResults>;
template void debug_detail::append<rpc::SearchResults>(std::string&, const rpc::SearchResults&,
                                                       bool);
template class mp::RecordCodec<rpc::Member>;
template void debug_detail::append<rpc::Member>(std::string&, const rpc::Member&, bool);
template class mp::RecordCodec<rpc::UserSync>;
template void debug_detail::append<rpc::UserSync>(std::string&, const rpc::UserSync&, bool);
template class mp::RecordCodec<rpc::StreamSync>;
template void debug_detail::append<rpc::StreamSync>(std::string&, const rpc::StreamSync&, bool);
template class mp::RecordCodec<rpc::Invite>;
template void debug_detail::append<rpc::Invite>(std::string&, const rpc::Invite&, bool);
template class mp::RecordCodec<rpc::CallToken>;
template void debug_detail::append<rpc::CallToken>(std::string&, const rpc::CallToken&, bool);
// Unlike the records above, this type is instantiated through `mp::OutOfLine`, which takes the
// codec as its first argument and the value type as its second. Both arguments must name the same
// value type.
template struct mp::OutOfLine<mp::AdjacentCodec<rpc::Response>, rpc::Response>;
template void debug_detail::append<rpc::Response>(std::string&, const rpc::Response&, bool);
// The `extern template` for this type has to name the identical `OutOfLine` specialization. With
// another codec as the first argument it would be a different type, and this line would leave the
// declared one undefined.
template struct mp::OutOfLine<mp::AdjacentCodec<rpc::RpcError>, rpc::RpcError>;
template void debug_detail::append<rpc::RpcError>(std::string&, const rpc::RpcError&, bool);

}  // namespace tamsel_proto
