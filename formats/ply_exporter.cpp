// The PLY writer: see ply_exporter.h. Each mesh is analysed once (bit sets
// over faces and vertices, a vertex map in one pass) and then streamed out
// twice, vertices first, so nothing of the file is held in memory.
#include "formats/ply_exporter.h"

#include <charconv>
#include <cstring>

#include "engine/face_order.h"
#include "formats/bit_set.h"
#include "formats/export_file.h"
#include "formats/export_walks.h"
#include "formats/message_log.h"
#include "formats/text_output.h"
#include "model/corner_walks.h"
#include "model/mesh.h"
#include "model/scene_node.h"
#include "runtime/file_writer.h"
#include "runtime/progress_record.h"
#include "runtime/string.h"
#include "runtime/tag.h"

namespace {

// Writes the meshes chosen for export as one PLY file, in text or in either binary byte order.
// writeMeshes first has a writer per mesh mark its faces and number the vertices they use, because
// the header needs both totals and the index width depends on the vertex total. Only then does it
// write the header, the vertices of every mesh and finally the faces. Each writer's vertexOffset
// turns its own numbering into that of the whole file, so the writers must run in the same order
// in both passes.
template <class T>
void putBinary(FileWriter& file, T value, bool bigEndian) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    if (bigEndian) {
        // Reversing suits a host that stores the low byte first: there an int32 of 1 lies in
        // memory as 01 00 00 00 and goes out as 00 00 00 01. The other branch writes memory order
        // as it is.
        for (std::size_t i = sizeof(T); i > 0; --i)
            file.put(bytes[i - 1]);
    } else {
        file.put(bytes, sizeof(T));
    }
}

void startStage(ProgressRecord* progress, const char* name, Tag code, std::uint32_t total) {
    if (progress)
        progress->startStage(name, code, "%s: %u of %u done", total);
}

// One mesh's part of the file, for either coordinate precision. The calls must come in order:
// prepare, then vertexOffset set by the caller, then writeVertices and writeFaces, which rely on
// the bits and the map that prepare leaves.
template <class Real>
class PlyMeshWriterOf final : public PlyMeshWriter {
public:
    DECIMORA_POOLED(PlyMeshWriterOf)

    PlyMeshWriterOf(SceneNode* node, MeshOf<Real>* mesh, const PlyExportContext& context)
        : node_(node),
          geometry_(mesh->geometry),
          mesh_(mesh),
          context_(context),
          progress_(context.progress) {
        FaceOrder::findFitting(geometry_.meshRecords, geometry_.faceCount, order_);
    }

    SceneNode* meshNode() const override { return node_; }

    // The vertex map is built from the bits that analyzeFaces sets, so the order matters, and a
    // failed analysis skips the map.
    bool prepare() override { return analyzeFaces() && buildVertexMap(); }

    // Marks the faces to be saved and the vertices they use. False means that memory or the node
    // walk failed; a mesh with nothing to save still returns true, with a faceTotal of 0.
    bool analyzeFaces() override {
        const std::uint32_t faces = geometry_.faceCount;
        const std::uint32_t vertices = geometry_.vertexCount;
        startStage(progress_, "Analyzing faces", makeTag("EPAF"), faces);
        faceTotal = 0;
        if (!faceBits_.init(faces) || !vertexBits_.init(vertices))
            return false;
        const SaveScope& scope = context_.scope;
        const std::uint32_t setCount = geometry_.faceSetCount();
        if (setCount > 0) {
            // One flag per face set, raised by the walk when a node to be saved refers to that
            // set. Several nodes may raise the same flag, yet its faces are marked once.
            Array<std::uint8_t> chosen;
            if (!chosen.resize(setCount, 0))
                return false;
            if (!forEachSavedFaceSetNode(
                    context_, node_, setCount,
                    [&](SceneNode*, const MeshReference& ref) { chosen[std::uint32_t(ref.faceSet)] = 1; }))
                return false;
            // By each face's own set, so that faces not yet grouped by set
            // are found as well as grouped ones.
            for (std::uint32_t f = 0; f < faces; ++f) {
                std::uint32_t set = 0;
                // The range test comes before chosen is indexed, so a face with no set or with a
                // number beyond setCount is passed over.
                if (mesh_->getFaceFaceSet(f, &set) && set < setCount && chosen[set])
                    mark(f);
            }
        } else {
            // Without face sets the node alone decides: outside the scope, no bit is set and the
            // mesh adds nothing to either total.
            if ((scope.selectedOnly && !node_->hasFlag(SceneNode::InSelection)) ||
                (scope.visibleOnly && node_->hasFlag(SceneNode::Hidden)))
                return true;
            for (std::uint32_t f = 0; f < faces; ++f)
                mark(f);
        }
        return true;
    }

