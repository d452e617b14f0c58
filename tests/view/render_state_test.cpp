// The render-state cache against the recording GL table: which calls a
// material, a colour and an indexed draw make, and which they leave out.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/texture_image.h"
#include "view/gl_functions.h"
#include "view/mesh_drawers.h"
#include "view/render_state.h"
#include "view_scene.h"

using view_test::buildMesh;
using view_test::makeMaterial;

namespace {

// The calls of the drawing paths from the mesh's own memory; the buffer
// objects have tests of their own.
struct Recorded : ::testing::Test {
    // gtest builds a new fixture object for each test, so the recorded calls and the cached state
    // start afresh in each one. The recorder has to be in place before the first setupMaterial or
    // draw of a test, or that call would not be counted.
    void SetUp() override {
        recorder.install();
        state.useVertexBuffers = 0;
    }
    // Declared ahead of the state, so it is built first and destroyed last: the recorder is still
    // there while the state is torn down.
    GLRecorder recorder;
    RenderState state;
};

// Ties the caller's reference to a scope. The deleter calls release() instead of delete, because a
// material is reference counted, and it also runs when an ASSERT leaves the test early.
std::unique_ptr<Material, void (*)(Material*)> owned(Material* m) {
    return {m, [](Material* p) { p->release(); }};
}

// Four raw texture coordinates, the first three on every corner of the 4-face grid.
void addRawUVs(Mesh* mesh) {
    // An ASSERT in a helper returns from the helper alone; the calling test goes on, though it is
    // marked as failed.
    ASSERT_TRUE(mesh->createRawUVs(4));
    std::uint32_t index;
    // Gives u = 0, 0.25, 0.5 and 0.75 at v = 0.5. The returned index is dropped, since the
    // coordinates go into a new table and are referred to below by the order in which they were
    // added.
    for (int i = 0; i < 4; ++i)
        mesh->addRawUV(0.25f * i, 0.5f, &index);
    // The bound is the face count of makeGrid(2, 1), so a mesh passed in here needs at least four
    // faces. Coordinate 3 stays unreferenced.
    for (std::uint32_t f = 0; f < 4; ++f)
        mesh->setFaceUVIndices(f, 0, 1, 2);
}

}  // namespace

// Applies one material three times. The second time is answered from the cache;
// disableClientArrays() makes the state forget the material, so the third has to issue its calls
// again.
TEST_F(Recorded, MaterialAppliedTwiceCallsNothingUntilTheArraysAreReset) {
    auto m = owned(makeMaterial(0.1f, 0.2f, 0.3f));
    state.setupMaterial(m.get());
    EXPECT_GT(recorder.calls.size(), 0u);
    recorder.clear();
    state.setupMaterial(m.get());
    EXPECT_TRUE(recorder.calls.empty());
    state.disableClientArrays();
    // Drops what disableClientArrays() itself recorded, so that the count below belongs to
    // setupMaterial().
    recorder.clear();
    state.setupMaterial(m.get());
    // The sum accepts either route for the colour, lit through Materialfv or unlit through
    // Color3f, because the test does not fix the lighting.
    EXPECT_GT(recorder.count("Materialfv") + recorder.count("Color3f"), 0u);
}

