/*
 * Edits the join thresholds in controls, apart from the stored values. load and the reset button
 * both go through showValues, one with the stored values and one with defaults, and only save
 * writes the controls into options->joining. The Options record belongs to the caller and must
 * outlive the page.
 */
#include "panels/w_join.h"

#include "app/options.h"
#include "panels/number_field.h"

WJoin::WJoin(QWidget* parent, Options* opts) : QWidget(parent), options(opts) {
    ui.setupUi(this);
    fields().setUp();
    setHelpTip(
        ui.editJoinVerticesThreshold,
        tr("Valid range is 0 to %1.\nEnter 0 to join vertices with exactly the same position.").arg(1));
    setHelpTip(ui.editJoinVerticesNormalThreshold,
               tr("Valid range is 0 to %1.\nEnter 0 to skip joininig non-boundary "
                  "vertices\nno matter how their normals diverge.")
                   .arg(90));
    setHelpTip(ui.checkJoinVerticesNormalThreshold,
               tr("This option affects non-boundary vertices only.\nClear this "
                  "option to always join non-boundary vertices."));
    setHelpTip(ui.editJoinNormalsThreshold,
               tr("Valid range is 0 to %1.\nEnter 0 to join exactly the same normals only.").arg(180));
    setHelpTip(ui.editJoinUVsThreshold,
               tr("Valid range is 0 to %1.\nEnter 0 to join exactly the same texture coordinates only.")
                   .arg(QString::number(kUvThresholdTop, 'g')));
}

void WJoin::load() {
    showValues(options->joining);
}

// The edits are paired with the thresholds by position, so the order here decides which value each
// one shows and saves.
ThresholdFields WJoin::fields() const {
    return {ui.editJoinVerticesThreshold, ui.editJoinVerticesNormalThreshold, ui.editJoinNormalsThreshold,
            ui.editJoinUVsThreshold};
}

void WJoin::showValues(const JoinOptions& values) {
    fields().show(values);
    ui.checkJoinVerticesNormalThreshold->setChecked(values.dontJoinVerticesWithCloseNormals);
    // Set directly, because setChecked gives no signal when the box already has this value, and
    // the edit would then keep its earlier state.
    ui.editJoinVerticesNormalThreshold->setEnabled(values.dontJoinVerticesWithCloseNormals);
}

void WJoin::save() {
    options->joining.dontJoinVerticesWithCloseNormals = ui.checkJoinVerticesNormalThreshold->isChecked();
    fields().save(options->joining);
}

void WJoin::on_checkJoinVerticesNormalThreshold_toggled(bool checked) {
    ui.editJoinVerticesNormalThreshold->setEnabled(checked);
}

void WJoin::on_pushButtonReset_clicked() {
    showValues(JoinOptions{});
}