    // Gives each used vertex its number within this mesh. map_ leads from a mesh vertex to that
    // number and list_ from the number back to the vertex whose position is written.
    bool buildVertexMap() {
        const PlyExportOptions& options = *context_.options;
        const bool skipUnconnected = !options.saveNotConnectedVertices;
        const std::uint32_t vertices = geometry_.vertexCount;
        // A null ring means that co-located copies are not merged, so each used vertex gets a
        // number of its own.
        const std::int32_t* ring =
            options.duplicateVertexAttribs ? nullptr : geometry_.duplicates.template as<std::int32_t>();
        map_.clear();
        list_.clear();
        vertexTotal = 0;
        if (vertexBits_.size() < vertices || !map_.resize(vertices, kNoIndex))
            return false;
        // Without memory for it every member walks its ring: slower, the same map.
        RingLowestMembers ringLowest;
        if (ring)
            ringLowest.reset(vertices);
        for (std::uint32_t v = 0; v < vertices; ++v) {
            if ((skipUnconnected && geometry_.vertexCorner[v] == kNoIndex) || !vertexBits_.test(v))
                continue;
            if (ring) {
                // The lowest used member of v's ring of co-located copies.
                const std::uint32_t lowest =
                    ringLowest.lowestBelow(ring, vertices, v, [&](std::uint32_t x) { return vertexBits_.test(x); });
                if (lowest != kNoIndex) {
                    // Vertices are visited in rising order, so the lower member has been dealt
                    // with already. If vertices 0 to 3 are all used and 1 and 3 are copies, map_
                    // becomes 0, 1, 2, 1.
                    map_[v] = map_[lowest];
                    // With saveNotConnectedVertices the copy is still written, though faces refer
                    // to the lowest member. In the example above list_ then holds 0, 1, 2, 3, and
                    // a later vertex gets number 4 because numbers come from list_.count().
                    if (!skipUnconnected && !list_.append(v))
                        return false;
                    continue;
                }
            }
            // Taken before the append, so the number equals the position that v is about to get in
            // list_.
            map_[v] = list_.count();
            if (!list_.append(v))
                return false;
        }
        vertexTotal = list_.count();
        return true;
    }

    void writeVertices(FileWriter& file) override {
        startStage(progress_, "Writing vertices", makeTag("EPWV"), vertexTotal);
        const bool binary = context_.options->binary != 0;
        const bool big = context_.options->bigEndian != 0;
        // The order of list_ is the numbering that map_ hands to faces; writing in another order
        // would make the faces point at wrong vertices.
        for (std::uint32_t i = 0; i < vertexTotal; ++i) {
            if ((i & ProgressRecord::StrideMask) == 0 && progress_)
                progress_->setDone(i + 1);
            const auto& p = geometry_.positions[list_[i]];
            // Double coordinates are narrowed here because the header declares float32 for both
            // precisions.
            const float xyz[3] = {float(p.x), float(p.y), float(p.z)};
            if (binary) {
                for (float value : xyz)
                    putBinary(file, value, big);
            } else {
                putReal(file, xyz[0]);
                file.put(' ');
                putReal(file, xyz[1]);
                file.put(' ');
                putReal(file, xyz[2]);
                file.put('\n');
            }
        }
    }

