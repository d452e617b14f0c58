// OBJ statements read one line at a time, in file order: coordinates, faces
// with their attribute indices, and the group, object, smoothing-group and
// material statements that choose where the faces go. Statement syntax: the
// first character selects the statement, keywords are lower case, and a line
// that fits no statement is ignored without a message.
#include <cstring>

#include "formats/message_log.h"
#include "formats/obj_reader.h"
#include "formats/obj_syntax.h"
#include "runtime/string.h"

using namespace obj_syntax;

// Applies each line to the reader's current state: parseLine picks the statement, coordinate lines
// append to the lists and raise their counts, and parseFace adds triangles to currentFaceSet.
// Group and material statements move the current object, group and face set, each kept together
// with its index. Names are looked up before anything is made, so faces under a repeated name join
// the earlier ones. Where a stored name is overwritten, the matching lookup is told through
// renamed(). Running out of memory is recorded in outOfMemory, which the caller has to check
// between lines.
template <class Real>
ObjObject* ObjReader<Real>::newObject() {
    ObjObject* object = new ObjObject;
    // Until the append succeeds nothing else holds the pointer, so it is deleted here on failure;
    // deleting null is harmless, which covers a failed new as well.
    if (!object || !objects.append(object)) {
        delete object;
        outOfMemory = true;
        return nullptr;
    }
    return object;
}

// The group comes back without a face set. Callers must add one before it becomes current, since
// selectGroup goes on to use faceSets[0].
template <class Real>
ObjGroup* ObjReader<Real>::newGroup(ObjObject* object) {
    ObjGroup* group = new ObjGroup;
    if (!group || !object->groups.append(group)) {
        delete group;
        outOfMemory = true;
        return nullptr;
    }
    return group;
}

template <class Real>
ObjFaceSet* ObjReader<Real>::newFaceSet(ObjGroup* group, const String& material) {
    ObjFaceSet* faceSet = new ObjFaceSet;
    if (!faceSet || !group->faceSets.append(faceSet)) {
        delete faceSet;
        outOfMemory = true;
        return nullptr;
    }
    // Set before the next search, because findFaceSet reads the names from the sets themselves.
    faceSet->materialName = material;
    return faceSet;
}

// Gives the position of the material's face set within the group, or a negative number if there is
// none.
template <class Real>
std::int32_t ObjReader<Real>::findFaceSet(ObjGroup* group, const char* material, std::uint32_t length) {
    Array<ObjFaceSet*>& sets = group->faceSets;
    return group->faceSetsByMaterial.find(
        sets.count(), material, length,
        [&](std::uint32_t k) -> const String& { return sets[k]->materialName; });
}

// The face set of a group just selected: the first one with the current
// material, else its last one when still empty, else a new one.
template <class Real>
void ObjReader<Real>::chooseFaceSet(ObjGroup* group, std::uint32_t groupIndex) {
    std::int32_t found = findFaceSet(group, currentMaterial.chars(), currentMaterial.length());
    std::uint32_t index;
    // A match is used even if it already holds triangles, so returning to a group with the same
    // material continues its old set.
    if (found >= 0) {
        index = std::uint32_t(found);
    } else {
        std::uint32_t n = group->faceSets.count();
        if (n > 0 && group->faceSets[n - 1]->triangleCount == 0) {
            index = n - 1;
            group->faceSets[index]->materialName = currentMaterial;
            group->faceSetsByMaterial.renamed(index, currentMaterial);
        } else {
            // On failure the current group and face set stay as they were, and newFaceSet has
            // already raised outOfMemory.
            if (!newFaceSet(group, currentMaterial))
                return;
            index = n;
        }
    }
    // Pointers and indices move together: selectGroup and selectMaterial later rename entries by
    // these indices, and a stale one would rename the wrong entry.
    currentGroup = group;
    currentGroupIndex_ = groupIndex;
    currentFaceSet = group->faceSets[index];
    currentFaceSetIndex_ = index;
}

