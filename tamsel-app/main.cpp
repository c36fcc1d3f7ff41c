/*
 * Passes control to tamsel::main and returns its result as the exit status.
 */
#include "app/entry.hpp"

int main(int argc, char** argv) {
    return tamsel::main(argc, argv);
}
