// The OBJ format handler: see obj_importer.h.
#include "formats/obj_importer.h"

#include "formats/obj_reader.h"
#include "model/mesh.h"

// The index of a text is its ObjMessage number, so the order here and in that enum must change
// together: entry 9, for instance, is ObjIdenticalIndices. A text left out at the end would still
// compile and leave a null pointer.
const char* const ObjImporter::messages[ObjImporter::messageTotal] = {
    "cannot open input file: %1",
    "non-consistent texture indices",
    "non-consistent texture indices within a face",
    "non-consistent normal indices",
    "non-consistent normal indices within a face",
    "face has less than 3 vertices (ignored)",
    "face has invalid vertex index",
    "face has invalid normal index",
    "face has invalid texture index",
    "face has identical vertex indices (skipped)",
    "the number of vertices can not exceed %1 (%2 found)",
    "the number of triangles can not exceed %1 (%2 found)",
    "the number of normals can not exceed %1 (%2 found)",
    "the number of texture coordinates can not exceed %1 (%2 found)",
    "invalid vertex coordinates",
    "invalid texture vertex coordinates",
    "invalid vertex normal",
    "invalid group statement",
    "invalid smoothing group",
    "found smoothing group",
    "no vertices found",
};

// Repeats the values the ObjImporter constructor passes, {0, 1}; change both together.
void ObjImportOptions::setDefaults(ObjImportOptions& options) {
    options.split = 0;
    options.buildHierarchy = 1;
}

SceneNode* ObjImporter::importFile(const char32_t* path, std::uint8_t kindFlag, std::uint8_t doubleFlag,
                                   MessageSink* sink) {
    // Only the type of real matters, not its value: it selects the float or double reader, the two
    // instantiated in obj_reader.cpp.
    return withCoordinateType(meshKindForKey(1, kindFlag, doubleFlag), [&](auto real) {
        ObjReader<decltype(real)> reader(options_, sink, progress);
        // On success import clears the reader's root before returning it, so the destructor that
        // runs here frees the parse data but not the caller's model.
        return reader.import(path);
    });
}
