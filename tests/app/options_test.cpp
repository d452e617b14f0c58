/*
 * These tests drive loadOptions and saveOptions against an INI file in a temporary folder and
 * check what comes back. One load has two results: an Options object, and the process-wide records
 * that the exporters and the OBJ importer hand out through options(). Because those records
 * outlive a test, the fixture resets the OBJ and PLY ones around each test, and the STL test
 * resets its own. A test either plants raw values with put() and reads them through loaded(), or
 * saves a filled Options and loads it again. Two small tests stand apart and check the update
 * interval and the place of the real settings file.
 */
#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>
#include <bit>
#include <cstring>

#include "app/options.h"
#include "formats/obj_exporter.h"
#include "formats/obj_importer.h"
#include "formats/ply_exporter.h"
#include "formats/stl_exporter.h"

namespace {

// A store of its own per test, in the INI form the program writes.
class OptionsStore : public ::testing::Test {
protected:
    // Each record is passed to its own setDefaults, which overwrites it in place. If the temporary
    // folder could not be made, the assertion ends the set-up and the test body does not run.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ObjExporter::options()->setDefaults(*ObjExporter::options());
        PlyExporter::options()->setDefaults(*PlyExporter::options());
        ObjImporter::options()->setDefaults(*ObjImporter::options());
    }
    // The same reset runs afterwards, so values that a test loaded or assigned do not leak into
    // the next test of the process.
    void TearDown() override { SetUp(); }
    // With no earlier put() the file does not exist and QSettings acts as an empty store, which is
    // how the defaults are read. The call also refills the exporter and importer records, so some
    // tests use it for that effect alone.
    Options loaded() {
        QSettings s(dir.filePath("Decimora.conf"), QSettings::IniFormat);
        Options o;
        loadOptions(s, o);
        return o;
    }
    // A key such as "display/vertexSize" lands under "options/display/vertexSize". The local
    // QSettings is destroyed on return, which writes the value out before loaded() opens the file.
    void put(const char* key, const QVariant& value) {
        QSettings s(dir.filePath("Decimora.conf"), QSettings::IniFormat);
        s.setValue(QLatin1String("options/") + QLatin1String(key), value);
    }
    QTemporaryDir dir;
};

std::uint32_t bits(float f) {
    return std::bit_cast<std::uint32_t>(f);
}

}  // namespace

TEST_F(OptionsStore, FreshStoreGivesTheDefaults) {
    const Options o = loaded();
    // The expected numbers are float bit patterns: 953267991 is 1e-4, 1106247680 is 30 and
    // 1110704128 is 45.
    EXPECT_EQ(bits(o.joining.joinVerticesThreshold), 953267991u);
    EXPECT_EQ(bits(o.joining.dontJoinVerticesNormalsThreshold), 1106247680u);
    EXPECT_EQ(bits(o.joining.joinNormalsThreshold), 1110704128u);
    EXPECT_EQ(bits(o.postImport.joinUVsThreshold), 953267991u);
    EXPECT_TRUE(o.joining.dontJoinVerticesWithCloseNormals);
    EXPECT_TRUE(o.postImport.applyPostImport && o.postImport.joinVertices && o.postImport.joinNormals &&
                o.postImport.joinUVs);
    EXPECT_FALSE(o.postImport.simplify);
    EXPECT_EQ(o.postImport.simplifyMaxTriangles, 300000u);
    EXPECT_EQ(o.exportOptions.saveSuffix, "_Reduced");
    EXPECT_FALSE(o.exportOptions.vCacheOptimize || o.exportOptions.vCacheForTriStrips);
    EXPECT_EQ(o.display.vertexColor, (OptionColor{115, 76, 50}));
    EXPECT_EQ(o.display.edgeColor, (OptionColor{64, 64, 64}));
    EXPECT_EQ(o.display.faceColor, (OptionColor{192, 192, 192}));
    EXPECT_EQ(o.display.backColor, (OptionColor{80, 255, 192}));
    EXPECT_EQ(o.display.selectionColor, (OptionColor{0, 170, 255}));
    EXPECT_EQ(o.display.vertexSize, 3);
    EXPECT_EQ(o.display.edgeWidth, 1);
    EXPECT_EQ(o.display.selectionWidth, 1);
    EXPECT_EQ(o.display.boundaryWidth, 2);
    EXPECT_EQ(o.display.fpsToFast, 15);
    // 1075838976 is the bit pattern of 2.5.
    EXPECT_EQ(bits(o.display.megaTriToLiteViz), 1075838976u);
    EXPECT_EQ(o.display.iconSize, 1);
    EXPECT_EQ(o.Units.working, 2);
    EXPECT_EQ(o.Units.import, 2);
    EXPECT_FALSE(o.Units.assignOnImport || o.Units.askOnImport);
    EXPECT_TRUE(o.updater.check);
    EXPECT_EQ(o.updater.nDays, 7);
    EXPECT_FALSE(o.doublePrecision);
    EXPECT_EQ(o.mouseMapping, nullptr);
    const ObjExportOptions& obj = *ObjExporter::options();
    // The record is compared as raw bytes, so this also fixes the order of its fields and their
    // size of one byte. The length is given because the literal contains zero bytes.
    EXPECT_EQ(std::memcmp(&obj, "\1\1\1\0\1\0", 6), 0);
    EXPECT_EQ(PlyExporter::options()->binary, 1);
    EXPECT_EQ(ObjImporter::options()->buildHierarchy, 1);
}

