/*
 * Shows the import settings in controls and writes them back on request, once for the general page
 * and once for the OBJ reader's page. load copies a record into the controls, the toggle slots
 * keep dependent controls enabled or disabled, and save copies the controls into the stored
 * record; until then, edits live in the controls alone. WImporter keeps a pointer to the caller's
 * Options, which must outlive the page, while WImporterObj asks ObjImporter for its record at each
 * load and save.
 */
#include "panels/w_importer.h"

#include <cstddef>

#include "app/options.h"
#include "formats/obj_importer.h"
#include "panels/length_units.h"
#include "panels/number_field.h"
#include "panels/page_prompts.h"

// The build stops if the two flags move or the record grows, so a new OBJ option means changing
// this check too.
static_assert(offsetof(ObjImportOptions, split) == 0 && offsetof(ObjImportOptions, buildHierarchy) == 1 &&
              sizeof(ObjImportOptions) == 2);

WImporter::WImporter(QWidget* parent, Options* opts) : QWidget(parent), options(opts) {
    ui.setupUi(this);
    fields().setUp();

    // Item 0 is the question, so each later item's index is the unit number itself, and load and
    // save need no conversion.
    ui.cbUnits->addItem(tr("Ask"));
    for (int unit = 1; unit < kLengthUnitCount; ++unit)
        ui.cbUnits->addItem(
            QStringLiteral("%1:\t%2").arg(lengthUnitName(unit), lengthUnitAbbreviation(unit)));
    ui.cbPrecision->addItems({QStringLiteral("single"), QStringLiteral("double")});

    auto tip = [](const char* text, double top) { return tr(text).arg(numberFieldText(top)); };
    setHelpTip(ui.editJoinVerticesThreshold,
               tip("Valid range is 0 to %1.\nEnter 0 to join vertices with exactly the same position", 1));
    setHelpTip(ui.editJoinVerticesNormalThreshold,
               tip("Valid range is 0 to %1.\nEnter 0 to skip joininig "
                   "non-boundary vertices\nno matter how their normals diverge.",
                   90));
    setHelpTip(ui.checkJoinVerticesNormalThreshold,
               tr("This option affects non-boundary vertices only.\nClear this "
                  "option to always join non-boundary vertices."));
    setHelpTip(ui.editJoinNormalsThreshold,
               tip("Valid range is 0 to %1.\nEnter 0 to join exactly the same normals only", 180));
    setHelpTip(ui.editJoinUVsThreshold,
               tip("Valid range is 0 to %1.\nEnter 0 to join exactly the same texture coordinates only",
                   kUvThresholdTop));

    // Connected after the combos are filled: the first item added moves an empty combo's index
    // from -1 to 0, which would already raise the precision warning when double precision is
    // stored.
    connect(ui.checkJoinVertices, &QCheckBox::toggled, this, &WImporter::onToggleJoinVertices);
    connect(ui.checkJoinNormals, &QCheckBox::toggled, this, &WImporter::onToggleJoinNormals);
    connect(ui.checkJoinUVs, &QCheckBox::toggled, this, &WImporter::onToggleJoinUVs);
    connect(ui.checkUnits, &QCheckBox::toggled, this, &WImporter::onToggleUnits);
    connect(ui.cbPrecision, &QComboBox::currentIndexChanged, this, &WImporter::onPrecisionIndexChanged);
}

ThresholdFields WImporter::fields() const {
    return {ui.editJoinVerticesThreshold, ui.editJoinVerticesNormalThreshold, ui.editJoinNormalsThreshold,
            ui.editJoinUVsThreshold};
}

void WImporter::load(const Options* record) {
    const Options& o = record ? *record : *options;
    const PostImportOptions& p = o.postImport;
    ui.cbUnits->setCurrentIndex(o.Units.askOnImport ? 0 : o.Units.import);
    ui.checkUnits->setChecked(o.Units.assignOnImport);
    // Set directly, here and for the edits below, because setChecked gives no signal when a box
    // already has the wanted value, and the dependent control would keep its earlier state.
    ui.cbUnits->setEnabled(o.Units.assignOnImport);
    ui.cbPrecision->setCurrentIndex(o.doublePrecision ? 1 : 0);
    ui.checkJoinVertices->setChecked(p.joinVertices);
    ui.checkJoinVerticesNormalThreshold->setChecked(p.dontJoinVerticesWithCloseNormals);
    ui.editJoinVerticesNormalThreshold->setEnabled(p.dontJoinVerticesWithCloseNormals);
    ui.checkJoinVerticesNormalThreshold->setEnabled(ui.checkJoinVertices->isChecked());
    // Ticking the normal-threshold box above can enable this edit through its slot even with
    // vertex joining off, so the final state is taken from both boxes.
    ui.editJoinVerticesNormalThreshold->setEnabled(ui.checkJoinVertices->isChecked() &&
                                                   ui.checkJoinVerticesNormalThreshold->isChecked());
    ui.checkJoinNormals->setChecked(p.joinNormals);
    ui.checkJoinUVs->setChecked(p.joinUVs);
    ui.editJoinVerticesThreshold->setEnabled(p.joinVertices);
    ui.editJoinNormalsThreshold->setEnabled(p.joinNormals);
    ui.editJoinUVsThreshold->setEnabled(p.joinUVs);
    fields().show(p);
    ui.groupApplyAfterImport->setChecked(p.applyPostImport);
}

