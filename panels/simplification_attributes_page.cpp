/*
 * Lets the user set a density weight or a lock for the selected meshes and face sets. A selection
 * change rebuilds a linked list of the tree items whose engine records exist; refresh then
 * averages their weights and shows the result. Moving the slider or toggling the lock goes the
 * other way, through applyToSelection, into the engine and the tree's marker column. The updating
 * flag separates the two directions: while it is set, the slots only redraw the page. The list has
 * to match the current tree whenever refresh or applyToSelection runs, because both follow its
 * pointers without further checks.
 */
#include "panels/simplification_attributes_page.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QSlider>
#include <QStyle>
#include <QToolButton>
#include <cmath>

#include "engine/mesh_engine.h"
#include "model/mesh.h"
#include "model/mesh_marks.h"
#include "model/scene.h"
#include "model/scene_node.h"
#include "panels/panel_actions.h"
#include "panels/scene_tree.h"
#include "ui_simplification_attributes_page.h"
#include "view/button_icon_size.h"

// The table must stay ascending, since positionOfWeight stops at the first larger entry. Positions
// equally far from 9 hold reciprocal weights, for example 2.0 at 11 and 0.5 at 7.
const float WAttribsSimplification::densityWeights[kPositionCount] = {
    0.01f, 0.02f, 1.0f / 30.0f, 0.05f, 0.1f,  0.2f,  1.0f / 3.0f, 0.5f,  2.0f / 3.0f, 1.0f,
    1.5f,  2.0f,  3.0f,         5.0f,  10.0f, 20.0f, 30.0f,       50.0f, 100.0f};

namespace {

// The weight patch of the picture: columns 4..27, rows 14..27.
constexpr int kPatchLeft = 4, kPatchRight = 27, kPatchTop = 14, kPatchBottom = 27;

WorkspaceItem* asWorkspaceItem(QTreeWidgetItem* item) {
    return item && item->type() == WorkspaceItem::kType ? static_cast<WorkspaceItem*>(item) : nullptr;
}

bool isFaceSet(const WorkspaceItem* item) {
    return item->node->tag == kTagFaceSetNode;
}

bool acceptedWeight(float w) {
    return std::isfinite(w) && w >= kMinVertexWeight && w <= kMaxVertexWeight;
}

}  // namespace

WAttribsSimplification::WAttribsSimplification(QWidget* parent, Workspace* workspace)
    : QWidget(parent), ui(new Ui::WAttribsSimplificationClass), workspace(workspace) {
    ui->setupUi(this);
    const int b = buttonIconSize;
    const QMargins m = ui->formLayout->contentsMargins();
    // The form's sizes are scaled by b / 16 in whole numbers, so a margin of 9 becomes 13 when b
    // is 24.
    ui->formLayout->setContentsMargins(m.left() * b / 16, m.top() * b / 16, m.right() * b / 16,
                                       m.bottom() * b / 16);
    ui->verticalLayout->setSpacing(ui->verticalLayout->spacing() * b / 16);
    ui->editDensity->setMaximumWidth(ui->editDensity->maximumWidth() * b / 16);
    ui->sliderDensity->setMinimumWidth(ui->sliderDensity->minimumWidth() * b / 16);
    ui->sliderDensity->setMaximumWidth(ui->sliderDensity->maximumWidth() * b / 16);
    adjustSize();
    setFixedHeight(height());

    ui->buttonLock->setDefaultAction(ui->actionLock);
    if (workspace && workspace->actions && workspace->actions->actionBuild) {
        QAction* build = workspace->actions->actionBuild;
        ui->buttonSimplify->setDefaultAction(build);
        // The button copies the action's text again whenever the action
        // changes (enabled, checked, its tip); it keeps the text the page gave it.
        connect(build, &QAction::changed, this, [this] {
            if (!buttonText.isEmpty())
                ui->buttonSimplify->setText(buttonText);
        });
    }

    const QStyle* pictureStyle = parent ? parent->style() : QApplication::style();
    iconSize = pictureStyle->pixelMetric(QStyle::PM_ButtonIconSize);
    // The patch is painted pixel by pixel: the picture needs one known format.
    weightImage = QImage(QStringLiteral("://pic/Weight.png")).convertToFormat(QImage::Format_ARGB32);
    lockIcon = QIcon(QStringLiteral("://pic/FixVertices.png"));
    paintWeightPatch(QColor(0, 0, 0, 0));
    ui->labelDensityPic->setPixmap(weightPixmap());

    ui->sliderDensity->setRange(0, kPositionCount - 1);
    // setValue and setChecked emit their signals at once, so the slots run here; the flag lets
    // them fill in text and picture without writing to the engine.
    updating = true;
    ui->sliderDensity->setValue(kNeutralPosition);
    ui->actionLock->setChecked(false);
    updating = false;
    refresh();
}

WAttribsSimplification::~WAttribsSimplification() {
    clearEntries();
    delete ui;
}

void WAttribsSimplification::showRebuild() {
    buttonText = QStringLiteral("Rebuild");
    ui->buttonSimplify->setText(buttonText);
}

