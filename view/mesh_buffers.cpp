// Buffer objects of the drawn meshes: what is uploaded, when it is uploaded
// again, and the hash that tells a changed mesh from an unchanged one.
#include <GL/glew.h>

#include "view/mesh_buffers.h"

#include <cstring>

#include "model/mesh.h"
#include "runtime/array.h"
#include "view/gl_functions.h"
#include "view/render_state.h"

namespace {

// Frames a mesh may stay undrawn before its buffers are deleted.
constexpr std::uint32_t kIdleFrames = 600;
// Buffers larger than this are not made (the arrays are drawn from memory).
constexpr std::uint64_t kMaxFloats = 0x7FFFFFFFull / sizeof(float);

// Four interleaved multiply-rotate lanes over 8-byte words: a few
// milliseconds for the arrays of a million triangles.
class Hasher {
public:
    // Whole 32-byte blocks feed the four lanes side by side, leftover 8-byte words go to lane 0,
    // and the last 0 to 7 bytes go to lane 1. For 45 bytes that is one block, one word and a
    // 5-byte tail. Words are copied out with memcpy, so the data need no particular alignment.
    void add(const void* data, std::size_t bytes) {
        const auto* p = static_cast<const unsigned char*>(data);
        // A null array leaves a mark of its own, so adding it is not the same as leaving it out.
        if (!p) {
            mix(0, 0x9e3779b97f4a7c15ull);
            return;
        }
        std::size_t i = 0;
        for (; i + 32 <= bytes; i += 32) {
            std::uint64_t w[4];
            std::memcpy(w, p + i, 32);
            for (int k = 0; k < 4; ++k)
                mix(k, w[k]);
        }
        for (; i + 8 <= bytes; i += 8) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            mix(0, w);
        }
        // The tail is padded with zeros and combined with the byte count, so that trailing zero
        // bytes and a shorter array can be told apart. This step runs even when no bytes are left
        // over.
        std::uint64_t tail = 0;
        std::memcpy(&tail, p + i, bytes - i);
        mix(1, tail ^ bytes);
    }
    std::uint64_t value() const {
        // Folding the lanes in order makes the result depend on which lane holds which value; the
        // last shift brings high bits down into the low ones.
        std::uint64_t h = lanes_[0];
        for (int k = 1; k < 4; ++k)
            h = (h ^ lanes_[k]) * 0x9fb21c651e98df25ull;
        return h ^ (h >> 29);
    }

private:
    // Both multipliers are odd and the rotation loses no bits, so the step is reversible for a
    // given lane state: changing a single input word is certain to change its lane.
    void mix(int k, std::uint64_t w) {
        std::uint64_t h = lanes_[k] ^ (w * 0xc2b2ae3d27d4eb4full);
        h = (h << 31) | (h >> 33);
        lanes_[k] = h * 0x9e3779b97f4a7c15ull;
    }
    std::uint64_t lanes_[4] = {1, 2, 3, 4};
};

// Size of the normals of a vertex as the mesh publishes them.
std::size_t normalBytes(std::uint32_t glType) {
    // Byte normals are packed at 3 bytes without padding and float normals take 12, so 5 vertices
    // need 15 or 60 bytes.
    return glType == GL_BYTE ? 3 : 3 * sizeof(float);
}

// Adds 3 and clears the two low bits: 75 becomes 76, and 76 stays 76.
std::uintptr_t alignedTo4(std::uintptr_t n) {
    return (n + 3) & ~std::uintptr_t(3);
}

}  // namespace

// Compares addresses and sizes, not the content of the arrays. An array edited in place keeps its
// key, and only the hash can show the change.
bool MeshBuffers::Key::operator==(const Key& o) const {
    for (int i = 0; i < 6; ++i)
        if (a[i] != o.a[i])
            return false;
    for (int i = 0; i < 4; ++i)
        if (n[i] != o.n[i])
            return false;
    return true;
}

