// Tags of the attribute channels and per-mesh records that the system itself
// uses. Each registry is its own name space: '#UV' names a vertex channel of
// coordinates and a corner channel of indices of the same mesh.
#pragma once

#include "runtime/tag.h"

// Vertex channels.
inline constexpr Tag kTagNormals = makeTag("#N");           // Vec3f (also face normals)
inline constexpr Tag kTagByteNormals = makeTag("#Nb");      // Vec3b (also face normals)
inline constexpr Tag kTagUVs = makeTag("#UV");              // Vec2f; corner: raw index
inline constexpr Tag kTagUV2s = makeTag("#UV2");            // Vec2f; corner: raw index
inline constexpr Tag kTagDuplicates = makeTag("#Dup");      // int32 ring of one position
inline constexpr Tag kTagVertexFeatures = makeTag("#VFB");  // uint8, default 0
inline constexpr Tag kTagFixedVertices = makeTag("#FxV");   // uint8 flags; mesh record
inline constexpr Tag kTagVertexWeights = makeTag("#w");     // float, default 1.0
inline constexpr Tag kTagBuilderErrors = makeTag("#ErA");   // float
inline constexpr Tag kTagRemovalErrors = makeTag("#Err");   // float
// Corner channels.
inline constexpr Tag kTagRawNormalIndex = makeTag("#Ni");  // uint32, default -1
inline constexpr Tag kTagEdgeClasses = makeTag("#B");      // uint8 edge-class bits
// Face channels.
inline constexpr Tag kTagSmoothingGroups = makeTag("#SG");  // uint32, default 0
inline constexpr Tag kTagFaceSetIndex = makeTag("#FSi");    // uint32, default 0
inline constexpr Tag kTagFaceErrors = makeTag("#ErV");      // float
// Mesh records.
inline constexpr Tag kTagFaceSetWeights = makeTag("#FSw");
inline constexpr Tag kTagSimplifySettings = makeTag("#SmA");
inline constexpr Tag kTagHierarchy = makeTag("#SmH");
inline constexpr Tag kTagJoinData = makeTag("#JVD");
inline constexpr Tag kTagFaceOrder = makeTag("#FcO");
inline constexpr Tag kTagStrips = makeTag("#Str");
