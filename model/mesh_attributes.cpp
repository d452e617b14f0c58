// The mesh's at-vertex normals and texture coordinates and its raw attribute
// tables: see mesh.h.
#include "model/mesh.h"
#include "model/mesh_tags.h"

// ---- Normals and texture coordinates ----

template <class Real>
bool MeshOf<Real>::hasVertexNormalsOrUVs() const {
    // Either channel is enough. The second texture-coordinate set and a byte-normal channel do not
    // count here, so a mesh with just those answers false.
    return hasChannel(geometry.vertexChannels, kTagNormals) || hasChannel(geometry.vertexChannels, kTagUVs);
}

template <class Real>
bool MeshOf<Real>::hasVertexNormals() const {
    return hasChannel(geometry.vertexChannels, kTagNormals);
}

// Creates the normals channel and fills it from n source vectors spaced stride bytes apart. It
// does not overwrite: a mesh that already has float or byte normals is refused, so a caller
// replacing normals goes through removeVertexNormals first. The count must match the vertex count
// exactly, whereas setUVChannel also takes a longer array.
template <class Real>
bool MeshOf<Real>::setVertexNormals(const float* normals, std::uint32_t n, std::uint32_t stride) {
    if (!normals || n != geometry.vertexCount || hasChannel(geometry.vertexChannels, kTagNormals) ||
        hasChannel(geometry.vertexChannels, kTagByteNormals))
        return false;
    // Every argument check comes before this call, so a refused call leaves the channels and flags
    // as they were. The template keyword is needed because the type of geometry depends on Real.
    if (!geometry.vertexChannels.template createDefaulted<Vec3f>(geometry.normals, kTagNormals,
                                                                 Vec3f{0, 0, 0}))
        return false;
    Vec3f* out = channelData<Vec3f>(geometry.vertexChannels, kTagNormals);
    // A stride below 12 bytes, the size of three floats, is raised to 12, so 0 means tightly
    // packed. With stride 0 vertex 2 is read at byte 24; with stride 32, as in an interleaved
    // buffer, at byte 64.
    const std::size_t step = stride > 12 ? stride : 12;
    // Walked as bytes because the stride need not be a multiple of the vector size.
    const char* at = reinterpret_cast<const char*>(normals);
    for (std::uint32_t i = 0; i < n; ++i, at += step) {
        const float* p = reinterpret_cast<const float*>(at);
        out[i] = Vec3f{p[0], p[1], p[2]};
    }
    // An edit masks the flag word down to the KeptByEdits bits, which marks data derived from the
    // old attributes as out of date. Every successful per-vertex setter and remover here does the
    // same, and the failure paths return before reaching it.
    geometry.flags &= MeshGeometryBase::KeptByEdits;
    return true;
}

// Copies one normal out. On an index past the last vertex or a missing channel it returns false
// and leaves xyz unwritten, so the caller has to test the result before using the values.
template <class Real>
bool MeshOf<Real>::getVertexNormal(std::uint32_t i, float* xyz) const {
    if (i >= geometry.vertexCount || !hasChannel(geometry.vertexChannels, kTagNormals))
        return false;
    const Vec3f& n = channelData<Vec3f>(geometry.vertexChannels, kTagNormals)[i];
    xyz[0] = n.x;
    xyz[1] = n.y;
    xyz[2] = n.z;
    return true;
}

// Overwrites one normal in an existing channel and does not create one; setVertexNormals has to
// come first. A mesh that also carries byte normals is refused, although getVertexNormal still
// reads from such a mesh.
template <class Real>
bool MeshOf<Real>::setVertexNormal(std::uint32_t i, const float* xyz) {
    if (i >= geometry.vertexCount || !hasChannel(geometry.vertexChannels, kTagNormals) ||
        hasChannel(geometry.vertexChannels, kTagByteNormals))
        return false;
    channelData<Vec3f>(geometry.vertexChannels, kTagNormals)[i] = Vec3f{xyz[0], xyz[1], xyz[2]};
    geometry.flags &= MeshGeometryBase::KeptByEdits;
    return true;
}

// Returns false when there was no channel to remove, and in that case the flags stay as they are.
template <class Real>
bool MeshOf<Real>::removeVertexNormals() {
    if (!removeChannel(geometry.vertexChannels, kTagNormals))
        return false;
    // The computed-normals bit goes with the channel.
    geometry.flags &= MeshGeometryBase::KeptByEdits & ~std::uint32_t(MeshGeometryBase::VertexNormals);
    return true;
}

