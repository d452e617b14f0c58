// The object through which the 3D view sees the model: the scene, the engine
// and the model lock, the display switches of the view commands, the pick
// mode of the interactive tools, the change notifications, and the draw
// passes and frame preparation that the viewer runs.
#pragma once

#include <cstdint>
#include <mutex>

#include "model/scene_iterator.h"
#include "view/observable_value.h"

class CameraProvider;
class MeshEngine;
class RenderState;
class Scene;
class SceneNode;
struct ProgressRecord;

// What a draw pass does with each drawable node of its walk.
class MeshNodeVisitor {
public:
    virtual ~MeshNodeVisitor() = default;
    virtual void visitMesh(SceneNode& node) = 0;
    virtual void visitFaceSet(SceneNode& node) = 0;
};

class SceneDisplay {
public:
    static constexpr int kObservableCount = 7;
    static constexpr int kDisplayRevision = 3;
    static constexpr int kSceneRevision = 5;

    SceneDisplay();
    virtual ~SceneDisplay();
    SceneDisplay(const SceneDisplay&) = delete;
    SceneDisplay& operator=(const SceneDisplay&) = delete;

    virtual bool hasScene() const { return scene != nullptr; }
    // The model lock that every pass and every use of the viewer takes.
    virtual std::recursive_mutex* document() const { return modelLock; }
    virtual void drawFaces(RenderState& state);
    virtual void drawWireframe(RenderState& state);
    virtual void drawVertices(RenderState& state);
    virtual void drawSelection(RenderState& state);
    virtual void drawSelectionBoxes(RenderState& state);
    virtual void drawOverlays(RenderState& state);
    // Runs on the worker: computes what the next frame draws with; no GL call.
    virtual void prepareForVisualization(RenderState& state);
    virtual bool isPicking() const { return pickTarget != 0; }
    virtual bool picksVertices() const { return pickTarget & 1; }
    virtual bool picksEdges() const { return pickTarget & 2; }
    virtual bool picksFaces() const { return pickTarget & 4; }
    virtual bool picksBit3() const { return pickTarget & 8; }
    virtual void pointPicked() {}
    virtual void nearPointPicked(double, double, double) {}
    virtual void setCameraProvider(CameraProvider*) {}
    // The box of "Isolated" when it has children, else of "Models"; nothing
    // is written without a scene or for a radius of 0.
    virtual void sceneBounds(float min[3], float max[3]) const;
    virtual ObservableValue& observable(int k) { return observables[k < 0 || k > 6 ? 0 : k]; }

    void setPickMode(int mode);
    void clearPickMode() {
        pickMode = 0;
        pickTarget = 0;
    }
    ObservableValue& displayRevision() { return observables[kDisplayRevision]; }
    ObservableValue& sceneRevision() { return observables[kSceneRevision]; }

    // The walk of every draw pass: enabled, visible nodes of "Isolated" (when
    // it has children) or "Models", each inside its world matrix.
    void walkMeshNodes(MeshNodeVisitor& visitor, bool skipMeshChildren);
    // Every enabled, visible mesh node under "Models", once, without matrices.
    void walkForPreparation(MeshNodeVisitor& visitor);

    Scene* scene = nullptr;
    MeshEngine* engine = nullptr;
    std::recursive_mutex* modelLock = nullptr;
    float boundaryColors[6][3] = {{0.9f, 0.6f, 0.0f}, {0.2f, 0.0f, 0.9f}, {0.6f, 0.0f, 0.9f},
                                  {0.9f, 0.0f, 0.6f}, {0.2f, 0.6f, 0.6f}, {0.1f, 0.7f, 0.3f}};
    std::uint8_t showSurfaceBoundaries = 1;
    std::uint8_t showNormalBoundaries = 1;
    std::uint8_t showTextureBoundaries = 1;
    std::uint8_t showMaterialBoundaries = 1;
    std::uint8_t showSmoothingGroupBoundaries = 1;
    std::uint8_t boundaryMask = 0;
    std::uint8_t showAllBoundaries = 1;
    std::uint8_t alternateMaterialColors = 0;
    std::uint8_t hierarchyMode = 0;
    std::uint8_t showFixedVertices = 1;
    std::uint8_t pickTarget = 0;
    std::int32_t pickMode = 0;
    float boundaryWidth = 2.0f;
    ProgressRecord* progress = nullptr;
    ObservableValue observables[kObservableCount];
    SceneIterator walk;

private:
    SceneNode* drawStart() const;
    // Edge classes and boundary edges for the current switches, rebuilt
    // only when they changed; true when there are edges to draw.
    bool collectBoundaries();
    void drawBoundaries(RenderState& state);
};
