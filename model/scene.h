// The document of nodes: a fixed skeleton (root, "Models", "Isolated"), a
// table that numbers every attached node, and the default material for faces
// without one. Loaded models hang under "Models"; isolation puts links to
// chosen nodes under "Isolated".
#pragma once

#include <cstdint>
#include <new>

#include "runtime/array.h"

class GroupNode;
class LinkNode;
class Material;
class SceneNode;

struct RGB8 {
    std::uint8_t red, green, blue;
};

class Scene {
public:
    Scene();
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // Constructs a scene in place (inside the document).
    static Scene* construct(void* place) { return new (place) Scene; }

    // Deletes everything under "Isolated" and "Models" and shows "Models" again.
    void clear();
    // Appends a model's root under "Models"; false when it cannot be linked there.
    bool addModel(SceneNode* modelRoot);
    // A link to node under "Isolated"; null when it cannot be made.
    LinkNode* isolate(SceneNode* node);
    // Deletes every link under "Isolated"; the isolated nodes stay.
    void backFromIsolation();
    // Display colours for every mesh and face-set node under "Models", the same
    // from load to load.
    void assignRandomColors();
    // One colour from the C library's generator.
    static RGB8 randomColor();
    // The colour of the draws r, g, b (each in [0, 1]) with its smallest
    // channel lifted by e.
    static RGB8 colorFromDraws(float r, float g, float b, float e);

    bool growNodeTable(std::uint32_t count) { return nodeTable.reserve(count); }
    // A slot for node, the last freed first; -1 when the table cannot grow.
    std::int32_t takeSlot(SceneNode* node);
    void releaseSlot(std::int32_t index);
    // The node in slot index; null for a free or unknown slot.
    SceneNode* nodeAt(std::int32_t index) const;
    std::uint32_t slotCount() const { return nodeTable.count(); }

    GroupNode* root = nullptr;
    GroupNode* models = nullptr;
    GroupNode* isolated = nullptr;
    Material* defaultMaterial = nullptr;
    // Index into the units table naming the unit of the model's coordinates.
    std::uint32_t units = 2;

private:
    // A used slot holds the node pointer; a free one (odd) holds twice the next
    // free index plus one, so the two can never be confused.
    Array<std::uintptr_t> nodeTable;
    std::int32_t freeHead = -1;
};
