/*
 * Registers two sets of Qt resources once; repeated calls return immediately.
 */
#include "app/window_resources.h"

#include <QtGlobal>

void initWindowResources() {
    static bool done = false;
    if (done)
        return;
    done = true;
    Q_INIT_RESOURCE(window_pictures);
    Q_INIT_RESOURCE(panel_pictures);
}
