/*
 * Moves the preferences between the settings store and memory. loadOptions reads into fresh
 * records, with defaults and range limits, and only at the end copies them over the caller's
 * Options and the shared option records of the OBJ, PLY and STL classes; saveOptions writes from
 * those same places. The two must agree on groups, key names and encodings, so a change in one
 * needs its match in the other. The overloads without a store open the program's own and pass it
 * on.
 */
#include "app/options.h"

#include <QSettings>
#include <bit>
#include <cmath>

#include "formats/obj_exporter.h"
#include "formats/obj_importer.h"
#include "formats/ply_exporter.h"
#include "formats/stl_exporter.h"

// Returns a reference to a member of options, so the result must not outlive that record. For the
// post-import set it is the JoinOptions base part.
const JoinOptions& joinThresholds(const Options& options, bool usePostImportOptions) {
    return usePostImportOptions ? options.postImport : options.joining;
}

// With the defaults the limit is 30 degrees; with the flag off it is -1, while the 30 stays in the
// record for later. A limit of 0 is a real angle, not the off state.
float joinNormalAngleLimit(const JoinOptions& thresholds) {
    return thresholds.dontJoinVerticesWithCloseNormals ? thresholds.dontJoinVerticesNormalsThreshold : -1.0f;
}

// Each call makes a new QSettings object, which the caller owns.
std::unique_ptr<QSettings> openSettingsStore() {
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Orvelan"),
                                       QStringLiteral("Decimora"));
}

// Other values are not rounded to the nearest choice: 29 reads 7, and so do 0 and negative
// numbers.
std::int32_t updateIntervalDays(std::int32_t stored) {
    return stored == 1 || stored == 7 || stored == 30 ? stored : 7;
}

namespace {

// Reads of one value with its default; a value that does not convert reads 0.
bool readBool(QSettings& s, const char* key, bool fallback) {
    // The fallback serves only a missing key. Qt reads stored text as false when it is empty, "0"
    // or "false", and as true otherwise.
    return s.value(QLatin1String(key), fallback).toBool();
}

std::int32_t readInt(QSettings& s, const char* key, std::int32_t fallback, std::int32_t lo, std::int32_t hi) {
    // Read wide, so that a huge number clamps instead of failing to convert.
    const qlonglong v = s.value(QLatin1String(key), fallback).toLongLong();
    // With limits 1 and 9, a stored 12 gives 9. Text that is no number reads 0 and so gives 1, the
    // lower limit, not the fallback.
    return v < lo ? lo : (v > hi ? hi : std::int32_t(v));
}

// A float kept as the signed integer of its bit pattern. A pattern that
// is NaN takes the default; infinities clamp like any other value.
float readFloatBits(QSettings& s, const char* key, float fallback, float lo, float hi) {
    // The fallback passes through the same bit cast as a stored value, so both decode alike. A
    // decimal such as 0.5 typed into the store is not an integer; it reads 0 and ends at the lower
    // limit.
    const std::int32_t bits = s.value(QLatin1String(key), std::bit_cast<std::int32_t>(fallback)).toInt();
    const float v = std::bit_cast<float>(bits);
    // This test must come before the clamp: comparisons with NaN are false, so the clamp would let
    // it through.
    if (std::isnan(v))
        return fallback;
    return v > hi ? hi : (v < lo ? lo : v);
}

// The integer keeps the float exactly, with no decimal rounding: 1.0 is stored as 1065353216.
void writeFloatBits(QSettings& s, const char* key, float value) {
    s.setValue(QLatin1String(key), std::bit_cast<std::int32_t>(value));
}

std::uint32_t colorValue(OptionColor c) {
    // Red is the lowest byte and the top byte is always 255. The default vertex colour 115, 76, 50
    // becomes 0xFF324C73.
    return 0xFF000000u | std::uint32_t(c.blue) << 16 | std::uint32_t(c.green) << 8 | c.red;
}

OptionColor readColor(QSettings& s, const char* key, OptionColor fallback) {
    // Read as unsigned, because the full top byte puts the value beyond a signed 32-bit integer.
    // The casts below keep one byte each, and the top byte is dropped.
    const std::uint32_t v = s.value(QLatin1String(key), colorValue(fallback)).toUInt();
    return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16)};
}

