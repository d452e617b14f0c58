// The model-wide operations that the main window runs on the worker thread.
// Each job holds the model lock for its whole run and keeps its results in
// its own fields, which start at failure values: a job that the worker
// refused, or that found no engine, reads as failed.
#pragma once

#include <cstdint>

#include "formats/message_log.h"
#include "formats/model_pipeline.h"
#include "runtime/string.h"
#include "runtime/worker_thread.h"

class Document;
class MeshEngine;
struct ProgressRecord;
class SceneNode;

// A count that was not made.
inline constexpr std::uint32_t kNoCount = 0xFFFFFFFFu;

class DocumentJob : public Job {
public:
    explicit DocumentJob(Document* document) : document(document) {}
    Document* document;

protected:
    ~DocumentJob() = default;
};

class TestWatertightnessJob final : public DocumentJob {
public:
    using DocumentJob::DocumentJob;
    void run() override;
    std::uint32_t boundaryEdges = kNoCount;
    std::uint32_t touchingEdges = kNoCount;
};

class LoadModelJob final : public DocumentJob {
public:
    // The log publishes the reader's progress into the document's record.
    LoadModelJob(Document* document, const WString& path);
    void run() override;
    WString path;
    MessageLog log;
    SceneNode* root = nullptr;
    ImportOutcome outcome = ImportOutcome::Failed;
};

class OrderFacesJob final : public DocumentJob {
public:
    using DocumentJob::DocumentJob;
    void run() override;
    std::uint8_t result = 0;
};

class ExportModelJob final : public DocumentJob {
public:
    ExportModelJob(Document* document, const WString& path);
    void run() override;
    WString path;
    MessageLog log;
    std::uint8_t result = 0;
};

class AnalyzeBoundariesJob final : public DocumentJob {
public:
    using DocumentJob::DocumentJob;
    void run() override;
    std::uint32_t edges = kNoCount;
    std::uint32_t normalEdges = kNoCount;
    std::uint32_t uvEdges = kNoCount;
    std::uint32_t smoothingEdges = kNoCount;
};

class BuildHierarchyJob final : public DocumentJob {
public:
    using DocumentJob::DocumentJob;
    void run() override;
    BuildOutcome outcome = BuildOutcome::NotBuilt;

    // The build itself, buildModelHierarchy; a test puts in one that fails
    // the way a full machine would.
    using BuildStep = BuildOutcome (*)(MeshEngine& engine, ProgressRecord* progress);
    static BuildStep buildStep;
};

class JoinVerticesJob final : public DocumentJob {
public:
    using DocumentJob::DocumentJob;
    void run() override;
    std::int32_t result = -1;
    // The percentage that was used, and the vertices that faces still use
    // afterwards, for the log line.
    float threshold = 0.0f;
    std::uint32_t resultingVertices = kNoCount;
};

class JoinNormalsJob final : public DocumentJob {
public:
    using DocumentJob::DocumentJob;
    void run() override;
    std::int32_t result = -1;
};

class JoinUVsJob final : public DocumentJob {
public:
    using DocumentJob::DocumentJob;
    void run() override;
    std::int32_t result = -1;
};

class EliminateTJunctionsJob final : public DocumentJob {
public:
    using DocumentJob::DocumentJob;
    void run() override;
    std::int32_t result = -1;
};

class ComputeNormalsJob final : public DocumentJob {
public:
    using DocumentJob::DocumentJob;
    void run() override;
    bool done = false;
};
