// The preferences as a user edits them: controls changed, OK, the store
// written, the raw keys read back; then the store loaded into fresh records
// and a new dialog shows the same controls.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <bit>
#include <functional>
#include <vector>

#include "app/options.h"
#include "panels/w_display.h"
#include "panels/w_exporter.h"
#include "panels/w_importer.h"
#include "panels/w_join.h"
#include "panels/w_mouse.h"
#include "panels/w_options.h"
#include "preferences_support.h"

using namespace prefs_test;

namespace {

// Gives the text under which a float is expected in the store: its 32 bits read as a signed
// integer, in decimal. 45.0f has the bits 0x42340000 and so becomes "1110704128". Comparing bits
// checks the exact value, with no tolerance and no rounding through decimal text.
QString floatBits(float f) {
    return QString::number(std::bit_cast<std::int32_t>(f));
}

// Every control's state by page and object name, and the display colours.
QMap<QString, QString> controlStates(WOptions& dialog) {
    QMap<QString, QString> states;
    for (int p = 0; p < OptionsPages::kPageCount; ++p) {
        QWidget* page = dialog.page(p);
        const QString prefix = QString::number(p) + "/";
        // The search is recursive, so controls nested inside group boxes are found as well. The
        // page number in the key keeps apart controls that share a name on two pages, such as
        // editJoinNormalsThreshold on pages 0 and 6.
        for (QWidget* w : page->findChildren<QWidget*>()) {
            const QString key = prefix + w->objectName();
            if (w->objectName() == "checkSplit")
                continue;  // not kept in the store
            // Line edits without a name are passed over, since they would all land on the bare
            // page prefix. A widget matching none of the branches, such as a label, adds no entry.
            if (auto* edit = qobject_cast<QLineEdit*>(w); edit && !edit->objectName().isEmpty())
                states[key] = edit->text();
            else if (auto* button = qobject_cast<QAbstractButton*>(w); button && button->isCheckable())
                states[key] = button->isChecked() ? "on" : "off";
            else if (auto* combo = qobject_cast<QComboBox*>(w))
                states[key] = QString::number(combo->currentIndex());
            else if (auto* slider = qobject_cast<QSlider*>(w))
                states[key] = QString::number(slider->value());
            else if (auto* group = qobject_cast<QGroupBox*>(w); group && group->isCheckable())
                states[key] = group->isChecked() ? "on" : "off";
        }
    }
    // The colours are not the state of any control gathered above, so they are asked from the page
    // itself. name() gives "#rrggbb", which leaves alpha out of the comparison.
    auto* display = static_cast<WDisplay*>(dialog.page(OptionsPages::PageDisplay));
    for (int i = 0; i < WDisplay::ColorCount; ++i)
        states["colour" + QString::number(i)] = display->color(i).name();
    return states;
}

// One step of an edit list with the key it should end up in. The steps run in order on one dialog,
// so a step with an empty apply checks a further key that an earlier step changed, or one that
// must have stayed as it was.
struct Edit {
    const char* what;
    std::function<void(WOptions&)> apply;
    const char* key;  // under "options"
    QString stored;   // the raw text of the key in the store
};

class PreferencesRoundTrip : public ::testing::Test {
protected:
    // The format records are reached through static functions and the store outlives the test, so
    // both are put back before anything reads them. The mapping has to be attached before a dialog
    // is built over the options.
    void SetUp() override {
        resetFormatRecords();
        openSettingsStore()->clear();
        options.mouseMapping = &mapping;
    }
    // Done again afterwards so that tests running later in this process don't inherit the edited
    // records or keys.
    void TearDown() override {
        resetFormatRecords();
        openSettingsStore()->clear();
    }

