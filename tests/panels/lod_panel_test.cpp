// The level-of-detail panel on a real engine and worker: a generated sphere
// (1001 faces) is built, then moved with the sliders, buttons and fields.
#include "panels/lod_panel.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "app/options.h"
#include "panels/lod_rules.h"
#include "panels/scene_tree.h"
#include "panel_fixture.h"
#include "ui_lod_panel.h"

namespace {

using panel_test::drainEvents;
using panel_test::Request;
using panel_test::waitFor;

// Drives the panel through its own widgets over a loaded document and its worker, then compares
// three things: the requests recorded on the way to the engine, the step the hierarchy reached,
// and what the widgets show. Moving a slider or clicking a step button starts a debounce timer;
// when it fires the panel posts a job, and the finished move emits meshChanged. Results are
// therefore read only after settle(). The model file is shared by the suite, while the document,
// workspace, panel and settings start afresh for each test.
constexpr std::uint32_t kFaces = 1001;  // 21 rings of 25 segments and one loose triangle

// Holds the worker until released.
class BlockingJob final : public Job {
public:
    void run() override {
        while (!released.load())
            usleep(1000);
    }
    // The test thread sets this while run() polls it on the worker, so it has to be atomic.
    std::atomic<bool> released{false};
};

// Widens through a signed 32-bit word, so a float with the sign bit set gives a negative number:
// -2.0f is -1073741824. Comparing bits also works for NaN, which never equals itself, and tells
// 0.0f from -0.0f.
std::int64_t bitsOf(float value) {
    std::int32_t word;
    std::memcpy(&word, &value, sizeof word);
    return word;
}

class LodPanel : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        initWindowResources();
        dir = decimora_test::makeTempDir();
        model = dir + "/sphere.obj";
        ASSERT_TRUE(panel_test::writeModel(model, 21, 25, true));
    }

    // Clears the settings first, or a tolerance saved by one test would reach the next. The
    // workspace is filled before the panel is constructed from it. gtest calls SetUp on the
    // finished object, so buildModel() here reaches the override in a derived fixture.
    void SetUp() override {
        openSettingsStore()->clear();
        ASSERT_TRUE(loaded.load(model, buildModel()));
        actions.createActions(&owner);
        workspace = std::make_unique<Workspace>(nullptr);
        workspace->scene = &loaded.doc.scene;
        workspace->engine = loaded.doc.engine;
        workspace->actions = &actions;
        panel = std::make_unique<WSimplifierHistory>(nullptr, workspace.get(), &access);
        ui = panel->form();
        QObject::connect(panel.get(), &WSimplifierHistory::meshChanged, [this] { ++moves; });
        panel->showModelStats();
        if (buildModel()) {
            panel->refreshFromHierarchy();
            panel->setPanelEnabled(true);
        }
        // Points into the engine, so it may be used only until TearDown closes the document.
        hierarchy = &loaded.doc.engine->simplificationHierarchy();
    }

    void TearDown() override {
        // A debounce timer still running fires into the panel, not after it.
        EXPECT_TRUE(waitFor([this] { return !panel->debouncing() && loaded.doc.worker.isIdle(); }));
        // The panel goes before the workspace it was given, and the document last, because the
        // workspace holds pointers to its scene and engine.
        panel.reset();
        workspace.reset();
        loaded.close();
    }

    // Decides in SetUp whether the document is loaded with a built hierarchy or only with its
    // mesh.
    virtual bool buildModel() const { return true; }

    // Waits until the debounce is over and the worker idle.
    void settle() {
        // Both conditions are needed: the worker is idle while the timer still runs, and the timer
        // is over while the job still runs. drainEvents() then delivers what is left in the queue
        // before the test reads any widget.
        ASSERT_TRUE(waitFor([this] { return !panel->debouncing() && loaded.doc.worker.isIdle(); }));
        drainEvents();
    }

    // setText() does not emit editingFinished, so the signal is emitted by hand. This also brings
    // text such as "abc" to the panel's handler, which a validator could stop if it were typed key
    // by key.
    void typeAndFinish(QLineEdit* field, const QString& text) {
        field->setText(text);
        emit field->editingFinished();
        settle();
    }

    static std::string dir, model;
    panel_test::LoadedDocument loaded;
    // A posted request is recorded as 's' with a step or 'f' with a face count; one the worker
    // refuses is not recorded. busy is back at 0 once the brackets around the work are closed.
    panel_test::RecordingAccess access{&loaded.doc};
    QObject owner;
    ActionSet actions;
    std::unique_ptr<Workspace> workspace;
    std::unique_ptr<WSimplifierHistory> panel;
    Ui::WSimplifierHistoryClass* ui = nullptr;
    SimplificationHierarchy* hierarchy = nullptr;
    int moves = 0;
};

