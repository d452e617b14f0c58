// Registers the 3D view's compiled-in pictures (the mouse and key pictures of
// the help panel). The library is static, so the widget does it itself.
#include <QtCore/qglobal.h>

static void registerViewPictures() {
    Q_INIT_RESOURCE(view_pictures);
}

void initViewResources() {
    static bool done = false;
    if (!done) {
        done = true;
        registerViewPictures();
    }
}
