// The OBJ writer: see obj_exporter.h. The scene is walked three times (the
// libraries, the mesh count, the meshes); each mesh is analysed only when a
// scope filter is active, then streamed out as vertices, normals, texture
// coordinates and faces, so that nothing of the file is held in memory.
#include "formats/obj_exporter.h"

#include <charconv>
#include <cstring>

#include "engine/face_order.h"
#include "formats/bit_set.h"
#include "formats/export_file.h"
#include "formats/export_walks.h"
#include "formats/message_log.h"
#include "formats/text_output.h"
#include "model/corner_walks.h"
#include "model/material.h"
#include "model/mesh.h"
#include "model/scene_iterator.h"
#include "model/scene_node.h"
#include "runtime/file_writer.h"
#include "runtime/progress_record.h"
#include "runtime/string.h"
#include "runtime/tag.h"

namespace {

void putLine(FileWriter& file, const char* keyword, const String& text) {
    putText(file, keyword);
    putString(file, text);
    file.put('\n');
}

template <class T>
void putValues(FileWriter& file, const char* keyword, const T* values, std::uint32_t n) {
    // The keyword brings its own trailing space, so a separator is put only between values: "v "
    // with 1, 2, 3 gives "v 1 2 3".
    putText(file, keyword);
    for (std::uint32_t k = 0; k < n; ++k) {
        if (k)
            file.put(' ');
        putReal(file, values[k]);
    }
    file.put('\n');
}

// Does nothing without a progress record, so callers need not test for one here.
void startStage(ProgressRecord* progress, const char* name, Tag code, std::uint32_t total) {
    if (progress)
        progress->startStage(name, code, "%s: %u of %u done", total);
}

// The faces of every face set, set after set, each set's faces in the
// sequence they are written in.
struct FaceBuckets {
    // Set s owns faces[start[s]] up to but not including faces[start[s + 1]], so a built array has
    // one entry more than there are sets.
    Array<std::uint32_t> start;
    Array<std::uint32_t> faces;
    bool built = false;
};

// Writes one mesh, as float or double. The caller runs analyse first, then sets the three number
// bases, then calls write. The marks made by analyse decide which vertices and raw values go out;
// write gives these their file-wide numbers and keeps them in the three maps, from which the face
// lines are made.
template <class Real>
class ObjMeshWriterOf final : public ObjMeshWriter {
public:
    DECIMORA_POOLED(ObjMeshWriterOf)

    ObjMeshWriterOf(SceneNode* node, MeshOf<Real>* mesh, ObjWriteContext& context)
        : node_(node),
          mesh_(mesh),
          geometry_(mesh->geometry),
          context_(context),
          options_(*context.options),
          progress_(context.progress) {
        geometry_.refreshHandles();
        // An order made before the faces last changed names faces that are
        // gone, or misses new ones: such an order is not used at all.
        if (geometry_.faceSlotCount == geometry_.faceCount)
            FaceOrder::findFitting(geometry_.meshRecords, geometry_.faceCount, order_);
    }

    SceneNode* meshNode() const override { return node_; }

    // Marks what the kept faces use. False means that the scope keeps nothing of this mesh or that
    // memory ran out; context_.failed tells the two apart. With no scope filter, or when
    // unconnected vertices are to be saved, nothing is marked and the bit sets stay unsized, which
    // the write steps read as "no restriction".
    bool analyse() override {
        const SaveScope& scope = context_.scope;
        if (options_.saveNotConnectedVertices || (!scope.visibleOnly && !scope.selectedOnly))
            return true;
        startStage(progress_, "Analyzing faces", makeTag("EOAF"), geometry_.faceCount);
        if (!usedVertices_.init(geometry_.vertexCount))
            return fail();
        if (geometry_.rawNormals && options_.saveNormals &&
            !usedNormals_.init(geometry_.rawNormals->values.count()))
            return fail();
        if (geometry_.rawUVs && options_.saveUVs && !usedUVs_.init(geometry_.rawUVs->values.count()))
            return fail();
        // Without face sets there are no face-set nodes to ask, so the flags of the mesh node
        // itself decide for the whole mesh.
        if (geometry_.faceSetCount() == 0) {
            if ((scope.selectedOnly && !node_->hasFlag(SceneNode::InSelection)) ||
                (scope.visibleOnly && node_->hasFlag(SceneNode::Hidden)))
                return false;
            markFaces(-1);
            return !context_.failed;
        }
        // Stays false when the scope keeps none of the face-set nodes; the caller then writes no
        // group, material or vertex line for this mesh.
        bool any = false;
        forEachFaceSetNode([&](SceneNode*, std::uint32_t set) {
            markFaces(std::int32_t(set));
            any = true;
        });
        return any && !context_.failed;
    }

