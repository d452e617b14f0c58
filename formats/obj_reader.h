// Reading an OBJ file: the parse phase turns the file into coordinate lists
// and objects, groups and face sets of triangles; the build phase then makes
// one mesh per object. One reader per import, in single or double precision.
#pragma once

#include <cstdint>

#include "formats/block_list.h"
#include "formats/name_index.h"
#include "formats/obj_import_options.h"
#include "formats/obj_records.h"
#include "runtime/array.h"
#include "runtime/string.h"
#include "runtime/tag.h"

class GroupNode;
class Material;
class MaterialsNode;
class Mesh;
class MessageSink;
struct ProgressRecord;
class SceneNode;

// Messages of the reader by number (the importer's table).
enum ObjMessage : std::uint16_t {
    ObjCannotOpen = 0,
    ObjInconsistentTextureIndices = 1,
    ObjInconsistentTextureIndicesInFace = 2,
    ObjInconsistentNormalIndices = 3,
    ObjInconsistentNormalIndicesInFace = 4,
    ObjFaceTooSmall = 5,
    ObjInvalidVertexIndex = 6,
    ObjInvalidNormalIndex = 7,
    ObjInvalidTextureIndex = 8,
    ObjIdenticalIndices = 9,
    ObjTooManyVertices = 10,
    ObjTooManyTriangles = 11,
    ObjTooManyNormals = 12,
    ObjTooManyTextureCoordinates = 13,
    ObjInvalidVertexCoordinates = 14,
    ObjInvalidTextureCoordinates = 15,
    ObjInvalidNormal = 16,
    ObjInvalidGroup = 17,
    ObjInvalidSmoothingGroup = 18,
    ObjFoundSmoothingGroup = 19,
    ObjNoVertices = 20,
};

// Severities the reader gives its messages; the log stores them and shows none.
enum ObjSeverity : std::int32_t {
    // A line or face that is skipped or partly read.
    ObjSkipSeverity = 0,
    // Faces of one face set that disagree on their attributes.
    ObjAttributeSeverity = 2,
    // A limit that fails the import.
    ObjLimitSeverity = 3,
};

template <class Real>
class ObjReader {
public:
    using Position = ObjTriple<Real>;

    static constexpr std::uint16_t messageTotal = objMessageCount;

    // One piece of the text, its lines read on their own (on any thread):
    // coordinates into lists of its own, and faces of vertex indices only as
    // fan triangles of the indices as written. A piece whose lines hold
    // anything else (a statement that changes the reader's state, an
    // attribute index, a negative or zero index) is plain no more: its lines
    // are then only counted, and the merge reads it again line by line.
    struct Piece {
        struct Note {
            std::uint32_t line;  // within the piece, from 1
            std::uint16_t number;
        };
        void reset(const char* from, const char* to);

        const char* begin = nullptr;
        const char* end = nullptr;
        // The piece's positions and triangles go to its own stretch of the
        // window's scratch, sized by a counting pass over its lines: at most
        // the bounds counted (a piece that would hold more is plain no more).
        Position* positionRoom = nullptr;
        ObjIndexTriple* triangleRoom = nullptr;
        std::uint32_t positionBound = 0;
        std::uint32_t triangleBound = 0;
        std::uint32_t triangleCount = 0;
        ChunkList<ObjTriple<float>> normals;
        ChunkList<ObjPair> uvs;
        ChunkList<ObjPair> uvs2;
        // The messages of the piece's lines in line order.
        Array<Note> notes;
        Array<std::int32_t> corners;  // scratch of one face
        std::uint32_t lines = 0;
        std::uint32_t positionCount = 0;
        std::uint32_t normalCount = 0;
        std::uint32_t uvCount = 0;
        std::uint32_t uv2Count = 0;
        std::uint32_t faceLines = 0;
        // The fewest positions before the piece with which every vertex
        // index of its faces is valid.
        std::int64_t positionsNeeded = 0;
        bool plain = true;
        bool outOfMemory = false;
    };

