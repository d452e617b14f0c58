// OBJ build phase: every object of the parse becomes one mesh with its mesh,
// mesh-group and face-set nodes and its materials under the model's root. The
// parse's lists are consumed as the meshes are filled, chunk by chunk, so the
// coordinates are never held twice in full.
#include <cstring>
#include <type_traits>

#include "formats/message_log.h"
#include "formats/obj_reader.h"
#include "model/material.h"
#include "model/mesh.h"
#include "model/mesh_tags.h"
#include "model/scene_node.h"
#include "runtime/array_allocator.h"
#include "runtime/parallel_work.h"
#include "runtime/progress_record.h"
#include "runtime/tag.h"

namespace {

// Three corners for this many triangles make 0xBFFFFFFD, which still fits in 32 bits, so slot
// arithmetic such as 3 * f in fillMesh cannot wrap. fillMesh checks the limit on a 64-bit sum
// before it narrows the count.
constexpr std::uint32_t kMaxTriangles = 0x3FFFFFFFu;
// Blocks of at least this many positions are copied into the mesh in pieces
// side by side.
constexpr std::uint32_t kParallelCopy = 0x10000;
// A block right at the kParallelCopy threshold, 0x10000 positions, makes two pieces of this size;
// smaller blocks are copied on the calling thread.
constexpr std::uint32_t kCopyPiece = 0x8000;
// Handed to startStage with each stage; the conversions take a string and then two unsigned
// values, in that order.
constexpr const char* kStepFormat = "%s: %u of %u done";

// Reads a block list from its oldest element on, handing each block back as
// soon as it has been read.
template <class T>
class Consumer {
public:
    explicit Consumer(ChunkList<T>& list) : list_(list) {}
    // Whatever was not read goes too, including the block read last, which next() still holds.
    // After a Consumer is gone its list is empty, even when the loop over it stopped early.
    ~Consumer() { list_.clear(); }

    // The next element; the list must hold one.
    const T& next() {
        // A block is released only when an element beyond it is asked for, because the reference
        // returned earlier points into that block. With blocks of 3 and 2 elements, the first
        // block goes back on the fourth call. A caller must therefore be done with one element
        // before it asks for the next.
        if (left_ == 0) {
            if (started_)
                list_.releaseOldest();
            // Keeps the very first call from releasing a block that has not been read yet.
            started_ = true;
            items_ = list_.oldestItems(&left_);
        }
        --left_;
        return *items_++;
    }

private:
    ChunkList<T>& list_;
    const T* items_ = nullptr;
    // Elements of the current block not yet handed out; 0 both before the first call and at the
    // end of a block.
    std::uint32_t left_ = 0;
    bool started_ = false;
};

// Index range of one attribute kind in a mesh: values lowest .. highest
// (1-based), none when lowest is 0.
struct IndexRange {
    std::int32_t lowest = 0;
    std::int32_t highest = 0;

    // Indices of zero or below name no value and leave the range alone. The indices 5, 9 and 7
    // give lowest 5 and highest 9.
    void widen(std::int32_t index) {
        if (index <= 0)
            return;
        if (lowest == 0 || index < lowest)
            lowest = index;
        if (index > highest)
            highest = index;
    }
    // Counts the gaps as well: lowest 5 and highest 9 give 5 values, even if 6 and 8 are never
    // used. Keeping the range whole lets an index be translated by one subtraction instead of a
    // lookup table.
    std::uint32_t count() const { return lowest == 0 ? 0 : std::uint32_t(highest - lowest + 1); }
};

// The mask is a power of two less one, so a mask of 0xFF would publish at 256, 512 and so on.
// Counts between two marks are not published, which keeps the cost per element to a test.
void publishDone(ProgressRecord* progress, std::uint32_t done, std::uint32_t mask) {
    if (progress && (done & mask) == 0)
        progress->setDone(done);
}

// What one by one additions from before to after would have published last:
// the highest multiple of the stride they pass.
void publishPassed(ProgressRecord* progress, std::uint32_t before, std::uint32_t after, std::uint32_t mask) {
    // With a mask of 0xFF, going from 1000 to 1600 gives the mark 1536 and publishes it; going
    // from 1000 to 1020 gives 768, which was passed before, and publishes nothing.
    const std::uint32_t mark = after & ~mask;
    if (progress && mark > before)
        progress->setDone(mark);
}

Vec3f toVec3f(const ObjTriple<float>& t) {
    return Vec3f{t.v[0], t.v[1], t.v[2]};
}

Vec2f toVec2f(const ObjPair& p) {
    return Vec2f{p.v[0], p.v[1]};
}

// Turns a 1-based file index into a 0-based one within the mesh's own range: with lowest 5, index
// 7 becomes 2. A negative index means the corner has no value and becomes the all-ones marker.
std::uint32_t rawIndex(std::int32_t index, std::int32_t lowest) {
    return index < 0 ? 0xFFFFFFFFu : std::uint32_t(index - lowest);
}

// Mixes the parent's address into the name's hash, so that the same word under different parents
// tends to land in different slots. The low four address bits are left out; bits 4 to 35 go in
// with the first multiplier and those from 36 up with the second. The cast to 64 bits keeps the
// shift by 36 defined where pointers have 32 bits.
std::uint32_t hierarchyHash(const SceneNode* parent, const String& name) {
    std::uint32_t h = NameIndex::hash(name.chars(), name.length());
    const std::uintptr_t p = reinterpret_cast<std::uintptr_t>(parent);
    h ^= std::uint32_t(p >> 4) * 0x9E3779B1u;
    h ^= std::uint32_t(std::uint64_t(p) >> 36) * 0x85EBCA77u;
    return h;
}

// Compares bytes, so case matters. The lengths are compared first, which keeps memcmp within both
// strings.
bool sameName(const String& a, const String& b) {
    return a.length() == b.length() && std::memcmp(a.chars(), b.chars(), a.length()) == 0;
}

}  // namespace

