// The registry sees the handlers only through their interface.
#include "formats/format_registry.h"
#include "formats/format_handler.h"
#include "runtime/string.h"
#include "formats/obj_importer.h"  // breach: the registry includes a handler
