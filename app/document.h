// The one document of the program: the engine, the scene with its display
// object, the preferences, the worker thread and the progress record of the
// running job. Its recursive model lock serialises every access to the
// model between the GUI thread and the worker.
#pragma once

#include <cstdint>
#include <mutex>

#include "app/options.h"
#include "model/scene.h"
#include "runtime/progress_record.h"
#include "runtime/worker_thread.h"
#include "view/scene_display.h"
#include "view/view_3d.h"

class MeshEngine;

class Document {
public:
    Document();
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // Replaces the engine by a new one of the precision doublePrecision names,
    // publishing into progress; false (and no engine) when none can be made.
    // The caller holds the model lock and has closed the model.
    bool createEngine();

    // Members in this order, so that they are destroyed in the reverse one:
    // the worker and the record go before the scene, the lock last.
    std::recursive_mutex modelLock;
    // Handed to the engine factory (a and b) and to the readers (b).
    std::uint8_t engineFlags[2] = {1, 1};
    // Precision of the engine and of every import.
    std::uint8_t doublePrecision = 1;
    // While set, the join jobs use the post-import thresholds.
    std::uint8_t usePostImportOptions = 0;
    MeshEngine* engine = nullptr;
    SceneDisplay sceneDisplay;
    View3D view;
    Scene scene;
    Options options;
    WorkerThread worker;
    ProgressRecord progress;
};
