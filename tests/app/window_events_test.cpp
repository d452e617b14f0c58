// The main window's drops and window events: what a drag must carry to be
// accepted, that a drop and a desktop file-open event end in one load, that
// activations re-apply the theme only when something else replaced it, and
// that the theme and background chosen come back with the next window.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileOpenEvent>
#include <QMimeData>
#include <QProxyStyle>
#include <QSettings>
#include <QTextEdit>
#include <QUrl>
#include <memory>

#include "app/action_set.h"
#include "app/application.h"
#include "app/color_themes.h"
#include "app/document.h"
#include "app/main_window.h"
#include "app/options.h"
#include "app/platform_file_reference.h"
#include "app/window_events.h"
#include "app/window_resources.h"
#include "engine/mesh_engine.h"
#include "panels/log_pane.h"
#include "support/support.h"
#include "tests/app/window_test_support.h"
#include "view/gl_widget.h"

namespace {

// A cube of eight corners and twelve triangles, with indices counted from 1 as OBJ does. The same
// text goes into part.fbx, so a refusal of that file comes from its suffix and not from its
// content.
const char* const kCube =
    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
    "f 1 3 2\nf 1 4 3\nf 5 6 7\nf 5 7 8\nf 1 2 6\nf 1 6 5\n"
    "f 2 3 7\nf 2 7 6\nf 3 4 8\nf 3 8 7\nf 4 1 5\nf 4 5 8\n";

// The window whose loads the tests count.
class CountingWindow : public Decimora {
public:
    // The path is recorded before the load runs, so a load that fails is counted too. The wrl row
    // of the drag test relies on this: its path must be in the list although the load refuses the
    // file.
    bool loadModel(const QString& path) override {
        loads << path;
        return Decimora::loadModel(path);
    }
    QStringList loads;
};

// Gives each test a temporary folder of its own as the working folder, filled with the files that
// the tables name, and an empty settings store.
class WindowEventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        initWindowResources();
        // A theme or background remembered by an earlier test would otherwise come back in the
        // windows of this one.
        openSettingsStore()->clear();
        dir = QString::fromStdString(decimora_test::makeTempDir());
        // The working folder belongs to the whole process, so the old one is kept here and put
        // back by TearDown.
        previousDir = QDir::currentPath();
        // "/rel/..." paths are retried relative to the working folder.
        ASSERT_TRUE(QDir::setCurrent(dir));
        // Where the file system ignores case these two names reach one file, which does no harm
        // because both get the same text.
        write("cube.OBJ", kCube);
        write("cube.obj", kCube);
        write("part.fbx", kCube);
        write("scene.wrl", "#VRML V2.0 utf8\n");
        // A folder whose name ends in a model suffix: a check of the suffix alone would take it
        // for a model.
        QDir(dir).mkpath("x.obj");
        QDir(dir).mkpath("rel");
        write("rel/cube.obj", kCube);
    }
    void TearDown() override { QDir::setCurrent(previousDir); }

    // A failed assertion returns from this helper only, so SetUp goes on to its next line; gtest
    // then skips the test body because a fatal failure was recorded. The file is flushed and
    // closed when it goes out of scope.
    void write(const char* name, const char* text) {
        QFile file(QDir(dir).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    // Nothing checks that the file exists, so path("gone.obj") serves as the path of a missing
    // file.
    QString path(const char* name) const { return QDir(dir).filePath(name); }
    QUrl url(const char* name) const { return QUrl::fromLocalFile(path(name)); }

    // EXPECT is used because a fatal ASSERT needs a function that returns void. Events are sent to
    // the window after it has been exposed.
    std::unique_ptr<CountingWindow> makeWindow() {
        auto window = std::make_unique<CountingWindow>();
        window->show();
        EXPECT_TRUE(decimora_test::waitUntilExposed(window.get()));
        return window;
    }

    QString dir, previousDir;
};

// Drag and drop events hold a plain pointer to their data and do not own it, so the caller must
// keep the result alive for as long as the events are used.
std::unique_ptr<QMimeData> carrying(const QList<QUrl>& urls) {
    auto data = std::make_unique<QMimeData>();
    data->setUrls(urls);
    return data;
}

TEST_F(WindowEventsTest, DroppedModelFileTakesOneLocalModelFile) {
    struct Case {
        const char* name;
        QList<QUrl> urls;
        QString expected;
    };
    const Case cases[] = {
        {"upper-case suffix", {url("cube.OBJ")}, path("cube.OBJ")},
        {"two files", {url("cube.obj"), url("cube.OBJ")}, ""},
        {"fbx", {url("part.fbx")}, ""},
        {"directory named x.obj", {url("x.obj")}, ""},
        {"missing file", {url("gone.obj")}, ""},
        {"http URL of a file here", {QUrl("http://example.com/cube.obj")}, ""},
        {"leading slash retried", {QUrl("file:///rel/cube.obj")}, "rel/cube.obj"},
        {"wrl", {url("scene.wrl")}, path("scene.wrl")},
        {"unresolvable file reference", {QUrl("file:///.file/id=6571367.2773272")}, ""},
        {"no URL", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(droppedModelFile(carrying(c.urls).get()), c.expected);
    }
    // The text names a file that exists, yet a path given as plain text is not a URL and must
    // yield nothing.
    auto text = std::make_unique<QMimeData>();
    text->setText(path("cube.obj"));
    EXPECT_EQ(droppedModelFile(text.get()), QString());
    EXPECT_EQ(droppedModelFile(nullptr), QString());
    EXPECT_EQ(resolveFileReferenceUrl("/.file/id=6571367.2773272"), QString());
}

// The events go straight to the window through sendEvent, which returns after they are handled, so
// the flags and loads can be read at once.
TEST_F(WindowEventsTest, RealDragsAndDropsLoadOnlyWhatTheyMayCarry) {
    auto window = makeWindow();
    struct Case {
        const char* name;
        QList<QUrl> urls;
        bool accepted;
        QString loaded;  // the path loaded once by the drop, "" for none
    };
    const Case cases[] = {
        {"cube.OBJ", {url("cube.OBJ")}, true, path("cube.OBJ")},
        {"two files", {url("cube.obj"), url("cube.OBJ")}, false, ""},
        {"fbx", {url("part.fbx")}, false, ""},
        {"directory", {url("x.obj")}, false, ""},
        {"missing", {url("gone.obj")}, false, ""},
        {"http", {QUrl("http://example.com/cube.obj")}, false, ""},
        {"relative retry", {QUrl("file:///rel/cube.obj")}, true, "rel/cube.obj"},
        {"wrl", {url("scene.wrl")}, true, path("scene.wrl")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One window serves the whole table, so the paths of the row before must go first.
        window->loads.clear();
        const std::unique_ptr<QMimeData> data = carrying(c.urls);
        QDragEnterEvent enter(QPoint(200, 200), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window.get(), &enter);
        EXPECT_EQ(enter.isAccepted(), c.accepted);
        // Checked between the two events, because a load started by the drag entering would look
        // like one from the drop afterwards.
        EXPECT_TRUE(window->loads.isEmpty());
        // Sent even when the entering drag was refused, so the drop has to judge the data for
        // itself.
        QDropEvent drop(QPointF(200, 200), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window.get(), &drop);
        EXPECT_EQ(drop.isAccepted(), c.accepted);
        // Comparing the whole list also catches a drop that loads the same file twice.
        EXPECT_EQ(window->loads, c.loaded.isEmpty() ? QStringList() : QStringList({c.loaded}));
    }
    // The wrl file was accepted by the drop and refused by the load.
    EXPECT_TRUE(window->documentObject()->engine->isEmpty());
    const QString log = window->logShell()->textEdit()->toPlainText();
    EXPECT_TRUE(log.contains("Unsupported extension")) << log.toStdString();
}

// The same data is sent while the view is busy and again afterwards. The second round shows that
// the first was refused for the busy state and not for what it carried.
TEST_F(WindowEventsTest, ADropWhileBusyIsIgnored) {
    auto window = makeWindow();
    const std::unique_ptr<QMimeData> data = carrying({url("cube.obj")});
    window->view()->beginBusy();
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.get(), &enter);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.get(), &drop);
    window->view()->endBusy();
    EXPECT_FALSE(enter.isAccepted());
    EXPECT_FALSE(drop.isAccepted());
    EXPECT_TRUE(window->loads.isEmpty());

    QDragEnterEvent again(QPoint(10, 10), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.get(), &again);
    EXPECT_TRUE(again.isAccepted());
    QDropEvent dropAgain(QPointF(10, 10), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.get(), &dropAgain);
    EXPECT_EQ(window->loads, QStringList({path("cube.obj")}));
    // The twelve "f" lines of kCube: six sides of two triangles each.
    EXPECT_EQ(window->documentObject()->engine->faceCount(), 12u);
}

// Calls the function directly. The result tells whether the event was a file-open event, not
// whether a file was loaded: the one with an empty path also returns true.
TEST_F(WindowEventsTest, AFileOpenEventEndsInTheSameLoad) {
    auto window = makeWindow();
    QString pending;
    QFileOpenEvent open(path("cube.obj"));
    EXPECT_TRUE(openFromFileOpenEvent(&open, window.get(), pending));
    // The path stays in pending even though a window was there to load it.
    EXPECT_EQ(pending, path("cube.obj"));
    EXPECT_EQ(window->loads, QStringList({path("cube.obj")}));
    EXPECT_EQ(window->fileName(), path("cube.obj"));

    QFileOpenEvent empty{QString()};
    EXPECT_TRUE(openFromFileOpenEvent(&empty, window.get(), pending));
    QEvent other(QEvent::WindowActivate);
    EXPECT_FALSE(openFromFileOpenEvent(&other, window.get(), pending));
    // Still the one load from the first event; neither the empty path nor the activation added
    // another.
    EXPECT_EQ(window->loads.size(), 1);
}

// Counts the palette changes that reach a widget.
class PaletteProbe : public QWidget {
public:
    // Not reset during a test; readings are compared with earlier ones.
    int changes = 0;

protected:
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::PaletteChange)
            ++changes;
        QWidget::changeEvent(event);
    }
};

