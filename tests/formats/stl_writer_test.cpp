// STL writer: the exact bytes of both encodings, normals, the objects-to-save
// filter with face sets, the face order, failures, and write-then-read round
// trips through the STL reader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "engine/face_order.h"
#include "formats/stl_exporter.h"
#include "model/mesh_tags.h"
#include "runtime/system_calls.h"
#include "stl_test_support.h"
#include "support/mesh_fixtures.h"
#include "support/sphere_obj.h"

using namespace stl_test;

namespace {

// Used both for the sink that the exporter reports to and for the expected message codes, so the
// two stay in step.
constexpr std::uint16_t kStlExportIndex = 3;

// Builds a mesh node under root. Vertices are added in the order of the spec, because its
// triangles refer to them by position in that list.
MeshNode* addMesh(GroupNode* root, const decimora_test::TestMesh& spec, std::uint32_t kind = SinglePrecisionMesh) {
    Mesh* mesh = Mesh::create(kind);
    for (const Vec3d& p : spec.positions) {
        if (kind == SinglePrecisionMesh) {
            std::uint32_t index = 0;
            mesh->addVertex(float(p.x), float(p.y), float(p.z), &index);
        } else {
            // Stored without the float casts of the other branch, so that a value such as 1.0 /
            // 3.0 keeps its double precision for the 15-digit check.
            auto& geometry = static_cast<MeshOf<double>*>(mesh)->geometry;
            geometry.positions[geometry.addVertex()] = p;
        }
    }
    // Written as i + 2 < size so that an empty list does not underflow and an incomplete last
    // triple is skipped.
    for (std::size_t i = 0; i + 2 < spec.triangles.size(); i += 3) {
        std::uint32_t face = 0;
        mesh->addFace(spec.triangles[i], spec.triangles[i + 1], spec.triangles[i + 2], &face);
    }
    MeshNode* node = new MeshNode(mesh);
    // Gives up the creator's reference; from here on the node keeps the mesh alive.
    mesh->release();
    SceneNode::addChild(root, node);
    SceneNode::markEnabled(node);
    return node;
}

// Counterclockwise seen from +z, so its normal is (0, 0, 1).
const decimora_test::TestMesh kTriangle{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}};

// The exists field tells a file that was never created from one that was created empty, which
// bytes alone cannot do.
struct Export {
    bool ok;
    std::string bytes;
    std::vector<LoggedMessage> messages;
    bool exists;
};

StlExportOptions optionsWith(std::uint8_t binary, std::uint8_t saveNormals = 1) {
    StlExportOptions o;
    // The defaults have to come first, since they would overwrite the two fields set below.
    StlExportOptions::setDefaults(o);
    o.binary = binary;
    o.saveNormals = saveNormals;
    return o;
}

// Runs one export and gathers all its results. In scope the first flag limits the export to
// visible objects and the second to selected ones; the default {0, 0} filters nothing.
Export exportTo(SceneNode* start, const StlExportOptions& options, const std::string& name = "out.stl",
                SaveScope scope = {0, 0}) {
    // Several tests use the same name, so an older file is removed first; otherwise its bytes
    // could pass for the result of an export that wrote nothing.
    const std::string path = stlTempDir() + "/" + name;
    ::unlink(path.c_str());
    MessageLog log;
    MessageSink sink(&log, kStlExportIndex);
    StlExportContext context{&options, scope, &sink, nullptr};
    Export out;
    out.ok = StlExporter::writeFile(context, start, widen(path).c_str());
    out.exists = ::access(path.c_str(), F_OK) == 0;
    out.bytes = slurp(path);
    out.messages = messagesOf(log);
    return out;
}

std::string bytesOf(std::initializer_list<int> values) {
    std::string out;
    for (int v : values)
        out.push_back(char(v));
    return out;
}