bool MeshBuffers::available() {
    const GLFunctions& f = gl();
    return f.GenBuffers && f.DeleteBuffers && f.BindBuffer && f.BufferData;
}

// The mesh address serves as identity and is not dereferenced. Each lookup marks the entry as used
// in this frame, which puts off its deletion by endFrame(). The pointer leads into a vector, so
// adding another mesh or ending the frame can invalidate it, and with it the data pointers handed
// out by vertexData() and cornerData().
MeshBuffers::Entry* MeshBuffers::entryFor(const void* mesh) {
    for (Entry& e : entries_)
        if (e.mesh == mesh) {
            e.lastFrame = frame_;
            return &e;
        }
    Entry e;
    e.mesh = mesh;
    e.lastFrame = frame_;
    entries_.push_back(e);
    return &entries_.back();
}

// Name 0 stands for a buffer that was not made and is skipped. Resetting the data and both flags
// keeps a later request from reusing a deleted name.
void MeshBuffers::deleteBuffers(Entry& e) {
    GLuint names[3] = {e.vertex.vertexBuffer, e.vertex.indexBuffer, e.corner.buffer};
    for (GLuint name : names)
        if (name)
            gl().DeleteBuffers(1, &name);
    e.vertex = VertexData();
    e.corner = CornerData();
    e.vertexValid = e.cornerValid = false;
}

void MeshBuffers::endFrame() {
    ++frame_;
    for (std::size_t i = 0; i < entries_.size();) {
        // The unsigned difference stays right when the frame counter wraps. A mesh last used in
        // frame 100 is kept at frame 700 and dropped at 701.
        if (frame_ - entries_[i].lastFrame > kIdleFrames) {
            deleteBuffers(entries_[i]);
            // The last entry fills the gap, and the index stays put so that the moved entry is
            // tested next. The order of the entries carries no meaning.
            entries_[i] = entries_.back();
            entries_.pop_back();
        } else {
            ++i;
        }
    }
}

void MeshBuffers::release() {
    if (available())
        for (Entry& e : entries_)
            deleteBuffers(e);
    entries_.clear();
}

namespace {

// Uploads bytes into the named buffer (made when 0) bound to target.
GLuint upload(RenderState& state, GLenum target, GLuint name, const void* data, std::uint64_t bytes) {
    // An existing name is reused, since BufferData replaces the whole store and the new content
    // may have another size. A return of 0 means that no name could be made.
    if (!name)
        gl().GenBuffers(1, &name);
    if (!name)
        return 0;
    if (target == GL_ARRAY_BUFFER)
        state.bindArrayBuffer(name);
    else
        state.bindElementBuffer(name);
    gl().BufferData(target, static_cast<GLsizeiptr>(bytes), data, GL_STATIC_DRAW);
    return name;
}

}  // namespace