// Serves both "g" and "o". Without options.split a name stands for a group inside the current
// object; with it, a name stands for an object of its own holding a single group. The current
// material carries over in either case.
template <class Real>
void ObjReader<Real>::selectGroup(const char* name, std::uint32_t length) {
    String groupName(name, length);
    // A group (or object) made by the previous statement that has not
    // received a face yet is reused rather than left behind empty.
    bool currentIsEmpty =
        currentGroup->faceSets.count() == 1 && currentGroup->faceSets[0]->triangleCount == 0;
    // Emptiness goes by stored triangles, so a group whose faces were all skipped counts as empty
    // too. One that has gained a second face set does not.
    if (!options.split) {
        ObjObject* object = currentObject;
        Array<ObjGroup*>& groups = object->groups;
        std::int32_t found = object->groupsByName.find(
            groups.count(), name, length, [&](std::uint32_t k) -> const String& { return groups[k]->name; });
        if (found >= 0) {
            chooseFaceSet(groups[std::uint32_t(found)], std::uint32_t(found));
            return;
        }
        ObjGroup* group = currentGroup;
        std::uint32_t groupIndex = currentGroupIndex_;
        // With "g a" directly followed by "g b", the group made for a is renamed and only b
        // remains. Once a has a triangle, b gets a group of its own.
        if (!currentIsEmpty) {
            group = newGroup(object);
            if (!group || !newFaceSet(group, currentMaterial))
                return;
            groupIndex = groups.count() - 1;
        }
        group->name = groupName;
        object->groupsByName.renamed(groupIndex, group->name);
        // Index 0 is certain to exist: an empty current group has exactly one face set, and a new
        // group was just given one.
        ObjFaceSet* faceSet = group->faceSets[0];
        faceSet->materialName = currentMaterial;
        group->faceSetsByMaterial.renamed(0, currentMaterial);
        currentGroup = group;
        currentGroupIndex_ = groupIndex;
        currentFaceSet = faceSet;
        currentFaceSetIndex_ = 0;
        return;
    }
    std::int32_t found = objectsByName_.find(
        objects.count(), name, length, [&](std::uint32_t k) -> const String& { return objects[k]->name; });
    if (found >= 0) {
        ObjObject* object = objects[std::uint32_t(found)];
        // chooseFaceSet below needs a first group, so an object without any leaves the current
        // selection unchanged.
        if (object->groups.count() == 0)
            return;
        currentObject = object;
        currentObjectIndex_ = std::uint32_t(found);
        chooseFaceSet(object->groups[0], 0);
        return;
    }
    ObjObject* object = currentObject;
    std::uint32_t objectIndex = currentObjectIndex_;
    // Same reuse as for groups, one level up: an empty current object takes the new name,
    // otherwise an object with one group and one face set is built.
    if (!currentIsEmpty) {
        object = newObject();
        if (!object)
            return;
        objectIndex = objects.count() - 1;
        ObjGroup* group = newGroup(object);
        if (!group || !newFaceSet(group, currentMaterial))
            return;
    }
    object->name = groupName;
    object->fullName = groupName;
    objectsByName_.renamed(objectIndex, object->name);
    currentObject = object;
    currentObjectIndex_ = objectIndex;
    currentGroup = object->groups[0];
    currentGroupIndex_ = 0;
    currentFaceSet = currentGroup->faceSets[0];
    currentFaceSetIndex_ = 0;
    // A reused set may still carry an older material, so the name is written again and the lookup
    // updated.
    currentFaceSet->materialName = currentMaterial;
    currentGroup->faceSetsByMaterial.renamed(0, currentMaterial);
}

// Tries three things in order: a set of the current group that has this material, the current set
// if it is still empty, and last a new set. The material is remembered first, because groups
// selected later start with it.
template <class Real>
void ObjReader<Real>::selectMaterial(const char* name, std::uint32_t length) {
    currentMaterial = String(name, length);
    std::int32_t found = findFaceSet(currentGroup, name, length);
    if (found >= 0) {
        // After red, blue and red again, the third stretch of faces joins the first red set, so
        // triangles end up ordered by material rather than strictly by file position.
        currentFaceSet = currentGroup->faceSets[std::uint32_t(found)];
        currentFaceSetIndex_ = std::uint32_t(found);
        return;
    }
    if (currentFaceSet->triangleCount == 0) {
        currentFaceSet->materialName = currentMaterial;
        currentGroup->faceSetsByMaterial.renamed(currentFaceSetIndex_, currentMaterial);
        return;
    }
    if (!newFaceSet(currentGroup, currentMaterial))
        return;
    // The new set was appended, so it is the last one.
    currentFaceSetIndex_ = currentGroup->faceSets.count() - 1;
    currentFaceSet = currentGroup->faceSets[currentFaceSetIndex_];
}

