// The main of the window's test programs: the tests run inside one
// QApplication, with the settings store moved to a temporary folder so that
// no test touches a real one.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <cstring>
#include <memory>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

// The leak check runs while the application still stands: closing the display unloads
// Mesa's driver, and a report could then no longer tell Mesa's blocks from anyone else's.
// What the tests left unreachable is a leak by then; a leak ends the process with a report,
// and the check at exit is not run again.
inline int checkLeaksBeforeTeardown(int result) {
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
    return result;
}

// afterStart runs once the application exists (or would, when only listing).
inline int runGuiTests(int argc, char** argv, void (*afterStart)() = nullptr) {
    // Test discovery lists the tests at build time, where there may be no display.
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    QTemporaryDir settingsDir;
    if (!settingsDir.isValid())
        return 1;
    qputenv("XDG_CONFIG_HOME", settingsDir.path().toUtf8());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    std::unique_ptr<QApplication> app;
    if (!listing)
        app = std::make_unique<QApplication>(argc, argv);
    if (afterStart)
        afterStart();
    ::testing::InitGoogleTest(&argc, argv);
    return checkLeaksBeforeTeardown(RUN_ALL_TESTS());
}
