// What the panel tests share: a document with a real engine and worker, a
// generated sphere loaded into it, and a document access that records every
// level-of-detail job the worker ran and the busy bracket around it.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/action_set.h"
#include "app/document.h"
#include "app/document_access.h"
#include "app/model_jobs.h"
#include "app/progress_wait.h"
#include "app/window_resources.h"
#include "engine/mesh_engine.h"
#include "formats/format_registry.h"
#include "panels/lod_panel.h"
#include "runtime/string.h"
#include "support/gui_wait.h"
#include "support/sphere_obj.h"
#include "support/support.h"

namespace panel_test {

using decimora_test::drainEvents;
using decimora_test::waitUntil;
// The panel tests' name for it.
inline bool waitFor(const std::function<bool()>& done) {
    return waitUntil(done);
}

struct Request {
    char kind;  // 's' a step, 'f' a face count
    std::uint32_t target;
    bool operator==(const Request& other) const { return kind == other.kind && target == other.target; }
};

inline std::ostream& operator<<(std::ostream& out, const Request& r) {
    return out << r.kind << r.target;
}

class RecordingAccess final : public DocumentAccess {
public:
    explicit RecordingAccess(Document* document) : doc(document) {}
    Document* document() override { return doc; }
    std::recursive_mutex& modelLock() override { return doc->modelLock; }
    WorkerThread* worker() override { return &doc->worker; }
    ProgressRecord* progress() override { return &doc->progress; }
    void beginBusy() override {
        ++busy;
        ++brackets;
    }
    void endBusy() override { --busy; }
    double waitForJob(QWidget* parent, double delay) override {
        busyWhileWaiting = busyWhileWaiting && busy > 0;
        const double seconds = runWithProgress(parent, &doc->worker, &doc->progress, delay);
        // The job is still alive here: its poster waits for this call.
        Job* job = doc->worker.lastFinished();
        if (auto* step = dynamic_cast<GoToStepJob*>(job))
            requests.push_back({'s', step->target});
        else if (auto* faces = dynamic_cast<GoToFaceCountJob*>(job))
            requests.push_back({'f', faces->target});
        else
            requests.push_back({'?', 0});
        return seconds;
    }

    Document* doc;
    int busy = 0;
    int brackets = 0;  // every beginBusy, refused steps included
    bool busyWhileWaiting = true;
    std::vector<Request> requests;
};

inline WString wide(const std::string& path) {
    WString out;
    WString::fromUtf8(path.c_str(), std::int32_t(path.size()), out);
    return out;
}

// A sphere of rings x segments with one loose triangle more, so that the
// face count can be odd.
inline bool writeModel(const std::string& path, unsigned rings, unsigned segments, bool extraTriangle) {
    std::FILE* out = std::fopen(path.c_str(), "w");
    if (!out)
        return false;
    bool ok = decimora_test::writeSphereObj(out, rings, segments);
    if (extraTriangle) {
        const unsigned base = 2 + (rings - 1) * segments;
        ok = ok && std::fprintf(out, "v 3 3 3\nv 3.2 3 3\nv 3 3.2 3\nf %u/1/1 %u/1/1 %u/1/1\n", base + 1,
                                base + 2, base + 3) > 0;
    }
    return std::fclose(out) == 0 && ok;
}

// A document holding the model at path, its hierarchy built.
class LoadedDocument {
public:
    bool load(const std::string& path, bool build) {
        if (FormatRegistry::importers.count() == 0)
            FormatRegistry::registerImporters();
        doc.doublePrecision = 0;
        if (!doc.createEngine())
            return false;
        LoadModelJob loadJob(&doc, wide(path));
        if (!runJob(nullptr, &doc, loadJob).accepted || !loadJob.root)
            return false;
        if (!build)
            return true;
        BuildHierarchyJob buildJob(&doc);
        return runJob(nullptr, &doc, buildJob).accepted && doc.engine->simplificationHierarchy().steps() > 0;
    }
    void close() {
        runWithProgress(nullptr, &doc.worker, &doc.progress, 5.0);
        std::lock_guard<std::recursive_mutex> lock(doc.modelLock);
        if (doc.engine)
            doc.engine->removeAllMeshes();
        doc.scene.clear();
    }

    Document doc;
};

}  // namespace panel_test