// A face set that receives its first attribute indices after it already
// holds triangles gives those triangles "no attribute" at every corner.
template <class Real>
bool ObjReader<Real>::backfill(ChunkList<ObjIndexTriple>& list, std::uint32_t triangles) {
    // Entry i of an attribute list belongs to triangle i. With 5 triangles stored, five entries go
    // in here and the next triangle's entry lands at index 5, beside its vertices.
    for (std::uint32_t i = 0; i < triangles; ++i) {
        if (!list.push(ObjIndexTriple{{-1, -1, -1}}))
            return false;
    }
    return true;
}

// Stores the current smoothing group for count triangles about to be added. Call it before
// triangleCount is raised. Nothing is stored while the group has only been 0.
template <class Real>
bool ObjReader<Real>::storeSmoothingGroups(ObjFaceSet* fs, std::uint32_t count) {
    if (!fs->hasSmoothingGroups) {
        if (smoothingGroup == 0)
            return true;
        // The first group other than 0 needs entries for the triangles before it. After 10
        // triangles without a group, "s 3" and a face of 2 triangles give ten zeros and then two
        // threes.
        if (!fs->smoothingGroups.appendItems(nullptr, fs->triangleCount, 0))
            return false;
        fs->hasSmoothingGroups = true;
    }
    return fs->smoothingGroups.appendItems(nullptr, count, smoothingGroup);
}