namespace {

// The two texture-coordinate sets differ only in their tag and handle.
bool setUVChannel(MeshGeometryBase& geometry, ChannelHandle& handle, Tag tag, const float* uvs,
                  std::uint32_t n, std::uint32_t stride) {
    // Taken once, so the size check and the copy loop use the same bound.
    const std::uint32_t vertices = geometry.vertexCount;
    // Extra source entries are accepted and ignored. For 100 vertices, n = 120 copies the first
    // 100 pairs, while n = 90 fails before a channel is created. An existing channel is refused,
    // as with the normals.
    if (!uvs || n < vertices || hasChannel(geometry.vertexChannels, tag))
        return false;
    if (!geometry.vertexChannels.createDefaulted<Vec2f>(handle, tag, Vec2f{0, 0}))
        return false;
    Vec2f* out = channelData<Vec2f>(geometry.vertexChannels, tag);
    // The smallest step is 8 bytes, two floats. A stride of 0 puts vertex 3 at byte 24; a stride
    // of 20 puts it at byte 60.
    const std::size_t step = stride > 8 ? stride : 8;
    const char* at = reinterpret_cast<const char*>(uvs);
    for (std::uint32_t i = 0; i < vertices; ++i, at += step) {
        const float* p = reinterpret_cast<const float*>(at);
        out[i] = Vec2f{p[0], p[1]};
    }
    geometry.flags &= MeshGeometryBase::KeptByEdits;
    return true;
}

// Takes the precision-free base and a tag, so one function serves both coordinate types and both
// texture-coordinate sets. uv is written only on success.
bool getUV(const MeshGeometryBase& geometry, Tag tag, std::uint32_t i, float* uv) {
    if (i >= geometry.vertexCount || !hasChannel(geometry.vertexChannels, tag))
        return false;
    const Vec2f& value = channelData<Vec2f>(geometry.vertexChannels, tag)[i];
    uv[0] = value.x;
    uv[1] = value.y;
    return true;
}

// Needs the channel to exist already and changes one entry in place. The flags are masked even if
// the new value equals the old one, since the two are not compared.
bool setUV(MeshGeometryBase& geometry, Tag tag, std::uint32_t i, const float* uv) {
    if (i >= geometry.vertexCount || !hasChannel(geometry.vertexChannels, tag))
        return false;
    channelData<Vec2f>(geometry.vertexChannels, tag)[i] = Vec2f{uv[0], uv[1]};
    geometry.flags &= MeshGeometryBase::KeptByEdits;
    return true;
}

// The flags are masked only when a channel really went, so removing an absent set leaves derived
// data valid.
bool removeUVs(MeshGeometryBase& geometry, Tag tag) {
    if (!removeChannel(geometry.vertexChannels, tag))
        return false;
    geometry.flags &= MeshGeometryBase::KeptByEdits;
    return true;
}

}  // namespace

template <class Real>
bool MeshOf<Real>::hasVertexUVs() const {
    return hasChannel(geometry.vertexChannels, kTagUVs);
}

template <class Real>
bool MeshOf<Real>::setVertexUVs(const float* uvs, std::uint32_t n, std::uint32_t stride) {
    // The handle and the tag have to name the same set: the handle is what the new channel is
    // created through, and the tag is what later lookups use. Pairing geometry.uvs with the tag of
    // the second set would leave the two out of step.
    return setUVChannel(geometry, geometry.uvs, kTagUVs, uvs, n, stride);
}

template <class Real>
bool MeshOf<Real>::getVertexUV(std::uint32_t i, float* uv) const {
    return getUV(geometry, kTagUVs, i, uv);
}

template <class Real>
bool MeshOf<Real>::setVertexUV(std::uint32_t i, const float* uv) {
    return setUV(geometry, kTagUVs, i, uv);
}

template <class Real>
bool MeshOf<Real>::removeVertexUVs() {
    return removeUVs(geometry, kTagUVs);
}

template <class Real>
bool MeshOf<Real>::hasVertexUV2s() const {
    return hasChannel(geometry.vertexChannels, kTagUV2s);
}

template <class Real>
bool MeshOf<Real>::setVertexUV2s(const float* uvs, std::uint32_t n, std::uint32_t stride) {
    // Same path as the first set, with the handle and tag of the second. The two sets are
    // independent, so either can be present without the other.
    return setUVChannel(geometry, geometry.uv2s, kTagUV2s, uvs, n, stride);
}

