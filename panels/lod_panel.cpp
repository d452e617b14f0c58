/*
 * Turns slider, button and field input into jobs that move the model through its simplification
 * hierarchy, and keeps the tolerance for the next build. Buttons and the fine slider set the main
 * slider, whose changes collect in pendingStep until the debounce timer runs out and
 * postPendingStep starts one job; typed face counts and percentages go straight to goToFaceCount.
 * Both paths use runStepJob, which turns slidersLive off; after success the caller turns it on
 * again and closes the busy bracket. showUserTolerance decides whether the error field shows the
 * user's tolerance or the error of the current step.
 */
#include "panels/lod_panel.h"

#include <QAction>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QSettings>
#include <QSignalBlocker>
#include <QStyle>
#include <algorithm>
#include <cmath>
#include <mutex>

#include "app/document_access.h"
#include "app/options.h"
#include "engine/mesh_engine.h"
#include "model/scene.h"
#include "model/scene_node.h"
#include "panels/length_units.h"
#include "panels/lod_rules.h"
#include "panels/panel_actions.h"
#include "panels/scene_tree.h"
#include "runtime/progress_record.h"
#include "ui_lod_panel.h"

namespace {

// The default tolerances, as the settings store them.
constexpr std::int64_t kDefaultUnitErrorBits = 1036831949;   // 0.1
constexpr std::int64_t kDefaultPixelErrorBits = 1065353216;  // 1.0

int clampInt(int value, int low, int high) {
    return value < low ? low : value > high ? high : value;
}

// A stored integer; the fallback when the entry is missing or no integer.
int storedInt(const QSettings& settings, const char* key, int fallback) {
    bool ok = false;
    const int value = settings.value(key, fallback).toInt(&ok);
    return ok ? value : fallback;
}

// The settings hold the float's bit pattern as an integer. A missing or non-integer entry decodes
// fallbackBits instead, a pattern that is infinite or NaN gives the decoded fallback, and a finite
// value is clamped to 0..limit: a stored 100.0 with limit 40 comes back as 40.
float storedFloatBits(const QSettings& settings, const char* key, std::int64_t fallbackBits, float limit) {
    bool ok = false;
    const std::int64_t bits = settings.value(key, qlonglong(fallbackBits)).toLongLong(&ok);
    const float fallback = lod::storedTolerance(fallbackBits, 0.0f, limit);
    return lod::storedTolerance(ok ? bits : fallbackBits, fallback, limit);
}

// Whole pixels from 1 to 40 as the user types them. A decimal (the current
// error the panel writes in two decimals, beyond 40 in a large viewport)
// reads as unfinished rather than invalid: a line edit that holds a text its
// validator calls invalid refuses no later edit.
class PixelToleranceValidator final : public QIntValidator {
public:
    using QIntValidator::QIntValidator;
    // With the range 1 to 40, "57.25" is Invalid to QIntValidator and becomes Intermediate here,
    // so it can be edited further but does not count as acceptable input. Letters stay Invalid.
    State validate(QString& text, int& pos) const override {
        const State state = QIntValidator::validate(text, pos);
        return state == Invalid && isDecimal(text) ? Intermediate : state;
    }

private:
    static bool isDecimal(const QString& text) {
        const qsizetype dot = text.indexOf(QLatin1Char('.'));
        if (dot <= 0 || text.indexOf(QLatin1Char('.'), dot + 1) >= 0)
            return false;
        for (const QChar c : text)
            if (c != QLatin1Char('.') && (c < QLatin1Char('0') || c > QLatin1Char('9')))
                return false;
        return true;
    }
};

// "%.6g" unless that needs an exponent, which the unit field's validator
// refuses (1e-06, 1e+06).
QString unitToleranceText(float value) {
    QString text = QString::asprintf("%.6g", double(value));
    if (!text.contains(QLatin1Char('e')))
        return text;
    text = QString::asprintf("%.6f", double(value));
    // 1000000 arrives here as "1000000.000000": the loop stops at the dot, so only the zeros of
    // the fraction go, and the dot itself is cut afterwards. 0.000001 keeps all six decimals.
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

// Whether the field ends its edit (editingFinished) with the text it holds.
bool endsEditWithText(const QLineEdit* field) {
    if (field->hasAcceptableInput())
        return true;
    const QValidator* validator = field->validator();
    if (!validator)
        return true;
    QString text = field->text();
    int pos = 0;
    validator->fixup(text);
    return validator->validate(text, pos) == QValidator::Acceptable;
}

}  // namespace

void GoToStepJob::run() {
    std::lock_guard<std::recursive_mutex> lock(modelLock);
    hierarchy->goToStep(target);
}

void GoToFaceCountJob::run() {
    std::lock_guard<std::recursive_mutex> lock(modelLock);
    hierarchy->goToFaceCount(target);
}

WSimplifierHistory::WSimplifierHistory(QWidget* parent, Workspace* workspace, DocumentAccess* documentAccess)
    : QWidget(parent), ui(new Ui::WSimplifierHistoryClass), workspace(workspace), documentAccess(documentAccess) {
    ui->setupUi(this);
    debounce.setSingleShot(true);
    debounce.setInterval(50);
    connect(&debounce, &QTimer::timeout, this, &WSimplifierHistory::postPendingStep);

    // The form's distances are scaled from 16-pixel icons to the style's icon size b. Multiplying
    // before dividing keeps the fraction: a spacing of 6 with b = 24 gives 9, where b / 16 first
    // would give 6.
    const int b = style()->pixelMetric(QStyle::PM_ButtonIconSize);
    ui->verticalLayoutTop->setSpacing(ui->verticalLayoutTop->spacing() * b / 16);
    ui->verticalLayoutSliders->setSpacing(ui->verticalLayoutSliders->spacing() * b / 16);
    const QMargins m = ui->verticalLayoutTop->contentsMargins();
    ui->verticalLayoutTop->setContentsMargins(m.left() * b / 16, m.top() * b / 16, m.right() * b / 16,
                                              m.bottom() * b / 16);
    ui->gridLayoutDetails->setHorizontalSpacing(ui->gridLayoutDetails->horizontalSpacing() * b / 16);
    ui->gridLayoutDetails->setVerticalSpacing(ui->gridLayoutDetails->verticalSpacing() * b / 16);

    if (workspace && workspace->actions) {
        PanelActions* a = workspace->actions;
        ui->toolButtonSimplify->setDefaultAction(a->actionBuild);
        ui->toolButtonFixVertices->setDefaultAction(a->actionLockVertices);
        ui->toolButtonUpdateNormals->setDefaultAction(a->actionUpdateNormals);
        ui->toolButtonAutoNormalUpdate->setDefaultAction(a->actionAutoUpdateNormals);
    }

    const int w = ui->editFaces->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    ui->editFaces->setFixedWidth(12 * w);
    ui->cbError->setFixedWidth(12 * w);
    ui->editPercent->setFixedWidth(7 * w);

    // The validators use the C locale because the slots parse with QLocale::c(): the decimal
    // separator is a dot whatever the system's language.
    auto* facesValidator = new QIntValidator(0, 2000000000, this);
    facesValidator->setLocale(QLocale::c());
    ui->editFaces->setValidator(facesValidator);
    auto* percentValidator = new QDoubleValidator(0.0, 100.0, 3, this);
    percentValidator->setLocale(QLocale::c());
    percentValidator->setNotation(QDoubleValidator::StandardNotation);
    ui->editPercent->setValidator(percentValidator);
    ui->editFaces->installEventFilter(this);
    ui->editPercent->installEventFilter(this);
    ui->cbViewport->hide();
    ui->labelViewport->hide();
    ui->labelExtent->hide();
    ui->cbError->setEditable(true);
    // Both validators must exist before cbErrorType gets its items: the first item becomes
    // current, and on_cbErrorType_currentIndexChanged then installs one of them on cbError.
    pixelValidator = new PixelToleranceValidator(1, 40, this);
    pixelValidator->setLocale(QLocale::c());
    unitValidator = new QDoubleValidator(0.0, 1000000.0, 6, this);
    unitValidator->setLocale(QLocale::c());
    unitValidator->setNotation(QDoubleValidator::StandardNotation);

    // The item index doubles as the unit number: 0 is pixels and 1 to 8 match the rows of the
    // length table, so later code passes currentIndex() straight to convertUnits.
    ui->cbErrorType->addItem(QStringLiteral("pixels"));
    for (int unit = 1; unit <= 8; ++unit)
        ui->cbErrorType->addItem(lengthUnitShortName(unit));
    for (int size : lod::kViewportSizes)
        ui->cbViewport->addItem(QString::asprintf("%d x %d", size, size));
    ui->cbSimplificationType->addItem(QStringLiteral("Entire Hierarchy"));
    ui->cbSimplificationType->addItem(QStringLiteral("Hierarchy with Tolerance"));
    ui->cbSimplificationType->adjustSize();
    ui->cbSimplificationType->setFixedWidth(ui->cbSimplificationType->sizeHint().width() - 2);

    setPanelEnabled(false);
    modesWidth = widestModeWidth();
    ready = true;
    fitHeight();
    ui->labelExtent->setText(QStringLiteral("0"));
    ui->cbSimplificationType->setCurrentIndex(1);
}

WSimplifierHistory::~WSimplifierHistory() {
    delete ui;
}

// Shows each of the four combinations of mode and error unit in turn, takes the largest minimum
// width of the layout, and puts the row of the current selection back. minimumSizeHint and
// sizeHint then use the result as a floor.
int WSimplifierHistory::widestModeWidth() {
    // Measured with the form's own texts: the extent label holds its widest
    // design text until the first model is measured.
    int widest = 0;
    for (const bool tolerance : {false, true})
        for (const bool pixels : {false, true}) {
            showErrorRow(tolerance, pixels);
            // Activation drops the cached sizes of the nested layouts too.
            layout()->invalidate();
            layout()->activate();
            widest = std::max(widest, layout()->totalMinimumSize().width());
        }
    showErrorRow(isToleranceMode(), ui->cbErrorType->currentIndex() == 0);
    return widest;
}

QSize WSimplifierHistory::minimumSizeHint() const {
    QSize size = QWidget::minimumSizeHint();
    size.setWidth(std::max(size.width(), modesWidth));
    return size;
}

QSize WSimplifierHistory::sizeHint() const {
    QSize size = QWidget::sizeHint();
    size.setWidth(std::max(size.width(), modesWidth));
    return size;
}

// An earlier call left minimum and maximum height equal, so both are opened first; otherwise
// adjustSize could not leave the old height when the tolerance row appears or goes.
void WSimplifierHistory::fitHeight() {
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    adjustSize();
    setFixedHeight(minimumSizeHint().height());
}

// Disabling also resets the panel and drops the hierarchy pointer; enabling does not bring it
// back, that takes refreshFromHierarchy. The two fields turn read-only instead of disabled.
void WSimplifierHistory::setPanelEnabled(bool enable) {
    if (!enable)
        resetPanel();
    for (QWidget* control :
         {static_cast<QWidget*>(ui->mainSlider), static_cast<QWidget*>(ui->windowSlider),
          static_cast<QWidget*>(ui->lowestResolutionButton), static_cast<QWidget*>(ui->fullResolutionButton),
          static_cast<QWidget*>(ui->decimationStepButton), static_cast<QWidget*>(ui->refinementStepButton),
          static_cast<QWidget*>(ui->zoomInButton), static_cast<QWidget*>(ui->zoomOutButton)})
        control->setEnabled(enable);
    ui->editFaces->setReadOnly(!enable);
    ui->editPercent->setReadOnly(!enable);
}

bool WSimplifierHistory::isToleranceMode() const {
    return ui->cbSimplificationType->currentIndex() == 1;
}

void WSimplifierHistory::resetPanel() {
    // Cleared before the sliders move: on_mainSlider_valueChanged returns at once without a
    // hierarchy, so the reset queues no step, and a debounce still running ends without a job.
    hierarchy = nullptr;
    for (QSlider* slider : {ui->mainSlider, ui->windowSlider}) {
        slider->setRange(0, 1);
        slider->setValue(0);
    }
    const QString zero = QStringLiteral("0");
    ui->editFaces->setText(zero);
    ui->editPercent->setText(zero);
    percentText = zero;
    ui->labelTotalFaces->setText(zero);
    showUserTolerance = true;
    showTolerance();
    update();
}

void WSimplifierHistory::showTolerance() {
    if (!showUserTolerance)
        return;
    const int type = ui->cbErrorType->currentIndex();
    const QString text =
        type >= 1 && type <= 8 ? unitToleranceText(unitError) : QString::asprintf("%g", double(pixelError));
    // The field shows the tolerance as it stands; reading the text back would
    // round it to the digits shown.
    const QSignalBlocker quiet(ui->cbError);
    ui->cbError->setEditText(text);
}

void WSimplifierHistory::refresh() {
    if (!hierarchy)
        return;
    const std::uint32_t f = hierarchy->currentFaceCount();
    const std::uint32_t F = hierarchy->fullFaces();
    ui->editFaces->setText(QString::number(f));
    ui->labelTotalFaces->setText(QString::number(F));
    // Three significant digits: 12345 of 100000 faces reads "12.3". A hierarchy without faces
    // gives 0 rather than a division by zero.
    ui->editPercent->setText(QString::asprintf("%.3g", F ? double(f) / double(F) * 100.0 : 0.0));
    // The field may cut the text to its length: what it shows is what a later
    // edit is compared with.
    percentText = ui->editPercent->text();

    if (!isToleranceMode())
        return;
    const float e = hierarchy->maxError();
    // Written as a negation so that NaN is turned away along with negative errors; the error field
    // then keeps its text.
    if (!(e >= 0.0f))
        return;
    const int type = ui->cbErrorType->currentIndex();
    QString text;
    if (type >= 1 && type <= 8) {
        const int units = workspace && workspace->scene ? int(workspace->scene->units) : 0;
        text = QString::asprintf("%.4f", double(lod::convertUnits(e, units, type)));
    } else {
        if (!(extent > 0.0f))
            return;
        // An error of 0.5 in a model of extent 100 covers 0.5 * 480 / 100 = 2.4 pixels of a 480
        // viewport and is written "2.40".
        text = QString::asprintf("%.2f", lod::errorInPixels(e, viewportSize(), extent));
    }
    // The current error is no edit of the user's tolerance.
    {
        const QSignalBlocker quiet(ui->cbError);
        ui->cbError->setEditText(text);
    }
    showUserTolerance = false;
}

void WSimplifierHistory::showModelStats() {
    const std::uint32_t n = workspace && workspace->engine ? workspace->engine->faceCount() : 0;
    if (n == 0) {
        resetPanel();
        setPanelEnabled(false);
    }
    const QString faces = QString::asprintf("%u", n);
    ui->labelTotalFaces->setText(faces);
    ui->editFaces->setText(faces);
    if (n != 0 && !hierarchy) {
        // No level of detail chosen: the model is whole.
        ui->editPercent->setText(QStringLiteral("100"));
        percentText = ui->editPercent->text();
    }
    const Scene* scene = workspace ? workspace->scene : nullptr;
    // The diameter of the bounding sphere: a radius of 5 gives 10. Pixel tolerances are measured
    // against it, and at 0 refresh leaves the pixel error out.
    extent = scene && scene->models ? 2.0f * scene->models->bounds.radius : 0.0f;
    const int units = scene ? int(scene->units) : 0;
    ui->labelExtent->setText(QString::asprintf("%.3f ", double(extent)) + lengthUnitAbbreviation(units));
}

void WSimplifierHistory::refreshFromHierarchy() {
    if (!workspace || !workspace->engine) {
        resetPanel();
        setPanelEnabled(false);
        return;
    }
    hierarchy = &workspace->engine->simplificationHierarchy();
    if (hierarchy->steps() == 0) {
        resetPanel();
        setPanelEnabled(false);
        // A build that made no steps (nothing fits under the tolerance)
        // leaves the model as it was.
        showModelStats();
        return;
    }
    const int N = int(hierarchy->steps());
    ui->mainSlider->setValue(0);
    ui->mainSlider->setRange(0, N);
    // The reset to 0 above may have queued a move to step 0. Landing on the step where the model
    // already stands makes on_mainSlider_valueChanged cancel it.
    ui->mainSlider->setValue(int(hierarchy->step()));
    windowHalfWidth = lod::windowHalfWidthFor(N);
    refresh();
    updateWindow();
    update();
    pendingStep = -1;
}

// The range stays frozen while the fine slider is held, or its handle would shift under the mouse;
// the release calls this again. At step 100 of 1000 with a half width of 24 the window is 76 to
// 124.
void WSimplifierHistory::updateWindow() {
    if (windowSliderPressed || !hierarchy)
        return;
    const int v = ui->mainSlider->value();
    const lod::StepWindow w = lod::fineWindow(v, windowHalfWidth, int(hierarchy->steps()));
    windowMin = w.min;
    windowMax = w.max;
    // Setting the range may move the fine slider on its way to v; that is not
    // the user's move.
    const QSignalBlocker quiet(ui->windowSlider);
    ui->windowSlider->setRange(windowMin, windowMax);
    ui->windowSlider->setValue(v);
}

// Gathers the moves of both sliders and the step buttons. Each new value restarts the timer and
// overwrites pendingStep, so values 10, 11 and 12 arriving within 50 ms of each other cost one
// job, to step 12.
void WSimplifierHistory::on_mainSlider_valueChanged(int value) {
    if (!slidersLive || !hierarchy)
        return;
    if (std::uint32_t(value) == hierarchy->step()) {
        // Back where the model stands: a move still waiting would take the
        // model away from what the slider shows.
        if (debounce.isActive()) {
            debounce.stop();
            pendingStep = -1;
        }
        return;
    }
    if (debounce.isActive() && value == pendingStep)
        return;
    debounce.start();
    pendingStep = value;
    if (!windowSliderPressed) {
        updateWindow();
        update();
    }
}

// On success the function returns with slidersLive false and the busy bracket open: the caller
// updates its widgets first, then has to set slidersLive and call endBusy(). After a refusal both
// are already undone.
bool WSimplifierHistory::runStepJob(Job& job, double* elapsed) {
    slidersLive = false;
    documentAccess->beginBusy();
    documentAccess->progress()->reset();
    if (!documentAccess->worker()->post(&job)) {
        slidersLive = true;
        documentAccess->endBusy();
        return false;
    }
    *elapsed = documentAccess->waitForJob(this, 1.0);
    return true;
}

void WSimplifierHistory::postPendingStep() {
    const int step = pendingStep;
    pendingStep = -1;
    if (step == -1 || !hierarchy || std::uint32_t(step) == hierarchy->step())
        return;

    // The job is on this stack frame and the worker gets a pointer to it, so runStepJob has to
    // wait for its end before this function can return.
    GoToStepJob job(documentAccess->modelLock(), hierarchy, std::uint32_t(step));
    double elapsed = 0.0;
    if (!runStepJob(job, &elapsed)) {
        // The worker is busy with something else: ask again shortly.
        pendingStep = step;
        debounce.start();
        return;
    }
    // After a move of 1.0 or longer the fine slider is let go by code. setSliderDown(false) emits
    // sliderReleased, whose slot clears windowSliderPressed, so the check below goes on to
    // recentre the window.
    if (elapsed >= 1.0 && windowSliderPressed)
        ui->windowSlider->setSliderDown(false);
    refresh();
    if (!windowSliderPressed) {
        updateWindow();
        update();
    }
    emit meshChanged();
    slidersLive = true;
    documentAccess->endBusy();
}

// The fine slider posts nothing itself but moves the main slider, which queues the step. A value
// already waiting is not passed on. updateWindow blocks this slider's signals, so recentring does
// not come back here.
void WSimplifierHistory::on_windowSlider_valueChanged(int value) {
    if (slidersLive && hierarchy && (!debounce.isActive() || pendingStep != value))
        ui->mainSlider->setValue(value);
}

void WSimplifierHistory::on_windowSlider_sliderPressed() {
    windowSliderPressed = true;
}

void WSimplifierHistory::on_windowSlider_sliderReleased() {
    windowSliderPressed = false;
    if (hierarchy) {
        updateWindow();
        update();
    }
}

// Steps count from 0, the full model, to steps(), the coarsest. One step goes through the main
// slider and its debounce, so quick clicks add up to a single job; at the last step nothing
// happens.
void WSimplifierHistory::on_decimationStepButton_clicked() {
    if (!hierarchy)
        return;
    const int value = ui->mainSlider->value();
    if (std::uint32_t(value) != hierarchy->steps())
        ui->mainSlider->setValue(value + 1);
}

void WSimplifierHistory::on_refinementStepButton_clicked() {
    if (!hierarchy)
        return;
    const int value = ui->mainSlider->value();
    if (value != 0)
        ui->mainSlider->setValue(value - 1);
}

void WSimplifierHistory::on_lowestResolutionButton_clicked() {
    if (hierarchy)
        ui->mainSlider->setValue(int(hierarchy->steps()));
}

void WSimplifierHistory::on_fullResolutionButton_clicked() {
    if (hierarchy)
        ui->mainSlider->setValue(0);
}

void WSimplifierHistory::on_zoomOutButton_clicked() {
    if (!hierarchy)
        return;
    windowHalfWidth = lod::zoomedOut(windowHalfWidth, int(hierarchy->steps()));
    updateWindow();
    update();
}

void WSimplifierHistory::on_zoomInButton_clicked() {
    if (!hierarchy)
        return;
    windowHalfWidth = lod::zoomedIn(windowHalfWidth);
    updateWindow();
    update();
}

void WSimplifierHistory::on_editFaces_editingFinished() {
    if (!slidersLive || !hierarchy)
        return;
    bool ok = false;
    const qlonglong n = QLocale::c().toLongLong(ui->editFaces->text(), &ok);
    // The validator lets through up to 2000000000 whatever the model's size, so the count is
    // checked against the full face count here; a larger one only rewrites the fields.
    if (ok && n >= 0 && n <= qlonglong(hierarchy->fullFaces()))
        goToFaceCount(std::uint32_t(n));
    else
        refresh();
}

void WSimplifierHistory::on_editPercent_editingFinished() {
    if (!slidersLive || !hierarchy)
        return;
    const QString text = ui->editPercent->text();
    // The shown percentage is rounded, so leaving the field untouched must not count as an edit:
    // 12345 of 100000 faces reads "12.3", which would send the model to 12300 faces.
    if (text == percentText)
        return;
    bool ok = false;
    const double p = QLocale::c().toDouble(text, &ok);
    if (ok && p >= 0.0 && p <= 100.0)
        goToFaceCount(std::uint32_t(double(hierarchy->fullFaces()) * (p / 100.0)));
    else
        refresh();
}

bool WSimplifierHistory::eventFilter(QObject* watched, QEvent* event) {
    // A text its validator does not accept ends no edit, so the field would
    // keep it, disagreeing with the model: Enter and leaving the field
    // rewrite both fields from the hierarchy instead.
    if ((watched == ui->editFaces || watched == ui->editPercent) && slidersLive && hierarchy) {
        const auto* field = static_cast<QLineEdit*>(watched);
        bool ends = false;
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            ends = key == Qt::Key_Return || key == Qt::Key_Enter;
        } else if (event->type() == QEvent::FocusOut) {
            ends = static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason;
        }
        // Runs before the field sees the event. After refresh it holds the current count or
        // percentage, so if editingFinished follows, its slot finds nothing to move.
        if (ends && !field->isReadOnly() && !endsEditWithText(field))
            refresh();
    }
    return QWidget::eventFilter(watched, event);
}

