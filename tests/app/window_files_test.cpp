// Opening and saving from the main window: the Open dialog, recent files,
// what a load logs and does after the import, saving through the Save
// dialog and reading the files back, the failures with the line of whoever
// reported them, and the Help menu.
#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QRegularExpression>
#include <cmath>

#include "app/platform_help.h"
#include "app/save_dialog.h"
#include "formats/save_scope.h"
#include "modal_answers.h"
#include "view/gl_widget.h"
#include "window_fixture.h"

using namespace window_test;

namespace {

// Adds nothing to WindowTest but a suite name for the tests below.
class WindowFiles : public WindowTest {};

// Kept outside the fixture because recordUrl is a plain function with no object to store into. It
// outlives a test, so the test that uses it clears it first.
QList<QUrl> openedUrls;
// Returning true reports that the desktop opened the URL, so no failure line is expected in the
// log.
bool recordUrl(const QUrl& url) {
    openedUrls << url;
    return true;
}

}  // namespace

// Every row first loads a good model and then the file in question, so an empty window afterwards
// shows that the failed load removed the earlier model.
TEST_F(WindowFiles, AFailedLoadLogsTheReportersLineAndLeavesAnEmptyWindow) {
    const QString fbx = path("x.fbx");
    const QString wrl = path("scene.wrl");
    struct Case {
        QString file;
        QString line;  // a whole log line, or its start when it ends in "..."
    };
    const Case cases[] = {
        {fbx, " Importer error: Unsupported extension: " + fbx},
        {wrl, " Importer error: Unsupported extension: " + wrl},
        {writeFile("bad-face.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 x\n"),
         "obj Importer error: line 4: ..."},
        {writeFile("cut.obj", QByteArray("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2")), ""},
        {writeFile("empty.obj", ""), ""},
        {path("vanished.obj"), "obj Importer error: ..."},
    };
    auto window = makeWindow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        ASSERT_TRUE(window->loadModel(sphere("good.obj")));
        const bool loaded = window->loadModel(c.file);
        // The checks on the first line hold only if the lines start afresh with each load, since
        // good.obj was loaded just before.
        const QStringList lines = logLines(*window);
        // The three dots are cut off and the rest is compared as a prefix, so "obj Importer error:
        // ..." accepts any reason after the colon.
        if (c.line.endsWith("...")) {
            const QString start = c.line.chopped(3);
            EXPECT_TRUE(lines.first().startsWith(start)) << lines.join("\n").toStdString();
        } else if (!c.line.isEmpty()) {
            EXPECT_EQ(lines.first(), c.line);
        }
        // The closing line of the import says whether the file was read.
        if (loaded)
            EXPECT_TRUE(lines.join("\n").contains(QString("Importing '%1': done in ").arg(c.file)));
        else
            EXPECT_TRUE(lines.last().startsWith(QString("Importing '%1': failed after ").arg(c.file)))
                << lines.join("\n").toStdString();
        // Title, engine and Save action are checked together, because a failed load must not leave
        // one of them describing the earlier model.
        if (!loaded) {
            EXPECT_TRUE(window->documentObject()->engine->isEmpty());
            EXPECT_EQ(window->windowTitle(), QString("Decimora Vexo Lite"));
            EXPECT_FALSE(window->actionSet().actionSave->isEnabled());
        } else {
            // What loads of a broken file is a model like any other.
            EXPECT_EQ(window->windowTitle(), QFileInfo(c.file).fileName() + " - Decimora Vexo Lite");
        }
    }
    // In the loop the result just picks the branch; here two files must fail for certain.
    EXPECT_FALSE(window->loadModel(fbx));
    EXPECT_FALSE(window->loadModel(path("vanished.obj")));
}