TEST_F(Recorded, OpacityTurnsBlendingOnAndDepthWritesOffAndBack) {
    auto glass = owned(makeMaterial(1, 1, 1, 0.5f));
    auto solid = owned(makeMaterial(1, 1, 1, 1.0f));
    auto nan = owned(makeMaterial(1, 1, 1, std::numeric_limits<float>::quiet_NaN()));
    // Marks depth writes as on in the cache without a GL call. The glass material then has a real
    // change to make, which is what the single DepthMask call below shows.
    state.glState |= RenderState::DepthWrites;
    state.setupMaterial(glass.get());
    EXPECT_TRUE(state.isOn(RenderState::Blending));
    EXPECT_FALSE(state.isOn(RenderState::DepthWrites));
    // The ASSERT on the size guards the index [0] that follows; on an empty list that access would
    // be undefined.
    ASSERT_EQ(recorder.named("Enable").size(), 1u);
    EXPECT_EQ(recorder.named("Enable")[0].args[0], GL_BLEND);
    ASSERT_EQ(recorder.named("DepthMask").size(), 1u);
    EXPECT_EQ(recorder.named("DepthMask")[0].args[0], GL_FALSE);

    recorder.clear();
    state.setupMaterial(solid.get());
    EXPECT_FALSE(state.isOn(RenderState::Blending));
    EXPECT_TRUE(state.isOn(RenderState::DepthWrites));
    // at(0) throws when nothing was recorded, which gtest reports as a failure, so no size check
    // is needed first.
    EXPECT_EQ(recorder.named("Disable").at(0).args[0], GL_BLEND);
    EXPECT_EQ(recorder.named("DepthMask").at(0).args[0], GL_TRUE);

    // A NaN opacity counts as transparent, and its colour carries no NaN alpha.
    state.glState |= RenderState::Lighting;
    recorder.clear();
    state.setupMaterial(nan.get());
    EXPECT_TRUE(state.isOn(RenderState::Blending));
    // A NaN is unequal to everything, itself included, so the values are tested with isnan and not
    // by comparison.
    for (const GLCall& c : recorder.named("Materialfv"))
        for (double v : c.values)
            EXPECT_FALSE(std::isnan(v)) << "pname " << c.args[1];
}

TEST_F(Recorded, WithoutLightingColoursGoThroughColorMaterialOnly) {
    auto m = owned(makeMaterial(0.25f, 0.5f, 0.75f));
    // Replaces the whole set of flags instead of adding to it, so no default switch can bring in a
    // second side or lighting.
    state.displayFlags = RenderState::ShowFaces;  // one-sided, unlit
    state.glState &= ~RenderState::Lighting;
    state.setupMaterial(m.get());
    // Bytes are scaled by 1/255: 255 becomes 1.0 and 51 becomes 0.2, the two channels checked at
    // the end.
    const std::uint8_t rgb[3] = {255, 0, 51};
    state.setMaterialColor(rgb);
    EXPECT_EQ(recorder.count("Materialfv"), 0u);
    EXPECT_EQ(recorder.count("Materialf"), 0u);
    // One ColorMaterial comes from setupMaterial() and one from setMaterialColor(); the two
    // Color3f calls pair up with them in the same order.
    ASSERT_EQ(recorder.count("ColorMaterial"), 2u);
    EXPECT_EQ(recorder.named("ColorMaterial")[0].args[1], GL_AMBIENT_AND_DIFFUSE);
    const auto colors = recorder.named("Color3f");
    ASSERT_EQ(colors.size(), 2u);
    EXPECT_FLOAT_EQ(colors[0].args[0], 0.25f);
    EXPECT_FLOAT_EQ(colors[0].args[2], 0.75f);
    EXPECT_FLOAT_EQ(colors[1].args[0], 1.0f);
    EXPECT_FLOAT_EQ(colors[1].args[2], 0.2f);
}

// Opacity reaches GL by two ways that differ here: blending is switched by the 0.3, while the
// fallback diffuse colour keeps an alpha of 1.
TEST_F(Recorded, MaterialWithoutDiffuseIsGreyAndOpaqueWhileBlendingFollowsOpacity) {
    auto m = owned(new Material);
    m->opacity = 0.3f;
    // Above the 128 that fixed-function GL accepts as the largest shininess, so the value sent has
    // to be cut down to 128.
    m->shininess = 200.0f;
    state.glState |= RenderState::Lighting;
    state.setupMaterial(m.get());
    EXPECT_TRUE(state.isOn(RenderState::Blending));
    bool sawDiffuse = false;
    for (const GLCall& c : recorder.named("Materialfv")) {
        // The recorded arguments are the face and then the parameter name. Ambient, specular or
        // back-face calls are passed over.
        if (c.args[0] != GL_FRONT || c.args[1] != GL_DIFFUSE)
            continue;
        sawDiffuse = true;
        // An exact comparison works because both sides are the float 0.8f widened to double;
        // writing 0.8 without the suffix would not match.
        EXPECT_EQ(c.values, (std::vector<double>{0.8f, 0.8f, 0.8f, 1.0f}));
    }
    // Without this the test would pass even if the loop had met no diffuse call at all.
    EXPECT_TRUE(sawDiffuse);
    ASSERT_EQ(recorder.count("Materialf"), 1u);
    EXPECT_EQ(recorder.named("Materialf")[0].args[2], 128.0);
}