// Goes through tests of rising cost: equal keys at an unchanged revision return at once, equal
// keys after invalidate() are settled by hashing, and an upload follows only when a key or hash
// differs.
const MeshBuffers::VertexData* MeshBuffers::vertexData(RenderState& state, MeshInterface& mesh) {
    if (!available() || !mesh.hasCompactFaces())
        return nullptr;
    const std::uint32_t vertices = mesh.vertexCount();
    const std::uint32_t corners = mesh.cornerCount();
    const void* positions = mesh.positions();
    const std::uint32_t* triangles = mesh.triangles();
    // Eight floats per vertex is the largest layout: 3 for the position, 3 for the normal and 2
    // for the texture coordinates. The limit also keeps the later casts of the size to 32 bits
    // from losing anything.
    if (vertices == 0 || corners == 0 || !positions || !triangles ||
        std::uint64_t(vertices) * 8 > kMaxFloats || corners > kMaxFloats)
        return nullptr;
    const bool doubles = mesh.positionType == Float64Data;
    const void* normals = mesh.vertexNormals();
    const std::uint32_t normalType = normals ? RenderState::componentType(mesh.vertexNormalFormat()) : 0;
    // Normals of another component type are left out of the key, the hash and the buffer, as if
    // the mesh had none.
    const bool usableNormals = normalType == GL_FLOAT || normalType == GL_BYTE;
    const float* uvs = mesh.vertexUVs();

    Key key;
    // Slot 1 of both arrays is left empty here and filled in indexKey instead, so replaced
    // triangles do not disturb the vertex key.
    key.a[0] = positions;
    key.a[2] = usableNormals ? normals : nullptr;
    key.a[3] = uvs;
    key.n[0] = vertices;
    key.n[2] = usableNormals ? normalType : 0;
    key.n[3] = mesh.positionType;
    Key indexKey;
    indexKey.a[1] = triangles;
    indexKey.n[1] = corners;

    Entry& e = *entryFor(&mesh);
    const bool vertexKeyKept = e.vertexValid && e.vertexKey == key;
    const bool indexKeyKept = e.vertexValid && e.indexKey == indexKey;
    // An in-place edit goes unnoticed here until invalidate() raises the revision.
    if (vertexKeyKept && indexKeyKept && e.vertexRevision == revision_)
        return &e.vertex;

    const std::size_t positionBytes = std::size_t(vertices) * 3 * (doubles ? sizeof(double) : sizeof(float));
    const std::size_t nBytes = usableNormals ? std::size_t(vertices) * normalBytes(normalType) : 0;
    const std::size_t uvBytes = uvs ? std::size_t(vertices) * 2 * sizeof(float) : 0;
    Hasher vertexHash, indexHash;
    vertexHash.add(positions, positionBytes);
    if (usableNormals)
        vertexHash.add(normals, nBytes);
    if (uvs)
        vertexHash.add(uvs, uvBytes);
    indexHash.add(triangles, std::size_t(corners) * sizeof(std::uint32_t));
    const std::uint64_t h = vertexHash.value();
    const std::uint64_t hi = indexHash.value();
    // Equal content is not enough: an array that moved fails the key test and is uploaded again
    // even if its hash is the same.
    const bool vertexSame = vertexKeyKept && e.vertexHash == h;
    const bool indexSame = indexKeyKept && e.indexHash == hi;
    if (vertexSame && indexSame) {
        // Recording the revision lets further requests skip the hashing until the next
        // invalidate().
        e.vertexRevision = revision_;
        return &e.vertex;
    }

    // Starting from the old data keeps both buffer names, so the unchanged half stays in use and
    // the changed half is refilled under its old name.
    VertexData d = e.vertex;
    if (!vertexSame) {
        // positions | normals (aligned to 4 bytes) | texture coordinates
        const std::uintptr_t floatPositionBytes = std::uintptr_t(vertices) * 3 * sizeof(float);
        d.normalType = usableNormals ? normalType : 0;
        d.normalOffset = floatPositionBytes;
        d.hasUVs = uvs != nullptr;
        // With 5 vertices, byte normals and texture coordinates, the positions take bytes 0 to 59,
        // the normals 60 to 74, and the texture coordinates start at 76. The total is 116 bytes,
        // or 29 floats.
        d.uvOffset = alignedTo4(d.normalOffset + nBytes);
        const std::uintptr_t total = d.uvOffset + uvBytes;
        Array<float> scratch;
        if (!scratch.resize(static_cast<std::uint32_t>(total / sizeof(float)))) {
            // The entry still holds its old buffer names, so a later attempt can refill them and
            // deleteBuffers() can free them.
            e.vertexValid = false;
            return nullptr;
        }
        unsigned char* out = reinterpret_cast<unsigned char*>(scratch.data());
        if (doubles) {
            const double* p = static_cast<const double*>(positions);
            float* q = scratch.data();
            for (std::size_t i = 0; i < std::size_t(vertices) * 3; ++i)
                q[i] = static_cast<float>(p[i]);
        } else {
            std::memcpy(out, positions, positionBytes);
        }
        if (usableNormals)
            std::memcpy(out + d.normalOffset, normals, nBytes);
        if (uvs)
            std::memcpy(out + d.uvOffset, uvs, uvBytes);
        d.vertexBuffer = upload(state, GL_ARRAY_BUFFER, d.vertexBuffer, out, total);
    }
    if (!indexSame)
        d.indexBuffer =
            upload(state, GL_ELEMENT_ARRAY_BUFFER, d.indexBuffer, triangles, std::uint64_t(corners) * 4);
    // Counts once per call, even when both the vertex and the index buffer went up.
    ++uploads_;
    e.vertex = d;
    e.vertexKey = key;
    e.indexKey = indexKey;
    e.vertexHash = h;
    e.indexHash = hi;
    e.vertexRevision = revision_;
    // Both buffers are needed for an indexed draw. If one is missing, the name of the other is
    // still stored, so it is not lost.
    e.vertexValid = d.vertexBuffer && d.indexBuffer;
    return e.vertexValid ? &e.vertex : nullptr;
}

