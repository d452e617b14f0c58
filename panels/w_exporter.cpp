/*
 * Moves export settings between option records and the controls of four preference pages. The
 * general page works on the record its caller passes in, while the OBJ, PLY and STL pages fetch
 * theirs from the exporter on each load and save. The constructors do not read the records, so
 * load has to run before save, or save would store the controls' designed states.
 */
#include "panels/w_exporter.h"

#include <cstddef>

#include "app/options.h"
#include "formats/obj_exporter.h"
#include "formats/ply_exporter.h"
#include "formats/stl_exporter.h"

// The pages and the settings address the records' bytes by these positions.
static_assert(offsetof(ObjExportOptions, saveUVs) == 0 && offsetof(ObjExportOptions, saveNormals) == 1 &&
              offsetof(ObjExportOptions, saveNormalsIfOrg) == 2 &&
              offsetof(ObjExportOptions, saveNotConnectedVertices) == 3 &&
              offsetof(ObjExportOptions, writeSmoothingGroups) == 4 &&
              offsetof(ObjExportOptions, duplicateVertexAttribs) == 5 && sizeof(ObjExportOptions) == 6);
// A moved field stops the build here instead of letting bytes be read from the wrong place. The
// sizes are checked too, because a field added at the end would change no offset.
static_assert(offsetof(PlyExportOptions, vertexIndexType) == 0 && offsetof(PlyExportOptions, binary) == 2 &&
              offsetof(PlyExportOptions, saveNormals) == 4 && sizeof(PlyExportOptions) == 9);
static_assert(offsetof(StlExportOptions, binary) == 0 && offsetof(StlExportOptions, saveNormals) == 1 &&
              sizeof(StlExportOptions) == 2);

WExporter::WExporter(QWidget* parent, ExportOptions* opts) : QWidget(parent), options(opts) {
    ui.setupUi(this);
}

void WExporter::load() {
    ui.lineEditSuffix->setText(options->saveSuffix);
    ui.groupVertexCacheOptimization->setChecked(options->vCacheOptimize);
    // Each branch ticks a button instead of passing the flag to one of them, because
    // setChecked(false) has no effect on the checked radio button of a group.
    if (options->vCacheForTriStrips)
        ui.radioStripReconstruction->setChecked(true);
    else
        ui.radioBreakStrips->setChecked(true);
}

void WExporter::save() {
    options->saveSuffix = ui.lineEditSuffix->text();
    options->vCacheOptimize = ui.groupVertexCacheOptimization->isChecked();
    // One radio button is enough to read, as the other is its opposite. The choice is stored even
    // when the optimisation itself is off.
    options->vCacheForTriStrips = ui.radioStripReconstruction->isChecked();
}

WExporterObj::WExporterObj(QWidget* parent) : QWidget(parent) {
    ui.setupUi(this);
    connect(ui.checkSaveNormals, &QCheckBox::toggled, this, &WExporterObj::onToggleSaveNormals);
}

void WExporterObj::load() {
    const ObjExportOptions& o = *ObjExporter::options();
    ui.checkSaveUVs->setChecked(o.saveUVs);
    ui.checkSaveNormals->setChecked(o.saveNormals);
    ui.checkSaveNormalsIfOrg->setChecked(o.saveNormalsIfOrg);
    // Set directly, because toggled is not emitted when checkSaveNormals already had the loaded
    // state.
    ui.checkSaveNormalsIfOrg->setEnabled(o.saveNormals);
    ui.checkSaveNotConnectedVertices->setChecked(o.saveNotConnectedVertices);
    ui.checkDupVertexAttributes->setChecked(o.duplicateVertexAttribs);
}

// Fields are written one by one into the exporter's record, so writeSmoothingGroups, which neither
// load nor save touches, keeps its value.
void WExporterObj::save() {
    ObjExportOptions& o = *ObjExporter::options();
    o.saveUVs = ui.checkSaveUVs->isChecked();
    o.saveNormals = ui.checkSaveNormals->isChecked();
    o.saveNormalsIfOrg = ui.checkSaveNormalsIfOrg->isChecked();
    o.saveNotConnectedVertices = ui.checkSaveNotConnectedVertices->isChecked();
    o.duplicateVertexAttribs = ui.checkDupVertexAttributes->isChecked();
}

// Only the enabled state changes. The tick survives, and save stores it even while the box is
// disabled.
void WExporterObj::onToggleSaveNormals(bool on) {
    ui.checkSaveNormalsIfOrg->setEnabled(on);
}

WExporterPly::WExporterPly(QWidget* parent) : QWidget(parent) {
    ui.setupUi(this);
    // The item position is the stored vertexIndexType: 0 for int32, 1 for int16, 2 for uint16.
    // Reordering the items would change the meaning of saved settings.
    ui.cbVertexIndices->addItems(
        {QStringLiteral("int32"), QStringLiteral("int16"), QStringLiteral("uint16")});
    // Reached by name as well; both runs set the same state.
    connect(ui.radioBinary, &QRadioButton::toggled, this, &WExporterPly::on_radioBinary_toggled);
}

void WExporterPly::load() {
    const PlyExportOptions& o = *PlyExporter::options();
    ui.checkSaveNormals->setChecked(o.saveNormals);
    if (o.binary)
        ui.radioBinary->setChecked(true);
    else
        ui.radioAscii->setChecked(true);
    ui.cbVertexIndices->setCurrentIndex(o.vertexIndexType);
    // Needed when the loaded format is the one already ticked, since no toggled signal comes then.
    ui.cbVertexIndices->setEnabled(o.binary);
}

void WExporterPly::save() {
    PlyExportOptions& o = *PlyExporter::options();
    o.saveNormals = ui.checkSaveNormals->isChecked();
    o.binary = ui.radioBinary->isChecked();
    const int index = ui.cbVertexIndices->currentIndex();
    // With nothing selected the index is -1, which the cast would turn into 255; 0, the int32
    // item, is stored instead.
    o.vertexIndexType = std::uint8_t(index < 0 ? 0 : index);
}

// Ticking the ASCII button unticks this one and so arrives here with false; that button needs no
// connection of its own.
void WExporterPly::on_radioBinary_toggled(bool on) {
    ui.cbVertexIndices->setEnabled(on);
}

// No control here depends on another, so there is nothing to connect.
WExporterStl::WExporterStl(QWidget* parent) : QWidget(parent) {
    ui.setupUi(this);
}

void WExporterStl::load() {
    const StlExportOptions& o = *StlExporter::options();
    ui.checkSaveNormals->setChecked(o.saveNormals);
    if (o.binary)
        ui.radioBinary->setChecked(true);
    else
        ui.radioAscii->setChecked(true);
}

void WExporterStl::save() {
    StlExportOptions& o = *StlExporter::options();
    o.saveNormals = ui.checkSaveNormals->isChecked();
    o.binary = ui.radioBinary->isChecked();
}
