// The one compiled copy of the codecs and diagnostic forms of the events, their envelope and
// the system events of messages; the headers declare them `extern template`, so that no other
// translation unit compiles them again.
// translation unit compiles them again.

#include <string>

#include "tamsel_proto/debug.hpp"
#include "tamsel_proto/envelope.hpp"
#include "tamsel_proto/events.hpp"
#include "tamsel_proto/model/system_event.hpp"

namespace tamsel_proto {

template class mp::RecordCodec<model::system_event::HuddleEnded>;
template void debug_detail::append<model::system_event::HuddleEnded>(
    std::string&, const model::system_event::HuddleEnded&, bool);
template struct mp::OutOfLine<mp::InternalCodec<model::SystemEvent>, model::SystemEvent>;
template void debug_detail::append<model::SystemEvent>(std::string&, const model::SystemEvent&,
                                                       bool);
template struct mp::OutOfLine<mp::AdjacentCodec<model::Event>, model::Event>;
template void debug_detail::append<model::Event>(std::string&, const model::Event&, bool);
template struct mp::OutOfLine<mp::AdjacentCodec<model::UserEvent>, model::UserEvent>;
template void debug_detail::append<model::UserEvent>(std::string&, const model::UserEvent&, bool);
template struct mp::OutOfLine<mp::AdjacentCodec<model::Ephemeral>, model::Ephemeral>;
template void debug_detail::append<model::Ephemeral>(std::string&, const model::Ephemeral&, bool);
template struct mp::OutOfLine<mp::AdjacentCodec<Stream>, Stream>;
template void debug_detail::append<Stream>(std::string&, const Stream&, bool);
template class mp::RecordCodec<Envelope>;
template void debug_detail::append<Envelope>(std::string&, const Envelope&, bool);

}  // namespace tamsel_proto

namespace tamsel_proto::model::system_event {

bool operator==(const HuddleEnded&, const HuddleEnded&) = default;

}  // namespace tamsel_proto::model::system_event
