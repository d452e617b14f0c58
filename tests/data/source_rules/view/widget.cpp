#include <QWidget>
#include "formats/model_pipeline.h"
#include "app/document.h"  // breach: view sees nothing of app
#include "app/options.h"  // breach: the options record is for the panels
#include "app/document_access.h"
void f() { static std::vector<int> allowedAboveFormats; }