// Works in whatever group the caller has opened, which lets the joining and post-import sets share
// the same key names and defaults.
void readJoinThresholds(QSettings& s, JoinOptions& j) {
    const JoinOptions d;
    j.joinVerticesThreshold = readFloatBits(s, "joinVerticesThreshold", d.joinVerticesThreshold, 0.0f, 1.0f);
    j.dontJoinVerticesNormalsThreshold =
        readFloatBits(s, "dontJoinVerticesNormalsThreshold", d.dontJoinVerticesNormalsThreshold, 0.0f, 90.0f);
    j.dontJoinVerticesWithCloseNormals =
        readBool(s, "dontJoinVerticesWithCloseNormals", d.dontJoinVerticesWithCloseNormals);
    j.joinNormalsThreshold = readFloatBits(s, "joinNormalsThreshold", d.joinNormalsThreshold, 0.0f, 180.0f);
    j.joinUVsThreshold = readFloatBits(s, "joinUVsThreshold", d.joinUVsThreshold, 0.0f, 0.01f);
}

// Writes the values as they are; one outside its range is brought back into it by the next load.
void writeJoinThresholds(QSettings& s, const JoinOptions& j) {
    writeFloatBits(s, "joinVerticesThreshold", j.joinVerticesThreshold);
    writeFloatBits(s, "dontJoinVerticesNormalsThreshold", j.dontJoinVerticesNormalsThreshold);
    s.setValue("dontJoinVerticesWithCloseNormals", j.dontJoinVerticesWithCloseNormals);
    writeFloatBits(s, "joinNormalsThreshold", j.joinNormalsThreshold);
    writeFloatBits(s, "joinUVsThreshold", j.joinUVsThreshold);
}

}  // namespace