    // The text is read in windows of this size, cut at line ends, and each
    // window in pieces of about pieceBytes, parsed side by side and merged in
    // file order, so the result does not depend on the number of threads.
    static constexpr std::uint32_t kParseWindow = 0x2000000;
    static constexpr std::uint32_t kParsePiece = 0x100000;

    ObjReader(const ObjImportOptions& options, MessageSink* sink, ProgressRecord* progress);
    ~ObjReader();
    ObjReader(const ObjReader&) = delete;
    ObjReader& operator=(const ObjReader&) = delete;

    // The whole import: the parse, then the build. The model's root, owned by
    // the caller, or null when the import fails (the reason is reported).
    SceneNode* import(const char32_t* path);

    // The parse phase. False when the import fails (the reason is reported).
    bool parse(const char32_t* path);

    // The build phase: one mesh per object with its nodes under the root.
    // Sets the error flag when a mesh cannot be made.
    void buildMeshes();
    void computeHierarchyMode();
    void buildObject(ObjObject* object);
    void fillMesh(ObjObject* object, SceneNode* parent);
    Mesh* assignMaterials(ObjObject* object, SceneNode* parent);

    void parseFace(const char* text, std::int32_t line);
    // One line (0-terminated at length) with its number.
    void parseLine(const char* s, std::uint32_t length, std::int32_t line);
    // The positions and (at most) the triangles of a piece's lines.
    static void countPiece(Piece& piece);
    static void readPiece(Piece& piece);
    // Takes a piece over in file order; lineBase counts the lines before it.
    void mergePiece(Piece& piece, std::uint32_t lineBase);
    // Parses [text, end) in pieces; lineBase moves past its lines.
    void parseWindow(char* text, char* end, std::uint32_t& lineBase, std::uint64_t windowStart);
    void selectGroup(const char* name, std::uint32_t length);
    void selectMaterial(const char* name, std::uint32_t length);
    // directory ends with its separator (or is empty); text is the argument of "mtllib".
    void loadMaterialLibrary(const char32_t* directory, std::uint32_t directoryLength, const char* text);

    // Empties the list and appends every maximal run of characters other than
    // the blank (32) between begin and end.
    static void splitWords(const char* begin, const char* end, GroupNameList& list);

    // Counts the occurrence; reports only the first ten of each number.
    bool countMessage(std::uint16_t number);
    void message(std::uint16_t number, std::int32_t line, std::int32_t severity);

    ObjImportOptions options;
    MessageSink* sink;
    ProgressRecord* progress;

    std::uint32_t positionCount = 0;
    std::uint32_t uvCount = 0;
    std::uint32_t uv2Count = 0;
    std::uint32_t normalCount = 0;

    Array<ObjObject*> objects;
    ObjObject* currentObject = nullptr;
    ObjGroup* currentGroup = nullptr;
    ObjFaceSet* currentFaceSet = nullptr;
    std::int32_t smoothingGroup = 0;
    String currentMaterial;

    ChunkList<Position> positions;
    ChunkList<ObjTriple<float>> normals;
    ChunkList<ObjPair> uvs;
    ChunkList<ObjPair> uvs2;

    // With several objects in split mode, each mesh takes a range of the
    // coordinates, so they are gathered into arrays before the build.
    Array<Position> positionArray;
    Array<ObjTriple<float>> normalArray;
    Array<ObjPair> uvArray;
    Array<ObjPair> uv2Array;

    // The model's name: the path's last component in UTF-8, empty when it
    // cannot be converted.
    String fileName;
    // Owned here until import hands it to the caller.
    GroupNode* root = nullptr;
    // The first child of the root once a library or a placeholder exists.
    GroupNode* materialsGroup = nullptr;
    // The library of placeholder materials, made on the first name that no
    // library defines.
    MaterialsNode* notFoundNode = nullptr;

    enum HierarchyMode : std::uint8_t { NoHierarchy, FirstWordHierarchy, LastWordHierarchy };
    HierarchyMode hierarchyMode = NoHierarchy;