std::string header(std::uint32_t count) {
    std::string out = "STL-binary: Created by Orvelan Decimora Vexo";
    // The text has 44 characters; 36 zero bytes fill the header up to 80 before the count.
    out.append(36, '\0');
    putU32(out, count);
    return out;
}

// Puts the value together from little-endian bytes, whatever the host's byte order. The detour
// through uint8_t keeps bytes from 0x80 up from being sign-extended over the higher bits. The
// caller must make sure that offset + 4 lies within bytes.
float floatAt(const std::string& bytes, std::size_t offset) {
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i)
        bits |= std::uint32_t(std::uint8_t(bytes[offset + i])) << (8 * i);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

TEST(StlWriterTest, TriangleIsWrittenExactly) {
    GroupNode models;
    models.name = "Models";
    addMesh(&models, kTriangle);

    Export binary = exportTo(&models, optionsWith(1));
    EXPECT_TRUE(binary.ok);
    EXPECT_TRUE(binary.messages.empty());
    // The twelve bytes are the normal (0, 0, 1); 1.0f is 0x3F800000, stored lowest byte first as
    // 00 00 80 3F.
    std::string expected = header(1) + bytesOf({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x3F});
    for (float v : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f})
        putFloat(expected, v);
    expected.append(2, '\0');
    EXPECT_EQ(binary.bytes.size(), 134u);
    EXPECT_EQ(binary.bytes, expected);

    const std::string body =
        "    outer loop\n      vertex 0 0 0\n      vertex 1 0 0\n      vertex 0 1 0\n    endloop\n  endfacet\n";
    Export ascii = exportTo(&models, optionsWith(0));
    EXPECT_EQ(ascii.bytes, "solid Models\n  facet normal 0 0 1\n" + body + "endsolid Models\n");

    // Without normals, and with an unnamed start node.
    models.name = String();
    Export bare = exportTo(&models, optionsWith(0, 0));
    // Without a name or a normal the keywords stand alone, with no trailing space.
    EXPECT_EQ(bare.bytes, "solid\n  facet\n" + body + "endsolid\n");
    Export bareBinary = exportTo(&models, optionsWith(1, 0));
    ASSERT_EQ(bareBinary.bytes.size(), 134u);
    // Leaving out normals does not shorten a binary record: the twelve bytes after the header and
    // count stay in place as zeros, and the file keeps its 134 bytes.
    EXPECT_EQ(bareBinary.bytes.substr(84, 12), std::string(12, '\0'));

    // Double precision prints positions with 15 digits, normals with 7.
    GroupNode precise;
    precise.name = "Models";
    addMesh(&precise, {{{0, 0, 0}, {1.0 / 3.0, 0, 0}, {0, 1, 0}}, {0, 1, 2}}, DoublePrecisionMesh);
    Export third = exportTo(&precise, optionsWith(0));
    EXPECT_NE(third.bytes.find("      vertex 0.333333333333333 0 0\n"), std::string::npos) << third.bytes;

    // Nothing to write: a valid, empty file.
    GroupNode empty;
    empty.name = "Models";
    Export none = exportTo(&empty, optionsWith(1));
    EXPECT_TRUE(none.ok);
    EXPECT_EQ(none.bytes, header(0));
    EXPECT_EQ(exportTo(&empty, optionsWith(0)).bytes, "solid Models\nendsolid Models\n");
}