TEST_F(WindowFiles, ALoadLogsThePropertiesAndRunsThePostImportJoins) {
    auto window = makeWindow();
    Document* doc = window->documentObject();
    const QString file = sphere("ball.obj", 6, 10);
    ASSERT_TRUE(window->loadModel(file));
    // The properties line carries the name stored in the model, so it is read from the document
    // and not derived from the path.
    const QString name = QString::fromUtf8(doc->scene.models->firstChild()->name.chars());
    QStringList lines = logLines(*window);
    // Guards the fixed indices 0 to 4 read below.
    ASSERT_GE(lines.size(), 5);
    EXPECT_TRUE(lines[0].startsWith(QString("Importing '%1': done in ").arg(file)));
    EXPECT_EQ(lines[1], QString("'%1' properties:").arg(name));
    EXPECT_EQ(lines[2], QString("  Number of independent meshes: 1"));
    EXPECT_EQ(lines[3], QString("  Total number of vertices: %1").arg(doc->engine->vertexCount()));
    // 100 faces for the 6 and 10 given to sphere: 2 * 10 * (6 - 1).
    EXPECT_EQ(lines[4], QString("  Total number of faces: %1").arg(2 * 10 * 5));
    // The joins that the engine provides, each with its own line.
    QStringList joins;
    // What follows the five fixed lines is reduced to the text before its first colon, which drops
    // the changing part of each line.
    for (int i = 5; i < lines.size(); ++i)
        joins << lines[i].section(':', 0, 0);
    // Built from what the engine says it provides, so the test holds for engines with fewer
    // operations. Comparing whole lists also checks the order, vertices, normals, then texture
    // coordinates, and that no other line slipped in.
    QStringList expected;
    if (doc->engine->provides(MeshEngine::Operation::JoinVertices))
        expected << "Joining vertices with 0.0001 threshold";
    if (doc->engine->provides(MeshEngine::Operation::JoinNormals))
        expected << "Joining normals";
    if (doc->engine->provides(MeshEngine::Operation::JoinUVs))
        expected << "Joining texture coordinates";
    EXPECT_EQ(joins, expected);
    // The load must not leave this set once the joins are done.
    EXPECT_EQ(doc->usePostImportOptions, 0);

    doc->options.postImport.applyPostImport = false;
    ASSERT_TRUE(window->loadModel(file));
    // Without the joins the closing line of the import and the four property lines remain.
    EXPECT_EQ(logLines(*window).size(), 5);
}

TEST_F(WindowFiles, APointSetShowsItsVertices) {
    auto window = makeWindow();
    // Vertices must be hidden before the load, or the check at the end would prove nothing. The
    // file has four vertices and no face.
    ASSERT_FALSE(window->actionSet().actionVertices->isChecked());
    ASSERT_TRUE(window->loadModel(writeFile("points.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\n")));
    EXPECT_EQ(window->documentObject()->engine->faceCount(), 0u);
    EXPECT_TRUE(window->actionSet().actionVertices->isChecked());
}

