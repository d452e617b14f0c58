// Face ordering by chains of linked faces: see face_ordering.h.
#include "engine/face_ordering.h"

#include "runtime/progress_record.h"
#include "runtime/tag.h"

namespace {

// Turns face adjacency into a writing order in dependent steps: pairFaces fills the link bytes,
// analyzeNeighbors follows them to number the chains and note their ends, and one of two builders
// walks the chains into an order. Both builders read chainEnds, so analyzeNeighbors must have run
// with withEnds true. The emitted bits are shared: the path search borrows them as marks and hands
// them back clear, and the builders use them for faces already written. groupOrderByFaceSet works
// apart from this state and regroups a finished order.
constexpr const char* kStageFormat = "%s: %u of %u done";
// Used as a mask, so it must stay a power of two less one: progress goes out at chains 0, 4096,
// 8192 and so on.
constexpr std::uint32_t kChainStride = 4096 - 1;

inline std::uint8_t withBackLink(std::uint8_t b, std::uint32_t parity, std::uint8_t corner) {
    const unsigned shift = 4 + 2 * parity;
    return std::uint8_t((b & ~(3u << shift)) | (unsigned(corner) << shift));
}

// Drops the link across corner; a second link left alone moves to the first field.
inline std::uint8_t withoutLink(std::uint8_t b, std::uint8_t corner) {
    // Keeps the rule that a free first field means a free second one, so testing secondLink alone
    // finds a free field. Links 0 and 2 (low bits 1000) become 2 and none (1110) when 0 is
    // dropped.
    if (FaceOrdering::firstLink(b) == corner)
        return std::uint8_t((b & 0xF0u) | FaceOrdering::secondLink(b) | (3u << 2));
    if (FaceOrdering::secondLink(b) == corner)
        return std::uint8_t(b | (3u << 2));
    return b;
}

inline bool isLinkEdge(std::uint8_t b, std::uint32_t k) {
    return FaceOrdering::firstLink(b) == k || FaceOrdering::secondLink(b) == k;
}

}  // namespace

void FaceOrdering::startStage(const char* name, std::uint32_t code, std::uint32_t total) const {
    if (progress)
        progress->startStage(name, code, kStageFormat, total);
}

void FaceOrdering::publish(std::uint32_t done) const {
    if (progress)
        progress->setDone(done);
}

bool FaceOrdering::sizeEmitted(std::uint32_t bits) {
    // Adds in 64 bits so that the rounding up cannot wrap; 64 faces take one word, 65 take two.
    const std::uint32_t words = std::uint32_t((std::uint64_t(bits) + 63) / 64);
    emitted.clear();
    if (!emitted.resize(words, 0))
        return false;
    emittedBits = bits;
    return true;
}

void FaceOrdering::clearEmitted() {
    for (std::uint64_t& w : emitted)
        w = 0;
}

bool FaceOrdering::pairFaces() {
    const std::uint32_t n = geometry->faceCount;
    startStage("Analyzing faces", makeTag("StAf"), n);
    // Links of a matching count are kept, so a repeated run builds on the pairs already made.
    if (links.count() != n) {
        links.clear();
        if (!links.resize(n, kNoLinks))
            return false;
    }
    if (!sizeEmitted(n))
        return false;
    // Each (face, parity) enters the queue at most once per search, and the
    // clean-up's stack holds each face at most once.
    if (!queue.reserve(2 * n + 2) || !stack.reserve(n + 1))
        return false;
    for (std::uint32_t i = 0; i < n; ++i) {
        if ((i & ProgressRecord::StrideMask) == 0)
            publish(i + 1);
        if (secondLink(links[i]) != kNone)
            continue;
        findAlternatingPath(i);
        // One path gives i one link, so filling both fields can take two searches.
        if (secondLink(links[i]) == kNone)
            findAlternatingPath(i);
    }
    return true;
}