void WSimplifierHistory::goToFaceCount(std::uint32_t n) {
    if (!hierarchy || n == hierarchy->currentFaceCount())
        return;
    GoToFaceCountJob job(documentAccess->modelLock(), hierarchy, n);
    double elapsed = 0.0;
    if (!runStepJob(job, &elapsed)) {
        // Nothing moved: the fields show where the model still stands.
        refresh();
        return;
    }
    refresh();
    // slidersLive is still false, so bringing the main slider to the step reached queues no second
    // move.
    ui->mainSlider->setValue(int(hierarchy->step()));
    if (!windowSliderPressed)
        updateWindow();
    update();
    slidersLive = true;
    emit meshChanged();
    documentAccess->endBusy();
}

void WSimplifierHistory::enableBuild() {
    // Also without a hierarchy: a build that made no steps leaves none, and
    // the model is built again with the new parameters all the same.
    if (!workspace || !workspace->actions || !workspace->engine || workspace->engine->isEmpty())
        return;
    QAction* build = workspace->actions->actionBuild;
    if (build && !build->isEnabled()) {
        // Kept in step with the window's own record of the rule.
        build->setProperty("ruleEnabled", true);
        build->setEnabled(true);
    }
}

void WSimplifierHistory::on_cbSimplificationType_currentIndexChanged(int index) {
    const bool tolerance = index == 1;
    showErrorRow(tolerance, ui->cbErrorType->currentIndex() == 0);
    if (tolerance)
        ui->cbError->setFocus();
    enableBuild();
    if (ready)
        fitHeight();
    refresh();
}

