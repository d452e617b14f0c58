#include <QWidget>
#include "formats/model_pipeline.h"
#include "app/document.h"  // breach: view sees nothing of app
void f() { static std::vector<int> allowedAboveFormats; }