// Follows the back links, switching parity at each face because linked and unlinked edges
// alternate. It ends at s, which the search never gives a back link. The unmarking walk retraces
// the same faces and stops at the first clear bit, so the marks vanish even when marking broke off
// at a repeat.
bool FaceOrdering::traceBack(std::uint32_t s, std::uint32_t g, bool mark) {
    std::uint32_t f = g;
    std::uint32_t parity = 0;
    while (f != s) {
        if (mark) {
            if (isEmitted(f))
                return false;
            setEmitted(f);
        } else {
            if (!isEmitted(f))
                return true;  // the marking walk stopped here
            resetEmitted(f);
        }
        f = faceAcross(f, backLink(links[f], parity));
        parity ^= 1;
    }
    return true;
}

// Swaps linked and unlinked edges along the path. On s-a-b-g with a-b linked, that link goes and
// s-a and b-g become links: a and b still have two, s and g gain one each.
void FaceOrdering::flipPath(std::uint32_t s, std::uint32_t g) {
    std::uint8_t* L = links.data();
    // The path alternates from g: an edge to link, a link to drop, ... Links
    // go first, so that every face on the path has a free field for its new one.
    for (int pass = 0; pass < 2; ++pass) {
        std::uint32_t f = g;
        std::uint32_t parity = 0;
        while (f != s) {
            // The way back sits in the high bits, which withoutLink and withLink preserve, so pass
            // 1 can retrace the path after pass 0 changed the links.
            const std::uint8_t k = backLink(L[f], parity);
            const std::uint32_t h = faceAcross(f, k);
            const std::uint8_t kh = cornerAcross(f, k);
            if (pass == 0 && parity == 1) {
                // Each side stores the edge under its own corner number; both bytes must change
                // together or the chain walks would disagree about the link.
                L[f] = withoutLink(L[f], k);
                L[h] = withoutLink(L[h], kh);
            } else if (pass == 1 && parity == 0) {
                L[f] = FaceOrdering::withLink(L[f], k);
                L[h] = FaceOrdering::withLink(L[h], kh);
            }
            f = h;
            parity ^= 1;
        }
    }
}

void FaceOrdering::cleanUp(std::uint32_t s) {
    // The faces the search touched are connected to s through touched faces;
    // the walk is iterative because a search can reach every face.
    std::uint8_t* L = links.data();
    stack.clear();
    L[s] |= 0xF0;
    stack.append(s);
    while (!stack.isEmpty()) {
        const std::uint32_t f = stack.last();
        stack.removeLast();
        for (std::uint32_t k = 0; k < 3; ++k) {
            const std::uint32_t g = faceAcross(f, k);
            // A value up to 0xEF means at least one back field is set. Clearing both before the
            // push keeps a face from being pushed twice.
            if (g != kNoIndex && L[g] <= 0xEF) {
                L[g] |= 0xF0;
                stack.append(g);
            }
        }
    }
}

bool FaceOrdering::findAlternatingPath(std::uint32_t s) {
    std::uint8_t* L = links.data();
    if (secondLink(L[s]) != kNone)
        return false;
    // Breadth-first over (face, parity): parity 0 leaves a face across an
    // edge that is not a link, parity 1 across a link. A face with a free link
    // field reached at parity 0 ends an augmenting path.
    queue.clear();
    // This is s at parity 0, so the first edge taken is one that is not yet a link.
    queue.append(2 * s);
    std::uint32_t end = kNoIndex;
    for (std::uint32_t head = 0; head < queue.count() && end == kNoIndex; ++head) {
        const std::uint32_t f = queue[head] >> 1;
        const std::uint32_t p = queue[head] & 1;
        const std::uint8_t b = L[f];
        for (std::uint32_t k = 0; k < 3; ++k) {
            const std::uint32_t g = faceAcross(f, k);
            // The last test admits a face once per parity, which bounds the queue and keeps a
            // recorded way back from being overwritten during the search.
            if (g == kNoIndex || g == s || isLinkEdge(b, k) != (p == 1) || backLink(L[g], p) != kNone)
                continue;
            L[g] = withBackLink(L[g], p, cornerAcross(f, k));
            if (secondLink(L[g]) != kNone) {
                // Past the limit g keeps its back link but is not expanded; entries already queued
                // are still worked off and may yet end a path.
                if (searchLimit == 0 || queue.count() < searchLimit)
                    queue.append(2 * g + (1 - p));
            } else if (p == 0) {
                // A face met twice on the way back makes no simple path.
                const bool simple = traceBack(s, g, true);
                traceBack(s, g, false);
                if (simple) {
                    end = g;
                    break;
                }
            }
        }
    }
    if (end != kNoIndex)
        flipPath(s, end);
    cleanUp(s);
    return end != kNoIndex;
}

