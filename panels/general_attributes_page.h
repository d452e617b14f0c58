// The "General" page of the Properties dock: what the scene tree's selection
// is (its kind, a name or count, and the faces it covers).
#pragma once

#include <QWidget>
#include <cstdint>

class QTreeWidgetItem;
class Workspace;

namespace Ui {
class WAttribsGeneralClass;
}

class WAttribsGeneral : public QWidget {
    Q_OBJECT
public:
    WAttribsGeneral(QWidget* parent, Workspace* workspace);
    ~WAttribsGeneral() override;

    // The faces under item that no earlier call of this refresh counted;
    // marks every node it visits with InSelection.
    std::uint32_t countFaces(QTreeWidgetItem* item);

    Ui::WAttribsGeneralClass* ui;
    Workspace* workspace;

public slots:
    void onWorkspaceSelectionChanged();

private:
    void clearInSelection();
};
