// The STL writer: see stl_exporter.h. One scene walk chooses what is written;
// the count and the facets then come from the same face lists, so the binary
// count field always matches the records that follow it.
#include "formats/stl_exporter.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "engine/face_order.h"
#include "formats/export_file.h"
#include "formats/message_log.h"
#include "formats/text_output.h"
#include "model/mesh.h"
#include "model/mesh_tags.h"
#include "model/scene_iterator.h"
#include "model/scene_node.h"
#include "runtime/file_writer.h"
#include "runtime/progress_record.h"
#include "runtime/string.h"
#include "runtime/tag.h"

namespace {

// Exports a scene subtree in two passes over one list of visits. collectMeshes walks the scene and
// lists whole meshes and single face sets; writeBody counts the facets of that list, writes the
// header or the solid line, then walks the list again to write the facets. Both passes run through
// forEachFace, so a change to which faces are written belongs there and nowhere else. Writers and
// their face-set buckets are kept between neighbouring visits, which pays off because
// collectMeshes lists the sets in scene order.
const char kBinaryHeader[] = "STL-binary: Created by Orvelan Decimora Vexo";

template <class T>
void putTriple(FileWriter& file, const T* xyz, int digits) {
    putReal(file, xyz[0], digits);
    file.put(' ');
    putReal(file, xyz[1], digits);
    file.put(' ');
    putReal(file, xyz[2], digits);
}

// Shifting makes the byte order independent of the machine: 300, which is 0x12C, is stored as 2C
// 01 00 00.
void storeLittleEndian(char* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out[i] = char((value >> (8 * i)) & 0xFF);
}

// The bit pattern is stored, not a converted number: 1.0f is 0x3F800000 and becomes 00 00 80 3F.
void storeFloat(char* out, float value) {
    storeLittleEndian(out, std::bit_cast<std::uint32_t>(value));
}

// An empty name leaves the bare keyword, with no blank after it.
void putNameLine(FileWriter& file, const char* keyword, const String& name) {
    putText(file, keyword);
    if (!name.isEmpty()) {
        file.put(' ');
        file.put(name.chars(), std::size_t(name.length()));
    }
    file.put('\n');
}

template <class Real>
class StlFacetWriterOf final : public StlFacetWriter {
public:
    DECIMORA_POOLED(StlFacetWriterOf)

    using Position = typename PositionOf<Real>::Type;

    explicit StlFacetWriterOf(const StlExportContext& context) : context_(context) {}

    // FacetWriters compares this with the kind of the next mesh before it reuses a writer. The
    // static_cast to MeshOf<Real> in the methods below relies on that match.
    std::uint32_t kind() const override {
        return sizeof(Real) == sizeof(float) ? SinglePrecisionMesh : DoublePrecisionMesh;
    }

    // A failed bucket build counts as 0. The export still fails: the writing pass builds again and
    // either fails itself or writes facets that total lacks, which the last test in writeBody
    // catches.
    std::uint32_t countFacets(const StlMeshVisit& visit) override {
        std::uint32_t count = 0;
        if (!forEachFace(visit, [&](std::uint32_t) { ++count; }))
            return 0;
        return count;
    }