TEST(StlWriterTest, CubeNormalsPointOutward) {
    GroupNode root;
    const decimora_test::TestMesh cube = decimora_test::makeCube();
    MeshNode* node = addMesh(&root, cube);
    Export e = exportTo(&root, optionsWith(1));
    // 84 + 12 x 50 bytes.
    ASSERT_EQ(e.bytes.size(), 684u);
    EXPECT_EQ(e.bytes.substr(80, 4), bytesOf({12, 0, 0, 0}));
    for (std::uint32_t f = 0; f < 12; ++f) {
        const std::size_t at = 84 + 50 * f;
        const float n[3] = {floatAt(e.bytes, at), floatAt(e.bytes, at + 4), floatAt(e.bytes, at + 8)};
        EXPECT_FLOAT_EQ(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0f) << f;
        double outward = 0;
        for (int k = 0; k < 3; ++k) {
            const Vec3d& p = cube.positions[cube.triangles[3 * f + k]];
            // Sums the normal's dot product with each corner seen from the centre at 0.5. On a
            // cube from 0 to 1 an outward normal gives 3 x 0.5 = 1.5, a flipped one -1.5, so the
            // sign decides.
            outward += n[0] * (p.x - 0.5) + n[1] * (p.y - 0.5) + n[2] * (p.z - 0.5);
        }
        EXPECT_GT(outward, 0) << f;
    }

    // Stored face normals are written as they are.
    auto& geometry = static_cast<MeshOf<float>*>(node->reference.mesh)->geometry;
    geometry.computeFaceNormals();
    ChannelHandle normals;
    ASSERT_TRUE(geometry.faceChannels.bind(normals, kTagNormals));
    // Of unit length, but not along an axis like a cube's normals, so it cannot be mistaken for a
    // computed one.
    normals.as<Vec3f>()[0] = Vec3f{0.6f, 0, 0.8f};
    Export stored = exportTo(&root, optionsWith(1));
    EXPECT_EQ(floatAt(stored.bytes, 84), 0.6f);
    EXPECT_EQ(floatAt(stored.bytes, 92), 0.8f);
    // From byte 134 on come the other eleven facets. Their stored normals must give the same bytes
    // as those the writer worked out itself before.
    EXPECT_EQ(stored.bytes.substr(134), e.bytes.substr(134));

    // A degenerate face gets a zero normal.
    GroupNode flat;
    // Three points on one line have a zero cross product; dividing it by its length would give
    // NaN, so the expected text is plain zeros.
    addMesh(&flat, {{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}, {0, 1, 2}});
    Export degenerate = exportTo(&flat, optionsWith(0));
    EXPECT_NE(degenerate.bytes.find("  facet normal 0 0 0\n"), std::string::npos);
}

