// The window as the style draws it, grabbed from the screen and compared with
// the pictures in tests/data/golden/: at most a few pixels may differ, by a
// rounding step (looser over the 3D view, which Mesa draws). Runs from its own CTest entry, which fixes the
// scale factor and the platform theme; DECIMORA_UPDATE_GOLDEN=1 writes the
// pictures anew. What was grabbed, and a map of the differences, are kept in
// the build folder's golden-diffs/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QScreen>
#include <QSettings>
#include <QTest>
#include <QWindow>
#include <memory>
#include <optional>

#include "app/action_set.h"
#include "app/main_window.h"
#include "app/options.h"
#include "panel_fixture.h"
#include "panels/log_pane.h"
#include "panels/style_plain.h"
#include "panels/w_options.h"
#include "view/gl_widget.h"

namespace {

using panel_test::drainEvents;
using panel_test::waitFor;

QString goldenDir() { return QStringLiteral(DECIMORA_TEST_DATA "/golden"); }
QString diffDir() { return QStringLiteral(DECIMORA_BUILD_DIR "/golden-diffs"); }

// Outside the 3D view the style draws the same pixels from run to run, so a
// pixel differs when one channel moves by more than a rounding step, and only
// a handful may: a line one pixel out of place moves dozens.
constexpr int kStrictChannelTolerance = 8;
constexpr long kStrictPixels = 8;
// Over the 3D view Mesa may round its edges a little differently.
constexpr int kLooseChannelTolerance = 24;
constexpr double kLooseShare = 0.02;

::testing::AssertionResult matchesGolden(const QString& name, QImage actual, const QRect& loose = QRect()) {
    actual = actual.convertToFormat(QImage::Format_RGB32);
    QDir().mkpath(diffDir());
    actual.save(QDir(diffDir()).filePath(name + QStringLiteral(".png")));
    const QString goldenPath = QDir(goldenDir()).filePath(name + QStringLiteral(".png"));
    if (qEnvironmentVariableIntValue("DECIMORA_UPDATE_GOLDEN") == 1) {
        QDir().mkpath(goldenDir());
        if (!actual.save(goldenPath))
            return ::testing::AssertionFailure() << "cannot write " << goldenPath.toStdString();
        return ::testing::AssertionSuccess();
    }
    QImage golden(goldenPath);
    if (golden.isNull())
        return ::testing::AssertionFailure() << "no golden picture " << goldenPath.toStdString()
                                             << " (DECIMORA_UPDATE_GOLDEN=1 writes it)";
    golden = golden.convertToFormat(QImage::Format_RGB32);
    if (golden.size() != actual.size())
        return ::testing::AssertionFailure() << name.toStdString() << ": size " << actual.width() << "x"
                                             << actual.height() << ", golden " << golden.width() << "x"
                                             << golden.height();
    QImage diff(actual.size(), QImage::Format_RGB32);
    diff.fill(Qt::white);
    long strict = 0, loosed = 0, looseArea = 0;
    QRect strictBounds;
    for (int y = 0; y < actual.height(); ++y)
        for (int x = 0; x < actual.width(); ++x) {
            const QRgb a = actual.pixel(x, y), g = golden.pixel(x, y);
            const int d = std::max({std::abs(qRed(a) - qRed(g)), std::abs(qGreen(a) - qGreen(g)),
                                    std::abs(qBlue(a) - qBlue(g))});
            const bool inLoose = loose.contains(x, y);
            looseArea += inLoose ? 1 : 0;
            if (d > (inLoose ? kLooseChannelTolerance : kStrictChannelTolerance)) {
                if (inLoose) {
                    ++loosed;
                } else {
                    ++strict;
                    strictBounds |= QRect(x, y, 1, 1);
                }
                diff.setPixel(x, y, qRgb(255, 0, 0));
            } else if (d > 0) {
                diff.setPixel(x, y, qRgb(255, 200, 200));
            }
        }
    diff.save(QDir(diffDir()).filePath(name + QStringLiteral("-diff.png")));
    const bool strictOk = strict <= kStrictPixels;
    const bool looseOk = loosed <= long(kLooseShare * double(looseArea));
    if (strictOk && looseOk)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << name.toStdString() << ": " << strict << " pixels differ within (" << strictBounds.left() << ","
           << strictBounds.top() << ")-(" << strictBounds.right() << "," << strictBounds.bottom() << "), "
           << loosed << " of " << looseArea << " over the 3D view; see " << diffDir().toStdString();
}

// The screen under a widget's window, menus and popups included, once two
// grabs in a row agree with all queued events delivered between them: a
// loaded machine may still be drawing. Paints come through the windows'
// update timers, so the grabs are some turns of the event loop apart.
QImage grabScreen(const QRect& area) {
    QScreen* screen = QGuiApplication::primaryScreen();
    auto grab = [&] { return screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage(); };
    QImage last = grab();
    EXPECT_TRUE(waitFor([&] {
        int turns = 0;
        QTimer turn;
        QObject::connect(&turn, &QTimer::timeout, [&] { ++turns; });
        turn.start(10);
        waitFor([&] { return turns >= 5; });
        drainEvents();
        QImage next = grab();
        const bool same = next == last;
        last = std::move(next);
        return same;
    })) << "the screen kept changing";
    return last;
}

class StyleGolden : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIntValue("DECIMORA_GOLDEN") != 1)
            GTEST_SKIP() << "runs from its own CTest entry (DECIMORA_GOLDEN=1)";
        savedFont = QApplication::font();
        // A text cursor that blinks would be grabbed on or off at random.
        savedFlashTime = QApplication::cursorFlashTime();
        QApplication::setCursorFlashTime(0);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(12);
        QApplication::setFont(font);
        // The pointer where an earlier test left it would hover over a control: out of the way.
        const QPoint away = QGuiApplication::primaryScreen()->geometry().bottomRight();
        QCursor::setPos(away);
        ASSERT_TRUE(waitFor([&] { return QCursor::pos() == away; }));
        initWindowResources();
        openSettingsStore()->clear();
        openSettingsStore()->setValue("updater/check", false);
        dir = QString::fromStdString(decimora_test::makeTempDir());
        window = std::make_unique<Decimora>();
        window->show();
        ASSERT_TRUE(decimora_test::waitUntilExposed(window.get()));
        window->setGeometry(0, 0, 1024, 768);
        const QString path = QDir(dir).filePath(QStringLiteral("ball.obj"));
        ASSERT_TRUE(panel_test::writeModel(path.toStdString(), 24, 36, false));
        const int framesBefore = window->view()->framesDrawn;
        ASSERT_TRUE(window->loadModel(path));
        ASSERT_TRUE(waitFor(
            [&] { return window->view()->busyCount == 0 && window->view()->framesDrawn > framesBefore; }));
        // The log's lines carry elapsed times, which differ from run to run.
        window->logShell()->clear();
    }
    void TearDown() override {
        window.reset();
        if (savedFlashTime)
            QApplication::setCursorFlashTime(*savedFlashTime);
        if (savedFont)
            QApplication::setFont(*savedFont);
    }

    QRect viewArea() const {
        GLWidget* view = window->view();
        return QRect(view->mapTo(window.get(), QPoint(0, 0)), view->size());
    }

    std::optional<QFont> savedFont;
    std::optional<int> savedFlashTime;
    QString dir;
    std::unique_ptr<Decimora> window;
};

