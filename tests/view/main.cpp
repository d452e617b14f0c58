// Runs the view tests inside a QApplication with the program's surface format
// (OpenGL 2.1 compatibility, depth 24, stencil 8) and a settings store of
// its own in a temporary folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSurfaceFormat>
#include <QTemporaryDir>
#include <cstring>

#include "support/gui_test_main.h"

int main(int argc, char** argv) {
    // Test discovery runs at build time, without a display: list without Qt.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) {
            ::testing::InitGoogleTest(&argc, argv);
            return RUN_ALL_TESTS();
        }
    }
    qputenv("QT_XCB_GL_INTEGRATION", "xcb_glx");
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    QSurfaceFormat format;
    format.setVersion(2, 1);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setDepthBufferSize(24);
    format.setStencilBufferSize(8);
    QSurfaceFormat::setDefaultFormat(format);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return checkLeaksBeforeTeardown(RUN_ALL_TESTS());
}
