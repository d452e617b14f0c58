// What the preference tests share: a mouse mapping that only counts, the
// writers' and the reader's records back at their defaults, the prompts
// answered without a modal loop, and typing into a field.
#pragma once

#include <QApplication>
#include <QColor>
#include <QKeyEvent>
#include <QLineEdit>
#include <QString>
#include <QStringList>

#include "formats/obj_exporter.h"
#include "formats/obj_importer.h"
#include "formats/ply_exporter.h"
#include "formats/stl_exporter.h"
#include "panels/page_prompts.h"
#include "panels/w_options.h"
#include "view/mouse_mapping.h"

namespace prefs_test {

struct CountingMapping : MouseMapping {
    CountingMapping() { selectScheme(1); }
    bool rotate(int, int) override { return true; }
    bool zoom(int, int) override { return true; }
    bool pan(int, int) override { return true; }
};

inline void resetFormatRecords() {
    ObjExportOptions::setDefaults(*ObjExporter::options());
    PlyExportOptions::setDefaults(*PlyExporter::options());
    StlExportOptions::setDefaults(*StlExporter::options());
    ObjImportOptions::setDefaults(*ObjImporter::options());
    MouseMapping::setCustomScheme(MouseMapping::schemePacked(1));
}

// Answers every prompt: warnings are recorded as "title|text", the colour
// dialog returns the colour set here (invalid: cancelled).
struct Prompts {
    Prompts() {
        PagePrompts::warn = [this](QWidget*, const QString& title, const QString& text) {
            warnings << title + "|" + text;
        };
        PagePrompts::chooseColor = [this](const QColor& initial, QWidget*) {
            offered << initial;
            return answer;
        };
    }
    ~Prompts() {
        PagePrompts::warn = &PagePrompts::defaultWarn;
        PagePrompts::chooseColor = &PagePrompts::defaultChooseColor;
    }
    QStringList warnings;
    QList<QColor> offered;
    QColor answer;
};

// One key pressed and released on the widget, as the keyboard sends it.
inline void keyClick(QWidget* widget, int key, const QString& text = QString()) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &release);
}

inline void keyClicks(QWidget* widget, const QString& keys) {
    for (QChar c : keys) {
        const int key = c.isLetterOrNumber() ? c.toUpper().unicode() : c.unicode();
        keyClick(widget, key, QString(c));
    }
}

// Replaces the field's text by what typing keys gives.
inline void retype(QLineEdit* field, const QString& keys) {
    field->selectAll();
    keyClick(field, Qt::Key_Delete);
    keyClicks(field, keys);
}

template <class Page>
Page* pageOf(WOptions& dialog, int index) {
    return static_cast<Page*>(dialog.page(index));
}

}  // namespace prefs_test