    // The order matters: vertices and attributes fill the number maps first, since each face line
    // looks its numbers up there.
    bool write(FileWriter& file) override {
        writeVertices(file);
        // The seam lists of the attributes ask for twin candidates across
        // '#Dup' rings; one index answers them as the ring walks do, where a
        // ring of thousands of copies made every answer a walk of the ring.
        TwinCandidateIndex index;
        // The index is built only when an attribute will be written and the mesh has duplicates.
        // When the full build does not succeed, buildRingIds is tried; when that fails too,
        // seamWalk_ keeps no index.
        const bool indexed = (options_.saveNormals || options_.saveUVs) && geometry_.duplicates.data &&
                             (index.build(geometry_) || index.buildRingIds(geometry_));
        if (indexed)
            seamWalk_.index = &index;
        if (options_.saveNormals)
            writeNormals(file);
        if (options_.saveUVs)
            writeTexCoords(file);
        // Drops the pointer to the local index, which must not outlive this call.
        seamWalk_ = RingWalk{};
        // Writing faces indexes vertexMap_ without a bounds check, so it must not run after a
        // stage failed to allocate its map.
        if (!context_.failed)
            writeFaces(file);
        return !context_.failed;
    }

private:
    bool fail() {
        context_.failed = true;
        return false;
    }

    // Tells a face in use from an empty slot: all three corners must name existing vertices.
    // Callers that scan by slot number depend on this, since faceSlotCount may exceed faceCount.
    bool liveFace(std::uint32_t f) const {
        if (f >= geometry_.faceSlotCount)
            return false;
        const std::uint32_t* corner = &geometry_.cornerVertex[3 * f];
        return corner[0] < geometry_.vertexCount && corner[1] < geometry_.vertexCount &&
               corner[2] < geometry_.vertexCount;
    }

    // Set -1 stands for the whole mesh and takes the mesh's own attribute flags. A set beyond the
    // end of the flag table gets 0, so it counts as having no input normals or UVs.
    std::uint32_t faceSetFlags(std::int32_t set) const {
        if (set < 0)
            return mesh_->inputAttributes;
        return std::uint32_t(set) < mesh_->faceSetFlags.count() ? mesh_->faceSetFlags[std::uint32_t(set)] : 0;
    }

    // Calls visit for each face-set node of this mesh below the mesh node
    // that the scope keeps, with its face-set index.
    template <class Visit>
    void forEachFaceSetNode(Visit&& visit) {
        const bool walked = forEachSavedFaceSetNode(context_, node_, geometry_.faceSetCount(),
                                                    [&](SceneNode* n, const MeshReference& ref) {
                                                        // The nodes visited may refer to other meshes, whose
                                                        // face-set numbers would mean nothing in this one.
                                                        if (ref.mesh == mesh_)
                                                            visit(n, std::uint32_t(ref.faceSet));
                                                    });
        if (!walked)
            fail();
    }

