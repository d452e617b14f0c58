// The scene display's switches, notifications and draw passes, recorded
// through the GL table: what each pass walks, in which order, and when the
// boundary edges are collected.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "view/gl_functions.h"
#include "view/render_state.h"
#include "view_scene.h"

using view_test::buildMesh;
using view_test::makeMaterial;
using view_test::ViewScene;

namespace {

// The engine of a single-precision model, counting the boundary collections.
class CountingEngine final : public MeshEngine {
public:
    std::uint32_t kind() const override { return SinglePrecisionMesh; }
    // Notes the mask and then hands on to the base class, so the edges are really collected and
    // the overlay pass has lines to draw.
    std::uint32_t collectBoundaryEdges(std::uint8_t mask) override {
        masks.push_back(mask);
        return MeshEngine::collectBoundaryEdges(mask);
    }
    // Kept as int so that gtest prints the masks as numbers and not as characters.
    std::vector<int> masks;

protected:
    // The geometry hooks do nothing: the test with this engine needs the base class's mesh list
    // and boundary collection, not normals or conversion.
    void convertGeometry(Mesh*, bool) override {}
    void computeFaceNormalsOf(Mesh*) override {}
    void prepareGeometry(Mesh*) override {}
    void computeNormalsOf(Mesh*, bool) override {}
    bool buildSimplificationHierarchy() override { return false; }
};

// Index pointers of the recorded indexed draws, in call order.
std::vector<const void*> drawnIndices(const GLRecorder& recorder) {
    // Drawing from the mesh's own memory passes the address of its index array, which identifies
    // the mesh. With buffer objects the pointers would be offsets and could be the same for
    // different meshes.
    std::vector<const void*> out;
    for (const GLCall& c : recorder.named("DrawElements"))
        out.push_back(c.pointers.at(0));
    return out;
}

}  // namespace

TEST(ObservableValue, EverySetRaisesTheFlagsOfWhatIsStillSubscribed) {
    Subscription once, twice;
    {
        // Lives in an inner block so that it is destroyed while both subscriptions still exist.
        ObservableValue value;
        value.subscribe(&once);
        value.subscribe(&twice);
        value.subscribe(&twice);
        // Takes back one of the two subscriptions of the same object. The other still counts,
        // which is why its flag is raised below.
        value.unsubscribe(&twice);
        once.dirty = twice.dirty = 0;
        value.set(-1);  // unchanged value, flags raised all the same
        EXPECT_EQ(once.dirty, 1);
        EXPECT_EQ(twice.dirty, 1);
        value.unsubscribe(&twice);
        value.unsubscribe(&twice);  // nothing left to remove
        once.dirty = twice.dirty = 0;
        value.set(-1);
        EXPECT_EQ(once.dirty, 1);
        EXPECT_EQ(twice.dirty, 0);
        // The link is filled in by hand, so that the checks after the block can see the destructor
        // clear it.
        once.identity = value.identity();
        once.source = &value;
        once.dirty = 0;
    }
    // A destroyed observable leaves its subscriber dirty and detached.
    EXPECT_EQ(once.dirty, 1);
    EXPECT_EQ(once.identity, nullptr);
    EXPECT_EQ(once.source, nullptr);
}

TEST(SceneDisplay, SwitchesPickModesAndBounds) {
    SceneDisplay d;
    EXPECT_TRUE(d.showSurfaceBoundaries && d.showNormalBoundaries && d.showTextureBoundaries &&
                d.showMaterialBoundaries && d.showSmoothingGroupBoundaries && d.showAllBoundaries &&
                d.showFixedVertices);
    EXPECT_FALSE(d.alternateMaterialColors || d.hierarchyMode || d.isPicking());
    d.setPickMode(4);
    EXPECT_TRUE(d.isPicking());
    EXPECT_TRUE(d.picksEdges());
    // The mode is kept as given, while pickTarget is derived from it: mode 11 gives target 2.
    d.setPickMode(11);
    EXPECT_EQ(d.pickMode, 11);
    EXPECT_EQ(d.pickTarget, 2);
    d.setPickMode(10);
    EXPECT_TRUE(d.picksVertices());
    d.clearPickMode();
    EXPECT_FALSE(d.isPicking());

    // Values that no box below produces, so an untouched array can be told from a written one.
    float min[3] = {7, 7, 7}, max[3] = {8, 8, 8};
    d.sceneBounds(min, max);  // no scene
    EXPECT_EQ(min[0], 7);
    ViewScene s;
    // The scene exists but has no meshes yet; its radius of 0 also leaves the arrays alone.
    s.display.sceneBounds(min, max);  // radius 0
    EXPECT_EQ(max[2], 8);
    s.add(buildMesh<float>(decimora_test::makeGrid(2, 1)));
    s.finish();
    s.display.sceneBounds(min, max);  // empty "Isolated": the model's box
    EXPECT_FLOAT_EQ(min[0], 0);
    EXPECT_FLOAT_EQ(max[0], 2);
    EXPECT_FLOAT_EQ(max[1], 1);
}

