// Registration knows every handler.
#include "formats/format_registry.h"
#include "formats/obj_importer.h"
