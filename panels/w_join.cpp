#include "panels/w_join.h"

#include "app/options.h"
#include "panels/number_field.h"
#include "view/button_icon_size.h"

namespace {

void setTip(QWidget* widget, const QString& text) {
    widget->setToolTip(text);
    widget->setWhatsThis(text);
}

}  // namespace

WJoin::WJoin(QWidget* parent, Options* opts) : QWidget(parent), options(opts) {
    ui.setupUi(this);
    const int width = 60 * buttonIconSize / 16;
    for (QLineEdit* edit : {ui.editJoinVerticesThreshold, ui.editJoinVerticesNormalThreshold,
                            ui.editJoinNormalsThreshold, ui.editJoinUVsThreshold})
        edit->setFixedWidth(width);

    const double uvTop = double(0.01f);
    installNumberValidator(ui.editJoinVerticesThreshold, 0, 1, 6);
    installNumberValidator(ui.editJoinVerticesNormalThreshold, 0, 90, 2);
    installNumberValidator(ui.editJoinNormalsThreshold, 0, 180, 2);
    installNumberValidator(ui.editJoinUVsThreshold, 0, uvTop, 6);
    setTip(ui.editJoinVerticesThreshold,
           tr("Valid range is 0 to %1.\nEnter 0 to join vertices with exactly the same position.").arg(1));
    setTip(ui.editJoinVerticesNormalThreshold,
           tr("Valid range is 0 to %1.\nEnter 0 to skip joininig non-boundary "
              "vertices\nno matter how their normals diverge.")
               .arg(90));
    setTip(ui.checkJoinVerticesNormalThreshold,
           tr("This option affects non-boundary vertices only.\nClear this "
              "option to always join non-boundary vertices."));
    setTip(ui.editJoinNormalsThreshold,
           tr("Valid range is 0 to %1.\nEnter 0 to join exactly the same normals only.").arg(180));
    setTip(ui.editJoinUVsThreshold,
           tr("Valid range is 0 to %1.\nEnter 0 to join exactly the same texture coordinates only.")
               .arg(QString::number(uvTop, 'g')));
}

void WJoin::load() {
    showValues(options->joining);
}

void WJoin::showValues(const JoinOptions& values) {
    ui.editJoinVerticesThreshold->setText(numberFieldText(values.joinVerticesThreshold));
    ui.editJoinVerticesNormalThreshold->setText(numberFieldText(values.dontJoinVerticesNormalsThreshold));
    ui.editJoinNormalsThreshold->setText(numberFieldText(values.joinNormalsThreshold));
    ui.editJoinUVsThreshold->setText(numberFieldText(values.joinUVsThreshold));
    ui.checkJoinVerticesNormalThreshold->setChecked(values.dontJoinVerticesWithCloseNormals);
    ui.editJoinVerticesNormalThreshold->setEnabled(values.dontJoinVerticesWithCloseNormals);
}

void WJoin::save() {
    JoinOptions& j = options->joining;
    saveNumberField(ui.editJoinVerticesThreshold, 0.0f, 1.0f, j.joinVerticesThreshold);
    j.dontJoinVerticesWithCloseNormals = ui.checkJoinVerticesNormalThreshold->isChecked();
    saveNumberField(ui.editJoinVerticesNormalThreshold, 0.0f, 90.0f, j.dontJoinVerticesNormalsThreshold);
    saveNumberField(ui.editJoinNormalsThreshold, 0.0f, 180.0f, j.joinNormalsThreshold);
    saveNumberField(ui.editJoinUVsThreshold, 0.0f, 0.01f, j.joinUVsThreshold);
}

void WJoin::on_checkJoinVerticesNormalThreshold_toggled(bool checked) {
    ui.editJoinVerticesNormalThreshold->setEnabled(checked);
}

void WJoin::on_pushButtonReset_clicked() {
    showValues(JoinOptions{});
}