// One label serves both kinds of tolerance: it names the viewport list when the tolerance is in
// pixels, which depend on the viewport, and the model's extent when it is in a length unit.
void WSimplifierHistory::showErrorRow(bool tolerance, bool pixels) {
    ui->cbError->setVisible(tolerance);
    ui->cbErrorType->setVisible(tolerance);
    ui->labelError->setVisible(tolerance);
    ui->labelViewport->setVisible(tolerance);
    ui->labelViewport->setText(pixels ? QStringLiteral("Viewport:") : QStringLiteral("Extent:"));
    ui->labelExtent->setVisible(tolerance && !pixels);
    ui->cbViewport->setVisible(tolerance && pixels);
}

void WSimplifierHistory::on_cbErrorType_currentIndexChanged(int index) {
    if (ui->cbSimplificationType->currentIndex() == 0)
        return;
    {
        // New items and the text written for them are no edit of the tolerance.
        const QSignalBlocker quiet(ui->cbError);
        ui->cbError->clear();
        if (index >= 1 && index <= 8) {
            ui->cbError->addItems(
                {"0.001", "0.002", "0.005", "0.01", "0.02", "0.05", "0.1", "0.2", "0.5", "1"});
            ui->cbError->setValidator(unitValidator);
        } else {
            ui->cbError->addItems({"1", "2", "3", "4", "5", "7", "10"});
            ui->cbError->setValidator(pixelValidator);
        }
        showErrorRow(true, index < 1 || index > 8);
        if (showUserTolerance)
            showTolerance();
        else
            refresh();
    }
    enableBuild();
}

