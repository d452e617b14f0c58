// The program: the application object, the main window, the model named on
// the command line, and the event loop.
#include "app/application.h"
#include "app/document.h"
#include "app/main_window.h"
#include "app/window_resources.h"

int main(int argc, char** argv) {
    initWindowResources();
    prepareApplication();
    Application application(argc, argv);
    int result = 0;
    {
        Decimora window;
        requireStartedWorker(window.documentObject()->worker, &window);
        application.mainWindow = &window;
        window.show();
        QObject::connect(&application, &QApplication::lastWindowClosed, &application, &QApplication::quit);
        const QString model = firstModelArgument(application.arguments());
        if (!model.isEmpty())
            window.loadModel(model);
        window.setFocus(Qt::OtherFocusReason);
        result = application.exec();
        application.mainWindow = nullptr;
    }
    return result;
}