TEST_F(WindowFiles, TheUnitsQuestionOnImport) {
    struct Case {
        const char* step;
        bool accept;
        std::int32_t working;
    };
    // The import unit is 5; the working unit stays 2 unless the dialog is accepted.
    const Case cases[] = {{"cancelled", false, 2}, {"accepted", true, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        // A new window for each row, with the units set by hand, so the accepted row does not
        // build on the cancelled one.
        auto window = makeWindow();
        Document* doc = window->documentObject();
        UnitsOptions& units = doc->options.Units;
        units.askOnImport = true;
        units.assignOnImport = true;
        units.import = 5;
        units.working = 2;
        // The scene starts at the same unit as the options, so a change to 5, or the lack of one,
        // shows in both.
        doc->scene.units = 2;
        ModalAnswers answers;
        // The answer is queued before the load because the dialog is modal and loadModel does not
        // return until it is closed. onOK is called by its name at run time, so renaming it breaks
        // this test without a compile error.
        answers.then([&](QWidget* dialog) {
            if (c.accept)
                QMetaObject::invokeMethod(dialog, "onOK");
            else
                qobject_cast<QDialog*>(dialog)->reject();
        });
        ASSERT_TRUE(window->loadModel(sphere("units.obj")));
        // Without this the cancelled row would also pass if the question never appeared.
        EXPECT_TRUE(answers.allAnswered());
        EXPECT_EQ(units.working, c.working);
        EXPECT_EQ(doc->scene.units, std::uint32_t(c.working));
    }
}

// Guards the order inside a load: a label filled before the unit is assigned would still show the
// earlier unit.
TEST_F(WindowFiles, TheExtentIsShownInTheUnitsTheLoadAssigned) {
    auto window = makeWindow();
    UnitsOptions& units = window->documentObject()->options.Units;
    units.askOnImport = false;
    units.assignOnImport = true;
    units.import = 3;  // cm
    ASSERT_TRUE(window->loadModel(sphere("assigned.obj")));
    ASSERT_EQ(window->documentObject()->scene.units, 3u);
    auto* extent = window->findChild<QLabel*>("labelExtent");
    ASSERT_NE(extent, nullptr);
    // Only the unit is compared, so the test does not depend on how the number is formatted.
    EXPECT_TRUE(extent->text().endsWith(" cm")) << extent->text().toStdString();
}

TEST_F(WindowFiles, OpenGoesThroughTheDialog) {
    auto window = makeWindow();
    const QString file = sphere("opened.obj");
    QStringList filters;
    QString title;
    {
        // The scope ends this set of answers before the next one is created for the second dialog.
        ModalAnswers answers;
        answers.then([&](QWidget* dialog) {
            auto* files = qobject_cast<QFileDialog*>(dialog);
            ASSERT_NE(files, nullptr);
            // Copied out while the dialog is open, since the checks run after open() has returned.
            title = files->windowTitle();
            filters = files->nameFilters();
            files->reject();
        });
        window->open();
        EXPECT_TRUE(answers.allAnswered());
    }
    EXPECT_EQ(title, QString("Open Model"));
    // The whole list is compared, so the order counts as well, with the combined filter first.
    EXPECT_EQ(filters, QStringList({"All 3D files (*.obj *.ply *.stl *.fbx *.wrl)", "OBJ files (*.obj)",
                                    "PLY files (*.ply)", "STL files (*.stl)", "FBX files (*.fbx)",
                                    "VRML files (*.wrl)"}));
    // Cancelled: nothing loaded, nothing logged.
    EXPECT_TRUE(window->documentObject()->engine->isEmpty());
    EXPECT_EQ(window->logShell()->textEdit()->toPlainText(), QString());

    ModalAnswers answers;
    answers.chooseFile(file);
    window->open();
    EXPECT_TRUE(answers.unexpected.isEmpty());
    EXPECT_EQ(window->fileName(), file);
    EXPECT_FALSE(window->documentObject()->engine->isEmpty());
    // The next Open starts in the folder of this one.
    window->close();
    // Both sides are made canonical because a temporary folder may be reached through a symbolic
    // link, in which case two spellings of one folder would differ.
    EXPECT_EQ(QFileInfo(openSettingsStore()->value("LastOpenDir").toString()).canonicalFilePath(),
              QFileInfo(dir).canonicalFilePath());
}

// The list goes from a, gone, b to a, b, gone when the missing file is tried. Index 1 then stands
// for b, and loading it moves it to the front: b, a, gone.
TEST_F(WindowFiles, ARecentFileThatCannotBeLoadedMovesLast) {
    const QString a = sphere("a.obj"), b = sphere("b.obj"), gone = path("gone.obj");
    openSettingsStore()->setValue("RecentFileList", QStringList({a, gone, b}));
    auto window = makeWindow();
    ActionSet& actions = window->actionSet();
    actions.recentFileActions[1]->trigger();
    EXPECT_TRUE(window->documentObject()->engine->isEmpty());
    EXPECT_EQ(window->windowTitle(), QString("Decimora Vexo Lite"));
    EXPECT_EQ(openSettingsStore()->value("RecentFileList").toStringList(), QStringList({a, b, gone}));
    // The menu entry is checked besides the stored list, since the two must change together.
    EXPECT_EQ(actions.recentFileActions[2]->data().toString(), gone);

    actions.recentFileActions[1]->trigger();
    EXPECT_EQ(window->fileName(), b);
    EXPECT_EQ(openSettingsStore()->value("RecentFileList").toStringList(), QStringList({b, a, gone}));
}

// Saves one model in three formats through the dialog and reads each file back, comparing it with
// the face count and bounds taken before the first save.
TEST_F(WindowFiles, SavedModelsReadBackWithTheirFacesAndBounds) {
    auto window = makeWindow();
    const QString file = sphere("round.obj", 10, 16);
    ASSERT_TRUE(window->loadModel(file));
    const std::uint32_t faces = window->documentObject()->engine->faceCount();
    // A copy, so that a save which altered the model's bounds could not alter the expected values
    // too.
    const BoundsRecord before = window->documentObject()->scene.models->bounds;
    struct Case {
        const char* typed;
        QString filter;
        const char* saved;
    };
    // The name is typed without a suffix each time; the chosen filter has to supply it, so "out"
    // with the PLY filter becomes out.ply.
    const Case cases[] = {
        {"out", SaveDialog::kObjFilter, "out.obj"},
        {"out", SaveDialog::kPlyFilter, "out.ply"},
        {"out", SaveDialog::kStlFilter, "out.stl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saved);
        ModalAnswers answers;
        answers.chooseFile(path(c.typed), c.filter);
        window->save();
        EXPECT_TRUE(answers.unexpected.isEmpty());
        EXPECT_TRUE(
            logLines(*window).last().startsWith(QString("Exporting '%1': done in ").arg(path(c.saved))))
            << logLines(*window).last().toStdString();
        const ReadBack back = readBack(path(c.saved));
        ASSERT_TRUE(back.loaded) << back.messages.join("\n").toStdString();
        EXPECT_EQ(back.faces, faces);
        // One percent of the original value is allowed, so a radius of 2 may come back up to 0.02
        // off.
        EXPECT_NEAR(back.bounds.radius, before.radius, 0.01 * before.radius);
        EXPECT_NEAR(back.bounds.halfExtents.x, before.halfExtents.x, 0.01 * before.halfExtents.x);
    }
    // The save leaves the model as it was.
    EXPECT_EQ(window->documentObject()->engine->faceCount(), faces);
    // Saving under another name does not make that file the current one.
    EXPECT_EQ(window->fileName(), file);
}

// The target folder does not exist, so each writer fails on creating its file. The writer's
// message must appear both in the log and in the box shown to the user.
TEST_F(WindowFiles, AFailedSaveLogsTheWritersOwnLine) {
    auto window = makeWindow();
    ASSERT_TRUE(window->loadModel(sphere("kept.obj")));
    const std::uint32_t faces = window->documentObject()->engine->faceCount();
    for (const char* kind : {"ply", "obj", "stl"}) {
        SCOPED_TRACE(kind);
        const QString target = path(QString("no-such-folder/out.%1").arg(kind));
        ModalAnswers answers;
        // Queued before the save, because the message box is modal and appears inside saveModel.
        answers.press(QMessageBox::Ok);
        EXPECT_FALSE(window->saveModel(target));
        const QStringList lines = logLines(*window);
        ASSERT_GE(lines.size(), 2);
        const QString message = QString("%1 Importer error: cannot create output file: %2").arg(kind, target);
        // The writer's line comes just before the closing line of the export, which is why two
        // lines are required above.
        EXPECT_EQ(lines[lines.size() - 2], message);
        EXPECT_TRUE(lines.last().startsWith(QString("Exporting '%1': failed after ").arg(target)))
            << lines.last().toStdString();
        // Work that was not saved is not left to the log alone.
        ASSERT_EQ(answers.boxes.size(), 1u);
        EXPECT_EQ(answers.boxes[0].title, QString("Decimora Vexo Lite"));
        EXPECT_TRUE(answers.boxes[0].text.contains(target)) << answers.boxes[0].text.toStdString();
        EXPECT_TRUE(answers.boxes[0].text.contains(message)) << answers.boxes[0].text.toStdString();
        EXPECT_TRUE(answers.unexpected.isEmpty());
    }
    // An extension no writer has.
    const QString text = path("out.txt");
    ModalAnswers answers;
    answers.press(QMessageBox::Ok);
    EXPECT_FALSE(window->saveModel(text));
    EXPECT_TRUE(logLines(*window).join("\n").contains(" Importer error: Unsupported extension: " + text));
    EXPECT_TRUE(logLines(*window).last().startsWith(QString("Exporting '%1': failed after ").arg(text)));
    ASSERT_EQ(answers.boxes.size(), 1u);
    EXPECT_TRUE(answers.boxes[0].text.contains("Unsupported extension: " + text));
    // An empty path fails without a message: the one prepared answer is already used, so a further
    // box would show up in answers.unexpected.
    EXPECT_FALSE(window->saveModel(QString()));
    EXPECT_TRUE(answers.unexpected.isEmpty());
    // After the failures the model is still whole and Save still enabled, so the user can try
    // another place.
    EXPECT_EQ(window->documentObject()->engine->faceCount(), faces);
    EXPECT_TRUE(window->actionSet().actionSave->isEnabled());
}

// Reordering for the export changes the state of the loaded document, not just the written file:
// the joins and the watertightness test stay off until another load.
TEST_F(WindowFiles, FaceOrderingBeforeTheExport) {
    auto window = makeWindow();
    Document* doc = window->documentObject();
    ActionSet& a = window->actionSet();
    ASSERT_TRUE(window->loadModel(sphere("ordered.obj")));
    doc->options.exportOptions.vCacheOptimize = true;
    ASSERT_TRUE(window->saveModel(path("ordered-out.obj")));
    const QStringList lines = logLines(*window);
    ASSERT_GE(lines.size(), 2);
    // The reordering has to be logged before the line that closes the export, hence the last line
    // but one.
    EXPECT_TRUE(lines[lines.size() - 2].startsWith(
        "Reordering faces for efficient vertex cache utilization: done in "));
    for (QAction* join : {a.actionJoinVertices, a.actionJoinNormals, a.actionJoinUVs})
        EXPECT_FALSE(join->isEnabled()) << join->text().toStdString();
    // Prepared meshes have no border edges the test could count.
    EXPECT_FALSE(window->ruleEnables(a.actionWatertightnessTest));
    // Reordering may change the sequence of the faces but not their number.
    EXPECT_EQ(readBack(path("ordered-out.obj")).faces, doc->engine->faceCount());

    // The next load brings them back.
    ASSERT_TRUE(window->loadModel(path("ordered-out.obj")));
    EXPECT_TRUE(window->ruleEnables(a.actionJoinVertices));
    EXPECT_TRUE(window->ruleEnables(a.actionWatertightnessTest));
}

TEST_F(WindowFiles, TheHelpMenu) {
    auto window = makeWindow();
    openedUrls.clear();
    // The opener is shared by the whole program, so the one in place is kept and put back once the
    // desktop calls are done. Until then no real browser or viewer is started.
    const DesktopOpener previous = setDesktopOpener(recordUrl);
    // The build tree keeps the guide and the licence beside its programs.
    ASSERT_TRUE(QFileInfo::exists(userGuideFilePath()));
    ASSERT_TRUE(QFileInfo::exists(licenseFilePath()));
    window->actionSet().actionUserGuide->trigger();
    window->actionSet().actionLicenseAgreement->trigger();
    // The order matters too: the guide was triggered first, then the licence.
    EXPECT_EQ(openedUrls, QList<QUrl>({QUrl::fromLocalFile(userGuideFilePath()),
                                       QUrl::fromLocalFile(licenseFilePath())}));
    // An opener that reports success leaves the log empty; the failing one below is what adds a
    // line.
    EXPECT_EQ(window->logShell()->textEdit()->toPlainText(), QString());

    // A desktop that cannot open the guide: the log names where it is.
    setDesktopOpener([](const QUrl&) { return false; });
    window->actionSet().actionUserGuide->trigger();
    EXPECT_EQ(logLines(*window).last(), "The user guide could not be opened: " + userGuideFilePath());
    setDesktopOpener(previous);

    // The About box is modal, so its answer must be waiting before the action is triggered.
    ModalAnswers answers;
    answers.press(QMessageBox::Ok);
    window->actionSet().actionAbout->trigger();
    ASSERT_EQ(answers.boxes.size(), 1u);
    EXPECT_EQ(answers.boxes[0].title, QString("Decimora Vexo Lite"));
    EXPECT_TRUE(answers.boxes[0].text.contains("Decimora Vexo Lite"));
    // The version is written out here, so it has to be changed together with the program's own.
    EXPECT_TRUE(answers.boxes[0].text.contains("2.4.1.575"));
    EXPECT_TRUE(answers.boxes[0].informativeText.contains(makerSiteUrl().toString()));
}
