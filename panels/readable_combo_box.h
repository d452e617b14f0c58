// A combo box that stays readable while disabled: it paints its frame and
// label with the enabled look, so that a built-in mouse scheme can be read
// although it cannot be edited.
#pragma once

#include <QComboBox>

class ReadableComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit ReadableComboBox(QWidget* parent = nullptr) : QComboBox(parent) {}

protected:
    void paintEvent(QPaintEvent* event) override;
};
