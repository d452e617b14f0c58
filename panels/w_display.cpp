/*
 * Edits a DisplayOptions record through sliders, colour buttons and an icon-size combo. load
 * copies a record into the controls and save copies the controls back into the page's own record,
 * so nothing is stored until save runs. Colours have no control that holds them, so the colors
 * array keeps the pending choice and the action icons show it. The index from ColorIndex ties
 * together the record field, the button, the action and the pending colour.
 */
#include "panels/w_display.h"

#include <QAction>
#include <QIcon>
#include <QToolButton>
#include <algorithm>

#include "app/options.h"
#include "panels/number_field.h"
#include "panels/page_prompts.h"
#include "view/button_icon_size.h"

namespace {

QColor toQColor(const OptionColor& c) {
    return QColor(c.red, c.green, c.blue, 255);
}

// Alpha is dropped, since the record holds only red, green and blue; toQColor makes every colour
// opaque again.
OptionColor fromQColor(const QColor& c) {
    return {std::uint8_t(c.red()), std::uint8_t(c.green()), std::uint8_t(c.blue())};
}

// The order must follow WDisplay::ColorIndex, as must the one in colorButton. The pointer leads
// into d itself, so writing through it changes the record. The index is not checked.
OptionColor* colorField(DisplayOptions& d, int index) {
    OptionColor* fields[] = {&d.vertexColor, &d.edgeColor, &d.faceColor, &d.backColor, &d.selectionColor};
    return fields[index];
}

}  // namespace

WDisplay::WDisplay(QWidget* parent, DisplayOptions* opts) : QWidget(parent), options(opts) {
    ui.setupUi(this);
    const int u = buttonIconSize;
    for (QSlider* slider : {ui.sliderVertexSize, ui.sliderEdgeWidth, ui.sliderBoundaryWidth,
                            ui.sliderSelectionWidth, ui.sliderFPS}) {
        // The designed width grows with the icon size; the designed maximum
        // with it, so that the two never cross.
        const int width = slider->minimumWidth() * u / 16;
        // The maximum is raised first, so the new minimum does not exceed it at any moment.
        // Multiplying before dividing keeps the fraction: with an icon size of 24, a designed
        // width of 100 becomes 150, while 24 / 16 alone would give 1.
        slider->setMaximumWidth(std::max(slider->maximumWidth(), width));
        slider->setMinimumWidth(width);
    }
    for (QLineEdit* field :
         {ui.editVertexSize, ui.editEdgeWidth, ui.editBoundaryWidth, ui.editSelectionWidth})
        field->setFixedWidth(32 * u / 16);
    // The designed 40 pixels are a floor: the triangle field shows its longest
    // number ("999.9") whole, and the rate field above it keeps its width.
    const int rateWidth =
        std::max(40 * u / 16, fieldWidthFor(ui.editMegaTriToLiteViz, QStringLiteral("999.9")));
    ui.editFPS->setFixedWidth(rateWidth);
    ui.editMegaTriToLiteViz->setFixedWidth(rateWidth);
    // setValue clamps to these limits, so a stored size of 12 loads as 9 and is saved as 9.
    for (QSlider* slider :
         {ui.sliderVertexSize, ui.sliderEdgeWidth, ui.sliderBoundaryWidth, ui.sliderSelectionWidth})
        slider->setRange(1, 9);
    ui.sliderFPS->setRange(1, 60);

    // Icon size 16 gives a swatch of 14 pixels and 24 gives 21. The floor of 1 keeps the pixmap
    // from being null, which could not be filled.
    const int side = std::max(1, u * 14 / 16);
    swatch = QPixmap(side, side);
    swatch.fill(Qt::black);
    for (int i = 0; i < ColorCount; ++i) {
        colors[i] = QColor(Qt::black);
        actions[i] = new QAction(QIcon(swatch), QStringLiteral("..."), this);
        // The button takes its icon from its default action, so setColor needs to change only the
        // action.
        colorButton(i)->setDefaultAction(actions[i]);
    }

    ui.cbIconSize->addItems({tr("Small"), tr("Medium"), tr("Large")});
    // Connected after the items are added, so filling the combo does not run the slot. The preview
    // is sized directly below, because load emits no change when the stored size is 0, the item
    // already selected.
    connect(ui.cbIconSize, &QComboBox::currentIndexChanged, this, &WDisplay::onIconSizeChanged);
    const int size = toolbarIconSize(ui.toolButton, options->iconSize);
    ui.toolButton->setIconSize(QSize(size, size));
    ui.toolButton->setIcon(QIcon(QStringLiteral("://pic/Save.png")));

    const QString tip = tr("Valid range is 0.1 to %1").arg(QString::number(999.9, 'g'));
    ui.editMegaTriToLiteViz->setToolTip(tip);
    ui.editMegaTriToLiteViz->setStatusTip(tip);
    installNumberValidator(ui.editMegaTriToLiteViz, 0.1, 999.9, 4);
}

// Reads the pointers that setupUi fills in, so it can be called only after that.
QToolButton* WDisplay::colorButton(int index) const {
    QToolButton* buttons[] = {ui.buttonVertexColor, ui.buttonEdgeColor, ui.buttonFaceColor,
                              ui.buttonBackColor, ui.buttonSelectionColor};
    return buttons[index];
}

