#include "entry.hpp"

int main() {
    return tamsel::main();
}
