#pragma once

// Whether the desktop asks for reduced motion. On this desktop that is the settings portal's
// "enable-animations" of org.gnome.desktop.interface switched off; until the desktop answers,
// things move. Read at every drawing; views that animate follow changed().

#include <QObject>

namespace tamsel::platform::motion {

// True while the desktop asks for reduced motion.
bool reduced();

// Sets the answer (the desktop's, or a test's); changed() follows when it differs.
void set_reduced(bool reduced);

class Watch : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
  Q_SIGNALS:
    void changed(bool reduced);
};
// The one watch of the process, living as long as the application.
Watch& watch();

// Asks the settings portal for the key and follows its changes. Without a session bus or a
// portal that knows the key, nothing changes.
void watch_portal();

}  // namespace tamsel::platform::motion
