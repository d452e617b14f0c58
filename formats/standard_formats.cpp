// The model handlers of this program and the order that gives each its index
// in the message codes. The registry knows handlers only through the
// FormatHandler interface, so filling its lists with these is done here, and
// so is the filling that a top-level log does when its list is still empty.
#include "formats/format_registry.h"
#include "formats/message_log.h"
#include "formats/mtl_importer.h"
#include "formats/obj_exporter.h"
#include "formats/obj_importer.h"
#include "formats/ply_exporter.h"
#include "formats/ply_importer.h"
#include "formats/stl_exporter.h"
#include "formats/stl_importer.h"

void FormatRegistry::registerImporters() {
    // The entry, OBJ, MTL, PLY, STL; the image readers follow them (added by
    // their own library).
    addImporter(&RegistryEntry::importEntry);
    addImporter(ObjImporter::instance());
    addImporter(MtlImporter::instance());
    addImporter(PlyImporter::instance());
    addImporter(StlImporter::instance());
}

void FormatRegistry::registerExporters() {
    addExporter(&RegistryEntry::exportEntry);
    addExporter(ObjExporter::instance());
    addExporter(PlyExporter::instance());
    addExporter(StlExporter::instance());
}

void MessageLog::initForImport() {
    initTopLevel();
    if (FormatRegistry::importers.count() == 0)
        FormatRegistry::registerImporters();
}

void MessageLog::initForExport() {
    initTopLevel();
    if (FormatRegistry::exporters.count() == 0)
        FormatRegistry::registerExporters();
}
