// The Save dialog: Qt's own file dialog "Save Model" with the three writable
// formats as filters, a proposed name after the loaded model, and a choice of
// the objects to save, which it stores in SaveScope::current for the writers.
// The name it returns always carries one of the extensions obj, ply or stl.
#pragma once

#include <QObject>
#include <QString>

class QComboBox;
class QFileDialog;
class QWidget;

class SaveDialog : public QObject {
    Q_OBJECT
public:
    SaveDialog(QWidget* parent, const QString& currentFile, const QString& saveSuffix);
    ~SaveDialog() override;

    // The chosen file name; empty when cancelled.
    QString exec();

    // The file dialog and its scope combo (null without a grid to put it in).
    QFileDialog* fileDialog() const { return dialog; }
    QComboBox* scopeCombo() const { return combo; }

    static const char* const kObjFilter;
    static const char* const kPlyFilter;
    static const char* const kStlFilter;

    // The name as the dialog returns it: with an extension of the filter
    // appended unless it ends in .obj, .ply or .stl (any case).
    static QString withExtension(const QString& name, const QString& filter);

private:
    // Asks whether an existing file may be replaced; true for Yes.
    bool confirmReplace(const QString& name);

    QFileDialog* dialog = nullptr;
    QComboBox* combo = nullptr;
    QString objFilter, plyFilter, stlFilter;
};
