// The Preferences dialog: its tree and pages, refused input in the number
// fields, OK refused by an invalid Mouse page, Cancel, sizes that follow the
// icon size, the pages' own rules, and a picture of every page.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QLocale>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSlider>
#include <QStackedWidget>
#include <QStyleFactory>
#include <QTest>
#include <QToolButton>
#include <bit>
#include <cstring>

#include "app/main_window.h"
#include "app/options.h"
#include "panels/w_display.h"
#include "panels/w_exporter.h"
#include "panels/w_importer.h"
#include "panels/w_join.h"
#include "panels/w_mouse.h"
#include "panels/w_options.h"
#include "preferences_support.h"
#include "support/gui_wait.h"
#include "view/button_icon_size.h"

using namespace prefs_test;

namespace {

// Every test builds the dialog over this options record, changes controls as a user would, then
// presses OK or Cancel and looks at what reached the records. The prompts object collects warnings
// as "title|text" and the colours offered to the colour dialog, and supplies the colour answer, so
// no test has to wait for a person. The mapping is declared before the options that point to it
// and is therefore destroyed after them.
class Preferences : public ::testing::Test {
protected:
    void SetUp() override {
        resetFormatRecords();
        openSettingsStore()->clear();
        // The options hold only a pointer to the mapping, which the fixture owns. A null pointer
        // is a supported state with its own test below.
        options.mouseMapping = &mapping;
    }
    void TearDown() override { resetFormatRecords(); }