// Moves one coordinate list into its contiguous array in file order.
template <class Real>
template <class Value>
bool ObjReader<Real>::gather(ChunkList<Value>& list, Array<Value>& array, const char* stage, Tag code,
                             std::uint32_t total) {
    // The total serves the progress display only; the loop runs by the list's own count.
    if (progress)
        progress->startStage(stage, code, kStepFormat, total);
    const std::uint64_t n = list.count();
    // Room for the whole list is made here, which is why the appends below go unchecked. On
    // failure the list is dropped at once to give its memory back, and the caller sets
    // outOfMemory.
    if (n > 0 && !array.reserve(std::uint32_t(n))) {
        list.clear();
        return false;
    }
    Consumer<Value> values(list);
    for (std::uint64_t i = 0; i < n; ++i) {
        array.append(values.next());
        publishDone(progress, std::uint32_t(i + 1), ProgressRecord::VertexStrideMask);
    }
    return true;
}

// With a single mesh the lists are left as they are and fillMesh drains them directly. With
// several meshes each object may use any part of the file's values, so the lists are first
// gathered into arrays that can be indexed at random.
template <class Real>
void ObjReader<Real>::buildMeshes() {
    const char* title = "Importing input file...";
    if (!singleMesh) {
        title = "Initializing common mesh vertices...";
        if (progress)
            progress->startOperation(title, nullptr, 0);
        if (!gather(positions, positionArray, "Processing vertex coordinates", makeTag("IOGV"),
                    positionCount) ||
            !gather(normals, normalArray, "Processing vertex normals", makeTag("IOGN"), normalCount) ||
            !gather(uvs, uvArray, "Processing vertex texture coordinates", makeTag("IOGT"), uvCount) ||
            !gather(uvs2, uv2Array, "Processing vertex texture coordinates", makeTag("IOGT"), uv2Count)) {
            outOfMemory = true;
            return;
        }
        // Needs all object names at once, so it runs before the first object is built; buildObject
        // then uses up the words found here.
        if (options.buildHierarchy)
            computeHierarchyMode();
    }
    if (progress)
        progress->startOperation(title, "Constructing mesh %u of %u", objects.count());
    for (std::uint32_t i = 0; i < objects.count(); ++i) {
        // Counted by position in the object list, so an object skipped below still uses up its
        // number.
        if (progress)
            progress->setMeshIndex(i + 1);
        ObjObject* object = objects[i];
        if (!singleMesh) {
            // An object that kept no triangle would only be an empty mesh
            // among the others.
            std::uint64_t triangles = 0;
            for (ObjGroup* group : object->groups) {
                for (ObjFaceSet* faceSet : group->faceSets)
                    triangles += faceSet->triangleCount;
            }
            if (triangles == 0)
                continue;
        }
        buildObject(object);
        // The first failure ends the whole build; meshes already placed under the root stay there.
        if (errorFlag || outOfMemory)
            return;
    }
}

// Decides whether object names form a tree by looking for a word shared at the start or at the end
// of two names. For the word lists (car, door) and (car, wheel) the first word is shared, and for
// (left, wheel) and (right, wheel) the last. The word lists made here are kept in the objects for
// buildObject.
template <class Real>
void ObjReader<Real>::computeHierarchyMode() {
    Array<const String*> firstWords;
    Array<const String*> lastWords;
    for (ObjObject* object : objects) {
        splitWords(object->name.chars(), object->name.chars() + object->name.length(), object->words);
        // A name without words takes no part in the comparison; buildObject gives such an object a
        // fixed name. The arrays hold pointers into the word lists, so those lists must not change
        // until both checks are done.
        if (object->words.first()) {
            if (!firstWords.append(&object->words.first()->name) ||
                !lastWords.append(&object->words.last()->name)) {
                outOfMemory = true;
                return;
            }
        }
    }
    // Names differ from object to object, so a word met twice in the same
    // place comes from two different objects.
    auto shared = [](const Array<const String*>& words) {
        NameIndex index;
        // Each word is looked up among the i words before it, so a hit means an earlier object has
        // the same word. Starting at 1 skips the first word, which has nothing before it.
        for (std::uint32_t i = 1; i < words.count(); ++i) {
            const String& word = *words[i];
            if (index.find(i, word.chars(), word.length(),
                           [&](std::uint32_t k) -> const String& { return *words[k]; }) >= 0)
                return true;
        }
        return false;
    };
    // The first word has precedence: when both ends are shared, the names are read from the front.
    if (shared(firstWords)) {
        hierarchyMode = FirstWordHierarchy;
    } else if (shared(lastWords)) {
        hierarchyMode = LastWordHierarchy;
    } else {
        hierarchyMode = NoHierarchy;
    }
}

