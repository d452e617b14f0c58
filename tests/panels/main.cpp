// The panel tests run inside one QApplication with a temporary settings store
// and the window's pictures registered.
#include "support/gui_test_main.h"

#include "app/window_resources.h"

int main(int argc, char** argv) { return runGuiTests(argc, argv, [] { initWindowResources(); }); }
