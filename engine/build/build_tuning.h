// The switches between equivalent ways of running the hierarchy build, and
// the vector lanes it runs in. Each switch, turned off, takes a plainer and
// slower road to the same records; the test named beside it builds both ways
// and compares them bit for bit. The program leaves them all on, in the
// processor's widest lanes; a build's record comes from its engine
// (MeshEngine::buildTuning), where the tools choose narrower lanes.
#pragma once

#include "engine/build/removal_priority_wide.h"

struct BuildTuning {
    // A step's re-evaluations run first and their heap moves after, replayed
    // in order. HierarchyBuilder.BatchedReevaluationThreadsRingIndexAndMeshes-
    // SideBySideGiveTheRecordsOfOneByOne.
    bool batchReevaluation = true;
    // A mesh without further fans or co-located copies is reduced without
    // reading its fan lists and '#Dup' rings. The same test.
    bool skipEmptyTables = true;
    // The neighbours' fans are walked side by side before their
    // evaluations. The same test.
    bool walkFans = true;
    // An interior vertex of three to eight neighbours is evaluated with its
    // ring's faces side by side in vector lanes.
    // RemovalPriority.VectorLanesGiveTheFaceByFacePriorityToTheBit, and the
    // same builder test.
    bool wideRings = true;
    // The '#Dup' rings are indexed once a walk along one runs long, and the
    // questions about long rings go through the index.
    // VertexRemoval.LinkConditionRefusesCollapsesThatBreakTheSurface (with
    // and without the index) and the same builder test.
    bool indexLongRings = true;
    // With the rings indexed, a border vertex between two long rings asks
    // the link condition's counted reaches whether they are joined, where
    // it has them, instead of walking the smaller ring's fans.
    // HierarchyBuilder.CountedRingsTellBorderVerticesWhatTheWalkTells and
    // the same builder test.
    bool countedBorderJoins = true;
    // With the rings indexed, a border vertex between two short rings (one
    // may be a lone vertex) walks the fans of each ring's members once,
    // looking for the other ring, instead of asking every pair of members
    // for an edge. HierarchyBuilder.CountedRingsTellBorderVerticesWhatThe-
    // WalkTells and the same builder test.
    bool scannedShortJoins = true;
    // During a reduction, a border vertex between a short ring and a long
    // one reads the long ring's counted reaches of the short one, instead
    // of walking the short ring's fans. The same tests.
    bool countedShortSides = true;
    // The counted rings follow a collapse through the corners it changes,
    // not through the whole walks of the vertices round it. The same tests.
    bool recountFromCorners = true;
    // A vertex without copies is a ring of its own: the counted rings keep
    // its turns once, per ring, and not again per vertex. The same tests.
    bool lonesCountedByRing = true;
    // The vector lanes of those rings: AVX-512's one register or AVX2's two
    // (None: the face-by-face loop, as without wideRings). Lanes the
    // processor lacks run as its widest.
    // RemovalPriority.VectorLanesGiveTheFaceByFacePriorityToTheBit in each
    // width, and the builder test above in AVX2's where AVX-512 is there.
    RingLanes lanes = ringLanesAvailable();
};
