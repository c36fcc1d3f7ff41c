/*
 * Keeps the application state in one function-local optional that stays empty until install fills
 * it; global asserts this.
 */
#include "app.hpp"

#include <cassert>

namespace tamsel::app {
namespace {

std::optional<Tamsel>& slot() {
    static std::optional<Tamsel> tamsel;
    return tamsel;
}

}  // namespace

void install(Tamsel tamsel) {
    slot() = std::move(tamsel);
}

Tamsel& global() {
    assert(slot());
    return *slot();
}

bool installed() {
    return slot().has_value();
}

}  // namespace tamsel::app