int WAttribsSimplification::positionOfWeight(double x) {
    if (!std::isfinite(x))
        return kNeutralPosition;
    if (x < densityWeights[0])
        return 0;
    if (x >= densityWeights[kPositionCount - 1])
        return kPositionCount - 1;
    // A mean of 2 stops the loop at p = 12 (3.0), with below 0 and above 1, so position 11 is
    // returned. 1.25 lies midway between 1.0 and 1.5 and goes up to 10. The two range checks above
    // guarantee that the loop finds an entry and that p - 1 exists.
    int p = 1;
    while (!(x < densityWeights[p]))
        ++p;
    const double below = x - densityWeights[p - 1], above = densityWeights[p] - x;
    return below < above ? p - 1 : p;
}

// k is half the distance from 1 in decades: 0 at weight 1, 0.5 at 10 or 0.1, 1 at 100 or 0.01.
// Each channel blends grey into the far colour by k, so weight 10 gives (165, 102, 204). Weights
// outside 0.01 to 100 would push k above 1.
QColor WAttribsSimplification::weightColour(float w) {
    const double k = w >= 1.0f ? 0.5 * std::log10(double(w)) : 0.5 * std::log10(1.0 / double(w));
    const double grey = 0.8;
    const double far[3] = {w >= 1.0f ? 0.5 : 0.6, w >= 1.0f ? 0.0 : 1.0, w >= 1.0f ? 0.8 : 1.0};
    int bytes[3];
    for (int i = 0; i < 3; ++i)
        bytes[i] = int((1.0 - k) * grey * 255.001 + k * far[i] * 255.001);
    return QColor(bytes[0], bytes[1], bytes[2], 255);
}

QString WAttribsSimplification::weightText(float w) {
    if (w < 1.0f)
        return QString::asprintf("1 / %.3g", 1.0 / double(w));
    return QString::asprintf("%.3g", double(w));
}

// The QRgb cast relies on the 32-bit ARGB format set in the constructor. The loops are clipped to
// the image's size, and a picture that failed to load leaves nothing to paint.
void WAttribsSimplification::paintWeightPatch(const QColor& colour) {
    if (weightImage.isNull())
        return;
    const QRgb pixel = qRgba(colour.red(), colour.green(), colour.blue(), colour.alpha());
    for (int y = kPatchTop; y <= kPatchBottom && y < weightImage.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(weightImage.scanLine(y));
        for (int x = kPatchLeft; x <= kPatchRight && x < weightImage.width(); ++x)
            line[x] = pixel;
    }
}

