// Face, vertex and per-corner normals. Every normal is the unweighted mean of
// the unit normals of the faces around a vertex: a face counts once whatever
// its area or its angle at the vertex.
#include <cmath>

#include "model/mesh_geometry.h"
#include "model/mesh_tags.h"
#include "runtime/progress_record.h"

namespace {

// Computes normals from the corner tables, with fanNormal() as the shared step that walks the
// faces around a vertex. computeNormals() picks the passes by what the mesh carries: duplicate
// rings, smoothing groups, a raw UV table or byte normals. Stored face normals are used when the
// caller asks and the float channel exists, so computeFaceNormals() must have run before;
// otherwise the directions come from the positions. Results go to a vertex channel, or to the raw
// normal table, where an index gives each corner its value.
template <class V>
bool isZero(const V& v) {
    // NaN compares unequal, so a NaN vector counts as non-zero.
    return std::fabs(v.x) + std::fabs(v.y) + std::fabs(v.z) == 0;
}

// The vector must not be zero, since 0 / 0 would give NaN components; callers test with isZero()
// first.
template <class V>
V normalised(const V& v) {
    const auto length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return V{v.x / length, v.y / length, v.z / length};
}

template <class V>
V cross(const V& a, const V& b) {
    return V{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

template <class V>
V minus(const V& a, const V& b) {
    return V{a.x - b.x, a.y - b.y, a.z - b.z};
}

// Sums and cross products stay in the type of the positions, and the narrowing to float comes
// last.
template <class V>
Vec3f toFloat(const V& v) {
    return Vec3f{static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
}

// Adds unit vectors and gives their normalised mean direction.
template <class V>
struct UnitSum {
    V sum{0, 0, 0};
    // Number of unit vectors added; zero faces are not counted.
    std::uint32_t count = 0;

    void addUnit(const V& n) {
        sum = V{sum.x + n.x, sum.y + n.y, sum.z + n.z};
        ++count;
    }
    // A face normal: skipped when zero, else normalised and added.
    void addFace(const V& n) {
        if (!isZero(n))
            addUnit(normalised(n));
    }
    // One unit vector is already normalised and is returned as it is. With none, or when opposite
    // directions cancel out, the result is the zero vector. (0,0,1) and (0,1,0) give about (0,
    // 0.707, 0.707).
    V result() const {
        if (count >= 2 && !isZero(sum))
            return normalised(sum);
        return sum;
    }
};

// Maps -1..1 to -127..127, cutting towards zero: 0.5 gives 63.5 and is stored as 63. A NaN becomes
// 0.
std::int8_t toByte(float x) {
    const float scaled = x * 127.0f;
    if (!(scaled == scaled))
        return 0;
    // Limited before the cast, because converting a float outside the range of the integer type is
    // undefined.
    if (scaled >= 127.0f)
        return 127;
    if (scaled <= -127.0f)
        return -127;
    return static_cast<std::int8_t>(scaled);
}

const Tag kStageFaceNormals = makeTag("MFN");
const Tag kStageVertexNormals = makeTag("MVN");
const Tag kStageByteNormals = makeTag("MVNB");
const Tag kStageDuplicateNormals = makeTag("MVND");
const Tag kStageCornerNormals = makeTag("MEN");
const Tag kStageGroupNormals = makeTag("MVNS");

}  // namespace

Vec3b encodeByteNormal(const Vec3f& n) {
    return Vec3b{toByte(n.x), toByte(n.y), toByte(n.z)};
}

void MeshGeometryBase::dropFaceNormals() {
    if (!(flags & FaceNormals))
        return;
    const Tag tag = (flags & ByteFaceNormals) ? kTagByteNormals : kTagNormals;
    for (std::uint32_t i = 0, n = faceChannels.records.count(); i < n; ++i) {
        // Entries of the record list can be null, so the pointer is tested before the tag.
        if (faceChannels.records[i] && faceChannels.records[i]->tag == tag) {
            faceChannels.remove(i);
            break;
        }
    }
    // ByteFaceNormals is left as it is; this method and computeFaceNormals() read it only when
    // FaceNormals is set.
    flags &= ~std::uint32_t(FaceNormals);
}

// Walks the fan that starts at vertexCorner[v]; further fans in vertexFans are not included. A
// vertex without faces gives the zero vector. With faceNormals given, its entries must be unit or
// zero, because they are summed without being normalised again.
template <class Real>
Vec3f MeshGeometry<Real>::fanNormal(std::uint32_t v, const Vec3f* faceNormals) const {
    const std::uint32_t first = vertexCorner[v];
    if (first == kNoIndex)
        return Vec3f{0, 0, 0};
    const std::uint32_t* twin = cornerTwin.data();
    if (faceNormals) {
        Vec3f sum{0, 0, 0};
        std::uint32_t count = 0;
        std::uint32_t d = first;
        do {
            const Vec3f& n = faceNormals[faceOfCorner(d)];
            if (!isZero(n)) {
                sum = Vec3f{sum.x + n.x, sum.y + n.y, sum.z + n.z};
                ++count;
            }
            // The step crosses the edge before this corner. It ends at a border or back at the
            // start, so an open fan has to begin at its first face to be covered in full.
            d = twin[cornerSlot(prevCorner(d))];
        } while (d != kNoIndex && d != first);
        if (count >= 2 && !isZero(sum))
            return normalised(sum);
        return sum;
    }
    // The edge vectors to the neighbours in fan order; each consecutive pair
    // spans one face of the fan.
    const std::uint32_t* vertex = cornerVertex.data();
    const Position* pos = positions.data();
    const Position p = pos[v];
    UnitSum<Position> sum;
    Position previous = minus(pos[vertex[cornerSlot(nextCorner(first))]], p);
    std::uint32_t d = first;
    for (;;) {
        const std::uint32_t next = twin[cornerSlot(prevCorner(d))];
        Position following;
        // The last face, at a border or where the circle closes, takes its second edge from its
        // own previous corner. Other faces reach the same neighbour through the next face, across
        // the shared edge.
        if (next == kNoIndex || next == first) {
            following = minus(pos[vertex[cornerSlot(prevCorner(d))]], p);
        } else {
            following = minus(pos[vertex[cornerSlot(nextCorner(next))]], p);
        }
        sum.addFace(cross(previous, following));
        if (next == kNoIndex || next == first)
            break;
        // The second edge of this face is the first edge of the next, so it is carried over
        // instead of being computed again.
        previous = following;
        d = next;
    }
    return toFloat(sum.result());
}

template <class Real>
void MeshGeometry<Real>::computeNormals(bool useFaceNormals) {
    // The choices below depend on which handles are bound, so these are brought up to date first.
    refreshHandles();
    if (duplicates.bound()) {
        computeVertexNormalsOverDuplicates(useFaceNormals);
        // Duplicate rings take precedence: neither corner normals nor byte normals are computed
        // for such a mesh here.
        return;
    }
    if (smoothingGroups.bound()) {
        computeCornerNormalsBySmoothingGroups();
    } else if (rawUVs) {
        computeCornerNormals(useFaceNormals);
    }
    // The vertex pass follows the corner pass, which masks the flags with KeptByEdits; in this
    // order VertexNormals is set at the end whatever the mask holds.
    if (byteNormals.bound()) {
        computeByteVertexNormals(useFaceNormals);
    } else {
        computeVertexNormals(useFaceNormals);
    }
}

template <class Real>
void MeshGeometry<Real>::computeFaceNormals() {
    ChannelHandle faceNormals;
    if (flags & FaceNormals) {
        // Byte face normals are removed rather than refilled, since the result is written as
        // floats under another tag.
        if (flags & ByteFaceNormals) {
            if (faceChannels.bind(faceNormals, kTagByteNormals))
                faceChannels.remove(faceNormals, kTagByteNormals);
        } else {
            faceChannels.bind(faceNormals, kTagNormals);
        }
    }
    // An existing float channel is reused even if the flag did not announce it; a new one is made
    // only when none is found.
    if (!faceNormals.bound() && !faceChannels.bind(faceNormals, kTagNormals) &&
        !faceChannels.createDefaulted<Vec3f>(faceNormals, kTagNormals, Vec3f{0, 0, 0}))
        return;
    flags = (flags | FaceNormals) & ~std::uint32_t(ByteFaceNormals);
    startProgressStage("Computing face normals", kStageFaceNormals, faceCount);
    Vec3f* out = faceNormals.as<Vec3f>();
    const std::uint32_t* vertex = cornerVertex.data();
    const Position* pos = positions.data();
    for (std::uint32_t f = 0; f < faceSlotCount; ++f) {
        // The loop runs over slots, which can outnumber the faces, while the stage total is
        // faceCount; progress stops there so that it does not pass the total.
        if ((f & ProgressRecord::StrideMask) == 0 && f < faceCount)
            publishProgress(f + 1);
        // An unused slot gets a zero normal so that no old value stays behind.
        if (vertex[3 * f] == kNoIndex) {
            out[f] = Vec3f{0, 0, 0};
            continue;
        }
        const Position& p0 = pos[vertex[3 * f]];
        // Corners (0,0,0), (1,0,0), (0,1,0) give (0,0,1): the normal points to the side from which
        // the corners run counter-clockwise.
        Position n = cross(minus(pos[vertex[3 * f + 1]], p0), minus(pos[vertex[3 * f + 2]], p0));
        // A face without area keeps the zero vector, which fanNormal() leaves out of its mean.
        if (!isZero(n))
            n = normalised(n);
        out[f] = toFloat(n);
    }
}

namespace {

// The float face normals when the caller asked for them and they exist.
const Vec3f* storedFaceNormals(const MeshGeometryBase& geometry, bool useFaceNormals) {
    if (!useFaceNormals || !(geometry.flags & MeshGeometryBase::FaceNormals))
        return nullptr;
    // A mesh with only byte face normals has the flag but not this tag; the null result makes
    // fanNormal() work from the positions.
    const ChannelRecord* record = geometry.faceChannels.find(kTagNormals);
    return record ? static_cast<const Vec3f*>(record->data) : nullptr;
}

}  // namespace

template <class Real>
void MeshGeometry<Real>::computeVertexNormals(bool useFaceNormals) {
    // Set before the branch below, because computeVertexNormalsOverDuplicates() does not set it
    // itself.
    flags |= VertexNormals;
    refreshHandles();
    if (duplicates.bound()) {
        computeVertexNormalsOverDuplicates(useFaceNormals);
        return;
    }
    if (!normals.bound() && !vertexChannels.createDefaulted<Vec3f>(normals, kTagNormals, Vec3f{0, 0, 0}))
        return;
    startProgressStage("Computing vertex normals", kStageVertexNormals, vertexCount);
    const Vec3f* faceNormals = storedFaceNormals(*this, useFaceNormals);
    Vec3f* out = normals.as<Vec3f>();
    for (std::uint32_t v = 0; v < vertexCount; ++v) {
        if ((v & ProgressRecord::StrideMask) == 0)
            publishProgress(v + 1);
        // A vertex without faces keeps what the channel holds, which is zero if the channel is
        // new.
        if (vertexCorner[v] != kNoIndex)
            out[v] = fanNormal(v, faceNormals);
    }
}

// Same pass as computeVertexNormals() but stored as bytes, and without joining duplicates: each
// copy would get the normal of its own fan.
template <class Real>
void MeshGeometry<Real>::computeByteVertexNormals(bool useFaceNormals) {
    flags |= VertexNormals;
    refreshHandles();
    if (!byteNormals.bound() &&
        !vertexChannels.createDefaulted<Vec3b>(byteNormals, kTagByteNormals, Vec3b{0, 0, 0}))
        return;
    startProgressStage("Computing vertex normals", kStageByteNormals, vertexCount);
    const Vec3f* faceNormals = storedFaceNormals(*this, useFaceNormals);
    Vec3b* out = byteNormals.as<Vec3b>();
    for (std::uint32_t v = 0; v < vertexCount; ++v) {
        if ((v & ProgressRecord::StrideMask) == 0)
            publishProgress(v + 1);
        if (vertexCorner[v] != kNoIndex)
            out[v] = encodeByteNormal(fanNormal(v, faceNormals));
    }
}

// Gives the copies of a vertex along a seam one common normal, so that shading does not break
// where the mesh was split.
template <class Real>
void MeshGeometry<Real>::computeVertexNormalsOverDuplicates(bool useFaceNormals) {
    refreshHandles();
    if (!normals.bound() && !vertexChannels.createDefaulted<Vec3f>(normals, kTagNormals, Vec3f{0, 0, 0}))
        return;
    startProgressStage("Computing vertex normals", kStageDuplicateNormals, vertexCount);
    const Vec3f* faceNormals = storedFaceNormals(*this, useFaceNormals);
    const std::int32_t* dup = duplicates.as<std::int32_t>();
    // Seam rings need not be symmetric (a ring found from one member may miss
    // another), so every vertex is written once, by the first ring that
    // reaches it, and a vertex no earlier ring reached computes its own.
    static thread_local Array<std::uint8_t> written;
    static thread_local Array<std::uint32_t> ring;
    // The buffer lives on between calls in the same thread. Clearing it first makes resize() fill
    // every entry with 0; marks left from an earlier mesh would make vertices be skipped.
    written.clear();
    if (!written.resize(vertexCount, 0))
        return;
    Vec3f* out = normals.as<Vec3f>();
    for (std::uint32_t k = 0; k < vertexCount; ++k) {
        if ((k & ProgressRecord::StrideMask) == 0)
            publishProgress(k + 1);
        const std::uint32_t first = vertexCorner[k];
        if (first == kNoIndex || written[k])
            continue;
        // A twin at the first corner means the fan is closed, so no seam passes through this
        // vertex and its own faces are enough.
        if (!dup || dup[k] < 0 || twinOf(first) != kNoIndex) {
            out[k] = fanNormal(k, faceNormals);
            written[k] = 1;
            continue;
        }
        collectSeamRing(k, ring);
        if (ring.count() == 1) {
            out[k] = fanNormal(k, faceNormals);
            written[k] = 1;
            continue;
        }
        Vec3f sum{0, 0, 0};
        for (const std::uint32_t member : ring) {
            // The members' finished normals are added, so each copy counts once: a copy with four
            // faces weighs no more than a copy with one.
            const Vec3f n = fanNormal(member, faceNormals);
            sum = Vec3f{sum.x + n.x, sum.y + n.y, sum.z + n.z};
        }
        if (!isZero(sum))
            sum = normalised(sum);
        for (const std::uint32_t member : ring) {
            if (!written[member]) {
                out[member] = sum;
                written[member] = 1;
            }
        }
    }
}

// Writes one value per vertex, with value i belonging to vertex i, so the corner index is simply a
// copy of the corner-to-vertex table.
template <class Real>
void MeshGeometry<Real>::computeCornerNormals(bool useFaceNormals) {
    if (!rawNormals && !createRawNormalTable(vertexCount))
        return;
    flags &= KeptByEdits;
    Array<Vec3f>& values = rawNormals->values;
    // Emptied first so that resize() sets every entry to zero, and a vertex without faces does not
    // keep an old normal.
    values.clear();
    if (!values.resize(vertexCount, Vec3f{0, 0, 0}))
        return;
    startProgressStage("Computing normals", kStageCornerNormals, vertexCount);
    const Vec3f* faceNormals = storedFaceNormals(*this, useFaceNormals);
    for (std::uint32_t v = 0; v < vertexCount; ++v) {
        if ((v & ProgressRecord::StrideMask) == 0)
            publishProgress(v + 1);
        if (vertexCorner[v] != kNoIndex)
            values[v] = fanNormal(v, faceNormals);
    }
    std::uint32_t* index = rawNormals->index.as<std::uint32_t>();
    // Without index storage the values remain but no corner refers to them.
    if (!index)
        return;
    const std::uint32_t* vertex = cornerVertex.data();
    for (std::uint32_t s = 0, n = 3 * faceSlotCount; s < n; ++s)
        index[s] = vertex[s];
}

// Turns one smooth run into one table entry shared by its corners. A run of n faces needs n + 1
// edge vectors: three faces bring four vectors and three cross products.
template <class Real>
void MeshGeometry<Real>::appendCornerNormal(const Array<Position>& vectors,
                                            const Array<std::uint32_t>& corners) {
    UnitSum<Position> sum;
    for (std::uint32_t i = 0; i + 1 < vectors.count(); ++i)
        sum.addFace(cross(vectors[i], vectors[i + 1]));
    // Read before the append, so it is the position the new value will take.
    const std::uint32_t at = rawNormals->values.count();
    if (!rawNormals->values.append(toFloat(sum.result())))
        return;
    std::uint32_t* index = rawNormals->index.as<std::uint32_t>();
    if (!index)
        return;
    for (const std::uint32_t c : corners)
        index[cornerSlot(c)] = at;
}

// Splits each fan at hard edges and gives each run its own normal. The number of values is not
// known ahead, so they are appended, and their positions are not vertex numbers as they are in
// computeCornerNormals().
template <class Real>
void MeshGeometry<Real>::computeCornerNormalsBySmoothingGroups() {
    refreshHandles();
    const std::uint32_t* groups = smoothingGroups.as<std::uint32_t>();
    if (!groups)
        return;
    if (!rawNormals && !createRawNormalTable(vertexCount))
        return;
    flags &= KeptByEdits;
    rawNormals->values.clear();
    rawNormals->values.reserve(vertexCount);
    startProgressStage("Computing vertex normals", kStageGroupNormals, vertexCount);
    Array<Position> vectors;
    Array<std::uint32_t> run;
    const std::uint32_t* twin = cornerTwin.data();
    // Tells whether the edge between this corner's face and the one before it in the walk is hard,
    // meaning that the groups share no bit. Groups 3 and 2 are smooth, 1 and 2 hard, 0 and 4 hard,
    // 0 and 0 smooth; a border is not hard.
    auto hard = [&](std::uint32_t a) {
        const std::uint32_t t = twin[cornerSlot(a)];
        if (t == kNoIndex)
            return false;
        const std::uint32_t A = groups[faceOfCorner(a)];
        const std::uint32_t B = groups[faceOfCorner(t)];
        return (A & B) == 0 && !(A == 0 && B == 0);
    };
    auto toNeighbour = [&](std::uint32_t v, std::uint32_t corner) {
        return minus(positions[vertexOf(corner)], positions[v]);
    };
    auto doFan = [&](std::uint32_t v, std::uint32_t L) {
        std::uint32_t s = L;
        // A closed fan starts at a hard edge if it has one, or the run across the listed corner
        // would be cut in two. Groups 1, 1, 2, 1 give three runs from the first face but the
        // correct two from the third. An open fan starts at its border.
        if (twin[cornerSlot(L)] != kNoIndex) {
            const std::uint32_t h = walkForward(L, hard);
            if (h != kNoIndex)
                s = h;
        }
        vectors.clear();
        run.clear();
        std::uint32_t a = s;
        std::uint32_t last = s;
        do {
            // The start corner may itself lie at a hard edge, and there is no run to finish yet;
            // the empty test prevents a normal without faces.
            if (!run.isEmpty() && hard(a)) {
                // The edge shared with the previous face closes the old run, and the same vector
                // is added again below to open the new one.
                vectors.append(toNeighbour(v, nextCorner(a)));
                appendCornerNormal(vectors, run);
                vectors.clear();
                run.clear();
            }
            vectors.append(toNeighbour(v, nextCorner(a)));
            run.append(a);
            last = a;
            a = twin[cornerSlot(prevCorner(a))];
        } while (a != kNoIndex && a != s);
        // The last run still lacks its closing edge: the far border of an open fan, or the edge
        // back to the start of a closed one.
        vectors.append(toNeighbour(v, prevCorner(last)));
        appendCornerNormal(vectors, run);
    };
    for (std::uint32_t v = 0; v < vertexCount; ++v) {
        if ((v & ProgressRecord::StrideMask) == 0)
            publishProgress(v + 1);
        if (vertexCorner[v] == kNoIndex)
            continue;
        // All fans of the vertex are handled, each apart, so faces that meet only at the vertex do
        // not share a normal.
        doFan(v, vertexCorner[v]);
        for (const FanNode* node = vertexFans[v]; node; node = node->next)
            doFan(v, node->corner);
    }
    vectors.release();
    run.release();
}

// The template bodies live in this source file, so other files can link only to what is
// instantiated here; a new member template or another Real type needs its own lines.
template Vec3f MeshGeometry<float>::fanNormal(std::uint32_t, const Vec3f*) const;
template void MeshGeometry<float>::computeNormals(bool);
template void MeshGeometry<float>::computeFaceNormals();
template void MeshGeometry<float>::computeVertexNormals(bool);
template void MeshGeometry<float>::computeByteVertexNormals(bool);
template void MeshGeometry<float>::computeVertexNormalsOverDuplicates(bool);
template void MeshGeometry<float>::computeCornerNormals(bool);
template void MeshGeometry<float>::appendCornerNormal(const Array<Position>&, const Array<std::uint32_t>&);
template void MeshGeometry<float>::computeCornerNormalsBySmoothingGroups();
template Vec3f MeshGeometry<double>::fanNormal(std::uint32_t, const Vec3f*) const;
template void MeshGeometry<double>::computeNormals(bool);
template void MeshGeometry<double>::computeFaceNormals();
template void MeshGeometry<double>::computeVertexNormals(bool);
template void MeshGeometry<double>::computeByteVertexNormals(bool);
template void MeshGeometry<double>::computeVertexNormalsOverDuplicates(bool);
template void MeshGeometry<double>::computeCornerNormals(bool);
template void MeshGeometry<double>::appendCornerNormal(const Array<Position>&, const Array<std::uint32_t>&);
template void MeshGeometry<double>::computeCornerNormalsBySmoothingGroups();