    bool writeFacets(FileWriter& file, const StlMeshVisit& visit, std::uint32_t& counter) override {
        const MeshGeometry<Real>& geometry = static_cast<MeshOf<Real>*>(visit.mesh)->geometry;
        const StlExportOptions& options = *context_.options;
        ChannelHandle stored;
        // Stored normals are read as Vec3f, so those kept as bytes are passed over and the normal
        // is computed from the corners instead.
        if (options.saveNormals && (geometry.flags & MeshGeometryBase::FaceNormals) &&
            !(geometry.flags & MeshGeometryBase::ByteFaceNormals))
            geometry.faceChannels.bind(stored, kTagNormals);
        const Vec3f* storedNormals = stored.as<Vec3f>();
        const Position* positions = geometry.positions.data();
        const std::uint32_t* corners = geometry.cornerVertex.data();
        ProgressRecord* progress = context_.progress;
        return forEachFace(visit, [&](std::uint32_t f) {
            // Face f owns three consecutive corner entries, so face 4 has entries 12, 13 and 14.
            // forEachFace passes on only faces whose corners liveFace found below vertexCount, so
            // these lookups stay inside positions.
            const Position* p[3] = {&positions[corners[3 * f]], &positions[corners[3 * f + 1]],
                                    &positions[corners[3 * f + 2]]};
            // Stays zero when saveNormals is off, because a binary record has room for a normal in
            // any case.
            float normal[3] = {0, 0, 0};
            if (storedNormals) {
                normal[0] = storedNormals[f].x;
                normal[1] = storedNormals[f].y;
                normal[2] = storedNormals[f].z;
            } else if (options.saveNormals) {
                faceNormal(p, normal);
            }
            if (options.binary)
                writeBinary(file, normal, p);
            else
                writeAscii(file, normal, p, options.saveNormals != 0);
            // counter runs on across visits, so many small meshes still reach a stride together.
            if ((++counter & ProgressRecord::StrideMask) == 0 && progress)
                progress->setDone(counter);
        });
    }

private:
    // (p1 - p0) x (p2 - p0) in the mesh's precision, of unit length unless
    // it is zero.
    static void faceNormal(const Position* const* p, float* out) {
        // For the corners (0,0,0), (2,0,0), (0,3,0) the edges are (2,0,0) and (0,3,0), the product
        // is (0,0,6), and division by its length 6 gives (0,0,1). The order of the corners decides
        // the side the normal points to.
        const Real ax = p[1]->x - p[0]->x, ay = p[1]->y - p[0]->y, az = p[1]->z - p[0]->z;
        const Real bx = p[2]->x - p[0]->x, by = p[2]->y - p[0]->y, bz = p[2]->z - p[0]->z;
        Real n[3] = {ay * bz - az * by, az * bx - ax * bz, ax * by - ay * bx};
        // A face with two equal corners has a zero product; dividing by its zero length would give
        // NaN.
        if (std::fabs(n[0]) + std::fabs(n[1]) + std::fabs(n[2]) != 0) {
            const Real length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            for (Real& v : n)
                v /= length;
        }
        for (int i = 0; i < 3; ++i)
            out[i] = float(n[i]);
    }

    static void writeBinary(FileWriter& file, const float* normal, const Position* const* p) {
        // The normal takes bytes 0 to 11, the corners start at 12, 24 and 36, and two zero bytes
        // close the record. Filling a byte array by offset keeps struct padding out of the file.
        // Coordinates of a double mesh are narrowed to float here.
        char record[50];
        for (int i = 0; i < 3; ++i)
            storeFloat(record + 4 * i, normal[i]);
        for (int k = 0; k < 3; ++k) {
            storeFloat(record + 12 + 12 * k, float(p[k]->x));
            storeFloat(record + 16 + 12 * k, float(p[k]->y));
            storeFloat(record + 20 + 12 * k, float(p[k]->z));
        }
        record[48] = 0;
        record[49] = 0;
        file.put(record, sizeof record);
    }

    static void writeAscii(FileWriter& file, const float* normal, const Position* const* p, bool withNormal) {
        // Only the vertices depend on the mesh's precision; the normal is float for both kinds and
        // keeps 7 digits.
        constexpr int digits = sizeof(Real) == sizeof(float) ? 7 : 15;
        putText(file, "  facet");
        if (withNormal) {
            putText(file, " normal ");
            putTriple(file, normal, 7);
        }
        // The leading line break ends the facet line, whether or not a normal was put on it.
        putText(file, "\n    outer loop\n");
        for (int k = 0; k < 3; ++k) {
            putText(file, "      vertex ");
            const Real xyz[3] = {p[k]->x, p[k]->y, p[k]->z};
            putTriple(file, xyz, digits);
            file.put('\n');
        }
        putText(file, "    endloop\n  endfacet\n");
    }

    // The slot bound is tested first, so that cornerVertex is not read past its end. A slot with a
    // corner that names no existing vertex counts as a gap, not as a face.
    static bool liveFace(const MeshGeometry<Real>& geometry, std::uint32_t f) {
        if (f >= geometry.faceSlotCount)
            return false;
        const std::uint32_t* corner = &geometry.cornerVertex[3 * f];
        return corner[0] < geometry.vertexCount && corner[1] < geometry.vertexCount &&
               corner[2] < geometry.vertexCount;
    }

    // Calls visit for every face written for the visit, in the face order
    // when the mesh has one that fits, else in index order; a face set's
    // faces are those whose own set is it. False when memory ran out.
    template <class Visit>
    bool forEachFace(const StlMeshVisit& visit, Visit&& visitFace) {
        const MeshGeometry<Real>& geometry = static_cast<MeshOf<Real>*>(visit.mesh)->geometry;
        MeshRecordRef<FaceOrder> order;
        // An order made before the faces last changed names faces that are
        // gone, or misses new ones: such an order is not used at all.
        if (geometry.faceSlotCount == geometry.faceCount)
            FaceOrder::findFitting(geometry.meshRecords, geometry.faceCount, order);
        const std::uint32_t* sequence = order ? order->order.data() : nullptr;
        // Without an order the walk covers all slots and liveFace drops the gaps. An order is only
        // looked up when there are no gaps, so both counts are then equal.
        const std::uint32_t n = sequence ? geometry.faceCount : geometry.faceSlotCount;
        if (visit.faceSet < 0) {
            for (std::uint32_t i = 0; i < n; ++i) {
                const std::uint32_t f = sequence ? sequence[i] : i;
                if (liveFace(geometry, f))
                    visitFace(f);
            }
            return true;
        }
        if (!buildBuckets(visit.mesh, geometry, sequence, n))
            return false;
        const std::uint32_t set = std::uint32_t(visit.faceSet);
        // Reading entry set + 1 needs set to be below the mesh's set count, which collectMeshes
        // checks before it lists the visit. Gaps were already dropped while the buckets were
        // filled.
        for (std::uint32_t i = bucketStart_[set]; i < bucketStart_[set + 1]; ++i)
            visitFace(bucketFaces_[i]);
        return true;
    }

