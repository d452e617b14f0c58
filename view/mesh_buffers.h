// Buffer objects of the meshes the view draws, made once per mesh change and
// reused by every pass and frame until the mesh changes: the positions as
// floats (double coordinates converted once), the at-vertex normals and
// texture coordinates, and the triangles; and, for faces that vertex arrays
// cannot express (one normal per face, raw per-corner normals or texture
// coordinates), one unindexed buffer of three corners per face.
//
// A mesh is known to have changed when one of its arrays moved or changed
// size, or, after invalidate() (the display or the scene changed, or the
// frame preparation computed something), when the content of its arrays
// hashes differently; only then is it uploaded again. The vertex buffer and
// the index buffer are told apart: a level-of-detail step changes the
// triangles and leaves the vertex arrays as they were, so only the index
// buffer goes up again.
#pragma once

#include <cstdint>
#include <vector>

#include "model/raw_attribute_table.h"
#include "model/vector_types.h"

class MeshInterface;
class RenderState;
template <class Real>
class MeshOf;

class MeshBuffers {
public:
    // The at-vertex data of a mesh: one buffer with the positions (3 floats
    // per vertex from offset 0), then the normals and the texture
    // coordinates when the mesh has them; the triangles in a second buffer.
    struct VertexData {
        std::uint32_t vertexBuffer = 0;
        std::uint32_t indexBuffer = 0;
        std::uint32_t normalType = 0;  // GL_FLOAT or GL_BYTE; 0 without normals
        std::uintptr_t normalOffset = 0;
        bool hasUVs = false;
        std::uintptr_t uvOffset = 0;
    };
    // What the per-corner data are made from. Normals: one per face from
    // faceNormals, else one per corner from rawNormals, else none. Texture
    // coordinates: one per corner from rawUVs, else the corner's vertex's
    // from vertexUVs, else none. A corner without a raw value keeps the
    // previous corner's, as immediate mode would.
    struct CornerSource {
        const Vec3f* faceNormals = nullptr;
        const RawAttributeTable<Vec3f>* rawNormals = nullptr;
        const RawAttributeTable<Vec2f>* rawUVs = nullptr;
        const float* vertexUVs = nullptr;
    };
    // Three corners per face slot, in face order: positions (3 floats) from
    // offset 0, then normals (3 floats) and texture coordinates (2 floats).
    struct CornerData {
        std::uint32_t buffer = 0;
        bool hasNormals = false;
        std::uintptr_t normalOffset = 0;
        bool hasUVs = false;
        std::uintptr_t uvOffset = 0;
    };

    MeshBuffers() = default;
    MeshBuffers(const MeshBuffers&) = delete;
    MeshBuffers& operator=(const MeshBuffers&) = delete;

    // The GL table has the buffer entry points.
    static bool available();

    // The buffers of the mesh, uploaded anew when it changed; null when none
    // can be made (no entry points, an empty mesh, too large, no memory).
    const VertexData* vertexData(RenderState& state, MeshInterface& mesh);
    template <class Real>
    const CornerData* cornerData(RenderState& state, MeshOf<Real>& mesh, const CornerSource& source);

    // The next use of every mesh compares its content with what was uploaded.
    void invalidate() { ++revision_; }
    // Counts the frame; buffers of meshes left undrawn for many frames go.
    void endFrame();
    // Deletes every buffer (the context must be current).
    void release();
    // Forgets every buffer without deleting it (its context is gone).
    void forget() { entries_.clear(); }

    std::size_t meshCount() const { return entries_.size(); }
    // Uploads made since construction, for tests and benchmarks.
    std::uint64_t uploads() const { return uploads_; }

private:
    struct Key {
        const void* a[6] = {};
        std::uint64_t n[4] = {};
        bool operator==(const Key& o) const;
    };
    struct Entry {
        const void* mesh = nullptr;
        std::uint32_t lastFrame = 0;
        // At-vertex buffers: the vertex arrays and the triangles, each with
        // its own key and hash.
        Key vertexKey;
        Key indexKey;
        std::uint32_t vertexRevision = 0;
        std::uint64_t vertexHash = 0;
        std::uint64_t indexHash = 0;
        bool vertexValid = false;
        VertexData vertex;
        // Per-corner buffer.
        Key cornerKey;
        std::uint32_t cornerRevision = 0;
        std::uint64_t cornerHash = 0;
        bool cornerValid = false;
        CornerData corner;
    };

    Entry* entryFor(const void* mesh);
    void deleteBuffers(Entry& e);

    std::vector<Entry> entries_;
    std::uint32_t revision_ = 1;
    std::uint32_t frame_ = 0;
    std::uint64_t uploads_ = 0;
};
