// The button-icon size the window records and the toolbar's icon sizes.
#include "view/button_icon_size.h"

#include <QStyle>
#include <QWidget>

int buttonIconSize = 16;

int toolbarIconSize(const QWidget* widget, int index) {
    const int p = widget->style()->pixelMetric(QStyle::PM_ButtonIconSize, nullptr, widget);
    return (index + 2) * p / 2;
}
