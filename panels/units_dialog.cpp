/*
 * Offers the length units in a combo box and, on OK, writes the choice into the UnitsOptions that
 * the caller passed in. The mode decides what the combo items, the check box and OK mean. In
 * working mode, ticking the box or picking another unit while it is ticked recomputes scaleFactor
 * for the caller to read. The options change only in onOK, so Cancel leaves them as they were.
 */
#include "panels/units_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "app/options.h"
#include "panels/length_units.h"

WUnits::WUnits(QWidget* parent, UnitsOptions& unitsOptions, int dialogMode)
    : QDialog(parent), units(unitsOptions), indexOffset(dialogMode == Working ? 1 : 0), mode(dialogMode) {
    setObjectName(QStringLiteral("WUnits"));
    setWindowTitle(tr("Units"));
    resize(324, 125);
    setModal(true);
    setSizeGripEnabled(false);

    auto* verticalLayout_2 = new QVBoxLayout(this);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    auto* groupBox = new QGroupBox(tr("Select the units for the imported model"), this);
    groupBox->setObjectName(QStringLiteral("groupBox"));
    auto* verticalLayout = new QVBoxLayout(groupBox);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    auto* horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    auto* labelUnits = new QLabel(tr("Units:"), groupBox);
    labelUnits->setObjectName(QStringLiteral("labelUnits"));
    cbUnits = new QComboBox(groupBox);
    cbUnits->setObjectName(QStringLiteral("cbUnits"));
    cbUnits->setMinimumWidth(240);
    horizontalLayout->addWidget(labelUnits);
    horizontalLayout->addWidget(cbUnits);
    horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    verticalLayout->addLayout(horizontalLayout);
    checkBoxAsk = new QCheckBox(tr("Always use this setting"), groupBox);
    checkBoxAsk->setObjectName(QStringLiteral("checkBoxAsk"));
    verticalLayout->addWidget(checkBoxAsk);
    verticalLayout_2->addWidget(groupBox);
    auto* buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    verticalLayout_2->addWidget(buttonBox);
    // Slots are matched by the pattern on_objectName_signal, so the object names must be set
    // before this call. Adding the first combo item below already fires the combo's slot, so
    // cbUnits and checkBoxAsk must be assigned by now as well.
    QMetaObject::connectSlotsByName(this);

    setFixedHeight(sizeHint().height());
    connect(buttonBox, &QDialogButtonBox::accepted, this, &WUnits::onOK);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    if (importMode()) {
        cbUnits->addItem(tr("Use the current working units"));
    } else {
        groupBox->setTitle(tr("Select the working units"));
        checkBoxAsk->setText(tr("Convert"));
    }
    // Unit 0 is not offered. In working mode item 0 is unit 1; in import mode the extra first item
    // makes item and unit numbers equal.
    for (int unit = 1; unit < kLengthUnitCount; ++unit)
        cbUnits->addItem(QStringLiteral("%1:\t%2").arg(lengthUnitAbbreviation(unit), lengthUnitName(unit)));
    // Working unit 3 selects item 2, and onOK turns item 2 back into unit 3.
    cbUnits->setCurrentIndex(importMode() ? units.import : units.working - 1);
}

// Relies on units.working still holding the old unit, which onOK replaces only at the end. The
// label rounds to six significant digits while scaleFactor keeps full precision: 0.0393700787 is
// shown as 0.0393701.
void WUnits::updateConversion() {
    const int newUnit = cbUnits->currentIndex() + 1;
    const int oldUnit = units.working;
    scaleFactor = lengthUnitFactor(oldUnit, newUnit);
    checkBoxAsk->setText(tr("Convert from %1 | Scale factor: %2")
                             .arg(lengthUnitName(oldUnit), QString::number(scaleFactor, 'g', 6)));
}

void WUnits::on_checkBoxAsk_toggled(bool checked) {
    // In import mode the box only says whether to ask at later imports.
    if (importMode())
        return;
    if (checked) {
        updateConversion();
    } else {
        // Without this reset, a box ticked and then unticked would leave its factor behind for the
        // caller.
        scaleFactor = 0.0;
        checkBoxAsk->setText(tr("Convert"));
    }
}

void WUnits::on_cbUnits_currentIndexChanged(int) {
    if (!importMode() && checkBoxAsk->isChecked())
        updateConversion();
}

void WUnits::onOK() {
    const int index = cbUnits->currentIndex();
    if (importMode()) {
        // Item 0 is not a unit, so the stored import unit stays and only assignOnImport is
        // cleared.
        if (index != 0)
            units.import = index;
        units.assignOnImport = index != 0;
        units.askOnImport = !checkBoxAsk->isChecked();
    } else {
        units.working = index + 1;
    }
    accept();
}
