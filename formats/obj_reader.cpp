// OBJ parse phase: see obj_reader.h. Statement syntax: the first character
// selects the statement, keywords are lower case, and a line that fits no
// statement is ignored without a message.
#include "formats/obj_reader.h"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "formats/format_registry.h"
#include "formats/message_log.h"
#include "model/scene_node.h"
#include "runtime/file_reader.h"
#include "runtime/number_parser.h"
#include "runtime/parallel_work.h"
#include "runtime/progress_record.h"
#include "runtime/string.h"
#include "runtime/tag.h"
#include "runtime/text_lines.h"

namespace {

bool isWhitespace(char c) {
    return c == ' ' || (c >= 9 && c <= 13);
}

const char* skipBlanksAndTabs(const char* p) {
    while (*p == ' ' || *p == '\t')
        ++p;
    return p;
}

// Reads up to count reals into values; false when one could not be read (the
// values read before it stay, the rest keep their zero). A number too large
// for T, such as 1e400 or 1e39 in single precision, counts as unreadable: it
// has no value of T, and an infinite coordinate would spoil every
// computation that meets it.
template <class T>
bool readReals(const char* p, T* values, int count) {
    for (int i = 0; i < count; ++i) {
        const char* end = p;
        double value = parseReal(p, &end);
        if (end == p || !(std::fabs(value) <= double(std::numeric_limits<T>::max())))
            return false;
        values[i] = T(value);
        p = end;
    }
    return true;
}

// Smoothing group argument: "off", or an optional '+' and a decimal or "0x"
// hexadecimal number; characters after the number are ignored.
bool parseSmoothingGroup(const char* p, std::int32_t* group) {
    p = skipBlanksAndTabs(p);
    if (p[0] == 'o' && p[1] == 'f' && p[2] == 'f') {
        *group = 0;
        return true;
    }
    if (*p == '+')
        ++p;
    std::uint32_t value = 0;
    if (p[0] == '0' && p[1] == 'x') {
        p += 2;
        for (;; ++p) {
            char c = *p;
            std::uint32_t digit;
            if (c >= '0' && c <= '9') {
                digit = std::uint32_t(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                digit = std::uint32_t(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                digit = std::uint32_t(c - 'A' + 10);
            } else {
                break;
            }
            value = value * 16 + digit;
        }
        *group = std::int32_t(value);
        return true;
    }
    if (*p < '0' || *p > '9')
        return false;
    for (; *p >= '0' && *p <= '9'; ++p)
        value = value * 10 + std::uint32_t(*p - '0');
    *group = std::int32_t(value);
    return true;
}

// A 1-based index counted against the statements read so far: negative ones
// count back from the latest. 0 when invalid.
std::int32_t resolveIndex(std::int32_t index, std::uint32_t count) {
    if (index > 0)
        return std::uint32_t(index) <= count ? index : 0;
    if (index < 0) {
        std::int64_t resolved = std::int64_t(count) + 1 + index;
        return resolved >= 1 ? std::int32_t(resolved) : 0;
    }
    return 0;
}

// One corner of a face statement: "v", "v/t", "v//n", "v/t/n" or "v/t/n/t2",
// with 0 for an index that is not given.
struct FaceCorner {
    std::int32_t vertex = 0, uv = 0, normal = 0, uv2 = 0;
    bool hasUV = false, hasNormal = false, hasUV2 = false;
    // Something after this corner's indices that no corner continues (an
    // unreadable index, "//" after the normal, a trailing '/'): the corner
    // still counts, the rest of the statement does not.
    bool endsList = false;
};

// Parses the corner at p; returns the end of what it read, or null when no
// vertex index stands at p.
const char* parseFaceCorner(const char* p, FaceCorner* corner) {
    *corner = FaceCorner{};
    const char* end = p;
    corner->vertex = parseInteger(p, &end);
    if (end == p)
        return nullptr;
    p = end;
    if (*p != '/')
        return p;
    ++p;
    if (*p == ' ')
        return p;
    if (*p != '/') {
        corner->uv = parseInteger(p, &end);
        if (end == p) {
            corner->endsList = true;
            return p;
        }
        corner->hasUV = true;
        p = end;
        if (*p != '/')
            return p;
    }
    ++p;  // the second '/'
    if (*p == ' ')
        return p;
    corner->normal = parseInteger(p, &end);
    if (end == p) {
        corner->endsList = true;
        return p;
    }
    corner->hasNormal = true;
    p = end;
    if (*p != '/')
        return p;
    if (p[1] == '/' || p[1] == ' ') {
        // "//" after the normal, or a trailing '/'
        corner->endsList = true;
        return p;
    }
    ++p;
    corner->uv2 = parseInteger(p, &end);
    if (end == p) {
        corner->endsList = true;
        return p;
    }
    corner->hasUV2 = true;
    p = end;
    if (*p == '/')
        corner->endsList = true;
    return p;
}

// The corner of the common face, a vertex index of up to nine decimal
// digits followed by a blank, a tab or the line's end, read as
// parseFaceCorner reads it; null leaves every other form to parseFaceCorner.
inline const char* readPlainCorner(const char* p, std::int32_t* vertex) {
    while (*p == ' ' || *p == '\t')
        ++p;
    std::uint32_t value = 0;
    const char* digits = p;
    while (*p >= '0' && *p <= '9' && p - digits < 9)
        value = value * 10 + std::uint32_t(*p++ - '0');
    const char after = *p;
    if (p == digits || !(after == ' ' || after == '\t' || after == '\n' || after == '\r' || after == 0))
        return nullptr;
    *vertex = std::int32_t(value);
    return p;
}

}  // namespace

ObjGroup::~ObjGroup() {
    for (std::uint32_t i = 0; i < faceSets.count(); ++i)
        delete faceSets[i];
}

ObjObject::~ObjObject() {
    for (std::uint32_t i = 0; i < groups.count(); ++i)
        delete groups[i];
}

GroupNameList::GroupNameList() {
    head_.next = &head_;
    head_.prev = &head_;
}

void GroupNameList::clear() {
    Node* node = first();
    while (node)
        node = erase(node);
}

bool GroupNameList::append(const char* begin, const char* end) {
    Node* node = new Node{nullptr, nullptr, String(begin, std::uint32_t(end - begin))};
    if (!node)
        return false;
    node->prev = head_.prev;
    node->next = &head_;
    head_.prev->next = node;
    head_.prev = node;
    return true;
}

GroupNameList::Node* GroupNameList::erase(Node* node) {
    Node* following = next(node);
    node->prev->next = node->next;
    node->next->prev = node->prev;
    delete node;
    return following;
}

std::uint32_t GroupNameList::count() const {
    std::uint32_t n = 0;
    for (const Node* node = first(); node; node = next(node))
        ++n;
    return n;
}

template <class Real>
ObjReader<Real>::ObjReader(const ObjImportOptions& options, MessageSink* sink, ProgressRecord* progress)
    : options(options), sink(sink), progress(progress) {}

template <class Real>
ObjReader<Real>::~ObjReader() {
    for (std::uint32_t i = 0; i < objects.count(); ++i)
        delete objects[i];
    // A root still held here was never handed to the caller.
    delete root;
}

template <class Real>
void ObjReader<Real>::splitWords(const char* begin, const char* end, GroupNameList& list) {
    list.clear();
    const char* p = begin;
    while (p < end) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        const char* wordEnd = p;
        while (wordEnd < end && *wordEnd != ' ')
            ++wordEnd;
        list.append(p, wordEnd);
        p = wordEnd;
    }
}

template <class Real>
bool ObjReader<Real>::countMessage(std::uint16_t number) {
    return messageCounters[number]++ < 10;
}

template <class Real>
void ObjReader<Real>::message(std::uint16_t number, std::int32_t line, std::int32_t severity) {
    if (countMessage(number) && sink)
        sink->report(number, line, severity);
}

template <class Real>
ObjObject* ObjReader<Real>::newObject() {
    ObjObject* object = new ObjObject;
    if (!object || !objects.append(object)) {
        delete object;
        outOfMemory = true;
        return nullptr;
    }
    return object;
}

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
    faceSet->materialName = material;
    return faceSet;
}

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
    if (found >= 0) {
        index = std::uint32_t(found);
    } else {
        std::uint32_t n = group->faceSets.count();
        if (n > 0 && group->faceSets[n - 1]->triangleCount == 0) {
            index = n - 1;
            group->faceSets[index]->materialName = currentMaterial;
            group->faceSetsByMaterial.renamed(index, currentMaterial);
        } else {
            if (!newFaceSet(group, currentMaterial))
                return;
            index = n;
        }
    }
    currentGroup = group;
    currentGroupIndex_ = groupIndex;
    currentFaceSet = group->faceSets[index];
    currentFaceSetIndex_ = index;
}

