// The "Simplification" page of the Properties dock: the density weight and
// the lock of the meshes and face sets under the scene tree's selection,
// written into the engine's per-mesh records for the next hierarchy build
// and marked in the tree's marker column.
#pragma once

#include <QIcon>
#include <QImage>
#include <QWidget>
#include <cstdint>

#include "runtime/object_pool.h"

class QTreeWidgetItem;
class Workspace;
class WorkspaceItem;

namespace Ui {
class WAttribsSimplificationClass;
}

class WAttribsSimplification : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPositionCount = 19;
    // The position of weight 1.
    static constexpr int kNeutralPosition = 9;
    static const float densityWeights[kPositionCount];

    // One collected tree item; the list runs newest first.
    struct Entry {
        DECIMORA_POOLED(Entry)
        WorkspaceItem* item = nullptr;
        Entry* next = nullptr;
    };

    WAttribsSimplification(QWidget* parent, Workspace* workspace);
    ~WAttribsSimplification() override;

    // The slider position that shows weight x: the nearest table weight, a
    // tie going up; the neutral position for a weight that is not a number.
    static int positionOfWeight(double x);
    // The patch colour of weight w: grey at 1, towards purple above and
    // towards cyan below, as RGBA bytes.
    static QColor weightColour(float w);
    // "1 / 3" below weight 1, "2" from 1 on.
    static QString weightText(float w);

    void refresh();
    void showWeight(bool locked, double weight);
    // Writes a weight (weight > 0) or the lock (weight 0) into every entry's
    // records and marks its row. A weight is taken only when it is finite
    // and within [kMinVertexWeight, kMaxVertexWeight]; anything else is
    // refused, neither stored nor taken as a lock change.
    void applyToSelection(bool lock, const QIcon& marker, float weight);
    // weightImage with its patch painted in the colour of w.
    QIcon weightIcon(float w);
    std::uint32_t entryCount() const;

    Ui::WAttribsSimplificationClass* ui;
    Workspace* workspace;
    QImage weightImage;
    QIcon lockIcon;
    Entry* entries = nullptr;
    int iconSize = 16;
    bool updating = false;

public slots:
    void onWorkspaceSelectionChanged();
    void on_sliderDensity_valueChanged(int position);
    void on_buttonLock_toggled(bool on);

private:
    void clearEntries();
    void collectEntries(QTreeWidgetItem* item);
    // Whether the engine holds records for the mesh of item's node.
    bool hasRecords(const WorkspaceItem* item) const;
    void paintWeightPatch(const QColor& colour);
    QPixmap weightPixmap() const;
    // "Rebuild" on the Build button, kept there when the action changes.
    void showRebuild();

    QString buttonText;  // empty until the page names the button itself
};
