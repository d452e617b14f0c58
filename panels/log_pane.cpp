#include "panels/log_pane.h"

#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

WLogShell::WLogShell(QWidget* parent) : QWidget(parent), text(new QTextEdit(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    text->setReadOnly(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(text, 0);
}

QSize WLogShell::sizeHint() const {
    return QSize(0, 64);
}

void WLogShell::appendLine(const QString& line) {
    // QTextEdit::append guesses whether the text is markup; a cursor at the
    // end inserts it as it is.
    QScrollBar* bar = text->verticalScrollBar();
    const bool atBottom = bar->value() >= bar->maximum();
    QTextCursor cursor(text->document());
    cursor.movePosition(QTextCursor::End);
    // A document that holds only empty lines reads as empty.
    if (!text->document()->isEmpty() || emptyLines > 0)
        cursor.insertBlock();
    emptyLines = text->document()->isEmpty() && line.isEmpty() ? emptyLines + 1 : 0;
    cursor.insertText(line);
    if (atBottom)
        bar->setValue(bar->maximum());
}

void WLogShell::clear() {
    text->clear();
    emptyLines = 0;
}