std::string LodPanel::dir, LodPanel::model;

TEST_F(LodPanel, AfterBuildTheControlsShowTheFullModel) {
    ASSERT_EQ(hierarchy->fullFaces(), kFaces);
    EXPECT_EQ(panel->currentHierarchy(), hierarchy);
    EXPECT_EQ(ui->editFaces->text(), QStringLiteral("1001"));
    EXPECT_EQ(ui->labelTotalFaces->text(), QStringLiteral("1001"));
    EXPECT_EQ(ui->editPercent->text(), QStringLiteral("100"));
    // The slider counts decimation steps: 0 is the full model and steps() the lowest resolution,
    // so moving right removes faces.
    EXPECT_EQ(ui->mainSlider->maximum(), int(hierarchy->steps()));
    EXPECT_EQ(ui->mainSlider->value(), 0);
    EXPECT_EQ(panel->halfWidth(), lod::windowHalfWidthFor(int(hierarchy->steps())));
    EXPECT_EQ(ui->windowSlider->minimum(), 0);
    // At step 0 the window cannot be centred on the value, so it is pinned at 0 and reaches two
    // half widths up.
    EXPECT_EQ(ui->windowSlider->maximum(), 2 * panel->halfWidth());
    EXPECT_TRUE(ui->mainSlider->isEnabled());
    EXPECT_FALSE(ui->editFaces->isReadOnly());
    EXPECT_EQ(ui->labelExtent->text(), QStringLiteral("%1 mm").arg(double(panel->modelExtent()), 0, 'f', 3));
    EXPECT_TRUE(access.requests.empty());
}

TEST_F(LodPanel, QuickSliderMovesPostOneJobForTheLastValue) {
    // Quicker than the debounce whatever the load: its timer cannot fire before the loop runs.
    for (int v = 1; v <= 10; ++v)
        ui->mainSlider->setValue(v);
    EXPECT_TRUE(panel->debouncing());
    settle();
    // The ten changes fall into one debounce period, so only the last value, 10, is posted, and
    // meshChanged comes once.
    EXPECT_EQ(access.requests, (std::vector<Request>{{'s', 10}}));
    EXPECT_EQ(hierarchy->step(), 10u);
    EXPECT_EQ(moves, 1);
    EXPECT_EQ(access.busy, 0);
    EXPECT_TRUE(access.busyWhileWaiting);
    EXPECT_EQ(ui->editFaces->text(), QString::number(hierarchy->currentFaceCount()));
    EXPECT_LT(hierarchy->currentFaceCount(), kFaces);
    // The fine slider follows, and moving it moves the model.
    EXPECT_EQ(ui->windowSlider->value(), 10);
    ui->windowSlider->setValue(12);
    settle();
    EXPECT_EQ(access.requests.back(), (Request{'s', 12}));
    EXPECT_EQ(ui->mainSlider->value(), 12);
}

TEST_F(LodPanel, MovesThatEndWhereTheModelStandsPostNothing) {
    ui->mainSlider->setValue(0);
    // The slider already stands at 0, and QSlider emits valueChanged only for a new value, so no
    // timer starts.
    EXPECT_FALSE(panel->debouncing());
    // Away and back before the timer fires: the model stays.
    ui->mainSlider->setValue(7);
    ui->mainSlider->setValue(0);
    settle();
    EXPECT_TRUE(access.requests.empty());
    EXPECT_EQ(hierarchy->step(), 0u);
    EXPECT_EQ(moves, 0);
}

TEST_F(LodPanel, StepButtonsStopAtTheEnds) {
    ui->refinementStepButton->click();
    // At step 0 there is nothing left to refine, so the click does not even start the timer.
    EXPECT_FALSE(panel->debouncing());
    ui->decimationStepButton->click();
    settle();
    EXPECT_EQ(access.requests, (std::vector<Request>{{'s', 1}}));

    ui->lowestResolutionButton->click();
    settle();
    const std::uint32_t N = hierarchy->steps();
    EXPECT_EQ(hierarchy->step(), N);
    ui->decimationStepButton->click();
    EXPECT_FALSE(panel->debouncing());
    EXPECT_EQ(ui->mainSlider->value(), int(N));

    ui->fullResolutionButton->click();
    settle();
    EXPECT_EQ(hierarchy->step(), 0u);
    EXPECT_EQ(ui->editFaces->text(), QStringLiteral("1001"));
    // The moves to step 1, to N and back to 0; the two clicks at the ends added none.
    EXPECT_EQ(access.requests.size(), 3u);
    EXPECT_EQ(moves, 3);
}