    // Sorts the faces by their face set ('#FSi'), keeping the order of the
    // sequence within each set. The face order knows nothing of face sets,
    // and the faces of a set need not be contiguous, so ranges of face
    // numbers or of order positions would mix the sets' materials.
    bool buildBuckets(FaceBuckets& b, const std::uint32_t* order) {
        // A counting sort in two passes. With sets {1, 0, 1} for faces 0 to 2, the counts go in
        // one place late as {0, 1, 2}, the running sum makes them {0, 1, 3}, and the faces end up
        // as {1, 0, 2}: set 0 holds face 1, set 1 holds faces 0 and 2.
        b.built = true;
        const std::uint32_t sets = geometry_.faceSetCount();
        const std::uint32_t* setOf = geometry_.faceSets->faceSetIndex.template as<std::uint32_t>();
        b.start.clear();
        b.faces.clear();
        if (!b.start.resize(sets + 1, 0) || !b.faces.reserve(geometry_.faceCount))
            return false;
        // Without a set number per face, all ranges stay empty and no face is visited for any set.
        if (!setOf)
            return true;
        // An order lists faceCount faces, while index order has to run over all slots, the unused
        // ones included, and leave those to liveFace.
        const std::uint32_t n = order ? geometry_.faceCount : geometry_.faceSlotCount;
        auto faceAt = [&](std::uint32_t p) { return order ? order[p] : p; };
        for (std::uint32_t p = 0; p < n; ++p) {
            const std::uint32_t f = faceAt(p);
            if (liveFace(f) && setOf[f] < sets)
                ++b.start[setOf[f] + 1];
        }
        for (std::uint32_t s = 0; s < sets; ++s)
            b.start[s + 1] += b.start[s];
        if (!b.faces.resize(b.start[sets], kNoIndex))
            return false;
        // A separate copy of the range starts, because the filling pass advances these positions
        // while start must keep the bounds for forEachFace.
        Array<std::uint32_t> cursor;
        if (!cursor.resize(sets, 0))
            return false;
        for (std::uint32_t s = 0; s < sets; ++s)
            cursor[s] = b.start[s];
        // Uses the same sequence and the same test as the counting pass. If the two differed, a
        // cursor could run into the range of the next set.
        for (std::uint32_t p = 0; p < n; ++p) {
            const std::uint32_t f = faceAt(p);
            if (liveFace(f) && setOf[f] < sets)
                b.faces[cursor[setOf[f]]++] = f;
        }
        return true;
    }

    // Visits the faces of one face set (-1: of the whole mesh), in the face
    // order when ordered and the mesh has one that fits, else in index order.
    template <class Visit>
    void forEachFace(std::int32_t set, bool ordered, Visit&& visit) {
        // Null when the caller wants index order or the mesh has no fitting face order; both cases
        // then share the index-order path.
        const std::uint32_t* order = ordered && order_ ? order_->order.data() : nullptr;
        if (set < 0) {
            const std::uint32_t n = order ? geometry_.faceCount : geometry_.faceSlotCount;
            for (std::uint32_t p = 0; p < n; ++p) {
                const std::uint32_t f = order ? order[p] : p;
                if (liveFace(f))
                    visit(f);
            }
            return;
        }
        // Each sequence has its own buckets, built on first use and kept. Marking always goes by
        // index and face writing may go by order, so one export can need both.
        FaceBuckets& b = order ? orderedBuckets_ : indexBuckets_;
        if (!b.built && !buildBuckets(b, order)) {
            fail();
            return;
        }
        if (std::uint32_t(set) + 1 >= b.start.count())
            return;
        for (std::uint32_t i = b.start[std::uint32_t(set)]; i < b.start[std::uint32_t(set) + 1]; ++i)
            visit(b.faces[i]);
    }

    // Marks the vertices and raw values that the faces of one set use. The conditions for normals
    // and UVs must agree with those in writeFaceRange: a value left unmarked here gets no number,
    // and the faces could not refer to it. Index order will do, since setting bits does not depend
    // on the sequence.
    void markFaces(std::int32_t set) {
        const RawNormalTable* rawNormals = geometry_.rawNormals;
        const RawUVTable* rawUVs = geometry_.rawUVs;
        const bool normals = rawNormals && options_.saveNormals &&
                             (!options_.saveNormalsIfOrg || (faceSetFlags(set) & InputNormals));
        const bool uvs = rawUVs && options_.saveUVs && (set < 0 || (faceSetFlags(set) & InputUVs));
        forEachFace(set, false, [&](std::uint32_t f) {
            for (std::uint32_t k = 0; k < 3; ++k) {
                const std::uint32_t slot = 3 * f + k;
                usedVertices_.set(geometry_.cornerVertex[slot]);
                if (normals)
                    usedNormals_.set(rawNormals->valueIndex(slot));
                if (uvs)
                    usedUVs_.set(rawUVs->valueIndex(slot));
            }
            ++facesHandled_;
            // Reports only when the low bits of the count are zero, so the record is not touched
            // for every face.
            if ((facesHandled_ & ProgressRecord::StrideMask) == 0 && progress_)
                progress_->setDone(facesHandled_);
        });
    }