// The glass cube is added first and still comes out last, so the order follows opacity and not the
// node list. The cube without a material appears in both walks.
TEST(ScenePasses, TransparentMaterialsAreDrawnInASecondWalkAfterTheOpaqueOnes) {
    GLRecorder recorder;
    recorder.install();
    ViewScene s;
    Mesh* glass = buildMesh<float>(decimora_test::makeCube());
    Mesh* solid = buildMesh<float>(decimora_test::makeCube());
    Mesh* plain = buildMesh<float>(decimora_test::makeCube());
    s.add(glass, makeMaterial(1, 0, 0, 0.5f));
    s.add(solid, makeMaterial(0, 0, 1, 1.0f));
    s.add(plain);
    s.finish();
    RenderState state;
    state.useVertexBuffers = 0;  // meshes told apart by the addresses of their indices
    s.display.drawFaces(state);
    EXPECT_EQ(drawnIndices(recorder), (std::vector<const void*>{solid->triangles(), plain->triangles(),
                                                                 glass->triangles(), plain->triangles()}));
    // Without a transparent material there is one walk.
    s.model->firstChild()->setFlag(SceneNode::Hidden, true);
    recorder.clear();
    s.display.drawFaces(state);
    EXPECT_EQ(drawnIndices(recorder), (std::vector<const void*>{solid->triangles(), plain->triangles()}));
}

// Drawing follows the isolation, but preparation does not: the mesh outside the isolated node
// still gets its normals and is ready when the isolation ends. A mesh under a hidden group is left
// out of both.
TEST(ScenePasses, IsolationDrawsOnlyTheIsolatedNodesWhilePreparationCoversTheModel) {
    GLRecorder recorder;
    recorder.install();
    ViewScene s;
    Mesh* kept = buildMesh<float>(decimora_test::makeCube());
    Mesh* shown = buildMesh<float>(decimora_test::makeCube());
    GroupNode* hidden = new GroupNode;
    SceneNode::addChild(s.model, hidden);
    Mesh* underHidden = buildMesh<float>(decimora_test::makeCube());
    s.add(underHidden, nullptr, hidden);
    hidden->setFlag(SceneNode::Hidden, true);
    s.add(kept);
    SceneNode* shownNode = s.add(shown);
    s.finish();
    ASSERT_NE(s.scene.isolate(shownNode), nullptr);
    RenderState state;
    state.useVertexBuffers = 0;  // meshes told apart by the addresses of their indices
    s.display.drawFaces(state);
    EXPECT_EQ(drawnIndices(recorder), (std::vector<const void*>{shown->triangles()}));

    s.display.prepareForVisualization(state);
    EXPECT_TRUE(kept->hasVertexNormals());
    EXPECT_TRUE(shown->hasVertexNormals());
    EXPECT_FALSE(underHidden->hasVertexNormals());
    // Flat shading asks for face normals at the next preparation.
    state.displayFlags |= RenderState::FlatShading;
    s.display.prepareForVisualization(state);
    EXPECT_TRUE(kept->hasFaceNormals());
    EXPECT_FALSE(underHidden->hasFaceNormals());
}

