// The one runner of the application's tests: a QApplication on the offscreen platform, so that
// widgets, fonts and palettes work without a display, and a configuration folder of its own,
// so that no test reads or writes the user's preferences. Suites that need a real display
// (the system tray) run on a virtual one with TAMSEL_TEST_QPA=xcb.

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>
#include <QApplication>
#include <QWidget>

#include "temp_dir.hpp"

// The leak checker of GCC 12 mistakes a late-loaded library's thread-local block that starts
// 16 bytes into a page (libjpeg's, through Qt's picture plugin) for one of glibc's own and dies
// reading its size; scripts/test sets the same for the programs the tests start.
extern "C" const char* __asan_default_options() {
    return "intercept_tls_get_addr=0";
}

// Windows a suite leaves open (a preview window the program keeps for reuse, say) would stay
// over the windows of the suites after it, taking their pointer and their focus: they are
// closed when the suite ends.
class CloseLeftWindows : public ::testing::EmptyTestEventListener {
    void OnTestSuiteEnd(const ::testing::TestSuite&) override {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->isVisible()) window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

int main(int argc, char** argv) {
    const char* platform = std::getenv("TAMSEL_TEST_QPA");
    ::setenv("QT_QPA_PLATFORM", platform && *platform ? platform : "offscreen", 1);
    TempDir config;
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    ::unsetenv("TAMSEL_APPEARANCE");
    ::testing::InitGoogleTest(&argc, argv);
    static char name[] = "tamsel_app_tests";
    static char* qt_argv[] = {name, nullptr};
    int qt_argc = 1;
    QApplication application(qt_argc, qt_argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new CloseLeftWindows);
    return RUN_ALL_TESTS();
}