// The first group node named name among parent's children, made and appended
// when there is none. The "Materials" group, always the root's first child,
// is found like any other.
template <class Real>
GroupNode* ObjReader<Real>::hierarchyGroup(SceneNode* parent, const String& name) {
    // This group is not entered in the hash table, so it has to be tested apart; without this a
    // word equal to its name would make a second group beside it.
    if (parent == root && materialsGroup && sameName(name, materialsGroup->name))
        return materialsGroup;
    const std::uint32_t h = hierarchyHash(parent, name);
    std::uint32_t mask = hierarchySlots_.count() - 1;
    if (hierarchySlots_.count() > 0) {
        // Linear probing: the search ends at the first empty slot. The table is never more than
        // half full, so there is always such a slot and the loop ends.
        for (std::uint32_t pos = h & mask; hierarchySlots_[pos].group; pos = (pos + 1) & mask) {
            const HierarchyEntry& e = hierarchySlots_[pos];
            // The stored hash rules out most other entries cheaply; parent and name are still
            // compared, since different pairs can share a hash.
            if (e.hash == h && e.parent == parent && sameName(e.group->name, name))
                return e.group;
        }
    }
    GroupNode* group = new GroupNode;
    if (!group)
        return nullptr;
    group->name = name;
    // Until this succeeds the group belongs to this method and is deleted here; afterwards it
    // belongs to the tree and must not be deleted on later failures.
    if (!SceneNode::addChild(parent, group)) {
        delete group;
        return nullptr;
    }
    // Keeps the load at one half or less. The first group makes a table of 64 slots; the 33rd
    // would need 66, so the table doubles to 128 before it goes in. The size stays a power of two,
    // which the masking relies on.
    if (2 * (hierarchyUsed_ + 1) > hierarchySlots_.count()) {
        const std::uint32_t size = hierarchySlots_.count() ? 2 * hierarchySlots_.count() : 64;
        Array<HierarchyEntry> grown;
        if (!grown.reserve(size))
            return nullptr;
        for (std::uint32_t i = 0; i < size; ++i)
            grown.append(HierarchyEntry{nullptr, nullptr, 0});
        mask = size - 1;
        // Slots depend on the mask, so every entry is placed anew, using its stored hash rather
        // than hashing the name again.
        for (const HierarchyEntry& e : hierarchySlots_) {
            if (!e.group)
                continue;
            std::uint32_t pos = e.hash & mask;
            while (grown[pos].group)
                pos = (pos + 1) & mask;
            grown[pos] = e;
        }
        hierarchySlots_ = static_cast<Array<HierarchyEntry>&&>(grown);
    }
    // Worked out afresh, since the table and the mask may have changed since the search above. The
    // pair is known to be absent, so the first empty slot will do.
    std::uint32_t pos = h & mask;
    while (hierarchySlots_[pos].group)
        pos = (pos + 1) & mask;
    hierarchySlots_[pos] = HierarchyEntry{parent, group, h};
    ++hierarchyUsed_;
    return group;
}

// Turns all words of the name but one into nested groups and hangs the mesh under the innermost.
// The words (car, wheel, left) read from the front give car, then wheel, with a mesh named left;
// read from the back, (left, wheel, car) gives the same tree.
template <class Real>
void ObjReader<Real>::buildObject(ObjObject* object) {
    if (hierarchyMode == NoHierarchy) {
        fillMesh(object, root);
        return;
    }
    if (!object->words.first()) {
        object->name = String("object");
        fillMesh(object, root);
        return;
    }
    SceneNode* parent = root;
    GroupNameList& words = object->words;
    // Stops with one word left, which names the mesh. A name of a single word makes no group, and
    // its mesh goes straight under the root.
    while (words.first() != words.last()) {
        GroupNameList::Node* word = hierarchyMode == FirstWordHierarchy ? words.first() : words.last();
        GroupNode* group = hierarchyGroup(parent, word->name);
        if (!group) {
            outOfMemory = true;
            return;
        }
        // The word may go only now, as hierarchyGroup reads its name from this node. Erasing it
        // brings the next word to the end that is being read.
        words.erase(word);
        parent = group;
    }
    // Only one word is left, so first() is right for both reading directions. fullName is
    // untouched here and goes to the mesh as altName.
    object->name = words.first()->name;
    fillMesh(object, parent);
}