template <class Real>
void ObjReader<Real>::selectGroup(const char* name, std::uint32_t length) {
    String groupName(name, length);
    // A group (or object) made by the previous statement that has not
    // received a face yet is reused rather than left behind empty.
    bool currentIsEmpty =
        currentGroup->faceSets.count() == 1 && currentGroup->faceSets[0]->triangleCount == 0;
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
        if (!currentIsEmpty) {
            group = newGroup(object);
            if (!group || !newFaceSet(group, currentMaterial))
                return;
            groupIndex = groups.count() - 1;
        }
        group->name = groupName;
        object->groupsByName.renamed(groupIndex, group->name);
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
        if (object->groups.count() == 0)
            return;
        currentObject = object;
        currentObjectIndex_ = std::uint32_t(found);
        chooseFaceSet(object->groups[0], 0);
        return;
    }
    ObjObject* object = currentObject;
    std::uint32_t objectIndex = currentObjectIndex_;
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
    currentFaceSet->materialName = currentMaterial;
    currentGroup->faceSetsByMaterial.renamed(0, currentMaterial);
}

template <class Real>
void ObjReader<Real>::selectMaterial(const char* name, std::uint32_t length) {
    currentMaterial = String(name, length);
    std::int32_t found = findFaceSet(currentGroup, name, length);
    if (found >= 0) {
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
    currentFaceSetIndex_ = currentGroup->faceSets.count() - 1;
    currentFaceSet = currentGroup->faceSets[currentFaceSetIndex_];
}

// A face set that receives its first attribute indices after it already
// holds triangles gives those triangles "no attribute" at every corner.
template <class Real>
bool ObjReader<Real>::backfill(ChunkList<ObjIndexTriple>& list, std::uint32_t triangles) {
    for (std::uint32_t i = 0; i < triangles; ++i) {
        if (!list.push(ObjIndexTriple{{-1, -1, -1}}))
            return false;
    }
    return true;
}

template <class Real>
bool ObjReader<Real>::storeSmoothingGroups(ObjFaceSet* fs, std::uint32_t count) {
    if (!fs->hasSmoothingGroups) {
        if (smoothingGroup == 0)
            return true;
        if (!fs->smoothingGroups.appendItems(nullptr, fs->triangleCount, 0))
            return false;
        fs->hasSmoothingGroups = true;
    }
    return fs->smoothingGroups.appendItems(nullptr, count, smoothingGroup);
}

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
        if (withNormal != groups)
            message(ObjInconsistentNormalIndicesInFace, line, ObjAttributeSeverity);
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
    if (groups < 3) {
        message(ObjFaceTooSmall, line, ObjSkipSeverity);
        return;
    }
    for (std::uint32_t i = 0; i < groups; ++i) {
        std::int32_t v = resolveIndex(faceVertices_[i], positionCount);
        if (v == 0) {
            message(ObjInvalidVertexIndex, line, ObjSkipSeverity);
            return;
        }
        faceVertices_[i] = v;
    }
    auto resolveAttributes = [&](Array<std::int32_t>& indices, std::uint32_t count, std::uint16_t number) {
        for (std::uint32_t i = 0; i < groups; ++i) {
            std::int32_t index = indices[i];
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
    if (fs->hasNormals)
        resolveAttributes(faceNormals_, normalCount, ObjInvalidNormalIndex);
    if (fs->hasUVs)
        resolveAttributes(faceUVs_, uvCount, ObjInvalidTextureIndex);
    if (fs->hasUVs2)
        resolveAttributes(faceUVs2_, uv2Count, ObjInvalidTextureIndex);

    for (std::uint32_t k = 1; k + 1 < groups; ++k) {
        const std::uint32_t c[3] = {0, k, k + 1};
        std::int32_t a = faceVertices_[0], b = faceVertices_[k], d = faceVertices_[k + 1];
        if (a == b || b == d || a == d) {
            message(ObjIdenticalIndices, line, ObjSkipSeverity);
            continue;
        }
        auto triple = [&](Array<std::int32_t>& indices) {
            return ObjIndexTriple{{indices[c[0]], indices[c[1]], indices[c[2]]}};
        };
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

template <class Real>
void ObjReader<Real>::Piece::reset(const char* from, const char* to) {
    begin = from;
    end = to;
    positionRoom = nullptr;
    triangleRoom = nullptr;
    positionBound = triangleBound = triangleCount = 0;
    normals.clear();
    uvs.clear();
    uvs2.clear();
    notes.clear();
    this->lines = positionCount = normalCount = uvCount = uv2Count = faceLines = 0;
    positionsNeeded = 0;
    plain = true;
    outOfMemory = false;
}

// What the counting pass tells apart: the bytes that end a line (or stop it,
// as a NUL does), the blanks between words, and the rest.
enum : std::uint8_t { kWordByte, kBlankByte, kLineEndByte };
constexpr auto kByteKinds = [] {
    std::array<std::uint8_t, 256> kinds{};
    for (int c = 9; c <= 13; ++c)
        kinds[c] = kBlankByte;
    kinds[' '] = kBlankByte;
    kinds['\n'] = kinds['\r'] = kinds[0] = kLineEndByte;
    return kinds;
}();

// One pass over the bytes, cut where TextLines cuts: a line stops at LF,
// CR or NUL, and what follows starts the next one.
template <class Real>
void ObjReader<Real>::countPiece(Piece& piece) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(piece.begin);
    const auto* end = reinterpret_cast<const std::uint8_t*>(piece.end);
    std::uint64_t positions = 0, triangles = 0;
    while (p < end) {
        if (kByteKinds[*p] == kLineEndByte) {
            ++p;
            continue;
        }
        const std::uint8_t first = *p++;
        const bool blankAfter = p < end && kByteKinds[*p] == kBlankByte;
        if (first == 'f' && blankAfter) {
            // Each corner is at least one word of its own.
            std::uint32_t words = 0;
            std::uint8_t before = kBlankByte;
            for (; p < end; ++p) {
                const std::uint8_t kind = kByteKinds[*p];
                if (kind == kLineEndByte)
                    break;
                words += kind == kWordByte && before == kBlankByte;
                before = kind;
            }
            if (words > 2)
                triangles += words - 2;
            continue;
        }
        positions += first == 'v' && blankAfter;
        while (p < end && kByteKinds[*p] != kLineEndByte)
            ++p;
    }
    constexpr std::uint64_t kMost = 0x7FFFFFFF;
    piece.positionBound = std::uint32_t(positions < kMost ? positions : kMost);
    piece.triangleBound = std::uint32_t(triangles < kMost ? triangles : kMost);
}

// Reads the lines of one piece where they stand: a number stops at the line
// end as it stops at the 0 of a copied line, and every test of a character
// that may lie beyond the line reads 0 there instead.
template <class Real>
void ObjReader<Real>::readPiece(Piece& piece) {
    TextLines text(piece.begin, piece.end);
    const char* s;
    const char* stop;
    auto dropLists = [&piece] {
        piece.plain = false;
        piece.normals.clear();
        piece.uvs.clear();
        piece.uvs2.clear();
        piece.notes.clear();
    };
    for (;;) {
        const std::uint32_t line = text.lineCount() + 1;
        if (!text.next(&s, &stop))
            break;
        const std::uint32_t length = std::uint32_t(stop - s);
        auto at = [&](std::uint32_t i) { return i < length ? s[i] : '\0'; };
        auto note = [&](std::uint16_t number) {
            if (!piece.notes.append(typename Piece::Note{line, number}))
                piece.outOfMemory = true;
        };
        switch (at(0)) {
            case 'v':
                if (isWhitespace(at(1))) {
                    if (piece.plain && piece.positionCount >= piece.positionBound)
                        dropLists();
                    if (piece.plain) {
                        Position* position = piece.positionRoom + piece.positionCount;
                        *position = Position{{0, 0, 0}};
                        if (!readReals(s + 2, position->v, 3))
                            note(ObjInvalidVertexCoordinates);
                    }
                    ++piece.positionCount;
                } else if (at(1) == 'n' && isWhitespace(at(2))) {
                    ++piece.normalCount;
                    if (piece.plain) {
                        ObjTriple<float>* normal = piece.normals.append();
                        if (!normal) {
                            piece.outOfMemory = true;
                            return;
                        }
                        *normal = ObjTriple<float>{{0, 0, 0}};
                        if (!readReals(s + 3, normal->v, 3))
                            note(ObjInvalidNormal);
                    }
                } else if (at(1) == 't' && (isWhitespace(at(2)) || (at(2) == '2' && isWhitespace(at(3))))) {
                    const bool second = at(2) == '2';
                    ++(second ? piece.uv2Count : piece.uvCount);
                    if (piece.plain) {
                        ObjPair* uv = second ? piece.uvs2.append() : piece.uvs.append();
                        if (!uv) {
                            piece.outOfMemory = true;
                            return;
                        }
                        *uv = ObjPair{{0, 0}};
                        if (!readReals(s + (second ? 4 : 3), uv->v, 2))
                            note(ObjInvalidTextureCoordinates);
                    }
                }
                break;
            case 'f': {
                if (!isWhitespace(at(1)) || !piece.plain)
                    break;
                ++piece.faceLines;
                Array<std::int32_t>& corners = piece.corners;
                corners.clear();
                const char* p = s + 2;
                bool listEnds = false;
                while (!listEnds) {
                    FaceCorner corner;
                    const char* next = readPlainCorner(p, &corner.vertex);
                    if (!next)
                        next = parseFaceCorner(p, &corner);
                    if (!next)
                        break;
                    if (corner.hasUV || corner.hasNormal || corner.hasUV2 || corner.vertex <= 0) {
                        dropLists();
                        break;
                    }
                    p = next;
                    listEnds = corner.endsList;
                    if (!corners.append(corner.vertex)) {
                        piece.outOfMemory = true;
                        return;
                    }
                }
                if (!piece.plain)
                    break;
                const std::uint32_t groups = corners.count();
                if (groups < 3) {
                    note(ObjFaceTooSmall);
                    break;
                }
                for (std::uint32_t i = 0; i < groups; ++i) {
                    const std::int64_t needed = std::int64_t(corners[i]) - piece.positionCount;
                    if (needed > piece.positionsNeeded)
                        piece.positionsNeeded = needed;
                }
                for (std::uint32_t k = 1; k + 1 < groups; ++k) {
                    const std::int32_t a = corners[0], b = corners[k], d = corners[k + 1];
                    if (a == b || b == d || a == d) {
                        note(ObjIdenticalIndices);
                        continue;
                    }
                    if (piece.triangleCount >= piece.triangleBound) {
                        dropLists();
                        break;
                    }
                    piece.triangleRoom[piece.triangleCount++] = ObjIndexTriple{{a, b, d}};
                }
                break;
            }
            case 'g':
            case 'o':
            case 's':
            case 'u':
            case 'm':
                // A statement that may change what the faces after it go
                // into: the piece is read again in order.
                if (piece.plain)
                    dropLists();
                break;
            default:
                break;
        }
        if (piece.outOfMemory)
            return;
    }
    piece.lines = text.lineCount();
}

template <class Real>
void ObjReader<Real>::mergePiece(Piece& piece, std::uint32_t lineBase) {
    if (piece.outOfMemory) {
        outOfMemory = true;
        return;
    }
    ObjFaceSet* fs = currentFaceSet;
    const bool takeOver = piece.plain && piece.positionsNeeded <= std::int64_t(positionCount) &&
                          (piece.faceLines == 0 || !(fs->hasNormals || fs->hasUVs || fs->hasUVs2));
    if (takeOver) {
        // As if read here: nothing in the piece depends on the state before
        // it beyond the position count, which makes its indices valid.
        const bool joinsRun = runOpen_ && fs == runFaceSet_ && piece.positionCount == piece.positionBound &&
                              piece.triangleCount == piece.triangleBound;
        if (joinsRun) {
            runPositions_ += piece.positionCount;
            runTriangles_ += piece.triangleCount;
        } else if (!closeRun() || !positions.appendItems(piece.positionRoom, piece.positionCount)) {
            outOfMemory = true;
            return;
        }
        normals.splice(piece.normals);
        uvs.splice(piece.uvs);
        uvs2.splice(piece.uvs2);
        positionCount += piece.positionCount;
        normalCount += piece.normalCount;
        uvCount += piece.uvCount;
        uv2Count += piece.uv2Count;
        for (const typename Piece::Note& n : piece.notes)
            message(n.number, std::int32_t(lineBase + n.line), ObjSkipSeverity);
        if (piece.faceLines > 0)
            fs->seenFace = true;
        const std::uint32_t added = piece.triangleCount;
        if (added > 0) {
            if ((!joinsRun && !fs->vertices.appendItems(piece.triangleRoom, added)) ||
                !storeSmoothingGroups(fs, added)) {
                outOfMemory = true;
                return;
            }
            fs->triangleCount += added;
        }
        return;
    }
    if (!closeRun()) {
        outOfMemory = true;
        return;
    }
    TextLines text(piece.begin, piece.end);
    const char* s;
    const char* stop;
    while (!outOfMemory) {
        const std::int32_t line = std::int32_t(lineBase + text.lineCount() + 1);
        if (!text.next(&s, &stop))
            break;
        const std::uint32_t length = std::uint32_t(stop - s);
        if (!lineScratch_.resize(length + 1)) {
            outOfMemory = true;
            break;
        }
        std::memcpy(lineScratch_.data(), s, length);
        lineScratch_[length] = 0;
        parseLine(lineScratch_.data(), length, line);
    }
}

template <class Real>
void ObjReader<Real>::parseWindow(char* text, char* end, std::uint32_t& lineBase, std::uint64_t windowStart) {
    const std::uint32_t step = pieceBytes > 0 ? pieceBytes : 1;
    std::uint32_t count = 0;
    for (const char* from = text; from < end; ++count) {
        const char* to =
            std::uint64_t(end - from) > step ? TextLines::cleanCutAfter(from + step, text, end) : end;
        if (count == pieces_.count()) {
            Piece* piece = new Piece;
            if (!piece || !pieces_.append(piece)) {
                delete piece;
                outOfMemory = true;
                return;
            }
        }
        pieces_[count]->reset(from, to);
        from = to;
    }
    parallelFor(count, 1, [this](std::uint32_t begin, std::uint32_t stop, std::uint32_t) {
        for (std::uint32_t k = begin; k < stop; ++k)
            countPiece(*pieces_[k]);
    });
    // Each piece's stretch of the scratch follows the one before; with no
    // scratch to be had every piece is read again line by line.
    std::uint64_t positionTotal = 0, triangleTotal = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
        positionTotal += pieces_[k]->positionBound;
        triangleTotal += pieces_[k]->triangleBound;
    }
    Position* positionRoom = positionRoom_.room(positionTotal);
    ObjIndexTriple* triangleRoom = triangleRoom_.room(triangleTotal);
    const bool room = positionRoom && triangleRoom;
    for (std::uint32_t k = 0; k < count; ++k) {
        Piece& piece = *pieces_[k];
        if (!room) {
            piece.positionBound = piece.triangleBound = 0;
            continue;
        }
        piece.positionRoom = positionRoom;
        piece.triangleRoom = triangleRoom;
        positionRoom += piece.positionBound;
        triangleRoom += piece.triangleBound;
    }
    // The lists' next blocks take a whole window, so that a big file's
    // blocks are large enough for large pages from the start.
    if (positions.isEmpty())
        positions.expect(std::uint32_t(positionTotal < 0x7FFFFFFF ? positionTotal : 0x7FFFFFFF));
    if (ObjFaceSet* fs = currentFaceSet; fs && fs->vertices.isEmpty())
        fs->vertices.expect(std::uint32_t(triangleTotal < 0x7FFFFFFF ? triangleTotal : 0x7FFFFFFF));
    parallelFor(count, 1, [this](std::uint32_t begin, std::uint32_t stop, std::uint32_t) {
        for (std::uint32_t k = begin; k < stop; ++k)
            readPiece(*pieces_[k]);
    });
    runOpen_ = room;
    runFaceSet_ = currentFaceSet;
    runPositions_ = runTriangles_ = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
        Piece& piece = *pieces_[k];
        if (!outOfMemory)
            mergePiece(piece, lineBase);
        lineBase += piece.lines;
        const char* pieceEnd = piece.end;
        piece.reset(nullptr, nullptr);
        if (progress && !outOfMemory)
            progress->setDone(std::uint32_t((windowStart + std::uint64_t(pieceEnd - text)) / 1024));
    }
    if (runOpen_ && !outOfMemory) {
        // The whole window was one run: its stretches become list blocks.
        if (runPositions_ > 0)
            positions.adoptBlock(positionRoom_.take(), runPositions_);
        if (runTriangles_ > 0)
            runFaceSet_->vertices.adoptBlock(triangleRoom_.take(), runTriangles_);
    }
    runOpen_ = false;
}

template <class Real>
template <class T>
T* ObjReader<Real>::WindowRoom<T>::room(std::uint64_t wanted) {
    if (wanted == 0)
        wanted = 1;
    if (items && wanted <= entries)
        return items;
    release();
    if (wanted > 0x7FFFFFFF)
        return nullptr;
    items = ChunkList<T>::newBlockItems(std::uint32_t(wanted));
    entries = items ? std::uint32_t(wanted) : 0;
    return items;
}

template <class Real>
bool ObjReader<Real>::closeRun() {
    if (!runOpen_)
        return true;
    runOpen_ = false;
    return positions.appendItems(positionRoom_.items, runPositions_) &&
           runFaceSet_->vertices.appendItems(triangleRoom_.items, runTriangles_);
}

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
            if (length > 2 && s[1] == ' ') {
                selectGroup(s + 2, length - 2);
            } else {
                message(ObjInvalidGroup, line, ObjSkipSeverity);
            }
            break;
        case 's':
            if (isWhitespace(s[1])) {
                std::int32_t value;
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

template <class Real>
void ObjReader<Real>::loadMaterialLibrary(const char32_t* directory, std::uint32_t directoryLength,
                                          const char* text) {
    struct Word {
        const char* begin;
        const char* end;
    };
    auto isSeparator = [](char c) { return c == ' ' || c == '\t'; };
    auto namesLibrary = [](const Word& w) {
        const char* dot = nullptr;
        for (const char* q = w.begin; q < w.end; ++q) {
            if (*q == '.')
                dot = q;
        }
        if (!dot || w.end - dot != 4)
            return false;
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        return lower(dot[1]) == 'm' && lower(dot[2]) == 't' && lower(dot[3]) == 'l';
    };

    Array<Word> words;
    std::uint32_t libraryWords = 0;
    std::uint32_t lastLibrary = 0;
    for (const char* p = text; *p;) {
        if (isSeparator(*p)) {
            ++p;
            continue;
        }
        Word w{p, p};
        while (*w.end && !isSeparator(*w.end))
            ++w.end;
        p = w.end;
        if (!words.append(w))
            return;
        if (namesLibrary(w)) {
            ++libraryWords;
            lastLibrary = words.count() - 1;
        }
    }
    if (libraryWords == 1 && words.count() >= 2 && lastLibrary == words.count() - 1) {
        // One file whose name holds blanks: from the first word to the end of
        // the last, so trailing blanks do not become part of the name.
        Word whole{words[0].begin, words[lastLibrary].end};
        words.clear();
        words.append(whole);
    }

    for (std::uint32_t i = 0; i < words.count(); ++i) {
        const Word& w = words[i];
        if (!namesLibrary(w))
            continue;
        std::uint32_t length = std::uint32_t(w.end - w.begin);
        WString wideName;
        if (!WString::fromUtf8(w.begin, std::int32_t(length), wideName))
            continue;
        bool absolute = w.begin[0] == '/' || w.begin[0] == '\\' || (length > 1 && w.begin[1] == ':');
        WString path;
        if (!absolute)
            path = WString(directory, std::int32_t(directoryLength));
        if (!path.append(wideName)) {
            outOfMemory = true;
            return;
        }
        String key;
        if (path.toUtf8(key)) {
            if (librariesByPath_.find(libraryPaths_.count(), key.chars(), std::uint32_t(key.length()),
                                      [&](std::uint32_t k) -> const String& { return libraryPaths_[k]; }) >=
                0)
                continue;
            libraryPaths_.append(key);
        }

        SceneNode* node;
        {
            // The library's messages reach this import's log when the nested
            // log is destroyed. The forced key keeps a library from ever being
            // read by a model importer, whatever its name.
            MessageLog nested;
            nested.initNested(sink);
            node = FormatRegistry::importFile(nested, "mtl", path.chars(), 1, 0);
        }
        if (!node)
            continue;
        if (node->tag != kTagMaterialsNode) {
            delete node;
            continue;
        }
        node->name = String(w.begin, length);
        if (!makeMaterialsGroup() || !SceneNode::addChild(materialsGroup, node)) {
            delete node;
            outOfMemory = true;
            return;
        }
    }
}

template <class Real>
void ObjReader<Real>::cleanUp() {
    for (std::uint32_t i = 0; i < objects.count(); ++i) {
        ObjObject* object = objects[i];
        for (std::uint32_t g = 0; g < object->groups.count(); ++g) {
            Array<ObjFaceSet*>& sets = object->groups[g]->faceSets;
            if (sets.count() > 0 && sets[sets.count() - 1]->triangleCount == 0) {
                delete sets[sets.count() - 1];
                sets.removeLast();
            }
        }
        Array<ObjGroup*>& groups = object->groups;
        if (groups.count() > 0 && groups[groups.count() - 1]->faceSets.count() == 0) {
            delete groups[groups.count() - 1];
            groups.removeLast();
        }
        object->groupsByName.release();
    }
    objectsByName_.release();
    currentObject = nullptr;
    currentGroup = nullptr;
    currentFaceSet = nullptr;
}

template <class Real>
bool ObjReader<Real>::makeMaterialsGroup() {
    if (materialsGroup)
        return true;
    GroupNode* group = new GroupNode;
    if (!group)
        return false;
    group->name = String("Materials");
    if (!SceneNode::insertChildFirst(root, group)) {
        delete group;
        return false;
    }
    materialsGroup = group;
    return true;
}

template <class Real>
SceneNode* ObjReader<Real>::import(const char32_t* path) {
    if (!parse(path))
        return nullptr;
    buildMeshes();
    if (errorFlag || outOfMemory)
        return nullptr;
    SceneNode* model = root;
    root = nullptr;
    materialsGroup = nullptr;
    notFoundNode = nullptr;
    return model;
}

template <class Real>
bool ObjReader<Real>::parse(const char32_t* path) {
    FileReader reader{WString(path)};
    if (reader.atEnd()) {
        if (countMessage(ObjCannotOpen) && sink)
            sink->reportWString(ObjCannotOpen, 0, path, ObjSkipSeverity);
        return false;
    }

    std::uint32_t directoryLength = 0;
    for (std::uint32_t i = 0; path[i]; ++i) {
        if (path[i] == U'/' || path[i] == U'\\')
            directoryLength = i + 1;
    }
    if (!WString(path + directoryLength).toUtf8(fileName))
        fileName = String();
    root = new GroupNode;
    if (!root)
        return false;
    root->name = fileName;

    ObjObject* object = newObject();
    ObjGroup* group = object ? newGroup(object) : nullptr;
    if (!group || !newFaceSet(group, currentMaterial))
        return false;
    currentObject = object;
    currentGroup = group;
    currentFaceSet = group->faceSets[0];

    if (progress) {
        progress->startOperation("Importing input file...", nullptr, 0);
        progress->startStage("Reading input file", makeTag("IOFR"), "%s: %u kB of %u kB done",
                             std::uint32_t(reader.fileSize() / 1024));
    }

    // The text is read in windows cut at clean line ends; each window is
    // parsed in pieces side by side and the pieces are merged in file order.
    path_ = path;
    directoryLength_ = directoryLength;
    Array<char> buffer;
    const std::uint32_t windowBytes = parseWindowBytes > 0 ? parseWindowBytes : 1;
    std::uint32_t window = windowBytes;
    std::uint32_t carried = 0;
    std::uint32_t lineBase = 0;
    std::uint64_t windowStart = 0;
    while (!outOfMemory) {
        // No larger than what the file still holds; sized, not only
        // reserved, so that growing it keeps the carried bytes, but not
        // filled: the file's bytes are read over it.
        const std::uint64_t left =
            reader.fileSize() > reader.bytesConsumed() ? reader.fileSize() - reader.bytesConsumed() : 0;
        const std::uint32_t wanted = left < window ? std::uint32_t(left) : window;
        if (!buffer.resizeUnwritten(carried + wanted + 1)) {
            outOfMemory = true;
            break;
        }
        char* text = buffer.data();
        const std::uint32_t got = reader.read(text + carried, wanted);
        const std::uint32_t filled = carried + got;
        const bool last = reader.atEnd() || got < window;
        char* cut = text + filled;
        if (!last) {
            cut = const_cast<char*>(TextLines::lastCleanCut(text, text + filled));
            if (cut == text) {
                // One line fills the whole window: read on with a larger one.
                carried = filled;
                if (window > 0x7FFFFFFFu - carried) {
                    outOfMemory = true;
                    break;
                }
                window *= 2;
                continue;
            }
        }
        text[filled] = 0;
        parseWindow(text, cut, lineBase, windowStart);
        if (last)
            break;
        carried = std::uint32_t(text + filled - cut);
        windowStart += std::uint64_t(cut - text);
        std::memmove(text, cut, carried);
        window = windowBytes;
    }
    buffer.release();
    for (Piece* piece : pieces_)
        delete piece;
    pieces_.release();
    positionRoom_.release();
    triangleRoom_.release();
    lineScratch_.release();
    path_ = nullptr;
    if (outOfMemory)
        return false;
    if (reader.hasError()) {
        // The data stopped before the end of the file: what was read is not
        // the model, so nothing of it is kept.
        if (countMessage(ObjCannotOpen) && sink)
            sink->reportWString(ObjCannotOpen, 0, path, ObjSkipSeverity);
        return false;
    }

    cleanUp();
    singleMesh = !options.split || objects.count() == 1;
    if (positionCount == 0) {
        message(ObjNoVertices, 0, ObjSkipSeverity);
        return false;
    }
    return true;
}

template class ObjReader<float>;
template class ObjReader<double>;
