/*
 * Turns messages with key and value fields into single escaped lines and writes them through
 * spdlog loggers, one per target. A filter of comma-separated directives, read from the
 * environment unless one is passed in, gives each logger its level when the logger is made and
 * again on every install. All loggers made here share one forwarding sink, so the real sink can be
 * swapped under them. The first use sets up standard output by itself, so calling install
 * beforehand is optional.
 */
#include "tamsel_core/log.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace tamsel_core::log {
namespace {

// The Z is literal text and is true only because use_sink builds the formatter with UTC time.
constexpr const char* kPattern = "%Y-%m-%dT%H:%M:%S.%fZ %l %n: %v";

// Ignores case; an unknown word gives nullopt, which lets parse treat a bare word as a target
// instead.
std::optional<spdlog::level::level_enum> parse_level(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "trace") return spdlog::level::trace;
    if (lower == "debug") return spdlog::level::debug;
    if (lower == "info") return spdlog::level::info;
    if (lower == "warn" || lower == "warning") return spdlog::level::warn;
    if (lower == "error") return spdlog::level::err;
    if (lower == "critical") return spdlog::level::critical;
    if (lower == "off") return spdlog::level::off;
    return std::nullopt;
}

bool valid_target(std::string_view t) {
    if (t.empty()) return false;
    return std::all_of(t.begin(), t.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '_' || c == ':' || c == '-' || c == '.';
    });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Matches whole path segments: "a::b" covers "a::b" and "a::b::c" but not "a::bc".
bool covers(std::string_view directive, std::string_view target) {
    if (target.size() < directive.size() || target.substr(0, directive.size()) != directive)
        return false;
    return target.size() == directive.size() || target.substr(directive.size(), 2) == "::";
}

// The mutex guards the filter and the choice of sink, and makes looking up and registering a
// logger one step.
struct State {
    std::mutex mutex;
    Filter filter;
    // Every logger writes through `out` for the life of the program; installing swaps what
    // `out` forwards to under its own lock, so a line written on another thread meanwhile
    // never meets a sink or formatter being destroyed.
    std::shared_ptr<spdlog::sinks::dist_sink_mt> out =
        std::make_shared<spdlog::sinks::dist_sink_mt>();
    // Null until the first install or first logger, which is how logger() knows that nothing has
    // been set up.
    std::shared_ptr<spdlog::sinks::sink> sink;
};

// Needs the state's mutex held. The formatter is set before the sink is handed to `out`, so no
// line goes out in another format.
void use_sink(State& s, std::shared_ptr<spdlog::sinks::sink> sink) {
    s.sink = std::move(sink);
    s.sink->set_formatter(
        std::make_unique<spdlog::pattern_formatter>(kPattern, spdlog::pattern_time_type::utc));
    s.out->set_sinks({s.sink});
}

State& state() {
    static State s;
    return s;
}

std::shared_ptr<spdlog::logger> make_logger(State& s, std::string name) {
    auto l = std::make_shared<spdlog::logger>(std::move(name), s.out);
    l->set_level(s.filter.level_for(l->name()));
    return l;
}

}  // namespace