    // Takes the edits through the whole path: dialog, options and format records, store, raw keys,
    // then fresh records and another dialog. The raw keys are checked for the edits alone, while
    // the final comparison covers each control that controlStates gathers.
    void run(const std::vector<Edit>& edits) {
        QMap<QString, QString> shown;
        {
            WOptions dialog(nullptr, &options);
            for (const Edit& e : edits)
                e.apply(dialog);
            dialog.ui.buttonBox->button(QDialogButtonBox::Ok)->click();
            // A failed assertion returns from run at once, so nothing is saved or compared after a
            // dialog that was not accepted.
            ASSERT_EQ(dialog.result(), QDialog::Accepted);
        }
        {
            std::unique_ptr<QSettings> store = openSettingsStore();
            saveOptions(*store, options);
            // The mouse value comes from the mapping and is written by its own call beside
            // saveOptions; the reload below reads it back the same way.
            store->setValue("options/mouse", mapping.toSettingsValue());
            store->sync();
        }
        // The file as another process would read it.
        QSettings raw(openSettingsStore()->fileName(), QSettings::IniFormat);
        // A missing key reads as an invalid value whose text is empty, so an expected "" means
        // that nothing was stored under the key.
        for (const Edit& e : edits)
            EXPECT_EQ(raw.value(QStringLiteral("options/") + e.key).toString(), e.stored) << e.what;

        {
            // The expected states come from a new dialog over the saved options, not from the
            // edited one. Where a typed value was limited, as 250 to 180, both sides of the
            // comparison then start from the kept value.
            WOptions again(nullptr, &options);
            shown = controlStates(again);
        }
        // The records still hold the edited values here. Without the reset, a value that
        // loadOptions failed to restore would go unnoticed, because the reloaded dialog would show
        // what was left in memory.
        resetFormatRecords();
        CountingMapping freshMapping;
        Options fresh;
        fresh.mouseMapping = &freshMapping;
        std::unique_ptr<QSettings> store = openSettingsStore();
        loadOptions(*store, fresh);
        freshMapping.fromSettingsValue(store->value("options/mouse").toUInt());
        WOptions reloaded(nullptr, &fresh);
        const QMap<QString, QString> reshown = controlStates(reloaded);
        // A control missing from the reloaded dialog gives an empty string, which differs from any
        // "on", "off" or number.
        for (auto it = shown.begin(); it != shown.end(); ++it)
            EXPECT_EQ(reshown.value(it.key()), it.value()) << qPrintable(it.key());
    }

    // Declared first, so the prompt handlers are in place before the other members exist and are
    // restored after those are gone.
    Prompts prompts;
    CountingMapping mapping;
    Options options;
};

}  // namespace

TEST_F(PreferencesRoundTrip, Importers) {
    // Set before the dialog opens, so that choosing entry 0 of the unit combo can be seen to set
    // askOnImport while the stored unit remains 5.
    options.Units.import = 5;
    run({
        {"Ask keeps the import unit",
         [](WOptions& d) { pageOf<WImporter>(d, 0)->ui.cbUnits->setCurrentIndex(0); }, "Units/import", "5"},
        {"Ask is stored", [](WOptions&) {}, "Units/askOnImport", "true"},
        {"assign units", [](WOptions& d) { pageOf<WImporter>(d, 0)->ui.checkUnits->setChecked(true); },
         "Units/assignOnImport", "true"},
        {"double precision", [](WOptions& d) { pageOf<WImporter>(d, 0)->ui.cbPrecision->setCurrentIndex(1); },
         "doublePrecision", "true"},
        {"250 degrees store 180",
         [](WOptions& d) { retype(pageOf<WImporter>(d, 0)->ui.editJoinNormalsThreshold, "250"); },
         "postImport/joinNormalsThreshold", floatBits(180.0f)},
        {"a disabled angle field is still saved",
         [](WOptions& d) {
             WImporter* p = pageOf<WImporter>(d, 0);
             // Typed while the field is still enabled, because a disabled widget takes no key
             // events. Unticking the box then disables the field, and 12.5 must still reach the
             // store.
             retype(p->ui.editJoinVerticesNormalThreshold, "12.5");
             p->ui.checkJoinVertices->setChecked(false);
             EXPECT_FALSE(p->ui.editJoinVerticesNormalThreshold->isEnabled());
         },
         "postImport/dontJoinVerticesNormalsThreshold", floatBits(12.5f)},
        {"join vertices off", [](WOptions&) {}, "postImport/joinVertices", "false"},
        {"0.5 texture distance stores 0.01",
         [](WOptions& d) { retype(pageOf<WImporter>(d, 0)->ui.editJoinUVsThreshold, "0.5"); },
         "postImport/joinUVsThreshold", floatBits(0.01f)},
        {"apply after importing off",
         [](WOptions& d) { pageOf<WImporter>(d, 0)->ui.groupApplyAfterImport->setChecked(false); },
         "postImport/applyPostImport", "false"},
        {"the joining page's record is another", [](WOptions&) {}, "joining/joinNormalsThreshold",
         floatBits(45.0f)},
    });
}

