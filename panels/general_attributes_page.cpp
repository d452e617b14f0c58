/*
 * Describes the selected rows of the scene tree in a type field and two labelled values. Each
 * selection change first resets the fields, then picks the texts by the number of rows, the kind
 * of the row and the tag of its node. Face totals of groups and mixed selections come from a
 * recursive count that marks the nodes it visits, so overlapping rows count once. Those marks live
 * in the scene nodes and have to be cleared before each new total.
 */
#include "panels/general_attributes_page.h"

#include <QLineEdit>
#include <QStyle>

#include "model/material.h"
#include "model/mesh.h"
#include "model/scene.h"
#include "model/scene_node.h"
#include "model/texture_image.h"
#include "panels/scene_tree.h"
#include "ui_general_attributes_page.h"
#include "view/button_icon_size.h"

namespace {

QString utf8(const String& text) {
    return QString::fromUtf8(text.chars(), text.length());
}

QString number(std::uint64_t n) {
    return QString::number(n);
}

// Checks the item type before the static cast; null and items of other types both give null, which
// the callers test for.
WorkspaceItem* asWorkspaceItem(QTreeWidgetItem* item) {
    return item && item->type() == WorkspaceItem::kType ? static_cast<WorkspaceItem*>(item) : nullptr;
}

}  // namespace

WAttribsGeneral::WAttribsGeneral(QWidget* parent, Workspace* workspace)
    : QWidget(parent), ui(new Ui::WAttribsGeneralClass), workspace(workspace) {
    ui->setupUi(this);
    const int b = buttonIconSize;
    // Layout measures are scaled from a 16 pixel icon size. Multiplying before dividing matters in
    // integers: a spacing of 6 at size 24 gives 9, while 24 / 16 first would leave it at 6.
    ui->horizontalLayout->setSpacing(ui->horizontalLayout->spacing() * b / 16);
    const QMargins m = ui->horizontalLayout->contentsMargins();
    ui->horizontalLayout->setContentsMargins(m.left() * b / 16, m.top() * b / 16, m.right() * b / 16,
                                             m.bottom() * b / 16);
    ui->gridLayout->setHorizontalSpacing(ui->gridLayout->horizontalSpacing() * b / 16);
    ui->gridLayout->setVerticalSpacing(ui->gridLayout->verticalSpacing() * b / 16);
    for (int column = 0; column < 2; ++column)
        ui->gridLayout->setColumnMinimumWidth(column, ui->gridLayout->columnMinimumWidth(column) * b / 16);
    // Runs after the scaling, so that the height fixed next is the one the scaled layout needs.
    adjustSize();
    setFixedHeight(height());
}

WAttribsGeneral::~WAttribsGeneral() {
    delete ui;
}

// Without this before a count, marks left by the previous one would make countFaces return 0 for
// those nodes. Does nothing while there is no scene or no models root.
void WAttribsGeneral::clearInSelection() {
    if (workspace && workspace->scene && workspace->scene->models)
        workspace->scene->models->setInSelection(false);
}

std::uint32_t WAttribsGeneral::countFaces(QTreeWidgetItem* start) {
    WorkspaceItem* item = asWorkspaceItem(start);
    if (!item || !item->node)
        return 0;
    SceneNode* node = item->node;
    // Already counted through another selected row. With a group and its 500-face mesh both
    // selected, the total is 500 in either order: whichever comes second finds the mesh marked and
    // adds 0.
    if (node->hasFlag(SceneNode::InSelection))
        return 0;
    node->setFlag(SceneNode::InSelection, true);
    const MeshReference* ref = node->meshRef();
    // Only a node without children counts its own mesh reference; one with children gets its total
    // from them, or the same faces would be added twice.
    if (ref && !node->hasChildren()) {
        if (!ref->mesh)
            return 0;
        // A negative face set stands for the whole mesh.
        return ref->faceSet < 0 ? ref->mesh->faceCount()
                                : ref->mesh->faceSetFaceCount(std::uint32_t(ref->faceSet));
    }
    std::uint32_t n = 0;
    for (int i = 0; i < item->childCount(); ++i)
        n += countFaces(item->child(i));
    return n;
}