TEST_F(LodPanel, ZoomChangesTheFineWindowWithinItsLimits) {
    const int N = int(hierarchy->steps());
    const int start = panel->halfWidth();
    // Halving stops at 12, so a start of at least 24 makes sure that the first click really
    // changes the width.
    ASSERT_GE(start, 24);
    ui->zoomInButton->click();
    EXPECT_EQ(panel->halfWidth(), lod::zoomedIn(start));
    ui->zoomInButton->click();
    EXPECT_EQ(panel->halfWidth(), lod::zoomedIn(lod::zoomedIn(start)));
    for (int i = 0; i < 20; ++i)
        ui->zoomOutButton->click();
    // Zooming out doubles the width while it is not above a fifth of the steps. With 1000 steps,
    // 200 still becomes 400 but 201 stays, so the result lies above N / 5 and at most about twice
    // that.
    EXPECT_GT(panel->halfWidth(), N / 5);
    EXPECT_LE(panel->halfWidth(), 2 * (N / 5) + 2);
    // Two half widths can exceed the whole hierarchy; the slider then ends at N.
    EXPECT_EQ(ui->windowSlider->maximum(), std::min(2 * panel->halfWidth(), N));
    // Zooming moves nothing.
    settle();
    EXPECT_TRUE(access.requests.empty());
}

TEST_F(LodPanel, FieldsMoveTheModelOrRestoreThemselves) {
    const struct {
        const char* field;
        const char* text;
        bool posts;
        std::uint32_t target;
    } cases[] = {
        {"percent", "50", true, 500},  // trunc(1001 x 0.5)
        {"percent", "abc", false, 0},
        {"percent", "101", false, 0},
        {"percent", "-1", false, 0},
        {"percent", "1,5", false, 0},  // a decimal comma, whatever the locale
        {"percent", "5 %", false, 0},
        {"faces", "abc", false, 0},
        {"faces", "-1", false, 0},
        {"faces", "1002", false, 0},
        {"faces", "12x", false, 0},
        {"faces", "300", true, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + c.text);
        const std::size_t before = access.requests.size();
        const QString facesBefore = ui->editFaces->text();
        QLineEdit* field = std::strcmp(c.field, "faces") == 0 ? ui->editFaces : ui->editPercent;
        typeAndFinish(field, QString::fromLatin1(c.text));
        if (c.posts) {
            ASSERT_EQ(access.requests.size(), before + 1);
            EXPECT_EQ(access.requests.back(), (Request{'f', c.target}));
            // The field shows the count the hierarchy reached, not the typed one, so the expected
            // text is taken from the hierarchy.
            EXPECT_EQ(ui->editFaces->text(), QString::number(hierarchy->currentFaceCount()));
            EXPECT_EQ(ui->mainSlider->value(), int(hierarchy->step()));
        } else {
            EXPECT_EQ(access.requests.size(), before);
            // After the first row the model no longer stands at 1001 faces, so a refused text has
            // to give way to the current count, not to the initial one.
            EXPECT_EQ(ui->editFaces->text(), facesBefore);
            EXPECT_EQ(ui->editPercent->text(), panel->writtenPercent());
        }
    }
    EXPECT_EQ(access.busy, 0);
}

TEST_F(LodPanel, ThePanelsOwnPercentTextPostsNothing) {
    // Above and below 1 %: the field is four characters wide, so the text
    // written for a small model part is cut.
    for (std::uint32_t target : {600u, 7u}) {
        // 600 faces are 59.94 %, written as "59.9"; 7 faces are 0.699 %, cut to "0.69". Read back
        // as input these would ask for 599 and 6 faces, so merely leaving the field would move the
        // model. The panel has to recognise its own text.
        panel->goToFaceCount(target);
        settle();
        const double percent = 100.0 * hierarchy->currentFaceCount() / kFaces;
        EXPECT_EQ(panel->writtenPercent(), ui->editPercent->text());
        EXPECT_EQ(ui->editPercent->text(), QString::asprintf("%.3g", percent).left(4));
        const std::size_t before = access.requests.size();
        emit ui->editPercent->editingFinished();
        settle();
        EXPECT_EQ(access.requests.size(), before) << target;
    }
}

