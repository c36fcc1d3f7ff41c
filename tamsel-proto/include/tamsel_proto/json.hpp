#pragma once

// Strict JSON reading of described records, for the bodies of the HTTP account calls. The same
// record and enumeration descriptions as on the MessagePack side decide keys, order, presence
// and the error texts; the parser underneath is a small pull parser over the text, so that a
// duplicate key is seen as it comes and every error names its line and column.
//
//   auto user = json::decode<model::User>(body);   // Result<User, json::Error>

#include <bitset>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "tamsel_proto/ids.hpp"
#include "tamsel_proto/record.hpp"
#include "tamsel_proto/result.hpp"

namespace tamsel_proto::json {

// One text, ending in " at line L column C" for every error found in a document.
struct Error {
    std::string text;

    const std::string& message() const { return text; }
};

struct Number {
    enum class Kind : std::uint8_t { Unsigned, Negative, Float };
    Kind kind = Kind::Unsigned;
    std::uint64_t magnitude = 0;  // Unsigned and Negative
    double value = 0;             // Float
};

// A pull parser over one JSON text. Failures throw Error with the place attached; `decode`
// turns them into a value. Places count lines and columns from 1, columns in bytes.
class Parser {
  public:
    static constexpr int kDepth = 128;  // at most 127 arrays and objects open at once

    explicit Parser(std::string_view text) : text_(text) {}

    // The next byte after blanks; fails at the end of the text.
    char peek_value();
    // The next byte after blanks, or -1 at the end of the text.
    int peek();
    void eat() { ++at_; }

    std::string string();  // at a '"'
    Number number();       // at a '-' or a digit
    void null();           // at an 'n'
    bool boolean();        // at a 't' or an 'f'
    void skip_value();

    // Opens the array or object at the next byte, within the nesting limit.
    void open();
    void close() { ++depth_; }
    // The next key of an open object, or false when the object ends (its '}' still unread).
    bool next_key(bool& first, std::string& key);
    void colon();
    // Whether another element of an open array follows (the ']' still unread when not).
    bool next_element(bool& first);
    // After the last element that a record takes: the ']' must follow.
    void end_array();
    // After the last value: only blanks may follow.
    void finish();

    // The invalid-type error for the value at the next byte, which is read to name it.
    [[noreturn]] void invalid_type(std::string_view expected);
    // `text` placed after the last byte read, or at the next byte.
    [[noreturn]] void fail(std::string_view text);
    [[noreturn]] void fail_at_next(std::string_view text);
    // A known key seen again: placed as if the value after it had been refused.
    [[noreturn]] void fail_duplicate(std::string_view name);

  private:
    std::string place(std::size_t end) const;
    void ident(std::string_view rest);
    bool skip_blanks();
    std::uint32_t hex4();
    void append_escape(std::string& out);

    std::string_view text_;
    std::size_t at_ = 0;
    int depth_ = kDepth;
};

template <class T, class = void>
struct Codec;

template <class T>
Result<T, Error> decode(std::string_view text) {
    try {
        Parser p(text);
        T value = Codec<T>::read(p);
        p.finish();
        return value;
    } catch (Error& e) {
        return Err{std::move(e)};
    }
}

std::string describe(const Number& n);

template <>
struct Codec<std::string> {
    static std::string read(Parser& p) {
        if (p.peek_value() != '"') p.invalid_type("a string");
        return p.string();
    }
};

template <>
struct Codec<bool> {
    static bool read(Parser& p) {
        char c = p.peek_value();
        if (c != 't' && c != 'f') p.invalid_type("a boolean");
        return p.boolean();
    }
};

// Integers take no fraction and no exponent: 1.0 is a floating-point number.
template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static T read(Parser& p) {
        constexpr std::string_view kName = mp::IntName<T>::value;
        char c = p.peek_value();
        if (c != '-' && (c < '0' || c > '9')) p.invalid_type(kName);
        Number n = p.number();
        switch (n.kind) {
            case Number::Kind::Float:
                p.fail(mp::error::invalid_type(describe(n), kName).text);
            case Number::Kind::Unsigned:
                if (n.magnitude > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                    p.fail(mp::error::invalid_value(describe(n), kName).text);
                return static_cast<T>(n.magnitude);
            case Number::Kind::Negative:
                break;
        }
        if constexpr (std::is_signed_v<T>) {
            constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<T>::max()) + 1;
            if (n.magnitude <= most)
                return static_cast<T>(static_cast<std::int64_t>(std::uint64_t{0} - n.magnitude));
        }
        p.fail(mp::error::invalid_value(describe(n), kName).text);
    }
};