template <class Real>
bool MeshOf<Real>::getVertexUV2(std::uint32_t i, float* uv) const {
    return getUV(geometry, kTagUV2s, i, uv);
}

template <class Real>
bool MeshOf<Real>::setVertexUV2(std::uint32_t i, const float* uv) {
    return setUV(geometry, kTagUV2s, i, uv);
}

template <class Real>
bool MeshOf<Real>::removeVertexUV2s() {
    return removeUVs(geometry, kTagUV2s);
}

// ---- Raw attribute tables ----

namespace {

// The three raw tables share their operations; they differ in the value
// type, the table pointer, how the table is made and dropped, and whether
// dropping clears the derived-data flags.
template <class Value>
struct RawAccess {
    // A reference to the geometry's own pointer, not a copy. When ensureTable creates the table
    // through the geometry, the new pointer is visible here at once, which addRawValues and
    // addRawValue depend on when they dereference it right afterwards.
    RawAttributeTable<Value>*& table;
    bool (MeshGeometryBase::*create)(std::uint32_t);
    void (MeshGeometryBase::*drop)();
};

// The number of floats in a value: a Vec3f of 12 bytes gives 3, a Vec2f of 8 bytes gives 2. This
// holds only for types made of nothing but floats without padding, and getRawValue relies on the
// same layout.
template <class Value>
constexpr std::uint32_t kComponents = sizeof(Value) / sizeof(float);

template <class Value>
Value valueFrom(const float* p) {
    // The branch has to be decided at compile time: a two-component type has no initialiser for a
    // third float, so the unused branch must be discarded, not merely skipped at run time.
    if constexpr (kComponents<Value> == 3)
        return Value{p[0], p[1], p[2]};
    else
        return Value{p[0], p[1]};
}

// True when the table exists after the call. An existing table is left alone and the hint ignored;
// the hint matters only when the table is made here.
template <class Value>
bool ensureTable(MeshGeometryBase& g, const RawAccess<Value>& raw, std::uint32_t hint) {
    return raw.table || (g.*raw.create)(hint);
}

// Appends up to n values and returns how many went in, which can be fewer than n. The caller has
// to compare the result with n to notice a partial run. Null values or a table that cannot be made
// give 0. With n = 0 and a non-null pointer, the table is still created and stays empty.
template <class Value>
std::uint32_t addRawValues(MeshGeometryBase& g, const RawAccess<Value>& raw, const float* values,
                           std::uint32_t n) {
    if (!values || !ensureTable(g, raw, n))
        return 0;
    Array<Value>& list = raw.table->values;
    // The room left before the 32-bit count would reach its maximum, which keeps every index and
    // the count itself representable. With 0xFFFFFFFE values stored, the room is 1, so a request
    // for 5 is cut to 1.
    const std::uint32_t room = 0xFFFFFFFFu - list.count();
    const std::uint32_t want = n < room ? n : room;
    // Reserved first; when the whole run cannot be had, as many as fit are appended.
    list.reserve(list.count() + want);
    std::uint32_t added = 0;
    for (; added < want; ++added) {
        // The offset is computed as size_t because components times index can pass 32 bits: value
        // 1,500,000,000 of a three-component table starts at float 4,500,000,000, which a 32-bit
        // product would wrap.
        if (!list.append(valueFrom<Value>(values + kComponents<Value> * static_cast<std::size_t>(added))))
            break;
    }
    // A partial run is still an edit, so a single appended value is enough to mask the flags. If
    // nothing was appended, the derived data still matches.
    if (added)
        g.flags &= MeshGeometryBase::KeptByEdits;
    return added;
}

// Appends one value, making the table on first use, and reports its position: the first value of
// an empty table gets index 0, the next 1. That index is what the setFace...Indices methods take.
// index is written only on success, where it must not be null; value has to hold as many floats as
// the type has components.
template <class Value>
bool addRawValue(MeshGeometryBase& g, const RawAccess<Value>& raw, const float* value, std::uint32_t* index) {
    if (!ensureTable(g, raw, 0))
        return false;
    Array<Value>& list = raw.table->values;
    const std::uint32_t at = list.count();
    // At the maximum count one more value would wrap the counter, so the append is refused before
    // it is tried.
    if (at == 0xFFFFFFFFu || !list.append(valueFrom<Value>(value)))
        return false;
    *index = at;
    g.flags &= MeshGeometryBase::KeptByEdits;
    return true;
}

// Reads one value as consecutive floats into out, which must have room for all its components. A
// missing table counts as an index out of range and gives false.
template <class Value>
bool getRawValue(const RawAttributeTable<Value>* table, std::uint32_t i, float* out) {
    if (!table || i >= table->values.count())
        return false;
    const float* p = reinterpret_cast<const float*>(&table->values[i]);
    for (std::uint32_t k = 0; k < kComponents<Value>; ++k)
        out[k] = p[k];
    return true;
}

// Points the three corners of face f at values of the table. The values have to be added before
// the indices, since each index is checked against the present count. All checks precede the first
// write, so a face is changed completely or not at all.
template <class Value>
bool setFaceIndices(MeshGeometryBase& g, const RawAttributeTable<Value>* table, std::uint32_t f,
                    const std::uint32_t (&i)[3]) {
    if (!table || f >= g.faceCount)
        return false;
    const std::uint32_t count = table->values.count();
    if (i[0] >= count || i[1] >= count || i[2] >= count)
        return false;
    // The table is const here but its index entries are written through this pointer. It can be
    // null, which counts as failure.
    std::uint32_t* entries = table->index.template as<std::uint32_t>();
    if (!entries)
        return false;
    // Three entries per face in corner order: face 4 owns entries 12, 13 and 14.
    for (std::uint32_t k = 0; k < 3; ++k)
        entries[3 * f + k] = i[k];
    g.flags &= MeshGeometryBase::KeptByEdits;
    return true;
}

// The reverse of setFaceIndices. The entries are returned as stored, without comparing them with
// the value count, and the outputs are written only when the table, the face and the index entries
// are all there.
template <class Value>
bool getFaceIndices(const MeshGeometryBase& g, const RawAttributeTable<Value>* table, std::uint32_t f,
                    std::uint32_t* i0, std::uint32_t* i1, std::uint32_t* i2) {
    if (!table || f >= g.faceCount)
        return false;
    const std::uint32_t* entries = table->index.template as<std::uint32_t>();
    if (!entries)
        return false;
    *i0 = entries[3 * f];
    *i1 = entries[3 * f + 1];
    *i2 = entries[3 * f + 2];
    return true;
}

}  // namespace

