/*
 * Builds the preference pages, puts each in the stacked widget with a tree item that carries its
 * stack index, and loads them once. Selecting a tree item switches the stack through changePage.
 * OK runs saveChanges, which checks the mouse page and then saves each page, while Cancel rejects
 * without saving. The options record must outlive the dialog, because pages keep pointers to it or
 * into it.
 */
#include "panels/w_options.h"

#include <QHeaderView>
#include <QStyle>

#include "app/options.h"
#include "panels/page_prompts.h"
#include "panels/w_display.h"
#include "panels/w_exporter.h"
#include "panels/w_importer.h"
#include "panels/w_join.h"
#include "panels/w_mouse.h"
#include "view/button_icon_size.h"

namespace {

// A page takes the size its contents ask for and keeps it.
void fitToHint(QWidget* page, bool fixHeight) {
    // Earlier limits are lifted first so that adjustSize is not held to them.
    page->setMinimumHeight(0);
    page->setMaximumHeight(QWIDGETSIZE_MAX);
    page->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    page->adjustSize();
    const QSize hint = page->minimumSizeHint();
    page->setFixedWidth(hint.width());
    if (fixHeight)
        page->setFixedHeight(hint.height());
    else
        page->setMinimumHeight(hint.height());
}

}  // namespace

WOptions::WOptions(QWidget* parent, Options* opts) : QDialog(parent), options(opts) {
    ui.setupUi(this);
    // The design suits an icon size of 16, where both terms cancel. At 24 the dialog grows by 12 *
    // 24 - 192 = 96 in width and 6 * 24 - 96 = 48 in height.
    const int a = style()->pixelMetric(QStyle::PM_ButtonIconSize, nullptr, this);
    resize(width() + 12 * a - 192, height() + 6 * a - 96);
    designSize = size();
    ui.treeWidget->header()->hide();
    ui.treeWidget->setIndentation(buttonIconSize);

    importer = new WImporter(this, options);
    importerObj = new WImporterObj(this);
    exporter = new WExporter(this, &options->exportOptions);
    exporterObj = new WExporterObj(this);
    exporterPly = new WExporterPly(this);
    exporterStl = new WExporterStl(this);
    join = new WJoin(this, options);
    display = new WDisplay(this, &options->display);
    mouse = new WMouse(this, options->mouseMapping);
    updateCheck = makeUpdateCheckPage(this, &options->updater);

    // page() uses the page number as the stack index, so the pages have to be added in page-number
    // order.
    OptionsTreeItem* importers = addPage(PageImporters, importer, tr("Importers"), nullptr);
    addPage(PageImporterObj, importerObj, tr("Wavefront .obj"), importers);
    OptionsTreeItem* exporters = addPage(PageExporters, exporter, tr("Exporters"), nullptr);
    addPage(PageExporterObj, exporterObj, tr("Wavefront .obj"), exporters);
    addPage(PageExporterPly, exporterPly, tr("PLY .ply"), exporters);
    addPage(PageExporterStl, exporterStl, tr("Stereolithography .stl"), exporters);
    addPage(PageJoining, join, tr("Joining"), nullptr);
    addPage(PageDisplay, display, tr("Display"), nullptr);
    addPage(PageMouse, mouse, tr("Mouse"), nullptr);
    addPage(PageUpdateCheck, updateCheck.widget, tr("Update Check"), nullptr);

    fitToHint(display, false);
    // The fixed height is what WMouse::setWarningShown tests for before it resizes the page around
    // its warning.
    fitToHint(mouse, true);

    ui.treeWidget->expandAll();
    ui.stackedWidget->adjustSize();
    adjustSize();
    setMinimumHeight(height());
    setMinimumWidth(width());

    connect(ui.treeWidget, &QTreeWidget::currentItemChanged, this, &WOptions::changePage);
    // The tree highlights the page the dialog shows by itself ("Importers")
    // until a page is chosen.
    setCurrentPage(ui.stackedWidget->currentIndex());
    connect(ui.buttonBox, &QDialogButtonBox::accepted, this, &WOptions::saveChanges);
    connect(ui.buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    importer->load();
    importerObj->load();
    exporter->load();
    exporterObj->load();
    exporterPly->load();
    exporterStl->load();
    join->load();
    display->load();
    mouse->load();
    updateCheck.load();
}

WOptions::~WOptions() = default;

// A page whose parent item is null goes to the top level of the tree. If no item could be had, the
// page stays in the stack, but setCurrentPage ignores its number.
OptionsTreeItem* WOptions::addPage(int index, QWidget* page, const QString& text, QTreeWidgetItem* parent) {
    const int stackIndex = ui.stackedWidget->addWidget(page);
    auto* item = new OptionsTreeItem(text, stackIndex);
    pageItems[index] = item;
    if (!item)
        return nullptr;
    if (parent)
        parent->addChild(item);
    else
        ui.treeWidget->addTopLevelItem(item);
    return item;
}

QTreeWidgetItem* WOptions::pageItem(int index) const {
    return index >= 0 && index < kPageCount ? pageItems[index] : nullptr;
}

QWidget* WOptions::page(int index) const {
    return index >= 0 && index < kPageCount ? ui.stackedWidget->widget(index) : nullptr;
}

void WOptions::setCurrentPage(int index) {
    if (index < 0 || index >= kPageCount || !pageItems[index])
        return;
    ui.treeWidget->setCurrentItem(pageItems[index]);
    // Needed when the item is already current: the tree then sends no change signal and changePage
    // does not run.
    ui.stackedWidget->setCurrentIndex(pageItems[index]->pageIndex);
}

void WOptions::changePage(QTreeWidgetItem* current, QTreeWidgetItem* previous) {
    QTreeWidgetItem* item = current ? current : previous;
    // The type is checked before the cast below, as a plain tree item has no pageIndex.
    if (!item || item->type() != OptionsTreeItem::kItemType)
        return;
    ui.stackedWidget->setCurrentIndex(static_cast<OptionsTreeItem*>(item)->pageIndex);
}

void WOptions::saveChanges() {
    // Checked before the first save, so a refused OK leaves the records untouched and the dialog
    // open.
    if (!mouse->isValid()) {
        PagePrompts::warn(this, tr("Warning"), tr("The values of the 'Mouse' page are invalid."));
        return;
    }
    importer->save();
    importerObj->save();
    exporter->save();
    exporterObj->save();
    exporterPly->save();
    exporterStl->save();
    join->save();
    display->save();
    mouse->save();
    updateCheck.save();
    accept();
}
