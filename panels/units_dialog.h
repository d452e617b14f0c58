// The units dialog: in working mode it sets the working unit and can give
// the factor from the old working unit to the new one; in import mode it
// sets the unit of imported models and whether to ask again.
#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
struct UnitsOptions;

class WUnits : public QDialog {
    Q_OBJECT
public:
    enum Mode { Working = 0, Import = 1 };

    WUnits(QWidget* parent, UnitsOptions& units, int mode);

    // The conversion factor chosen in working mode; 0 for no conversion.
    double scaleFactor = 0.0;

public slots:
    void onOK();
    void on_checkBoxAsk_toggled(bool checked);
    void on_cbUnits_currentIndexChanged(int index);

private:
    void updateConversion();
    bool importMode() const { return mode != Working; }

    UnitsOptions& units;
    int indexOffset;  // unit number of combo item 0
    int mode;
    QComboBox* cbUnits;
    QCheckBox* checkBoxAsk;
};