TEST_F(Recorded, ShininessThatIsNotANumberOrNegativeIsZero) {
    state.glState |= RenderState::Lighting;
    // Two inputs that a plain upper limit would let through: -5 is below the range, and a NaN
    // fails whichever comparison it is put to.
    for (float ns : {-5.0f, std::numeric_limits<float>::quiet_NaN()}) {
        auto m = owned(makeMaterial(1, 1, 1));
        m->shininess = ns;
        state.disableClientArrays();  // a new material may take the old one's address
        recorder.clear();
        state.setupMaterial(m.get());
        ASSERT_EQ(recorder.count("Materialf"), 1u);
        EXPECT_EQ(recorder.named("Materialf")[0].args[2], 0.0) << ns;
    }
}

TEST_F(Recorded, ImageWithoutPixelsIsNotBound) {
    auto m = owned(makeMaterial(1, 1, 1));
    // Has a size but an empty pixel array. The size alone must not lead to an upload, nor to
    // texturing being switched on without an image behind it.
    TextureImage* image = new TextureImage;
    image->width = 4;
    image->height = 4;  // no pixel data
    Material::setTexture(m->diffuseMap, image);
    image->release();
    state.displayFlags |= RenderState::ShowTextures;
    state.setupMaterial(m.get());
    EXPECT_EQ(recorder.count("TexImage2D"), 0u);
    EXPECT_EQ(recorder.count("BindTexture"), 0u);
    EXPECT_FALSE(state.isOn(RenderState::Texture2D));
}

TEST_F(Recorded, TexturesAreUploadedOnceAndTheTableStartsAfreshAfterDeletion) {
    auto m = owned(makeMaterial(1, 1, 1));
    TextureImage* image = new TextureImage;
    image->width = 2;
    image->height = 1;
    // Four bytes for each of the 2 x 1 pixels, 8 in all.
    image->pixels.resize(8, 0x7f);
    Material::setTexture(m->diffuseMap, image);
    // Gives up the test's own reference. The image lives on through the material's slot, which is
    // read again below for its textureName.
    image->release();
    state.displayFlags |= RenderState::ShowTextures;
    state.setupMaterial(m.get());
    // Makes the state forget the material, so the second setup binds the texture again. It finds
    // the name stored in the image and does not upload: one TexImage2D against two BindTexture
    // calls.
    state.disableClientArrays();
    state.setupMaterial(m.get());
    EXPECT_EQ(recorder.count("TexImage2D"), 1u);
    EXPECT_EQ(recorder.count("BindTexture"), 2u);
    EXPECT_EQ(m->diffuseMap->textureName, 1);
    // Argument 2 of glTexImage2D is the internal format and argument 6 the layout of the source
    // pixels. They differ because the image keeps its bytes in blue, green, red, alpha order.
    const auto upload = recorder.named("TexImage2D").at(0);
    EXPECT_EQ(upload.args[2], GL_RGBA);
    EXPECT_EQ(upload.args[6], GL_BGRA);

    state.deleteTextures();
    EXPECT_EQ(recorder.count("DeleteTextures"), 1u);
    EXPECT_EQ(state.textures.count(), 0u);
    // The next name is 2, not the deleted 1, yet the table counts one texture: its count follows
    // what is held now and not the highest name given out.
    EXPECT_EQ(state.createTexture(), 2u);
    EXPECT_EQ(state.textures.count(), 1u);
}

// The drawing paths of a mesh, by its data and the display switches.
struct PathCase {
    const char* name;
    bool rawUVs;
    // Becomes the state's displayFlags as a whole, so nothing of the defaults remains.
    std::uint32_t flags;
    std::int32_t frameMode;
    bool faceNormals;
    bool doublePrecision;
    // Expected: immediate mode, and the texture coordinates and normals given one by one.
    bool immediate;
    // For the 4-face grid 12 means one coordinate for each corner (4 x 3), and 0 means that none
    // was sent singly.
    std::size_t texCoords;
    // 12 is one normal for each corner, 4 is one for each face, and 0 leaves the normals to the
    // arrays.
    std::size_t normals;
};

