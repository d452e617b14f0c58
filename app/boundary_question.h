// The question before a hierarchy build when too many edges are attribute
// boundaries, which the build keeps and which so limit the simplification.
// A pure function of the boundary counts, so that its texts can be checked
// without a window.
#pragma once

#include <QString>
#include <cstdint>

struct BoundaryQuestion {
    bool ask = false;
    QString text;
    QString informativeText;
};

// edges: edges shared by two faces; normalEdges, uvEdges, smoothingEdges: the
// normal, texture-coordinate and smoothing-group boundaries among them. A
// kind counts when more than half of the edges are its boundaries; with no
// edges nothing is asked. showAllBoundaries: the boundaries are on screen.
BoundaryQuestion boundaryQuestion(std::uint32_t edges, std::uint32_t normalEdges, std::uint32_t uvEdges,
                                  std::uint32_t smoothingEdges, bool showAllBoundaries);
