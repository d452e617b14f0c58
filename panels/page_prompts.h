// The modal questions the preference pages ask: the colour dialog and the
// warning boxes. They go through replaceable functions so that tests can
// answer them without a modal loop.
#pragma once

#include <QColor>
#include <QString>
#include <functional>

class QWidget;

struct PagePrompts {
    // The chosen colour, or an invalid colour when the dialog was cancelled.
    using ChooseColor = std::function<QColor(const QColor& initial, QWidget* parent)>;
    // A warning box with the title, the text and the single button OK.
    using Warn = std::function<void(QWidget* parent, const QString& title, const QString& text)>;

    static ChooseColor chooseColor;
    static Warn warn;

    // The program's own prompts (the non-native colour dialog, QMessageBox).
    static QColor defaultChooseColor(const QColor& initial, QWidget* parent);
    static void defaultWarn(QWidget* parent, const QString& title, const QString& text);
};