// Declares a local named after kind, for instance normalAccess, that bundles the table pointer
// with its create and drop functions. It names geometry directly, so it works only inside a member
// of MeshOf, and the caller supplies the closing semicolon.
#define DECIMORA_RAW_ACCESS(kind, Value, member, createFn, dropFn)              \
    RawAccess<Value> kind##Access {                                             \
        geometry.member, &MeshGeometryBase::createFn, &MeshGeometryBase::dropFn \
    }

// The second raw texture-coordinate table is not counted, in line with hasVertexNormalsOrUVs.
template <class Real>
bool MeshOf<Real>::hasRawNormalsOrUVs() const {
    return geometry.rawNormals || geometry.rawUVs;
}

template <class Real>
bool MeshOf<Real>::hasRawNormals() const {
    return geometry.rawNormals != nullptr;
}

template <class Real>
std::uint32_t MeshOf<Real>::addRawNormals(const float* xyz, std::uint32_t n) {
    DECIMORA_RAW_ACCESS(normal, Vec3f, rawNormals, createRawNormalTable, dropRawNormals);
    return addRawValues(geometry, normalAccess, xyz, n);
}

// True means that this call made the table; an existing one gives false and is left untouched.
// Calling it is optional, since addRawNormal and addRawNormals make the table on demand, but it
// lets the caller give a size hint up front.
template <class Real>
bool MeshOf<Real>::createRawNormals(std::uint32_t sizeHint) {
    return !geometry.rawNormals && geometry.createRawNormalTable(sizeHint);
}

template <class Real>
bool MeshOf<Real>::addRawNormal(float x, float y, float z, std::uint32_t* index) {
    DECIMORA_RAW_ACCESS(normal, Vec3f, rawNormals, createRawNormalTable, dropRawNormals);
    const float value[3] = {x, y, z};
    return addRawValue(geometry, normalAccess, value, index);
}

template <class Real>
std::uint32_t MeshOf<Real>::rawNormalCount() const {
    return geometry.rawNormals ? geometry.rawNormals->values.count() : 0;
}