void loadOptions(QSettings& s, Options& options) {
    const Options d;
    // Filled in place of the caller's record, which stays unchanged until the assignment near the
    // end.
    Options o;
    ObjExportOptions objExport;
    // The format records start from their defaults, not from the values now in use, so a missing
    // key resets its option.
    ObjExportOptions::setDefaults(objExport);
    PlyExportOptions plyExport;
    PlyExportOptions::setDefaults(plyExport);
    StlExportOptions stlExport;
    StlExportOptions::setDefaults(stlExport);
    ObjImportOptions objImport;
    ObjImportOptions::setDefaults(objImport);

    // Groups nest, so the first key below is options/joining/joinVerticesThreshold. Each
    // beginGroup needs its endGroup, or the keys that follow land in the wrong place.
    s.beginGroup("options");
    s.beginGroup("joining");
    readJoinThresholds(s, o.joining);
    s.endGroup();

    s.beginGroup("postImport");
    readJoinThresholds(s, o.postImport);
    // Read wide and limited before the conversion to unsigned: -5 becomes 0 instead of wrapping to
    // a huge count, and 20000000 becomes 10000000.
    const qlonglong maxTriangles =
        s.value("simplifyMaxTriangles", d.postImport.simplifyMaxTriangles).toLongLong();
    o.postImport.simplifyMaxTriangles =
        maxTriangles < 0 ? 0u : (maxTriangles > 10000000 ? 10000000u : std::uint32_t(maxTriangles));
    o.postImport.applyPostImport = readBool(s, "applyPostImport", d.postImport.applyPostImport);
    o.postImport.joinVertices = readBool(s, "joinVertices", d.postImport.joinVertices);
    o.postImport.joinNormals = readBool(s, "joinNormals", d.postImport.joinNormals);
    o.postImport.joinUVs = readBool(s, "joinUVs", d.postImport.joinUVs);
    o.postImport.simplify = readBool(s, "simplify", d.postImport.simplify);
    s.endGroup();

    s.beginGroup("export");
    o.exportOptions.vCacheOptimize = readBool(s, "vCacheOptimize", d.exportOptions.vCacheOptimize);
    o.exportOptions.vCacheForTriStrips = readBool(s, "vCacheForTriStrips", d.exportOptions.vCacheForTriStrips);
    // Free text without a range: a missing key gives the default suffix, while a stored empty one
    // stays empty.
    o.exportOptions.saveSuffix = s.value("saveSuffix", d.exportOptions.saveSuffix).toString();
    s.endGroup();

    s.beginGroup("exportOBJ");
    objExport.saveUVs = readBool(s, "saveUVs", objExport.saveUVs);
    objExport.saveNormals = readBool(s, "saveNormals", objExport.saveNormals);
    objExport.saveNormalsIfOrg = readBool(s, "saveNormalsIfOrg", objExport.saveNormalsIfOrg);
    objExport.saveNotConnectedVertices = readBool(s, "saveNotConnectedVertices", objExport.saveNotConnectedVertices);
    objExport.duplicateVertexAttribs = readBool(s, "duplicateVertexAttribs", objExport.duplicateVertexAttribs);
    s.endGroup();

    s.beginGroup("exportPLY");
    plyExport.saveNormals = readBool(s, "saveNormals", plyExport.saveNormals);
    plyExport.binary = readBool(s, "binary", plyExport.binary);
    // The limits apply before the narrowing to 8 bits: a stored 256 gives 2, where narrowing first
    // would wrap it to 0.
    plyExport.vertexIndexType = std::uint8_t(readInt(s, "vertexIndexType", plyExport.vertexIndexType, 0, 2));
    s.endGroup();

    s.beginGroup("exportSTL");
    stlExport.saveNormals = readBool(s, "saveNormals", stlExport.saveNormals);
    stlExport.binary = readBool(s, "binary", stlExport.binary);
    s.endGroup();

    s.beginGroup("importOBJ");
    objImport.buildHierarchy = readBool(s, "buildHierarchy", objImport.buildHierarchy);
    s.endGroup();

    s.beginGroup("display");
    DisplayOptions& v = o.display;
    v.vertexColor = readColor(s, "vertexColor", d.display.vertexColor);
    v.edgeColor = readColor(s, "edgeColor", d.display.edgeColor);
    v.faceColor = readColor(s, "faceColor", d.display.faceColor);
    v.backColor = readColor(s, "backColor", d.display.backColor);
    v.selectionColor = readColor(s, "selectionColor", d.display.selectionColor);
    v.vertexSize = readInt(s, "vertexSize", d.display.vertexSize, 1, 9);
    v.edgeWidth = readInt(s, "edgeWidth", d.display.edgeWidth, 1, 9);
    v.boundaryWidth = std::uint8_t(readInt(s, "boundaryWidth", d.display.boundaryWidth, 1, 9));
    v.selectionWidth = readInt(s, "selectionWidth", d.display.selectionWidth, 1, 9);
    v.fpsToFast = std::uint8_t(readInt(s, "fpsToFast", d.display.fpsToFast, 1, 60));
    v.megaTriToLiteViz = readFloatBits(s, "megaTriToLiteViz", d.display.megaTriToLiteViz, 0.1f, 999.9f);
    v.iconSize = std::uint8_t(readInt(s, "iconSize", d.display.iconSize, 0, 2));
    s.endGroup();

    s.beginGroup("Units");
    // The lowest index accepted is 1, so a stored 0 or unreadable text gives 1, and 9 gives 8.
    o.Units.working = readInt(s, "working", d.Units.working, 1, 8);
    o.Units.import = readInt(s, "import", d.Units.import, 1, 8);
    o.Units.askOnImport = readBool(s, "askOnImport", d.Units.askOnImport);
    o.Units.assignOnImport = readBool(s, "assignOnImport", d.Units.assignOnImport);
    s.endGroup();

    // The fallback here is the caller's present value, not the default, so a missing key leaves
    // the precision as it is. The key lies directly in "options", after the inner groups are
    // closed.
    o.doublePrecision = readBool(s, "doublePrecision", options.doublePrecision);
    s.endGroup();

    // What the store does not hold stays as it was.
    o.updater = options.updater;
    // In the fresh record this pointer is null; without the copy, the assignment below would cut
    // the options off from the mapping.
    o.mouseMapping = options.mouseMapping;
    // Assigns into the existing record, so pointers to it or its members, like the one the update
    // check is given, stay valid.
    options = o;
    *ObjExporter::options() = objExport;
    *PlyExporter::options() = plyExport;
    *StlExporter::options() = stlExport;
    *ObjImporter::options() = objImport;
}

