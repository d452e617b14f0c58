// The progress state of the running job: written by the job on the worker
// thread (engine, readers, writers, frame preparation), read by the progress
// dialog on the GUI thread, which writes back only the abort request and its
// own clock stamp. Texts are pointers to string constants of the producer;
// the record never owns or frees them.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "runtime/tag.h"

struct ProgressRecord {
    // Counter strides: producers publish done when the item index has these
    // low bits clear.
    static constexpr uint32_t StrideMask = 4096 - 1;         // the rule
    static constexpr uint32_t WideStrideMask = 16384 - 1;    // step ordering, traversal, PLY faces
    static constexpr uint32_t VertexStrideMask = 65536 - 1;  // welds, joins, reader vertex stages
    static constexpr uint32_t FineStrideMask = 1024 - 1;     // hierarchy analysis and reduction

    // Guards every other field except now; held only for a few stores or one
    // load, and no other lock is ever taken while it is held.
    std::recursive_mutex mutex;
    const char* stepName = nullptr;
    // Takes stepName (%s), done and total (%u) in this order.
    const char* stepFormat = nullptr;
    uint32_t done = 0;
    uint32_t total = 0;  // 0: the stage has no measurable progress
    Tag stageCode = 0;
    timeval stepStartTime{};
    timeval now{};  // stamped by the progress dialog only, outside the lock
    const char* title = nullptr;
    // Takes meshIndex then meshCount (%u).
    const char* titleFormat = nullptr;
    uint32_t meshIndex = 0;  // 1-based; 0 before the first mesh
    uint32_t meshCount = 0;  // 0: no per-mesh title
    uint8_t aborted = 0;
    uint8_t abortRequested = 0;
    uint8_t abortAllowed = 0;
    // Called after every stage start, stage restart, abort permission and
    // done counter that a producer writes, outside the lock. A test hook on
    // the job's record, null there in the program; the helper threads of a
    // hierarchy build use it on records of their own to take in the job's
    // abort request.
    void (*observer)(ProgressRecord& record, void* context) = nullptr;
    void* observerContext = nullptr;

    ProgressRecord();

    // Done by every poster on the GUI thread while the worker is idle, before
    // it posts: everything but now back to zero, the start time to now. No
    // lock is taken: nobody else touches the record while the worker is idle.
    void reset();

    // Producer side; each call is one locked section unless said otherwise.
    // Title texts of an operation over meshCount meshes; meshIndex = 0.
    void startOperation(const char* operationTitle, const char* operationTitleFormat, uint32_t meshes);
    void setMeshIndex(uint32_t index);
    // Stage start: start time, name, code, abortAllowed = 0, no format,
    // done = total = 0 in one section; then format and total each in its own.
    void startStage(const char* name, Tag code, const char* format = nullptr, uint32_t itemTotal = 0);
    // Second pass of the running stage: only start time, code and done change.
    void restartStage(Tag code);
    void setTotal(uint32_t itemTotal);
    void setDone(uint32_t itemsDone);
    void allowAbort();
    // The abortable stages poll this; true once the user asked to abort.
    bool isAbortRequested();
    void markAborted();
    bool wasAborted();

    // Consumer side (the dialog), each field read in its own locked section.
    void requestAbort();
    // The title line: titleFormat with the mesh counters when a per-mesh
    // title is set, else title, else the fallback; cut at the buffer's end.
    void formatTitleLine(char* buffer, size_t size, const char* fallback = "Processing...");
    // The stage line: stepFormat with name, done and total when both a
    // format and a total are set, else the bare stage name, else the fallback.
    void formatStageLine(char* buffer, size_t size, const char* fallback = "Initializing...");
    // Stamps now and returns the seconds since the stage began.
    double stampTaskElapsed();

private:
    void notify() {
        if (observer)
            observer(*this, observerContext);
    }
};

// The current time of day, as the record stores its times.
timeval currentTimeOfDay();
double secondsBetween(const timeval& from, const timeval& to);
