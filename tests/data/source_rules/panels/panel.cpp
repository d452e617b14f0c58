// A panel sees of app/ only its interfaces and the options record.
#include "app/document_access.h"
#include "app/log_sink.h"
#include "app/options.h"
#include "view/gl_widget.h"
#include "app/main_window.h"  // breach: the main window is no interface