// Counts the application palettes set while it is the application's style:
// QApplication::setPalette has the style polish each one, also a palette
// equal to the one in place, which then reaches no widget. A re-applied
// theme that nothing replaced is seen here only.
class PaletteSetProbe : public QProxyStyle {
public:
    using QProxyStyle::polish;
    using QProxyStyle::QProxyStyle;
    // The using declaration above keeps the other polish overloads visible, which this override
    // would hide. The palette is passed on, so the wrapped style still treats it as usual.
    void polish(QPalette& palette) override {
        ++sets;
        QProxyStyle::polish(palette);
    }
    int sets = 0;
};

// The two probes complement each other: one shows that a palette reached a widget, the other that
// a palette was set at all, even an equal one.
TEST_F(WindowEventsTest, ActivationsReapplyTheThemeOnlyWhenItWasReplaced) {
    auto window = makeWindow();
    window->actionSet().actionThemeDarkNavy->setChecked(true);
    // The window's style goes on under the probe, which the application
    // then owns; the next window installs its own style again.
    auto* sets = new PaletteSetProbe(QApplication::style());
    QApplication::setStyle(sets);
    // Created after the style was installed, so palette changes caused by that step are not
    // counted.
    PaletteProbe probe;
    auto activate = [&](int times) {
        for (int i = 0; i < times; ++i) {
            // Even turns send the application's activation and odd turns the window's own, so
            // activate(10) sends five of each and activate(1) just the application's.
            QEvent application(QEvent::ApplicationActivate), own(QEvent::WindowActivate);
            QCoreApplication::sendEvent(window.get(), i % 2 ? &own : &application);
        }
        // Lets posted events arrive before the counters are read.
        QCoreApplication::processEvents();
    };
    const int setsBefore = sets->sets;
    activate(10);
    EXPECT_EQ(probe.changes, 0);
    EXPECT_EQ(sets->sets, setsBefore);

    QPalette other = QApplication::palette();
    other.setColor(QPalette::Window, Qt::red);
    QApplication::setPalette(other);
    QCoreApplication::processEvents();
    const int afterOther = probe.changes;
    const int setsAfterOther = sets->sets;
    // How many events one palette causes is not fixed here, so the test asks for more than before
    // and takes the new count as its base.
    EXPECT_GT(afterOther, 0);
    EXPECT_GT(setsAfterOther, setsBefore);
    activate(1);
    EXPECT_EQ(QApplication::palette().color(QPalette::Active, QPalette::Window), QColor("#212328"));
    EXPECT_GT(probe.changes, afterOther);
    // Exactly one set: the single activation put the theme back once.
    EXPECT_EQ(sets->sets, setsAfterOther + 1);
    const int restored = probe.changes;
    // After the repair the theme must count as in place again, or each further activation would
    // set it anew.
    activate(10);
    EXPECT_EQ(probe.changes, restored);
    EXPECT_EQ(sets->sets, setsAfterOther + 1);
}

