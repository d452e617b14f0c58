/*
 * Runs Qt's file dialog for saving, with a scope choice added to its grid, and completes the
 * chosen name with an extension. The constructor sets up the dialog from the current file; exec
 * then shows it in a loop until a name is accepted or the user cancels. SaveScope::current is the
 * shared state: it is read once when the combo is built and written only with an accepted name, so
 * cancelling leaves it unchanged.
 */
#include "app/save_dialog.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>

#include "formats/save_scope.h"
#include "view/button_icon_size.h"

const char* const SaveDialog::kObjFilter = "OBJ files (*.obj)";
const char* const SaveDialog::kPlyFilter = "PLY files (*.ply)";
const char* const SaveDialog::kStlFilter = "STL files (*.stl)";

namespace {

bool writableSuffix(const QString& suffix) {
    return suffix == QLatin1String("obj") || suffix == QLatin1String("ply") || suffix == QLatin1String("stl");
}

}  // namespace

SaveDialog::SaveDialog(QWidget* parent, const QString& currentFile, const QString& saveSuffix)
    : QObject(parent), objFilter(tr(kObjFilter)), plyFilter(tr(kPlyFilter)), stlFilter(tr(kStlFilter)) {
    dialog = new QFileDialog(parent, tr("Save Model"), QString(), QString());
    // Only Qt's own dialog has the grid that takes the scope choice, so this
    // comes before the layout is looked at.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout())) {
        combo = new QComboBox(dialog);
        combo->addItems({tr("All model objects"), tr("Visible objects only"), tr("Selected objects only"),
                         tr("Selected visible objects only")});
        grid->addWidget(new QLabel(tr("Objects to save:"), dialog), 4, 0);
        grid->addWidget(combo, 4, 1);
        // The index packs two flags, visible only as bit 0 and selected only as bit 1: with both
        // set it is 1 + 2 * 1 = 3, the last entry. The order of the entries above must match this,
        // and exec unpacks the index the same way.
        combo->setCurrentIndex(SaveScope::current.visibleOnly + 2 * SaveScope::current.selectedOnly);
    }

    const QFileInfo current(currentFile);
    QString ext = current.suffix().toLower();
    const QString& selected = ext == QLatin1String("ply")   ? plyFilter
                              : ext == QLatin1String("stl") ? stlFilter
                                                            : objFilter;
    dialog->setNameFilters({objFilter, plyFilter, stlFilter});
    dialog->selectNameFilter(selected);
    // A model named without one of the writable extensions is proposed as OBJ,
    // the filter chosen for it, rather than with a bare or foreign extension.
    if (!writableSuffix(ext))
        ext = QStringLiteral("obj");
    // completeBaseName drops only the last extension: /m/part.v2.stl with a saveSuffix of "_new"
    // is proposed as /m/part.v2_new.stl.
    const QString proposed =
        current.absolutePath() + "/" + current.completeBaseName() + saveSuffix + "." + ext;
    dialog->setDirectory(proposed);
    dialog->selectFile(proposed);

    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    const QSize size = dialog->size();
    // Icons of 16 keep the dialog's size, icons of 32 double it.
    dialog->resize(size.width() * buttonIconSize / 16, size.height() * buttonIconSize / 16);
}

// The file dialog is a child of the parent widget, not of this object, so it has to be deleted
// here.
SaveDialog::~SaveDialog() {
    delete dialog;
}

QString SaveDialog::withExtension(const QString& name, const QString& filter) {
    // An extension already typed wins over the filter: part.stl stays as it is under the OBJ
    // filter. Another ending is kept and added to, so part.v2 becomes part.v2.ply under the PLY
    // filter.
    if (writableSuffix(QFileInfo(name).suffix().toLower()))
        return name;
    // The filters are compared in translated form, as the constructor gave them to the dialog.
    if (filter == tr(kObjFilter))
        return name + ".obj";
    if (filter == tr(kPlyFilter))
        return name + ".ply";
    if (filter == tr(kStlFilter))
        return name + ".stl";
    return name;
}

bool SaveDialog::confirmReplace(const QString& name) {
    // No is the default button, so a hasty Enter does not replace the file.
    return QMessageBox::question(dialog, dialog->windowTitle(),
                                 tr("%1 already exists.\nDo you want to replace it?")
                                     .arg(QFileInfo(name).fileName()),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

QString SaveDialog::exec() {
    for (;;) {
        if (dialog->exec() != QDialog::Accepted)
            return QString();
        const QStringList files = dialog->selectedFiles();
        const QString typed = files.isEmpty() ? QString() : files.first();
        if (typed.isEmpty())
            return typed;
        const QString name = withExtension(typed, dialog->selectedNameFilter());
        // The file dialog asked about the name as typed; a file that only the
        // appended extension names has not been asked about yet.
        if (name != typed && QFileInfo::exists(name) && !confirmReplace(name))
            continue;
        // Index 2 gives visibleOnly 0 and selectedOnly 1, index 3 gives 1 and 1. Without a combo
        // the scope keeps its earlier values.
        if (combo) {
            const int index = combo->currentIndex();
            SaveScope::current.visibleOnly = std::uint8_t(index & 1);
            SaveScope::current.selectedOnly = index > 1 ? 1 : 0;
        }
        return name;
    }
}
