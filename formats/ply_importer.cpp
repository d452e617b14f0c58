// The PLY format handler: see ply_importer.h.
#include "formats/ply_importer.h"

#include "formats/ply_reader.h"
#include "model/mesh.h"

// Runs a PLY import by choosing a coordinate precision and handing the path to a PlyReader, which
// reports problems to the sink by number rather than by text, so the order of these strings
// matters.
const char* const PlyImporter::messages[PlyImporter::messageTotal] = {
    "cannot open input file: %1",
    "no facets detected",
    "invalid PLY file",
    "invalid format definition",
    "multiple solids are not supported and have been merged",
    "invalid line",
    "facet statement is expected",
    "invalid normal",
    "outer loop statement is expected",
    "vertex statement is expected",
    "invalid vertex",
    "invalid vertex index",
    "invalid vertex coordinates",
    "face has less than 3 vertices",
    "face has identical vertex indices",
    "invalid property Type",
    "endloop statement is expected",
    "endfacet statement is expected",
    "error reading facet",
    "endsolid token with a wrong name",
    "the number of faces exceeded %1 (%2 found)",
    "the number of vertices exceeded %1 (%2 found)",
    "trying to read the file as a binary PLY file",
    "face has identical vertex coordinates, ignored",
};

SceneNode* PlyImporter::importFile(const char32_t* path, std::uint8_t kindFlag, std::uint8_t doubleFlag,
                                   MessageSink* sink) {
    // The value of real is never used; its type alone selects the float or double reader.
    return withCoordinateType(meshKindForKey(1, kindFlag, doubleFlag), [&](auto real) {
        // A fresh reader for each import starts with empty stores and message counts.
        PlyReader<decltype(real)> reader(sink, progress);
        // Null when the file cannot be opened or its header is refused; data that end early still
        // give a model of what was read.
        return reader.readFile(path);
    });
}