// Goes through a local array so that x, y and z are written together or, on failure, not at all.
template <class Real>
bool MeshOf<Real>::getRawNormal(std::uint32_t i, float* x, float* y, float* z) const {
    float value[3];
    if (!getRawValue(geometry.rawNormals, i, value))
        return false;
    *x = value[0];
    *y = value[1];
    *z = value[2];
    return true;
}

template <class Real>
bool MeshOf<Real>::setFaceNormalIndices(std::uint32_t f, std::uint32_t i0, std::uint32_t i1,
                                        std::uint32_t i2) {
    // The braces form a temporary array that binds to the array reference in setFaceIndices and
    // lives until the call returns.
    return setFaceIndices(geometry, geometry.rawNormals, f, {i0, i1, i2});
}

template <class Real>
bool MeshOf<Real>::getFaceNormalIndices(std::uint32_t f, std::uint32_t* i0, std::uint32_t* i1,
                                        std::uint32_t* i2) const {
    return getFaceIndices(geometry, geometry.rawNormals, f, i0, i1, i2);
}

template <class Real>
bool MeshOf<Real>::removeRawNormals() {
    if (!geometry.rawNormals)
        return false;
    // Dropping the table also ends the use of any index obtained from addRawNormal: a table made
    // later starts again at 0.
    geometry.dropRawNormals();
    geometry.flags &= MeshGeometryBase::KeptByEdits;
    return true;
}

// Defines the operations that the two raw texture-coordinate sets share. S is pasted into the
// method names, so UV yields hasRawUVs and rawUVCount, and UV2 yields hasRawUV2s and rawUV2Count.
// Creating a table masks the flags here even though it is still empty. The removers are written
// out below because only one of them masks the flags.
#define DECIMORA_RAW_UV_OPERATIONS(S, member, createFn, dropFn)                                   \
    template <class Real>                                                                         \
    bool MeshOf<Real>::hasRaw##S##s() const {                                                     \
        return geometry.member != nullptr;                                                        \
    }                                                                                             \
    template <class Real>                                                                         \
    std::uint32_t MeshOf<Real>::addRaw##S##s(const float* uv, std::uint32_t n) {                  \
        DECIMORA_RAW_ACCESS(uv, Vec2f, member, createFn, dropFn);                                 \
        return addRawValues(geometry, uvAccess, uv, n);                                           \
    }                                                                                             \
    template <class Real>                                                                         \
    bool MeshOf<Real>::createRaw##S##s(std::uint32_t sizeHint) {                                  \
        if (geometry.member || !geometry.createFn(sizeHint))                                      \
            return false;                                                                         \
        geometry.flags &= MeshGeometryBase::KeptByEdits;                                          \
        return true;                                                                              \
    }                                                                                             \
    template <class Real>                                                                         \
    bool MeshOf<Real>::addRaw##S(float u, float v, std::uint32_t* index) {                        \
        DECIMORA_RAW_ACCESS(uv, Vec2f, member, createFn, dropFn);                                 \
        const float value[2] = {u, v};                                                            \
        return addRawValue(geometry, uvAccess, value, index);                                     \
    }                                                                                             \
    template <class Real>                                                                         \
    std::uint32_t MeshOf<Real>::raw##S##Count() const {                                           \
        return geometry.member ? geometry.member->values.count() : 0;                             \
    }                                                                                             \
    template <class Real>                                                                         \
    bool MeshOf<Real>::getRaw##S(std::uint32_t i, float* u, float* v) const {                     \
        float value[2];                                                                           \
        if (!getRawValue(geometry.member, i, value))                                              \
            return false;                                                                         \
        *u = value[0];                                                                            \
        *v = value[1];                                                                            \
        return true;                                                                              \
    }                                                                                             \
    template <class Real>                                                                         \
    bool MeshOf<Real>::setFace##S##Indices(std::uint32_t f, std::uint32_t i0, std::uint32_t i1,   \
                                           std::uint32_t i2) {                                    \
        return setFaceIndices(geometry, geometry.member, f, {i0, i1, i2});                        \
    }                                                                                             \
    template <class Real>                                                                         \
    bool MeshOf<Real>::getFace##S##Indices(std::uint32_t f, std::uint32_t* i0, std::uint32_t* i1, \
                                           std::uint32_t* i2) const {                             \
        return getFaceIndices(geometry, geometry.member, f, i0, i1, i2);                          \
    }

