#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <spdlog/common.h>
#include <spdlog/logger.h>

namespace tamsel_core::log {

// The log filter, read from SPDLOG_LEVEL: comma-separated directives, each either a level
// ("debug") that becomes the default, or "target=level" for one target and the targets below
// it ("tamsel_core=warn" also covers "tamsel_core::client"). A bare target name enables
// everything for it. Targets without a directive use the default, which is "info".
struct Filter {
    spdlog::level::level_enum fallback = spdlog::level::info;
    std::vector<std::pair<std::string, spdlog::level::level_enum>> targets;

    // A value that cannot be parsed as a whole gives the default filter.
    static Filter parse(std::string_view directives);
    static Filter from_env();

    spdlog::level::level_enum level_for(std::string_view target) const;
};

// Installs the process-wide log output: one line per record with time, level, target and
// message, to standard output unless a sink is given. Loggers made before are re-levelled.
void install();
void install(Filter filter, std::shared_ptr<spdlog::sinks::sink> sink = nullptr);

// The logger of one target (its name is the target), made on first use.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

struct Field {
    std::string_view key;
    std::string value;

    Field(std::string_view k, std::string v) : key(k), value(std::move(v)) {}
    Field(std::string_view k, std::string_view v) : key(k), value(v) {}
    Field(std::string_view k, const char* v) : key(k), value(v) {}
    template <class N>
    requires std::is_arithmetic_v<N> Field(std::string_view k, N v)
        : key(k), value(std::to_string(v)) {}
};

// "message key=value key2=value2"; a value holding blanks, quotes or '=' is quoted.
std::string line(std::string_view message, std::initializer_list<Field> fields);

void emit(std::string_view target, spdlog::level::level_enum level, std::string_view message,
          std::initializer_list<Field> fields = {});

inline void debug(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
    emit(target, spdlog::level::debug, message, fields);
}
inline void info(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
    emit(target, spdlog::level::info, message, fields);
}
inline void warn(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
    emit(target, spdlog::level::warn, message, fields);
}
inline void error(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
    emit(target, spdlog::level::err, message, fields);
}

}  // namespace tamsel_core::log