void WSimplifierHistory::on_cbViewport_currentIndexChanged(int) {
    if (!showUserTolerance)
        refresh();
    enableBuild();
}

// The panel's own writes to the field block its signals, so this is the user's typing or choice.
// An unreadable or infinite text counts as 0, which applySimplificationParameters raises to the
// smallest tolerance; the tolerance of the other kind is left alone.
void WSimplifierHistory::on_cbError_editTextChanged(const QString& text) {
    bool ok = false;
    float v = QLocale::c().toFloat(text, &ok);
    if (!ok || !std::isfinite(v))
        v = 0.0f;
    const int type = ui->cbErrorType->currentIndex();
    if (type >= 1 && type <= 8)
        unitError = v;
    else
        pixelError = v;
    showUserTolerance = true;
    enableBuild();
}

int WSimplifierHistory::viewportSize() const {
    const int index = ui->cbViewport->currentIndex();
    return lod::kViewportSizes[index >= 0 && index < lod::kViewportCount ? index : 9];
}

// Hands the engine the error limit in scene units. 5 mm in a scene in centimetres is 0.5; 2 pixels
// at extent 100 and viewport 480 is 100 * 2 / 480, about 0.417. Outside tolerance mode the limit
// is switched off.
void WSimplifierHistory::applySimplificationParameters() {
    if (!workspace || !workspace->engine)
        return;
    // What the build takes is also what the field shows and the settings keep.
    unitError = lod::buildUnitTolerance(unitError);
    pixelError = lod::buildPixelTolerance(pixelError);
    showTolerance();
    SimplificationOptions& options = workspace->engine->simplificationOptions();
    if (!isToleranceMode()) {
        options.setErrorLimit(false, 0.0f);
        return;
    }
    const int type = ui->cbErrorType->currentIndex();
    float limit;
    if (type >= 1 && type <= 8) {
        const int units = workspace->scene ? int(workspace->scene->units) : 0;
        limit = lod::convertUnits(unitError, type, units);
    } else {
        limit = lod::pixelErrorLimit(extent, pixelError, viewportSize());
    }
    // A scene without a unit converts to 0 and a model without extent gives 0 as well;
    // usableErrorLimit turns that into the smallest positive normal float, so the limit handed
    // over stays above zero.
    options.setErrorLimit(true, lod::usableErrorLimit(limit));
}