// The fields are reset first, so each early return below leaves the type "none" and both values
// empty.
void WAttribsGeneral::onWorkspaceSelectionChanged() {
    ui->lineAux1->clear();
    ui->lineAux2->clear();
    ui->lineType->setText(QStringLiteral("none"));
    if (!workspace)
        return;
    const QList<QTreeWidgetItem*> selected = workspace->selectedItems();
    if (selected.isEmpty())
        return;

    auto show = [this](const char* type, const char* label1, const QString& value1, const char* label2,
                       const QString& value2) {
        ui->lineType->setText(QString::fromLatin1(type));
        ui->labelAux1->setText(QString::fromLatin1(label1));
        ui->lineAux1->setText(value1);
        ui->labelAux2->setText(QString::fromLatin1(label2));
        ui->lineAux2->setText(value2);
    };
    // Clears the marks once for the whole selection, not per row, so that they carry over from one
    // row to the next. The sum is 64 bits wide, as many 32-bit counts may add up.
    auto countAll = [&] {
        clearInSelection();
        std::uint64_t n = 0;
        for (QTreeWidgetItem* item : selected)
            n += countFaces(item);
        return number(n);
    };

    if (selected.size() > 1) {
        const QString items = number(std::uint64_t(selected.size()));
        show("mixed", "Items:", items, "Faces:", countAll());
        return;
    }

    WorkspaceItem* item = asWorkspaceItem(selected.front());
    if (!item || !item->node)
        return;
    SceneNode* node = item->node;
    // Decided by the row's kind before the node's tag is looked at, since a material row shows its
    // material and not its node.
    if (item->kind == WorkspaceItem::ItemMaterial) {
        const Material* material = item->material;
        if (!material)
            return;
        // The ambient map wins when a material has both; the diffuse map is used only without one.
        const TextureImage* texture = material->ambientMap ? material->ambientMap : material->diffuseMap;
        show("material", "Name:", utf8(material->name),
             "Texture:", texture ? utf8(texture->fileName) : QStringLiteral("none"));
        return;
    }
    const MeshReference* ref = node->meshRef();
    switch (node->tag) {
        case kTagGroupNode: {
            // Three kinds of row share the group tag, so the row's kind tells them apart.
            const char* type = item->kind == WorkspaceItem::ItemRoot        ? "models"
                               : item->kind == WorkspaceItem::ItemModelFile ? "model file"
                                                                            : "group";
            const QString name = utf8(node->name);
            show(type, "Name:", name, "Faces:", countAll());
            break;
        }
        // Shows the totals of the mesh itself, so no marks are needed. Without a mesh the type
        // stays "none".
        case kTagMeshNode:
            if (ref && ref->mesh)
                show("mesh", "Vertices:", number(ref->mesh->vertexCount()),
                     "Faces:", number(ref->mesh->faceCount()));
            break;
        case kTagMeshGroupNode: {
            const QString groups = number(std::uint64_t(item->childCount()));
            show("mesh group", "Sub-groups:", groups, "Faces:", countAll());
            break;
        }
        case kTagFaceSetNode:
            if (ref && ref->mesh) {
                const QString material = ref->material && !ref->material->name.isEmpty()
                                             ? utf8(ref->material->name)
                                             : QStringLiteral("none");
                // Here a negative face set shows 0 faces, unlike in countFaces, where it means the
                // whole mesh.
                const std::uint32_t faces =
                    ref->faceSet < 0 ? 0 : ref->mesh->faceSetFaceCount(std::uint32_t(ref->faceSet));
                // A face set node without a name of its own is shown as a material's share of the
                // mesh.
                show(node->name.isEmpty() ? "material sub-group" : "mesh group", "Material:", material,
                     "Faces:", number(faces));
            }
            break;
        case kTagMaterialsNode:
            if (item->kind == WorkspaceItem::ItemNode) {
                // The cast relies on the tag checked by this case.
                const auto* library = static_cast<const MaterialsNode*>(node);
                show("material file", "File:", utf8(node->name),
                     "Materials:", number(library->materials.count()));
            }
            break;
        default:
            break;
    }
}
