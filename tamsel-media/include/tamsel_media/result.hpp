#pragma once

#include <string>
#include <variant>

#include "tamsel_proto/result.hpp"

namespace tamsel_media {

// Failures of the media side are short lower-case texts, shown to people as they stand.
template <class T>
using Result = tamsel_proto::Result<T, std::string>;

// The result of an operation that gives nothing back but may fail.
using Outcome = Result<std::monostate>;

inline Outcome done() {
    return Outcome(std::monostate{});
}

inline tamsel_proto::Err<std::string> failure(std::string text) {
    return tamsel_proto::Err<std::string>{std::move(text)};
}

}  // namespace tamsel_media