TEST_F(WindowEventsTest, ClosingRemembersTheThemeAndBackgroundChosen) {
    {
        auto window = makeWindow();
        window->actionSet().actionThemeDarkWine->setChecked(true);
        // Chosen after the theme, so the background is the later of the two choices.
        window->actionSet().actionBgBeige->trigger();
        EXPECT_TRUE(window->close());
    }
    auto window = makeWindow();
    EXPECT_EQ(window->theme(), ThemeDarkWine);
    EXPECT_TRUE(window->actionSet().actionThemeDarkWine->isChecked());
    EXPECT_EQ(QApplication::palette().color(QPalette::Active, QPalette::Window), QColor("#282323"));
    // The stored background wins over the theme's own at start.
    const float* rgb = window->documentObject()->view.backgroundRgb;
    // Channels are cut to whole steps of 255: 0.78 * 255.001 is about 198.9 and becomes 198, so
    // 198 / 255, about 0.776, is expected and not 0.78. The other two become 178 and 153.
    EXPECT_FLOAT_EQ(rgb[0], int(0.78f * 255.001f) / 255.0f);
    EXPECT_FLOAT_EQ(rgb[1], int(0.7f * 255.001f) / 255.0f);
    EXPECT_FLOAT_EQ(rgb[2], int(0.6f * 255.001f) / 255.0f);
}

}  // namespace
