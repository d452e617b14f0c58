// The application tests run inside one QApplication with a temporary settings store.
#include "support/gui_test_main.h"

int main(int argc, char** argv) { return runGuiTests(argc, argv); }