    // Written at all: connected (unless every vertex goes out) and, under a
    // scope filter, used by a kept face.
    bool isWritten(std::uint32_t v) const {
        // A vertex without a corner belongs to no face.
        if (!options_.saveNotConnectedVertices && geometry_.vertexCorner[v] == kNoIndex)
            return false;
        // An unsized set means that analyse marked nothing, and then the filter lets each vertex
        // pass.
        return !usedVertices_.sized() || usedVertices_.test(v);
    }

    // The output number of the lowest member of v's '#Dup' ring that comes
    // before v and was written; kNoIndex when there is none. Members left
    // without corners by a collapse are not written, so the lowest member
    // as such could have no number. Each ring is walked once (a broken ring,
    // bounded, for each member).
    std::uint32_t sharedVertexNumber(const std::int32_t* ring, std::uint32_t v) {
        const std::uint32_t lowest = ringLowest_.lowestBelow(ring, geometry_.vertexCount, v,
                                                             [&](std::uint32_t x) { return isWritten(x); });
        // The lowest written member has no written member before it, so its number is its own and
        // was assigned earlier in the ascending vertex loop.
        return lowest == kNoIndex ? kNoIndex : vertexMap_[lowest];
    }

    // The same over a seam list (v first), for the normal and texture maps.
    static std::uint32_t sharedNumber(const Array<std::uint32_t>& list, std::uint32_t v,
                                      const Array<std::uint32_t>& map) {
        std::uint32_t lowest = kNoIndex;
        // Relies on the caller going through the vertices in ascending order, so that lower
        // members already have their entries. For v = 7 and the list {7, 3, 5}, with no number for
        // 3 and number 12 for 5, the result is 12.
        for (std::uint32_t x : list) {
            if (x < v && x < lowest && map[x] != kNoIndex)
                lowest = x;
        }
        return lowest == kNoIndex ? kNoIndex : map[lowest];
    }

    // Null turns sharing off: when the options ask for duplicated vertex attributes, or the mesh
    // has no duplicates channel, each written vertex gets a number of its own.
    const std::int32_t* sharingRing() const {
        return options_.duplicateVertexAttribs ? nullptr : geometry_.duplicates.template as<std::int32_t>();
    }

    void writeVertices(FileWriter& file) {
        const std::uint32_t n = geometry_.vertexCount;
        startStage(progress_, "Writing vertices", makeTag("EOWV"), n);
        // Entries start as kNoIndex and keep that value for vertices not written, which is how
        // writeFaceRange recognises a face it has to drop.
        if (!vertexMap_.resize(n, kNoIndex)) {
            fail();
            return;
        }
        const std::int32_t* ring = sharingRing();
        // Without memory for it every member walks its ring: slower, the same numbers.
        if (ring)
            ringLowest_.reset(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            if ((i & ProgressRecord::StrideMask) == 0 && progress_)
                progress_->setDone(i + 1);
            if (!isWritten(i))
                continue;
            // Only a vertex with a ring entry of 0 or more is looked up; the others go straight to
            // a new line.
            if (ring && ring[i] >= 0) {
                const std::uint32_t shared = sharedVertexNumber(ring, i);
                if (shared != kNoIndex) {
                    vertexMap_[i] = shared;
                    continue;
                }
            }
            // Only a line really written takes a number. With base 1 and vertex 2 a copy of vertex
            // 0, vertices 0 to 2 get the numbers 1, 2, 1 and verticesWritten ends at 2, so the
            // count matches the "v" lines.
            vertexMap_[i] = vertexBase + verticesWritten++;
            const auto& p = geometry_.positions[i];
            const Real xyz[3] = {p.x, p.y, p.z};
            putValues(file, "v ", xyz, 3);
        }
        ringLowest_.release();
    }