    // The faces of every face set, set after set, each in the sequence they
    // are written in; kept for the last mesh, whose sets come one after the
    // other in a walk.
    bool buildBuckets(const Mesh* mesh, const MeshGeometry<Real>& geometry, const std::uint32_t* sequence,
                      std::uint32_t n) {
        // With this test, 100 sets of one mesh visited in a row cost one sort of its faces, not
        // 100.
        if (bucketMesh_ == mesh && bucketSequence_ == sequence && bucketFaceCount_ == geometry.faceCount)
            return true;
        // Forgotten before the arrays change, so that a failure halfway cannot leave half-built
        // buckets that look valid to the next call.
        bucketMesh_ = nullptr;
        const std::uint32_t sets = geometry.faceSetCount();
        const std::uint32_t* setOf =
            geometry.faceSets ? geometry.faceSets->faceSetIndex.template as<std::uint32_t>() : nullptr;
        bucketStart_.clear();
        bucketFaces_.clear();
        if (!bucketStart_.resize(sets + 1, 0))
            return false;
        // A counting sort. Each face is counted one entry after its own set, so that the running
        // sum turns counts into starts. Faces in sets 0, 2, 0, 1 give 0 2 1 1, then the starts 0 2
        // 3 4, and the face list becomes 0 2 3 1. Without set data every bucket stays empty.
        if (setOf) {
            for (std::uint32_t i = 0; i < n; ++i) {
                const std::uint32_t f = sequence ? sequence[i] : i;
                if (liveFace(geometry, f) && setOf[f] < sets)
                    ++bucketStart_[setOf[f] + 1];
            }
        }
        for (std::uint32_t s = 0; s < sets; ++s)
            bucketStart_[s + 1] += bucketStart_[s];
        if (!bucketFaces_.resize(bucketStart_[sets], kNoIndex) || !cursor_.resize(sets, 0))
            return false;
        // The fill advances these copies; bucketStart_ must keep the true starts for forEachFace.
        for (std::uint32_t s = 0; s < sets; ++s)
            cursor_[s] = bucketStart_[s];
        if (setOf) {
            for (std::uint32_t i = 0; i < n; ++i) {
                const std::uint32_t f = sequence ? sequence[i] : i;
                // This test must stay the same as in the counting loop, or faces would spill into
                // the next set's range.
                if (liveFace(geometry, f) && setOf[f] < sets)
                    bucketFaces_[cursor_[setOf[f]]++] = f;
            }
        }
        bucketMesh_ = mesh;
        bucketSequence_ = sequence;
        bucketFaceCount_ = geometry.faceCount;
        return true;
    }

    // Held by reference: the context has to outlive the writer.
    const StlExportContext& context_;
    // Null while no buckets are valid.
    const Mesh* bucketMesh_ = nullptr;
    const std::uint32_t* bucketSequence_ = nullptr;
    std::uint32_t bucketFaceCount_ = 0;
    Array<std::uint32_t> bucketStart_;
    Array<std::uint32_t> bucketFaces_;
    Array<std::uint32_t> cursor_;
};

// Meshes of other kinds are left out of the visits here; otherwise forKind would return null for
// them and fail the whole export.
bool knownKind(const Mesh* mesh) {
    return mesh && (mesh->kind == SinglePrecisionMesh || mesh->kind == DoublePrecisionMesh);
}

// The facet writer for kind, kept while the kinds of the meshes in a row
// agree.
class FacetWriters {
public:
    explicit FacetWriters(const StlExportContext& context) : context_(context) {}
    ~FacetWriters() { delete current_; }