template <class T>
struct Codec<std::optional<T>> {
    static std::optional<T> read(Parser& p) {
        if (p.peek_value() == 'n') {
            p.null();
            return std::nullopt;
        }
        return Codec<T>::read(p);
    }
};

template <class T>
struct Codec<std::vector<T>> {
    static std::vector<T> read(Parser& p) {
        if (p.peek_value() != '[') p.invalid_type("a sequence");
        p.open();
        std::vector<T> out;
        bool first = true;
        while (p.next_element(first)) out.push_back(Codec<T>::read(p));
        p.eat();
        p.close();
        return out;
    }
};

// Ids arrive as their text form.
template <class Tag>
struct Codec<ids::Id<Tag>> {
    static ids::Id<Tag> read(Parser& p) {
        if (p.peek_value() != '"') p.invalid_type("a formatted UUID string");
        auto parsed = ids::parse_uuid(p.string());
        if (!parsed) p.fail(mp::error::invalid_id(parsed.error()).text);
        return ids::Id<Tag>(*parsed);
    }
};

std::size_t read_unit_variant(Parser& p, std::span<const std::string_view> names);

// A unit enumeration: its wire name, or an object whose one key is the name and whose value is
// null.
template <mp::UnitEnumeration E>
struct Codec<E> {
    static E read(Parser& p) {
        return static_cast<E>(read_unit_variant(p, mp::UnitEnum<E>::kVariants));
    }
};

// A record: an object keyed by wire names (no index keys), or an array in field order.
template <mp::Described R>
struct Codec<R> {
    using Desc = mp::RecordCodec<R>;
    static constexpr std::size_t N = Desc::N;

    static R read(Parser& p) {
        char c = p.peek_value();
        if (c == '{') return read_object(p);
        if (c == '[') return read_array(p);
        p.invalid_type(Desc::label().text());
    }

  private:
    template <class F>
    static void with_field(std::size_t i, F&& fn) {
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((i == I ? (fn(std::get<I>(Desc::kFields)), 0) : 0), ...);
        }
        (std::make_index_sequence<N>{});
    }

    static void read_field(std::size_t i, R& out, Parser& p) {
        with_field(i, [&](const auto& f) {
            using M = typename std::decay_t<decltype(f)>::Member;
            out.*(f.member) = Codec<M>::read(p);
        });
    }

    static int find(std::string_view key) {
        for (std::size_t k = 0; k < N; ++k)
            if (Desc::kNames[k] == key) return static_cast<int>(k);
        return -1;
    }

    static R read_object(Parser& p) {
        p.open();
        R out{};
        std::bitset<N> seen;
        bool first = true;
        std::string key;
        while (p.next_key(first, key)) {
            int i = find(key);
            if (i < 0) {
                p.colon();
                p.skip_value();
                continue;
            }
            auto k = static_cast<std::size_t>(i);
            if (seen[k]) p.fail_duplicate(Desc::kNames[k]);
            seen[k] = true;
            p.colon();
            read_field(k, out, p);
        }
        p.eat();
        p.close();
        for (std::size_t i = 0; i < N; ++i) {
            if (seen[i]) continue;
            with_field(i, [&](const auto& f) {
                if (f.presence == mp::Presence::Required)
                    p.fail(mp::error::missing_field(f.name).text);
                if (f.presence == mp::Presence::Defaulted && f.make_default)
                    out.*(f.member) = f.make_default();
            });
        }
        return out;
    }

    static R read_array(Parser& p) {
        p.open();
        R out{};
        bool first = true;
        std::size_t i = 0;
        for (; i < N && p.next_element(first); ++i) read_field(i, out, p);
        if (i == N) {
            p.end_array();
        } else {
            p.eat();
        }
        p.close();
        for (std::size_t k = i; k < N; ++k) {
            with_field(k, [&](const auto& f) {
                if (f.presence == mp::Presence::Required || f.presence == mp::Presence::Optional)
                    p.fail(mp::error::invalid_length(k, Desc::label().with_count(N)).text);
                if (f.presence == mp::Presence::Defaulted && f.make_default)
                    out.*(f.member) = f.make_default();
            });
        }
        return out;
    }
};

}  // namespace tamsel_proto::json
