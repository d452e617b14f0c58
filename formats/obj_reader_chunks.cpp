// The OBJ text read in windows, each cut at line ends into pieces that are
// counted and read side by side and then merged in file order: a piece of
// plain coordinates and faces is taken over as it stands, any other is read
// again line by line, so the result does not depend on the number of threads.
#include <cstring>

#include "formats/obj_line_count.h"
#include "formats/obj_reader.h"
#include "formats/obj_syntax.h"
#include "runtime/parallel_work.h"
#include "runtime/progress_record.h"
#include "runtime/text_lines.h"

using namespace obj_syntax;

// Fills the reader's lists from one window of text in three passes. parseWindow cuts the window
// into pieces, has countPiece bound each one in parallel, lays the bounds end to end in shared
// scratch, has readPiece fill those stretches in parallel, and then calls mergePiece for one piece
// after another. The parallel passes write only to their own piece and its stretch, so a piece
// records what it assumes about the text before it and the merge decides whether that holds.
// Neighbouring pieces that fill their stretches exactly form a run, which is adopted whole at the
// end or copied out by closeRun when it breaks.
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
    // A piece counts as plain until readPiece meets something that depends on earlier text or does
    // not fit the room set aside.
    plain = true;
    outOfMemory = false;
}

// The bounds the piece's lists are sized to, from its lines as TextLines
// cuts them.
template <class Real>
void ObjReader<Real>::countPiece(Piece& piece) {
    const ObjLineCounts counts = countObjLines(piece.begin, piece.end);
    const std::uint64_t positions = counts.positions, triangles = counts.triangles;
    constexpr std::uint64_t kMost = 0x7FFFFFFF;
    // The bounds are 32-bit, so larger counts are clamped. A bound that proves too low costs only
    // time, because readPiece drops its lists when a stretch is full and the piece is read again.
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
    // Gives up the fast route for this piece. The notes go too, since reading the lines again
    // reports the same problems and they would appear twice. The loop still runs to the end,
    // because the pieces after this one need its line count.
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
                    // Tested before the write, since the slot past the bound belongs to the next
                    // piece's stretch, which another thread may be filling.
                    if (piece.plain && piece.positionCount >= piece.positionBound)
                        dropLists();
                    if (piece.plain) {
                        Position* position = piece.positionRoom + piece.positionCount;
                        *position = Position{{0, 0, 0}};
                        // A line whose numbers cannot be read still takes its slot, so the indices
                        // of later positions do not shift.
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
                // The corners of a common face go into a local array, which
                // no store to the piece's lists can alias (the array's count
                // was reloaded after every corner); a longer list goes on in
                // the piece's array.
                constexpr std::uint32_t kFew = 8;
                std::int32_t few[kFew];
                Array<std::int32_t>& corners = piece.corners;
                std::uint32_t groups = 0;
                const char* p = s + 2;
                bool listEnds = false;
                while (!listEnds) {
                    FaceCorner corner;
                    // readPlainCorner is given only the vertex to fill, so on that route the flags
                    // tested below keep the values FaceCorner starts with.
                    const char* next = readPlainCorner(p, stop, &corner.vertex);
                    if (!next)
                        next = parseFaceCorner(p, &corner);
                    if (!next)
                        break;
                    // An index of 0 or below needs the file's position count, and attribute
                    // indices need the state of the face set. Neither is known while pieces are
                    // read side by side.
                    if (corner.hasUV || corner.hasNormal || corner.hasUV2 || corner.vertex <= 0) {
                        dropLists();
                        break;
                    }
                    p = next;
                    listEnds = corner.endsList;
                    if (groups < kFew) {
                        few[groups++] = corner.vertex;
                        continue;
                    }
                    // The ninth corner first moves the eight before it into the array, so that all
                    // corners lie in one place when the list is chosen below.
                    if (groups == kFew) {
                        corners.clear();
                        if (!corners.append(few, kFew)) {
                            piece.outOfMemory = true;
                            return;
                        }
                    }
                    if (!corners.append(corner.vertex)) {
                        piece.outOfMemory = true;
                        return;
                    }
                    ++groups;
                }
                if (!piece.plain)
                    break;
                // Tested before the highest index is looked for, because a skipped face must not
                // make demands on the position count.
                if (groups < 3) {
                    note(ObjFaceTooSmall);
                    break;
                }
                const std::int32_t* list = groups <= kFew ? few : corners.data();
                std::int32_t highest = list[0];
                for (std::uint32_t i = 1; i < groups; ++i)
                    highest = list[i] > highest ? list[i] : highest;
                // How many positions must exist before this piece starts. Index 10 after 4
                // positions in the piece needs 6 from earlier text; index 3 after 8 gives -5 and
                // changes nothing.
                const std::int64_t needed = std::int64_t(highest) - piece.positionCount;
                if (needed > piece.positionsNeeded)
                    piece.positionsNeeded = needed;
                // Cuts the face into a fan around its first corner: 1 2 3 4 gives (1,2,3) and
                // (1,3,4). Only a triangle with a repeated index is left out, so 1 2 2 3 still
                // gives (1,2,3).
                for (std::uint32_t k = 1; k + 1 < groups; ++k) {
                    const std::int32_t a = list[0], b = list[k], d = list[k + 1];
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
        // A note that could not be stored leaves the messages incomplete, so reading stops and
        // mergePiece passes the failure on.
        if (piece.outOfMemory)
            return;
    }
    piece.lines = text.lineCount();
}

// Adds one piece to the reader's state. Pieces must come in file order, since the test for taking
// one over uses the position count reached so far. lineBase is the number of lines before the
// piece.
template <class Real>
void ObjReader<Real>::mergePiece(Piece& piece, std::uint32_t lineBase) {
    if (piece.outOfMemory) {
        outOfMemory = true;
        return;
    }
    ObjFaceSet* fs = currentFaceSet;
    // Faces without attributes can be taken over only while the face set has none either.
    // Otherwise their triangles need entries of -1 in the attribute lists, which parseFace
    // supplies.
    const bool takeOver = piece.plain && piece.positionsNeeded <= std::int64_t(positionCount) &&
                          (piece.faceLines == 0 || !(fs->hasNormals || fs->hasUVs || fs->hasUVs2));
    if (takeOver) {
        // As if read here: nothing in the piece depends on the state before
        // it beyond the position count, which makes its indices valid.
        const bool joinsRun = runOpen_ && fs == runFaceSet_ && piece.positionCount == piece.positionBound &&
                              piece.triangleCount == piece.triangleBound;
        // A piece joins only if it filled both of its stretches, as a gap would break the run's
        // contiguous memory. With a bound of 10 triangles and 9 stored, the run is copied out and
        // this piece is appended separately.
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
        // parseFace lets the first face decide which attributes a set has. These faces have none
        // and the flags are already false, so marking the set as seen is enough.
        if (piece.faceLines > 0)
            fs->seenFace = true;
        const std::uint32_t added = piece.triangleCount;
        if (added > 0) {
            // A joined piece's triangles stay in the scratch for now, but their smoothing groups
            // are stored at once. This must come before triangleCount grows, because
            // storeSmoothingGroups uses the old count to fill in earlier triangles.
            if ((!joinsRun && !fs->vertices.appendItems(piece.triangleRoom, added)) ||
                !storeSmoothingGroups(fs, added)) {
                outOfMemory = true;
                return;
            }
            fs->triangleCount += added;
        }
        return;
    }
    // The lines read below append straight to the lists, so the run's positions and triangles must
    // be in them first or file order is lost.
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
        // parseLine relies on a 0 after the last character, so the line is copied with one extra
        // byte for it.
        if (!lineScratch_.resize(length + 1)) {
            outOfMemory = true;
            break;
        }
        std::memcpy(lineScratch_.data(), s, length);
        lineScratch_[length] = 0;
        parseLine(lineScratch_.data(), length, line);
    }
}

