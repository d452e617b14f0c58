// The program's preferences record and its persistence in the settings store
// (group "options"; the updater and the level-of-detail panel keep groups of
// their own). Floats are stored as the integers of their bit patterns and
// colours as 0xAABBGGRR; every value read is clamped to its range.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>

class MouseMapping;
class QSettings;

struct OptionColor {
    std::uint8_t red, green, blue;
    bool operator==(const OptionColor&) const = default;
};

struct JoinOptions {
    float joinVerticesThreshold = 1e-4f;  // percent of the model size
    float dontJoinVerticesNormalsThreshold = 30.0f;  // degrees
    float joinNormalsThreshold = 45.0f;  // degrees
    float joinUVsThreshold = 1e-4f;  // texture-coordinate units
    bool dontJoinVerticesWithCloseNormals = true;
};

struct PostImportOptions : JoinOptions {
    bool applyPostImport = true;
    bool joinVertices = true;
    bool joinNormals = true;
    bool joinUVs = true;
    bool simplify = false;
    std::uint32_t simplifyMaxTriangles = 300000;
};

struct ExportOptions {
    QString saveSuffix = QStringLiteral("_Reduced");
    bool vCacheOptimize = false;
    bool vCacheForTriStrips = false;
};

struct DisplayOptions {
    OptionColor vertexColor{115, 76, 50};
    OptionColor edgeColor{64, 64, 64};
    OptionColor faceColor{192, 192, 192};
    OptionColor backColor{80, 255, 192};
    OptionColor selectionColor{0, 170, 255};
    std::int32_t vertexSize = 3;
    std::int32_t edgeWidth = 1;
    std::int32_t selectionWidth = 1;
    float megaTriToLiteViz = 2.5f;  // millions of triangles
    std::uint8_t boundaryWidth = 2;
    std::uint8_t fpsToFast = 15;
    std::uint8_t iconSize = 1;  // 0 small, 1 medium, 2 large
};

struct UnitsOptions {
    // Indexes into the table of length units.
    std::int32_t working = 2;
    std::int32_t import = 2;
    bool assignOnImport = false;
    bool askOnImport = false;
};

// Kept here, persisted by the update check in its own group.
struct UpdaterSettings {
    bool check = true;
    std::int32_t nDays = 7;
};

struct Options {
    JoinOptions joining;
    PostImportOptions postImport;
    ExportOptions exportOptions;
    DisplayOptions display;
    UnitsOptions Units;
    UpdaterSettings updater;
    bool doublePrecision = false;
    // The 3D view's mapping, edited by the mouse page; not owned.
    MouseMapping* mouseMapping = nullptr;
};

// The thresholds that the join jobs use: the post-import set while the
// automatic joins after a load run, else the joining set.
const JoinOptions& joinThresholds(const Options& options, bool usePostImportOptions);
// The normal-angle limit of a vertex join: -1 when close normals do not
// keep vertices apart.
float joinNormalAngleLimit(const JoinOptions& thresholds);

// The settings store of the program (organisation "Orvelan", application
// "Decimora": Orvelan/Decimora.conf, an INI file in the user's configuration folder).
std::unique_ptr<QSettings> openSettingsStore();

// Reads every key of group "options" with its default into options and into
// the option records of the readers and writers; missing keys take their
// defaults, values are clamped to their ranges.
void loadOptions(Options& options);
void loadOptions(QSettings& store, Options& options);
// Writes them back.
void saveOptions(const Options& options);
void saveOptions(QSettings& store, const Options& options);

// The update interval in days as stored: 1, 7 or 30; anything else reads 7.
std::int32_t updateIntervalDays(std::int32_t stored);
