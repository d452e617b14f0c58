#include "formats/model_pipeline.h"

#include "engine/mesh_engine.h"
#include "formats/format_registry.h"
#include "formats/message_log.h"
#include "model/scene.h"
#include "model/scene_node.h"
#include "runtime/array_allocator.h"
#include "runtime/progress_record.h"

ImportOutcome importModel(MessageLog& log, const char32_t* path, std::uint8_t kindFlag,
                          std::uint8_t doubleFlag, Scene& scene, MeshEngine& engine, SceneNode** root) {
    *root = nullptr;
    SceneNode* imported = FormatRegistry::importFile(log, nullptr, path, kindFlag, doubleFlag);
    if (!imported)
        return ImportOutcome::Failed;
    if (imported->tag != kTagGroupNode) {
        delete imported;
        return ImportOutcome::NotAGroup;
    }
    imported->updateWorldMatrix();
    if (!scene.addModel(imported)) {
        delete imported;
        return ImportOutcome::NotTaken;
    }
    scene.models->updateBounds();
    scene.assignRandomColors();
    if (!engine.setMeshes(scene)) {
        // Half a model would be simplified and saved as if it were all of it.
        engine.removeAllMeshes();
        scene.clear();
        return ImportOutcome::NotTaken;
    }
    *root = imported;
    // The reader's freed tables (its parsed lists and the stitching's
    // partition) would stay resident for reuse through the preparation and
    // the build, beside the mesh, and there add up to more than the mesh
    // itself; the build's own tables are fewer and smaller.
    ArrayAllocator::releaseFreedMappings();
    return ImportOutcome::Loaded;
}

void prepareModelForBuild(MeshEngine& engine) {
    engine.dropFaceNormals();
    engine.prepareMeshes();
}

BuildOutcome buildPreparedModel(MeshEngine& engine, ProgressRecord* progress) {
    const bool built = engine.buildHierarchy();
    // The build's freed work arrays are not needed again either.
    ArrayAllocator::releaseFreedMappings();
    if (built)
        return BuildOutcome::Built;
    return progress && progress->wasAborted() ? BuildOutcome::Aborted : BuildOutcome::OutOfMemory;
}

BuildOutcome buildModelHierarchy(MeshEngine& engine, ProgressRecord* progress) {
    prepareModelForBuild(engine);
    return buildPreparedModel(engine, progress);
}

bool orderModelFaces(MeshEngine& engine, bool forStrips) {
    engine.prepareMeshes();
    return engine.orderFaces(forStrips);
}

bool exportModel(MessageLog& log, Scene& scene, const char32_t* path) {
    return FormatRegistry::exportFile(log, scene.models, nullptr, path);
}