    // How the text is cut (tests make both tiny).
    std::uint32_t parseWindowBytes = kParseWindow;
    std::uint32_t pieceBytes = kParsePiece;

    // The most vertices one mesh can hold.
    std::uint32_t vertexLimit = 0xFFFFFFFFu;

    bool singleMesh = true;
    // Set when a mesh cannot be made; the import then fails.
    bool errorFlag = false;
    bool outOfMemory = false;
    std::int32_t messageCounters[messageTotal] = {};

private:
    ObjObject* newObject();
    ObjGroup* newGroup(ObjObject* object);
    ObjFaceSet* newFaceSet(ObjGroup* group, const String& material);
    std::int32_t findFaceSet(ObjGroup* group, const char* material, std::uint32_t length);
    void chooseFaceSet(ObjGroup* group, std::uint32_t groupIndex);
    void cleanUp();
    bool backfill(ChunkList<ObjIndexTriple>& list, std::uint32_t triangles);
    // The group in force for the next count triangles of fs, stored once
    // a group other than 0 has been met there.
    bool storeSmoothingGroups(ObjFaceSet* fs, std::uint32_t count);
    bool makeMaterialsGroup();
    Material* findMaterial(const String& name);
    GroupNode* hierarchyGroup(SceneNode* parent, const String& name);
    template <class Value>
    bool gather(ChunkList<Value>& list, Array<Value>& array, const char* stage, Tag code,
                std::uint32_t total);

    // The path being parsed, for the libraries it names.
    const char32_t* path_ = nullptr;
    std::uint32_t directoryLength_ = 0;
    Array<Piece*> pieces_;
    // Where the pieces of a window put their positions and triangles: one
    // list block each, kept from window to window (its pages are touched
    // once) unless the window's pieces fill it as one run, which then goes
    // to the list as it stands.
    template <class T>
    struct WindowRoom {
        T* items = nullptr;
        std::uint32_t entries = 0;
        ~WindowRoom() { release(); }
        T* room(std::uint64_t wanted);
        T* take() {
            T* block = items;
            items = nullptr;
            entries = 0;
            return block;
        }
        void release() { ChunkList<T>::freeItems(take()); }
    };
    WindowRoom<Position> positionRoom_;
    WindowRoom<ObjIndexTriple> triangleRoom_;
    // The pieces of the window merged so far that form one run from its
    // first piece, each taken over with all it counted, and not yet copied:
    // their positions and triangles are the rooms' first stretches.
    bool runOpen_ = false;
    ObjFaceSet* runFaceSet_ = nullptr;
    std::uint32_t runPositions_ = 0;
    std::uint32_t runTriangles_ = 0;
    // Copies the open run into the lists and closes it.
    bool closeRun();
    Array<char> lineScratch_;

    // Indices of the face being read, reused from face to face.
    Array<std::int32_t> faceVertices_;
    Array<std::int32_t> faceUVs_;
    Array<std::int32_t> faceUVs2_;
    Array<std::int32_t> faceNormals_;
    NameIndex objectsByName_;
    std::uint32_t currentObjectIndex_ = 0;
    std::uint32_t currentGroupIndex_ = 0;
    std::uint32_t currentFaceSetIndex_ = 0;

    // Materials of the libraries in search order (libraries in tree order,
    // placeholders last), indexed by name; made on the first search.
    Array<Material*> materials_;
    NameIndex materialsByName_;
    bool materialsListed_ = false;
    // The libraries read in this import, by resolved path in UTF-8: a file
    // that names one library many times reads it once.
    Array<String> libraryPaths_;
    NameIndex librariesByPath_;
    // The group nodes of the hierarchy by parent and name.
    struct HierarchyEntry {
        SceneNode* parent;
        GroupNode* group;
        std::uint32_t hash;
    };
    Array<HierarchyEntry> hierarchySlots_;
    std::uint32_t hierarchyUsed_ = 0;
};

extern template class ObjReader<float>;
extern template class ObjReader<double>;
