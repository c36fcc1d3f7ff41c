/*
 * Supplies random numbers from a 64-bit generator kept per thread, seeded on a thread's first call
 * from two 32-bit device draws.
 */
#include "tamsel_core/options.hpp"

#include <random>

namespace tamsel_core {

Random default_random() {
    return [] {
        thread_local std::mt19937_64 engine{[] {
            std::random_device device;
            return (std::uint64_t{device()} << 32) | device();
        }()};
        return engine();
    };
}

}  // namespace tamsel_core