TEST(StlWriterTest, FaceSetsScopeAndFaceOrder) {
    // Four faces in two sets, the sets' faces interleaved.
    GroupNode model;
    Mesh* mesh = Mesh::create(SinglePrecisionMesh);
    std::uint32_t index = 0;
    // Points on a parabola, so no three lie on a line, and each x equals the vertex index, which
    // lets a facet be recognised by its first corner.
    for (float x : {0.f, 1.f, 2.f, 3.f, 4.f, 5.f})
        mesh->addVertex(x, x * x, 0, &index);
    mesh->addFaceSets(2);
    // The fourth number is the face set: faces 0 and 2 go to set 0, faces 1 and 3 to set 1.
    const std::uint32_t faces[4][4] = {{0, 1, 2, 0}, {1, 2, 3, 1}, {2, 3, 4, 0}, {3, 4, 5, 1}};
    for (const auto& f : faces) {
        // The set has to be chosen before the face is added, as addFace takes no set of its own.
        mesh->setCurrentFaceSet(f[3]);
        mesh->addFace(f[0], f[1], f[2], &index);
    }
    MeshNode* node = new MeshNode(mesh);
    mesh->release();
    SceneNode::addChild(&model, node);
    FaceSetNode* first = new FaceSetNode(mesh, nullptr, 0);
    FaceSetNode* second = new FaceSetNode(mesh, nullptr, 1);
    SceneNode::addChild(node, first);
    SceneNode::addChild(node, second);
    SceneNode::markEnabled(first);
    SceneNode::markEnabled(second);

    // The first corner's x of every facet, in file order.
    auto firstCorners = [](const Export& e) {
        std::vector<float> out;
        // Skips the 84 bytes of header and count, and in each record the 12 bytes of the normal.
        for (std::size_t at = 84; at + 50 <= e.bytes.size(); at += 50)
            out.push_back(floatAt(e.bytes, at + 12));
        return out;
    };
    Export all = exportTo(&model, optionsWith(1));
    // Facets are written set by set, not in mesh order: faces 0 and 2 of the first set, then 1 and
    // 3 of the second.
    EXPECT_EQ(firstCorners(all), (std::vector<float>{0, 2, 1, 3}));
    second->setSelected(true);
    Export selected = exportTo(&model, optionsWith(1), "selected.stl", {0, 1});
    // The count in the header has to follow the filter: 2 facets, not the mesh's 4.
    EXPECT_EQ(selected.bytes.substr(80, 4), bytesOf({2, 0, 0, 0}));
    EXPECT_EQ(firstCorners(selected), (std::vector<float>{1, 3}));
    second->setFlag(SceneNode::Hidden, true);
    EXPECT_EQ(firstCorners(exportTo(&model, optionsWith(1), "visible.stl", {1, 0})), (std::vector<float>{0, 2}));
    second->setFlag(SceneNode::Hidden, false);

    // A fitting order orders the faces within each set; a stale one is ignored.
    auto& geometry = static_cast<MeshOf<float>*>(mesh)->geometry;
    MeshRecordRef<FaceOrder> order;
    ASSERT_TRUE(FaceOrder::create(geometry.meshRecords, order));
    for (std::uint32_t f : {3u, 2u, 1u, 0u})
        order->order.append(f);
    // The order 3, 2, 1, 0 is applied inside each set, and the sets keep their sequence: 2, 0 and
    // then 3, 1.
    EXPECT_EQ(firstCorners(exportTo(&model, optionsWith(1), "ordered.stl")), (std::vector<float>{2, 0, 3, 1}));
    // A fifth entry for four faces makes the order no longer fit the mesh, so the output returns
    // to the unordered sequence.
    order->order.append(0u);
    EXPECT_EQ(firstCorners(exportTo(&model, optionsWith(1), "stale.stl")), (std::vector<float>{0, 2, 1, 3}));

    // A mesh node may be the start node; a face-set node may not.
    Export fromMesh = exportTo(node, optionsWith(1), "mesh.stl");
    EXPECT_TRUE(fromMesh.ok);
    EXPECT_EQ(fromMesh.bytes.size(), 84u + 4 * 50);
    Export fromSet = exportTo(first, optionsWith(1), "set.stl");
    EXPECT_FALSE(fromSet.ok);
    // The start node is refused before the file is created and, unlike a failed open or write,
    // without a message.
    EXPECT_FALSE(fromSet.exists);
    EXPECT_TRUE(fromSet.messages.empty());
}

TEST(StlWriterTest, FailuresAreReported) {
    GroupNode root;
    addMesh(&root, kTriangle);
    // The directory does not exist, so the file cannot be opened; that is message 0, while a
    // failure during writing below is message 1.
    Export missingDir = exportTo(&root, optionsWith(1), "no/such/dir.stl");
    EXPECT_FALSE(missingDir.ok);
    EXPECT_EQ(missingDir.messages, (std::vector<LoggedMessage>{{makeMessageCode(kStlExportIndex, 0), 0}}));

    const SystemCalls saved = systemCalls;
    systemCalls.write = failingWrite;
    testing::internal::CaptureStderr();
    Export full = exportTo(&root, optionsWith(0), "full.stl");
    testing::internal::GetCapturedStderr();
    // Restored before the checks, so the failing write does not reach later tests.
    systemCalls = saved;
    EXPECT_FALSE(full.ok);
    EXPECT_EQ(full.messages, (std::vector<LoggedMessage>{{makeMessageCode(kStlExportIndex, 1), 0}}));
    EXPECT_STREQ(StlExporter::instance()->messageText(1), "cannot write output file: %1");

    Export noStart = exportTo(nullptr, optionsWith(1), "null.stl");
    EXPECT_FALSE(noStart.ok);
    EXPECT_FALSE(noStart.exists);
}