    // Raw values one by one (those a kept face uses, under a filter), or the
    // per-vertex channel with seam copies shared where the seam list allows.
    template <class Value, class PerVertex, class Collect>
    void writeAttribute(FileWriter& file, const char* keyword, const char* stageName, Tag code,
                        const RawAttributeTable<Value>* raw, const BitSet& used, bool perVertexBound,
                        PerVertex&& perVertexValue, Collect&& collect, std::uint32_t& written,
                        std::uint32_t base, Array<std::uint32_t>& map) {
        // Takes Value to be packed floats: three of them give width 3 for normals, two give width
        // 2 for texture coordinates.
        constexpr std::uint32_t width = sizeof(Value) / sizeof(float);
        // With a raw table the map is indexed by raw value, otherwise by vertex. writeFaceRange
        // has to look numbers up the same way, through valueIndex for a raw table and by vertex
        // number without one.
        if (raw) {
            const std::uint32_t n = raw->values.count();
            startStage(progress_, stageName, code, n);
            if (!map.resize(n, kNoIndex)) {
                fail();
                return;
            }
            for (std::uint32_t i = 0; i < n; ++i) {
                if ((i & ProgressRecord::StrideMask) == 0 && progress_)
                    progress_->setDone(i + 1);
                // An unsized set means no filter was analysed, so all raw values go out. A skipped
                // value keeps kNoIndex.
                if (used.sized() && !used.test(i))
                    continue;
                map[i] = base + written++;
                float value[width];
                std::memcpy(value, &raw->values[i], sizeof value);
                putValues(file, keyword, value, width);
            }
            return;
        }
        // Leaves the map empty, for which numberIn answers kNoIndex.
        if (!perVertexBound)
            return;
        const std::uint32_t n = geometry_.vertexCount;
        startStage(progress_, stageName, code, n);
        if (!map.resize(n, kNoIndex)) {
            fail();
            return;
        }
        const std::int32_t* ring = sharingRing();
        // The copies on a seam list share one attribute and each of them has
        // the same list, so a list is taken once and its later members get
        // their number from it: a pole with k copies costs k seam walks
        // instead of k squared.
        if (ring && !groupNumber_.resize(n, kNoIndex)) {
            fail();
            return;
        }
        for (std::uint32_t i = 0; i < n; ++i) {
            if ((i & ProgressRecord::StrideMask) == 0 && progress_)
                progress_->setDone(i + 1);
            if (!isWritten(i))
                continue;
            // Only a connected member of a ring is asked for its seam list. A vertex without a
            // corner can still be written, when unconnected vertices are saved, and then gets its
            // own value.
            const bool shares = ring && ring[i] >= 0 && geometry_.vertexCorner[i] != kNoIndex;
            if (shares) {
                // An earlier member of the same seam list already left its number here, so the
                // seam walk is skipped.
                if (groupNumber_[i] != kNoIndex) {
                    map[i] = groupNumber_[i];
                    continue;
                }
                // Fills seamList_ for this vertex; the loop after the value is written reads the
                // same list, so nothing in between may reuse it.
                collect(i, seamList_);
                const std::uint32_t shared = sharedNumber(seamList_, i, map);
                if (shared != kNoIndex) {
                    map[i] = shared;
                    continue;
                }
            }
            map[i] = base + written++;
            float value[width];
            perVertexValue(i, value);
            putValues(file, keyword, value, width);
            // Hands the new number on to the later members. With vertices 4, 9 and 11 on one list,
            // vertex 4 writes the line and walks the seam, while 9 and 11 only copy its number.
            // Members before i have been passed already and need nothing.
            if (shares) {
                for (std::uint32_t x : seamList_) {
                    if (x > i)
                        groupNumber_[x] = map[i];
                }
            }
        }
        // The next attribute has seam lists of its own. Emptying the array lets the next resize
        // fill it with kNoIndex again, so that no normal number turns up as a texture coordinate
        // number.
        groupNumber_.clear();
    }

    void writeNormals(FileWriter& file) {
        const Vec3f* normals = geometry_.normals.template as<Vec3f>();
        const Vec3b* bytes = geometry_.byteNormals.template as<Vec3b>();
        writeAttribute(
            file, "vn ", "Writing normals", makeTag("EOWN"), geometry_.rawNormals, usedNormals_,
            normals != nullptr,
            [&](std::uint32_t v, float* out) {
                if (bytes) {
                    const std::int8_t b[3] = {bytes[v].x, bytes[v].y, bytes[v].z};
                    for (int k = 0; k < 3; ++k) {
                        // Scales a signed byte so that 127 becomes 1.0. The clamp matters for
                        // -128, which would give about -1.008 and becomes -1.0.
                        const float c = float(b[k]) / 127.0f;
                        out[k] = c < -1.0f ? -1.0f : (c > 1.0f ? 1.0f : c);
                    }
                } else {
                    out[0] = normals[v].x;
                    out[1] = normals[v].y;
                    out[2] = normals[v].z;
                }
            },
            [&](std::uint32_t v, Array<std::uint32_t>& list) {
                // Normals and texture coordinates can break along different edges, so each
                // attribute collects its own kind of seam list.
                geometry_.collectSeamRing(v, list, seamWalk_);
            },
            normalsWritten, normalBase, normalMap_);
    }