    Prompts prompts;
    CountingMapping mapping;
    Options options;
};

// The store's bytes after saving the records, with the mouse value.
QByteArray storedBytes(const Options& options, const MouseMapping& mapping) {
    const QString path = QDir::temp().filePath("decimora-preferences-snapshot.conf");
    // QSettings merges into an existing file, so keys left by an earlier snapshot would otherwise
    // turn up in this one.
    QFile::remove(path);
    {
        // The store lives in its own block because its destructor writes pending changes to disk;
        // reading the file before that could return old or missing content.
        QSettings store(path, QSettings::IniFormat);
        saveOptions(store, options);
        // The mouse value is added by hand so that a change to the mapping shows up in the
        // compared bytes too.
        store.setValue("options/mouse", mapping.toSettingsValue());
    }
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

// The exporters and the OBJ importer keep their options in static records outside the Options
// object, so a snapshot of the settings store can't be relied on to show changes to them. This one
// copies all four when it is constructed.
struct FormatRecords {
    FormatRecords()
        : obj(*ObjExporter::options()),
          ply(*PlyExporter::options()),
          stl(*StlExporter::options()),
          objImport(*ObjImporter::options()) {}
    bool sameAsNow() const {
        // Comparing raw bytes notices a change in any field without naming the fields, so a newly
        // added option is covered as well.
        return std::memcmp(&obj, ObjExporter::options(), sizeof obj) == 0 &&
               std::memcmp(&ply, PlyExporter::options(), sizeof ply) == 0 &&
               std::memcmp(&stl, StlExporter::options(), sizeof stl) == 0 &&
               std::memcmp(&objImport, ObjImporter::options(), sizeof objImport) == 0;
    }
    ObjExportOptions obj;
    PlyExportOptions ply;
    StlExportOptions stl;
    ObjImportOptions objImport;
};

// Every editable control of every page moved away from what it showed.
void editEverything(WOptions& d) {
    // The search descends through all pages, including those not shown. Check boxes and radio
    // buttons are clicked rather than set, so handlers that react only to a user's click run too,
    // and some of them raise warnings. A click on a disabled button does nothing.
    for (QWidget* w : d.findChildren<QWidget*>()) {
        if (auto* check = qobject_cast<QCheckBox*>(w))
            check->click();
        else if (auto* radio = qobject_cast<QRadioButton*>(w); radio && !radio->isChecked())
            radio->click();
        else if (auto* slider = qobject_cast<QSlider*>(w))
            slider->setValue(slider->value() == slider->maximum() ? slider->minimum() : slider->maximum());
        else if (auto* group = qobject_cast<QGroupBox*>(w); group && group->isCheckable())
            group->setChecked(!group->isChecked());
    }
    // These controls are not reached by the generic loop and get fixed values, which the tests
    // later look for, such as the 12 in the normals threshold.
    pageOf<WImporter>(d, 0)->ui.cbUnits->setCurrentIndex(7);
    retype(pageOf<WJoin>(d, 6)->ui.editJoinNormalsThreshold, "12");
    retype(pageOf<WExporter>(d, 2)->ui.lineEditSuffix, "_x");
    pageOf<WExporterPly>(d, 4)->ui.cbVertexIndices->setCurrentIndex(1);
    pageOf<WDisplay>(d, 7)->ui.buttonFaceColor->defaultAction()->trigger();
    pageOf<WMouse>(d, 8)->ui.cbSchemeName->setCurrentIndex(5);
    // The Display reset comes last, so its defaults win over what the loop and the colour action
    // left there. A record holding 17.5 million triangles thus shows 2.5, which is still an edit
    // that Cancel has to drop.
    pageOf<WDisplay>(d, 7)->ui.pushButtonReset->click();
}

}  // namespace

TEST_F(Preferences, TreeOfTenPagesInPageOrder) {
    WOptions d(nullptr, &options);
    EXPECT_EQ(d.windowTitle(), QString("Preferences"));
    EXPECT_TRUE(d.isModal());
    EXPECT_TRUE(d.ui.treeWidget->isHeaderHidden());
    // The page number is the index in the stacked widget and also the index stored in the tree
    // item. A null parent marks a top-level row.
    struct Row {
        int page;
        const char* text;
        const char* parent;
        const char* pageClass;
    };
    const Row rows[] = {
        {0, "Importers", nullptr, "WImporter"},
        {1, "Wavefront .obj", "Importers", "WImporterObj"},
        {2, "Exporters", nullptr, "WExporter"},
        {3, "Wavefront .obj", "Exporters", "WExporterObj"},
        {4, "PLY .ply", "Exporters", "WExporterPly"},
        {5, "Stereolithography .stl", "Exporters", "WExporterStl"},
        {6, "Joining", nullptr, "WJoin"},
        {7, "Display", nullptr, "WDisplay"},
        {8, "Mouse", nullptr, "WMouse"},
        {9, "Update Check", nullptr, "WUpdaterOptions"},
    };
    ASSERT_EQ(d.ui.stackedWidget->count(), 10);
    for (const Row& r : rows) {
        QTreeWidgetItem* item = d.pageItem(r.page);
        ASSERT_NE(item, nullptr) << r.page;
        // 1000 is QTreeWidgetItem::UserType, the first type value free for subclasses. It marks
        // the items as the dialog's own kind, on which the static_cast below relies.
        EXPECT_EQ(item->type(), 1000);
        EXPECT_EQ(item->text(0), QString(r.text));
        // A top-level item is compared as an empty string on both sides, so an item wrongly placed
        // under a parent fails as well.
        EXPECT_EQ(item->parent() ? item->parent()->text(0) : QString(), QString(r.parent ? r.parent : ""));
        EXPECT_EQ(static_cast<OptionsTreeItem*>(item)->pageIndex, r.page);
        if (r.parent) {
            EXPECT_TRUE(item->parent()->isExpanded());
        }
        if (r.pageClass) {
            // The meta-object names the actual class of the page, so two pages swapped in the
            // stack would be noticed.
            EXPECT_STREQ(d.page(r.page)->metaObject()->className(), r.pageClass);
        }
        // Choosing the item in the tree shows its page.
        d.ui.treeWidget->setCurrentItem(item);
        EXPECT_EQ(d.ui.stackedWidget->currentIndex(), r.page) << r.text;
    }
    // The dialog opens at its smallest allowed size: it can be enlarged but not shrunk.
    EXPECT_EQ(d.minimumSize(), d.size());
}

TEST_F(Preferences, OnlyPagesZeroToNineAreSelected) {
    WOptions d(nullptr, &options);
    EXPECT_EQ(d.ui.stackedWidget->currentIndex(), 0);  // "Importers" by itself
    // and highlighted as the shown page
    EXPECT_EQ(d.ui.treeWidget->currentItem(), d.pageItem(0));
    EXPECT_EQ(d.ui.treeWidget->selectedItems(), QList<QTreeWidgetItem*>{d.pageItem(0)});
    // Page 4 is the starting point because it differs from 0 and from the last page. A bad index
    // that was clamped or fell back to the first page would then be seen.
    d.setCurrentPage(OptionsPages::PageExporterPly);
    // 10 is the first index past the end and -1 the last one before the start; the others are far
    // outside. A refused index must leave both the page and the highlighted tree item alone.
    for (int page : {10, 11, -1, -100, 1 << 30}) {
        d.setCurrentPage(page);
        EXPECT_EQ(d.ui.stackedWidget->currentIndex(), 4) << page;
        EXPECT_EQ(d.ui.treeWidget->currentItem(), d.pageItem(4)) << page;
    }
    // The lookups answer an index out of range with null, so callers have to check before using
    // the result.
    EXPECT_EQ(d.pageItem(-1), nullptr);
    EXPECT_EQ(d.page(10), nullptr);
    d.setCurrentPage(OptionsPages::PageMouse);
    EXPECT_EQ(d.ui.stackedWidget->currentWidget(), d.page(8));
}

TEST_F(Preferences, InvalidMousePageRefusesOkUntilCorrected) {
    WOptions d(nullptr, &options);
    // Both snapshots are taken before any edit, since they must show that a refused OK wrote
    // nothing at all.
    const QByteArray before = storedBytes(options, mapping);
    const FormatRecords records;
    editEverything(d);
    WMouse* mouse = pageOf<WMouse>(d, 8);
    mouse->ui.cbSchemeName->setCurrentIndex(0);
    // Pan becomes button item 2 without modifiers, code 0x02, which is what the custom scheme
    // already uses for zoom.
    mouse->ui.cbPanMouse->setCurrentIndex(2);  // right, as zoom
    mouse->ui.cbPanMods->setCurrentIndex(0);
    ASSERT_FALSE(mouse->isValid());

    // Clicking through all controls has already raised warnings, so only the increase counts here,
    // not the total.
    const qsizetype asked = prompts.warnings.size();
    d.ui.buttonBox->button(QDialogButtonBox::Ok)->click();
    ASSERT_EQ(prompts.warnings.size(), asked + 1);
    EXPECT_EQ(prompts.warnings.last(), QString("Warning|The values of the 'Mouse' page are invalid."));
    EXPECT_NE(d.result(), QDialog::Accepted);
    // Saving is all or nothing. The Mouse page is number 8, so saving page by page and stopping at
    // the invalid one would already have stored the earlier pages.
    EXPECT_EQ(storedBytes(options, mapping), before);
    EXPECT_TRUE(records.sameAsNow());
    EXPECT_EQ(pageOf<WJoin>(d, 6)->ui.editJoinNormalsThreshold->text(), QString("12"));  // edits kept

    // Button item 3 gives pan the code 0x04, which no longer clashes with zoom. The same dialog
    // then accepts OK with all the other edits still in place.
    mouse->ui.cbPanMouse->setCurrentIndex(3);
    d.ui.buttonBox->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(options.joining.joinNormalsThreshold, 12.0f);
    EXPECT_FALSE(records.sameAsNow());
    // From the lowest byte up: the wheel's 0x80, rotate 0x01, zoom 0x02, pan 0x04. Only the top
    // byte comes from the correction just made.
    EXPECT_EQ(MouseMapping::schemePacked(0), 0x04020180u);
    EXPECT_EQ(mapping.currentScheme(), 0);
}

TEST_F(Preferences, CancelKeepsTheStoreAndTheRecords) {
    // Unusual starting values make a silent fall back to the defaults visible as well, not only a
    // stored edit.
    options.Units.import = 3;
    options.display.megaTriToLiteViz = 17.5f;
    const QByteArray before = storedBytes(options, mapping);
    const FormatRecords records;
    {
        // The dialog is destroyed before the comparison, so a write made while it is being torn
        // down would be caught too.
        WOptions d(nullptr, &options);
        editEverything(d);
        d.ui.buttonBox->button(QDialogButtonBox::Cancel)->click();
        EXPECT_EQ(d.result(), QDialog::Rejected);
    }
    EXPECT_EQ(storedBytes(options, mapping), before);
    EXPECT_TRUE(records.sameAsNow());
    EXPECT_EQ(mapping.currentScheme(), 1);
}

// A non-unique custom edit kept while another scheme is viewed still stops OK.
TEST_F(Preferences, ACustomCopyWithDuplicatesBehindABuiltInSchemeIsNotStored) {
    WOptions d(nullptr, &options);
    WMouse* mouse = pageOf<WMouse>(d, 8);
    // Kept for the end of the test, where the custom scheme must still have exactly this value.
    const std::uint32_t customBefore = MouseMapping::schemePacked(0);
    mouse->ui.cbSchemeName->setCurrentIndex(1);  // "Default", copied to "Custom"
    mouse->ui.buttonCopyToCustom->click();
    // Button and modifiers are both copied from zoom, so the two codes are equal whatever the
    // scheme assigns to zoom.
    mouse->ui.cbPanMouse->setCurrentIndex(mouse->ui.cbZoomMouse->currentIndex());
    mouse->ui.cbPanMods->setCurrentIndex(mouse->ui.cbZoomMods->currentIndex());
    ASSERT_FALSE(mouse->isValid());
    // What the page shows is valid: OK takes it, and the copy is dropped.
    mouse->ui.cbSchemeName->setCurrentIndex(4);  // "Blender"
    // Validity is judged by the scheme on show, and Blender's own codes are unique. The duplicates
    // sit only in the page's custom copy.
    EXPECT_TRUE(mouse->isValid());
    d.ui.buttonBox->button(QDialogButtonBox::Ok)->click();
    EXPECT_TRUE(prompts.warnings.isEmpty()) << prompts.warnings.join(",").toStdString();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    // The accepted OK selects scheme 4 but leaves the custom scheme's packed value alone. A unique
    // custom copy in the same situation is stored, as the Mouse page's own tests show.
    EXPECT_EQ(MouseMapping::schemePacked(0), customBefore);
    EXPECT_EQ(mapping.currentScheme(), 4);
}

// The warning of a non-unique custom scheme takes room of its own: the page
// grows and every combo keeps its height and shows its whole text.
TEST_F(Preferences, MouseWarningGrowsThePageInsteadOfSqueezingTheCombos) {
    WOptions d(nullptr, &options);
    d.setCurrentPage(OptionsPages::PageMouse);
    d.show();
    // Sizes mean something only once the window is on screen and its layouts have run.
    ASSERT_TRUE(decimora_test::waitUntilExposed(&d));
    WMouse* mouse = pageOf<WMouse>(d, 8);
    Ui::WMouseClass& ui = mouse->ui;
    QComboBox* const combos[] = {ui.cbRotateMods, ui.cbRotateMouse, ui.cbZoomMods,
                                 ui.cbZoomMouse,  ui.cbPanMods,     ui.cbPanMouse};
    // A squeezed combo shows as one lower than its size hint, the height its text and frame need.
    auto laidOut = [&] {
        for (QComboBox* c : combos)
            if (c->height() < c->sizeHint().height())
                return false;
        return true;
    };
    ASSERT_TRUE(laidOut());
    const int heightWithout = mouse->height();

    ui.cbSchemeName->setCurrentIndex(0);
    // Button item 1 for zoom equals rotate's, which makes the codes clash and brings up the
    // warning.
    ui.cbZoomMouse->setCurrentIndex(1);  // left, as rotate
    ASSERT_TRUE(ui.labelWarning->isVisible());
    // Showing the label only posts a layout request. The new geometry exists after the event loop
    // has handled it, so the checks must not come earlier.
    QCoreApplication::processEvents();
    EXPECT_TRUE(laidOut()) << ui.cbZoomMouse->height() << " of " << ui.cbZoomMouse->sizeHint().height();
    EXPECT_GT(mouse->height(), heightWithout);
    // The label has to lie below the last row of combos and still inside the group's frame, so
    // growing the page is not enough if the label overlaps something.
    EXPECT_GE(ui.labelWarning->geometry().top(), ui.cbPanMouse->geometry().bottom());
    EXPECT_LE(ui.labelWarning->geometry().bottom(), ui.groupButtons->contentsRect().bottom());
    // The longest button item fits its combo.
    for (QComboBox* c : {ui.cbRotateMouse, ui.cbZoomMouse, ui.cbPanMouse})
        EXPECT_GE(c->width(), c->minimumSizeHint().width()) << qPrintable(c->objectName());

    ui.cbZoomMouse->setCurrentIndex(2);
    QCoreApplication::processEvents();
    EXPECT_FALSE(ui.labelWarning->isVisible());
    // The page returns to its former height, so repeated warnings don't make it grow step by step.
    EXPECT_EQ(mouse->height(), heightWithout);
}

TEST_F(Preferences, WithoutAMouseMappingTheMousePageIsDisabledAndSavesNothing) {
    options.mouseMapping = nullptr;
    WOptions d(nullptr, &options);
    EXPECT_FALSE(d.page(8)->isEnabled());
    // An edit on another page shows that the missing mapping affects only the Mouse page and that
    // OK still saves the rest.
    retype(pageOf<WJoin>(d, 6)->ui.editJoinVerticesThreshold, "0.5");
    d.ui.buttonBox->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_TRUE(prompts.warnings.isEmpty());
    EXPECT_EQ(options.joining.joinVerticesThreshold, 0.5f);
    // The custom scheme still equals "Default", so the disabled page wrote nothing into the static
    // scheme table.
    EXPECT_EQ(MouseMapping::schemePacked(0), MouseMapping::schemePacked(1));
}

namespace {

// A Fusion style that answers 24 for the button icon size and passes every other metric on, so
// differences in the dialog's sizes come from the icons alone.
class BigIconStyle : public QProxyStyle {
public:
    BigIconStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        if (metric == PM_ButtonIconSize)
            return 24;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

// Sets the global icon size for one block and puts the old value back at its end. The old value is
// taken in the initializer list, before the body overwrites it.
struct IconSize {
    explicit IconSize(int size) : saved(buttonIconSize) { buttonIconSize = size; }
    ~IconSize() { buttonIconSize = saved; }
    int saved;
};

}  // namespace

TEST_F(Preferences, SizesFollowTheIconSize) {
    QSize normal;
    {
        IconSize icons(16);
        WOptions d(nullptr, &options);
        // The expected sizes hold only if the running style really uses 16 pixel icons, so the
        // test stops here when it doesn't.
        ASSERT_EQ(d.style()->pixelMetric(QStyle::PM_ButtonIconSize, nullptr, &d), 16);
        normal = d.scaledDesignSize();
        EXPECT_EQ(normal, QSize(662, 498));
        EXPECT_EQ(pageOf<WJoin>(d, 6)->ui.editJoinUVsThreshold->width(), 60);
    }
    // The application's style is swapped for one with larger icons, and back.
    const QString styleName = QApplication::style()->name();
    // The application takes ownership of the new style and deletes the previous one. That is why
    // only the name was kept, from which an equal style is created at the end.
    QApplication::setStyle(new BigIconStyle);
    {
        IconSize icons(24);
        WOptions d(nullptr, &options);
        // Icons 8 pixels larger add 96 to the width and 48 to the height: 662 x 498 becomes 758 x
        // 546.
        EXPECT_EQ(d.scaledDesignSize(), normal + QSize(96, 48));
        EXPECT_EQ(d.ui.treeWidget->indentation(), 24);
        for (QLineEdit* edit :
             {pageOf<WJoin>(d, 6)->ui.editJoinVerticesThreshold, pageOf<WJoin>(d, 6)->ui.editJoinUVsThreshold,
              pageOf<WImporter>(d, 0)->ui.editJoinVerticesThreshold,
              pageOf<WImporter>(d, 0)->ui.editJoinUVsThreshold})
            EXPECT_EQ(edit->width(), 90) << qPrintable(edit->objectName());
        EXPECT_EQ(pageOf<WDisplay>(d, 7)->ui.editVertexSize->width(), 48);
        EXPECT_EQ(pageOf<WDisplay>(d, 7)->ui.sliderFPS->minimumWidth(), 180);
    }
    QApplication::setStyle(QStyleFactory::create(styleName));
}

// Typing into the number fields while the user's locale writes decimal commas.
TEST_F(Preferences, NumberFieldsRefuseWhatCannotFormANumber) {
    // A default constructed QLocale is the current default, so it has to be taken before the next
    // line changes it.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    options.display.megaTriToLiteViz = 7.5f;
    options.joining.joinUVsThreshold = 0.002f;
    {
        WOptions d(nullptr, &options);
        QLineEdit* triangles = pageOf<WDisplay>(d, 7)->ui.editMegaTriToLiteViz;
        QLineEdit* uvs = pageOf<WJoin>(d, 6)->ui.editJoinUVsThreshold;
        QLineEdit* angle = pageOf<WImporter>(d, 0)->ui.editJoinNormalsThreshold;
        struct Case {
            QLineEdit* field;
            const char* typed;
            const char* shown;
        };
        // A refused character is dropped and typing goes on. "2,5" loses its comma and becomes 25,
        // and "1e-3" keeps only 1 and 3. The angle accepts two decimals, so "1.000,5" stops at
        // 1.00: the third zero, the comma and the 5 are all refused.
        const Case cases[] = {
            {triangles, "abc", ""},
            {triangles, "-", ""},
            {triangles, "2,5", "25"},
            {triangles, "2.5", "2.5"},
            {triangles, "1.23456", "1.234"},
            {triangles, "123.45", "123.4"},
            {triangles, "1000", "1000"},
            {uvs, "0.0000001", "0.000000"},
            {uvs, "1e-3", "13"},
            {angle, "12.345", "12.34"},
            {angle, "1.000,5", "1.00"},
            {angle, "1,5", "15"},
        };
        for (const Case& c : cases) {
            retype(c.field, c.typed);
            EXPECT_EQ(c.field->text(), QString(c.shown))
                << c.typed << " in " << qPrintable(c.field->objectName());
        }
        // Empty or unparsable text keeps the stored values.
        retype(triangles, "");
        // A lone point is accepted while typing, since digits may follow, but it is no number when
        // OK reads the field.
        retype(uvs, ".");
        d.ui.buttonBox->button(QDialogButtonBox::Ok)->click();
        ASSERT_EQ(d.result(), QDialog::Accepted);
    }
    EXPECT_EQ(options.display.megaTriToLiteViz, 7.5f);
    EXPECT_EQ(options.joining.joinUVsThreshold, 0.002f);
    // The angle was last typed as "1,5", so the 15 left in the field is a valid number and is
    // stored, unlike the two unusable texts.
    EXPECT_EQ(options.postImport.joinNormalsThreshold, 15.0f);
    QLocale::setDefault(saved);
}

TEST_F(Preferences, DisplayPageShowsItsRecordAndResets) {
    options.display.fpsToFast = 15;
    options.display.megaTriToLiteViz = 730.0f;
    options.display.vertexColor = {10, 20, 30};
    WOptions d(nullptr, &options);
    WDisplay* p = pageOf<WDisplay>(d, 7);
    EXPECT_EQ(p->ui.editFPS->text(), QString("15"));
    EXPECT_EQ(p->ui.editMegaTriToLiteViz->text(), QString("730.0"));
    EXPECT_EQ(p->ui.editVertexSize->text(), QString("3"));
    EXPECT_EQ(p->color(WDisplay::VertexColor), QColor(10, 20, 30));
    // The middle pixel is read so that a frame around the colour swatch can't affect the result.
    EXPECT_EQ(p->colorAction(WDisplay::VertexColor)->icon().pixmap(8, 8).toImage().pixelColor(4, 4),
              QColor(10, 20, 30));
    // The sample button follows the icon size combo at once, and the expected size comes from the
    // main window's own function, so the preview matches the real toolbars.
    const int medium = Decimora::toolbarIconSize(p->ui.toolButton, 1);
    EXPECT_EQ(p->ui.toolButton->iconSize(), QSize(medium, medium));
    p->ui.cbIconSize->setCurrentIndex(2);
    const int large = Decimora::toolbarIconSize(p->ui.toolButton, 2);
    EXPECT_EQ(p->ui.toolButton->iconSize(), QSize(large, large));

    // A cancelled colour dialog changes nothing; it was offered the current colour.
    prompts.answer = QColor();
    // The prepared answer is an invalid QColor, which is how Qt's colour dialog reports that it
    // was cancelled.
    p->ui.buttonVertexColor->defaultAction()->trigger();
    ASSERT_EQ(prompts.offered.size(), 1);
    EXPECT_EQ(prompts.offered[0], QColor(10, 20, 30));
    EXPECT_EQ(p->color(WDisplay::VertexColor), QColor(10, 20, 30));

    p->ui.pushButtonReset->click();
    EXPECT_EQ(p->color(WDisplay::VertexColor), QColor(0x73, 0x4c, 0x32));
    EXPECT_EQ(p->color(WDisplay::BackColor), QColor(0x50, 0xff, 0xc0));
    EXPECT_EQ(p->ui.editMegaTriToLiteViz->text(), QString("2.5"));
    EXPECT_EQ(p->ui.cbIconSize->currentIndex(), 1);
    // Reset changes only what the page shows; the record keeps its own colour until OK.
    EXPECT_EQ(options.display.vertexColor, (OptionColor{10, 20, 30}));  // until OK

    retype(p->ui.editMegaTriToLiteViz, "0.05");
    d.ui.buttonBox->button(QDialogButtonBox::Ok)->click();
    // The typed 0.05 is a valid number below the lower limit, so saving raises it to 0.1 instead
    // of refusing it.
    EXPECT_EQ(options.display.megaTriToLiteViz, 0.1f);
    EXPECT_EQ(options.display.vertexColor, (OptionColor{0x73, 0x4c, 0x32}));
}

TEST_F(Preferences, ImporterPageEnablesAndWarns) {
    options.Units.askOnImport = true;
    options.Units.import = 6;
    WOptions d(nullptr, &options);
    WImporter* p = pageOf<WImporter>(d, 0);
    // With asking switched on the combo shows "Ask" in place of unit 6, but the stored unit stays
    // 6 and is checked again after Cancel.
    EXPECT_EQ(p->ui.cbUnits->currentText(), QString("Ask"));
    EXPECT_EQ(p->ui.cbUnits->itemText(1), QString::fromUtf8("microns:\tµm"));
    EXPECT_EQ(p->ui.cbUnits->itemText(8), QString("yards:\tyd"));
    EXPECT_FALSE(p->ui.cbUnits->isEnabled());
    EXPECT_EQ(p->ui.editJoinVerticesThreshold->text(), QString("0.0001"));
    EXPECT_EQ(
        p->ui.editJoinUVsThreshold->toolTip(),
        QString("Valid range is 0 to 0.01.\nEnter 0 to join exactly the same texture coordinates only"));

    // Switching off vertex joining disables everything that refines it, including the angle field
    // two levels down.
    p->ui.checkJoinVertices->click();  // off
    EXPECT_FALSE(p->ui.editJoinVerticesThreshold->isEnabled());
    EXPECT_FALSE(p->ui.checkJoinVerticesNormalThreshold->isEnabled());
    EXPECT_FALSE(p->ui.editJoinVerticesNormalThreshold->isEnabled());
    // The inner box is cleared while the outer one is off, so switching the outer one on again has
    // to look at both: the box comes back, the angle field stays disabled.
    p->ui.checkJoinVerticesNormalThreshold->setChecked(false);
    p->ui.checkJoinVertices->click();  // on: the angle only with its check box
    EXPECT_TRUE(p->ui.checkJoinVerticesNormalThreshold->isEnabled());
    EXPECT_FALSE(p->ui.editJoinVerticesNormalThreshold->isEnabled());

    // The precision warning comes only for a choice other than the one in force.
    EXPECT_TRUE(prompts.warnings.isEmpty());
    // The precision in force is item 0. Choosing item 1 warns once; going back to item 0 changes
    // nothing and adds no second warning.
    p->ui.cbPrecision->setCurrentIndex(1);
    ASSERT_EQ(prompts.warnings.size(), 1);
    EXPECT_TRUE(prompts.warnings[0].startsWith("Decimora Vexo Lite|Changing the geometry precision\n"));
    p->ui.cbPrecision->setCurrentIndex(0);
    EXPECT_EQ(prompts.warnings.size(), 1);

    p->ui.pushButtonReset->click();
    EXPECT_EQ(p->ui.cbUnits->currentIndex(), 2);
    // Reset puts the unit at item 2 but the combo remains disabled.
    EXPECT_FALSE(p->ui.cbUnits->isEnabled());
    EXPECT_EQ(p->ui.editJoinNormalsThreshold->text(), QString("45"));
    EXPECT_TRUE(p->ui.checkJoinVerticesNormalThreshold->isChecked());
    d.ui.buttonBox->button(QDialogButtonBox::Cancel)->click();
    EXPECT_TRUE(options.Units.askOnImport);
    EXPECT_EQ(options.Units.import, 6);
}

TEST_F(Preferences, SplitWarningOnlyOnAClick) {
    // The option is already on when the dialog opens, so filling in the page checks the box and
    // must not raise the warning.
    ObjImporter::options()->split = 1;
    WOptions d(nullptr, &options);
    WImporterObj* p = pageOf<WImporterObj>(d, 1);
    EXPECT_TRUE(p->ui.checkSplit->isChecked());
    EXPECT_TRUE(p->ui.checkBuildHierarchy->isEnabled());
    EXPECT_TRUE(prompts.warnings.isEmpty());
    p->ui.checkSplit->click();  // off: nothing asked
    EXPECT_FALSE(p->ui.checkBuildHierarchy->isEnabled());
    EXPECT_TRUE(prompts.warnings.isEmpty());
    // setChecked() emits toggled but not clicked, so the dependent box may follow it while the
    // warning stays away.
    p->ui.checkSplit->setChecked(true);  // not a click
    EXPECT_TRUE(prompts.warnings.isEmpty());
    // The box is checked at this point, so the first click turns it off silently and only the
    // second one asks.
    p->ui.checkSplit->click();
    p->ui.checkSplit->click();
    ASSERT_EQ(prompts.warnings.size(), 1);
    EXPECT_TRUE(
        prompts.warnings[0].startsWith("Warning|The model will be split into independent meshes.\n\n"));
    EXPECT_TRUE(p->ui.checkBuildHierarchy->isEnabled());
}

TEST_F(Preferences, ExporterPagesFromTheDefaults) {
    WOptions d(nullptr, &options);
    WExporter* e = pageOf<WExporter>(d, 2);
    EXPECT_EQ(e->ui.lineEditSuffix->text(), QString("_Reduced"));
    EXPECT_FALSE(e->ui.groupVertexCacheOptimization->isChecked());
    EXPECT_FALSE(e->ui.radioBreakStrips->isEnabled());
    // A choice inside a disabled group is kept, so switching the group on brings it back.
    EXPECT_TRUE(e->ui.radioBreakStrips->isChecked());
    WExporterPly* ply = pageOf<WExporterPly>(d, 4);
    EXPECT_TRUE(ply->ui.radioBinary->isChecked());
    EXPECT_EQ(ply->ui.cbVertexIndices->currentText(), QString("int32"));
    EXPECT_TRUE(ply->ui.cbVertexIndices->isEnabled());
    EXPECT_FALSE(ply->ui.checkSaveNormals->isChecked());
    WExporterStl* stl = pageOf<WExporterStl>(d, 5);
    EXPECT_TRUE(stl->ui.radioBinary->isChecked());
    EXPECT_TRUE(stl->ui.checkSaveNormals->isChecked());
    WExporterObj* obj = pageOf<WExporterObj>(d, 3);
    obj->ui.checkSaveNormals->click();
    EXPECT_FALSE(obj->ui.checkSaveNormalsIfOrg->isEnabled());
    // The dependent option loses its enabled state but keeps its check mark, so saving normals can
    // be turned on again without setting it anew.
    EXPECT_TRUE(obj->ui.checkSaveNormalsIfOrg->isChecked());
    // An empty suffix is a real value and is stored, whereas an empty number field keeps the old
    // number.
    retype(e->ui.lineEditSuffix, "");
    d.ui.buttonBox->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(options.exportOptions.saveSuffix, QString());
}

TEST_F(Preferences, JoiningPageResets) {
    options.joining.dontJoinVerticesWithCloseNormals = false;
    options.joining.joinNormalsThreshold = 3.0f;
    WOptions d(nullptr, &options);
    WJoin* p = pageOf<WJoin>(d, 6);
    // The angle field follows its check box, which is off in the record.
    EXPECT_FALSE(p->ui.editJoinVerticesNormalThreshold->isEnabled());
    EXPECT_EQ(p->ui.editJoinNormalsThreshold->text(), QString("3"));
    p->ui.pushButtonReset->click();
    EXPECT_TRUE(p->ui.checkJoinVerticesNormalThreshold->isChecked());
    EXPECT_TRUE(p->ui.editJoinVerticesNormalThreshold->isEnabled());
    const QString texts[] = {p->ui.editJoinVerticesThreshold->text(),
                             p->ui.editJoinVerticesNormalThreshold->text(),
                             p->ui.editJoinNormalsThreshold->text(), p->ui.editJoinUVsThreshold->text()};
    // The reset values are compared as shown text, which also pins their format: no trailing zeros
    // and no exponent for 0.0001.
    EXPECT_EQ(QStringList(std::begin(texts), std::end(texts)), (QStringList{"0.0001", "30", "45", "0.0001"}));
    EXPECT_EQ(options.joining.joinNormalsThreshold, 3.0f);
}

// A picture of every page, to be looked at.
TEST_F(Preferences, PicturesOfEveryPage) {
    WOptions d(nullptr, &options);
    d.show();
    // The build folder is a string literal joined at compile time, so the pictures land there
    // whatever the working directory is.
    const QString dir = QStringLiteral(DECIMORA_BUILD_DIR "/panel_pictures");
    QDir().mkpath(dir);
    // The names stand in page order, as the loop uses the page number as the index.
    const char* names[] = {"importers",    "importer_obj", "exporters", "exporter_obj", "exporter_ply",
                           "exporter_stl", "joining",      "display",   "mouse",        "update_check"};
    for (int page = 0; page < 10; ++page) {
        d.setCurrentPage(page);
        // Pending layout and paint work of the newly chosen page is finished before the picture is
        // taken.
        QCoreApplication::processEvents();
        const QImage shot = d.grab().toImage();
        ASSERT_FALSE(shot.isNull());
        EXPECT_TRUE(shot.save(dir + "/preferences_" + names[page] + ".png"));
    }
    d.setCurrentPage(8);
    pageOf<WMouse>(d, 8)->ui.cbSchemeName->setCurrentIndex(8);  // "Maya"
    QCoreApplication::processEvents();
    EXPECT_TRUE(d.grab().toImage().save(dir + "/preferences_mouse_maya.png"));
}
