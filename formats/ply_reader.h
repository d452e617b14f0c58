// The PLY reader: the header grammar (elements, properties and their types),
// the ASCII and binary data passes that collect vertex positions and fan
// triangles, and the assembly of the model's single mesh. Only the vertex
// position (x and the two values after it) and the face list vertex_indices
// are read; every other property is skipped.
#pragma once

#include <cstdint>

#include "formats/block_list.h"
#include "model/vector_types.h"
#include "runtime/array.h"
#include "runtime/object_pool.h"
#include "runtime/string.h"

class FileReader;
class PlyBinaryInput;
class PlyTextInput;
class GroupNode;
class MessageSink;
class SceneNode;
struct ProgressRecord;

enum PlyType : std::uint32_t {
    PlyUnknown = 0,
    PlyInt8 = 1,
    PlyUInt8 = 2,
    PlyInt16 = 3,
    PlyUInt16 = 4,
    PlyInt32 = 5,
    PlyUInt32 = 6,
    PlyFloat32 = 7,
    PlyFloat64 = 8,
};

// Bytes of one value of the type; 0 for an unknown type.
std::uint32_t plyTypeSize(std::uint32_t type);

enum PlyNameClass : std::uint32_t {
    PlyNameOther = 0,
    PlyNameX = 1,
    PlyNameVertexIndices = 2,
};

struct PlyProperty {
    std::uint32_t itemType = PlyUnknown;
    std::uint32_t nameClass = PlyNameOther;
    String name;
    // 0 for a scalar property.
    std::uint32_t countType = PlyUnknown;
    // A uint8-counted list of 32-bit vertex indices, read without widening.
    std::uint8_t fastIndexList = 0;
};

struct PlyElement {
    DECIMORA_POOLED(PlyElement)

    Array<PlyProperty> properties;
    std::int32_t count = 0;
    std::uint32_t recordSize = 0;
    String name;
    std::uint32_t xOffset = 0;
    std::uint32_t xToken = 0;
    PlyElement* next = nullptr;
};

struct PlyTriangle {
    std::uint32_t a, b, c;
};

// Messages of the reader by number (the importer's table).
enum PlyMessage : std::uint16_t {
    PlyCannotOpen = 0,
    PlyInvalidFile = 2,
    PlyInvalidFormat = 3,
    PlyInvalidVertexIndex = 11,
    PlyInvalidVertexCoordinates = 12,
    PlyFaceTooSmall = 13,
    PlyIdenticalIndices = 14,
    PlyInvalidPropertyType = 15,
    PlyMessageCount = 24,
};

// The state of one import, in single (Real = float) or double precision.
template <class Real>
class PlyReader {
public:
    // Positions as stored until the mesh is built: single precision, except
    // that a double-precision reader keeps binary doubles as doubles.
    using Position = typename PositionOf<Real>::Type;

    PlyReader(MessageSink* sink, ProgressRecord* progress);
    ~PlyReader();
    PlyReader(const PlyReader&) = delete;
    PlyReader& operator=(const PlyReader&) = delete;

    // The whole import: the model's root group, or null.
    SceneNode* readFile(const char32_t* path);
    // Header and data pass only; true when the header ended with
    // "end_header" (the stores then hold what the data gave).
    bool readHeaderAndData(const char32_t* path);
    // The model's mesh from the stores, hung under root.
    void buildMesh();

    void clearElements();

    // Header helpers; the cursor moves past what they read.
    static std::uint32_t parsePropertyType(const char*& cursor);
    void parseProperty(const char* cursor, PlyProperty& property);
    static std::uint32_t parsePropertyName(const String& name);

    std::int32_t dataLine = 0;
    std::uint8_t ascii = 0;
    std::uint8_t binaryLittleEndian = 0;
    std::uint8_t binaryBigEndian = 0;
    BlockList<PlyTriangle> triangles;
    BlockList<Position> vertices;
    GroupNode* root = nullptr;
    Array<std::int32_t> messageCounts;
    MessageSink* sink;
    ProgressRecord* progress;
    std::uint32_t verticesRead = 0;
    PlyElement* elements = nullptr;
    PlyElement* vertexElement = nullptr;
    PlyElement* faceElement = nullptr;
    // The file's name after the last separator, as UTF-8.
    String fileName;
    // The data after the header are read in windows of this size (tests
    // make it tiny, so that records and lines straddle the windows).
    std::uint32_t dataWindowBytes = 0x800000;

private:
    bool readAsciiData(FileReader& reader);
    bool readBinaryData(FileReader& reader, const char32_t* path);
    bool readBinaryElements(PlyBinaryInput& reader);
    bool readAsciiVertices(PlyTextInput& reader);
    bool readAsciiFaces(PlyTextInput& reader);
    bool readBinaryVertices(PlyBinaryInput& reader);
    bool readBinaryFaces(PlyBinaryInput& reader);
    void findXToken();
    void findXOffset();
    bool addPolygon();
    bool skipBinaryList(PlyBinaryInput& reader, const PlyProperty& property);
    bool readIndexList(PlyBinaryInput& reader, const PlyProperty& property);
    bool readFastIndexList(PlyBinaryInput& reader);
    // Bulk forms of the vertex and face records for the common layouts:
    // from the records already buffered, up to left of them, those that the
    // record by record reading would store without a message; returns how
    // many it took (0 when the next record must go the general way).
    std::uint32_t takePackedVertices(PlyBinaryInput& reader, std::uint32_t size, std::uint32_t offset,
                                     std::uint32_t left);
    std::uint32_t takePlainTriangles(PlyBinaryInput& reader, std::uint32_t left);
    // A list's item count in the file's byte order; false when short, when
    // the count type has no integer width, or at 2^31 and above.
    bool readListCount(PlyBinaryInput& reader, std::uint32_t countType, std::uint32_t& count);

    void report(std::uint16_t number);
    void reportPath(std::uint16_t number, const char32_t* path);
    void startStage(const char* name, std::uint32_t code, std::int32_t total);
    void publish(std::uint32_t done);
    void publishStride(std::uint32_t before, std::uint32_t after, std::uint32_t mask);

    Array<std::int32_t> polygon;
    // Set by the binary list readers when the file ended inside the list:
    // a cut file, reported as an invalid file rather than a bad index.
    bool truncated = false;
    // The binary data stopped before the end of the file (a failed read).
    bool dataReadFailed = false;
};

extern template class PlyReader<float>;
extern template class PlyReader<double>;
