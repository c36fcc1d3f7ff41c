/*
 * Brings Qt's messages into the engine's log. install sets up the core logger first and only then
 * makes qt_message Qt's handler, so the handler has a logger to write to from its first message
 * on.
 */
#include "app/log.hpp"

#include <cstdlib>
#include <cstring>

#include <QString>

#include "tamsel_core/log.hpp"

namespace tamsel::log {

namespace core_log = tamsel_core::log;

void qt_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    auto level = spdlog::level::info;
    switch (type) {
        case QtDebugMsg:
            level = spdlog::level::debug;
            break;
        case QtInfoMsg:
            level = spdlog::level::info;
            break;
        case QtWarningMsg:
            level = spdlog::level::warn;
            break;
        case QtCriticalMsg:
            level = spdlog::level::err;
            break;
        case QtFatalMsg:
            level = spdlog::level::critical;
            break;
    }
    const std::string text = message.toStdString();
    const char* category = context.category;
    // The null check has to come first, as strcmp needs a real string; a null category is logged
    // without the field.
    if (category && std::strcmp(category, "default") != 0) {
        core_log::emit("qt", level, text, {{"category", category}});
    } else {
        core_log::emit("qt", level, text);
    }
    // Comes after the emit, so the reason is logged before the process ends.
    if (type == QtFatalMsg) std::abort();
}

void install() {
    core_log::install();
    qInstallMessageHandler(&qt_message);
}

}  // namespace tamsel::log