// A face entered through its first link is left by its second. In a closed chain of two faces both
// links lead to the same face, and either branch gives it.
std::uint32_t FaceOrdering::nextOnChain(std::uint32_t e, std::uint32_t from) const {
    const std::uint8_t b = links[e];
    const std::uint32_t first = faceAcross(e, firstLink(b));
    if (first != from || secondLink(b) == kNone)
        return first;
    return faceAcross(e, secondLink(b));
}

bool FaceOrdering::analyzeNeighbors(bool withEnds) {
    const std::uint32_t n = geometry->faceCount;
    startStage("Analyzing face neighbors", makeTag("StAs"), n);
    if (emittedBits != n && !sizeEmitted(n))
        return false;
    chainOf.clear();
    chainLength.clear();
    chainEnds.clear();
    if (!chainOf.resize(n, kNoIndex))
        return false;
    for (std::uint32_t i = 0; i < n; ++i) {
        if ((i & ProgressRecord::StrideMask) == 0)
            publish(i + 1);
        if (chainOf[i] != kNoIndex)
            continue;
        const std::uint32_t j = chainLength.count();
        // Must be set before walkChain, which copies this number to the other faces and recognises
        // a closed chain by meeting it again at i.
        chainOf[i] = j;
        if (!chainLength.append(1) || (withEnds && !chainEnds.append({i, i})))
            return false;
        // A face without links stays a chain of length 1 with itself as both ends.
        if (firstLink(links[i]) == kNone)
            continue;
        std::uint32_t a = kNoIndex, b = kNoIndex;
        chainLength[j] = walkChain(i, a, b);
        if (withEnds)
            chainEnds[j] = a == kNoIndex ? ChainEnds{i, kNoIndex} : ChainEnds{a, b};
    }
    return true;
}

// Needs at least one link on i. In a closed chain the first walk comes back round to i and returns
// kNoIndex, and the second stops at once, adding nothing. For the open chain 5-2-7 entered at 2,
// each walk assigns one face and the result is 3.
std::uint32_t FaceOrdering::walkChain(std::uint32_t i, std::uint32_t& endA, std::uint32_t& endB) {
    const std::uint32_t chain = chainOf[i];
    std::uint32_t assigned = 0;
    auto walk = [&](std::uint8_t corner) {
        std::uint32_t from = i;
        std::uint32_t f = faceAcross(i, corner);
        for (;;) {
            if (chainOf[f] != kNoIndex)
                return kNoIndex;
            chainOf[f] = chain;
            ++assigned;
            if (secondLink(links[f]) == kNone)
                return f;
            const std::uint32_t next = nextOnChain(f, from);
            from = f;
            f = next;
        }
    };
    endA = walk(firstLink(links[i]));
    endB = secondLink(links[i]) == kNone ? i : walk(secondLink(links[i]));
    return assigned + 1;
}

bool FaceOrdering::beginSequences(Array<std::uint32_t>& order) {
    const std::uint32_t n = geometry->faceCount;
    order.clear();
    if (!order.resize(n, kNoIndex) || (emittedBits != n && !sizeEmitted(n)))
        return false;
    clearEmitted();
    return true;
}