// lineBase comes in as the number of lines before the window and is moved past it; windowStart is
// used only for the progress figure.
template <class Real>
void ObjReader<Real>::parseWindow(char* text, char* end, std::uint32_t& lineBase, std::uint64_t windowStart) {
    const std::uint32_t step = pieceBytes > 0 ? pieceBytes : 1;
    std::uint32_t count = 0;
    for (const char* from = text; from < end; ++count) {
        const char* to =
            std::uint64_t(end - from) > step ? TextLines::cleanCutAfter(from + step, text, end) : end;
        // Pieces are kept from window to window, so a new one is made only when the existing ones
        // run out.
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
    // Summed in 64 bits, since 32-bit bounds can overflow 32 bits together.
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
            // Bounds of 0 make readPiece drop its lists at the first position or triangle, so the
            // missing room is never written to.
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
    // A run needs scratch behind it and is tied to the face set current now, because its triangles
    // end up in that one set.
    runOpen_ = room;
    runFaceSet_ = currentFaceSet;
    runPositions_ = runTriangles_ = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
        Piece& piece = *pieces_[k];
        if (!outOfMemory)
            mergePiece(piece, lineBase);
        lineBase += piece.lines;
        // The line count and the end are read before the reset, which clears both. The reset keeps
        // a reused piece from pointing into this window's text and scratch.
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
    // At least one entry is asked for, so a null result means a lack of room even when the window
    // has no positions or triangles.
    if (wanted == 0)
        wanted = 1;
    if (items && wanted <= entries)
        return items;
    // The old block goes before the new one is requested, so its contents are lost and the two are
    // not held together.
    release();
    if (wanted > 0x7FFFFFFF)
        return nullptr;
    // Allocated as one of the list's own blocks, which lets adoptBlock take it later without
    // copying.
    items = ChunkList<T>::newBlockItems(std::uint32_t(wanted));
    entries = items ? std::uint32_t(wanted) : 0;
    return items;
}

// Copies the run from the scratch into the lists and ends it. A run starts with the window's first
// piece, so its items lie at the front of both scratch blocks. Until this copy or the adoption,
// the face set's triangleCount is ahead of its vertices. With no run open it does nothing and
// succeeds.
template <class Real>
bool ObjReader<Real>::closeRun() {
    if (!runOpen_)
        return true;
    runOpen_ = false;
    return positions.appendItems(positionRoom_.items, runPositions_) &&
           runFaceSet_->vertices.appendItems(triangleRoom_.items, runTriangles_);
}

// The template bodies stand in this source file, so code elsewhere links against these
// instantiations; another Real type would need its own set.
template void ObjReader<float>::Piece::reset(const char*, const char*);
template void ObjReader<double>::Piece::reset(const char*, const char*);
template void ObjReader<float>::countPiece(Piece&);
template void ObjReader<double>::countPiece(Piece&);
template void ObjReader<float>::readPiece(Piece&);
template void ObjReader<double>::readPiece(Piece&);
template void ObjReader<float>::mergePiece(Piece&, std::uint32_t);
template void ObjReader<double>::mergePiece(Piece&, std::uint32_t);
template void ObjReader<float>::parseWindow(char*, char*, std::uint32_t&, std::uint64_t);
template void ObjReader<double>::parseWindow(char*, char*, std::uint32_t&, std::uint64_t);
template bool ObjReader<float>::closeRun();
template bool ObjReader<double>::closeRun();