void WSimplifierHistory::loadSettings() {
    const std::unique_ptr<QSettings> store = openSettingsStore();
    QSettings& settings = *store;
    settings.beginGroup(QStringLiteral("simplification"));
    // on_cbErrorType_currentIndexChanged does nothing outside tolerance mode, so that mode is on
    // while the error type is set and its list and validator are filled; the stored mode follows
    // last.
    ui->cbSimplificationType->setCurrentIndex(1);
    unitError = storedFloatBits(settings, "unitError", kDefaultUnitErrorBits, 1000000.0f);
    pixelError = storedFloatBits(settings, "pixelError", kDefaultPixelErrorBits, 40.0f);
    const int viewport = clampInt(storedInt(settings, "viewport", 480), 0, 4096);
    // The setting holds pixels, not an index, and picks the first size at least as large: 500
    // selects 640.
    ui->cbViewport->setCurrentIndex(lod::viewportIndexFor(viewport));
    ui->cbErrorType->setCurrentIndex(clampInt(storedInt(settings, "errorType", 2), 0, 8));
    ui->cbSimplificationType->setCurrentIndex(clampInt(storedInt(settings, "type", 0), 0, 1));
    settings.endGroup();
    showTolerance();
}

// Mirrors loadSettings: tolerances go out as float bits, which read back without loss of digits,
// after the same limits a build applies; 2.6 pixels is stored as 3.
void WSimplifierHistory::saveSettings() {
    const std::unique_ptr<QSettings> store = openSettingsStore();
    QSettings& settings = *store;
    settings.beginGroup(QStringLiteral("simplification"));
    settings.setValue("type", ui->cbSimplificationType->currentIndex());
    settings.setValue("errorType", ui->cbErrorType->currentIndex());
    // A tolerance out of range is never kept as typed.
    settings.setValue("pixelError", qlonglong(lod::toleranceBits(lod::buildPixelTolerance(pixelError))));
    settings.setValue("unitError", qlonglong(lod::toleranceBits(lod::buildUnitTolerance(unitError))));
    settings.setValue("viewport", viewportSize());
    settings.endGroup();
}

