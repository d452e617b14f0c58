#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QApplication>
#include <QFileOpenEvent>
#include <QMessageBox>
#include <QTimer>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/application.h"
#include "runtime/worker_thread.h"
#include "support/comma_locale.h"
#include "support/memory_exhaustion.h"

namespace {

TEST(FirstModelArgument, SkipsOptionsAndTakesOnlyTheFirstFile) {
    const struct {
        QStringList arguments;
        const char* model;
    } cases[] = {
        {{"decimora", "-x", "a.obj", "b.obj"}, "a.obj"},
        {{"decimora", "-x"}, ""},
        {{"decimora"}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(firstModelArgument(c.arguments), c.model) << c.arguments.join(' ').toStdString();
}

struct Opener final : ModelOpener {
    QStringList opened;
    bool loadModel(const QString& path) override {
        opened << path;
        return true;
    }
};

// Builds the program's application object the way the program does, in a
// child process of its own (one application object per process), with the
// environment's comma locale in effect as Qt would set it.
void applicationInChild() {
    std::setlocale(LC_ALL, "");
    if (std::strcmp(localeconv()->decimal_point, ",") != 0)
        std::_Exit(9);
    delete QCoreApplication::instance();
    static char program[] = "decimora", platform[] = "-platform", offscreen[] = "offscreen";
    static char* argv[] = {program, platform, offscreen, nullptr};
    static int argc = 3;
    prepareApplication();
    Application app(argc, argv);
    if (std::strcmp(localeconv()->decimal_point, ".") != 0)
        std::_Exit(2);
    if (!firstModelArgument(app.arguments()).isEmpty())
        std::_Exit(3);
    Opener opener;
    app.mainWindow = &opener;
    QFileOpenEvent empty{QString()};
    if (!app.event(&empty) || !opener.opened.isEmpty())
        std::_Exit(4);
    QFileOpenEvent model{QStringLiteral("m.obj")};
    if (!app.event(&model) || opener.opened != QStringList{"m.obj"} || app.pendingFile != "m.obj")
        std::_Exit(5);
    std::_Exit(0);
}

TEST(ApplicationDeathTest, NumbersInCAndFileOpenEvents) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    decimora_test::CommaNumericLocale comma;
    if (!comma.active())
        GTEST_SKIP() << "no comma-decimal locale could be made";
    // The child takes the locale from here.
    std::setlocale(LC_NUMERIC, "C");
    // Only the built locale's folder is searched now: every other category is "C".
    const QByteArray all = qgetenv("LC_ALL"), lang = qgetenv("LANG");
    unsetenv("LC_ALL");
    setenv("LANG", "C", 1);
    setenv("LC_NUMERIC", "xx_XX", 1);
    EXPECT_EXIT(applicationInChild(), ::testing::ExitedWithCode(0), "");
    unsetenv("LC_NUMERIC");
    if (!all.isNull())
        setenv("LC_ALL", all.constData(), 1);
    if (!lang.isNull())
        setenv("LANG", lang.constData(), 1);
    else
        unsetenv("LANG");
}

void workerThatCannotStart() {
    // No room for the thread's stack: the start fails.
    rlimit old{};
    getrlimit(RLIMIT_AS, &old);
    if (!decimora_test::limitAddressSpace(1u << 20))
        std::_Exit(7);
    WorkerThread* worker = new WorkerThread;
    setrlimit(RLIMIT_AS, &old);
    // Answered from inside the box's own loop, once it is up.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&poll] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            poll.stop();
            std::fprintf(stderr, "box: %s\n", box->text().toUtf8().constData());
            box->accept();
        }
    });
    poll.start(10);
    requireStartedWorker(*worker, nullptr);
    std::_Exit(0);
}

TEST(ApplicationDeathTest, AWorkerThatNeverStartedEndsTheProgram) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit under an address-space limit";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(workerThatCannotStart(), ::testing::ExitedWithCode(1),
                "box: Critical error starting worker thread");
}

}  // namespace