// Fills one mesh in a fixed order: count and check limits, create mesh and nodes, then positions,
// raw attribute values and finally faces. Faces come last because they index vertices and write
// into the raw tables' channels. Failures are left in errorFlag or outOfMemory, with the mesh
// staying in the tree as far as it was filled.
template <class Real>
void ObjReader<Real>::fillMesh(ObjObject* object, SceneNode* parent) {
    // Summed in 64 bits, so that the limit below sees the true number even when it exceeds 32
    // bits.
    std::uint64_t triangles = 0;
    bool anyNormals = false, anyUVs = false, anyUVs2 = false, anySmoothing = false;
    for (ObjGroup* group : object->groups) {
        for (ObjFaceSet* faceSet : group->faceSets) {
            triangles += faceSet->triangleCount;
            anyNormals |= faceSet->hasNormals;
            anyUVs |= faceSet->hasUVs;
            anyUVs2 |= faceSet->hasUVs2;
            anySmoothing |= faceSet->hasSmoothingGroups;
        }
    }
    if (triangles > kMaxTriangles) {
        // The sink takes signed 32-bit numbers, so a larger count is reported as 0x7FFFFFFF.
        if (countMessage(ObjTooManyTriangles) && sink)
            sink->reportInt(ObjTooManyTriangles, 0, std::int32_t(kMaxTriangles),
                            std::int32_t(triangles > 0x7FFFFFFF ? 0x7FFFFFFF : triangles), ObjLimitSeverity);
        errorFlag = true;
        return;
    }

    // What goes into the mesh: everything of the file for the only mesh,
    // else the range of each kind that the object's triangles use.
    IndexRange vertexRange, normalRange, uvRange, uv2Range;
    // These ranges start at 1, so subtracting lowest just turns 1-based indices into 0-based ones,
    // and the faces need no special case. Vertices that no face uses are kept too, while normals
    // and texture coordinates are taken only if some face set has them.
    if (singleMesh) {
        if (positionCount > 0)
            vertexRange = IndexRange{1, std::int32_t(positionCount)};
        if (anyNormals && normalCount > 0)
            normalRange = IndexRange{1, std::int32_t(normalCount)};
        if (anyUVs && uvCount > 0)
            uvRange = IndexRange{1, std::int32_t(uvCount)};
        if (anyUVs2 && uv2Count > 0)
            uv2Range = IndexRange{1, std::int32_t(uv2Count)};
    } else {
        // Reads without consuming: the same lists are needed again when the faces are placed.
        auto widen = [](const ChunkList<ObjIndexTriple>& list, IndexRange& range) {
            list.forEach([&](const ObjIndexTriple& t) {
                range.widen(t.v[0]);
                range.widen(t.v[1]);
                range.widen(t.v[2]);
            });
        };
        for (ObjGroup* group : object->groups) {
            for (ObjFaceSet* faceSet : group->faceSets) {
                widen(faceSet->vertices, vertexRange);
                if (faceSet->hasNormals)
                    widen(faceSet->normals, normalRange);
                if (faceSet->hasUVs)
                    widen(faceSet->uvs, uvRange);
                if (faceSet->hasUVs2)
                    widen(faceSet->uvs2, uv2Range);
            }
        }
    }
    const std::uint32_t vertexCount = vertexRange.count();
    // Checked before any node is made, so an object over the limit leaves nothing in the tree.
    if (vertexCount > vertexLimit) {
        if (countMessage(ObjTooManyVertices) && sink)
            sink->reportInt(ObjTooManyVertices, 0, std::int32_t(vertexLimit), std::int32_t(vertexCount),
                            ObjLimitSeverity);
        errorFlag = true;
        return;
    }

    // Comes before the filling because it also creates the mesh's face sets and stores their
    // numbers in meshIndex, which the face loop needs.
    Mesh* created = assignMaterials(object, parent);
    if (!created) {
        outOfMemory = true;
        return;
    }
    // The cast holds because assignMaterials picks the mesh's precision from the size of Real.
    auto* mesh = static_cast<MeshOf<Real>*>(created);
    MeshGeometry<Real>& geometry = mesh->geometry;
    const bool addsNormals = normalRange.count() > 0;
    if (addsNormals)
        mesh->inputAttributes |= InputNormals;
    // The channel has to exist before faces are placed, as the face loop writes each group number
    // into it by face index. An object without smoothing groups gets no channel.
    if (anySmoothing && !geometry.faceChannels.template createDefaulted<std::uint32_t>(
                            geometry.smoothingGroups, kTagSmoothingGroups, 0)) {
        outOfMemory = true;
        return;
    }

    // Positions.
    if (progress)
        progress->startStage("Adding mesh vertices", makeTag("IOMV"), kStepFormat, vertexCount);
    geometry.reserveVertices(vertexCount);
    using MeshPosition = typename MeshGeometry<Real>::Position;
    if (const std::uint32_t firstVertex = geometry.addVerticesUnwritten(vertexCount); firstVertex != kNoIndex) {
        // All at once, each written here before anything reads it: the only
        // mesh takes the list block by block, handing each back once copied.
        MeshPosition* to = geometry.positions.data() + firstVertex;
        std::uint32_t done = 0;
        while (singleMesh && done < vertexCount) {
            std::uint32_t n = 0;
            const Position* items = positions.oldestItems(&n);
            if (!items)
                break;
            // The last block may hold more than the mesh still has room for; the clamp keeps the
            // copy within the vertices just added.
            if (n > vertexCount - done)
                n = vertexCount - done;
            MeshPosition* into = to + done;
            auto copy = [items, into](std::uint32_t begin, std::uint32_t end, std::uint32_t) {
                for (std::uint32_t i = begin; i < end; ++i)
                    into[i] = MeshPosition{items[i].v[0], items[i].v[1], items[i].v[2]};
            };
            // Big blocks in pieces side by side.
            if (n >= kParallelCopy)
                parallelFor(n, kCopyPiece, copy);
            else
                copy(0, n, 0);
            // The offset is still the old one here, as the call needs the counts from before and
            // after the block.
            publishPassed(progress, done, done + n, ProgressRecord::VertexStrideMask);
            done += n;
            positions.releaseOldest();
        }
        // Does the copying when there are several meshes: lowest 5 and a count of 5 read
        // positionArray[4] to [8]. For the only mesh it merely puts any vertex the list did not
        // supply at the origin, so that none stays unwritten.
        for (; done < vertexCount; ++done) {
            const Position& p =
                singleMesh ? Position{{0, 0, 0}} : positionArray[std::uint32_t(vertexRange.lowest) - 1 + done];
            to[done] = MeshPosition{p.v[0], p.v[1], p.v[2]};
            publishDone(progress, done + 1, ProgressRecord::VertexStrideMask);
        }
        positions.clear();
    } else {
        // One by one, up to the vertex that cannot be added.
        Consumer<Position> chunks(positions);
        for (std::uint32_t i = 0; i < vertexCount; ++i) {
            const Position& p =
                singleMesh ? chunks.next() : positionArray[std::uint32_t(vertexRange.lowest) - 1 + i];
            // Vertices go in one at a time here, so the message can tell how many fitted before
            // the failure.
            const std::uint32_t v = geometry.addVertex();
            if (v == kNoIndex) {
                // No face may index a vertex that is not there.
                if (countMessage(ObjTooManyVertices) && sink)
                    sink->reportInt(ObjTooManyVertices, 0, std::int32_t(i), std::int32_t(vertexCount),
                                    ObjLimitSeverity);
                errorFlag = true;
                return;
            }
            geometry.positions[v] = MeshPosition{p.v[0], p.v[1], p.v[2]};
            publishDone(progress, i + 1, ProgressRecord::VertexStrideMask);
        }
    }

    // Raw attribute values: the stage and table of each kind the mesh gets.
    auto addValues = [&](auto& list, auto& array, const IndexRange& range, const char* stage, Tag code,
                         auto createTable, auto appendValue) -> bool {
        // An empty range makes neither stage nor table, so the table pointer may stay null; the
        // face loop tests for that.
        const std::uint32_t count = range.count();
        if (count == 0)
            return true;
        if (progress)
            progress->startStage(stage, code, kStepFormat, count);
        if (!createTable(count))
            return false;
        using Value = std::remove_cvref_t<decltype(array[0])>;
        Consumer<Value> chunks(list);
        for (std::uint32_t i = 0; i < count; ++i) {
            // Same source rule as for the positions: the only mesh drains the list, while the
            // others read their slice of the gathered array, which must survive for the objects
            // that follow.
            const Value& value = singleMesh ? chunks.next() : array[std::uint32_t(range.lowest) - 1 + i];
            if (!appendValue(value))
                return false;
            publishDone(progress, i + 1, ProgressRecord::VertexStrideMask);
        }
        return true;
    };
    // The chain stops at the first failure, so later tables are not even created when memory has
    // run out.
    const bool valuesAdded =
        addValues(
            normals, normalArray, normalRange, "Adding mesh normals", makeTag("IOMN"),
            [&](std::uint32_t n) { return geometry.createRawNormalTable(n); },
            [&](const ObjTriple<float>& value) {
                return geometry.rawNormals->values.append(toVec3f(value));
            }) &&
        addValues(
            uvs, uvArray, uvRange, "Adding mesh texture coordinates", makeTag("IOMT"),
            [&](std::uint32_t n) { return geometry.createRawUVTable(n); },
            [&](const ObjPair& value) { return geometry.rawUVs->values.append(toVec2f(value)); }) &&
        addValues(
            uvs2, uv2Array, uv2Range, "Adding mesh texture coordinates", makeTag("IOMT"),
            [&](std::uint32_t n) { return geometry.createRawUV2Table(n); },
            [&](const ObjPair& value) { return geometry.rawUV2s->values.append(toVec2f(value)); });
    if (!valuesAdded) {
        outOfMemory = true;
        return;
    }

    // Faces, face set by face set.
    if (triangles > 0 && !geometry.reserveFaces(std::uint32_t(triangles))) {
        outOfMemory = true;
        return;
    }
    // What the parse freed and the tables did not take back (its windows,
    // the positions' blocks) would stay resident through the faces.
    ArrayAllocator::releaseFreedMappings();
    if (progress)
        progress->startStage("Adding mesh faces", makeTag("IOMF"), kStepFormat, std::uint32_t(triangles));
    // Subtracted from every vertex index below. With lowest 5 the triangle 5, 7, 9 becomes 0, 2,
    // 4, matching the order in which the positions were added.
    const std::int32_t lowestVertex = vertexRange.lowest;
    FaceSetTable* table = geometry.faceSets;
    std::uint32_t added = 0;
    FanIndexSession fanIndexScope(geometry, FanIndexSession::kGrowing);
    // All faces are known: they are stitched together once all are placed.
    FaceBatch batch(geometry);
    for (ObjGroup* group : object->groups) {
        for (ObjFaceSet* faceSet : group->faceSets) {
            // Newly placed faces are meant for the face set that is current, so it is switched
            // before the first face of each set. A mesh with just one face set has no number
            // assigned, and meshIndex is not used for it.
            if (table && faceSet->meshIndex >= 0)
                table->currentFaceSet = std::uint32_t(faceSet->meshIndex);
            if (!faceSet->hasNormals && !faceSet->hasUVs && !faceSet->hasUVs2 && !faceSet->hasSmoothingGroups) {
                // Vertex indices alone: placed a whole list block at a time
                // where that can be, else as the runs below place them.
                static_assert(sizeof(ObjIndexTriple) == 3 * sizeof(std::uint32_t), "packed index triples");
                geometry.currentSmoothingGroup = 0;
                ChunkList<ObjIndexTriple>& list = faceSet->vertices;
                for (std::uint32_t t = 0; t < faceSet->triangleCount;) {
                    std::uint32_t n = 0;
                    const ObjIndexTriple* items = list.oldestItems(&n);
                    if (!items) {
                        outOfMemory = true;
                        return;
                    }
                    // Limits the block to the triangles the set still lacks, since triangleCount
                    // and not the block size decides how many are placed.
                    if (n > faceSet->triangleCount - t)
                        n = faceSet->triangleCount - t;
                    const auto* indices = reinterpret_cast<const std::uint32_t*>(items);
                    // The rows are passed as they lie in the list, still 1-based, together with
                    // the amount to subtract, which saves a copy. The fallback does the same
                    // subtraction itself, corner by corner.
                    if (geometry.placeFaces(indices, n, std::uint32_t(lowestVertex)) == kNoIndex) {
                        for (std::uint32_t i = 0; i < n; ++i) {
                            const ObjIndexTriple& v = items[i];
                            if (geometry.placeFace(std::uint32_t(v.v[0] - lowestVertex),
                                                   std::uint32_t(v.v[1] - lowestVertex),
                                                   std::uint32_t(v.v[2] - lowestVertex)) == kNoIndex) {
                                outOfMemory = true;
                                return;
                            }
                        }
                    }
                    publishPassed(progress, added, added + n, ProgressRecord::StrideMask);
                    added += n;
                    t += n;
                    // Only now, as both ways of placing the faces read the indices directly from
                    // the block.
                    list.releaseOldest();
                }
                list.clear();
                continue;
            }
            // The lists run in parallel, one entry per triangle, so each reader must advance
            // exactly once per triangle. A reader for a kind the set lacks is never asked for an
            // element.
            Consumer<ObjIndexTriple> vertices(faceSet->vertices);
            Consumer<ObjIndexTriple> normalIndices(faceSet->normals);
            Consumer<ObjIndexTriple> uvIndices(faceSet->uvs);
            Consumer<ObjIndexTriple> uv2Indices(faceSet->uvs2);
            Consumer<std::int32_t> smoothing(faceSet->smoothingGroups);
            // Runs of faces placed at once (one by one when that fails).
            constexpr std::uint32_t kRun = 1024;
            std::uint32_t rows[3 * kRun];
            std::uint32_t run = 0, runFirst = kNoIndex;
            // run counts the placed or prepared faces still to be completed. A set of 2500
            // triangles is handled in runs of 1024, 1024 and 452.
            for (std::uint32_t t = 0; t < faceSet->triangleCount; ++t, --run) {
                if (run == 0) {
                    run = faceSet->triangleCount - t < kRun ? faceSet->triangleCount - t : kRun;
                    for (std::uint32_t i = 0; i < run; ++i) {
                        const ObjIndexTriple& v = vertices.next();
                        for (int k = 0; k < 3; ++k)
                            rows[3 * i + k] = std::uint32_t(v.v[k] - lowestVertex);
                    }
                    // Tried once per run. On failure runFirst is kNoIndex, and the faces are then
                    // placed singly from the same rows, since the reader has already moved past
                    // them.
                    runFirst = geometry.placeFaces(rows, run);
                }
                // Runs start at multiples of kRun, so the remainder is the position within the
                // current run: triangle 1030 is row 6 of the second run.
                const std::uint32_t i = t % kRun;
                // Set before placeFace is called, for faces placed singly. Faces of a run were
                // placed before their group was read, so theirs is written into the channel
                // directly below.
                geometry.currentSmoothingGroup = faceSet->hasSmoothingGroups ? std::uint32_t(smoothing.next()) : 0;
                std::uint32_t f;
                if (runFirst != kNoIndex) {
                    f = runFirst + i;
                    if (geometry.smoothingGroups.data)
                        geometry.smoothingGroups.template as<std::uint32_t>()[f] = geometry.currentSmoothingGroup;
                } else {
                    f = geometry.placeFace(rows[3 * i], rows[3 * i + 1], rows[3 * i + 2]);
                }
                if (f == kNoIndex) {
                    outOfMemory = true;
                    return;
                }
                auto writeIndices = [&](Consumer<ObjIndexTriple>& source, ChannelHandle* channel,
                                        std::int32_t lowest) {
                    // Read before the test for a channel, so that the reader keeps step with the
                    // triangles even if the indices are not stored.
                    const ObjIndexTriple& indices = source.next();
                    if (!channel || !channel->data)
                        return;
                    // Three slots per face, one per corner, at the same face index that the
                    // placing gave.
                    std::uint32_t* slots = channel->template as<std::uint32_t>() + 3 * f;
                    for (int k = 0; k < 3; ++k)
                        slots[k] = rawIndex(indices.v[k], lowest);
                };
                if (faceSet->hasNormals)
                    writeIndices(normalIndices, geometry.rawNormals ? &geometry.rawNormals->index : nullptr,
                                 normalRange.lowest);
                if (faceSet->hasUVs)
                    writeIndices(uvIndices, geometry.rawUVs ? &geometry.rawUVs->index : nullptr,
                                 uvRange.lowest);
                if (faceSet->hasUVs2)
                    writeIndices(uv2Indices, geometry.rawUV2s ? &geometry.rawUV2s->index : nullptr,
                                 uv2Range.lowest);
                ++added;
                publishDone(progress, added, ProgressRecord::StrideMask);
            }
        }
    }
    // Regrouping moves faces, which the index does not follow.
    batch.finish();
    fanIndexScope.end();
    if (table)
        geometry.regroupFaces();
}