    void writeTexCoords(FileWriter& file) {
        const Vec2f* uvs = geometry_.uvs.template as<Vec2f>();
        writeAttribute(
            file, "vt ", "Writing texture coordinates", makeTag("EOWT"), geometry_.rawUVs, usedUVs_,
            uvs != nullptr,
            [&](std::uint32_t v, float* out) {
                out[0] = uvs[v].x;
                out[1] = uvs[v].y;
            },
            [&](std::uint32_t v, Array<std::uint32_t>& list) {
                geometry_.collectUVSeamRing(v, list, seamWalk_);
            },
            texCoordsWritten, texCoordBase, uvMap_);
    }

    // Writes the face lines, set by set with group and material lines where there are face sets,
    // or else in one run for the whole mesh. The maps must be complete by now.
    void writeFaces(FileWriter& file) {
        const SaveScope& scope = context_.scope;
        startStage(progress_, "Writing faces", makeTag("EOWF"), geometry_.faceCount);
        // analyse counted its faces in the same field, so the count starts again for this stage.
        facesHandled_ = 0;
        if (geometry_.faceSetCount() > 0) {
            const String* lastGroup = nullptr;
            forEachFaceSetNode([&](SceneNode* n, std::uint32_t set) {
                // A face-set node without a name borrows that of its parent. A "g" line is written
                // only when the name differs from the last one written, so neighbouring sets with
                // one name stay in one group.
                const String* group = &n->name;
                if (group->isEmpty() && n->parent)
                    group = &n->parent->name;
                if (!group->isEmpty() && (!lastGroup || !(*lastGroup == *group))) {
                    putLine(file, "g ", *group);
                    lastGroup = group;
                }
                if (const Material* material = n->meshRef()->material)
                    putLine(file, "usemtl ", material->name);
                writeFaceRange(file, std::int32_t(set));
            });
            return;
        }
        // The scope is tested again because analyse returns true before looking at it when
        // unconnected vertices are saved. The vertices then go out, but the faces of a hidden or
        // unselected node must not.
        if ((!scope.selectedOnly || node_->hasFlag(SceneNode::InSelection)) &&
            (!scope.visibleOnly || !node_->hasFlag(SceneNode::Hidden)))
            writeFaceRange(file, -1);
    }

    // An empty map, left by an attribute that was not written, gives kNoIndex here instead of a
    // read past its end.
    static std::uint32_t numberIn(const Array<std::uint32_t>& map, std::uint32_t i) {
        return i < map.count() ? map[i] : kNoIndex;
    }