class DrawPaths : public ::testing::TestWithParam<PathCase> {};

// Builds the mesh and the switches from the case, draws once through a TriangleDrawer, and reads
// the chosen path from the kinds of calls recorded.
TEST_P(DrawPaths, ChoosesArraysOrImmediateMode) {
    const PathCase& p = GetParam();
    GLRecorder recorder;
    recorder.install();
    RenderState state;
    state.useVertexBuffers = 0;
    const decimora_test::TestMesh shape = decimora_test::makeGrid(2, 1);  // 4 faces
    Mesh* mesh = buildMesh(shape, p.doublePrecision);
    if (p.rawUVs)
        addRawUVs(mesh);
    mesh->computeNormals();
    if (p.faceNormals)
        mesh->computeFaceNormals();
    state.displayFlags = p.flags;
    // The display flag alone is not enough: the cached Texture2D state has to be on as well. This
    // is done before the clear so that its own GL call is not counted.
    if (p.flags & RenderState::ShowTextures)
        state.setEnabled(RenderState::Texture2D, true);
    state.frameMode = p.frameMode;
    recorder.clear();
    // -1 asks for the whole mesh; a number from 0 up picks a face set.
    TriangleDrawer drawer(state, -1);
    mesh->acceptDrawing(drawer);

    const GLenum positions = p.doublePrecision ? GL_DOUBLE : GL_FLOAT;
    // Expected in immediate mode too, since ArrayElement takes the position from the vertex array
    // that this call sets.
    ASSERT_GE(recorder.count("VertexPointer"), 1u) << p.name;
    EXPECT_EQ(recorder.named("VertexPointer")[0].args[1], positions) << p.name;
    if (p.immediate) {
        EXPECT_EQ(recorder.count("DrawElements"), 0u) << p.name;
        EXPECT_EQ(recorder.count("Begin"), 1u) << p.name;
        EXPECT_EQ(recorder.count("ArrayElement"), 12u) << p.name;
    } else {
        ASSERT_EQ(recorder.count("DrawElements"), 1u) << p.name;
        const GLCall d = recorder.named("DrawElements")[0];
        // The recorded arguments are mode, index count and index type; the address of the indices
        // is kept apart in the call's pointers.
        EXPECT_EQ(d.args, (std::vector<double>{GL_TRIANGLES, 12, GL_UNSIGNED_INT})) << p.name;
        EXPECT_EQ(recorder.count("Begin"), 0u) << p.name;
    }
    EXPECT_EQ(recorder.count("TexCoord2fv"), p.texCoords) << p.name;
    EXPECT_EQ(recorder.count("Normal3fv"), p.normals) << p.name;
    mesh->release();
}

// Read in pairs: raw UVs with textures, and flat shading with face normals, go corner by corner in
// frame mode 0 but use the arrays in frame mode 1. The last two rows show that double precision
// changes the type of the positions and not the choice of path.
INSTANTIATE_TEST_SUITE_P(
    Meshes, DrawPaths,
    ::testing::Values(
        PathCase{"raw UVs, textures", true, 0x5e2 | 0x10, 0, false, false, true, 12, 12},
        PathCase{"raw UVs, textures off, smooth", true, 0x5e2, 0, false, false, false, 0, 0},
        PathCase{"raw UVs, textures, frame mode 1", true, 0x5e2 | 0x10, 1, false, false, false, 0, 0},
        PathCase{"flat with face normals", false, 0x5e2 | 0x800, 0, true, false, true, 0, 4},
        PathCase{"flat, frame mode 1", false, 0x5e2 | 0x800, 1, true, false, false, 0, 0},
        PathCase{"double precision", false, 0x5e2, 0, false, true, false, 0, 0},
        PathCase{"double precision, flat", false, 0x5e2 | 0x800, 0, true, true, true, 0, 4}));