// DECIMORA_RAW_ACCESS is expanded at this point, not where the operations macro is defined, so it
// has to remain defined up to here.
DECIMORA_RAW_UV_OPERATIONS(UV, rawUVs, createRawUVTable, dropRawUVs)
DECIMORA_RAW_UV_OPERATIONS(UV2, rawUV2s, createRawUV2Table, dropRawUV2s)

// The members that DECIMORA_RAW_UV_OPERATIONS defines, for the explicit
// instantiations at the end of this file.
#define DECIMORA_RAW_UV_INSTANCES(Real, S)                                                         \
    template bool MeshOf<Real>::hasRaw##S##s() const;                                              \
    template std::uint32_t MeshOf<Real>::addRaw##S##s(const float*, std::uint32_t);                \
    template bool MeshOf<Real>::createRaw##S##s(std::uint32_t);                                    \
    template bool MeshOf<Real>::addRaw##S(float, float, std::uint32_t*);                           \
    template std::uint32_t MeshOf<Real>::raw##S##Count() const;                                    \
    template bool MeshOf<Real>::getRaw##S(std::uint32_t, float*, float*) const;                    \
    template bool MeshOf<Real>::setFace##S##Indices(std::uint32_t, std::uint32_t, std::uint32_t,   \
                                                    std::uint32_t);                                \
    template bool MeshOf<Real>::getFace##S##Indices(std::uint32_t, std::uint32_t*, std::uint32_t*, \
                                                    std::uint32_t*) const;

template <class Real>
bool MeshOf<Real>::removeRawUVs() {
    if (!geometry.rawUVs)
        return false;
    // Masks the flags as well, because hasCurrentNormals looks at whether this table exists when
    // it decides which normals count.
    geometry.dropRawUVs();
    geometry.flags &= MeshGeometryBase::KeptByEdits;
    return true;
}

// Leaves the flag word alone, unlike removeRawUVs. The test in hasCurrentNormals does not involve
// this second set.
template <class Real>
bool MeshOf<Real>::removeRawUV2s() {
    if (!geometry.rawUV2s)
        return false;
    geometry.dropRawUV2s();
    return true;
}

// Decides which storage has to hold the normals. A prepared mesh, or one with neither smoothing
// groups nor raw texture coordinates, needs the per-vertex channel. Otherwise normals may differ
// between corners of one vertex, and the raw table is needed: an unprepared mesh with raw texture
// coordinates and just per-vertex normals answers false.
template <class Real>
bool MeshOf<Real>::hasCurrentNormals() const {
    if (isPrepared() || (!hasChannel(geometry.faceChannels, kTagSmoothingGroups) && !geometry.rawUVs))
        return hasChannel(geometry.vertexChannels, kTagNormals);
    return geometry.rawNormals != nullptr;
}

// This and the next three methods hand the work to geometry and do not touch the flag word
// themselves, unlike the setters above.
template <class Real>
void MeshOf<Real>::computeNormals() {
    geometry.computeNormals(false);
}

template <class Real>
void MeshOf<Real>::computeVertexNormals() {
    geometry.computeVertexNormals(true);
}

template <class Real>
void MeshOf<Real>::computeFaceNormals() {
    geometry.computeFaceNormals();
}

template <class Real>
void MeshOf<Real>::dropFaceNormals() {
    geometry.dropFaceNormals();
}