TEST_F(PreferencesRoundTrip, ImporterObj) {
    run({
        {"split by a click, hierarchy off",
         [](WOptions& d) {
             WImporterObj* p = pageOf<WImporterObj>(d, 1);
             // click() also emits clicked, as a user's press does, while setChecked() emits only
             // toggled when the state changes.
             p->ui.checkSplit->click();
             p->ui.checkBuildHierarchy->setChecked(false);
         },
         "importOBJ/buildHierarchy", "false"},
        {"the split is not stored", [](WOptions&) {}, "importOBJ/split", ""},
    });
}

TEST_F(PreferencesRoundTrip, Exporters) {
    run({
        {"a 30-character suffix keeps 24",
         [](WOptions& d) {
             // The 24 characters kept are the underscore and the letters a to w; x, y, z, 1 and 2
             // are dropped.
             retype(pageOf<WExporter>(d, 2)->ui.lineEditSuffix, "_abcdefghijklmnopqrstuvwxyz12");
         },
         "export/saveSuffix", "_abcdefghijklmnopqrstuvw"},
        {"vertex cache on",
         [](WOptions& d) { pageOf<WExporter>(d, 2)->ui.groupVertexCacheOptimization->setChecked(true); },
         "export/vCacheOptimize", "true"},
        {"strips", [](WOptions& d) { pageOf<WExporter>(d, 2)->ui.radioStripReconstruction->click(); },
         "export/vCacheForTriStrips", "true"},
        {"OBJ: normals off keeps 'only if original'",
         [](WOptions& d) { pageOf<WExporterObj>(d, 3)->ui.checkSaveNormals->click(); },
         "exportOBJ/saveNormals", "false"},
        {"OBJ: its check mark", [](WOptions&) {}, "exportOBJ/saveNormalsIfOrg", "true"},
        {"OBJ: not connected vertices",
         [](WOptions& d) { pageOf<WExporterObj>(d, 3)->ui.checkSaveNotConnectedVertices->click(); },
         "exportOBJ/saveNotConnectedVertices", "true"},
        {"OBJ: duplicates",
         [](WOptions& d) { pageOf<WExporterObj>(d, 3)->ui.checkDupVertexAttributes->click(); },
         "exportOBJ/duplicateVertexAttribs", "true"},
        {"OBJ: no texture coordinates",
         [](WOptions& d) { pageOf<WExporterObj>(d, 3)->ui.checkSaveUVs->click(); }, "exportOBJ/saveUVs",
         "false"},
        {"PLY: a disabled index combo is still saved",
         [](WOptions& d) {
             WExporterPly* p = pageOf<WExporterPly>(d, 4);
             // The index is chosen before ascii disables the combo. Saving must take the combo's
             // value whether or not it is enabled, so 2 is expected in the store.
             p->ui.cbVertexIndices->setCurrentIndex(2);
             p->ui.radioAscii->click();
             EXPECT_FALSE(p->ui.cbVertexIndices->isEnabled());
         },
         "exportPLY/vertexIndexType", "2"},
        {"PLY: ascii", [](WOptions&) {}, "exportPLY/binary", "false"},
        {"PLY: face normals", [](WOptions& d) { pageOf<WExporterPly>(d, 4)->ui.checkSaveNormals->click(); },
         "exportPLY/saveNormals", "true"},
        {"STL: ascii", [](WOptions& d) { pageOf<WExporterStl>(d, 5)->ui.radioAscii->click(); },
         "exportSTL/binary", "false"},
        {"STL: no normals", [](WOptions& d) { pageOf<WExporterStl>(d, 5)->ui.checkSaveNormals->click(); },
         "exportSTL/saveNormals", "false"},
    });
}