    // Writes the faces of one set, or of the whole mesh for -1. With vertex number 5, texture
    // coordinate 7 and normal 9, a corner becomes "5/7/9"; without a texture coordinate it is
    // "5//9", without a normal "5/7", and with neither attribute in use just "5".
    void writeFaceRange(FileWriter& file, std::int32_t set) {
        const RawNormalTable* rawNormals = geometry_.rawNormals;
        const RawUVTable* rawUVs = geometry_.rawUVs;
        const std::uint32_t flags = faceSetFlags(set);
        const bool uv =
            (geometry_.uvs.bound() || rawUVs) && options_.saveUVs && (set < 0 || (flags & InputUVs));
        const bool vn = (geometry_.normals.bound() || rawNormals) && options_.saveNormals &&
                        (!options_.saveNormalsIfOrg || (flags & InputNormals));
        const std::uint32_t* groups =
            options_.writeSmoothingGroups ? geometry_.smoothingGroups.template as<std::uint32_t>() : nullptr;
        // A raw table can give the corners of one vertex different values, so its numbers are
        // looked up by corner slot instead of by vertex. This choice also sets the sequence: faces
        // with such lookups go out in index order, the others in the face order when there is one.
        const bool perCorner = (vn && rawNormals) || (uv && rawUVs);
        const bool cornerUV = perCorner && uv && rawUVs;
        const bool cornerVN = perCorner && vn && rawNormals;
        const bool perVertex = !perCorner && (uv || vn);

        forEachFace(set, !perCorner, [&](std::uint32_t f) {
            // All three numbers are fetched before anything is put to the file, so a dropped face
            // leaves neither half a line nor a smoothing line behind.
            std::uint32_t numbers[3];
            for (std::uint32_t k = 0; k < 3; ++k) {
                numbers[k] = vertexMap_[geometry_.cornerVertex[3 * f + k]];
                if (numbers[k] == kNoIndex)
                    return;  // a vertex that was not written: no face can name it
            }
            if (groups) {
                const std::uint32_t g = groups[f];
                // A smoothing line appears only on a change, and 0 only after some other group was
                // written. Groups 0, 0, 3, 3, 0 give "s 3" before the third face and "s 0" before
                // the fifth. The state lives in members, so it carries over from one face set of
                // the mesh to the next.
                if ((g != 0 || smoothingWritten_) && g != lastSmoothingGroup_) {
                    putText(file, "s ");
                    putNumber(file, g);
                    file.put('\n');
                    lastSmoothingGroup_ = g;
                    smoothingWritten_ = true;
                }
            }
            file.put('f');
            for (std::uint32_t k = 0; k < 3; ++k) {
                const std::uint32_t slot = 3 * f + k;
                const std::uint32_t v = geometry_.cornerVertex[slot];
                file.put(' ');
                putNumber(file, numbers[k]);
                if (perCorner) {
                    file.put('/');
                    if (cornerUV) {
                        const std::uint32_t t = numberIn(uvMap_, rawUVs->valueIndex(slot));
                        if (t != kNoIndex)
                            putNumber(file, t);
                    }
                    if (cornerVN) {
                        const std::uint32_t nn = numberIn(normalMap_, rawNormals->valueIndex(slot));
                        if (nn != kNoIndex) {
                            // This second slash comes with the normal number, so a corner without
                            // a normal does not end in an empty field.
                            file.put('/');
                            putNumber(file, nn);
                        }
                    }
                } else if (perVertex) {
                    file.put('/');
                    if (uv) {
                        const std::uint32_t t = numberIn(uvMap_, v);
                        if (t != kNoIndex)
                            putNumber(file, t);
                    }
                    if (vn) {
                        const std::uint32_t nn = numberIn(normalMap_, v);
                        if (nn != kNoIndex) {
                            file.put('/');
                            putNumber(file, nn);
                        }
                    }
                }
            }
            file.put('\n');
            ++facesHandled_;
            if ((facesHandled_ & ProgressRecord::StrideMask) == 0 && progress_)
                progress_->setDone(facesHandled_);
        });
    }

    SceneNode* node_;
    MeshOf<Real>* mesh_;
    MeshGeometry<Real>& geometry_;
    ObjWriteContext& context_;
    const ObjExportOptions& options_;
    // How the seam lists find ring members while the attributes are written.
    RingWalk seamWalk_;
    ProgressRecord* progress_;
    // Empty when the mesh has no face order that fits its present faces; forEachFace then falls
    // back to index order.
    MeshRecordRef<FaceOrder> order_;
    std::uint32_t facesHandled_ = 0;
    std::uint32_t lastSmoothingGroup_ = 0;
    bool smoothingWritten_ = false;
    // File-wide number for each vertex, kNoIndex for those not written. Copies in a ring may hold
    // the same number.
    Array<std::uint32_t> vertexMap_;
    // Indexed by raw value when the mesh has a raw normal table, by vertex otherwise; uvMap_
    // follows the same rule for texture coordinates.
    Array<std::uint32_t> normalMap_;
    Array<std::uint32_t> uvMap_;
    // The three bit sets are sized only by analyse under a scope filter. Whether they are sized is
    // itself the sign that a filter applies.
    BitSet usedVertices_;
    BitSet usedNormals_;
    BitSet usedUVs_;
    FaceBuckets indexBuckets_;
    FaceBuckets orderedBuckets_;
    // Scratch list, refilled for each seam walk so that its memory is reused.
    Array<std::uint32_t> seamList_;
    // Numbers handed ahead to later members of a seam list, indexed by vertex; in use only while
    // one per-vertex attribute is written.
    Array<std::uint32_t> groupNumber_;
    RingLowestMembers ringLowest_;
};

}  // namespace