// Gives each vertex one texture coordinate, taken from the corner recorded for it in vertexCorner.
// On a seam, where corners of one vertex have different raw values, the others are lost. Without a
// raw table nothing happens, and an existing channel is overwritten for every vertex.
template <class Real>
void MeshOf<Real>::fillVertexUVsFromRaw() {
    const RawUVTable* raw = geometry.rawUVs;
    if (!raw)
        return;
    // The order matters: use the handle if it is already bound, otherwise bind it to an existing
    // channel, and create a new channel only when there is none to bind. If that fails too, the
    // method returns with nothing filled.
    if (!geometry.uvs.bound() && !geometry.vertexChannels.bind(geometry.uvs, kTagUVs) &&
        !geometry.vertexChannels.template createDefaulted<Vec2f>(geometry.uvs, kTagUVs, Vec2f{0, 0}))
        return;
    Vec2f* out = geometry.uvs.template as<Vec2f>();
    for (std::uint32_t v = 0, n = geometry.vertexCount; v < n; ++v) {
        const std::uint32_t c = geometry.vertexCorner[v];
        // The sentinel has to be caught before cornerSlot, which expects a real corner. A vertex
        // without a corner and a corner without a raw value both end as kNoIndex and get (0, 0)
        // below.
        const std::uint32_t i = c == kNoIndex ? kNoIndex : raw->valueIndex(cornerSlot(c));
        out[v] = i == kNoIndex ? Vec2f{0, 0} : raw->values[i];
    }
}
// Lists the members defined in this file one by one. Their bodies are not visible to code that
// includes just the header, and the header declares both classes as extern templates, so a member
// added above needs a line here or its callers will not link.
#define DECIMORA_MESH_ATTRIBUTES(Real)                                                                      \
    DECIMORA_RAW_UV_INSTANCES(Real, UV)                                                                     \
    DECIMORA_RAW_UV_INSTANCES(Real, UV2)                                                                    \
    template bool MeshOf<Real>::hasVertexNormalsOrUVs() const;                                              \
    template bool MeshOf<Real>::hasVertexNormals() const;                                                   \
    template bool MeshOf<Real>::setVertexNormals(const float* normals, std::uint32_t n,                     \
                                                 std::uint32_t stride);                                     \
    template bool MeshOf<Real>::getVertexNormal(std::uint32_t i, float* xyz) const;                         \
    template bool MeshOf<Real>::setVertexNormal(std::uint32_t i, const float* xyz);                         \
    template bool MeshOf<Real>::removeVertexNormals();                                                      \
    template bool MeshOf<Real>::hasVertexUVs() const;                                                       \
    template bool MeshOf<Real>::setVertexUVs(const float* uvs, std::uint32_t n, std::uint32_t stride);      \
    template bool MeshOf<Real>::getVertexUV(std::uint32_t i, float* uv) const;                              \
    template bool MeshOf<Real>::setVertexUV(std::uint32_t i, const float* uv);                              \
    template bool MeshOf<Real>::removeVertexUVs();                                                          \
    template bool MeshOf<Real>::hasVertexUV2s() const;                                                      \
    template bool MeshOf<Real>::setVertexUV2s(const float* uvs, std::uint32_t n, std::uint32_t stride);     \
    template bool MeshOf<Real>::getVertexUV2(std::uint32_t i, float* uv) const;                             \
    template bool MeshOf<Real>::setVertexUV2(std::uint32_t i, const float* uv);                             \
    template bool MeshOf<Real>::removeVertexUV2s();                                                         \
    template bool MeshOf<Real>::hasRawNormalsOrUVs() const;                                                 \
    template bool MeshOf<Real>::hasRawNormals() const;                                                      \
    template std::uint32_t MeshOf<Real>::addRawNormals(const float* xyz, std::uint32_t n);                  \
    template bool MeshOf<Real>::createRawNormals(std::uint32_t sizeHint);                                   \
    template bool MeshOf<Real>::addRawNormal(float x, float y, float z, std::uint32_t* index);              \
    template std::uint32_t MeshOf<Real>::rawNormalCount() const;                                            \
    template bool MeshOf<Real>::getRawNormal(std::uint32_t i, float* x, float* y, float* z) const;          \
    template bool MeshOf<Real>::setFaceNormalIndices(std::uint32_t f, std::uint32_t i0, std::uint32_t i1,   \
                                                     std::uint32_t i2);                                     \
    template bool MeshOf<Real>::getFaceNormalIndices(std::uint32_t f, std::uint32_t* i0, std::uint32_t* i1, \
                                                     std::uint32_t* i2) const;                              \
    template bool MeshOf<Real>::removeRawNormals();                                                         \
    template bool MeshOf<Real>::removeRawUVs();                                                             \
    template bool MeshOf<Real>::removeRawUV2s();                                                            \
    template bool MeshOf<Real>::hasCurrentNormals() const;                                                  \
    template void MeshOf<Real>::computeNormals();                                                           \
    template void MeshOf<Real>::computeVertexNormals();                                                     \
    template void MeshOf<Real>::computeFaceNormals();                                                       \
    template void MeshOf<Real>::dropFaceNormals();                                                          \
    template void MeshOf<Real>::fillVertexUVsFromRaw();
// Has to follow all the definitions above, and DECIMORA_RAW_UV_INSTANCES must still be defined
// because it is expanded here.
DECIMORA_MESH_ATTRIBUTES(float)
DECIMORA_MESH_ATTRIBUTES(double)
#undef DECIMORA_MESH_ATTRIBUTES
#undef DECIMORA_RAW_UV_INSTANCES