// Thresholds are stored as integers holding the bits of a float, so 1065353216 stands for 1.0. A
// value out of range moves to the nearer limit, while a NaN has no order against the limits and
// gives the default.
TEST_F(OptionsStore, StoredValuesAreConvertedAndClamped) {
    struct Case {
        const char* key;
        QVariant stored;
    };
    const Case cases[] = {
        {"joining/joinVerticesThreshold", 1065353216},             // 1.0
        {"postImport/joinVerticesThreshold", 1073741824},          // 2.0
        {"joining/joinNormalsThreshold", 2143289344},              // NaN
        {"joining/joinUVsThreshold", int(0x7F800000)},             // +infinity
        {"joining/dontJoinVerticesNormalsThreshold", int(0xFF800000)},  // -infinity
        {"postImport/simplifyMaxTriangles", 20000000},
        {"Units/working", 0},
        {"Units/import", 12},
        {"display/vertexSize", "abc"},
        {"display/edgeWidth", "99999999999"},
        {"display/fpsToFast", -4},
        {"exportPLY/vertexIndexType", 5},
        {"display/vertexColor", 0xFF324C73u},
        {"display/edgeColor", 0x00324C73u},
    };
    for (const Case& c : cases)
        put(c.key, c.stored);
    const Options o = loaded();
    // The stored 1.0 passes unchanged, while 2.0 in the field of the same name under postImport is
    // cut to 1.0.
    EXPECT_EQ(o.joining.joinVerticesThreshold, 1.0f);
    EXPECT_EQ(o.postImport.joinVerticesThreshold, 1.0f);
    // The NaN becomes this field's default of 45; the two infinities below end at finite values,
    // 0.01 and 0.
    EXPECT_EQ(bits(o.joining.joinNormalsThreshold), bits(45.0f));
    EXPECT_EQ(o.joining.joinUVsThreshold, 0.01f);
    EXPECT_EQ(o.joining.dontJoinVerticesNormalsThreshold, 0.0f);
    EXPECT_EQ(o.postImport.simplifyMaxTriangles, 10000000u);
    EXPECT_EQ(o.Units.working, 1);
    EXPECT_EQ(o.Units.import, 8);
    // "abc" is no number and ends at the lower limit 1. "99999999999" does not fit an int, yet it
    // must give the upper limit 9, so a failed conversion cannot simply count as zero.
    EXPECT_EQ(o.display.vertexSize, 1);
    EXPECT_EQ(o.display.edgeWidth, 9);
    EXPECT_EQ(o.display.fpsToFast, 1);
    EXPECT_EQ(PlyExporter::options()->vertexIndexType, 2);
    // The lowest byte is red: 0xFF324C73 splits into 0x73 = 115, 0x4C = 76 and 0x32 = 50. The top
    // byte has no effect, as the edge colour with 0x00 there reads the same.
    EXPECT_EQ(o.display.vertexColor, (OptionColor{115, 76, 50}));
    EXPECT_EQ(o.display.edgeColor, (OptionColor{115, 76, 50}));
}