    void writeFaces(FileWriter& file, std::uint8_t indexType) override {
        const std::uint32_t faces = geometry_.faceCount;
        if (progress_)
            progress_->setTotal(faces);
        // The loop tests a bit for each face up to the present faceCount and reads map_ by vertex,
        // so both must cover the geometry as it is now.
        if (faceBits_.size() < faces || map_.count() < geometry_.vertexCount)
            return;
        const std::uint32_t* order = order_ ? order_->order.data() : nullptr;
        for (std::uint32_t p = 0; p < faces; ++p) {
            if ((p & ProgressRecord::StrideMask) == 0 && progress_)
                progress_->setDone(p);
            // With a face order, p is the place in the file and order[p] the face stored there;
            // without one the two are equal.
            const std::uint32_t f = order ? order[p] : p;
            if (!faceBits_.test(f))
                continue;
            std::uint32_t index[3];
            for (std::uint32_t k = 0; k < 3; ++k)
                index[k] = vertexOffset + map_[geometry_.cornerVertex[3 * f + k]];
            writeFace(file, index, indexType);
        }
    }

private:
    // Must be called at most once per face, since faceTotal counts calls and goes into the header,
    // while writeFaces goes by the bits.
    void mark(std::uint32_t f) {
        const std::uint32_t* corner = &geometry_.cornerVertex[3 * f];
        // All three corners are checked before any bit is set, so a rejected face leaves no vertex
        // marked as used.
        for (std::uint32_t k = 0; k < 3; ++k) {
            if (corner[k] >= geometry_.vertexCount)
                return;  // a free face slot
        }
        faceBits_.set(f);
        for (std::uint32_t k = 0; k < 3; ++k)
            vertexBits_.set(corner[k]);
        ++faceTotal;
        if ((faceTotal & ProgressRecord::StrideMask) == 0 && progress_)
            progress_->setDone(faceTotal);
    }

    void writeFace(FileWriter& file, const std::uint32_t* index, std::uint8_t indexType) {
        const bool big = context_.options->bigEndian != 0;
        if (context_.options->binary) {
            // The list length takes one byte, as the header's uchar says. A binary face is thus 7
            // bytes with 16-bit indices and 13 with 32-bit ones.
            file.put(char(3));
            for (std::uint32_t k = 0; k < 3; ++k) {
                if (indexType == PlyIndexInt16)
                    putBinary(file, std::int16_t(index[k]), big);
                else if (indexType == PlyIndexUInt16)
                    putBinary(file, std::uint16_t(index[k]), big);
                else
                    putBinary(file, std::int32_t(index[k]), big);
            }
            return;
        }
        file.put('3');
        for (std::uint32_t k = 0; k < 3; ++k) {
            file.put(' ');
            if (indexType == PlyIndexInt16)
                putNumber(file, std::int16_t(index[k]));
            else if (indexType == PlyIndexUInt16)
                putNumber(file, std::uint16_t(index[k]));
            else
                putNumber(file, std::int32_t(index[k]));
        }
        file.put('\n');
    }

    SceneNode* node_;
    // The geometry and the context are held by reference, so both must outlive the writer.
    MeshGeometry<Real>& geometry_;
    MeshOf<Real>* mesh_;
    const PlyExportContext& context_;
    ProgressRecord* progress_;
    MeshRecordRef<FaceOrder> order_;
    BitSet vertexBits_;
    BitSet faceBits_;
    Array<std::uint32_t> map_;
    Array<std::uint32_t> list_;
};

}  // namespace

void PlyExportOptions::setDefaults(PlyExportOptions& options) {
    // The values are matched to members by position, so reordering or inserting members in the
    // struct changes which option defaults to 1.
    options = PlyExportOptions{0, 0, 1, 0, 0, 0, 0, 0, 0};
}

// Widens the requested type until the indices fit. A request for int16 with 40000 vertices gives
// uint16; with 70000 it passes through both steps and ends as int32. Values above PlyIndexUInt16
// are taken as int32.
std::uint8_t plyIndexTypeFor(std::uint8_t requested, std::uint32_t vertexTotal) {
    std::uint8_t type = requested <= PlyIndexUInt16 ? requested : std::uint8_t(PlyIndexInt32);
    if (type == PlyIndexInt16 && vertexTotal > 0x7FFF)
        type = PlyIndexUInt16;
    if (type == PlyIndexUInt16 && vertexTotal > 0xFFFF)
        type = PlyIndexInt32;
    return type;
}

bool PlyExporter::writeFile(PlyExportContext& context, SceneNode* start, const char32_t* path) {
    return writeExportFile(context.sink, context.progress, "Writing PLY file...", start, path,
                           [&](FileWriter& file) { return writeMeshes(context, start, file); });
}

