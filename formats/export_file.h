// The frame every writer runs its file in: the start node must be a plain
// group (or a mesh node, for the writers that take one), the file is created (message 0 of the writer when it cannot be),
// the selection marks are brought up to date, the body writes, and the
// export succeeds only when the body saw and wrote everything and every byte
// reached the disk (message 1 otherwise). Both messages carry the path.
#pragma once

#include "formats/message_log.h"
#include "model/scene_node.h"
#include "runtime/file_writer.h"
#include "runtime/progress_record.h"
#include "runtime/string.h"

// The start nodes a writer takes: plain groups, or also a mesh node.
enum class ExportStart { Group, GroupOrMesh };

// writeBody(FileWriter&) returns false when the file misses part of what it
// should hold.
template <class WriteBody>
bool writeExportFile(MessageSink* sink, ProgressRecord* progress, const char* title, SceneNode* start,
                     const char32_t* path, WriteBody&& writeBody, ExportStart accepted = ExportStart::Group) {
    const bool startTaken = start && start->asGroup() &&
                            (start->tag == kTagGroupNode ||
                             (accepted == ExportStart::GroupOrMesh && start->tag == kTagMeshNode));
    if (!startTaken)
        return false;
    FileWriter file{WString(path)};
    if (file.isStopped()) {
        if (sink)
            sink->reportWString(0, 0, path, 0);
        file.close();
        return false;
    }
    if (progress)
        progress->startOperation(title, nullptr, 0);
    start->updateInSelection();
    const bool complete = writeBody(file);
    const bool written = file.close();
    if (!complete || !written) {
        if (sink)
            sink->reportWString(1, 0, path, 0);
        return false;
    }
    return true;
}