// A bare level sets the fallback, a bare target gets trace, and target=level sets that target.
// With "info,a=warn,b" the fallback is info, a gets warn and b gets trace. Empty parts are
// skipped, but one malformed part discards the whole text and yields the default filter.
Filter Filter::parse(std::string_view directives) {
    Filter f;
    std::string_view rest = directives;
    while (true) {
        auto comma = rest.find(',');
        // For the last part comma is npos, and substr then takes all that remains.
        auto part = trim(rest.substr(0, comma));
        if (!part.empty()) {
            auto eq = part.find('=');
            if (eq == std::string_view::npos) {
                if (auto level = parse_level(part)) {
                    f.fallback = *level;
                } else if (valid_target(part)) {
                    f.targets.emplace_back(std::string(part), spdlog::level::trace);
                } else {
                    return Filter{};
                }
            } else {
                auto target = trim(part.substr(0, eq));
                auto level = parse_level(trim(part.substr(eq + 1)));
                if (!level || !valid_target(target)) return Filter{};
                f.targets.emplace_back(std::string(target), *level);
            }
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return f;
}

Filter Filter::from_env() {
    const char* value = std::getenv("SPDLOG_LEVEL");
    return value ? parse(value) : Filter{};
}

// With "info,a=warn,a::b=debug", target "a::b::c" gets debug, "a::x" gets warn and "c", which no
// directive covers, gets the fallback info.
spdlog::level::level_enum Filter::level_for(std::string_view target) const {
    std::size_t best = 0;
    auto level = fallback;
    bool found = false;
    for (const auto& [name, l] : targets) {
        // The most specific directive wins; among equals the last one written.
        if (covers(name, target) && (!found || name.size() >= best)) {
            best = name.size();
            level = l;
            found = true;
        }
    }
    return level;
}

void install() {
    install(Filter::from_env());
}

// Can be called again at any time: loggers already handed out keep working, with the new sink and
// new levels. A null sink means standard output.
void install(Filter filter, std::shared_ptr<spdlog::sinks::sink> sink) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.filter = std::move(filter);
    use_sink(s, sink ? std::move(sink) : std::make_shared<spdlog::sinks::stdout_sink_mt>());
    // Runs under the state's mutex, so the callback must not call logger(), which locks it again.
    // It reaches every logger in spdlog's registry, also those registered elsewhere.
    spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& l) {
        l->set_level(s.filter.level_for(l->name()));
    });
}

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Taken at most once, since use_sink fills in the sink; a later install replaces both sink and
    // filter.
    if (!s.sink) {
        use_sink(s, std::make_shared<spdlog::sinks::stdout_sink_mt>());
        s.filter = Filter::from_env();
    }
    std::string name(target);
    // Registering a name twice makes spdlog throw, so the lookup comes first, under the same lock.
    if (auto existing = spdlog::get(name)) return existing;
    auto l = make_logger(s, std::move(name));
    spdlog::register_logger(l);
    return l;
}

void emit(std::string_view target, spdlog::level::level_enum level, std::string_view message,
          std::initializer_list<Field> fields) {
    auto l = logger(target);
    // The level is checked first to spare building a line nobody sees. The text goes in as an
    // argument to "{}", so braces in it are not read as format fields.
    if (l->should_log(level)) l->log(level, "{}", line(message, fields));
}

namespace {

// The length of the control character at `at` (C0, DEL, or C1 in its two-byte UTF-8 form), or 0.
std::size_t control_at(std::string_view s, std::size_t at) {
    const auto c = static_cast<unsigned char>(s[at]);
    if (c < 0x20 || c == 0x7F) return 1;
    // U+0085, for example, is the bytes C2 85. A C2 followed by A0 or above is an ordinary
    // character, and one at the very end counts as no control.
    if (c == 0xC2 && at + 1 < s.size()) {
        const auto next = static_cast<unsigned char>(s[at + 1]);
        if (next >= 0x80 && next <= 0x9F) return 2;
    }
    return 0;
}

// Appends the text with every control character written out, so that nothing a server or a
// library put into a message or a field reaches the terminal as a control (ESC, BEL, a line
// break); in a quoted value the quote and the backslash are escaped too.
void append_escaped(std::string& out, std::string_view s, bool quoted) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (quoted && (c == '"' || c == '\\')) {
            out += '\\';
            out += c;
            continue;
        }
        const std::size_t control = control_at(s, i);
        if (control == 0) {
            out += c;
            continue;
        }
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (control == 1) {
            // The high digit comes first: ESC, 0x1B, is written as \x1b.
            const auto u = static_cast<unsigned char>(c);
            out += "\\x";
            out += kHex[u >> 4];
            out += kHex[u & 0xF];
        } else {
            const auto u = static_cast<unsigned char>(s[i + 1]);
            out += "\\u{";
            out += kHex[u >> 4];
            out += kHex[u & 0xF];
            out += '}';
            ++i;
        }
    }
}

bool has_control(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i)
        if (control_at(s, i)) return true;
    return false;
}

}  // namespace

// A value stays bare only if a reader can tell where it ends: name=bob, but name="bob smith".
// Empty values and those with whitespace, quotes, equals signs or control characters are quoted.
std::string line(std::string_view message, std::initializer_list<Field> fields) {
    std::string out;
    append_escaped(out, message, false);
    for (const auto& f : fields) {
        out += ' ';
        out += f.key;
        out += '=';
        const bool plain = !f.value.empty() && !has_control(f.value) &&
                           std::none_of(f.value.begin(), f.value.end(), [](unsigned char c) {
                               return std::isspace(c) || c == '"' || c == '=';
                           });
        if (plain) {
            out += f.value;
            continue;
        }
        out += '"';
        append_escaped(out, f.value, true);
        out += '"';
    }
    return out;
}

}  // namespace tamsel_core::log
