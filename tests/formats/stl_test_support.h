// Helpers of the STL tests: byte builders for binary files, and a run of the
// reader that collects the model's names, positions, faces and messages.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "format_test_support.h"
#include "formats/model_pipeline.h"
#include "formats/stl_importer.h"
#include "model/mesh.h"
#include "model/scene_node.h"

namespace stl_test {

constexpr std::uint16_t kStlImportIndex = 4;

constexpr MessageCode stl(std::uint16_t number) {
    return makeMessageCode(kStlImportIndex, number);
}

inline void putU32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(char((value >> (8 * i)) & 0xFF));
}

inline void putFloat(std::string& out, float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    putU32(out, bits);
}

using Corners = std::array<float, 9>;

// An 80-byte header that begins with text, then the count field.
inline std::string binaryHeader(const std::string& text, std::uint32_t count) {
    std::string out = text;
    out.resize(80, '\0');
    putU32(out, count);
    return out;
}

// One 50-byte record: a zero normal, the corners, no attribute bytes.
inline std::string binaryRecord(const Corners& c) {
    std::string out;
    for (int i = 0; i < 3; ++i)
        putFloat(out, 0.0f);
    for (float v : c)
        putFloat(out, v);
    out.append(2, '\0');
    return out;
}

inline std::string binaryFile(const std::string& header, const std::vector<Corners>& facets,
                              std::int64_t count = -1) {
    std::string out = binaryHeader(header, count < 0 ? std::uint32_t(facets.size()) : std::uint32_t(count));
    for (const Corners& c : facets)
        out += binaryRecord(c);
    return out;
}

using Positions = std::vector<std::array<double, 3>>;
using Faces = std::vector<std::array<std::uint32_t, 3>>;

struct StlRun {
    bool loaded = false;
    std::string rootName;
    std::string meshName;
    std::uint32_t meshKind = 0;
    Positions positions;
    Faces faces;
    std::vector<LoggedMessage> messages;
    // Integer payloads (signed or unsigned) of the messages that carry them,
    // in report order.
    std::vector<std::array<std::int64_t, 2>> values;
    // The messages as the log pane shows them.
    std::vector<std::string> lines;
};

// The model's single mesh, as positions and faces in index order.
inline void describe(SceneNode* root, StlRun& run) {
    run.loaded = root != nullptr;
    if (!root)
        return;
    run.rootName = root->name.chars();
    SceneNode* node = root->firstChild();
    if (!node || !node->meshRef() || !node->meshRef()->mesh)
        return;
    run.meshName = node->name.chars();
    Mesh* mesh = node->meshRef()->mesh;
    run.meshKind = mesh->kind;
    auto collect = [&](const auto& geometry) {
        for (std::uint32_t v = 0; v < geometry.vertexCount; ++v) {
            const auto& p = geometry.positions[v];
            run.positions.push_back({double(p.x), double(p.y), double(p.z)});
        }
        for (std::uint32_t f = 0; f < geometry.faceSlotCount; ++f) {
            if (geometry.isFreeFace(f))
                continue;
            run.faces.push_back(
                {geometry.cornerVertex[3 * f], geometry.cornerVertex[3 * f + 1], geometry.cornerVertex[3 * f + 2]});
        }
    };
    if (mesh->kind == SinglePrecisionMesh)
        collect(static_cast<MeshOf<float>*>(mesh)->geometry);
    else
        collect(static_cast<MeshOf<double>*>(mesh)->geometry);
}

inline void collectMessages(const MessageLog& log, StlRun& run) {
    run.messages = messagesOf(log);
    for (const MessageRecord* r = log.first(); r; r = log.next(r)) {
        if (r->payload && r->payload->kind() == 0) {
            const auto* p = static_cast<const IntPairPayload*>(r->payload);
            run.values.push_back({p->first, p->second});
        }
        run.lines.push_back(messageLine(*r, false));
    }
}

// Reads the file at path through the importer (single precision unless
// doubleFlag); the state's facet limit is lowered when limit is non-zero.
inline StlRun readPath(const std::string& path, std::uint8_t doubleFlag = 0, std::uint32_t limit = 0) {
    MessageLog log;
    MessageSink sink(&log, kStlImportIndex);
    StlRun run;
    SceneNode* root = nullptr;
    if (limit == 0) {
        root = StlImporter::instance()->importFile(widen(path).c_str(), 1, doubleFlag, &sink);
    } else {
        StlReadState state(&sink, nullptr);
        state.facetLimit = limit;
        root = StlImporter::readFile(state, widen(path).c_str(), false,
                                     doubleFlag ? DoublePrecisionMesh : SinglePrecisionMesh);
    }
    describe(root, run);
    delete root;
    collectMessages(log, run);
    return run;
}

inline std::string stlTempDir() {
    static const std::string dir = decimora_test::makeTempDir();
    return dir;
}

inline StlRun readBytes(const std::string& bytes, const std::string& name = "model.stl",
                        std::uint8_t doubleFlag = 0, std::uint32_t limit = 0) {
    return readPath(writeFile(stlTempDir(), name, bytes), doubleFlag, limit);
}

}  // namespace stl_test
