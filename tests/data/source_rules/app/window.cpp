// The window sees the panels below it.
#include "app/main_window.h"
#include "panels/lod_panel.h"
