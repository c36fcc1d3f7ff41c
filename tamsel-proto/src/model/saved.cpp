/*
 * Builds a draft's text key: the channel's 36-character UUID, followed in a thread by a slash and
 * the root message's UUID, 73 characters in total.
 */
#include "tamsel_proto/model/saved.hpp"

namespace tamsel_proto::model {

std::string Draft::key_for(const ids::ChannelId& channel,
                           const std::optional<ids::MessageId>& thread_root) {
    char text[36];
    std::string key;
    key.reserve(thread_root ? 73 : 36);
    ids::uuid_text(channel.bytes(), text);
    key.append(text, sizeof text);
    if (thread_root) {
        ids::uuid_text(thread_root->bytes(), text);
        key += '/';
        key.append(text, sizeof text);
    }
    return key;
}

}  // namespace tamsel_proto::model