TEST_F(StyleGolden, MainWindowWithAModel) {
    EXPECT_TRUE(matchesGolden(QStringLiteral("main-window"), grabScreen(window->frameGeometry()), viewArea()));
}

TEST_F(StyleGolden, OpenMenu) {
    QMenu* menu = window->actionSet().viewMenu;
    ASSERT_NE(menu, nullptr);
    const QRect item = window->menuBar()->actionGeometry(menu->menuAction());
    menu->popup(window->menuBar()->mapToGlobal(item.bottomLeft()));
    ASSERT_TRUE(waitFor([&] { return menu->isVisible(); }));
    ASSERT_TRUE(decimora_test::waitUntilExposed(menu));
    const QImage shot = grabScreen(window->frameGeometry());
    menu->hide();
    EXPECT_TRUE(matchesGolden(QStringLiteral("open-menu"), shot, viewArea()));
}

TEST_F(StyleGolden, PreferencesDialog) {
    WOptions dialog(window.get(), &window->documentObject()->options);
    dialog.move(0, 0);
    dialog.show();
    ASSERT_TRUE(decimora_test::waitUntilExposed(&dialog));
    EXPECT_TRUE(matchesGolden(QStringLiteral("preferences"), grabScreen(dialog.frameGeometry())));
}

TEST_F(StyleGolden, BusyBarWithAFrozenClock) {
    auto* style = qobject_cast<StylePlain*>(QApplication::style());
    ASSERT_NE(style, nullptr);
    qint64 now = 1000;
    style->setClock([&] { return now; });
    QProgressBar bar;
    bar.setRange(0, 100);
    bar.setValue(40);
    bar.setTextVisible(false);
    bar.resize(300, 24);
    bar.grab();  // the first paint starts the sweep at 1000 ms
    ASSERT_NE(style->widgetAnimation(&bar), nullptr);
    now = 1600;  // 150 pixels into it
    const QImage shot = bar.grab().toImage();
    style->stopAnimation(&bar);
    style->setClock({});
    EXPECT_TRUE(matchesGolden(QStringLiteral("busy-bar"), shot));
}

}  // namespace
