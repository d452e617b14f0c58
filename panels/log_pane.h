// The content of the "Log" dock: a read-only text view that collects the
// program's messages, one paragraph per line.
#pragma once

#include <QWidget>

class QTextEdit;

class WLogShell : public QWidget {
    Q_OBJECT
public:
    explicit WLogShell(QWidget* parent = nullptr);

    // Width 0 and height 64, so that the dock starts low.
    QSize sizeHint() const override;

    // Adds one line as a new paragraph at the end. The line is taken as
    // plain text: a path or name with "<...>" in it shows as written.
    void appendLine(const QString& line);
    void clear();

    QTextEdit* textEdit() const { return text; }

private:
    QTextEdit* text;
    // Empty lines appended to an empty log, which still end paragraphs.
    int emptyLines = 0;
};
