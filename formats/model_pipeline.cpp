#include "formats/model_pipeline.h"

#include "engine/mesh_engine.h"
#include "formats/format_registry.h"
#include "formats/message_log.h"
#include "model/scene.h"
#include "model/scene_node.h"
#include "runtime/progress_record.h"
#include "runtime/string.h"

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
    return ImportOutcome::Loaded;
}

void prepareModelForBuild(MeshEngine& engine) {
    engine.dropFaceNormals();
    engine.prepareMeshes();
}

BuildOutcome buildPreparedModel(MeshEngine& engine, ProgressRecord* progress) {
    if (engine.buildHierarchy())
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

namespace {

std::string utf8(const WString& text) {
    String out;
    if (!text.toUtf8(out))
        return "?";
    return std::string(out.chars(), std::size_t(out.length()));
}

}  // namespace

std::string messageLine(const MessageRecord& record, bool exporting) {
    std::string first, second;
    if (const MessagePayload* payload = record.payload) {
        switch (payload->kind()) {
            case 0: {
                const auto* p = static_cast<const IntPairPayload*>(payload);
                first = std::to_string(p->first);
                second = std::to_string(p->second);
                break;
            }
            case 1: {
                const String& s = static_cast<const StringPayload*>(payload)->text;
                first.assign(s.chars(), std::size_t(s.length()));
                break;
            }
            case 2:
                first = utf8(static_cast<const WStringPayload*>(payload)->text);
                break;
        }
    }
    const char* name =
        exporting ? FormatRegistry::exporterName(record.code) : FormatRegistry::importerName(record.code);
    const char* text =
        exporting ? FormatRegistry::exporterMessageText(record.code) : FormatRegistry::messageText(record.code);
    std::string out = name ? name : "";
    out += " Importer error: ";
    if (record.line != 0)
        out += "line " + std::to_string(record.line) + ": ";
    for (const char* c = text ? text : ""; *c; ++c) {
        if (c[0] == '%' && (c[1] == '1' || c[1] == '2')) {
            out += c[1] == '1' ? first : second;
            ++c;
        } else {
            out += *c;
        }
    }
    return out;
}
