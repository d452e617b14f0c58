/*
 * Turns scene nodes into rows that keep raw pointers to them, so rebuildTree must run after the
 * scene's nodes change and before a row's node is read again. Qt's selection signal leads to
 * onItemSelectionChanged, which clears the nodes' Selected flags, sets them again from the
 * selected rows and then informs listeners. Presses in the eye column bypass selection and go to
 * toggleVisibility. The flag suppressSelection mutes the handler during bulk changes; the code
 * that sets it calls the handler once afterwards, except in the destructor.
 */
#include "panels/scene_tree.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QItemSelection>
#include <QMenu>
#include <QMouseEvent>
#include <QStyle>
#include <QVBoxLayout>
#include <vector>

#include "model/material.h"
#include "model/scene.h"
#include "model/scene_node.h"
#include "panels/panel_actions.h"

namespace {

QString utf8(const String& text) {
    return QString::fromUtf8(text.chars(), text.length());
}

bool isGroupLike(const SceneNode* node) {
    return node->tag == kTagGroupNode || node->tag == kTagMeshGroupNode || node->tag == kTagMeshNode;
}

// Every item below item, depth first, item itself excluded.
template <class Visit>
void forEachBelow(QTreeWidgetItem* item, Visit&& visit) {
    // An explicit stack replaces recursion. Children are pushed last to first so that they pop in
    // row order: for A with child A1, then B, the visits run A, A1, B. The visitor must not delete
    // its item, whose children are read afterwards.
    std::vector<QTreeWidgetItem*> stack;
    for (int i = item->childCount() - 1; i >= 0; --i)
        stack.push_back(item->child(i));
    while (!stack.empty()) {
        QTreeWidgetItem* next = stack.back();
        stack.pop_back();
        visit(next);
        for (int i = next->childCount() - 1; i >= 0; --i)
            stack.push_back(next->child(i));
    }
}

// The type number is what makes the static_cast valid; a null item or one of another type gives
// null.
WorkspaceItem* asWorkspaceItem(QTreeWidgetItem* item) {
    return item && item->type() == WorkspaceItem::kType ? static_cast<WorkspaceItem*>(item) : nullptr;
}

}  // namespace

WorkspaceTreeWidget::WorkspaceTreeWidget(QWidget* parent, Workspace* workspace)
    : QTreeWidget(parent), workspace(workspace) {}

bool WorkspaceTreeWidget::overEyeColumn(const QPoint& position) const {
    // The column of a model index is the logical one, so the test still holds after the header has
    // moved its sections.
    const QModelIndex index = indexAt(position);
    return index.isValid() && index.column() == Workspace::EyeColumn;
}

// A press on an eye never reaches the base class, so it toggles visibility without changing the
// selection. That lets one click on a selected row act on the whole selection.
void WorkspaceTreeWidget::mousePressEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid() && index.column() == Workspace::EyeColumn) {
        if (WorkspaceItem* item = asWorkspaceItem(itemFromIndex(index)))
            workspace->toggleVisibility(item);
        event->accept();
        return;
    }
    QTreeWidget::mousePressEvent(event);
}

void WorkspaceTreeWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (overEyeColumn(event->position().toPoint())) {
        event->accept();
        return;
    }
    QTreeWidget::mouseReleaseEvent(event);
}

// Moves over the eye column are swallowed too, so a drag passing over it does not extend the
// selection there.
void WorkspaceTreeWidget::mouseMoveEvent(QMouseEvent* event) {
    if (overEyeColumn(event->position().toPoint())) {
        event->accept();
        return;
    }
    QTreeWidget::mouseMoveEvent(event);
}

