// The "Simplification" dock: moves the whole model through its
// simplification hierarchy with two sliders, step buttons and face-count and
// percent fields, each move one job on the worker; and holds the tolerance
// that the next Build hands to the engine, stored in the settings group
// "simplification".
#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <mutex>

#include "runtime/worker_thread.h"

class DocumentAccess;
class QDoubleValidator;
class QIntValidator;
class QPaintEvent;
class SimplificationHierarchy;
class Workspace;

namespace Ui {
class WSimplifierHistoryClass;
}

// A move of the whole model through its hierarchy, run under the model lock.
class HierarchyMoveJob : public Job {
public:
    HierarchyMoveJob(std::recursive_mutex& modelLock, SimplificationHierarchy* hierarchy,
                     std::uint32_t target)
        : modelLock(modelLock), hierarchy(hierarchy), target(target) {}
    std::recursive_mutex& modelLock;
    SimplificationHierarchy* hierarchy;
    std::uint32_t target;

protected:
    ~HierarchyMoveJob() = default;
};

// To a step.
class GoToStepJob final : public HierarchyMoveJob {
public:
    using HierarchyMoveJob::HierarchyMoveJob;
    void run() override;
};

// To a face count.
class GoToFaceCountJob final : public HierarchyMoveJob {
public:
    using HierarchyMoveJob::HierarchyMoveJob;
    void run() override;
};

class WSimplifierHistory : public QWidget {
    Q_OBJECT
public:
    WSimplifierHistory(QWidget* parent, Workspace* workspace, DocumentAccess* documentAccess);
    ~WSimplifierHistory() override;

    void setPanelEnabled(bool enable);
    void loadSettings();
    void saveSettings();
    bool isToleranceMode() const;
    void showModelStats();
    void refreshFromHierarchy();
    void applySimplificationParameters();
    void goToFaceCount(std::uint32_t n);

    // At least as wide as the widest of the panel's modes, so that the dock
    // keeps its width when the tolerance row or the viewport appears.
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

    // Read by the tests.
    Ui::WSimplifierHistoryClass* form() const { return ui; }
    SimplificationHierarchy* currentHierarchy() const { return hierarchy; }
    int halfWidth() const { return windowHalfWidth; }
    int fineWindowMin() const { return windowMin; }
    int fineWindowMax() const { return windowMax; }
    int pendingStepRequest() const { return pendingStep; }
    bool debouncing() const { return debounce.isActive(); }
    float unitTolerance() const { return unitError; }
    float pixelTolerance() const { return pixelError; }
    float modelExtent() const { return extent; }
    const QString& writtenPercent() const { return percentText; }

signals:
    void meshChanged();

public slots:
    void on_fullResolutionButton_clicked();
    void on_lowestResolutionButton_clicked();

private slots:
    void on_editPercent_editingFinished();
    void on_editFaces_editingFinished();
    void on_windowSlider_sliderReleased();
    void on_windowSlider_sliderPressed();
    void on_windowSlider_valueChanged(int value);
    void on_zoomInButton_clicked();
    void on_zoomOutButton_clicked();
    void on_mainSlider_valueChanged(int value);
    void on_refinementStepButton_clicked();
    void on_decimationStepButton_clicked();
    void on_cbSimplificationType_currentIndexChanged(int index);
    void on_cbErrorType_currentIndexChanged(int index);
    void on_cbViewport_currentIndexChanged(int index);
    void on_cbError_editTextChanged(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void resetPanel();
    void refresh();
    void showTolerance();
    void updateWindow();
    void fitHeight();
    // The tolerance row for the simplification type and the error unit.
    void showErrorRow(bool tolerance, bool pixels);
    int widestModeWidth();
    void enableBuild();
    // The debounce's end: one step job to pendingStep.
    void postPendingStep();
    // Posts job and waits for it inside the busy bracket; false, with the
    // bracket closed again, when the worker refused it.
    bool runStepJob(Job& job, double* elapsed);
    int viewportSize() const;

    Ui::WSimplifierHistoryClass* ui = nullptr;
    Workspace* workspace;
    DocumentAccess* documentAccess;
    SimplificationHierarchy* hierarchy = nullptr;
    int windowHalfWidth = 24;
    int windowMin = 0;
    int windowMax = 1;
    bool windowSliderPressed = false;
    // False while a move's job runs: the slider and field signals that the
    // wait lets through are no requests.
    bool slidersLive = true;
    // 50 ms single shot, restarted by every move of the main slider.
    QTimer debounce;
    int pendingStep = -1;
    bool ready = false;
    int modesWidth = 0;
    // The error field shows the user's tolerance, not the current error.
    bool showUserTolerance = true;
    QIntValidator* pixelValidator = nullptr;
    QDoubleValidator* unitValidator = nullptr;
    QString percentText;
    float extent = 0.0f;
    float pixelError = 1.0f;
    float unitError = 0.1f;
};