TEST_F(LodPanel, AStepTheWorkerRefusesIsAskedForAgain) {
    BlockingJob blocker;
    // The worker takes no other job while this one runs, which is what makes it refuse the step.
    ASSERT_TRUE(loaded.doc.worker.post(&blocker));
    ui->mainSlider->setValue(5);
    // The timer fired and the step was refused (its bracket opened and closed again).
    ASSERT_TRUE(waitFor([this] { return access.brackets > 0 && access.busy == 0; }));
    EXPECT_EQ(hierarchy->step(), 0u);
    EXPECT_EQ(moves, 0);
    EXPECT_EQ(access.busy, 0);
    // A refusal keeps the wanted step and starts the timer again, so the move is retried without
    // another touch of the slider.
    EXPECT_TRUE(panel->debouncing());
    EXPECT_EQ(panel->pendingStepRequest(), 5);
    blocker.released = true;
    ASSERT_TRUE(waitFor([this] { return moves == 1; }));
    // Also keeps the blocker, a local object, alive until the worker has finished with it.
    settle();
    EXPECT_EQ(hierarchy->step(), 5u);
    EXPECT_EQ(access.requests, (std::vector<Request>{{'s', 5}}));
    EXPECT_EQ(access.busy, 0);
}

TEST_F(LodPanel, ChangedParametersEnableBuildAgain) {
    // Two of the edits pick whichever of two entries is not current, because setting a combo box
    // to its current index emits no change signal.
    const std::function<void()> edits[] = {
        [this] { ui->cbSimplificationType->setCurrentIndex(0); },
        [this] { ui->cbSimplificationType->setCurrentIndex(1); },
        [this] { ui->cbErrorType->setCurrentIndex(ui->cbErrorType->currentIndex() == 3 ? 4 : 3); },
        [this] { ui->cbViewport->setCurrentIndex(ui->cbViewport->currentIndex() == 4 ? 5 : 4); },
        [this] { ui->cbError->setEditText(QStringLiteral("0.25")); },
    };
    int i = 0;
    for (const auto& edit : edits) {
        // Disabled again before each edit, so that every edit has to enable the action by itself.
        actions.actionBuild->setEnabled(false);
        edit();
        EXPECT_TRUE(actions.actionBuild->isEnabled()) << "edit " << i++;
    }
}

TEST_F(LodPanel, TheToleranceReachesTheEngineInModelUnits) {
    const float smallest = std::numeric_limits<float>::min();
    // Type 0 builds without an error limit, type 1 with one. Error type 0 is pixels and the others
    // are unit indices, converted into the scene's unit.
    const struct {
        int type, errorType, sceneUnits;
        const char* text;
        bool enabled;
        float limit;
    } cases[] = {
        {0, 2, 2, "0.5", false, 0.0f},
        {1, 3, 2, "1", true, 10.0f},                     // 1 cm over millimetres
        {1, 7, 6, "1", true, float(0.3048 * 39.37008)},  // feet over inches
        {1, 2, 2, "0", true, 0.000001f},                 // 0 would mean no limit
        {1, 2, 2, "x", true, 0.000001f},
        {1, 2, 0, "1", true, smallest},  // a scene without a unit
        {1, 0, 2, "2", true, 0.0f},      // pixels: extent x 2 / viewport
    };
    SimplificationOptions& options = loaded.doc.engine->simplificationOptions();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Unit 0 converts to a limit of 0, which would switch the limit off; the engine gets the
        // smallest normal positive float instead.
        loaded.doc.scene.units = std::uint32_t(c.sceneUnits);
        ui->cbSimplificationType->setCurrentIndex(c.type);
        ui->cbErrorType->setCurrentIndex(c.errorType);
        ui->cbViewport->setCurrentIndex(12);  // 1024 x 1024
        // Typed last, because changing the type or the error type can rewrite this field.
        ui->cbError->setEditText(QString::fromLatin1(c.text));
        // Starts from the opposite flag and an impossible limit, so the checks pass only if the
        // panel wrote both.
        options.setErrorLimit(!c.enabled, -5.0f);
        panel->applySimplificationParameters();
        EXPECT_EQ(options.errorLimitEnabled(), c.enabled);
        // The pixel limit depends on the model: two pixels at 1024 over an extent of 512 would be
        // 1.0.
        const float expected = c.errorType == 0 ? panel->modelExtent() * 2.0f / 1024.0f : c.limit;
        EXPECT_FLOAT_EQ(options.errorLimit(), expected);
    }
}

