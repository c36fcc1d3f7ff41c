#pragma once

// Notifications through the desktop's notification server (org.freedesktop.Notifications on
// the session bus).

#include <memory>

#include <QString>

#include "platform/notifications.hpp"

namespace tamsel::platform::notifications {

// Permission is a server that answers GetCapabilities. The summary is the title; the body is
// the subtitle, ": " and the body when there is a subtitle, escaped when the server shows
// markup. A click is `Open`; a typed reply (only offered when the server lists
// "inline-reply") is `Reply`. Signals are taken only from the server that showed the
// notification, for the latest 200 notifications; other ids are ignored.
std::unique_ptr<Backend> desktop_backend();

// The text as the server's body: &, < and > escaped when it reads markup.
QString body_text(const QString& text, bool markup);
// The text without control characters (line feeds and tabs stay).
QString without_controls(const QString& text);

}  // namespace tamsel::platform::notifications
