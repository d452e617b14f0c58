// Where the program finds the files it ships (the user guide, the licence
// text) from its own folder, and what the Help menu hands the desktop.
#include "app/platform_help.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include "app/options.h"

namespace {

QList<QUrl> handed;
bool recordUrl(const QUrl& url) {
    handed << url;
    return true;
}

TEST(PlatformHelp, TheSharedFilesFolderFromTheProgramsFolder) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QDir r(root.path());
    // An installed program, a build tree, a program with neither, and a
    // build tree that is installed into as well (the installed place wins).
    ASSERT_TRUE(r.mkpath("prefix/bin") && r.mkpath("prefix/share/decimora"));
    ASSERT_TRUE(r.mkpath("build/share/decimora"));
    ASSERT_TRUE(r.mkpath("bare/bin"));
    ASSERT_TRUE(r.mkpath("both/bin/share/decimora") && r.mkpath("both/share/decimora"));
    const struct {
        const char* program;
        const char* folder;
    } cases[] = {{"prefix/bin", "prefix/share/decimora"},
                 {"build", "build/share/decimora"},
                 {"bare/bin", "bare/share/decimora"},
                 {"both/bin", "both/share/decimora"}};
    for (const auto& c : cases)
        EXPECT_EQ(sharedFilesFolder(r.filePath(c.program)), r.filePath(c.folder)) << c.program;
}

TEST(PlatformHelp, AMissingLocalFileIsNotHandedToTheDesktop) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString present = QDir(dir.path()).filePath("guide.html");
    QFile file(present);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    handed.clear();
    const DesktopOpener previous = setDesktopOpener(recordUrl);
    EXPECT_TRUE(openWithDesktop(QUrl::fromLocalFile(present)));
    EXPECT_FALSE(openWithDesktop(QUrl::fromLocalFile(QDir(dir.path()).filePath("missing.html"))));
    EXPECT_TRUE(openWithDesktop(QUrl("https://example.org/guide/")));
    setDesktopOpener(previous);
    EXPECT_EQ(handed, QList<QUrl>({QUrl::fromLocalFile(present), QUrl("https://example.org/guide/")}));
}

TEST(PlatformHelp, TheGuidesAddressIsTheLocalCopyUnlessTheSettingsNameAnother) {
    EXPECT_TRUE(userGuideFilePath().endsWith("/share/decimora/guide/index.html"));
    EXPECT_TRUE(licenseFilePath().endsWith("/share/decimora/LICENSE"));
    openSettingsStore()->remove("help/userGuide");
    EXPECT_EQ(userGuideUrl(), QUrl::fromLocalFile(userGuideFilePath()));
    openSettingsStore()->setValue("help/userGuide", " https://example.org/decimora/guide/ ");
    EXPECT_EQ(userGuideUrl(), QUrl("https://example.org/decimora/guide/"));
    openSettingsStore()->remove("help/userGuide");
}

}  // namespace