TEST_F(LodPanel, AToleranceOutOfItsRangeIsClampedWhenTheBuildStarts) {
    // Unit tolerances run from 0.000001 to 1000000, pixel tolerances from 1 to 40 in whole
    // numbers. The clamped value is written back to the field, so what is shown, used and stored
    // agree.
    const struct {
        int errorType;
        const char* typed;
        float tolerance;  // what the build uses, shows and stores
        const char* shown;
    } cases[] = {
        {2, "0", 0.000001f, "0.000001"}, {2, "9999999", 1000000.0f, "1000000"},
        {2, "0.25", 0.25f, "0.25"},      {0, "0", 1.0f, "1"},
        {0, "53", 40.0f, "40"},          {0, "7", 7.0f, "7"},
        {0, "2.4", 2.0f, "2"},  // whole pixels, as the field takes them
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        ui->cbSimplificationType->setCurrentIndex(1);
        ui->cbErrorType->setCurrentIndex(c.errorType);
        ui->cbError->setEditText(QString::fromLatin1(c.typed));
        panel->applySimplificationParameters();
        const bool pixels = c.errorType == 0;
        EXPECT_FLOAT_EQ(pixels ? panel->pixelTolerance() : panel->unitTolerance(), c.tolerance);
        EXPECT_EQ(ui->cbError->currentText(), QString::fromLatin1(c.shown));
        panel->saveSettings();
        const std::unique_ptr<QSettings> store = openSettingsStore();
        const char* key = pixels ? "simplification/pixelError" : "simplification/unitError";
        // The store holds the float's bit pattern as an integer, not its decimal text; 0.25f is
        // stored as 1048576000.
        EXPECT_EQ(store->value(key).toLongLong(), bitsOf(c.tolerance));
    }
}

TEST_F(LodPanel, TheShownErrorLeavesThePixelFieldRefusingGarbage) {
    ui->cbSimplificationType->setCurrentIndex(1);
    ui->cbErrorType->setCurrentIndex(0);
    ui->lowestResolutionButton->click();
    settle();
    // Gives the hierarchy a known error, so that the panel has a figure with decimals to show.
    // Slots can be null and are skipped.
    for (std::uint32_t i = 0; i < hierarchy->records.count(); ++i)
        if (hierarchy->records[i])
            hierarchy->records[i]->maxError = 0.5f;
    // Switching the type away and back makes the panel write the current error into the field
    // again.
    ui->cbSimplificationType->setCurrentIndex(0);
    ui->cbSimplificationType->setCurrentIndex(1);
    QLineEdit* edit = ui->cbError->lineEdit();
    ASSERT_TRUE(edit->text().contains('.')) << edit->text().toStdString();
    edit->selectAll();
    // Key events pass through the field's validator, which setEditText() would bypass.
    QTest::keyClicks(edit, QStringLiteral("-3abc"));
    EXPECT_FALSE(edit->text().contains('-')) << edit->text().toStdString();
    EXPECT_FALSE(edit->text().contains('a')) << edit->text().toStdString();
    EXPECT_GT(panel->pixelTolerance(), 0.0f);
}

TEST_F(LodPanel, OutOfRangeFieldTextIsRewrittenOnEnterAndFocusOut) {
    // 150 is above 100 %, and 9999999999 is above 4294967295, the largest 32-bit count, so neither
    // can be a target.
    const struct {
        const char* field;
        const char* typed;
        bool enter;  // else the field loses the focus
    } cases[] = {
        {"percent", "150", true},
        {"percent", "150", false},
        {"faces", "9999999999", true},
        {"faces", "9999999999", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field) + (c.enter ? " Enter" : " focus out"));
        QLineEdit* field = std::strcmp(c.field, "faces") == 0 ? ui->editFaces : ui->editPercent;
        field->selectAll();
        QTest::keyClicks(field, QString::fromLatin1(c.typed));
        // The validator lets these digits in; the range is dealt with only when the field is left
        // or Enter is pressed.
        ASSERT_EQ(field->text(), QString::fromLatin1(c.typed));
        if (c.enter) {
            QTest::keyClick(field, Qt::Key_Return);
        } else {
            // Sent by hand, because the tests do not show the panel and the field has no real
            // focus to lose.
            QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
            QCoreApplication::sendEvent(field, &out);
        }
        settle();
        EXPECT_EQ(ui->editFaces->text(), QString::number(hierarchy->currentFaceCount()));
        EXPECT_EQ(ui->editPercent->text(), panel->writtenPercent());
        // The text is replaced by the current state, not clamped into a request for the nearest
        // allowed count.
        EXPECT_TRUE(access.requests.empty());
    }
}

