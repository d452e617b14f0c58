// The "Display" page of the preferences: the 3D view's colours, point and
// line sizes, the thresholds of fast rendering and the toolbar icon size.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include "ui_w_display.h"

class QAction;
class QToolButton;
struct DisplayOptions;

class WDisplay : public QWidget {
    Q_OBJECT
public:
    enum ColorIndex { VertexColor, EdgeColor, FaceColor, BackColor, SelectionColor, ColorCount };

    WDisplay(QWidget* parent, DisplayOptions* options);

    // Fills the controls from record (the page's own when null).
    void load(const DisplayOptions* record = nullptr);
    void save();

    QColor color(int index) const { return colors[index]; }
    QAction* colorAction(int index) const { return actions[index]; }

    Ui::WDisplay ui;

public slots:
    void on_sliderVertexSize_valueChanged(int value);
    void on_sliderEdgeWidth_valueChanged(int value);
    void on_sliderBoundaryWidth_valueChanged(int value);
    void on_sliderSelectionWidth_valueChanged(int value);
    void on_sliderFPS_valueChanged(int value);
    void on_buttonVertexColor_triggered();
    void on_buttonEdgeColor_triggered();
    void on_buttonFaceColor_triggered();
    void on_buttonBackColor_triggered();
    void on_buttonSelectionColor_triggered();
    void on_pushButtonReset_clicked();
    // Connected by the constructor to the icon-size combo.
    void onIconSizeChanged(int index);

private:
    void setColor(int index, const QColor& color);
    void chooseColor(int index);
    QToolButton* colorButton(int index) const;

    DisplayOptions* options;
    QString valueText = QStringLiteral("%1");
    QPixmap swatch;
    QColor colors[ColorCount];
    QAction* actions[ColorCount] = {};
};
