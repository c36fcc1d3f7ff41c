#pragma once

// The program's log output: the engine's process-wide logger (filter from SPDLOG_LEVEL, "info"
// when unset or unparsable), with Qt's own messages joining it under the target "qt".

#include <QtGlobal>

namespace tamsel::log {

void install();

// Qt's messages as log lines: debug, info, warning and critical map to the levels of the same
// name, the category (when not "default") goes along as the field `category`. A fatal message
// is logged and then ends the program, as Qt expects.
void qt_message(QtMsgType type, const QMessageLogContext& context, const QString& message);

}  // namespace tamsel::log