// Collects all corners first, then settles which attributes the face set carries, resolves the
// indices and cuts the face into triangles. text starts after the "f" and the character following
// it.
template <class Real>
void ObjReader<Real>::parseFace(const char* text, std::int32_t line) {
    faceVertices_.clear();
    faceUVs_.clear();
    faceNormals_.clear();
    faceUVs2_.clear();
    std::uint32_t withUV = 0, withNormal = 0, withUV2 = 0;

    const char* p = text;
    bool listEnds = false;
    while (!listEnds) {
        FaceCorner corner;
        const char* next = parseFaceCorner(p, &corner);
        if (!next)
            break;
        p = next;
        listEnds = corner.endsList;
        // All four arrays grow by one for each corner, so the same position means the same corner
        // in each. A missing attribute shows up later as index 0.
        if (!faceVertices_.append(corner.vertex) || !faceUVs_.append(corner.uv) ||
            !faceNormals_.append(corner.normal) || !faceUVs2_.append(corner.uv2)) {
            outOfMemory = true;
            return;
        }
        withUV += corner.hasUV;
        withNormal += corner.hasNormal;
        withUV2 += corner.hasUV2;
    }

    ObjFaceSet* fs = currentFaceSet;
    const std::uint32_t groups = faceVertices_.count();
    if (!fs->seenFace) {
        // Decided by the first face, valid or not.
        fs->seenFace = true;
        fs->hasUVs = withUV > 0;
        fs->hasUVs2 = withUV2 > 0;
        fs->hasNormals = withNormal > 0;
    }
    if (withNormal > 0) {
        // Some corners have a normal and some do not: with two out of three, the face is reported
        // but kept, and the third corner ends up with -1.
        if (withNormal != groups)
            message(ObjInconsistentNormalIndicesInFace, line, ObjAttributeSeverity);
        // Normals appear for the first time after a face without them. The earlier triangles are
        // filled in before this face adds its own, or its entries would land beside the wrong
        // vertices.
        if (!fs->hasNormals) {
            message(ObjInconsistentNormalIndices, line, ObjAttributeSeverity);
            fs->hasNormals = true;
            if (!backfill(fs->normals, fs->triangleCount))
                outOfMemory = true;
        }
    }
    if (withUV > 0) {
        if (withUV != groups)
            message(ObjInconsistentTextureIndicesInFace, line, ObjAttributeSeverity);
        if (!fs->hasUVs) {
            message(ObjInconsistentTextureIndices, line, ObjAttributeSeverity);
            fs->hasUVs = true;
            if (!backfill(fs->uvs, fs->triangleCount))
                outOfMemory = true;
        }
    }
    // The second set of texture coordinates follows the same rules and shares the message numbers
    // of the first.
    if (withUV2 > 0) {
        if (withUV2 != groups)
            message(ObjInconsistentTextureIndicesInFace, line, ObjAttributeSeverity);
        if (!fs->hasUVs2) {
            message(ObjInconsistentTextureIndices, line, ObjAttributeSeverity);
            fs->hasUVs2 = true;
            if (!backfill(fs->uvs2, fs->triangleCount))
                outOfMemory = true;
        }
    }
    // Comes after the attribute flags are settled, so even a face that is too small can fix or
    // change them.
    if (groups < 3) {
        message(ObjFaceTooSmall, line, ObjSkipSeverity);
        return;
    }
    for (std::uint32_t i = 0; i < groups; ++i) {
        std::int32_t v = resolveIndex(faceVertices_[i], positionCount);
        // A vertex index that does not resolve drops the whole face, while a bad attribute index
        // below costs only that corner's attribute.
        if (v == 0) {
            message(ObjInvalidVertexIndex, line, ObjSkipSeverity);
            return;
        }
        faceVertices_[i] = v;
    }
    auto resolveAttributes = [&](Array<std::int32_t>& indices, std::uint32_t count, std::uint16_t number) {
        for (std::uint32_t i = 0; i < groups; ++i) {
            std::int32_t index = indices[i];
            // Index 0 stands for no attribute and becomes -1 without a message; an index that
            // fails to resolve also becomes -1 but is reported.
            if (index == 0) {
                indices[i] = -1;
                continue;
            }
            std::int32_t resolved = resolveIndex(index, count);
            if (resolved == 0) {
                message(number, line, ObjSkipSeverity);
                resolved = -1;
            }
            indices[i] = resolved;
        }
    };
    // Asks what the face set has, not what this face has. A face without normals in a set with
    // normals gets -1 at every corner, which keeps the lists the same length.
    if (fs->hasNormals)
        resolveAttributes(faceNormals_, normalCount, ObjInvalidNormalIndex);
    if (fs->hasUVs)
        resolveAttributes(faceUVs_, uvCount, ObjInvalidTextureIndex);
    if (fs->hasUVs2)
        resolveAttributes(faceUVs2_, uv2Count, ObjInvalidTextureIndex);

    for (std::uint32_t k = 1; k + 1 < groups; ++k) {
        // Corner positions rather than indices, so each attribute list is read at the same three
        // corners as the vertices. Four corners give 0,1,2 and then 0,2,3.
        const std::uint32_t c[3] = {0, k, k + 1};
        std::int32_t a = faceVertices_[0], b = faceVertices_[k], d = faceVertices_[k + 1];
        if (a == b || b == d || a == d) {
            message(ObjIdenticalIndices, line, ObjSkipSeverity);
            continue;
        }
        auto triple = [&](Array<std::int32_t>& indices) {
            return ObjIndexTriple{{indices[c[0]], indices[c[1]], indices[c[2]]}};
        };
        // The smoothing group goes first because it relies on the count before this triangle. The
        // chain stops at the first failure, and the triangle is counted only when every list has
        // its entry.
        bool stored = storeSmoothingGroups(fs, 1) &&
                      fs->vertices.push(ObjIndexTriple{{a, b, d}}) &&
                      (!fs->hasNormals || fs->normals.push(triple(faceNormals_))) &&
                      (!fs->hasUVs || fs->uvs.push(triple(faceUVs_))) &&
                      (!fs->hasUVs2 || fs->uvs2.push(triple(faceUVs2_)));
        if (!stored) {
            outOfMemory = true;
            return;
        }
        ++fs->triangleCount;
    }
}

