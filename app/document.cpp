#include "app/document.h"

#include "engine/mesh_engine.h"

Document::Document() {
    sceneDisplay.modelLock = &modelLock;
    sceneDisplay.scene = &scene;
    sceneDisplay.progress = &progress;
    view.display = &sceneDisplay;
}

Document::~Document() {
    // The engine goes first: it lets go of the meshes that the scene still holds.
    sceneDisplay.engine = nullptr;
    delete engine;
    engine = nullptr;
}

bool Document::createEngine() {
    sceneDisplay.engine = nullptr;
    delete engine;
    engine = createMeshEngine(engineFlags[0], engineFlags[1], doublePrecision);
    if (!engine)
        return false;
    engine->setProgressRecord(&progress);
    sceneDisplay.engine = engine;
    return true;
}