// The fallback for NaN belongs to the field: here it is 1e-4, where joinNormalsThreshold gives 45.
TEST_F(OptionsStore, NaNBitsOfTheJoinThresholdReadTheDefault) {
    put("joining/joinVerticesThreshold", 2143289344);
    EXPECT_EQ(loaded().joining.joinVerticesThreshold, 1e-4f);
}

// Unlisted values are not moved to the nearest choice but fall back to 7, so 0 and -1 give 7
// rather than 1.
TEST(UpdateInterval, OnlyOneSevenOrThirtyDays) {
    const std::pair<int, int> cases[] = {{1, 1}, {7, 7}, {30, 30}, {14, 7}, {0, 7}, {-1, 7}};
    for (const auto& [stored, days] : cases)
        EXPECT_EQ(updateIntervalDays(stored), days) << stored;
}

TEST_F(OptionsStore, SaveThenLoadGivesEveryFieldBack) {
    Options o;
    o.joining = {0.5f, 12.25f, 100.125f, 0.003f, false};
    // The cast assigns just the join settings inherited from JoinOptions and leaves the
    // post-import switches as they were.
    static_cast<JoinOptions&>(o.postImport) = {0.0f, 90.0f, 180.0f, 0.0f, true};
    o.postImport.applyPostImport = false;
    o.postImport.joinNormals = false;
    o.postImport.simplify = true;
    o.postImport.simplifyMaxTriangles = 1234567;
    // The non-ASCII letter checks that the suffix survives the text encoding of the file.
    o.exportOptions = {QStringLiteral("_Lite ü"), true, true};
    o.display.vertexColor = {1, 2, 3};
    o.display.edgeColor = {250, 251, 252};
    o.display.faceColor = {0, 0, 0};
    o.display.backColor = {255, 255, 255};
    o.display.selectionColor = {9, 8, 7};
    o.display.vertexSize = 9;
    o.display.edgeWidth = 4;
    o.display.selectionWidth = 5;
    // 0.1 has no exact binary form, so the bit comparison further down would show any rounding on
    // the way through the file.
    o.display.megaTriToLiteViz = 0.1f;
    o.display.boundaryWidth = 7;
    o.display.fpsToFast = 60;
    o.display.iconSize = 2;
    o.Units = {8, 1, true, true};
    o.doublePrecision = true;
    ObjExporter::options()->saveNormalsIfOrg = 0;
    ObjExporter::options()->duplicateVertexAttribs = 1;
    PlyExporter::options()->vertexIndexType = 1;
    PlyExporter::options()->saveNormals = 1;
    PlyExporter::options()->binary = 0;
    ObjImporter::options()->buildHierarchy = 0;
    {
        // The scope ends the store's life, so the values are in the file before it is opened
        // again.
        QSettings s(dir.filePath("Decimora.conf"), QSettings::IniFormat);
        saveOptions(s, o);
    }
    {
        QSettings s(dir.filePath("Decimora.conf"), QSettings::IniFormat);
        // The raw keys are checked too, because a save and a load that were wrong in the same way
        // would still agree. A colour {1, 2, 3} is stored as 0xFF030201, with red lowest and the
        // top byte set.
        EXPECT_EQ(s.value("options/joining/joinVerticesThreshold").toInt(), std::bit_cast<int>(0.5f));
        EXPECT_EQ(s.value("options/display/vertexColor").toUInt(), 0xFF030201u);
        EXPECT_TRUE(s.value("options/doublePrecision").toBool());
    }
    // Without this reset the record checks at the end would pass on the values assigned above,
    // even if loading did nothing.
    ObjExporter::options()->setDefaults(*ObjExporter::options());
    PlyExporter::options()->setDefaults(*PlyExporter::options());
    ObjImporter::options()->setDefaults(*ObjImporter::options());
    Options back = loaded();
    auto same = [](const JoinOptions& a, const JoinOptions& b) {
        return bits(a.joinVerticesThreshold) == bits(b.joinVerticesThreshold) &&
               bits(a.dontJoinVerticesNormalsThreshold) == bits(b.dontJoinVerticesNormalsThreshold) &&
               bits(a.joinNormalsThreshold) == bits(b.joinNormalsThreshold) &&
               bits(a.joinUVsThreshold) == bits(b.joinUVsThreshold) &&
               a.dontJoinVerticesWithCloseNormals == b.dontJoinVerticesWithCloseNormals;
    };
    EXPECT_TRUE(same(back.joining, o.joining));
    EXPECT_TRUE(same(back.postImport, o.postImport));
    EXPECT_EQ(back.postImport.applyPostImport, false);
    EXPECT_EQ(back.postImport.joinVertices, true);
    EXPECT_EQ(back.postImport.joinNormals, false);
    EXPECT_EQ(back.postImport.simplify, true);
    EXPECT_EQ(back.postImport.simplifyMaxTriangles, 1234567u);
    EXPECT_EQ(back.exportOptions.saveSuffix, o.exportOptions.saveSuffix);
    EXPECT_TRUE(back.exportOptions.vCacheOptimize && back.exportOptions.vCacheForTriStrips);
    EXPECT_EQ(back.display.vertexColor, o.display.vertexColor);
    EXPECT_EQ(back.display.edgeColor, o.display.edgeColor);
    EXPECT_EQ(back.display.faceColor, o.display.faceColor);
    EXPECT_EQ(back.display.backColor, o.display.backColor);
    EXPECT_EQ(back.display.selectionColor, o.display.selectionColor);
    EXPECT_EQ(back.display.vertexSize, 9);
    EXPECT_EQ(back.display.edgeWidth, 4);
    EXPECT_EQ(back.display.selectionWidth, 5);
    EXPECT_EQ(bits(back.display.megaTriToLiteViz), bits(0.1f));
    EXPECT_EQ(back.display.boundaryWidth, 7);
    EXPECT_EQ(back.display.fpsToFast, 60);
    EXPECT_EQ(back.display.iconSize, 2);
    EXPECT_EQ(back.Units.working, 8);
    EXPECT_EQ(back.Units.import, 1);
    EXPECT_TRUE(back.Units.assignOnImport && back.Units.askOnImport);
    EXPECT_TRUE(back.doublePrecision);
    // Against the default bytes 1 1 1 0 1 0, the third and sixth have changed, matching
    // saveNormalsIfOrg = 0 and duplicateVertexAttribs = 1.
    EXPECT_EQ(std::memcmp(ObjExporter::options(), "\1\1\0\0\1\1", 6), 0);
    EXPECT_EQ(PlyExporter::options()->vertexIndexType, 1);
    EXPECT_EQ(PlyExporter::options()->saveNormals, 1);
    EXPECT_EQ(PlyExporter::options()->binary, 0);
    EXPECT_EQ(ObjImporter::options()->buildHierarchy, 0);
}

