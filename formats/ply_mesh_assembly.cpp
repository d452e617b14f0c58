// Mesh assembly of the PLY reader: the model's root group holds one mesh node
// whose mesh gets the stored vertices and triangles in file order, each block
// of the stores released as soon as it has been added.
#include "formats/new_mesh_node.h"
#include "formats/ply_reader.h"
#include "model/mesh.h"
#include "model/scene_node.h"
#include "runtime/progress_record.h"
#include "runtime/tag.h"

template <class Real>
SceneNode* PlyReader<Real>::readFile(const char32_t* path) {
    if (!readHeaderAndData(path))
        return nullptr;
    if (progress)
        progress->startOperation("Importing input file...", nullptr, 0);
    root = new GroupNode;
    if (!root)
        return nullptr;
    root->name = fileName;
    buildMesh();
    GroupNode* model = root;
    root = nullptr;
    return model;
}

// The count that one by one additions from before to after would have
// published last: the highest multiple of the stride they pass.
template <class Real>
void PlyReader<Real>::publishStride(std::uint32_t before, std::uint32_t after, std::uint32_t mask) {
    const std::uint32_t mark = after & ~mask;
    if (mark > before)
        publish(mark);
}

template <class Real>
void PlyReader<Real>::buildMesh() {
    MeshOf<Real>* mesh = nullptr;
    MeshNode* node = newMeshNodeOf(mesh);
    if (!node) {
        vertices.clear();
        triangles.clear();
        return;
    }
    SceneNode::markEnabled(node);
    SceneNode::addChild(root, node);

    // Sized by what the file held, never by the header's declared counts.
    MeshGeometry<Real>& geometry = mesh->geometry;
    const std::uint32_t vertexTotal = std::uint32_t(vertices.count());
    startStage("Adding mesh vertices", makeTag("IPMV"), std::int32_t(vertexTotal));
    geometry.reserveVertices(vertexTotal);
    bool full = false;
    std::uint32_t n = 0;
    while (const Position* items = vertices.oldestItems(&n)) {
        // A whole block at once; one by one when that fails, up to the
        // vertex that cannot be added.
        if (!full && geometry.addVertices(items, n) != kNoIndex) {
            publishStride(geometry.vertexCount - n, geometry.vertexCount, ProgressRecord::VertexStrideMask);
            vertices.releaseOldest();
            continue;
        }
        for (std::uint32_t i = 0; i < n && !full; ++i) {
            const std::uint32_t index = geometry.addVertex();
            if (index == kNoIndex) {
                full = true;
                break;
            }
            geometry.positions[index] = items[i];
            if ((geometry.vertexCount & ProgressRecord::VertexStrideMask) == 0)
                publish(geometry.vertexCount);
        }
        vertices.releaseOldest();
    }

    if (faceElement && faceElement->count > 0) {
        const std::uint32_t faceTotal = std::uint32_t(triangles.count());
        startStage("Adding mesh faces", makeTag("IPMF"), std::int32_t(faceTotal));
        geometry.reserveFaces(faceTotal);
        FanIndexSession fanIndexScope(geometry, FanIndexSession::kGrowing);
        // All faces are known: they are stitched together once all are placed.
        FaceBatch batch(geometry);
        static_assert(sizeof(PlyTriangle) == 3 * sizeof(std::uint32_t), "triangles are packed vertex triples");
        while (const PlyTriangle* items = triangles.oldestItems(&n)) {
            if (geometry.placeFaces(&items[0].a, n) != kNoIndex) {
                publishStride(geometry.faceCount - n, geometry.faceCount, ProgressRecord::WideStrideMask);
                triangles.releaseOldest();
                continue;
            }
            for (std::uint32_t i = 0; i < n; ++i) {
                // A face the mesh refuses (limit reached, no memory) is dropped.
                if (geometry.placeFace(items[i].a, items[i].b, items[i].c) == kNoIndex)
                    continue;
                if ((geometry.faceCount & ProgressRecord::WideStrideMask) == 0)
                    publish(geometry.faceCount);
            }
            triangles.releaseOldest();
        }
    }
    triangles.clear();
}

template SceneNode* PlyReader<float>::readFile(const char32_t*);
template SceneNode* PlyReader<double>::readFile(const char32_t*);
template void PlyReader<float>::buildMesh();
template void PlyReader<double>::buildMesh();
template void PlyReader<float>::publishStride(std::uint32_t, std::uint32_t, std::uint32_t);
template void PlyReader<double>::publishStride(std::uint32_t, std::uint32_t, std::uint32_t);