TEST(ScenePasses, BoundaryEdgesAreCollectedOnlyWhenTheSwitchesChange) {
    GLRecorder recorder;
    recorder.install();
    ViewScene s;
    // Built after the scene, so it is destroyed before it; the mesh must be taken out of it by
    // hand at the end of the test.
    CountingEngine engine;
    s.display.engine = &engine;
    s.add(buildMesh<float>(decimora_test::makeGridWithHole()));
    s.finish();
    s.engine->removeAllMeshes();  // a mesh belongs to one engine
    ASSERT_TRUE(engine.setMeshes(s.scene));
    ASSERT_EQ(engine.meshCount(), 1u);
    RenderState state;
    s.display.drawOverlays(state);
    // With the switches at their defaults the mask has its six low bits set.
    EXPECT_EQ(engine.masks, (std::vector<int>{0x3f}));
    const auto lines = recorder.named("DrawElements");
    ASSERT_EQ(lines.size(), 1u);
    // Two indices for each of 16 edges: 12 around the 3 x 3 grid and 4 around its hole.
    EXPECT_EQ(lines[0].args, (std::vector<double>{GL_LINES, 2 * 16, GL_UNSIGNED_INT}));
    ASSERT_GE(recorder.count("Color3f"), 1u);
    EXPECT_FLOAT_EQ(recorder.named("Color3f")[0].args[0], 0.9f);

    s.display.drawOverlays(state);  // a redraw
    EXPECT_EQ(engine.masks.size(), 1u);
    s.display.showNormalBoundaries = 0;
    s.display.drawOverlays(state);
    s.display.drawOverlays(state);
    // Turning one switch off clears bit 0x02 and causes one collection; the second overlay pass
    // finds the mask unchanged and reuses the edges.
    EXPECT_EQ(engine.masks, (std::vector<int>{0x3f, 0x3d}));
    s.display.showSurfaceBoundaries = s.display.showTextureBoundaries = s.display.showMaterialBoundaries = 0;
    s.display.drawOverlays(state);
    // Three more switches take 0x0d out of 0x3d, which leaves 0x30.
    EXPECT_EQ(engine.masks.back(), 0x30);

    // With every kind off nothing is collected or drawn, even with the master switch on.
    s.display.showSmoothingGroupBoundaries = 0;
    recorder.clear();
    s.display.drawOverlays(state);
    // Still the three collections from before: an empty mask does not reach the engine.
    EXPECT_EQ(engine.masks.size(), 3u);
    EXPECT_EQ(recorder.count("DrawElements"), 0u);
    engine.removeAllMeshes();
}

TEST(ScenePasses, HierarchyModeDrawsOnlyTheVerticesOfFaces) {
    GLRecorder recorder;
    recorder.install();
    ViewScene s;
    Mesh* mesh = buildMesh<float>(decimora_test::makeGrid(1, 1));
    std::uint32_t loose;
    // A fifth vertex that belongs to no face, which is what tells the two ways of drawing points
    // apart.
    ASSERT_TRUE(mesh->addVertex(5, 5, 5, &loose));
    s.add(mesh);
    s.finish();
    RenderState state;
    state.displayFlags |= RenderState::ShowVertices;
    s.display.drawVertices(state);
    ASSERT_EQ(recorder.count("DrawArrays"), 1u);
    // The third argument of glDrawArrays is the count: four grid vertices plus the loose one.
    EXPECT_EQ(recorder.named("DrawArrays")[0].args[2], 5);

    s.display.hierarchyMode = 1;
    recorder.clear();
    s.display.drawVertices(state);
    ASSERT_EQ(recorder.count("DrawElements"), 1u);
    // Hierarchy mode draws by index instead, over the vertices that faces use, so the loose vertex
    // drops out and four points remain.
    EXPECT_EQ(recorder.named("DrawElements")[0].args,
              (std::vector<double>{GL_POINTS, double(mesh->usedVertexCount()), GL_UNSIGNED_INT}));
    EXPECT_EQ(mesh->usedVertexCount(), 4u);
}

// Runs the passes and the preparation on a display that was never given a scene. Each has to
// return before its first GL call, state changes included, as the recorder must stay empty.
TEST(ScenePasses, WithoutASceneNothingIsDrawnOrPrepared) {
    GLRecorder recorder;
    recorder.install();
    SceneDisplay d;
    RenderState state;
    d.drawFaces(state);
    d.drawWireframe(state);
    d.drawVertices(state);
    d.drawSelection(state);
    d.drawSelectionBoxes(state);
    d.drawOverlays(state);
    d.prepareForVisualization(state);
    EXPECT_TRUE(recorder.calls.empty());
}