// Only the path is examined; the test stores nothing there.
TEST(SettingsStore, IsTheProgramsIniFile) {
    const auto store = openSettingsStore();
    EXPECT_TRUE(store->fileName().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")));
    EXPECT_TRUE(store->fileName().endsWith("Orvelan/Decimora.conf")) << store->fileName().toStdString();
}

TEST_F(OptionsStore, StlWriterRecordIsKept) {
    StlExportOptions::setDefaults(*StlExporter::options());
    EXPECT_EQ(std::memcmp(StlExporter::options(), "\1\1", 2), 0);
    // One value is stored as a bool and the other as text; both must load as 0.
    put("exportSTL/binary", false);
    put("exportSTL/saveNormals", "false");
    loaded();
    EXPECT_EQ(std::memcmp(StlExporter::options(), "\0\0", 2), 0);
    {
        // A second file keeps the values planted above out of the check. The Options passed in is
        // a default one, so the 1 and 0 that are saved must come from the exporter's record:
        // binary was just set, and saveNormals is still 0 from the load.
        QSettings s(dir.filePath("Other.conf"), QSettings::IniFormat);
        StlExporter::options()->binary = 1;
        saveOptions(s, Options{});
        EXPECT_TRUE(s.value("options/exportSTL/binary").toBool());
        EXPECT_FALSE(s.value("options/exportSTL/saveNormals").toBool());
    }
    StlExportOptions::setDefaults(*StlExporter::options());
}
