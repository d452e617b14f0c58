// The Workspace tree over large scenes: groups made in code (each a group
// holding one mesh) and a generated OBJ of many groups, read by the OBJ reader.
// Times, per size: a rebuild over a previous tree, the first paint, expand
// all, select all and a palette change, each also in microseconds per item.
//   xvfb-run -a bench_workspace_tree [groups ...] [--obj GROUPS] [--select-all-limit ITEMS]
// Defaults: 10000 50000 100000 groups made in code and a 50000-group OBJ.
#include <QApplication>
#include <QElapsedTimer>
#include <QPalette>
#include <QTreeWidgetItemIterator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "app/document.h"
#include "app/model_jobs.h"
#include "app/progress_wait.h"
#include "app/window_resources.h"
#include "engine/mesh_engine.h"
#include "formats/format_registry.h"
#include "model/mesh.h"
#include "model/scene.h"
#include "model/scene_node.h"
#include "panels/scene_tree.h"

namespace {

double msSince(const QElapsedTimer& clock) {
    // Nanoseconds keep the fraction that QElapsedTimer's whole milliseconds would lose on the
    // small sizes.
    return clock.nsecsElapsed() / 1e6;
}

int itemCount(QTreeWidget* tree) {
    int n = 0;
    // The iterator visits collapsed rows too, so the count does not depend on what is expanded.
    // The walk is linear and is kept outside the timed parts.
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        ++n;
    return n;
}

// Builds one model node with a group per index and one mesh node under each group: 10,000 groups
// make 20,000 nodes below the model.
void fillInCode(Scene& scene, int groups) {
    auto* file = new GroupNode;
    file->name = "groups.obj";
    scene.addModel(file);
    char name[32];
    for (int i = 0; i < groups; ++i) {
        auto* group = new GroupNode;
        std::snprintf(name, sizeof name, "group %d", i);
        group->name = name;
        SceneNode::addChild(file, group);
        Mesh* mesh = Mesh::create(5);
        auto* node = new MeshNode(mesh, nullptr);
        // The local reference is given up once the node has been made with the mesh.
        mesh->release();
        std::snprintf(name, sizeof name, "mesh %d", i);
        node->name = name;
        SceneNode::addChild(group, node);
        SceneNode::markEnabled(node);
    }
}

bool writeGroupsObj(const std::string& path, int groups) {
    std::FILE* out = std::fopen(path.c_str(), "w");
    if (!out)
        return false;
    bool ok = true;
    for (int i = 0; i < groups && ok; ++i) {
        // Lays the triangles on a grid 1000 wide so that they do not overlap: group 2345 starts at
        // (345, 2). The face uses relative indices, the last three vertices written, so no running
        // vertex count is needed.
        const double x = i % 1000, y = i / 1000;
        ok = std::fprintf(out, "g group%d\nv %g %g 0\nv %g %g 0\nv %g %g 0\nf -3 -2 -1\n", i, x, y, x + 0.5, y,
                          x, y + 0.5) > 0;
    }
    // fclose comes first in the condition so that the file is closed even after a failed write,
    // and an error while flushing also gives false.
    return std::fclose(out) == 0 && ok;
}

// One row of figures for the tree over scene.
// Qt's own selectAll grows faster than linearly with the rows; above this
// many items it is left out unless asked for.
int selectAllLimit = 25000;

// Each step starts from the state the one before left, so the order is part of what is measured.
// The engine may be null, as it is for the scenes made in code.
void measure(const char* label, Scene& scene, MeshEngine* engine) {
    Workspace workspace(nullptr);
    workspace.scene = &scene;
    workspace.engine = engine;
    workspace.resize(320, 800);
    workspace.show();
    QCoreApplication::processEvents();
    workspace.rebuildTree();  // the previous tree the timed rebuild replaces
    QCoreApplication::processEvents();

    QElapsedTimer clock;
    clock.start();
    workspace.rebuildTree();
    const double rebuild = msSince(clock);
    const int items = itemCount(workspace.tree);

    clock.restart();
    // repaint() paints before it returns, whereas update() would only queue the work and leave it
    // out of the time.
    workspace.tree->viewport()->repaint();
    const double paint = msSince(clock);

    clock.restart();
    workspace.expandAll();
    workspace.tree->viewport()->repaint();
    const double expand = msSince(clock);

    // Both stay at -1 when the tree has more items than the limit, and the printed row then shows
    // that value.
    double selectQt = -1, select = -1;
    if (items <= selectAllLimit) {
        clock.restart();
        // The first selectAll runs with the workspace's own handling suppressed, to time Qt alone.
        // The selection is cleared before the flag is lifted, so the second selectAll starts from
        // nothing and includes that handling and a repaint.
        workspace.suppressSelection = true;
        workspace.tree->selectAll();
        selectQt = msSince(clock);
        workspace.tree->clearSelection();
        workspace.suppressSelection = false;
        clock.restart();
        workspace.tree->selectAll();
        workspace.tree->viewport()->repaint();
        select = msSince(clock);
    }
    QPalette palette = workspace.palette();
    palette.setColor(QPalette::Base, QColor(250, 250, 240));
    clock.restart();
    workspace.setPalette(palette);
    workspace.tree->viewport()->repaint();
    const double paletteChange = msSince(clock);

    // Milliseconds to microseconds per item: 5 ms over 10,000 items is 0.5. An empty tree gives 0
    // instead of a division by zero.
    auto per = [items](double ms) { return items ? ms * 1000.0 / items : 0.0; };
    std::printf("%s: %d items: rebuild %.1f ms (%.2f us/item), first paint %.1f ms, expandAll %.1f ms (%.2f us/item), "
                "select all %.1f ms (%.2f us/item; Qt's selectAll alone %.1f ms), palette change %.1f ms (%.2f us/item)\n",
                label, items, rebuild, per(rebuild), paint, expand, per(expand), select, per(select), selectQt,
                paletteChange, per(paletteChange));
    std::fflush(stdout);
    workspace.tree->clearSelection();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    initWindowResources();
    std::vector<int> sizes;
    int objGroups = 50000;
    for (int i = 1; i < argc; ++i) {
        // An option counts only with a value after it. Anything else is taken as a size if it
        // parses to a positive number and is ignored otherwise; "--obj 0" skips the OBJ part.
        if (std::strcmp(argv[i], "--select-all-limit") == 0 && i + 1 < argc)
            selectAllLimit = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--obj") == 0 && i + 1 < argc)
            objGroups = std::atoi(argv[++i]);
        else if (std::atoi(argv[i]) > 0)
            sizes.push_back(std::atoi(argv[i]));
    }
    if (sizes.empty())
        sizes = {10000, 50000, 100000};

    for (int groups : sizes) {
        // A new scene for each size, destroyed at the end of the round, after measure has
        // destroyed its workspace.
        Scene scene;
        fillInCode(scene, groups);
        char label[64];
        std::snprintf(label, sizeof label, "%d groups in code", groups);
        measure(label, scene, nullptr);
    }

    if (objGroups > 0) {
        const std::string path = "/tmp/decimora-bench-groups.obj";
        if (!writeGroupsObj(path, objGroups)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        FormatRegistry::registerImporters();
        Document doc;
        // The precision is set before createEngine, and the importers are registered before the
        // job that reads the file.
        doc.doublePrecision = 0;
        if (!doc.createEngine())
            return 1;
        WString wide;
        WString::fromUtf8(path.c_str(), std::int32_t(path.size()), wide);
        LoadModelJob job(&doc, wide);
        if (!runJob(nullptr, &doc, job, 60.0).accepted || !job.root) {
            std::fprintf(stderr, "cannot load %s\n", path.c_str());
            return 1;
        }
        char label[64];
        std::snprintf(label, sizeof label, "OBJ of %d groups", objGroups);
        measure(label, doc.scene, doc.engine);
        // The engine lets go of its meshes before the scene is cleared, both under the model lock.
        // The guard is declared after doc, so it unlocks before the mutex inside doc is destroyed.
        std::lock_guard<std::recursive_mutex> lock(doc.modelLock);
        doc.engine->removeAllMeshes();
        doc.scene.clear();
        std::remove(path.c_str());
    }
    return 0;
}
