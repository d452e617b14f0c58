// The engine's face ordering and strip operations over registered meshes:
// the face order record each mesh gets, its progress, face sets kept
// together, meshes left alone, and the strip links between consecutive faces.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/face_order.h"
#include "engine/mesh_engine.h"
#include "engine/triangle_strips.h"
#include "model/mesh_tags.h"
#include "runtime/progress_record.h"
#include "support/mesh_fixtures.h"

namespace {

using decimora_test::TestMesh;

struct MeshReleaser {
    void operator()(Mesh* m) const { m->release(); }
};
using MeshPtr = std::unique_ptr<Mesh, MeshReleaser>;

// A single-precision mesh of the test mesh; with sets, face f joins set sets(f).
template <class SetOf = std::nullptr_t>
MeshPtr meshOf(const TestMesh& t, std::uint32_t setCount = 0, SetOf sets = nullptr) {
    // The pointer owns the mesh from the start, and the kind matches the cast to MeshOf<float> on
    // the next line.
    MeshPtr m(Mesh::create(SinglePrecisionMesh));
    auto& g = static_cast<MeshOf<float>*>(m.get())->geometry;
    // The sets have to exist before the first face, because each face is assigned to a set through
    // currentFaceSet as it is added.
    if (setCount) {
        EXPECT_TRUE(g.addFaceSets(setCount));
    }
    for (const Vec3d& p : t.positions) {
        // Vertices are added in the order of the test mesh, so its triangle indices can be passed
        // to addFace unchanged.
        const std::uint32_t v = g.addVertex();
        g.positions[v] = {float(p.x), float(p.y), float(p.z)};
    }
    for (std::uint32_t f = 0; f < t.faceCount(); ++f) {
        // The branch is resolved at compile time. With the default nullptr there is nothing to
        // call, and sets(f) would not compile.
        if constexpr (!std::is_same_v<SetOf, std::nullptr_t>)
            g.faceSets->currentFaceSet = sets(f);
        EXPECT_NE(g.addFace(t.triangles[3 * f], t.triangles[3 * f + 1], t.triangles[3 * f + 2]), kNoIndex);
    }
    m->bounds.radius = 1;
    return m;
}

// Counts records instead of using find(), which returns a single result and would hide a second
// record under the same tag. A slot counts only if it also holds a record.
std::uint32_t recordsWithTag(const MeshGeometryBase& g, Tag tag) {
    std::uint32_t n = 0;
    for (std::uint32_t s = 0; s < g.meshRecords.tags.count(); ++s)
        n += g.meshRecords.tags[s] == tag && g.meshRecords.records[s];
    return n;
}

// Null when the mesh has no order. The cast relies on this tag being used for FaceOrder records
// alone.
FaceOrder* orderOf(const Mesh* m) {
    return static_cast<FaceOrder*>(m->baseGeometry().meshRecords.find(kTagFaceOrder));
}

StripLinks* stripsOf(const Mesh* m) {
    return static_cast<StripLinks*>(m->baseGeometry().meshRecords.find(kTagStrips));
}

// Collects the stages an operation reports, as four-letter texts. The observer is a static
// function, so the log reaches it through the context pointer.
struct StageLog {
    std::vector<std::string> codes;
    static void observe(ProgressRecord& r, void* context) {
        auto* log = static_cast<StageLog*>(context);
        const Tag code = r.stageCode;
        // The highest byte comes first: 0x53744166 becomes "StAf".
        const std::string text{char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
        // Repeated reports of one stage collapse into one entry. A stage that returns after a
        // different one is logged again.
        if (log->codes.empty() || log->codes.back() != text)
            log->codes.push_back(text);
    }
};

}  // namespace

TEST(MeshEngineOrder, EveryMeshGetsOneFittingOrderWithProgress) {
    std::unique_ptr<MeshEngine> engine(createMeshEngine(1, 1, 0));
    ProgressRecord record;
    StageLog stages;
    record.observer = &StageLog::observe;
    record.observerContext = &stages;
    engine->setProgressRecord(&record);

    // Ordering with no mesh registered still succeeds and publishes its title, with a mesh count
    // of 0.
    EXPECT_TRUE(engine->orderFaces(false));
    EXPECT_STREQ(record.titleFormat, "Ordering faces for mesh %u of %u");
    EXPECT_EQ(record.meshCount, 0u);

    MeshPtr sphere = meshOf(decimora_test::makeSphere(6, 8)), none = meshOf(TestMesh{});
    ASSERT_TRUE(engine->addMesh(sphere.get()));
    ASSERT_TRUE(engine->addMesh(none.get()));
    for (bool forStrips : {false, true}) {
        SCOPED_TRACE(forStrips ? "for strips" : "for the cache");
        // Without this the second pass would append to the stages of the first and the exact
        // comparison below would fail.
        stages.codes.clear();
        EXPECT_TRUE(engine->orderFaces(forStrips));
        EXPECT_EQ(record.meshCount, 2u);
        EXPECT_EQ(record.meshIndex, 2u);
        EXPECT_STREQ(record.stepName, "Building face sequences");
        EXPECT_STREQ(record.stepFormat, "%s: %u of %u done");
        const std::string last = forStrips ? "StOf" : "StOb";
        // Two meshes with three stages each give six entries, so the empty mesh passes through the
        // same stages as the sphere.
        EXPECT_EQ(stages.codes, (std::vector<std::string>{"StAf", "StAs", last, "StAf", "StAs", last}));
        // Ordering again refills the one record.
        EXPECT_EQ(recordsWithTag(sphere->baseGeometry(), kTagFaceOrder), 1u);
        ASSERT_NE(orderOf(sphere.get()), nullptr);
        EXPECT_TRUE(orderOf(sphere.get())->fits(sphere->baseGeometry().faceCount));
        ASSERT_NE(orderOf(none.get()), nullptr);
        // An empty mesh still gets a record, one with no entries, so callers can tell it from a
        // mesh that was skipped.
        EXPECT_EQ(orderOf(none.get())->order.count(), 0u);
    }
    // The engine is declared first and so destroyed last. Emptying it here ends its use of the
    // meshes while they still exist.
    engine->removeAllMeshes();
}

TEST(MeshEngineOrder, AMeshWithFreeFaceSlotsIsLeftAlone) {
    std::unique_ptr<MeshEngine> engine(createMeshEngine(1, 1, 0));
    MeshPtr holed = meshOf(decimora_test::makeGrid(3, 3)), whole = meshOf(decimora_test::makeGrid(3, 3));
    // Freeing one face leaves an unused slot in the middle of the face array. The second grid
    // stays whole, to show that skipping one mesh does not stop the loop.
    decimora_test::freeFace(holed->baseGeometry(), 4);
    ASSERT_TRUE(engine->addMesh(holed.get()));
    ASSERT_TRUE(engine->addMesh(whole.get()));
    // Skipping a mesh is not a failure: the call returns true, and the missing record is the only
    // sign of it.
    EXPECT_TRUE(engine->orderFaces(false));
    EXPECT_EQ(orderOf(holed.get()), nullptr);
    ASSERT_NE(orderOf(whole.get()), nullptr);
    // A grid of 3 by 3 cells has two triangles in each, so 18 faces.
    EXPECT_TRUE(orderOf(whole.get())->fits(18));
    engine->removeAllMeshes();
}

TEST(MeshEngineOrder, EachFaceSetRangeHoldsOnlyItsOwnFaces) {
    // Checkerboard sets: every chain runs across both sets.
    const std::uint32_t nx = 8;
    for (bool regrouped : {false, true}) {
        // f / 2 is the cell of a face, and the set is the parity of its column plus its row. Face
        // 2 is in cell 1, column 1 of row 0, and joins set 1; face 18 is in cell 9, column 1 of
        // row 1, and joins set 0.
        MeshPtr mesh = meshOf(decimora_test::makeGrid(nx, 6), 2,
                              [](std::uint32_t f) { return ((f / 2) % nx + (f / 2) / nx) % 2; });
        MeshGeometryBase& g = mesh->baseGeometry();
        // Runs once with the sets interleaved in the face array and once with each set stored as
        // one block. The order must keep the sets apart in both cases.
        if (regrouped)
            g.regroupFaces();
        std::unique_ptr<MeshEngine> engine(createMeshEngine(1, 1, 0));
        ASSERT_TRUE(engine->addMesh(mesh.get()));
        for (bool forStrips : {false, true}) {
            SCOPED_TRACE(std::string(regrouped ? "regrouped, " : "") +
                         (forStrips ? "for strips" : "for the cache"));
            EXPECT_TRUE(engine->orderFaces(forStrips));
            const FaceOrder* order = orderOf(mesh.get());
            ASSERT_NE(order, nullptr);
            ASSERT_TRUE(order->fits(g.faceCount));
            const std::uint32_t* setOf = g.faceSets->faceSetIndex.as<std::uint32_t>();
            std::uint32_t first = 0;
            for (std::uint32_t s = 0; s < 2; ++s) {
                const FaceSetRecord& set = g.faceSets->records[s];
                // Only after regrouping does firstFace have to agree with the running start.
                if (regrouped) {
                    EXPECT_EQ(set.firstFace, first);
                }
                // The positions are those of the order, not of the face array. The 96 faces split
                // evenly, so set 0 takes positions 0 to 47 and set 1 takes 48 to 95.
                for (std::uint32_t p = first; p < first + set.faceCount; ++p)
                    EXPECT_EQ(setOf[order->order[p]], s) << "position " << p;
                first += set.faceCount;
            }
        }
        engine->removeAllMeshes();
    }
}

TEST(MeshEngineOrder, StripsLinkConsecutiveFacesThatShareAnEdge) {
    const std::vector<Vec3d> points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0},
                                       {5, 5, 0}, {6, 5, 0}, {5, 6, 0}};
    // Packs two edge numbers of a face into one byte: the first link in bits 0 and 1, the second
    // in bits 2 and 3, with the upper half all ones. Edge e runs from corner e to the next, and 3
    // means no link. So link(1, 3) is 0xFD, link(0, 2) is 0xF8, and a face with no links is 0xFF.
    auto link = [](std::uint32_t first, std::uint32_t second) {
        return std::uint8_t(0xF0 | (second << 2) | first);
    };
    // The faces are corner triples into the shared points, and links holds one expected byte for
    // each face.
    struct Case {
        const char* name;
        std::vector<std::uint32_t> faces;
        std::vector<std::uint8_t> links;
    } cases[] = {
        {"one face", {0, 1, 2}, {0xFF}},
        // Faces 0 and 1 share the edge 1-2; face 2 lies apart.
        {"a pair and a lone face", {0, 1, 2, 2, 1, 3, 4, 5, 6}, {link(1, 3), link(0, 3), 0xFF}},
        // Face 1 shares the edge 0-1 with face 0 and the edge 1-3 with face 2;
        // faces 0 and 2 share the edge 1-2 too, but are not consecutive.
        {"a run of three", {0, 1, 2, 1, 0, 3, 2, 1, 3}, {link(0, 3), link(0, 2), link(1, 3)}},
        // Back to back, the two faces share every edge: the first in face 0's
        // corner order links them.
        {"a back-to-back pair", {0, 1, 2, 1, 0, 2}, {link(0, 3), link(0, 3)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestMesh t;
        // Every case gets all seven points, so some meshes have vertices that no face uses.
        t.positions = points;
        t.triangles = c.faces;
        MeshPtr mesh = meshOf(t);
        std::unique_ptr<MeshEngine> engine(createMeshEngine(1, 1, 0));
        ASSERT_TRUE(engine->addMesh(mesh.get()));
        // The second run must refill the existing record with the same links rather than add
        // another.
        for (int run = 0; run < 2; ++run) {
            engine->buildStripsFromConnectivity();
            const StripLinks* strips = stripsOf(mesh.get());
            ASSERT_NE(strips, nullptr);
            EXPECT_EQ(strips->geometry, &mesh->baseGeometry());
            EXPECT_TRUE(strips->fits(mesh->baseGeometry().faceCount));
            EXPECT_EQ(std::vector<std::uint8_t>(strips->links.begin(), strips->links.end()), c.links)
                << "run " << run;
            EXPECT_EQ(recordsWithTag(mesh->baseGeometry(), kTagStrips), 1u);
        }
        engine->removeAllMeshes();
    }
}
