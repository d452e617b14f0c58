// The importer pages of the preferences: "Importers" (units, precision and
// the joins run after a load) and the OBJ reader's treatment of groups.
#pragma once

#include <QWidget>

#include "panels/number_field.h"
#include "ui_w_importer.h"
#include "ui_w_importer_obj.h"

struct Options;

class WImporter : public QWidget {
    Q_OBJECT
public:
    WImporter(QWidget* parent, Options* options);

    // Fills the controls from record (the page's own when null).
    void load(const Options* record = nullptr);
    void save();

    Ui::WImporterClass ui;

public slots:
    void onToggleJoinVertices(bool on);
    void on_checkJoinVerticesNormalThreshold_toggled(bool on);
    void onToggleJoinNormals(bool on);
    void onToggleJoinUVs(bool on);
    void onToggleUnits(bool on);
    void onPrecisionIndexChanged(int index);
    void on_pushButtonReset_clicked();

private:
    ThresholdFields fields() const;

    Options* options;
};

class WImporterObj : public QWidget {
    Q_OBJECT
public:
    explicit WImporterObj(QWidget* parent);
    void load();
    void save();

    Ui::WImporterObjClass ui;

public slots:
    void onToggleSplit(bool on);
};