// Needs a 0 at s[length]: short lines are told apart by reading that 0 instead of checking the
// length before each character. Each further character is read only once the one before it has
// matched.
template <class Real>
void ObjReader<Real>::parseLine(const char* s, std::uint32_t length, std::int32_t line) {
    switch (s[0]) {
        case 'v':
            if (isWhitespace(s[1])) {
                Position* position = positions.append();
                if (!position) {
                    outOfMemory = true;
                    break;
                }
                *position = Position{{0, 0, 0}};
                // Counted even if the numbers turn out unreadable, because later faces refer to
                // positions by their place in the file.
                ++positionCount;
                if (!readReals(s + 2, position->v, 3))
                    message(ObjInvalidVertexCoordinates, line, ObjSkipSeverity);
            } else if (s[1] == 'n' && isWhitespace(s[2])) {
                ObjTriple<float>* normal = normals.append();
                if (!normal) {
                    outOfMemory = true;
                    break;
                }
                *normal = ObjTriple<float>{{0, 0, 0}};
                ++normalCount;
                if (!readReals(s + 3, normal->v, 3))
                    message(ObjInvalidNormal, line, ObjSkipSeverity);
            } else if (s[1] == 't' && (isWhitespace(s[2]) || (s[2] == '2' && isWhitespace(s[3])))) {
                // "vt2" feeds the second list, and its numbers start one character later than
                // those of "vt".
                bool second = s[2] == '2';
                ObjPair* uv = second ? uvs2.append() : uvs.append();
                if (!uv) {
                    outOfMemory = true;
                    break;
                }
                *uv = ObjPair{{0, 0}};
                ++(second ? uv2Count : uvCount);
                if (!readReals(s + (second ? 4 : 3), uv->v, 2))
                    message(ObjInvalidTextureCoordinates, line, ObjSkipSeverity);
            }
            break;
        case 'f':
            if (isWhitespace(s[1]))
                parseFace(s + 2, line);
            break;
        case 'g':
        case 'o':
            // Requires a space and at least one character after it. A bare "g" or a tab after the
            // letter is reported, and the current group stays selected.
            if (length > 2 && s[1] == ' ') {
                selectGroup(s + 2, length - 2);
            } else {
                message(ObjInvalidGroup, line, ObjSkipSeverity);
            }
            break;
        case 's':
            if (isWhitespace(s[1])) {
                std::int32_t value;
                // The value goes through a local, so a statement that cannot be parsed leaves the
                // previous smoothing group in force.
                if (parseSmoothingGroup(s + 2, &value)) {
                    smoothingGroup = value;
                } else {
                    message(ObjInvalidSmoothingGroup, line, ObjSkipSeverity);
                }
            }
            break;
        case 'u':
            if (std::strncmp(s, "usemtl", 6) == 0) {
                const char* name = skipBlanksAndTabs(s + 6);
                // The name runs to the end of the line, including blanks inside or after it.
                // "usemtl red" has length 10 and its name starts at 7, which leaves 3; a line
                // without a name changes nothing.
                std::uint32_t nameLength = length - std::uint32_t(name - s);
                if (nameLength > 0)
                    selectMaterial(name, nameLength);
            }
            break;
        case 'm':
            if (std::strncmp(s, "mtllib", 6) == 0) {
                loadMaterialLibrary(path_, directoryLength_, skipBlanksAndTabs(s + 6));
            }
            break;
        default:
            break;
    }
}

// parseLine is called from the code that merges pieces, in another source file, so it has to be
// instantiated here for both number types.
template ObjObject* ObjReader<float>::newObject();
template ObjObject* ObjReader<double>::newObject();
template ObjGroup* ObjReader<float>::newGroup(ObjObject*);
template ObjGroup* ObjReader<double>::newGroup(ObjObject*);
template ObjFaceSet* ObjReader<float>::newFaceSet(ObjGroup*, const String&);
template ObjFaceSet* ObjReader<double>::newFaceSet(ObjGroup*, const String&);
template std::int32_t ObjReader<float>::findFaceSet(ObjGroup*, const char*, std::uint32_t);
template std::int32_t ObjReader<double>::findFaceSet(ObjGroup*, const char*, std::uint32_t);
template void ObjReader<float>::chooseFaceSet(ObjGroup*, std::uint32_t);
template void ObjReader<double>::chooseFaceSet(ObjGroup*, std::uint32_t);
template void ObjReader<float>::selectGroup(const char*, std::uint32_t);
template void ObjReader<double>::selectGroup(const char*, std::uint32_t);
template void ObjReader<float>::selectMaterial(const char*, std::uint32_t);
template void ObjReader<double>::selectMaterial(const char*, std::uint32_t);
template bool ObjReader<float>::backfill(ChunkList<ObjIndexTriple>&, std::uint32_t);
template bool ObjReader<double>::backfill(ChunkList<ObjIndexTriple>&, std::uint32_t);
template bool ObjReader<float>::storeSmoothingGroups(ObjFaceSet*, std::uint32_t);
template bool ObjReader<double>::storeSmoothingGroups(ObjFaceSet*, std::uint32_t);
template void ObjReader<float>::parseFace(const char*, std::int32_t);
template void ObjReader<double>::parseFace(const char*, std::int32_t);
template void ObjReader<float>::parseLine(const char*, std::uint32_t, std::int32_t);
template void ObjReader<double>::parseLine(const char*, std::uint32_t, std::int32_t);