bool PlyExporter::writeMeshes(PlyExportContext& context, SceneNode* start, FileWriter& file) {
    Array<PlyMeshWriter*> writers;
    std::uint32_t vertexTotal = 0;
    std::uint32_t faceTotal = 0;
    bool complete = true;
    const bool walked = forEachSavedMeshNode(context, start, [&](SceneNode* n) {
        const MeshReference* ref = n->meshRef();
        const Mesh* mesh = ref ? ref->mesh : nullptr;
        // Only these two kinds have a writer. A node without a mesh, or with one of another kind,
        // is skipped and does not fail the export.
        const bool known = mesh && (mesh->kind == SinglePrecisionMesh || mesh->kind == DoublePrecisionMesh);
        PlyMeshWriter* writer = known ? createMeshWriter(context, n) : nullptr;
        if (writer && writers.append(writer)) {
            // The writer is already in the array, so a failure is only noted here and the writer
            // is freed with the others after the walk.
            if (!writer->prepare())
                complete = false;
            // The offset is the total before this mesh is added: meshes of 100 and 50 vertices get
            // offsets 0 and 100, and the total is 150.
            writer->vertexOffset = vertexTotal;
            vertexTotal += writer->vertexTotal;
            faceTotal += writer->faceTotal;
        } else {
            // A mesh of a known kind without its writer: memory ran out.
            if (known)
                complete = false;
            delete writer;
        }
    });
    if (!walked)
        complete = false;
    // Nothing has been put into the file yet, so a failed analysis leaves no partial header or
    // vertices from here.
    if (!complete) {
        for (PlyMeshWriter* writer : writers)
            delete writer;
        return false;
    }

    if (context.progress)
        context.progress->startOperation("Writing PLY file...", "Writing mesh %u of %u to PLY file...",
                                         writers.count());
    // Settled before the header, which names the type, and passed to writeFaces so that the data
    // agrees with it.
    context.indexType = plyIndexTypeFor(context.options->vertexIndexType, vertexTotal);
    writeHeader(context, file, vertexTotal, faceTotal);
    for (std::uint32_t i = 0; i < writers.count(); ++i) {
        if (context.progress)
            context.progress->setMeshIndex(i + 1);
        writers[i]->writeVertices(file);
    }
    // A second loop, because the header declares the vertex element first and PLY data follows
    // that order across all meshes.
    for (std::uint32_t i = 0; i < writers.count(); ++i) {
        if (context.progress)
            context.progress->setMeshIndex(i + 1);
        writers[i]->writeFaces(file, context.indexType);
    }
    for (PlyMeshWriter* writer : writers)
        delete writer;
    return true;
}

void PlyExporter::writeHeader(const PlyExportContext& context, FileWriter& file, std::uint32_t vertexTotal,
                              std::uint32_t faceTotal) {
    putText(file, "ply\n");
    if (!context.options->binary)
        putText(file, "format ascii 1.0\n");
    else if (context.options->bigEndian)
        putText(file, "format binary_big_endian 1.0\n");
    else
        putText(file, "format binary_little_endian 1.0\n");
    putText(file, "element vertex ");
    putNumber(file, vertexTotal);
    putText(file, "\nproperty float32 x\nproperty float32 y\nproperty float32 z\nelement face ");
    putNumber(file, faceTotal);
    putText(file, "\nproperty list uchar ");
    // These names must match the casts in writeFace, or a reader would take binary indices at the
    // wrong width.
    putText(file, context.indexType == PlyIndexInt16    ? "int16"
                  : context.indexType == PlyIndexUInt16 ? "uint16"
                                                        : "int32");
    putText(file, " vertex_indices\nend_header\n");
}

// The kind decides which cast is valid. The caller owns the returned writer; null stands for a
// node without a mesh or a kind not handled here.
PlyMeshWriter* PlyExporter::createMeshWriter(PlyExportContext& context, SceneNode* node) {
    MeshReference* ref = node->meshRef();
    Mesh* mesh = ref ? ref->mesh : nullptr;
    if (!mesh)
        return nullptr;
    if (mesh->kind == SinglePrecisionMesh)
        return new PlyMeshWriterOf<float>(node, static_cast<MeshOf<float>*>(mesh), context);
    if (mesh->kind == DoublePrecisionMesh)
        return new PlyMeshWriterOf<double>(node, static_cast<MeshOf<double>*>(mesh), context);
    return nullptr;
}