// Expands indexed faces into separate corners, because one vertex may need different normals or
// texture coordinates in different faces. The change tests follow the same steps as in
// vertexData(), with a single key and hash for the whole buffer.
template <class Real>
const MeshBuffers::CornerData* MeshBuffers::cornerData(RenderState& state, MeshOf<Real>& mesh,
                                                       const CornerSource& source) {
    const MeshGeometry<Real>& g = mesh.geometry;
    if (!available() || !mesh.hasCompactFaces() || g.vertexCount == 0 || g.faceSlotCount == 0)
        return nullptr;
    const std::uint64_t corners = 3ull * g.faceSlotCount;
    if (corners * 8 > kMaxFloats || g.cornerVertex.count() < corners)
        return nullptr;
    // A source that is overruled is set to null here, so changes to it cause no upload.
    const Vec3f* faceNormals = source.faceNormals;
    const RawAttributeTable<Vec3f>* rawNormals = faceNormals ? nullptr : source.rawNormals;
    const RawAttributeTable<Vec2f>* rawUVs = source.rawUVs;
    const float* vertexUVs = rawUVs ? nullptr : source.vertexUVs;

    Key key;
    key.a[0] = g.positions.data();
    key.a[1] = g.cornerVertex.data();
    key.a[2] = faceNormals;
    key.a[3] = rawNormals ? static_cast<const void*>(rawNormals->values.data()) : nullptr;
    key.a[4] = rawUVs ? static_cast<const void*>(rawUVs->values.data()) : nullptr;
    key.a[5] = vertexUVs;
    key.n[0] = g.vertexCount;
    key.n[1] = corners;
    // Bit 32 tells an empty table from an absent one: 12 values give 0x10000000C, an empty table
    // 0x100000000, and no table 0.
    key.n[2] = (rawNormals ? rawNormals->values.count() : 0) | (std::uint64_t(rawNormals != nullptr) << 32);
    key.n[3] = (rawUVs ? rawUVs->values.count() : 0) | (std::uint64_t(rawUVs != nullptr) << 32);

    Entry& e = *entryFor(&mesh);
    if (e.cornerValid && e.cornerKey == key && e.cornerRevision == revision_)
        return &e.corner;

    const std::uint32_t* cv = g.cornerVertex.data();
    Hasher hash;
    hash.add(g.positions.data(), std::size_t(g.vertexCount) * sizeof(g.positions[0]));
    hash.add(cv, std::size_t(corners) * sizeof(std::uint32_t));
    if (faceNormals)
        hash.add(faceNormals, std::size_t(g.faceSlotCount) * sizeof(Vec3f));
    // The per-corner index is hashed along with the values, because pointing a corner at another
    // value changes the picture while the values stay the same.
    auto hashRaw = [&](auto* table) {
        if (!table)
            return;
        hash.add(table->values.data(), std::size_t(table->values.count()) * sizeof(table->values[0]));
        hash.add(table->index.template as<std::uint32_t>(), std::size_t(corners) * sizeof(std::uint32_t));
    };
    hashRaw(rawNormals);
    hashRaw(rawUVs);
    if (vertexUVs)
        hash.add(vertexUVs, std::size_t(g.vertexCount) * 2 * sizeof(float));
    const std::uint64_t h = hash.value();
    if (e.cornerValid && e.cornerKey == key && e.cornerHash == h) {
        e.cornerRevision = revision_;
        return &e.corner;
    }

    const bool normals = faceNormals || rawNormals;
    const bool uvs = rawUVs || vertexUVs;
    CornerData d;
    d.buffer = e.corner.buffer;
    d.hasNormals = normals;
    d.normalOffset = std::uintptr_t(corners) * 3 * sizeof(float);
    d.hasUVs = uvs;
    // Two faces make 6 corners: positions fill bytes 0 to 71, normals 72 to 143, and texture
    // coordinates start at 144. Without normals they start at 72.
    d.uvOffset = d.normalOffset + (normals ? std::uintptr_t(corners) * 3 * sizeof(float) : 0);
    const std::uint64_t floats = corners * (3 + (normals ? 3 : 0) + (uvs ? 2 : 0));
    Array<float> scratch;
    if (!scratch.resize(static_cast<std::uint32_t>(floats))) {
        e.cornerValid = false;
        return nullptr;
    }
    float* p = scratch.data();
    float* n = p + corners * 3;
    float* t = p + d.uvOffset / sizeof(float);
    // Declared outside the loop so that a corner without a raw value repeats the one before it.
    // Corners ahead of the first value get the normal (0, 0, 1) and texture coordinates (0, 0).
    float normal[3] = {0, 0, 1};
    float uv[2] = {0, 0};
    for (std::uint64_t c = 0; c < corners; ++c) {
        std::uint32_t v = cv[c];
        if (v >= g.vertexCount)
            v = 0;  // a corner of a freed face cannot occur in compact faces; keep the read in bounds
        const auto& q = g.positions[v];
        p[3 * c] = static_cast<float>(q.x);
        p[3 * c + 1] = static_cast<float>(q.y);
        p[3 * c + 2] = static_cast<float>(q.z);
        if (faceNormals) {
            // Corners 3, 4 and 5 all read the normal of face 1.
            const Vec3f& f = faceNormals[c / 3];
            normal[0] = f.x, normal[1] = f.y, normal[2] = f.z;
        } else if (rawNormals) {
            const std::uint32_t i = rawNormals->valueIndex(static_cast<std::uint32_t>(c));
            if (i != kNoIndex) {
                const Vec3f& r = rawNormals->values[i];
                normal[0] = r.x, normal[1] = r.y, normal[2] = r.z;
            }
        }
        if (normals)
            std::memcpy(n + 3 * c, normal, sizeof(normal));
        if (rawUVs) {
            const std::uint32_t i = rawUVs->valueIndex(static_cast<std::uint32_t>(c));
            if (i != kNoIndex)
                uv[0] = rawUVs->values[i].x, uv[1] = rawUVs->values[i].y;
        } else if (vertexUVs) {
            uv[0] = vertexUVs[2 * std::size_t(v)], uv[1] = vertexUVs[2 * std::size_t(v) + 1];
        }
        if (uvs)
            std::memcpy(t + 2 * c, uv, sizeof(uv));
    }
    d.buffer = upload(state, GL_ARRAY_BUFFER, d.buffer, p, floats * sizeof(float));
    ++uploads_;
    e.corner = d;
    e.cornerKey = key;
    e.cornerHash = h;
    e.cornerRevision = revision_;
    // Without a buffer the result is null, and the next request tries again because the entry is
    // not valid.
    e.cornerValid = d.buffer != 0;
    return e.cornerValid ? &e.corner : nullptr;
}

// The template is defined in this source file, so other files can link only to the instances named
// here.
template const MeshBuffers::CornerData* MeshBuffers::cornerData(RenderState&, MeshOf<float>&,
                                                                const CornerSource&);
template const MeshBuffers::CornerData* MeshBuffers::cornerData(RenderState&, MeshOf<double>&,
                                                                const CornerSource&);
