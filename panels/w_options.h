// The modal "Preferences" dialog: a tree of pages, the current page beside
// it, OK and Cancel. The pages edit their controls only; OK writes every
// page back into its record, unless the Mouse page is invalid.
#pragma once

#include <QDialog>
#include <QTreeWidgetItem>

#include "panels/update_check_page.h"
#include "runtime/object_pool.h"
#include "ui_w_options.h"
#include "view/view_actions.h"

struct Options;
class WDisplay;
class WExporter;
class WExporterObj;
class WExporterPly;
class WExporterStl;
class WImporter;
class WImporterObj;
class WJoin;
class WMouse;

// A tree item that knows the index of its page in the stacked widget.
class OptionsTreeItem : public QTreeWidgetItem {
public:
    static constexpr int kItemType = 1000;

    OptionsTreeItem(const QString& text, int page)
        : QTreeWidgetItem(QStringList{text}, kItemType), pageIndex(page) {}

    DECIMORA_POOLED(OptionsTreeItem)

    int pageIndex;
};

class WOptions : public QDialog, public OptionsPages {
    Q_OBJECT
public:
    WOptions(QWidget* parent, Options* options);
    ~WOptions() override;

    // Pages 0 to 9 become current; any other value does nothing.
    void setCurrentPage(int page);

    QTreeWidgetItem* pageItem(int page) const;
    QWidget* page(int page) const;
    // The size the dialog took from its designed size and the icon size,
    // before the layouts adjusted it.
    QSize scaledDesignSize() const { return designSize; }

    Ui::WOptionsClass ui;

public slots:
    void changePage(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    void saveChanges();

private:
    OptionsTreeItem* addPage(int index, QWidget* page, const QString& text, QTreeWidgetItem* parent);

    Options* options;
    WImporter* importer = nullptr;
    WImporterObj* importerObj = nullptr;
    WExporter* exporter = nullptr;
    WExporterObj* exporterObj = nullptr;
    WExporterPly* exporterPly = nullptr;
    WExporterStl* exporterStl = nullptr;
    WJoin* join = nullptr;
    WDisplay* display = nullptr;
    WMouse* mouse = nullptr;
    UpdateCheckPage updateCheck;
    // The ten items in page order; an item that could not be had is null.
    OptionsTreeItem* pageItems[kPageCount] = {};
    QSize designSize;
};