TEST_F(Recorded, TexturedMeshWithoutVertexUVsSwitchesTheCoordinateArrayOff) {
    Mesh* mesh = buildMesh<float>(decimora_test::makeCube());
    state.setEnabled(RenderState::Texture2D, true);
    // A made-up address that merely marks the array as set. The recorder stands in for GL, so
    // nothing reads through it.
    state.setTexCoordArray(reinterpret_cast<const void*>(0x10));  // left on by an earlier mesh
    recorder.clear();
    state.drawElements(*mesh, -1);
    EXPECT_EQ(recorder.count("TexCoordPointer"), 0u);
    bool switchedOff = false;
    // Other arrays may be switched off by the same draw, so the loop looks for this one among
    // them. Left on, it would have GL read coordinates from the earlier mesh's memory.
    for (const GLCall& c : recorder.named("DisableClientState"))
        switchedOff |= c.args[0] == GL_TEXTURE_COORD_ARRAY;
    EXPECT_TRUE(switchedOff);
    EXPECT_EQ(recorder.count("DrawElements"), 1u);
    mesh->release();
}

// A face-set range can outlive the faces it was made for, so it is checked when drawn. This runs
// with and without buffers, in both frame modes, through the drawer and through a direct
// drawVertexElements().
TEST_F(Recorded, StaleOrMissingFaceSetRangesDrawNothing) {
    for (std::uint8_t buffers : {0, 1}) {
        state.useVertexBuffers = buffers;
        Mesh* mesh = buildMesh<float>(decimora_test::makeGrid(2, 2));  // 8 faces
        ASSERT_TRUE(mesh->addFaceSets(2));
        auto& sets = static_cast<MeshOf<float>*>(mesh)->geometry.faceSets->records;
        // A record is a face count followed by the first face, so this set covers faces 0 to 3.
        sets[0] = {4, 0};
        // Would need faces 5 to 10, but the grid ends at face 7.
        sets[1] = {6, 5};  // runs past the face slots
        state.displayFlags |= RenderState::FlatShading;
        mesh->computeFaceNormals();
        // Set 1 exists with a bad range; set 7 does not exist, as there are two.
        for (std::int32_t set : {1, 7}) {
            for (std::int32_t mode : {0, 1}) {
                recorder.clear();
                state.frameMode = mode;
                TriangleDrawer drawer(state, set);
                mesh->acceptDrawing(drawer);
                state.drawVertexElements(*mesh, set);
                EXPECT_EQ(recorder.count("DrawElements") + recorder.count("DrawArrays") +
                              recorder.count("ArrayElement"),
                          0u)
                    << set;
            }
        }
        recorder.clear();
        state.frameMode = 1;
        // The counter-check: set 0 of the same mesh is drawn, 4 faces x 3 = 12 indices, so the
        // zeros above come from the ranges and not from the mesh.
        TriangleDrawer drawer(state, 0);
        mesh->acceptDrawing(drawer);
        ASSERT_EQ(recorder.count("DrawElements"), 1u);
        EXPECT_EQ(recorder.named("DrawElements")[0].args[1], 12);
        // Also drops the buffer objects. The next round's mesh may be allocated at the address of
        // this one and should not meet its buffers.
        state.deleteTextures();
        mesh->release();
    }
}

TEST_F(Recorded, MeshesWithFreedFaceSlotsOrNoVerticesDrawNothing) {
    Mesh* holey = buildMesh<float>(decimora_test::makeGrid(2, 2));
    // Leaves a hole among the eight face slots, so the slots can no longer be taken as one
    // unbroken run of triangles.
    decimora_test::freeFace(static_cast<MeshOf<float>*>(holey)->geometry, 3);
    Mesh* empty = Mesh::create(SinglePrecisionMesh);
    for (std::uint8_t buffers : {0, 1}) {
        state.useVertexBuffers = buffers;
        for (std::uint32_t flags : {0x5e2u, 0x5e2u | RenderState::FlatShading}) {
            state.displayFlags = flags;
            for (Mesh* mesh : {holey, empty}) {
                TriangleDrawer faces(state, -1);
                VertexDrawer points(state, true, false);
                mesh->acceptDrawing(faces);
                mesh->acceptDrawing(points);
                state.drawElements(*mesh, -1);
                const float colors[6][3] = {};
                drawBoundaryEdges(state, colors, mesh, -1);
            }
        }
    }
    // The recorder is not cleared inside the loops, so this one sum covers the eight rounds: two
    // buffer settings, two sets of flags, two meshes.
    EXPECT_EQ(recorder.count("DrawElements") + recorder.count("DrawArrays") + recorder.count("Begin"), 0u);
    EXPECT_EQ(recorder.count("BufferData"), 0u);
    holey->release();
    empty->release();
}