void FaceOrdering::finishSequences(Array<std::uint32_t>& order, std::uint32_t written) {
    // Every chain is walked whole; this only guards the order's being a permutation.
    for (std::uint32_t f = 0; written < order.count() && f < order.count(); ++f)
        if (!isEmitted(f))
            order[written++] = f;
    // Leaves the bits clear, as the path search expects when it uses them as marks.
    clearEmitted();
}

bool FaceOrdering::buildSequencesForStrips(Array<std::uint32_t>& order) {
    if (!beginSequences(order))
        return false;
    const std::uint32_t chains = chainLength.count();
    startStage("Building face sequences", makeTag("StOf"), chains);
    std::uint32_t written = 0;
    for (std::uint32_t j = 0; j < chains; ++j) {
        if ((j & kChainStride) == 0)
            publish(j + 1);
        std::uint32_t e = chainEnds[j].first;
        // A cycle is walked along the first link of the face it was found at.
        std::uint32_t from = chainEnds[j].second == kNoIndex ? faceAcross(e, secondLink(links[e])) : kNoIndex;
        for (;;) {
            order[written++] = e;
            setEmitted(e);
            std::uint32_t next;
            // A face with one link is either the start, left by that link, or the far end, where
            // from is set. A lone face stops here too.
            if (secondLink(links[e]) == kNone) {
                if (from != kNoIndex || firstLink(links[e]) == kNone)
                    break;
                next = faceAcross(e, firstLink(links[e]));
            } else {
                next = nextOnChain(e, from);
            }
            // This ends a closed chain, whose walk comes back to its written start.
            if (next == kNoIndex || isEmitted(next))
                break;
            from = e;
            e = next;
        }
    }
    finishSequences(order, written);
    return true;
}

// One loop serves the chain and its detours, so detours can nest: a detour's faces may start
// further ones. A chain is marked done on entry, which keeps the outer loop and later detours from
// entering it again.
bool FaceOrdering::buildSequences(Array<std::uint32_t>& order) {
    if (!beginSequences(order))
        return false;
    const std::uint32_t chains = chainLength.count();
    chainDone.clear();
    continuations.clear();
    if (!chainDone.resize(chains, 0))
        return false;
    startStage("Building face sequences", makeTag("StOb"), chains);
    const std::uint8_t* L = links.data();
    std::uint32_t written = 0;
    for (std::uint32_t j = 0; j < chains; ++j) {
        if ((j & kChainStride) == 0)
            publish(j + 1);
        if (chainDone[j])
            continue;
        chainDone[j] = 1;
        std::uint32_t e = chainEnds[j].first;
        std::uint32_t from = chainEnds[j].second == kNoIndex ? faceAcross(e, secondLink(L[e])) : kNoIndex;
        for (;;) {
            if (e == kNoIndex || isEmitted(e)) {
                if (continuations.isEmpty())
                    break;
                // Pairs come off in reverse of pushing: first the face left behind, then the one
                // to go on with, which goes through the written test again.
                from = continuations.last();
                continuations.removeLast();
                e = continuations.last();
                continuations.removeLast();
                continue;
            }
            order[written++] = e;
            setEmitted(e);

            // The next face on the chain with the edge to it, and the edge
            // beside the chain where a detour may leave.
            const std::uint8_t b = L[e];
            std::uint32_t next = kNoIndex;
            std::uint32_t exit = kNone;
            std::uint32_t side = kNone;
            if (secondLink(b) != kNone) {
                exit = faceAcross(e, firstLink(b)) != from ? firstLink(b) : secondLink(b);
                next = faceAcross(e, exit);
                // The three corner numbers add up to 3, so links 0 and 2 leave side 1.
                side = 3 - firstLink(b) - secondLink(b);
            } else if (firstLink(b) != kNone) {
                // With from set, this is the far end of an open chain and next stays kNoIndex.
                if (from == kNoIndex) {
                    exit = firstLink(b);
                    next = faceAcross(e, exit);
                }
                side = (firstLink(b) + 1) % 3;
                if (faceAcross(e, side) == kNoIndex)
                    side = (firstLink(b) + 2) % 3;
            } else {
                for (std::uint32_t k = 0; k < 3 && side == kNone; ++k)
                    if (faceAcross(e, k) != kNoIndex)
                        side = k;
            }
            const std::uint32_t t = side == kNone ? kNoIndex : faceAcross(e, side);
            const std::uint32_t c = t == kNoIndex ? kNoIndex : chainOf[t];
            // The walk's own chain is already done, so a neighbour on it starts no detour. Open
            // chains are left to the outer loop, which starts them at an end.
            if (c == kNoIndex || chainDone[c] || chainEnds[c].second != kNoIndex) {
                from = e;
                e = next;
                continue;
            }

            // A closed chain beside the walk not yet written: go round it
            // from t's neighbour and come back to t last.
            chainDone[c] = 1;
            const std::uint8_t tb = L[t];
            // Nothing follows e on its chain, so no continuation is saved and the first link
            // serves as the direction.
            if (next == kNoIndex) {
                from = t;
                e = faceAcross(t, firstLink(tb));
                continue;
            }
            // Edge ts is not a link and t has two, so its other two edges are links and w is a
            // chain neighbour either way. With exit 0, side 1 and ts 2, w lies across t's edge 0.
            const std::uint32_t ts = cornerAcross(e, side);
            const bool sideStartsAtExitEnd = side == (exit + 1) % 3;
            const std::uint32_t w = faceAcross(t, sideStartsAtExitEnd ? (ts + 1) % 3 : (ts + 2) % 3);
            if (!isEmitted(next) && (!continuations.append(next) || !continuations.append(e)))
                return false;
            // Coming from t, the walk leaves w by its other link and so reaches t after the rest
            // of the chain.
            from = t;
            e = w;
        }
    }
    finishSequences(order, written);
    continuations.release();
    return true;
}