Workspace::Workspace(QWidget* parent) : QWidget(parent) {
    // Spacings scale with the style's icon size in whole pixels: 16 gives spacing 1, margins 2 and
    // indentation 12; 24 gives 1, 3 and 18.
    const int b = style()->pixelMetric(QStyle::PM_ButtonIconSize);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(b / 16);
    layout->setContentsMargins(b / 8, b / 8, b / 8, b / 8);

    tree = new WorkspaceTreeWidget(this, this);
    tree->setIndentation(12 * b / 16);
    tree->setRootIsDecorated(false);
    tree->setExpandsOnDoubleClick(false);
    tree->setHeaderHidden(true);
    tree->setAllColumnsShowFocus(false);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree->setUniformRowHeights(true);
    tree->setColumnCount(3);
    QHeaderView* header = tree->header();
    const QFontMetrics metrics(tree->font());
    // The fixed columns follow the font: a height of 16 and a descent of 3 give s = 19 and a
    // section of 19 + 9 = 28 pixels.
    const int s = metrics.height() + metrics.descent();
    header->setDefaultSectionSize(s + s / 2);
    header->setStretchLastSection(false);
    header->setSectionResizeMode(NameColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(EyeColumn, QHeaderView::Fixed);
    header->setSectionResizeMode(MarkerColumn, QHeaderView::Fixed);
    // Only the visual order changes, to name, marker, eye. Column numbers used with items and
    // indexes stay those of the Column enum.
    header->moveSection(header->visualIndex(MarkerColumn), 1);
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(tree);

    // The order must match the Icon enum, because the loop below uses one index for both.
    const char* const paths[IconCount] = {"://pic/Mesh.png",        "://pic/MeshFile.png", "://pic/MeshGroups.png",
                                          "://pic/Material.png",    "://pic/MaterialFile.png",
                                          "://pic/EyeOpen.png",     "://pic/EyeClosed.png"};
    for (int i = 0; i < IconCount; ++i)
        icons[i] = QIcon(QString::fromLatin1(paths[i]));

    expandAllAction = new QAction(QStringLiteral("Expand All"), this);
    connect(expandAllAction, &QAction::triggered, this, &Workspace::expandAll);

    connect(tree, &QTreeWidget::itemChanged, this, &Workspace::onItemChanged);
    connect(tree, &QTreeWidget::itemPressed, this, &Workspace::onItemPressed);
    connect(tree, &QTreeWidget::itemClicked, this, &Workspace::onItemClicked);
    connect(tree, &QTreeWidget::itemDoubleClicked, this, &Workspace::onItemDoubleClicked);
    connect(tree, &QTreeWidget::itemSelectionChanged, this, &Workspace::onItemSelectionChanged);
    connect(tree, &QWidget::customContextMenuRequested, this, &Workspace::onContextMenu);
}

Workspace::~Workspace() {
    // The items may point at nodes that are already gone: no selection
    // handling while they go.
    suppressSelection = true;
}

// Without a scene the rows stay as they are; with a scene that has no models the tree ends up
// empty and rootItem null.
void Workspace::rebuildTree() {
    if (!scene || !tree)
        return;
    // The scene may have been cleared already, so the old items can point at
    // freed nodes: deleting selected items must not reach the selection
    // handler, which reads them.
    suppressSelection = true;
    // The earlier state is put back at the end, so a caller that had already switched updates off
    // keeps them off.
    const bool updates = tree->updatesEnabled();
    tree->setUpdatesEnabled(false);
    delete rootItem;
    rootItem = nullptr;
    tree->clear();
    if (scene->models) {
        rootItem = buildItem(nullptr, scene->models, 0);
        if (rootItem) {
            tree->addTopLevelItem(rootItem);
            // Expansion is a state of the view, so it can be set only after the item has joined
            // the tree.
            rootItem->setExpanded(true);
        }
    }
    tree->setUpdatesEnabled(updates);
    // This must come before the call below, which would otherwise return at once.
    suppressSelection = false;
    // Once, so that whoever held items of the old tree lets go of them.
    onItemSelectionChanged();
}

// Builds the row of node and, by recursion, those of its children. Depth sets the kind: the models
// node at 0 is ItemRoot, its children are ItemModelFile, anything deeper is ItemNode. A parent
// takes ownership of the new item; with a null parent the caller must.
WorkspaceItem* Workspace::buildItem(WorkspaceItem* parent, SceneNode* node, int depth) {
    const WorkspaceItem::EKind kind = depth == 0   ? WorkspaceItem::ItemRoot
                                      : depth == 1 ? WorkspaceItem::ItemModelFile
                                                   : WorkspaceItem::ItemNode;
    auto* item = new WorkspaceItem(node, kind);
    if (!item)
        return nullptr;
    // Built detached and inserted whole, so the view takes the subtree in one go.
    if (parent)
        parent->addChild(item);

    // The root and file rows get no eye, in line with toggleVisibility, which refuses them.
    if (node->isEnabled() && kind == WorkspaceItem::ItemNode)
        item->setIcon(EyeColumn, icons[EyeOpenIcon]);

    if (isGroupLike(node)) {
        const bool mesh = node->tag == kTagMeshNode;
        QString text = node->name.isEmpty() ? QStringLiteral("noname") : utf8(node->name);
        if (depth == 1) {
            item->setIcon(NameColumn, icons[MeshFileIcon]);
        } else if (mesh) {
            // An unnamed mesh reads "Mesh" here, while an unnamed file row or group keeps
            // "noname".
            item->setIcon(NameColumn, icons[MeshIcon]);
            if (node->name.isEmpty())
                text = QStringLiteral("Mesh");
        } else {
            item->setIcon(NameColumn, icons[MeshGroupsIcon]);
        }
        item->setText(NameColumn, text);
        for (SceneNode* child = node->firstChild(); child; child = child->nextSibling())
            buildItem(item, child, depth + 1);
    } else if (node->tag == kTagMaterialsNode) {
        item->setIcon(NameColumn, icons[MaterialFileIcon]);
        item->setText(NameColumn, utf8(node->name));
        const auto* library = static_cast<const MaterialsNode*>(node);
        for (std::uint32_t i = 0; i < library->materials.count(); ++i) {
            Material* material = library->materials[i];
            // Each material entry carries the library's node, so a flag set through the entry
            // lands on the library. Kind and material tell the entries apart from the library's
            // own row.
            auto* entry = new WorkspaceItem(node, WorkspaceItem::ItemMaterial);
            if (!entry)
                break;
            entry->material = material;
            entry->setIcon(NameColumn, icons[MaterialIcon]);
            if (material)
                entry->setText(NameColumn, utf8(material->name));
            item->addChild(entry);
        }
    } else if (node->tag == kTagFaceSetNode) {
        // A face set shows its own name, else its material's name; the icon tells which of the two
        // it is. With neither, the name column stays blank.
        const MeshReference* ref = node->meshRef();
        if (!node->name.isEmpty()) {
            item->setIcon(NameColumn, icons[MeshGroupsIcon]);
            item->setText(NameColumn, utf8(node->name));
        } else if (ref && ref->material && !ref->material->name.isEmpty()) {
            item->setIcon(NameColumn, icons[MaterialIcon]);
            item->setText(NameColumn, utf8(ref->material->name));
        }
    }
    return item;
}

void Workspace::toggleVisibility(WorkspaceItem* item) {
    if (!item || !(item->flags() & Qt::ItemIsEnabled) || !item->node || !item->node->isEnabled() ||
        item->kind == WorkspaceItem::ItemModelFile || item->kind == WorkspaceItem::ItemRoot)
        return;
    // The clicked row alone decides the new state, so a mixed selection becomes uniform: clicking
    // a hidden row shows all eligible selected rows, even those already visible.
    const bool hidden = item->node->hasFlag(SceneNode::Hidden);
    const QIcon& eye = icons[hidden ? EyeOpenIcon : EyeClosedIcon];
    if (item->treeWidget() == tree && item->isSelected()) {
        for (QTreeWidgetItem* selected : tree->selectedItems()) {
            WorkspaceItem* other = asWorkspaceItem(selected);
            if (!other || !other->node || !other->node->isEnabled() ||
                (other->kind != WorkspaceItem::ItemNode && other->kind != WorkspaceItem::ItemMaterial))
                continue;
            other->node->setFlag(SceneNode::Hidden, !hidden);
            other->setIcon(EyeColumn, eye);
        }
    } else {
        // A row outside the selection changes by itself and leaves the selected rows alone.
        item->node->setFlag(SceneNode::Hidden, !hidden);
        item->setIcon(EyeColumn, eye);
    }
    emit modelChanged();
}

QList<QTreeWidgetItem*> Workspace::selectedItems() const {
    return tree ? tree->selectedItems() : QList<QTreeWidgetItem*>();
}

void Workspace::clearSelection() {
    if (tree)
        tree->clearSelection();
}

// Flags the node of start and those below it. A node already flagged ends that branch, which
// spares repeated walks when a parent and its child are both selected, and skips material entries
// once their library is flagged.
void Workspace::markSelected(QTreeWidgetItem* start) {
    std::vector<QTreeWidgetItem*> stack{start};
    while (!stack.empty()) {
        QTreeWidgetItem* next = stack.back();
        stack.pop_back();
        WorkspaceItem* item = asWorkspaceItem(next);
        if (!item || !item->node || item->node->hasFlag(SceneNode::Selected))
            continue;
        item->node->setFlag(SceneNode::Selected, true);
        // An ItemNode mesh stands for its face sets, so the walk stops there; a face set gets the
        // flag only when its own row is selected.
        if (item->childCount() == 0 ||
            (item->node->tag == kTagMeshNode && item->kind == WorkspaceItem::ItemNode))
            continue;
        for (int i = item->childCount() - 1; i >= 0; --i)
            stack.push_back(item->child(i));
    }
}

void Workspace::onItemSelectionChanged() {
    if (suppressSelection)
        return;
    // Clearing comes first because markSelected stops at flagged nodes: a flag left from the last
    // selection would cut off the branch below it.
    if (scene && scene->models)
        scene->models->setSelected(false);
    if (tree)
        for (QTreeWidgetItem* item : tree->selectedItems())
            markSelected(item);
    // Both signals follow the marking, so a directly connected listener already reads the new
    // flags.
    emit itemSelectionChanged();
    emit modelChanged();
}

void Workspace::onItemChanged(QTreeWidgetItem*, int) {}
void Workspace::onItemPressed(QTreeWidgetItem*, int) {}
void Workspace::onItemClicked(QTreeWidgetItem*, int) {}

void Workspace::onItemDoubleClicked(QTreeWidgetItem* clicked, int) {
    WorkspaceItem* item = asWorkspaceItem(clicked);
    if (!item || item->kind != WorkspaceItem::ItemMaterial)
        return;
    // The selection change made inside is muted, and the explicit call afterwards does the marking
    // and signals once.
    suppressSelection = true;
    selectItemsWithMaterial(item->material);
    suppressSelection = false;
    onItemSelectionChanged();
}

void Workspace::selectItemsWithMaterial(const Material* material) {
    if (!rootItem || !material)
        return;
    QItemSelection selection;
    auto take = [&](QTreeWidgetItem* candidate) {
        WorkspaceItem* item = asWorkspaceItem(candidate);
        // Material entries are passed over, since they only list the material; the rows wanted are
        // those whose mesh reference uses it.
        if (!item || item->kind == WorkspaceItem::ItemMaterial || !item->node)
            return;
        const MeshReference* ref = item->node->meshRef();
        if (ref && ref->material == material) {
            const QModelIndex index = tree->indexFromItem(item, NameColumn);
            selection.select(index, index);
        }
    };
    // The root is tested separately because forEachBelow leaves it out.
    take(rootItem);
    forEachBelow(rootItem, take);
    // Select without Clear adds to the current selection, so the double-clicked entry stays
    // selected. Rows widens each name index to its full row.
    tree->selectionModel()->select(selection, QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

void Workspace::onContextMenu(const QPoint& position) {
    QMenu menu(this);
    menu.addAction(expandAllAction);
    menu.addSeparator();
    if (actions && actions->actionIsolateSelection)
        menu.addAction(actions->actionIsolateSelection);
    menu.addSeparator();
    if (actions && actions->actionClearSelection)
        menu.addAction(actions->actionClearSelection);
    // The requested position is in viewport coordinates, hence the mapping through the viewport
    // and not the tree. The call blocks until the menu closes, so a menu on the stack is enough;
    // it does not own the actions added to it.
    menu.exec(tree->viewport()->mapToGlobal(position));
}

void Workspace::expandAll() {
    if (tree)
        tree->expandAll();
}

bool Workspace::isolateSelection() {
    if (!scene || !tree)
        return false;
    const QColor highlight = tree->palette().color(QPalette::Highlight);
    bool isolated = false;
    for (QTreeWidgetItem* selected : tree->selectedItems()) {
        WorkspaceItem* item = asWorkspaceItem(selected);
        if (!item || item == rootItem || !item->node)
            continue;
        // The colour outlasts the selection, which is cleared below, and stays until
        // setItemsForeground overwrites it.
        item->setForeground(NameColumn, highlight);
        if (scene->isolate(item->node))
            isolated = true;
    }
    if (isolated) {
        // Bounds are brought up to date once, after the loop, however many nodes were isolated.
        if (scene->isolated)
            scene->isolated->updateBounds();
        // Clearing also runs onItemSelectionChanged, so the Selected flags go along with the row
        // highlight. When nothing was isolated the selection is kept.
        tree->clearSelection();
    }
    return isolated;
}

void Workspace::backFromIsolation() {
    if (!scene)
        return;
    scene->backFromIsolation();
    if (!tree)
        return;
    tree->clearSelection();
    // Recolouring all rows below the root saves remembering which were isolated; the root needs
    // none, since isolateSelection skips it.
    setItemsForeground(tree->palette().color(QPalette::Text));
}

void Workspace::setItemsForeground(const QColor& colour) {
    if (!rootItem)
        return;
    const QBrush brush(colour);
    forEachBelow(rootItem, [&](QTreeWidgetItem* item) { item->setForeground(NameColumn, brush); });
}

bool Workspace::event(QEvent* e) {
    const bool handled = QWidget::event(e);
    // Rows given an explicit brush do not follow a palette change by themselves, so they are
    // recoloured here. The null tests cover an event that comes before any rows exist.
    if (e->type() == QEvent::PaletteChange && tree && rootItem)
        setItemsForeground(QApplication::palette().color(QPalette::Text));
    return handled;
}
