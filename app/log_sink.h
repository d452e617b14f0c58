// What a panel or the 3D view may do with the program's log: add a line at
// its end and empty it. The main window implements it over its log pane;
// tests fake it.
#pragma once

class QString;

class LogSink {
public:
    // Adds one line as a new paragraph at the end, taken as plain text.
    virtual void appendLine(const QString& line) = 0;
    virtual void clear() = 0;
    virtual ~LogSink() = default;
};
