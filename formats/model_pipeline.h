// The steps that the program's jobs run on a model, as plain functions over
// the scene and the engine: load, hierarchy build, face ordering, export, and
// the log line of a reader's or writer's message. The program's jobs call
// them inside the model lock; decimora-bench calls them directly, so that the
// two run the same code.
#pragma once

#include <cstdint>
#include <string>

class MeshEngine;
class MessageLog;
class Scene;
class SceneNode;
struct MessageRecord;
struct ProgressRecord;

enum class ImportOutcome : std::uint8_t {
    Loaded,
    // The reader returned nothing; the log says why.
    Failed,
    // The reader returned a root that is not a group: deleted, nothing added.
    NotAGroup,
    // The scene or the engine could not take the whole model (out of memory):
    // the scene's models are closed and the engine left empty.
    NotTaken,
};

// Reads the file and, when its root is a group, adds it under the scene's
// "Models", lays out its matrices and bounds, colours it and registers its
// meshes with the engine. root receives the added root (null unless Loaded).
ImportOutcome importModel(MessageLog& log, const char32_t* path, std::uint8_t kindFlag,
                          std::uint8_t doubleFlag, Scene& scene, MeshEngine& engine, SceneNode** root);

// NotBuilt: no build ran (the starting value of a job's result).
enum class BuildOutcome : std::uint8_t { NotBuilt, Built, Aborted, OutOfMemory };

// Drops face normals and prepares every mesh: the first half of a build.
void prepareModelForBuild(MeshEngine& engine);
// The second half: builds the hierarchy of prepared meshes. An abort is
// told apart from a lack of memory by the progress record's aborted byte.
BuildOutcome buildPreparedModel(MeshEngine& engine, ProgressRecord* progress);
// Both halves.
BuildOutcome buildModelHierarchy(MeshEngine& engine, ProgressRecord* progress);

// Prepares the meshes and orders their faces for the writers; false when
// the engine cannot order faces.
bool orderModelFaces(MeshEngine& engine, bool forStrips);

// Writes everything under the scene's "Models" group to path, the format
// chosen by the extension.
bool exportModel(MessageLog& log, Scene& scene, const char32_t* path);

// One message as the log shows it: "<handler> Importer error: line <n>: "
// (without the line part for line 0) and the text with its payload in place
// of %1 and %2, in UTF-8. The handler and text come from the importer list
// or, with exporting set, from the exporter list.
std::string messageLine(const MessageRecord& record, bool exporting);
