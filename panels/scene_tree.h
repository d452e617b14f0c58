// The "Workspace" dock: the loaded models' scene graph as a tree, one row per
// node and per material of a library, with an eye column that hides and
// shows nodes. Its selection is the program's selection (the nodes' Selected
// flags); it also isolates nodes and brings them back.
#pragma once

#include <QIcon>
#include <QList>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QWidget>

#include "runtime/object_pool.h"

class Material;
class MeshEngine;
struct PanelActions;
class QAction;
class Scene;
class SceneNode;
class Workspace;

class WorkspaceItem final : public QTreeWidgetItem {
public:
    DECIMORA_POOLED(WorkspaceItem)

    enum EKind : std::int32_t { ItemNode = 0, ItemMaterial = 1, ItemModelFile = 2, ItemRoot = 3 };
    static constexpr int kType = 1000;

    WorkspaceItem(SceneNode* node, EKind kind) : QTreeWidgetItem(kType), node(node), kind(kind) {}

    SceneNode* node;
    Material* material = nullptr;
    std::int32_t kind;
};

class WorkspaceTreeWidget final : public QTreeWidget {
public:
    WorkspaceTreeWidget(QWidget* parent, Workspace* workspace);

    Workspace* workspace;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    bool overEyeColumn(const QPoint& position) const;
};

class Workspace : public QWidget {
    Q_OBJECT
public:
    // The columns: the name with the kind icon, the eye, the marker of a
    // mesh's simplification attributes (shown between the other two).
    enum Column { NameColumn = 0, EyeColumn = 1, MarkerColumn = 2 };
    enum Icon { MeshIcon, MeshFileIcon, MeshGroupsIcon, MaterialIcon, MaterialFileIcon, EyeOpenIcon,
                EyeClosedIcon, IconCount };

    explicit Workspace(QWidget* parent);
    ~Workspace() override;

    void rebuildTree();
    void toggleVisibility(WorkspaceItem* item);
    QList<QTreeWidgetItem*> selectedItems() const;
    const QIcon& icon(Icon which) const { return icons[which]; }

    WorkspaceTreeWidget* tree = nullptr;
    WorkspaceItem* rootItem = nullptr;
    Scene* scene = nullptr;
    MeshEngine* engine = nullptr;
    PanelActions* actions = nullptr;
    bool suppressSelection = false;
    QAction* expandAllAction = nullptr;

signals:
    void modelChanged();
    void itemSelectionChanged();

public slots:
    void clearSelection();
    // True when at least one node was isolated.
    bool isolateSelection();
    void backFromIsolation();

private slots:
    void onItemChanged(QTreeWidgetItem* item, int column);
    void onItemPressed(QTreeWidgetItem* item, int column);
    void onItemClicked(QTreeWidgetItem* item, int column);
    void onItemDoubleClicked(QTreeWidgetItem* item, int column);
    void onItemSelectionChanged();
    void onContextMenu(const QPoint& position);

public slots:
    void expandAll();

protected:
    bool event(QEvent* event) override;

private:
    WorkspaceItem* buildItem(WorkspaceItem* parent, SceneNode* node, int depth);
    void markSelected(QTreeWidgetItem* item);
    void selectItemsWithMaterial(const Material* material);
    void setItemsForeground(const QColor& colour);

    QIcon icons[IconCount];
};