TEST_F(LodPanel, TheCurrentErrorShowsInTheToleranceTerms) {
    ui->cbSimplificationType->setCurrentIndex(1);
    ui->cbErrorType->setCurrentIndex(0);
    ui->cbViewport->setCurrentIndex(12);
    ui->lowestResolutionButton->click();
    settle();
    // The error the hierarchy reports, whatever the build recorded.
    const float e = 0.5f;
    for (std::uint32_t i = 0; i < hierarchy->records.count(); ++i)
        if (hierarchy->records[i])
            hierarchy->records[i]->maxError = e;
    ASSERT_EQ(hierarchy->maxError(), e);
    ui->cbSimplificationType->setCurrentIndex(0);
    ui->cbSimplificationType->setCurrentIndex(1);
    // The reverse of the pixel limit: the error times the viewport over the extent. At an extent
    // of 512 an error of 0.5 would show as 1.00.
    EXPECT_EQ(ui->cbError->currentText(),
              QString::asprintf("%.2f", double(e) * 1024 / double(panel->modelExtent())));
    // The shown error is not taken as the user's tolerance.
    EXPECT_FLOAT_EQ(panel->pixelTolerance(), 1.0f);
    ui->cbErrorType->setCurrentIndex(3);  // cm over a millimetre scene
    // 0.5 mm is 0.05 cm, shown with four decimals as 0.0500.
    EXPECT_EQ(ui->cbError->currentText(), QString::asprintf("%.4f", double(lod::convertUnits(e, 2, 3))));
}

TEST_F(LodPanel, SettingsStartAtTheirDefaultsAndReadBackBitForBit) {
    // SetUp emptied the store, so this load yields the defaults.
    panel->loadSettings();
    EXPECT_EQ(ui->cbSimplificationType->currentIndex(), 0);
    EXPECT_EQ(ui->cbErrorType->currentIndex(), 2);
    EXPECT_EQ(ui->cbViewport->currentText(), QStringLiteral("480 x 480"));
    EXPECT_EQ(bitsOf(panel->pixelTolerance()), bitsOf(1.0f));
    EXPECT_EQ(bitsOf(panel->unitTolerance()), bitsOf(0.1f));

    ui->cbSimplificationType->setCurrentIndex(1);
    ui->cbErrorType->setCurrentIndex(4);
    ui->cbError->setEditText(QStringLiteral("0.1234567"));
    ui->cbViewport->setCurrentIndex(15);
    const float unit = panel->unitTolerance();
    panel->saveSettings();
    {
        const std::unique_ptr<QSettings> store = openSettingsStore();
        // The viewport is stored as its size in pixels, not as its index; entry 15 is stored as
        // 1920.
        EXPECT_EQ(store->value("simplification/viewport").toInt(), 1920);
        EXPECT_EQ(store->value("simplification/unitError").toLongLong(), bitsOf(unit));
    }
    // A second panel on the same workspace has only the store to take these values from.
    WSimplifierHistory other(nullptr, workspace.get(), &access);
    other.loadSettings();
    EXPECT_EQ(bitsOf(other.unitTolerance()), bitsOf(unit));
    EXPECT_EQ(other.form()->cbSimplificationType->currentIndex(), 1);
    EXPECT_EQ(other.form()->cbErrorType->currentIndex(), 4);
    EXPECT_EQ(other.form()->cbViewport->currentIndex(), 15);
    // The field shows six significant digits while the tolerance keeps all its bits, so filling
    // the field on load must not feed the rounded text back.
    EXPECT_EQ(other.form()->cbError->currentText(), QStringLiteral("0.123457"));
}