// The first material of that name among the libraries under "Materials", in
// tree order, the placeholders of "not found" last; a placeholder is made
// when none has the name.
template <class Real>
Material* ObjReader<Real>::findMaterial(const String& name) {
    // The list is built on the first request and only extended afterwards, so materials added to
    // the tree by other means after that are not seen here.
    if (!materialsListed_) {
        materialsListed_ = true;
        if (materialsGroup) {
            for (SceneNode* child = materialsGroup->firstChild(); child; child = child->nextSibling()) {
                // Children of other kinds must be skipped before the cast below, which is valid
                // only for nodes with this tag.
                if (child->tag != kTagMaterialsNode)
                    continue;
                for (Material* material : static_cast<MaterialsNode*>(child)->materials) {
                    if (!materials_.append(material))
                        return nullptr;
                }
            }
        }
    }
    // The current count is passed along because materials_ grows with each placeholder, and those
    // must be found as well.
    const std::int32_t found =
        materialsByName_.find(materials_.count(), name.chars(), name.length(),
                              [&](std::uint32_t k) -> const String& { return materials_[k]->name; });
    if (found >= 0)
        return materials_[std::uint32_t(found)];

    if (!makeMaterialsGroup())
        return nullptr;
    // One node collects all placeholders. It is created with the first missing material, so a file
    // whose materials are all found gets no such node.
    if (!notFoundNode) {
        MaterialsNode* node = new MaterialsNode;
        if (!node)
            return nullptr;
        node->name = String("not found");
        node->notFound = 1;
        if (!SceneNode::addChild(materialsGroup, node)) {
            delete node;
            return nullptr;
        }
        notFoundNode = node;
    }
    Material* material = new Material;
    if (!material)
        return nullptr;
    material->name = name;
    material->placeholder = 1;
    // If the node does not take the material, releasing the only reference disposes of it here.
    if (!notFoundNode->addMaterial(material)) {
        material->release();
        return nullptr;
    }
    // The node holds the one reference the material was made with.
    material->release();
    // Lets the next request for the same name find this placeholder instead of making another.
    if (!materials_.append(material))
        return nullptr;
    return material;
}

