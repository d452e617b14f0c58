// The units dialog in its two modes, driven through its own widgets.
#include "panels/units_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QPushButton>

#include "app/options.h"

namespace {

// Widgets are looked up by object name, and findChild returns null when nothing matches, so
// renaming one in the form makes these tests crash instead of failing an expectation. The dialog
// has no parent and is never shown or executed.
struct Dialog {
    Dialog(UnitsOptions& units, int mode) : dialog(nullptr, units, mode) {}
    QComboBox* combo() { return dialog.findChild<QComboBox*>("cbUnits"); }
    QCheckBox* box() { return dialog.findChild<QCheckBox*>("checkBoxAsk"); }
    QGroupBox* group() { return dialog.findChild<QGroupBox*>("groupBox"); }
    // click() emits the button's signals before it returns, so the result and the options can be
    // checked on the next line without an event loop.
    void press(QDialogButtonBox::StandardButton which) {
        dialog.findChild<QDialogButtonBox*>("buttonBox")->button(which)->click();
    }
    WUnits dialog;
};

UnitsOptions unitsWith(int working, int import, bool assign, bool ask) {
    UnitsOptions units;
    units.working = working;
    units.import = import;
    units.assignOnImport = assign;
    units.askOnImport = ask;
    return units;
}

}  // namespace

// Unit numbers start at 1 but combo rows start at 0, so in this mode unit 4 preselects row 3, and
// accepting row 5 stores unit 6.
TEST(UnitsDialog, WorkingModeOffersTheUnitsAndConverts) {
    UnitsOptions units = unitsWith(4, 2, false, false);
    Dialog d(units, WUnits::Working);
    EXPECT_EQ(d.dialog.windowTitle(), QString("Units"));
    EXPECT_EQ(d.group()->title(), QString("Select the working units"));
    EXPECT_EQ(d.box()->text(), QString("Convert"));
    ASSERT_EQ(d.combo()->count(), 8);
    EXPECT_EQ(d.combo()->itemText(0), QString(QChar(0xB5)) + "m:\tmicrons");
    EXPECT_EQ(d.combo()->itemText(1), QString("mm:\tmillimetres"));
    EXPECT_EQ(d.combo()->itemText(7), QString("yd:\tyards"));
    EXPECT_EQ(d.combo()->currentIndex(), 3);  // metres
    // A factor of 0 stands for no conversion, which differs from the factor of 1 given below when
    // converting to the same unit.
    EXPECT_EQ(d.dialog.scaleFactor, 0.0);

    d.box()->setChecked(true);
    EXPECT_EQ(d.dialog.scaleFactor, 1.0);
    EXPECT_EQ(d.box()->text(), QString("Convert from metres | Scale factor: 1"));
    d.combo()->setCurrentIndex(1);  // millimetres
    EXPECT_EQ(d.dialog.scaleFactor, 1000.0);
    EXPECT_EQ(d.box()->text(), QString("Convert from metres | Scale factor: 1000"));
    d.combo()->setCurrentIndex(5);  // inches
    // One metre is 1 / 0.0254 inches. The label shows six significant digits, 39.3701, while the
    // field keeps the full value.
    EXPECT_DOUBLE_EQ(d.dialog.scaleFactor, 39.37007874015748);
    EXPECT_EQ(d.box()->text(), QString("Convert from metres | Scale factor: 39.3701"));

    d.press(QDialogButtonBox::Ok);
    EXPECT_EQ(d.dialog.result(), QDialog::Accepted);
    EXPECT_EQ(units.working, 6);
    EXPECT_DOUBLE_EQ(d.dialog.scaleFactor, 39.37007874015748);
    // The import fields belong to the other mode.
    EXPECT_EQ(units.import, 2);
    EXPECT_FALSE(units.assignOnImport);
}

TEST(UnitsDialog, WorkingModeMillimetresToInchesAndConvertOff) {
    UnitsOptions units = unitsWith(2, 2, false, false);
    Dialog d(units, WUnits::Working);
    // The unit is picked before the box is ticked, the reverse of the test above, so ticking must
    // itself compute the factor from the current row.
    d.combo()->setCurrentIndex(5);
    d.box()->setChecked(true);
    // Going through metres, 1 mm is 0.001 m, and 0.001 * 39.37007874 gives about 0.0393701 inches.
    EXPECT_DOUBLE_EQ(d.dialog.scaleFactor, 0.001 * 39.37007874015748);
    EXPECT_EQ(d.box()->text(), QString("Convert from millimetres | Scale factor: 0.0393701"));
    d.box()->setChecked(false);
    EXPECT_EQ(d.dialog.scaleFactor, 0.0);
    EXPECT_EQ(d.box()->text(), QString("Convert"));
    d.press(QDialogButtonBox::Ok);
    EXPECT_EQ(units.working, 6);
    EXPECT_EQ(d.dialog.scaleFactor, 0.0);
}

TEST(UnitsDialog, ImportModeSetsTheImportUnitAndTheQuestion) {
    struct Case {
        int item;
        bool always;
        int import;
        bool assign;
        bool ask;
    };
    // Row 0 is the extra working units entry, so here the other rows equal their unit numbers,
    // with no offset. Choosing row 0 clears assign but leaves import at its earlier 5. The ask
    // flag is the inverse of the box.
    const Case cases[] = {
        {0, false, 5, false, true},  // keep the working units, ask again
        {0, true, 5, false, false},  // "Always use this setting"
        {3, false, 3, true, true},
        {8, true, 8, true, false},
    };
    for (const Case& c : cases) {
        // Fresh options for each case keep results from carrying over, and starting with both
        // flags true means the false expectations need a real write.
        UnitsOptions units = unitsWith(2, 5, true, true);
        Dialog d(units, WUnits::Import);
        EXPECT_EQ(d.group()->title(), QString("Select the units for the imported model"));
        EXPECT_EQ(d.box()->text(), QString("Always use this setting"));
        ASSERT_EQ(d.combo()->count(), 9);
        EXPECT_EQ(d.combo()->itemText(0), QString("Use the current working units"));
        EXPECT_EQ(d.combo()->currentIndex(), 5);
        d.combo()->setCurrentIndex(c.item);
        d.box()->setChecked(c.always);
        EXPECT_EQ(d.box()->text(), QString("Always use this setting"));
        d.press(QDialogButtonBox::Ok);
        EXPECT_EQ(units.import, c.import) << c.item;
        EXPECT_EQ(units.assignOnImport, c.assign) << c.item;
        EXPECT_EQ(units.askOnImport, c.ask) << c.item;
        EXPECT_EQ(units.working, 2);
        EXPECT_EQ(d.dialog.scaleFactor, 0.0);
    }
}

TEST(UnitsDialog, CancelChangesNothing) {
    for (int mode : {int(WUnits::Working), int(WUnits::Import)}) {
        UnitsOptions units = unitsWith(3, 7, false, true);
        Dialog d(units, mode);
        // Accepting these edits would alter the options in either mode: row 1 is unit 2 for
        // working, or unit 1 for import with both flags flipped. Unchanged values therefore show
        // that edits are held back until OK.
        d.combo()->setCurrentIndex(1);
        d.box()->setChecked(true);
        d.press(QDialogButtonBox::Cancel);
        EXPECT_EQ(d.dialog.result(), QDialog::Rejected);
        EXPECT_EQ(units.working, 3);
        EXPECT_EQ(units.import, 7);
        EXPECT_FALSE(units.assignOnImport);
        EXPECT_TRUE(units.askOnImport);
    }
}