TEST_F(LodPanel, StoredValuesOutOfRangeAreClamped) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        // QVariant lets a row store the wrong type, such as text where a number belongs.
        QVariant type, errorType, viewport, unitError, pixelError;
        int typeIndex, errorTypeIndex, viewportIndex;
        // Finite values are clamped: -2 becomes 0 and 99 pixels become 40. NaN, infinity and text
        // that is no number give the default instead. A viewport of 500 picks the next size up,
        // entry 10.
        float unit, pixels;
    } cases[] = {
        {5, 12, 500, qlonglong(bitsOf(nan)), qlonglong(bitsOf(-nan)), 1, 8, 10, 0.1f, 1.0f},
        {-3, -1, -20, qlonglong(bitsOf(-2.0f)), qlonglong(bitsOf(99.0f)), 0, 0, 0, 0.0f, 40.0f},
        {"x", "y", 99999, QStringLiteral("junk"), qlonglong(bitsOf(INFINITY)), 0, 2, 18, 0.1f, 1.0f},
    };
    for (const auto& c : cases) {
        {
            // The inner block destroys this store, which writes its changes out, before the panel
            // loads.
            const std::unique_ptr<QSettings> store = openSettingsStore();
            store->beginGroup(QStringLiteral("simplification"));
            store->setValue("type", c.type);
            store->setValue("errorType", c.errorType);
            store->setValue("viewport", c.viewport);
            store->setValue("unitError", c.unitError);
            store->setValue("pixelError", c.pixelError);
        }
        panel->loadSettings();
        EXPECT_EQ(ui->cbSimplificationType->currentIndex(), c.typeIndex);
        EXPECT_EQ(ui->cbErrorType->currentIndex(), c.errorTypeIndex);
        EXPECT_EQ(ui->cbViewport->currentIndex(), c.viewportIndex);
        EXPECT_EQ(bitsOf(panel->unitTolerance()), bitsOf(c.unit));
        EXPECT_EQ(bitsOf(panel->pixelTolerance()), bitsOf(c.pixels));
    }
}

// The same fixture without a built hierarchy; SetUp then shows the model's figures but neither
// refreshes nor enables the panel.
class LodPanelEmpty : public LodPanel {
protected:
    bool buildModel() const override { return false; }
};

TEST_F(LodPanelEmpty, AModelWithoutHierarchyOrFacesLeavesThePanelEmpty) {
    // Loaded, not built: the panel shows the whole model and moves nothing.
    EXPECT_EQ(ui->editFaces->text(), QStringLiteral("1001"));
    EXPECT_EQ(ui->editPercent->text(), QStringLiteral("100"));
    // A build that made no steps (a tolerance nothing fits under) shows the
    // same, and a changed parameter makes Build usable again.
    actions.actionBuild->setEnabled(false);
    panel->refreshFromHierarchy();
    EXPECT_EQ(ui->editFaces->text(), QStringLiteral("1001"));
    EXPECT_EQ(ui->labelTotalFaces->text(), QStringLiteral("1001"));
    EXPECT_EQ(ui->editPercent->text(), QStringLiteral("100"));
    ui->cbError->setEditText(QStringLiteral("0.5"));
    EXPECT_TRUE(actions.actionBuild->isEnabled());
    EXPECT_EQ(panel->currentHierarchy(), nullptr);
    EXPECT_FALSE(ui->mainSlider->isEnabled());
    EXPECT_TRUE(ui->editFaces->isReadOnly());
    ui->lowestResolutionButton->click();
    // A disabled slider still accepts setValue() from code, so being disabled is not by itself
    // what keeps the request list empty.
    ui->mainSlider->setValue(1);
    settle();
    EXPECT_TRUE(access.requests.empty());

    // No faces at all.
    {
        // The meshes are changed under the model lock, and the inner block releases it before the
        // panel reads the figures.
        std::lock_guard<std::recursive_mutex> lock(loaded.doc.modelLock);
        loaded.doc.engine->removeAllMeshes();
    }
    panel->showModelStats();
    EXPECT_EQ(ui->editFaces->text(), QStringLiteral("0"));
    EXPECT_EQ(ui->labelTotalFaces->text(), QStringLiteral("0"));
    // With no faces there is no total to divide by, so the percentage is a plain 0.
    EXPECT_EQ(ui->editPercent->text(), QStringLiteral("0"));
    EXPECT_FALSE(ui->mainSlider->isEnabled());
    EXPECT_FALSE(ui->fullResolutionButton->isEnabled());
}

}  // namespace