    // The returned writer belongs to this object and is deleted when a call asks for another kind,
    // so callers fetch it again for each visit. Null when none could be made.
    StlFacetWriter* forKind(std::uint32_t kind) {
        if (current_ && current_->kind() == kind)
            return current_;
        delete current_;
        current_ = StlExporter::createFacetWriter(context_, kind);
        return current_;
    }

private:
    const StlExportContext& context_;
    StlFacetWriter* current_ = nullptr;
};

// Nothing goes into the file until collecting and counting have succeeded, since the binary count
// stands before the records.
bool writeBody(StlExportContext& context, SceneNode* start, FileWriter& file) {
    const StlExportOptions& options = *context.options;
    Array<StlMeshVisit> visits;
    if (!StlExporter::collectMeshes(context, start, visits))
        return false;

    // Counting pass.
    FacetWriters writers(context);
    // Summed in 64 bits, so that the 32-bit counts of many visits cannot wrap before the limit
    // test.
    std::uint64_t total = 0;
    for (const StlMeshVisit& visit : visits) {
        StlFacetWriter* writer = writers.forKind(visit.mesh->kind);
        if (!writer)
            return false;
        total += writer->countFacets(visit);
    }
    // The binary count field has 32 bits.
    if (total > 0xFFFFFFFFull)
        return false;

    if (options.binary) {
        char header[84] = {};
        // The text goes in without its terminator and the rest of the 80 bytes stays zero. It must
        // not begin with "solid", which readers, the importer here included, take as a sign of
        // ASCII.
        std::memcpy(header, kBinaryHeader, sizeof kBinaryHeader - 1);
        storeLittleEndian(header + 80, std::uint32_t(total));
        file.put(header, sizeof header);
    } else {
        putNameLine(file, "solid", start->name);
    }
    if (context.progress)
        context.progress->startStage("Writing facets", makeTag("ESWF"), "%s: %u of %u done",
                                     std::uint32_t(total));

    // Writing pass.
    std::uint32_t written = 0;
    for (const StlMeshVisit& visit : visits) {
        StlFacetWriter* writer = writers.forKind(visit.mesh->kind);
        if (!writer || !writer->writeFacets(file, visit, written))
            return false;
    }
    if (!options.binary)
        putNameLine(file, "endsolid", start->name);
    // The count is already in the file by now, so a difference between the two passes has to fail
    // the export.
    return written == total;
}

}  // namespace

// The same values as in the StlExporter constructor; change both together.
void StlExportOptions::setDefaults(StlExportOptions& options) {
    options = StlExportOptions{1, 1};
}

bool StlExporter::writeFile(StlExportContext& context, SceneNode* start, const char32_t* path) {
    return writeExportFile(
        context.sink, context.progress, "Writing STL file...", start, path,
        [&](FileWriter& file) { return writeBody(context, start, file); }, ExportStart::GroupOrMesh);
}

bool StlExporter::collectMeshes(const StlExportContext& context, SceneNode* start,
                                Array<StlMeshVisit>& visits) {
    const SaveScope& scope = context.scope;
    SceneIterator walk(start);
    walk.setStackLimit(context.walkStackLimit);
    walk.reserveStack(64);
    for (SceneNode* n = walk.current; n;) {
        // A disabled node, or a hidden one under visibleOnly, drops its whole subtree.
        if (!n->isEnabled() || (scope.visibleOnly && n->hasFlag(SceneNode::Hidden))) {
            n = walk.nextSibling();
            continue;
        }
        // Unlike the test above, this does not prune: a selected node below an unselected one is
        // still reached.
        const bool kept = !scope.selectedOnly || n->hasFlag(SceneNode::InSelection);
        MeshReference* ref = n->meshRef();
        Mesh* mesh = ref ? ref->mesh : nullptr;
        // A mesh without face sets is written whole and its children are not walked. One with face
        // sets is not listed itself; the walk goes on to its face-set nodes, so that the filter
        // applies to each set.
        if (n->tag == kTagMeshNode && mesh && !mesh->hasFaceSets()) {
            if (kept && knownKind(mesh) && !visits.append(StlMeshVisit{mesh, -1}))
                return false;
            n = walk.nextSibling();
            continue;
        }
        // append stands last in the condition and runs only when the node qualifies, so false here
        // means that memory ran out.
        if (n->tag == kTagFaceSetNode && kept && knownKind(mesh) && ref->faceSet >= 0 &&
            std::uint32_t(ref->faceSet) < mesh->faceSetCount() &&
            !visits.append(StlMeshVisit{mesh, ref->faceSet}))
            return false;
        n = walk.next();
    }
    return !walk.failed;
}

// The caller owns the writer and must delete it.
StlFacetWriter* StlExporter::createFacetWriter(const StlExportContext& context, std::uint32_t kind) {
    if (kind == SinglePrecisionMesh)
        return new StlFacetWriterOf<float>(context);
    if (kind == DoublePrecisionMesh)
        return new StlFacetWriterOf<double>(context);
    return nullptr;
}