// Buffer objects: what goes into them, and when they are uploaded again.
struct BufferCase {
    const char* name;
    bool doublePrecision;
    std::uint32_t flags;
    bool rawUVs;
    // Expected: one unindexed draw of the corners (else one indexed draw),
    // and the number of buffers one upload fills.
    bool corners;
    // 1 where the corners are laid out in a single vertex buffer, 2 where an index buffer goes
    // with it.
    std::size_t buffersPerUpload;
};

class BufferPaths : public ::testing::TestWithParam<BufferCase> {};

// The targets of the uploads recorded, in order.
std::vector<double> uploadTargets(const GLRecorder& recorder) {
    std::vector<double> targets;
    // The first argument of glBufferData tells vertex data from indices.
    for (const GLCall& call : recorder.named("BufferData"))
        targets.push_back(call.args[0]);
    return targets;
}

TEST_P(BufferPaths, UploadOncePerMeshChangeAndDrawFromTheBuffers) {
    const BufferCase& p = GetParam();
    GLRecorder recorder;
    recorder.install();
    // useVertexBuffers keeps its default here, unlike in the tests that set it to 0 to draw from
    // the mesh's memory.
    RenderState state;
    Mesh* mesh = buildMesh(decimora_test::makeGrid(2, 1), p.doublePrecision);  // 4 faces
    if (p.rawUVs)
        addRawUVs(mesh);
    mesh->computeNormals();
    mesh->computeFaceNormals();
    state.displayFlags = p.flags;
    if (p.flags & RenderState::ShowTextures)
        state.setEnabled(RenderState::Texture2D, true);
    // Clears before it draws, so each count below belongs to the latest draw alone.
    auto draw = [&] {
        recorder.clear();
        TriangleDrawer drawer(state, -1);
        mesh->acceptDrawing(drawer);
    };

    draw();
    EXPECT_EQ(recorder.count("BufferData"), p.buffersPerUpload) << p.name;
    EXPECT_EQ(recorder.count("Begin") + recorder.count("ArrayElement"), 0u) << p.name;
    // Double coordinates were converted when they were uploaded.
    ASSERT_EQ(recorder.count("VertexPointer"), 1u) << p.name;
    EXPECT_EQ(recorder.named("VertexPointer")[0].args[1], GL_FLOAT) << p.name;
    if (p.corners) {
        ASSERT_EQ(recorder.count("DrawArrays"), 1u) << p.name;
        EXPECT_EQ(recorder.named("DrawArrays")[0].args, (std::vector<double>{GL_TRIANGLES, 0, 12})) << p.name;
    } else {
        ASSERT_EQ(recorder.count("DrawElements"), 1u) << p.name;
        const GLCall d = recorder.named("DrawElements")[0];
        EXPECT_EQ(d.args, (std::vector<double>{GL_TRIANGLES, 12, GL_UNSIGNED_INT})) << p.name;
        EXPECT_EQ(d.pointers[0], nullptr) << p.name;  // offset 0 of the index buffer
    }

    // Drawn again, and again after the display changed with the mesh as it was.
    draw();
    EXPECT_EQ(recorder.count("BufferData") + recorder.count("GenBuffers"), 0u) << p.name;
    // Asks for the contents to be looked at again. The mesh is unchanged, so the next draw finds
    // the same data and uploads nothing.
    state.buffers.invalidate();
    draw();
    EXPECT_EQ(recorder.count("BufferData"), 0u) << p.name;

    // A vertex moved in place is uploaded once the display says it changed;
    // the triangles are the same, so an index buffer stays as it was.
    float xyz[3];
    ASSERT_TRUE(mesh->getVertexFloat(1, xyz));
    if (p.doublePrecision)
        static_cast<MeshOf<double>*>(mesh)->geometry.positions[1].z = 0.5;
    else
        static_cast<MeshOf<float>*>(mesh)->geometry.positions[1].z = 0.5f;
    // Writing straight into the position array changes no address and no count, so the buffers
    // can't notice it by themselves and have to be told.
    state.buffers.invalidate();
    draw();
    EXPECT_EQ(uploadTargets(recorder), std::vector<double>{GL_ARRAY_BUFFER}) << p.name;
    EXPECT_EQ(recorder.count("GenBuffers"), 0u) << p.name;  // the same names are filled again
    // Refilling keeps the mesh's single entry; the changed mesh does not get a second one.
    EXPECT_EQ(state.buffers.meshCount(), 1u);
    mesh->release();
}

