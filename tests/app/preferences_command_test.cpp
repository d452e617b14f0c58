// The Preferences command of the main window: from the menu it opens the
// dialog on its first page, from the 3D view's mouse help on "Mouse"; an
// accepted dialog reaches the 3D view.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <functional>

#include "app/document.h"
#include "app/main_window.h"
#include "app/options.h"
#include "app/window_resources.h"
#include "panels/w_display.h"
#include "panels/w_mouse.h"
#include "panels/w_options.h"
#include "view/gl_widget.h"
#include "view/mouse_mapping.h"

namespace {

// The initial values mean that no dialog was met: found stays false and page stays -1, which is no
// valid index. Tests assert found first, since the other fields say nothing without it.
struct Seen {
    bool found = false;
    bool modal = false;
    int page = -1;
    QString item;
    QString pageClass;
};

// Looks at the modal dialog once it runs, lets act change it, then presses button.
void answerDialog(Seen& seen, QDialogButtonBox::StandardButton button,
                  std::function<void(WOptions&)> act = {}) {
    // Call this before opening the dialog: a modal dialog blocks its caller, and the timer fires
    // inside the dialog's own event loop. The timer writes through a reference, so seen must live
    // until the dialog is answered.
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, &seen, button, act] {
        auto* dialog = qobject_cast<WOptions*>(QApplication::activeModalWidget());
        // Nothing is open yet, or another kind of window is; try again at the next tick.
        if (!dialog)
            return;
        // Stopped before acting, so no later tick can handle the dialog a second time.
        timer->stop();
        timer->deleteLater();
        seen.found = true;
        seen.modal = dialog->isModal();
        seen.page = dialog->ui.stackedWidget->currentIndex();
        seen.item =
            dialog->ui.treeWidget->currentItem() ? dialog->ui.treeWidget->currentItem()->text(0) : QString();
        seen.pageClass = dialog->ui.stackedWidget->currentWidget()->metaObject()->className();
        if (act)
            act(*dialog);
        // The click comes last because it ends the dialog, and the state above has to be read
        // while it is still open.
        dialog->ui.buttonBox->button(button)->click();
    });
    timer->start();
}

class PreferencesCommand : public ::testing::Test {
protected:
    void SetUp() override {
        initWindowResources();
        // The store is emptied before the window is built, so the window starts from default
        // options whatever an earlier test saved.
        openSettingsStore()->clear();
        window = std::make_unique<Decimora>();
        window->show();
    }
    void TearDown() override {
        window.reset();
        // The custom scheme is static and outlives the window, so it is set back to the packed
        // form of scheme 1 for later tests.
        MouseMapping::setCustomScheme(MouseMapping::schemePacked(1));
    }
    std::unique_ptr<Decimora> window;
};

}  // namespace

TEST_F(PreferencesCommand, MouseHelpOpensTheMousePage) {
    Seen seen;
    answerDialog(seen, QDialogButtonBox::Ok, [](WOptions& d) {
        static_cast<WMouse*>(d.page(OptionsPages::PageMouse))->ui.cbSchemeName->setCurrentIndex(4);
    });
    // The signal is handled directly, so emit returns only after the prepared answer has closed
    // the dialog.
    emit window->view()->showOptions(OptionsPages::PageMouse);
    ASSERT_TRUE(seen.found);
    EXPECT_TRUE(seen.modal);
    EXPECT_EQ(seen.page, 8);
    EXPECT_EQ(seen.item, QString("Mouse"));
    EXPECT_EQ(seen.pageClass, QString("WMouse"));
    // The index chosen in the combo box has travelled through the accepted dialog to the mapping
    // used by the view.
    EXPECT_EQ(window->view()->mouseMapping()->currentScheme(), 4);
}

TEST_F(PreferencesCommand, MenuOpensTheFirstPageAndOkAppliesTheDisplay) {
    QAction* preferences = window->actionSet().actionPreferences;
    ASSERT_TRUE(preferences->isEnabled());
    Seen seen;
    answerDialog(seen, QDialogButtonBox::Ok, [](WOptions& d) {
        auto* display = static_cast<WDisplay*>(d.page(OptionsPages::PageDisplay));
        display->ui.sliderVertexSize->setValue(8);
        display->ui.cbIconSize->setCurrentIndex(2);
    });
    preferences->trigger();
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(seen.page, 0);
    EXPECT_EQ(seen.pageClass, QString("WImporter"));
    Document* document = window->documentObject();
    // The slider value must arrive twice: as the stored option, and as the float point size that
    // the view draws with.
    EXPECT_EQ(document->options.display.vertexSize, 8);
    EXPECT_EQ(document->view.pointSize, 8.0f);
    EXPECT_EQ(window->actionSet().toolBar->iconSize().width(),
              Decimora::toolbarIconSize(window->actionSet().toolBar, 2));
}

TEST_F(PreferencesCommand, CancelChangesNothing) {
    Document* document = window->documentObject();
    Seen seen;
    answerDialog(seen, QDialogButtonBox::Cancel, [](WOptions& d) {
        static_cast<WDisplay*>(d.page(OptionsPages::PageDisplay))->ui.sliderVertexSize->setValue(8);
    });
    // This opens the dialog directly on a given page, with no menu or signal between, and returns
    // once Cancel is pressed.
    window->options(OptionsPages::PageDisplay);
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(seen.page, 7);
    // The slider stood at 8 when the dialog was cancelled, so the default of 3 shows that edits
    // stay in the dialog until it is accepted.
    EXPECT_EQ(document->options.display.vertexSize, 3);
    EXPECT_EQ(document->view.pointSize, 3.0f);
}
