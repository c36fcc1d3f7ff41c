// The stored form of the session record, both ways.

#include <array>
#include <cstddef>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/keychain.hpp"

namespace tamsel::platform::keychain {
namespace {

// Accepts exactly the read form: an object holding each of the four keys once (other keys
// skipped whatever their value), or an array of exactly four strings. Anything else stops the
// parse.
class ReadForm final : public nlohmann::json_sax<nlohmann::json> {
  public:
    std::optional<StoredSession> result() {
        if (!complete_) return std::nullopt;
        return std::move(session_);
    }

    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t) override { return scalar(); }
    bool number_unsigned(number_unsigned_t) override { return scalar(); }
    bool number_float(number_float_t, const string_t&) override { return scalar(); }
    bool binary(binary_t&) override { return false; }

    bool string(string_t& value) override {
        if (depth_ != 1) return depth_ > 1;  // a top-level string is no stored form
        std::string* field = nullptr;
        if (shape_ == Shape::Array) {
            if (count_ == fields().size()) return false;
            field = fields()[count_++];
        } else {
            field = pending_;
            pending_ = nullptr;
            if (!field) return true;  // the value of a skipped key
        }
        *field = std::move(value);
        return true;
    }

    bool start_object(std::size_t) override { return open(Shape::Object); }
    bool start_array(std::size_t) override { return open(Shape::Array); }

    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& name) override {
        if (depth_ != 1) return true;
        static constexpr std::array<std::string_view, 4> kKeys = {"server", "token", "user",
                                                                  "name"};
        pending_ = nullptr;
        for (std::size_t i = 0; i < kKeys.size(); ++i) {
            if (name != kKeys[i]) continue;
            if (seen_[i]) return false;  // a repeated key
            seen_[i] = true;
            ++count_;
            pending_ = fields()[i];
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    enum class Shape { None, Object, Array };

    std::array<std::string*, 4> fields() {
        return {&session_.server, &session_.token, &session_.user, &session_.name};
    }

    // A value that is not a string: allowed only inside a skipped member.
    bool scalar() {
        if (depth_ > 1) return true;
        if (depth_ == 1 && shape_ == Shape::Object && !pending_) return true;
        return false;
    }

    bool open(Shape shape) {
        if (depth_ == 0) {
            shape_ = shape;
        } else if (depth_ == 1 && (shape_ == Shape::Array || pending_)) {
            return false;  // a container where one of the four strings belongs
        }
        ++depth_;
        return true;
    }

    bool close() {
        if (--depth_ == 0) complete_ = count_ == fields().size();
        return true;
    }

    StoredSession session_;
    Shape shape_ = Shape::None;
    int depth_ = 0;
    std::size_t count_ = 0;  // the four fields filled so far
    std::array<bool, 4> seen_{};
    std::string* pending_ = nullptr;  // the field whose value comes next
    bool complete_ = false;
};

}  // namespace

// The four keys in order, compact, with the serialiser's ordinary escaping.
std::optional<std::string> stored_form(const StoredSession& s) {
    std::string out = "{";
    try {
        for (auto [key, value] : {std::pair{"server", &s.server},
                                  {"token", &s.token},
                                  {"user", &s.user},
                                  {"name", &s.name}}) {
            if (out.size() > 1) out += ',';
            out += '"';
            out += key;
            out += "\":";
            out += nlohmann::json(*value).dump();
        }
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;  // text that is not UTF-8 has no JSON form
    }
    out += '}';
    return out;
}

std::optional<StoredSession> read_form(std::string_view data) {
    ReadForm form;
    if (!nlohmann::json::sax_parse(data, &form)) return std::nullopt;
    return form.result();
}

}  // namespace tamsel::platform::keychain
