#pragma once

// Reading the arguments of a request, whose every field is checked: a missing or malformed
// one refuses the request as invalid, naming the field.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model.hpp"
#include "tamsel_testing/msgpack_view.hpp"

namespace tamsel_devserver {

// An RPC error; thrown inside a request's handler and answered as {"code", "message"}.
struct Refusal {
    std::string code;
    std::string message;

    static Refusal invalid(std::string m) { return {"invalid", std::move(m)}; }
    static Refusal not_found(std::string m) { return {"not_found", std::move(m)}; }
    static Refusal forbidden(std::string m) { return {"forbidden", std::move(m)}; }
};

struct Anchor {
    enum class At { latest, before, after, around };
    At at = At::latest;
    std::int64_t seq = 0;
};

// A fresh random version-4 identifier.
Uuid random_uuid();

class Args {
  public:
    explicit Args(const tamsel_testing::MsgpackValue& args) : args_(args) {}

    Uuid id(std::string_view key) const;
    std::optional<Uuid> opt_id(std::string_view key) const;
    std::vector<Uuid> ids(std::string_view key, std::size_t max) const;
    std::int64_t i64(std::string_view key) const;
    std::optional<std::int64_t> opt_i64(std::string_view key) const;
    std::uint16_t u16(std::string_view key) const;
    std::uint32_t u32(std::string_view key) const;
    bool boolean(std::string_view key) const;
    std::optional<bool> opt_boolean(std::string_view key) const;
    // Valid UTF-8 of at most `max` bytes.
    std::string str(std::string_view key, std::size_t max) const;
    std::optional<std::string> opt_str(std::string_view key, std::size_t max) const;
    // A nested record, read with the same checks; none when absent or nil.
    std::optional<Args> opt_args(std::string_view key) const;
    std::vector<std::string> strs(std::string_view key, std::size_t max_items,
                                  std::size_t max_bytes) const;
    // The index of a unit variant among `names`.
    std::size_t unit(std::string_view key, std::initializer_list<std::string_view> names) const;
    NotifyLevel notify_level(std::string_view key) const;
    Anchor anchor(std::string_view key) const;
    std::vector<std::pair<Uuid, std::int64_t>> cursors(std::string_view key, std::size_t max) const;

  private:
    const tamsel_testing::MsgpackValue& field(std::string_view key) const;
    const tamsel_testing::MsgpackValue* present(std::string_view key) const;

    const tamsel_testing::MsgpackValue& args_;
};

}  // namespace tamsel_devserver
