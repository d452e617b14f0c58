// Raw attribute tables: creation and removal, and the conversion of a raw
// mesh into at-vertex channels that hold the raw values exactly.
#include "model/mesh_geometry.h"
#include "model/mesh_preparation.h"
#include "model/mesh_tags.h"

namespace {

// Creates and drops the raw normal and texture coordinate tables, and turns a mesh that carries
// them into one with per-vertex channels. createTable and dropTable treat a table and its index
// channel in the corner registry as one unit, so neither outlives the other; the MeshGeometryBase
// methods pick the table and its tag. The conversion sets up zeroed vertex channels, lets
// MeshPreparation work on the mesh, and then drops the raw tables.
template <class Value>
bool createTable(ChannelRegistry& corners, RawAttributeTable<Value>*& table, Tag tag, std::uint32_t n) {
    if (table)
        return false;
    auto* created = new RawAttributeTable<Value>;
    if (!created)
        return false;
    if (n > 0)
        created->values.reserve(0, n);
    // A taken tag would leave a table whose corners have no index channel.
    if (!corners.createDefaulted<std::uint32_t>(created->index, tag, kNoIndex)) {
        created->values.release();
        delete created;
        return false;
    }
    table = created;
    return true;
}

template <class Value>
void dropTable(ChannelRegistry& corners, RawAttributeTable<Value>*& table, Tag tag) {
    if (!table)
        return;
    // When the registry does not remove the channel, the handle is unbound by hand, so the table
    // is not deleted with a handle still bound.
    if (table->index.bound() && !corners.remove(table->index, tag))
        table->index.unbind();
    table->values.release();
    delete table;
    table = nullptr;
}

}  // namespace

bool MeshGeometryBase::createRawNormalTable(std::uint32_t n) {
    if (!createTable(cornerChannels, rawNormals, kTagRawNormalIndex, n))
        return false;
    // Reached only when a table was created: a refused call leaves the flags as they were, a
    // successful one clears the bits outside KeptByEdits.
    flags &= KeptByEdits;
    return true;
}

bool MeshGeometryBase::createRawUVTable(std::uint32_t n) {
    if (!createTable(cornerChannels, rawUVs, kTagUVs, n))
        return false;
    flags &= KeptByEdits;
    return true;
}

bool MeshGeometryBase::createRawUV2Table(std::uint32_t n) {
    if (!createTable(cornerChannels, rawUV2s, kTagUV2s, n))
        return false;
    flags &= KeptByEdits;
    return true;
}

void MeshGeometryBase::dropRawNormals() {
    if (!rawNormals)
        return;
    dropTable(cornerChannels, rawNormals, kTagRawNormalIndex);
    flags &= KeptByEdits;
}

void MeshGeometryBase::dropRawUVs() {
    if (!rawUVs)
        return;
    dropTable(cornerChannels, rawUVs, kTagUVs);
    flags &= KeptByEdits;
}

void MeshGeometryBase::dropRawUV2s() {
    dropTable(cornerChannels, rawUV2s, kTagUV2s);
}

bool MeshGeometryBase::dropRawTablesAndGroups() {
    dropRawNormals();
    dropRawUVs();
    dropRawUV2s();
    return true;
}

template <class Real>
void MeshGeometry<Real>::convertToRawAtVertexAttributes(bool splitAll, bool directFanSteps) {
    refreshHandles();
    if (duplicates.bound())
        return;
    if (rawNormals) {
        // The old channel goes first, because its tag must be free for the zeroed one that
        // replaces it.
        if (normals.bound())
            vertexChannels.remove(normals, kTagNormals);
        flags &= ~std::uint32_t(VertexNormals);
        vertexChannels.createDefaulted<Vec3f>(normals, kTagNormals, Vec3f{0, 0, 0});
    }
    if (!rawNormals && !rawUVs && !rawUV2s && !faceSets && !smoothingGroups.bound())
        return;
    if (rawUVs) {
        if (uvs.bound())
            vertexChannels.remove(uvs, kTagUVs);
        vertexChannels.createDefaulted<Vec2f>(uvs, kTagUVs, Vec2f{0, 0});
    }
    if (rawUV2s) {
        if (uv2s.bound())
            vertexChannels.remove(uv2s, kTagUV2s);
        vertexChannels.createDefaulted<Vec2f>(uv2s, kTagUV2s, Vec2f{0, 0});
    }
    // Until this call the new channels hold only zeros and the raw values are still in the tables,
    // so the tables and the smoothing groups are dropped after it, not before.
    MeshPreparation<Real>(*this, directFanSteps).validateVertexTopology(true, splitAll);
    dropRawTablesAndGroups();
    if (smoothingGroups.bound()) {
        faceChannels.remove(smoothingGroups, kTagSmoothingGroups);
        smoothingGroups.unbind();
        flags &= KeptByEdits;
    }
}

// The template's body is in this source file, so other files can link only against these two
// instantiations.
template void MeshGeometry<float>::convertToRawAtVertexAttributes(bool, bool);
template void MeshGeometry<double>::convertToRawAtVertexAttributes(bool, bool);