// Draws two lines from the ends of the fine window on the main slider to the ends of the fine
// slider, showing which part it magnifies, plus a short tick at each end. Steps grow to the left:
// value 0 lies at x1 and N at x0.
void WSimplifierHistory::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (!hierarchy || hierarchy->steps() == 0)
        return;
    const double N = hierarchy->steps();
    const int b = style()->pixelMetric(QStyle::PM_ButtonIconSize);
    const QRect main = ui->mainSlider->geometry();
    const int x0 = main.x() + b / 4;
    const int x1 = main.x() + main.width() - 5 * b / 16;
    const int span = x1 - x0;
    const int yb = main.y() + main.height() - 1;
    const int yw = ui->windowSlider->geometry().y();
    // With span 400, N 1000 and a window of 76 to 124, pLow is x0 + 400 - 30 = x0 + 370 and pHigh
    // is x0 + 400 - 49 = x0 + 351. N is a double, so the division keeps its fraction until trunc.
    const int pLow = x0 + span - int(std::trunc(windowMin * span / N));
    const int pHigh = x0 + span - int(std::trunc(windowMax * span / N));
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Shadow));
    painter.drawLine(pHigh, yb + b / 4 + 1, x0, yw);
    painter.drawLine(pLow, yb + b / 4 + 1, x1, yw);
    painter.drawLine(pHigh, yb + b / 8 + 1, pHigh, yb + 7 * b / 16 + 1);
    painter.drawLine(pLow, yb + b / 8 + 1, pLow, yb + 7 * b / 16 + 1);
}
