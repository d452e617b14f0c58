// The whole road as a user takes it: open a sphere through the Open dialog,
// build the hierarchy, type 10 into the panel's percent field, save as OBJ
// and as PLY through the Save dialog, and read both files back. With
// DECIMORA_SHOTS set to a folder, screenshots of each stage are kept there.
#include <QKeyEvent>
#include <QImage>
#include <QLineEdit>
#include <QRegularExpression>

#include "app/save_dialog.h"
#include "modal_answers.h"
#include "view/gl_widget.h"
#include "window_fixture.h"

using namespace window_test;

namespace {

class EndToEnd : public WindowTest {};

// Does nothing unless DECIMORA_SHOTS names a folder. Otherwise it waits for a new frame of the 3D
// view before grabbing the window, so the picture shows the step just taken.
void shoot(Decimora& window, const char* name) {
    const QString shots = QString::fromLocal8Bit(qgetenv("DECIMORA_SHOTS"));
    if (shots.isEmpty())
        return;
    // Read before update(), so that a frame drawn earlier cannot end the wait.
    const int frames = window.view()->framesDrawn;
    window.view()->update();
    EXPECT_TRUE(waitUntil([&] { return window.view()->framesDrawn > frames; }));
    window.grab().save(QDir(shots).filePath(name));
}

// Enters text the way a user commits it. setText() does not count as editing, so the Return key
// press is what makes the line edit report a finished entry.
void type(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    edit->setText(text);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(edit, &press);
}

}  // namespace

TEST_F(EndToEnd, OpenBuildReduceToTenPercentAndSaveTwice) {
    auto window = makeWindow();
    const QString file = sphere("sphere.obj", 40, 60);
    ModalAnswers answers;
    answers.chooseFile(file);
    window->actionSet().actionOpen->trigger();
    ASSERT_EQ(window->fileName(), file);
    MeshEngine* engine = window->documentObject()->engine;
    // Taken before the hierarchy exists, because faceCount() later follows the chosen level. Both
    // checks of the ten percent are measured against this number.
    const std::uint32_t full = engine->faceCount();
    const BoundsRecord bounds = window->documentObject()->scene.models->bounds;
    shoot(*window, "e2e-1-loaded.png");

    window->actionSet().actionBuild->trigger();
    ASSERT_GT(engine->simplificationHierarchy().steps(), 0u);
    shoot(*window, "e2e-2-built.png");

    auto* percent = window->findChild<QLineEdit*>("editPercent");
    ASSERT_NE(percent, nullptr);
    type(percent, "10");
    // Compares in whole numbers: with 4680 faces the wait ends at 514 or fewer, since 514 * 100 is
    // below 11 * 4680 = 51480. The check below then also rejects a result under nine percent.
    EXPECT_TRUE(waitUntil([&] { return engine->faceCount() * 100 <= 11 * full; }));
    const std::uint32_t reached = engine->faceCount();
    EXPECT_NEAR(double(reached), 0.1 * full, 0.01 * full);
    shoot(*window, "e2e-3-ten-percent.png");

    // Both answers are queued before the first trigger, because a dialog that finds no answer left
    // is closed and recorded as unexpected. The name has no suffix; the chosen filter has to
    // supply it, as the files are read back as low.obj and low.ply.
    answers.chooseFile(path("low"), SaveDialog::kObjFilter).chooseFile(path("low"), SaveDialog::kPlyFilter);
    window->actionSet().actionSave->trigger();
    window->actionSet().actionSave->trigger();
    EXPECT_TRUE(answers.allAnswered());
    EXPECT_TRUE(answers.unexpected.isEmpty()) << answers.unexpected.join(",").toStdString();
    shoot(*window, "e2e-4-saved.png");

    for (const char* saved : {"low.obj", "low.ply"}) {
        SCOPED_TRACE(saved);
        const ReadBack back = readBack(path(saved));
        ASSERT_TRUE(back.loaded) << back.messages.join("\n").toStdString();
        EXPECT_EQ(back.faces, reached);
        // The reduced sphere must keep its size: its radius may differ by one percent from the one
        // copied before the reduction.
        EXPECT_NEAR(back.bounds.radius, bounds.radius, 0.01 * bounds.radius);
    }

    // The log tells the story in order.
    const QStringList lines = logLines(*window);
    // Beginnings of log lines, since the measured times differ from run to run. The second entry
    // asks for a line that opens with a quote mark between the import and the build.
    const QStringList steps = {QString("Importing '%1': done in ").arg(file), "'",
                               "Building simplification hierarchy: done in ",
                               QString("Exporting '%1': done in ").arg(path("low.obj")),
                               QString("Exporting '%1': done in ").arg(path("low.ply"))};
    // Index of the step looked for next. It moves on only when a line matches, so other lines may
    // stand in between, but a step logged too early is not counted and leaves the total short of
    // five.
    int at = 0;
    for (const QString& line : lines)
        if (at < steps.size() && line.startsWith(steps[at]))
            ++at;
    EXPECT_EQ(at, steps.size()) << lines.join("\n").toStdString();
}

TEST_F(EndToEnd, ATexturedModelKeepsItsUVsAndMaterialsThroughASave) {
    QImage texture(4, 4, QImage::Format_RGB32);
    texture.fill(Qt::red);
    ASSERT_TRUE(texture.save(path("red.png")));
    writeFile("quad.mtl", "newmtl painted\nKd 1 1 1\nmap_Kd red.png\n");
    // Two triangles that share an edge, with one UV for each of the four corners, and a material
    // whose texture is the image written above.
    const QString file = writeFile("quad.obj",
                                   "mtllib quad.mtl\n"
                                   "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                                   "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                                   "usemtl painted\n"
                                   "f 1/1 2/2 3/3\nf 1/1 3/3 4/4\n");
    auto window = makeWindow();
    ASSERT_TRUE(window->loadModel(file));
    EXPECT_FALSE(logLines(*window).join("\n").contains("Importer error")) << logLines(*window).join("\n").toStdString();
    ASSERT_TRUE(window->saveModel(path("quad-out.obj")));
    QFile saved(path("quad-out.obj"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(saved.readAll());
    EXPECT_TRUE(text.contains("usemtl painted")) << text.toStdString();
    // At least four, because a writer may repeat a UV for each face corner instead of sharing it.
    EXPECT_GE(text.count(QRegularExpression("^vt ", QRegularExpression::MultilineOption)), 4);
    EXPECT_EQ(readBack(path("quad-out.obj")).faces, 2u);
}
