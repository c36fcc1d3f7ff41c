#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The search box's text: tokens with their byte ranges, the parsed query, word matching for
// highlighting, and file kinds. The server gets the text itself; all of this serves the client.
// Nothing here fails: a run that makes no filter is a word or an unparsed filter.
namespace tamsel_proto::search {

struct Day {
    struct Today {
        friend bool operator==(const Today&, const Today&) = default;
    };
    struct Yesterday {
        friend bool operator==(const Yesterday&, const Yesterday&) = default;
    };
    struct Date {
        std::int32_t year;
        std::uint32_t month;
        std::uint32_t day;
        friend bool operator==(const Date&, const Date&) = default;
    };

    std::variant<Today, Yesterday, Date> value;

    // "today", "yesterday", or year, month and day split by "-" or "/"; the value is already
    // lower-cased. The day is not checked against the month's length.
    static std::optional<Day> parse(std::string_view value);

    friend bool operator==(const Day&, const Day&) = default;
};

struct FileKind {
    enum Value : std::uint8_t {
        Image,
        Video,
        Audio,
        Pdf,
        Document,
        Spreadsheet,
        Slides,
        Archive,
        Code,
        Other,
    };
    Value value;

    constexpr FileKind(Value v) : value(v) {}

    // The value of a "type" filter, already lower-cased, compared byte for byte.
    static std::optional<FileKind> parse(std::string_view value);
    // The kind of a file from its MIME type (case-sensitive) and its name's extension.
    static FileKind of(std::string_view mime, std::string_view name);

    friend bool operator==(const FileKind&, const FileKind&) = default;
};

enum class HasKind { File, Image, Link, Emoji };

struct Who {
    struct Me {
        friend bool operator==(const Me&, const Me&) = default;
    };
    struct Name {
        std::string name;  // lower-cased, not empty
        friend bool operator==(const Name&, const Name&) = default;
    };
    std::variant<Me, Name> value;
    friend bool operator==(const Who&, const Who&) = default;
};

struct InFilter {
    struct Channel {
        std::string name;  // lower-cased, not empty
        friend bool operator==(const Channel&, const Channel&) = default;
    };
    struct Person {
        std::string name;  // lower-cased, not empty
        friend bool operator==(const Person&, const Person&) = default;
    };
    std::variant<Channel, Person> value;
    friend bool operator==(const InFilter&, const InFilter&) = default;
};

struct Filter {
    struct From {
        Who who;
        friend bool operator==(const From&, const From&) = default;
    };
    struct In {
        InFilter where;
        friend bool operator==(const In&, const In&) = default;
    };
    struct Has {
        HasKind kind;
        friend bool operator==(const Has&, const Has&) = default;
    };
    struct Type {
        FileKind kind;
        friend bool operator==(const Type&, const Type&) = default;
    };
    struct Before {
        Day day;
        friend bool operator==(const Before&, const Before&) = default;
    };
    struct After {
        Day day;
        friend bool operator==(const After&, const After&) = default;
    };
    struct On {
        Day day;
        friend bool operator==(const On&, const On&) = default;
    };
    struct Threads {
        friend bool operator==(const Threads&, const Threads&) = default;
    };
    std::variant<From, In, Has, Type, Before, After, On, Threads> value;
    friend bool operator==(const Filter&, const Filter&) = default;
};

struct Token {
    // The run exactly as typed.
    struct Word {
        std::string text;
        friend bool operator==(const Word&, const Word&) = default;
    };
    // The text between the quotes, trimmed, case kept.
    struct Phrase {
        std::string text;
        friend bool operator==(const Phrase&, const Phrase&) = default;
    };
    // The run after its leading "-", as typed.
    struct Exclude {
        std::string text;
        friend bool operator==(const Exclude&, const Exclude&) = default;
    };
    struct Filter {
        search::Filter filter;
        friend bool operator==(const Filter&, const Filter&) = default;
    };
    // A filter key whose value is empty or not understood.
    struct Unparsed {
        std::string key;    // ASCII-lower-cased
        std::string value;  // as typed
        friend bool operator==(const Unparsed&, const Unparsed&) = default;
    };

    std::size_t start = 0;
    std::size_t end = 0;
    std::variant<Word, Phrase, Exclude, Filter, Unparsed> value;

    friend bool operator==(const Token&, const Token&) = default;
};

// The tokens of a search text, in text order, with their byte ranges.
std::vector<Token> tokens(std::string_view text);

// None for an empty text, else a copy.
std::optional<std::string> name(std::string_view text);

struct Query {
    std::vector<std::string> words;
    std::vector<std::vector<std::string>> phrases;
    std::vector<std::vector<std::string>> excluded;
    std::vector<Who> from;
    std::vector<InFilter> within;
    std::vector<HasKind> has;
    std::vector<FileKind> kinds;
    std::optional<Day> before;
    std::optional<Day> after;
    std::optional<Day> on;
    bool threads_only = false;

    static Query parse(std::string_view text);

    // Words and phrase terms, sorted by bytes, without duplicates.
    std::vector<std::string> highlights() const;

    friend bool operator==(const Query&, const Query&) = default;
};

// The lower-cased alphanumeric pieces of a text.
std::vector<std::string> terms(std::string_view text);

// Whether a word (any case) begins with a lower-case term or with the term's stem.
bool matches_term(std::string_view word, std::string_view term);

// The text with `start`..`end` cut out and the white space around the cut closed up to one
// blank. An `end` past the text counts as its end; a range that does not fit the text (start
// after end or past the text, or off a character boundary) leaves the text as it is.
std::string without(std::string_view text, std::size_t start, std::size_t end);

}  // namespace tamsel_proto::search