void ObjExportOptions::setDefaults(ObjExportOptions& options) {
    // The values are positional: they follow the order in which the fields of ObjExportOptions are
    // declared, so reordering the fields changes the defaults.
    options = ObjExportOptions{1, 1, 1, 0, 1, 0};
}

bool ObjExporter::writeFile(ObjWriteContext& context, SceneNode* start, const char32_t* path) {
    return writeExportFile(context.sink, context.progress, "Writing OBJ file...", start, path,
                           [&](FileWriter& file) { return writeScene(context, start, file); });
}

// Writes the library lines, then the meshes one after another. False when a walk failed or when a
// mesh writer set context.failed, which is cleared here so that a context can serve again.
bool ObjExporter::writeScene(ObjWriteContext& context, SceneNode* start, FileWriter& file) {
    context.failed = false;
    {
        SceneIterator walk(start);
        walk.setStackLimit(context.walkStackLimit);
        walk.reserveStack(64);
        // The "mtllib" lines come first, so each library is named before a "usemtl" refers to its
        // materials. Libraries marked notFound are left out.
        for (SceneNode* n = walk.current; n; n = walk.next()) {
            if (n->tag == kTagMaterialsNode && !static_cast<MaterialsNode*>(n)->notFound)
                putLine(file, "mtllib ", n->name);
        }
        if (walk.failed)
            return false;
    }

    // A walk just for counting, since startOperation wants the total before the first mesh is
    // written.
    std::uint32_t meshCount = 0;
    if (!forEachSavedMeshNode(context, start, [&](SceneNode*) { ++meshCount; }))
        return false;
    if (context.progress)
        context.progress->startOperation("Writing OBJ file...", "Writing mesh %u of %u to OBJ file...",
                                         meshCount);

    std::uint32_t written = 0;
    const bool walked = forEachSavedMeshNode(context, start, [&](SceneNode* node) {
        // The callback returns nothing that could end the walk, so after a failure the remaining
        // meshes are passed over one by one.
        if (context.failed)
            return;
        ObjMeshWriter* writer = createMeshWriter(context, node);
        // A node without a mesh, or with a mesh of another kind, is skipped without failing the
        // export.
        if (!writer)
            return;
        if (writer->analyse()) {
            // The bases have to be set before write, which adds its own running counts to them for
            // each number it stores.
            writer->vertexBase = context.nextVertex;
            writer->texCoordBase = context.nextTexCoord;
            writer->normalBase = context.nextNormal;
            const MeshReference* ref = node->meshRef();
            // A node with several children gets no group line here; the names of its face-set
            // nodes provide the groups in writeFaces.
            if (node->childCount() <= 1 && !ref->mesh->altName.isEmpty())
                putLine(file, "g ", ref->mesh->altName);
            if (ref->material)
                putLine(file, "usemtl ", ref->material->name);
            ++written;
            if (context.progress)
                context.progress->setMeshIndex(written);
            writer->write(file);
            // Numbers run on through the whole file. A mesh that starts at 1 and writes 8 vertices
            // makes the next one start at 9, and the three kinds advance independently.
            context.nextVertex += writer->verticesWritten;
            context.nextTexCoord += writer->texCoordsWritten;
            context.nextNormal += writer->normalsWritten;
        }
        delete writer;
    });
    return walked && !context.failed;
}

// The caller owns the writer and deletes it. Null with context.failed unchanged means there is
// nothing to write for this node; a failed allocation sets the flag as well.
ObjMeshWriter* ObjExporter::createMeshWriter(ObjWriteContext& context, SceneNode* node) {
    MeshReference* ref = node->meshRef();
    Mesh* mesh = ref ? ref->mesh : nullptr;
    if (!mesh)
        return nullptr;
    ObjMeshWriter* writer = nullptr;
    // The kind tells which MeshOf the object really is, so it has to be tested before the
    // static_cast.
    if (mesh->kind == SinglePrecisionMesh)
        writer = new ObjMeshWriterOf<float>(node, static_cast<MeshOf<float>*>(mesh), context);
    else if (mesh->kind == DoublePrecisionMesh)
        writer = new ObjMeshWriterOf<double>(node, static_cast<MeshOf<double>*>(mesh), context);
    else
        return nullptr;
    if (!writer)
        context.failed = true;
    return writer;
}