// The facets of a binary file as position triples.
std::vector<std::array<float, 9>> facetsOf(const std::string& bytes) {
    std::vector<std::array<float, 9>> out;
    for (std::size_t at = 84; at + 50 <= bytes.size(); at += 50) {
        std::array<float, 9> c{};
        for (int i = 0; i < 9; ++i)
            c[i] = floatAt(bytes, at + 12 + 4 * i);
        out.push_back(c);
    }
    return out;
}

// Replaces indices by corner positions, so the numbering that welding gives drops out and the
// result compares directly with the facets of a file. The cast back to float is exact for a single
// precision mesh, whose values were only widened.
std::vector<std::array<float, 9>> facetsOf(const StlRun& run) {
    std::vector<std::array<float, 9>> out;
    for (const auto& f : run.faces) {
        std::array<float, 9> c{};
        for (int k = 0; k < 3; ++k) {
            for (int i = 0; i < 3; ++i)
                c[3 * k + i] = float(run.positions[f[k]][i]);
        }
        out.push_back(c);
    }
    return out;
}

TEST(StlWriterTest, WrittenFilesReadBack) {
    // A UV sphere with its texture seam, as the OBJ reader builds it.
    const std::string obj = stlTempDir() + "/sphere.obj";
    std::FILE* out = std::fopen(obj.c_str(), "wb");
    ASSERT_TRUE(out);
    ASSERT_TRUE(decimora_test::writeSphereObj(out, 9, 14));
    // Closing flushes the buffered text; the import below would otherwise see an incomplete file.
    std::fclose(out);
    MessageLog log;
    log.initForImport();
    SceneNode* sphere = FormatRegistry::importFile(log, nullptr, widen(obj).c_str(), 1, 0);
    ASSERT_TRUE(sphere);

    Export binary = exportTo(sphere, optionsWith(1), "sphere.stl");
    ASSERT_TRUE(binary.ok);
    const auto written = facetsOf(binary.bytes);
    ASSERT_EQ(written.size(), decimora_test::sphereFaceCount(9, 14));
    StlRun back = readBytes(binary.bytes, "back.stl");
    EXPECT_TRUE(back.messages.empty());
    // Reading must keep the number of facets, their order, their winding and each coordinate bit
    // for bit.
    EXPECT_EQ(facetsOf(back), written);
    SceneNode* reread = nullptr;
    {
        // This log ends with the block, before the model is exported again, so only the model
        // itself is carried on.
        MessageLog again;
        again.initForImport();
        reread = FormatRegistry::importFile(again, nullptr, widen(stlTempDir() + "/back.stl").c_str(), 1, 0);
    }
    ASSERT_TRUE(reread);
    // Equal bytes cover the normals too: the welded mesh must give the same ones as the sphere
    // with its seam.
    EXPECT_EQ(exportTo(reread, optionsWith(1), "rewritten.stl").bytes, binary.bytes);
    delete reread;

    // ASCII reads back as the printed numbers.
    Export ascii = exportTo(sphere, optionsWith(0), "sphere_ascii.stl");
    StlRun printed = readBytes(ascii.bytes, "back_ascii.stl");
    EXPECT_TRUE(printed.messages.empty());
    // Seven digits do not always bring a float back exactly, so the original values cannot be
    // expected. Each one is printed and parsed in the same way first, and the facets must match
    // those rounded numbers.
    auto expected = written;
    for (auto& c : expected) {
        for (float& v : c) {
            char buffer[32];
            // to_chars writes no terminating zero, which strtof needs, so one is set at the end
            // pointer; seven digits with sign and exponent leave ample room for it in 32 bytes.
            const auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, 7);
            *r.ptr = 0;
            v = std::strtof(buffer, nullptr);
        }
    }
    EXPECT_EQ(facetsOf(printed), expected);
    delete sphere;
}

}  // namespace
