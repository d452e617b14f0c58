/*
 * Callers go through two static function objects that start out holding the default functions;
 * assigning another callable to one redirects the later calls made through it.
 */
#include "panels/page_prompts.h"

#include <QColorDialog>
#include <QMessageBox>

PagePrompts::ChooseColor PagePrompts::chooseColor = &PagePrompts::defaultChooseColor;
PagePrompts::Warn PagePrompts::warn = &PagePrompts::defaultWarn;

QColor PagePrompts::defaultChooseColor(const QColor& initial, QWidget* parent) {
    return QColorDialog::getColor(initial, parent, QString(), QColorDialog::DontUseNativeDialog);
}

void PagePrompts::defaultWarn(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::warning(parent, title, text, QMessageBox::Ok);
}
