/*
 * Keeps one process-wide flag and announces each real change of it through a single watch object.
 */
#include "platform/motion.hpp"

#include <QCoreApplication>

namespace tamsel::platform::motion {
namespace {

bool g_reduced = false;

}  // namespace

bool reduced() {
    return g_reduced;
}

Watch& watch() {
    static Watch* one = new Watch(QCoreApplication::instance());
    return *one;
}

void set_reduced(bool value) {
    if (g_reduced == value) return;
    // Stored before the signal, so that slots calling reduced() see the new value.
    g_reduced = value;
    Q_EMIT watch().changed(value);
}

}  // namespace tamsel::platform::motion
