#pragma once

// One message of a list with how it was delivered, apart from the Store so that the cache's
// snapshot can hold entries without the rest of it.

#include <atomic>
#include <cstdint>
#include <utility>

#include "tamsel_proto/codec.hpp"
#include "tamsel_proto/model/message.hpp"

namespace tamsel_core::store {

namespace model = tamsel_proto::model;

enum class Delivery : std::uint8_t {
    Sent,     // the server's copy, or a message it confirmed
    Pending,  // waiting in the outbox
    Failed,   // the server refused the send; a retry makes it pending again
};

inline std::uint64_t next_entry_revision() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// One message of a list with how it was delivered. Its revision tells a reader that copies
// entries now and then which of them changed in between: a new entry takes a fresh one, unique
// in the process, and so does every change, which goes through `edit` or `set_delivery`. A
// copy keeps the revision of what it copies; an entry moved from has revision 0, which stands
// for no content in particular. Equality compares the contents, not the revisions.
class Entry {
  public:
    Entry() = default;
    Entry(const model::Message& message, Delivery delivery = Delivery::Sent)
        : message_(message), delivery_(delivery), revision_(next_entry_revision()) {}
    Entry(model::Message&& message, Delivery delivery = Delivery::Sent)
        : message_(std::move(message)), delivery_(delivery), revision_(next_entry_revision()) {}
    Entry(const Entry&) = default;
    Entry& operator=(const Entry&) = default;
    Entry(Entry&& other) noexcept
        : message_(std::move(other.message_)),
          delivery_(other.delivery_),
          revision_(std::exchange(other.revision_, 0)) {}
    Entry& operator=(Entry&& other) noexcept {
        if (this == &other) return *this;
        message_ = std::move(other.message_);
        delivery_ = other.delivery_;
        revision_ = std::exchange(other.revision_, 0);
        return *this;
    }

    const model::Message& message() const { return message_; }
    Delivery delivery() const { return delivery_; }
    bool confirmed() const { return delivery_ == Delivery::Sent; }
    std::uint64_t revision() const { return revision_; }

    // The message, to be changed in place now; the entry takes a fresh revision.
    model::Message& edit() {
        revision_ = next_entry_revision();
        return message_;
    }
    void set_delivery(Delivery delivery) {
        if (delivery == delivery_) return;
        revision_ = next_entry_revision();
        delivery_ = delivery;
    }

    friend bool operator==(const Entry& a, const Entry& b) {
        return a.delivery_ == b.delivery_ && a.message_ == b.message_;
    }

  private:
    model::Message message_;
    Delivery delivery_ = Delivery::Sent;
    std::uint64_t revision_ = 0;
};

}  // namespace tamsel_core::store

// An entry travels as its message (the cache keeps confirmed messages only), so that a cached
// window is read straight into the entries that the Store then takes over.
template <>
struct tamsel_proto::mp::Codec<tamsel_core::store::Entry> {
    using Entry = tamsel_core::store::Entry;
    using Message = tamsel_proto::model::Message;

    static Entry read(Reader& r) { return Entry(Codec<Message>::read(r)); }
    static Entry read(const Value& v) { return Entry(Codec<Message>::read(v)); }
    static Entry read_byte(std::uint8_t b) { return Entry(Codec<Message>::read_byte(b)); }
    static void write(Writer& w, const Entry& e) { Codec<Message>::write(w, e.message()); }
    // Its diagnostic form is the message's.
    static const Message& written_as(const Entry& e) { return e.message(); }
};