void WDisplay::load(const DisplayOptions* record) {
    const DisplayOptions& d = record ? *record : *options;
    ui.sliderVertexSize->setValue(d.vertexSize);
    ui.sliderEdgeWidth->setValue(d.edgeWidth);
    ui.sliderBoundaryWidth->setValue(d.boundaryWidth);
    ui.sliderSelectionWidth->setValue(d.selectionWidth);
    ui.sliderFPS->setValue(d.fpsToFast);
    // A slider already at the value emits nothing: its field is set here.
    on_sliderVertexSize_valueChanged(ui.sliderVertexSize->value());
    on_sliderEdgeWidth_valueChanged(ui.sliderEdgeWidth->value());
    on_sliderBoundaryWidth_valueChanged(ui.sliderBoundaryWidth->value());
    on_sliderSelectionWidth_valueChanged(ui.sliderSelectionWidth->value());
    on_sliderFPS_valueChanged(ui.sliderFPS->value());
    // One decimal is shown, so 1.26 appears as 1.3.
    ui.editMegaTriToLiteViz->setText(QString::asprintf("%.1f", double(d.megaTriToLiteViz)));
    // colorField takes a record it may write to, and d is const, hence the copy.
    DisplayOptions copy = d;
    for (int i = 0; i < ColorCount; ++i)
        setColor(i, toQColor(*colorField(copy, i)));
    ui.cbIconSize->setCurrentIndex(d.iconSize);
}

// Writes to the page's own record even when the controls were last filled from another one, as
// they are after a reset.
void WDisplay::save() {
    DisplayOptions& d = *options;
    d.vertexSize = ui.sliderVertexSize->value();
    d.edgeWidth = ui.sliderEdgeWidth->value();
    // The slider ranges end at 9 and 60, so both narrowing casts to a byte keep the value.
    d.boundaryWidth = std::uint8_t(ui.sliderBoundaryWidth->value());
    d.selectionWidth = ui.sliderSelectionWidth->value();
    d.fpsToFast = std::uint8_t(ui.sliderFPS->value());
    saveNumberField(ui.editMegaTriToLiteViz, 0.1f, 999.9f, d.megaTriToLiteViz);
    for (int i = 0; i < ColorCount; ++i)
        *colorField(d, i) = fromQColor(colors[i]);
    const int index = ui.cbIconSize->currentIndex();
    // With no item selected the index is -1, and the stored size stays as it is.
    if (index >= 0 && index <= 2)
        d.iconSize = std::uint8_t(index);
}

void WDisplay::setColor(int index, const QColor& color) {
    colors[index] = color;
    // The one pixmap serves all the buttons. Icons made from it earlier keep their colour, because
    // filling a shared pixmap detaches it first.
    swatch.fill(color);
    actions[index]->setIcon(QIcon(swatch));
}

void WDisplay::chooseColor(int index) {
    const QColor chosen = PagePrompts::chooseColor(colors[index], this);
    // An invalid colour means that none was chosen, and the pending one stays.
    if (chosen.isValid())
        setColor(index, chosen);
}

// Runs on the slider's signal and directly from load. The field only mirrors the slider, which is
// what save reads. arg returns a new string, so the pattern in valueText can be used again.
void WDisplay::on_sliderVertexSize_valueChanged(int value) {
    ui.editVertexSize->setText(valueText.arg(value, 0, 10));
}
void WDisplay::on_sliderEdgeWidth_valueChanged(int value) {
    ui.editEdgeWidth->setText(valueText.arg(value, 0, 10));
}
void WDisplay::on_sliderBoundaryWidth_valueChanged(int value) {
    ui.editBoundaryWidth->setText(valueText.arg(value, 0, 10));
}
void WDisplay::on_sliderSelectionWidth_valueChanged(int value) {
    ui.editSelectionWidth->setText(valueText.arg(value, 0, 10));
}
void WDisplay::on_sliderFPS_valueChanged(int value) {
    ui.editFPS->setText(valueText.arg(value, 0, 10));
}

void WDisplay::on_buttonVertexColor_triggered() {
    chooseColor(VertexColor);
}
void WDisplay::on_buttonEdgeColor_triggered() {
    chooseColor(EdgeColor);
}
void WDisplay::on_buttonFaceColor_triggered() {
    chooseColor(FaceColor);
}
void WDisplay::on_buttonBackColor_triggered() {
    chooseColor(BackColor);
}
void WDisplay::on_buttonSelectionColor_triggered() {
    chooseColor(SelectionColor);
}

// Only the controls go back to the defaults; the record keeps its values until save. load keeps no
// reference to the local record.
void WDisplay::on_pushButtonReset_clicked() {
    const DisplayOptions defaults;
    load(&defaults);
}

// Resizes only the preview button; save stores the index. The combo reports -1 when its selection
// is cleared, which is ignored here.
void WDisplay::onIconSizeChanged(int index) {
    if (index < 0 || index > 2)
        return;
    const int size = toolbarIconSize(ui.toolButton, index);
    ui.toolButton->setIconSize(QSize(size, size));
    ui.toolButton->update();
}