void WImporter::save() {
    UnitsOptions& units = options->Units;
    PostImportOptions& p = options->postImport;
    units.assignOnImport = ui.checkUnits->isChecked();
    // Choosing "Ask" leaves the stored unit alone: with import at 3, item 0 sets askOnImport and
    // the 3 stays for later.
    const int unit = ui.cbUnits->currentIndex();
    units.askOnImport = unit == 0;
    if (unit > 0)
        units.import = unit;
    options->doublePrecision = ui.cbPrecision->currentIndex() == 1;
    p.joinVertices = ui.checkJoinVertices->isChecked();
    p.dontJoinVerticesWithCloseNormals = ui.checkJoinVerticesNormalThreshold->isChecked();
    p.joinNormals = ui.checkJoinNormals->isChecked();
    p.joinUVs = ui.checkJoinUVs->isChecked();
    p.applyPostImport = ui.groupApplyAfterImport->isChecked();
    fields().save(p);
}

void WImporter::onToggleJoinVertices(bool on) {
    ui.editJoinVerticesThreshold->setEnabled(on);
    ui.checkJoinVerticesNormalThreshold->setEnabled(on);
    ui.editJoinVerticesNormalThreshold->setEnabled(on && ui.checkJoinVerticesNormalThreshold->isChecked());
}

// setupUi connects this slot by its name, so renaming the slot or the box silently drops the
// connection.
void WImporter::on_checkJoinVerticesNormalThreshold_toggled(bool on) {
    ui.editJoinVerticesNormalThreshold->setEnabled(on);
}

void WImporter::onToggleJoinNormals(bool on) {
    ui.editJoinNormalsThreshold->setEnabled(on);
}

void WImporter::onToggleJoinUVs(bool on) {
    ui.editJoinUVsThreshold->setEnabled(on);
}

void WImporter::onToggleUnits(bool on) {
    ui.cbUnits->setEnabled(on);
}

// Compares with the stored precision, so loading the stored options or going back to the stored
// choice stays quiet. With single precision stored, index 1 compares true with false and warns,
// while index 0 compares false with false and returns.
void WImporter::onPrecisionIndexChanged(int index) {
    if ((index == 1) == options->doublePrecision)
        return;
    PagePrompts::warn(this, tr("Decimora Vexo Lite"),
                      tr("Changing the geometry precision\nwill close the currently loaded model.\nAny "
                         "simplificaion results will be lost."));
}

// Puts default values into the controls; the stored options change only at save. The precision
// warning can appear here, since load moves the combo while the stored precision stays.
void WImporter::on_pushButtonReset_clicked() {
    const Options defaults;
    load(&defaults);
}

WImporterObj::WImporterObj(QWidget* parent) : QWidget(parent) {
    ui.setupUi(this);
    // A click only: the load's own changes ask nothing.
    connect(ui.checkSplit, &QCheckBox::clicked, this, &WImporterObj::onToggleSplit);
}

void WImporterObj::load() {
    const ObjImportOptions& o = *ObjImporter::options();
    ui.checkSplit->setChecked(o.split);
    ui.checkBuildHierarchy->setChecked(o.buildHierarchy);
    // The hierarchy box keeps its tick while disabled, and save stores it, so turning the split
    // off does not lose the choice.
    ui.checkBuildHierarchy->setEnabled(o.split);
}

void WImporterObj::save() {
    ObjImportOptions& o = *ObjImporter::options();
    o.split = ui.checkSplit->isChecked();
    o.buildHierarchy = ui.checkBuildHierarchy->isChecked();
}

void WImporterObj::onToggleSplit(bool on) {
    ui.checkBuildHierarchy->setEnabled(on);
    if (!on)
        return;
    PagePrompts::warn(
        this, tr("Warning"),
        QStringLiteral("The model will be split into independent meshes.\n\nPlease note that "
                       "preservation of joined material boundaries\nas well as vertex joining "
                       "(Tools | Join Vertices) will be\nlimited to the vertices within the same "
                       "mesh\nresulting in gaps/cracks at the joined mesh boundaries."));
}