// Creates the mesh and its part of the tree, and gives each face set its number and material. One
// group with one face set needs no subdivision: the mesh node carries the material itself.
// Otherwise every face set gets its own node, under a group node where the group needs one. A null
// return means that something could not be allocated or attached.
template <class Real>
Mesh* ObjReader<Real>::assignMaterials(ObjObject* object, SceneNode* parent) {
    Mesh* mesh = Mesh::create(sizeof(Real) == sizeof(double) ? DoublePrecisionMesh : SinglePrecisionMesh);
    if (!mesh)
        return nullptr;
    bool multiple = true;
    if (object->groups.count() == 1) {
        ObjGroup* group = object->groups[0];
        multiple = group->faceSets.count() != 1;
        // An object without a name takes that of its only group; this must precede the naming of
        // mesh and node below.
        if (object->name.length() == 0)
            object->name = object->fullName = group->name;
    }
    mesh->name = object->name;
    mesh->altName = object->fullName;

    MeshNode* meshNode = new MeshNode(mesh);
    // The node holds the mesh now; the reference it was made with goes.
    mesh->release();
    if (!meshNode)
        return nullptr;
    meshNode->name = object->name;
    // A node that was not attached has no owner in the tree, so it is deleted here; once attached,
    // the tree has it and later failures just return.
    if (!SceneNode::addChild(parent, meshNode)) {
        delete meshNode;
        return nullptr;
    }
    SceneNode::markEnabled(meshNode);

    for (ObjGroup* group : object->groups) {
        SceneNode* groupParent = meshNode;
        // A group node is worth having only if there are several groups to tell apart and this one
        // does not consist of a single face set. Two groups with 1 and 3 face sets thus give one
        // face-set node and one group node with three below it.
        if (multiple && object->groups.count() > 1 && group->faceSets.count() != 1) {
            MeshGroupNode* groupNode = new MeshGroupNode(mesh);
            if (!groupNode)
                return nullptr;
            groupNode->name = group->name;
            if (!SceneNode::addChild(meshNode, groupNode)) {
                delete groupNode;
                return nullptr;
            }
            SceneNode::markEnabled(groupNode);
            groupParent = groupNode;
        }
        for (ObjFaceSet* faceSet : group->faceSets) {
            Material* material = nullptr;
            // Faces without a material name keep a null material; no placeholder is made for them.
            if (faceSet->materialName.length() > 0) {
                material = findMaterial(faceSet->materialName);
                if (!material)
                    return nullptr;
            }
            if (!multiple) {
                // The reference is stored by plain assignment, so the count has to be raised by
                // hand.
                meshNode->reference.material = material;
                if (material)
                    material->acquire();
                break;
            }
            const std::uint32_t index = mesh->addFaceSet();
            if (index == kNoIndex)
                return nullptr;
            // Kept for fillMesh, which uses it to direct the faces to this set.
            faceSet->meshIndex = std::int32_t(index);
            FaceSetNode* node = new FaceSetNode(mesh, material, std::int32_t(index));
            if (!node)
                return nullptr;
            // The group has no node of its own in this case, so its name would be lost if the
            // face-set node did not take it.
            if (groupParent == meshNode && group->faceSets.count() == 1)
                node->name = group->name;
            if (!SceneNode::addChild(groupParent, node)) {
                delete node;
                return nullptr;
            }
            SceneNode::markEnabled(node);
            std::uint32_t& flags = mesh->faceSetFlags[index];
            // Clears both input bits and sets them anew from what this face set has; the other
            // bits keep their values.
            flags = (flags & ~std::uint32_t(InputNormals | InputUVs)) |
                    (faceSet->hasNormals ? InputNormals : 0u) | (faceSet->hasUVs ? InputUVs : 0u);
        }
    }
    return mesh;
}

// The member templates are defined in this source file, so code elsewhere can link to them only
// for the types instantiated here, float and double. gather needs no line, as buildMeshes is its
// only user and instantiates it.
template void ObjReader<float>::buildMeshes();
template void ObjReader<double>::buildMeshes();
template void ObjReader<float>::computeHierarchyMode();
template void ObjReader<double>::computeHierarchyMode();
template void ObjReader<float>::buildObject(ObjObject*);
template void ObjReader<double>::buildObject(ObjObject*);
template void ObjReader<float>::fillMesh(ObjObject*, SceneNode*);
template void ObjReader<double>::fillMesh(ObjObject*, SceneNode*);
template Mesh* ObjReader<float>::assignMaterials(ObjObject*, SceneNode*);
template Mesh* ObjReader<double>::assignMaterials(ObjObject*, SceneNode*);
template GroupNode* ObjReader<float>::hierarchyGroup(SceneNode*, const String&);
template GroupNode* ObjReader<double>::hierarchyGroup(SceneNode*, const String&);
template Material* ObjReader<float>::findMaterial(const String&);
template Material* ObjReader<double>::findMaterial(const String&);