// The format options come from the shared records, not from the argument. The updater settings and
// the mouse mapping are not written here.
void saveOptions(QSettings& s, const Options& o) {
    const ObjExportOptions& objExport = *ObjExporter::options();
    const PlyExportOptions& plyExport = *PlyExporter::options();
    const StlExportOptions& stlExport = *StlExporter::options();
    const ObjImportOptions& objImport = *ObjImporter::options();

    s.beginGroup("options");
    s.beginGroup("joining");
    writeJoinThresholds(s, o.joining);
    s.endGroup();

    s.beginGroup("postImport");
    writeJoinThresholds(s, o.postImport);
    s.setValue("simplifyMaxTriangles", o.postImport.simplifyMaxTriangles);
    s.setValue("applyPostImport", o.postImport.applyPostImport);
    s.setValue("joinVertices", o.postImport.joinVertices);
    s.setValue("joinNormals", o.postImport.joinNormals);
    s.setValue("joinUVs", o.postImport.joinUVs);
    s.setValue("simplify", o.postImport.simplify);
    s.endGroup();

    s.beginGroup("export");
    s.setValue("vCacheOptimize", o.exportOptions.vCacheOptimize);
    s.setValue("vCacheForTriStrips", o.exportOptions.vCacheForTriStrips);
    s.setValue("saveSuffix", o.exportOptions.saveSuffix);
    s.endGroup();

    s.beginGroup("exportOBJ");
    // The comparison makes a bool of the flag, so the store gets the form that readBool expects.
    s.setValue("saveUVs", objExport.saveUVs != 0);
    s.setValue("saveNormals", objExport.saveNormals != 0);
    s.setValue("saveNormalsIfOrg", objExport.saveNormalsIfOrg != 0);
    s.setValue("saveNotConnectedVertices", objExport.saveNotConnectedVertices != 0);
    s.setValue("duplicateVertexAttribs", objExport.duplicateVertexAttribs != 0);
    s.endGroup();

    s.beginGroup("exportPLY");
    s.setValue("saveNormals", plyExport.saveNormals != 0);
    s.setValue("binary", plyExport.binary != 0);
    // Widened to int, since an 8-bit integer is a character type in C++ and the store should hold
    // a plain number.
    s.setValue("vertexIndexType", int(plyExport.vertexIndexType));
    s.endGroup();

    s.beginGroup("exportSTL");
    s.setValue("saveNormals", stlExport.saveNormals != 0);
    s.setValue("binary", stlExport.binary != 0);
    s.endGroup();

    s.beginGroup("importOBJ");
    s.setValue("buildHierarchy", objImport.buildHierarchy != 0);
    s.endGroup();

    s.beginGroup("display");
    const DisplayOptions& v = o.display;
    // Colours go out as one unsigned number each, the form that readColor takes apart.
    s.setValue("vertexColor", colorValue(v.vertexColor));
    s.setValue("edgeColor", colorValue(v.edgeColor));
    s.setValue("faceColor", colorValue(v.faceColor));
    s.setValue("backColor", colorValue(v.backColor));
    s.setValue("selectionColor", colorValue(v.selectionColor));
    s.setValue("vertexSize", v.vertexSize);
    s.setValue("edgeWidth", v.edgeWidth);
    s.setValue("boundaryWidth", int(v.boundaryWidth));
    s.setValue("selectionWidth", v.selectionWidth);
    s.setValue("fpsToFast", int(v.fpsToFast));
    // Goes through the bit pattern like the thresholds: the default 2.5 is stored as 1075838976.
    writeFloatBits(s, "megaTriToLiteViz", v.megaTriToLiteViz);
    s.setValue("iconSize", int(v.iconSize));
    s.endGroup();

    s.beginGroup("Units");
    s.setValue("working", o.Units.working);
    s.setValue("import", o.Units.import);
    s.setValue("askOnImport", o.Units.askOnImport);
    s.setValue("assignOnImport", o.Units.assignOnImport);
    s.endGroup();

    // Written once the inner groups are closed, so that it lies where loadOptions looks for it.
    s.setValue("doublePrecision", o.doublePrecision);
    s.endGroup();
}

void loadOptions(Options& options) {
    std::unique_ptr<QSettings> store = openSettingsStore();
    loadOptions(*store, options);
}

void saveOptions(const Options& options) {
    std::unique_ptr<QSettings> store = openSettingsStore();
    saveOptions(*store, options);
    // Writes the changes out now and does not leave it to the destruction of the store object.
    store->sync();
}
