// Face regrouping: faces are exchanged two at a time until each face set
// occupies one contiguous range of face indices, in set order. Every exchange
// goes through the corner table and every face and corner channel, so the
// mesh stays the same mesh with renumbered faces.
#include <utility>

#include "model/mesh_geometry.h"

void MeshGeometryBase::swapFaceTopology(std::uint32_t a, std::uint32_t b) {
    if (a == b)
        return;
    std::uint32_t corner[6];
    std::uint32_t oldTwin[6];
    std::uint32_t* place[6];
    for (std::uint32_t k = 0; k < 3; ++k) {
        corner[k] = 4 * a + k;
        corner[3 + k] = 4 * b + k;
    }
    for (std::uint32_t i = 0; i < 6; ++i) {
        oldTwin[i] = twinOf(corner[i]);
        // Where the corner's vertex lists it: its first corner or a fan node.
        place[i] = nullptr;
        const std::uint32_t v = vertexOf(corner[i]);
        if (v >= vertexCount)
            continue;
        if (vertexCorner[v] == corner[i]) {
            place[i] = &vertexCorner[v];
        } else {
            for (FanNode* node = vertexFans[v]; node; node = node->next) {
                if (node->corner == corner[i]) {
                    place[i] = &node->corner;
                    break;
                }
            }
        }
    }
    std::uint32_t* twin = cornerTwin.data();
    // The other face's corner that takes the place of x (x in face a or b).
    auto swapped = [&](std::uint32_t x) { return faceOfCorner(x) == a ? 4 * b + (x & 3) : 4 * a + (x & 3); };
    for (std::uint32_t k = 0; k < 3; ++k) {
        const std::uint32_t Ak = corner[k], Bk = corner[3 + k];
        const std::uint32_t tA = oldTwin[k], tB = oldTwin[3 + k];
        // Slot B_k takes A_k's twin, slot A_k takes B_k's.
        if (tA == kNoIndex) {
            twin[cornerSlot(Bk)] = kNoIndex;
        } else if (faceOfCorner(tA) == a || faceOfCorner(tA) == b) {
            twin[cornerSlot(Bk)] = swapped(tA);
        } else {
            twin[cornerSlot(tA)] = Bk;
            twin[cornerSlot(Bk)] = tA;
        }
        if (tB == kNoIndex) {
            twin[cornerSlot(Ak)] = kNoIndex;
        } else if (faceOfCorner(tB) == a || faceOfCorner(tB) == b) {
            twin[cornerSlot(Ak)] = swapped(tB);
        } else {
            twin[cornerSlot(tB)] = Ak;
            twin[cornerSlot(Ak)] = tB;
        }
        std::swap(cornerVertex[cornerSlot(Ak)], cornerVertex[cornerSlot(Bk)]);
    }
    for (std::uint32_t i = 0; i < 6; ++i) {
        if (place[i])
            *place[i] = swapped(corner[i]);
    }
}

void MeshGeometryBase::swapFaces(std::uint32_t a, std::uint32_t b) {
    if (a == b)
        return;
    swapFaceTopology(a, b);
    for (ChannelRecord* record : faceChannels.records) {
        if (record && record->channel)
            record->channel->swapElements(a, b);
    }
    for (ChannelRecord* record : cornerChannels.records) {
        if (record && record->channel) {
            for (std::uint32_t k = 0; k < 3; ++k)
                record->channel->swapElements(3 * a + k, 3 * b + k);
        }
    }
    flags &= KeptByEdits;
}

void MeshGeometryBase::regroupFaces() {
    FaceSetTable* table = faceSets;
    // Free slots would put holes in the ranges, and without '#FSi' the set
    // of a face is unknown.
    if (!table || faceSlotCount != faceCount || !table->faceSetIndex.data)
        return;
    const std::uint32_t sets = table->count();
    if (sets == 0)
        return;
    const std::uint32_t* setOf = table->faceSetIndex.as<std::uint32_t>();
    // The ranges come from the counts, so they must describe the faces: sets
    // added after faces existed, or counts edited elsewhere, would run the
    // cursors past the face arrays. Recount from '#FSi'.
    static thread_local Array<std::uint32_t> end;
    static thread_local Array<std::uint32_t> cursor;
    end.clear();
    if (!end.resize(sets, 0) || !cursor.resize(sets, 0))
        return;
    for (std::uint32_t f = 0; f < faceCount; ++f) {
        const std::uint32_t s = setOf[f];
        if (s >= sets)
            return;
        ++end[s];
    }
    for (std::uint32_t i = 0; i < sets; ++i) {
        if (table->records[i].faceCount != end[i])
            table->records[i].faceCount = end[i];
    }
    std::uint32_t first = 0;
    for (std::uint32_t i = 0; i < sets; ++i) {
        table->records[i].firstFace = first;
        first += table->records[i].faceCount;
    }
    table->grouped = 1;
    bool grouped = true;
    for (std::uint32_t i = 0; i < sets; ++i) {
        const std::uint32_t begin = table->records[i].firstFace;
        end[i] = begin + table->records[i].faceCount;
        std::uint32_t c = begin;
        while (c < end[i] && setOf[c] == i)
            ++c;
        cursor[i] = c;
        if (c != end[i])
            grouped = false;
    }
    if (grouped)
        return;
    bool changed = true;
    while (changed) {
        changed = false;
        for (std::uint32_t j = 0; j < sets; ++j) {
            while (cursor[j] != end[j]) {
                const std::uint32_t f = cursor[j];
                const std::uint32_t s = setOf[f];
                if (s == j) {
                    ++cursor[j];
                } else {
                    swapFaces(f, cursor[s]);
                    ++cursor[s];
                    changed = true;
                }
            }
        }
    }
}