// Flat shading and raw UVs in use need values that differ between corners sharing a vertex, hence
// the unindexed draw. With textures off the raw UVs don't matter, and the shared vertices and
// their index buffer return.
INSTANTIATE_TEST_SUITE_P(
    Meshes, BufferPaths,
    ::testing::Values(BufferCase{"smooth", false, 0x5e2, false, false, 2},
                      BufferCase{"smooth, double", true, 0x5e2, false, false, 2},
                      BufferCase{"flat", false, 0x5e2 | 0x800, false, true, 1},
                      BufferCase{"flat, double", true, 0x5e2 | 0x800, false, true, 1},
                      BufferCase{"raw UVs, textures", false, 0x5e2 | 0x10, true, true, 1},
                      BufferCase{"raw UVs, textures off", false, 0x5e2, true, false, 2}));

TEST(MeshBuffers, FacesAddedOrAFaceSetAreDrawnFromTheRightRange) {
    GLRecorder recorder;
    recorder.install();
    RenderState state;
    Mesh* mesh = buildMesh<float>(decimora_test::makeGrid(2, 2));  // 8 faces
    mesh->computeNormals();
    state.drawElements(*mesh, -1);
    EXPECT_EQ(recorder.count("BufferData"), 2u);

    // A changed face count is seen without being told; the vertex arrays
    // are as they were, so only the triangles go up again.
    std::uint32_t face;
    // Joins three existing vertices, so the vertex data stay the same while the faces go from 8 to
    // 9 and the indices from 24 to 27.
    ASSERT_TRUE(mesh->addFace(0, 2, 6, &face));
    recorder.clear();
    state.drawElements(*mesh, -1);
    EXPECT_EQ(uploadTargets(recorder), std::vector<double>{GL_ELEMENT_ARRAY_BUFFER});
    ASSERT_EQ(recorder.count("DrawElements"), 1u);
    EXPECT_EQ(recorder.named("DrawElements")[0].args[1], 27);

    ASSERT_TRUE(mesh->addFaceSets(2));
    auto& sets = static_cast<MeshOf<float>*>(mesh)->geometry.faceSets->records;
    // The two sets split the nine faces: 0 to 4 here, 5 to 8 in the next one.
    sets[0] = {5, 0};
    sets[1] = {4, 5};
    recorder.clear();
    state.drawVertexElements(*mesh, 1);
    ASSERT_EQ(recorder.count("DrawElements"), 1u);
    const GLCall d = recorder.named("DrawElements")[0];
    EXPECT_EQ(d.args[1], 12);
    // With an index buffer bound, the pointer argument is a byte offset: 5 faces x 3 indices x 4
    // bytes = 60.
    EXPECT_EQ(d.pointers[0], reinterpret_cast<const void*>(5 * 3 * sizeof(std::uint32_t)));

    // Deleting the textures (the model was cleared) deletes the buffers.
    recorder.clear();
    state.deleteTextures();
    // One call for the vertex buffer and one for the index buffer.
    EXPECT_EQ(recorder.count("DeleteBuffers"), 2u);
    EXPECT_EQ(state.buffers.meshCount(), 0u);
    mesh->release();
}
