// The exporter pages of the preferences: "Exporters" (file-name suffix and
// face ordering) and the pages of the OBJ, PLY and STL writers, which edit
// the writers' own option records in place.
#pragma once

#include <QWidget>

#include "ui_w_exporter.h"
#include "ui_w_exporter_obj.h"
#include "ui_w_exporter_ply.h"
#include "ui_w_exporter_stl.h"

struct ExportOptions;

class WExporter : public QWidget {
    Q_OBJECT
public:
    WExporter(QWidget* parent, ExportOptions* options);
    void load();
    void save();

    Ui::WExporterClass ui;

private:
    ExportOptions* options;
};

class WExporterObj : public QWidget {
    Q_OBJECT
public:
    explicit WExporterObj(QWidget* parent);
    void load();
    void save();

    Ui::WExporterObjClass ui;

public slots:
    void onToggleSaveNormals(bool on);
};

class WExporterPly : public QWidget {
    Q_OBJECT
public:
    explicit WExporterPly(QWidget* parent);
    void load();
    void save();

    Ui::WExporterPlyClass ui;

public slots:
    void on_radioBinary_toggled(bool on);
};

class WExporterStl : public QWidget {
    Q_OBJECT
public:
    explicit WExporterStl(QWidget* parent);
    void load();
    void save();

    Ui::WExporterStlClass ui;
};
