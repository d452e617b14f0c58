/*
 * A disabled box is drawn from a style option whose enabled flag and colour group are overridden
 * first.
 */
#include "panels/readable_combo_box.h"

#include <QStyleOptionComboBox>
#include <QStylePainter>

void ReadableComboBox::paintEvent(QPaintEvent* event) {
    if (isEnabled()) {
        QComboBox::paintEvent(event);
        return;
    }
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // This alters the local option alone; the widget itself stays disabled.
    option.state |= QStyle::State_Enabled;
    option.palette.setCurrentColorGroup(QPalette::Active);
    painter.setPen(palette().color(QPalette::Active, QPalette::Text));
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}