void FaceOrdering::release() {
    links.release();
    chainOf.release();
    chainLength.release();
    emitted.release();
    // Must be reset with the bits: a stale count equal to the next face count would skip the
    // resizing and leave an empty array to be indexed.
    emittedBits = 0;
    chainEnds.release();
    queue.release();
    stack.release();
    continuations.release();
    chainDone.release();
}

bool groupOrderByFaceSet(const MeshGeometryBase& geometry, Array<std::uint32_t>& order) {
    const FaceSetTable* table = geometry.faceSets;
    if (!table || table->count() == 0 || !table->faceSetIndex.data)
        return true;
    const std::uint32_t sets = table->count();
    const std::uint32_t* setOf = table->faceSetIndex.as<std::uint32_t>();
    const std::uint32_t n = order.count();
    // Counting sort over the sets, with one bucket more for faces of no set.
    Array<std::uint32_t> start, grouped;
    // The second extra slot is there because counts are stored one place above their bucket.
    if (!start.resize(sets + 2, 0) || !grouped.resize(n, 0))
        return false;
    auto bucket = [&](std::uint32_t f) {
        // Faces past the face slots and set numbers out of range share the last bucket, which
        // keeps the index into start in bounds.
        const std::uint32_t s = f < geometry.faceSlotCount ? setOf[f] : kNoIndex;
        return s < sets ? s : sets;
    };
    for (std::uint32_t f : order)
        ++start[bucket(f) + 1];
    // Afterwards start[b] is the first position of bucket b: two faces in set 0, one in set 1 and
    // one in none turn 0, 2, 1, 1 into 0, 2, 3, 4.
    for (std::uint32_t s = 1; s < sets + 2; ++s)
        start[s] += start[s - 1];
    // Reading order front to back is what keeps the sort stable.
    for (std::uint32_t f : order)
        grouped[start[bucket(f)]++] = f;
    order = std::move(grouped);
    return true;
}