QPixmap WAttribsSimplification::weightPixmap() const {
    if (weightImage.isNull())
        return QPixmap();
    return QPixmap::fromImage(weightImage)
        .scaled(iconSize, iconSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Leaves weightImage painted for w, which on_sliderDensity_valueChanged relies on when it takes
// the label's pixmap next.
QIcon WAttribsSimplification::weightIcon(float w) {
    paintWeightPatch(weightColour(w));
    return QIcon(weightPixmap());
}

void WAttribsSimplification::clearEntries() {
    while (entries) {
        Entry* next = entries->next;
        delete entries;
        entries = next;
    }
}

std::uint32_t WAttribsSimplification::entryCount() const {
    std::uint32_t n = 0;
    for (const Entry* e = entries; e; e = e->next)
        ++n;
    return n;
}

// Entries pass this test once, when they are collected, and refresh and applyToSelection then
// dereference the same records unchecked. The engine's mesh at engineIndex must be the very one
// the node refers to, so an index that now belongs to another mesh is rejected.
bool WAttribsSimplification::hasRecords(const WorkspaceItem* item) const {
    MeshEngine* engine = workspace ? workspace->engine : nullptr;
    const MeshReference* ref = item->node->meshRef();
    if (!engine || !ref || !ref->mesh)
        return false;
    const std::uint32_t index = ref->mesh->engineIndex;
    if (index >= engine->meshCount() || engine->mesh(index) != ref->mesh)
        return false;
    if (isFaceSet(item))
        return ref->faceSet >= 0 && engine->vertexWeights(index) && engine->fixedVertices(index);
    return engine->simplifyAttributes(index) != nullptr;
}

void WAttribsSimplification::collectEntries(QTreeWidgetItem* start) {
    WorkspaceItem* item = asWorkspaceItem(start);
    if (!item || !item->node)
        return;
    SceneNode* node = item->node;
    if (node->hasFlag(SceneNode::InSelection))
        return;
    // The flag marks a node as visited, so an item selected both by itself and through its parent
    // is entered once.
    node->setFlag(SceneNode::InSelection, true);
    const bool faceSet = node->tag == kTagFaceSetNode;
    const bool mesh = node->tag == kTagMeshNode;
    if (faceSet || mesh) {
        // A whole mesh is entered only when the engine holds more than one; with a single mesh
        // just its face sets qualify. The return below ends the walk at a mesh, so selecting it
        // does not enter its face sets.
        const bool wanted = faceSet || (workspace->engine && workspace->engine->meshCount() != 1);
        if (wanted && hasRecords(item)) {
            if (auto* entry = new Entry) {
                entry->item = item;
                entry->next = entries;
                entries = entry;
            }
        }
        return;
    }
    for (int i = 0; i < item->childCount(); ++i)
        collectEntries(item->child(i));
}

void WAttribsSimplification::onWorkspaceSelectionChanged() {
    showRebuild();
    clearEntries();
    // Old marks have to go before collecting, or collectEntries would skip nodes visited for the
    // previous selection.
    if (workspace && workspace->scene && workspace->scene->models)
        workspace->scene->models->setInSelection(false);
    if (workspace)
        for (QTreeWidgetItem* item : workspace->selectedItems())
            collectEntries(item);
    refresh();
}

// Shows the mean weight, and a lock if at least one entry is locked. Weights 1 and 3 give 2, which
// is displayed but not stored. A non-empty list makes count at least 1, so the division is
// defined.
void WAttribsSimplification::refresh() {
    if (!entries) {
        setEnabled(false);
        return;
    }
    MeshEngine* engine = workspace->engine;
    double sum = 0.0;
    std::uint32_t count = 0;
    bool locked = false;
    for (const Entry* e = entries; e; e = e->next) {
        const MeshReference* ref = e->item->node->meshRef();
        const std::uint32_t index = ref->mesh->engineIndex;
        if (isFaceSet(e->item)) {
            sum += engine->vertexWeights(index)->faceSetWeight(std::uint32_t(ref->faceSet));
            locked = locked || engine->fixedVertices(index)->isFaceSetLocked(std::uint32_t(ref->faceSet));
        } else {
            SimplifyAttributes* attributes = engine->simplifyAttributes(index);
            sum += attributes->weight();
            locked = locked || attributes->isLocked();
        }
        ++count;
    }
    setEnabled(true);
    showWeight(locked, sum / count);
}

void WAttribsSimplification::showWeight(bool locked, double weight) {
    updating = true;
    ui->sliderDensity->setValue(positionOfWeight(weight));
    ui->actionLock->setChecked(locked);
    updating = false;
}

void WAttribsSimplification::on_sliderDensity_valueChanged(int position) {
    if (position < 0 || position >= kPositionCount)
        return;
    const float w = densityWeights[position];
    ui->editDensity->setText(weightText(w));
    const QIcon patch = weightIcon(w);
    ui->labelDensityPic->setPixmap(weightPixmap());
    const QIcon marker = position == kNeutralPosition ? QIcon() : patch;
    if (!updating)
        applyToSelection(false, marker, w);
}

// A locked selection has its density controls disabled. Weight 0 tells applyToSelection that the
// lock is meant; lockIcon ends up in the rows only when on is true.
void WAttribsSimplification::on_buttonLock_toggled(bool on) {
    ui->editDensity->setEnabled(!on);
    ui->sliderDensity->setEnabled(!on);
    ui->labelDensityPic->setEnabled(!on);
    if (!updating)
        applyToSelection(on, lockIcon, 0.0f);
}

void WAttribsSimplification::applyToSelection(bool lock, const QIcon& marker, float weight) {
    if (!entries || !workspace || !workspace->engine)
        return;
    // NaN compares unequal to 0, so it counts as a weight and is then refused by acceptedWeight
    // instead of changing the lock.
    const bool setsWeight = weight != 0.0f;
    if (setsWeight && !acceptedWeight(weight))
        return;
    MeshEngine* engine = workspace->engine;
    for (const Entry* e = entries; e; e = e->next) {
        const MeshReference* ref = e->item->node->meshRef();
        const std::uint32_t index = ref->mesh->engineIndex;
        QIcon icon = marker;
        if (isFaceSet(e->item)) {
            const auto faceSet = std::uint32_t(ref->faceSet);
            VertexWeights* weights = engine->vertexWeights(index);
            if (setsWeight) {
                weights->setFaceSetWeight(faceSet, weight);
            } else {
                engine->fixedVertices(index)->setFaceSetLocked(faceSet, lock);
                // Unlocking brings back the marker of the entry's own stored weight, so each row
                // may get a different icon. weightIcon repaints weightImage here, but the label
                // keeps the pixmap it already has.
                if (!lock) {
                    const float own = weights->faceSetWeight(faceSet);
                    icon = own == 1.0f ? QIcon() : weightIcon(own);
                }
            }
        } else {
            SimplifyAttributes* attributes = engine->simplifyAttributes(index);
            if (setsWeight) {
                attributes->setWeight(weight);
            } else {
                attributes->setLocked(lock);
                if (!lock) {
                    const float own = attributes->weight();
                    icon = own == 1.0f ? QIcon() : weightIcon(own);
                }
            }
        }
        e->item->setIcon(Workspace::MarkerColumn, icon);
    }
    if (workspace->actions && workspace->actions->actionBuild)
        workspace->actions->actionBuild->setEnabled(true);
    showRebuild();
}