TEST_F(PreferencesRoundTrip, Joining) {
    // Page 6 edits the joining record, which has fields of the same names as postImport on page 0.
    // The last step checks that postImport still has 1e-4 after joining was limited to 1. The
    // cleared angle stores 45 and not 0.
    run({
        {"2 stores 1", [](WOptions& d) { retype(pageOf<WJoin>(d, 6)->ui.editJoinVerticesThreshold, "2"); },
         "joining/joinVerticesThreshold", floatBits(1.0f)},
        {"a disabled angle field is still saved",
         [](WOptions& d) {
             WJoin* p = pageOf<WJoin>(d, 6);
             retype(p->ui.editJoinVerticesNormalThreshold, "7.25");
             p->ui.checkJoinVerticesNormalThreshold->click();
             EXPECT_FALSE(p->ui.editJoinVerticesNormalThreshold->isEnabled());
         },
         "joining/dontJoinVerticesNormalsThreshold", floatBits(7.25f)},
        {"the check box", [](WOptions&) {}, "joining/dontJoinVerticesWithCloseNormals", "false"},
        {"0.5 texture distance stores 0.01",
         [](WOptions& d) { retype(pageOf<WJoin>(d, 6)->ui.editJoinUVsThreshold, "0.5"); },
         "joining/joinUVsThreshold", floatBits(0.01f)},
        {"cleared normal angle keeps 45",
         [](WOptions& d) { retype(pageOf<WJoin>(d, 6)->ui.editJoinNormalsThreshold, ""); },
         "joining/joinNormalsThreshold", floatBits(45.0f)},
        {"the post-import record is another", [](WOptions&) {}, "postImport/joinVerticesThreshold",
         floatBits(1e-4f)},
    });
}

TEST_F(PreferencesRoundTrip, Display) {
    // Must be set before run, since triggering the edge colour action asks for a colour at once.
    // The stored number has alpha in the top byte, then blue, green and red: QColor(1, 2, 3) gives
    // 0xFF030201.
    prompts.answer = QColor(1, 2, 3);
    run({
        {"typed 1000 stores 999.9",
         [](WOptions& d) { retype(pageOf<WDisplay>(d, 7)->ui.editMegaTriToLiteViz, "1000"); },
         "display/megaTriToLiteViz", floatBits(999.9f)},
        {"vertex size", [](WOptions& d) { pageOf<WDisplay>(d, 7)->ui.sliderVertexSize->setValue(7); },
         "display/vertexSize", "7"},
        {"boundary width", [](WOptions& d) { pageOf<WDisplay>(d, 7)->ui.sliderBoundaryWidth->setValue(9); },
         "display/boundaryWidth", "9"},
        {"frame rate", [](WOptions& d) { pageOf<WDisplay>(d, 7)->ui.sliderFPS->setValue(42); },
         "display/fpsToFast", "42"},
        {"a chosen edge colour",
         [](WOptions& d) { pageOf<WDisplay>(d, 7)->ui.buttonEdgeColor->defaultAction()->trigger(); },
         "display/edgeColor", QString::number(0xFF030201u)},
        {"the other colours stay", [](WOptions&) {}, "display/backColor", QString::number(0xFFC0FF50u)},
        {"large icons", [](WOptions& d) { pageOf<WDisplay>(d, 7)->ui.cbIconSize->setCurrentIndex(2); },
         "display/iconSize", "2"},
    });
}

TEST_F(PreferencesRoundTrip, Mouse) {
    // The expected value differs from the untouched default, 0x03020181, only in its last hex
    // digit: 4 instead of 1, matching the index chosen in the combo.
    run({
        {"Blender with an untouched custom row",
         [](WOptions& d) { pageOf<WMouse>(d, 8)->ui.cbSchemeName->setCurrentIndex(4); }, "mouse",
         QString::number(0x03020184u)},
    });
}

TEST_F(PreferencesRoundTrip, UntouchedDefaultMouseValue) {
    run({{"Default", [](WOptions&) {}, "mouse", QString::number(0x03020181u)}});
}

TEST_F(PreferencesRoundTrip, CustomMouseScheme) {
    // Custom: rotate shift + middle, zoom right, pan left, the wheel zooming in.
    run({
        {"custom",
         [](WOptions& d) {
             WMouse* p = pageOf<WMouse>(d, 8);
             // The scheme is switched first and the rows are changed after it. The zoom row is not
             // touched, so its part of the value comes from what the custom scheme already held.
             p->ui.cbSchemeName->setCurrentIndex(0);
             p->ui.cbRotateMouse->setCurrentIndex(3);
             p->ui.cbRotateMods->setCurrentIndex(2);
             p->ui.cbPanMouse->setCurrentIndex(1);
             p->ui.cbWheelForward->setCurrentIndex(0);
         },
         "mouse", QString::number(0x01021400u)},
    });
}
