// The Update Check page: the interval shown for each stored value, the
// interval kept while the automatic check is off, and its privacy text.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>

#include "app/options.h"
#include "panels/w_updater_options.h"

namespace {

// Each row is loaded with the check both on and off, since the stored interval has to show in
// either state. Only 1, 7 and 30 have a button of their own; 14 and 0 stand for other values and
// must fall back to the daily button.
TEST(UpdaterPage, ShowsTheStoredInterval) {
    struct Case {
        int nDays;
        bool day, week, month;
    } cases[] = {{1, true, false, false}, {7, false, true, false}, {30, false, false, true},
                 {14, true, false, false}, {0, true, false, false}};
    for (const Case& c : cases) {
        for (bool check : {true, false}) {
            UpdaterSettings settings{check, c.nDays};
            // A new page for each combination keeps a button left checked by the previous row from
            // hiding a load() that selects nothing.
            WUpdaterOptions page(nullptr, &settings);
            page.load();
            EXPECT_EQ(page.ui.radioDay->isChecked(), c.day) << c.nDays;
            EXPECT_EQ(page.ui.radioWeek->isChecked(), c.week) << c.nDays;
            EXPECT_EQ(page.ui.radioMonth->isChecked(), c.month) << c.nDays;
            EXPECT_EQ(page.ui.groupAutoCheck->isChecked(), check);
            // Qt disables the children of a checkable group box while it is unchecked, so one
            // button is enough to show that the choice is visible but locked.
            EXPECT_EQ(page.ui.radioWeek->isEnabled(), check);
        }
    }
}

TEST(UpdaterPage, SavesTheIntervalWhileTheCheckIsOff) {
    UpdaterSettings settings{true, 7};
    WUpdaterOptions page(nullptr, &settings);
    page.load();
    page.ui.radioMonth->setChecked(true);
    page.ui.groupAutoCheck->setChecked(false);
    page.save();
    EXPECT_FALSE(settings.check);
    // save() has to write the interval even with the group off, or the user's choice would be
    // lost.
    EXPECT_EQ(settings.nDays, 30);

    // A second page on the same settings can know the month only through what save() wrote.
    WUpdaterOptions again(nullptr, &settings);
    again.load();
    again.ui.groupAutoCheck->setChecked(true);
    EXPECT_TRUE(again.ui.radioMonth->isChecked());
    again.ui.radioDay->setChecked(true);
    again.save();
    EXPECT_TRUE(settings.check);
    EXPECT_EQ(settings.nDays, 1);
}

TEST(UpdaterPage, PrivacyStatementAndPicture) {
    UpdaterSettings settings;
    WUpdaterOptions page(nullptr, &settings);
    // These texts are checked before load(), so they must be in place once the page is
    // constructed.
    EXPECT_EQ(page.windowTitle(), QString("WUpdaterOptions"));
    EXPECT_EQ(page.ui.labelPrivacy->text(),
              QString("Privacy statement:\nDecimora Vexo Lite anonymously retrieves a file with the most recent "
                      "version number from the Orvelan server without sending any private data to the server."));
    EXPECT_TRUE(page.ui.labelPrivacy->wordWrap());
    EXPECT_EQ(page.ui.groupAutoCheck->title(), QString("Automatically check for updates"));
    EXPECT_EQ(page.ui.radioDay->text(), QString("Once a day"));
    EXPECT_EQ(page.ui.radioWeek->text(), QString("Once a week"));
    EXPECT_EQ(page.ui.radioMonth->text(), QString("Once a month"));

    page.load();
    page.resize(400, 300);
    page.show();
    const QImage shot = page.grab().toImage();
    ASSERT_FALSE(shot.isNull());
    const QString dir = QStringLiteral(DECIMORA_BUILD_DIR "/panel_pictures");
    // QImage::save does not create missing directories, so without this the save fails in a fresh
    // build tree.
    QDir().mkpath(dir);
    EXPECT_TRUE(shot.save(dir + "/update_check_page.png"));
}

}  // namespace
