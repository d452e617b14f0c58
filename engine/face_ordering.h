// Face ordering from connectivity alone: every face is linked to at most two
// of its edge neighbours, so that the links form chains (open paths and closed
// cycles) over the mesh, and the chains are then written out one after the
// other. The links come from a greedy pass completed by augmenting
// alternating paths (as in matching), which lets a face that found no free
// neighbour take a link over from a face that can spare one. The order is
// either whole chains (for strips) or chains with detours into the closed
// chains met along the way (for vertex-cache reuse). No cache model takes
// part.
#pragma once

#include <cstdint>

#include "model/mesh_geometry.h"
#include "runtime/array.h"

struct ProgressRecord;

struct ChainEnds {
    std::uint32_t first;
    // kNoIndex for a closed chain.
    std::uint32_t second;
};

class FaceOrdering {
public:
    // A link byte: bits 0-1 and 2-3 the corner numbers (0-2) of the face's
    // link edges, bits 4-5 and 6-7 the path search's way back for parity 0
    // and 1; 3 is none.
    static constexpr std::uint8_t kNone = 3;
    static constexpr std::uint8_t kNoLinks = 0xFF;

    static std::uint8_t firstLink(std::uint8_t b) { return b & 3; }
    static std::uint8_t secondLink(std::uint8_t b) { return (b >> 2) & 3; }
    static std::uint8_t backLink(std::uint8_t b, std::uint32_t parity) { return (b >> (4 + 2 * parity)) & 3; }
    // b with corner in its first free link field.
    static std::uint8_t withLink(std::uint8_t b, std::uint32_t corner) {
        if (firstLink(b) == kNone)
            return std::uint8_t((b & ~3u) | corner);
        return std::uint8_t((b & ~(3u << 2)) | (corner << 2));
    }
    static std::uint32_t linkCount(std::uint8_t b) {
        return (firstLink(b) != kNone) + (secondLink(b) != kNone);
    }

    FaceOrdering() = default;
    FaceOrdering(const MeshGeometryBase* mesh, ProgressRecord* record) : geometry(mesh), progress(record) {}
    ~FaceOrdering() { release(); }
    FaceOrdering(const FaceOrdering&) = delete;
    FaceOrdering& operator=(const FaceOrdering&) = delete;

    // Links every face to up to two neighbours. False when memory ran out.
    bool pairFaces();
    // One augmenting path from s, applied when found; true then.
    bool findAlternatingPath(std::uint32_t s);
    // Numbers the chains in the order of their lowest face, with their
    // lengths and (withEnds) their ends.
    bool analyzeNeighbors(bool withEnds);
    // Assigns i's chain (chainOf[i]) to the rest of the chain through i.
    // Returns the faces assigned plus one; endA is kNoIndex for a closed chain.
    std::uint32_t walkChain(std::uint32_t i, std::uint32_t& endA, std::uint32_t& endB);
    // The chains one after the other, each from its first end.
    bool buildSequencesForStrips(Array<std::uint32_t>& order);
    // The chains with detours into the closed chains met beside them.
    bool buildSequences(Array<std::uint32_t>& order);
    void release();

    // The face across edge k of face f; kNoIndex on a border and for an edge
    // that comes back to f itself.
    std::uint32_t faceAcross(std::uint32_t f, std::uint32_t k) const {
        const std::uint32_t t = geometry->twinOf(cornerOf(f, k));
        return t == kNoIndex || faceOfCorner(t) == f ? kNoIndex : faceOfCorner(t);
    }
    // f's corner number of the edge it shares across its edge k.
    std::uint8_t cornerAcross(std::uint32_t f, std::uint32_t k) const {
        return std::uint8_t(geometry->twinOf(cornerOf(f, k)) & 3);
    }

    const MeshGeometryBase* geometry = nullptr;
    Array<std::uint8_t> links;
    Array<std::uint32_t> chainOf;
    Array<std::uint32_t> chainLength;
    Array<std::uint64_t> emitted;
    std::uint32_t emittedBits = 0;
    Array<ChainEnds> chainEnds;
    ProgressRecord* progress = nullptr;
    // Most faces one path search queues; 0 is no limit. A face that can get
    // no second link (a border corner, a face beside a hole) would otherwise
    // search its whole component, twice: a mesh with many holes then costs
    // the hole count times the face count. The limit changes only which
    // faces pair.
    static constexpr std::uint32_t kDefaultSearchLimit = 1024;
    std::uint32_t searchLimit = kDefaultSearchLimit;

private:
    bool sizeEmitted(std::uint32_t bits);
    void clearEmitted();
    bool isEmitted(std::uint32_t f) const { return (emitted[f >> 6] >> (f & 63)) & 1; }
    void setEmitted(std::uint32_t f) { emitted[f >> 6] |= std::uint64_t(1) << (f & 63); }
    void resetEmitted(std::uint32_t f) { emitted[f >> 6] &= ~(std::uint64_t(1) << (f & 63)); }
    // Walks the way back from the path's end g, marking (or, with mark false,
    // unmarking) each face; false when it meets a face marked already.
    bool traceBack(std::uint32_t s, std::uint32_t g, bool mark);
    void flipPath(std::uint32_t s, std::uint32_t g);
    void cleanUp(std::uint32_t s);
    void startStage(const char* name, std::uint32_t code, std::uint32_t total) const;
    void publish(std::uint32_t done) const;
    // The order sized to the faces with no face written yet, and its
    // completion after `written` entries.
    bool beginSequences(Array<std::uint32_t>& order);
    void finishSequences(Array<std::uint32_t>& order, std::uint32_t written);
    // The face after e on e's chain when entered from `from`.
    std::uint32_t nextOnChain(std::uint32_t e, std::uint32_t from) const;

    // Scratch of the path search ((face, parity) entries as 2 x face + parity),
    // of its clean-up, and of the detours.
    Array<std::uint32_t> queue;
    Array<std::uint32_t> stack;
    Array<std::uint32_t> continuations;
    Array<std::uint8_t> chainDone;
};

// Reorders order stably so that the faces of face set 0 come first, then those
// of set 1 and so on ('#FSi'); faces of no set go last. Nothing for a mesh
// without face sets. False when memory ran out (order unchanged).
bool groupOrderByFaceSet(const MeshGeometryBase& geometry, Array<std::uint32_t>& order);
