// The Mouse page: built-in schemes shown read-only but readable, copying one
// into "Custom", custom edits kept while another scheme is viewed, and the
// uniqueness warning.
#include <gtest/gtest.h>

#include <QImage>
#include <QPalette>

#include "panels/w_mouse.h"
#include "preferences_support.h"
#include "view/mouse_mapping.h"

using namespace prefs_test;

namespace {

// Each test drives a real page over its own mapping and reads the result back from the combo
// boxes. The custom scheme is reached through static calls and so outlives page and mapping, which
// is why shared records are reset both before and after a test.
class MousePage : public ::testing::Test {
protected:
    void SetUp() override { resetFormatRecords(); }
    void TearDown() override { resetFormatRecords(); }

    // A snapshot of item indexes in the order rotate, zoom, pan. It holds plain numbers, so it
    // stays as it was when the page later shows another scheme.
    struct Shown {
        int mods[3];
        int buttons[3];
        int wheel;
    };
    static Shown shown(const WMouse& page) {
        const Ui::WMouseClass& ui = page.ui;
        return {
            {ui.cbRotateMods->currentIndex(), ui.cbZoomMods->currentIndex(), ui.cbPanMods->currentIndex()},
            {ui.cbRotateMouse->currentIndex(), ui.cbZoomMouse->currentIndex(), ui.cbPanMouse->currentIndex()},
            ui.cbWheelForward->currentIndex()};
    }
    // The modifier combos are left out on purpose: they are also disabled when their action has no
    // button, so they don't tell whether the scheme is editable.
    static bool navigationEnabled(const WMouse& page) {
        const Ui::WMouseClass& ui = page.ui;
        return ui.cbRotateMouse->isEnabled() && ui.cbZoomMouse->isEnabled() && ui.cbPanMouse->isEnabled() &&
               ui.cbWheelForward->isEnabled();
    }

    CountingMapping mapping;
};

}  // namespace

TEST_F(MousePage, ItemsAndCodes) {
    WMouse page(nullptr, &mapping);
    page.load();
    ASSERT_EQ(page.ui.cbSchemeName->count(), 11);
    EXPECT_EQ(page.ui.cbSchemeName->itemText(10), QString("Softimage|XSI"));
    EXPECT_EQ(page.ui.cbRotateMods->itemText(1), QString("ctrl"));
    EXPECT_EQ(page.ui.cbRotateMods->itemText(3), QString("alt"));
    EXPECT_EQ(page.ui.cbRotateMods->itemText(10), QString("alt + meta"));
    EXPECT_EQ(page.ui.cbPanMouse->itemText(4), QString("Left + Right Button"));
    EXPECT_FALSE(page.ui.cbPanMouse->itemIcon(4).isNull());
    // item pairs and their codes
    struct Case {
        int mods, buttons;
        std::uint8_t code;
    };
    // The low three bits hold the buttons and the bits above them the modifiers. Items {5, 2} give
    // 0x18 | 0x02 = 0x1A, and {10, 4} give 0x60 | 0x03 = 0x63. Without a button the whole code is
    // 0, whatever the modifier item.
    const Case cases[] = {{0, 0, 0x00}, {3, 0, 0x00},  {1, 1, 0x09}, {4, 3, 0x44},
                          {5, 2, 0x1A}, {10, 4, 0x63}, {7, 1, 0x49}};
    for (const Case& c : cases) {
        EXPECT_EQ(WMouse::navigationCode(c.mods, c.buttons), c.code) << c.mods << "," << c.buttons;
        // Code 0 can't be turned back into items: {3, 0} and {0, 0} both give 0x00, so the
        // modifier is lost.
        if (c.buttons != 0) {
            EXPECT_EQ(WMouse::modifierItem(c.code), c.mods);
            EXPECT_EQ(WMouse::buttonItem(c.code), c.buttons);
        }
    }
    // 0x38 is 0x08 | 0x10 | 0x20. The list has no item for such a combination, so decoding falls
    // back to item 0.
    EXPECT_EQ(WMouse::modifierItem(0x38), 0);  // three modifiers
    EXPECT_EQ(WMouse::buttonItem(0x07), 0);    // three buttons
}

TEST_F(MousePage, BuiltInSchemeIsReadOnlyButReadable) {
    WMouse page(nullptr, &mapping);
    page.load();
    EXPECT_EQ(page.ui.cbSchemeName->currentIndex(), 1);
    EXPECT_EQ(shown(page).wheel, 1);           // "Default" zooms out
    page.ui.cbSchemeName->setCurrentIndex(8);  // "Maya"
    const Shown maya = shown(page);
    EXPECT_EQ((std::vector<int>(maya.mods, maya.mods + 3)), (std::vector<int>{3, 3, 3}));
    EXPECT_EQ((std::vector<int>(maya.buttons, maya.buttons + 3)), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(maya.wheel, 0);
    EXPECT_FALSE(page.ui.cbRotateMods->isEnabled());
    EXPECT_FALSE(page.ui.cbRotateMouse->isEnabled());
    EXPECT_FALSE(page.ui.cbWheelForward->isEnabled());
    EXPECT_TRUE(page.ui.buttonCopyToCustom->isEnabled());

    // A disabled combo paints its label in the text colour, not the disabled one.
    QPalette palette = page.ui.cbZoomMods->palette();
    // The enabled colours are made blue and the disabled ones red, so the colour of the painted
    // label tells which group the combo took it from.
    palette.setColor(QPalette::Active, QPalette::Text, QColor(0, 0, 255));
    palette.setColor(QPalette::Active, QPalette::ButtonText, QColor(0, 0, 255));
    palette.setColor(QPalette::Active, QPalette::WindowText, QColor(0, 0, 255));
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText})
        palette.setColor(QPalette::Disabled, role, QColor(255, 0, 0));
    page.ui.cbZoomMods->setPalette(palette);
    page.ui.cbZoomMods->resize(140, 24);
    const QImage picture = page.ui.cbZoomMods->grab().toImage();
    int blue = 0, red = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            // The loose limits accept the blended edge pixels of antialiased text, yet no pixel
            // can count as both blue and red.
            blue += c.blue() > 150 && c.red() < 100 && c.green() < 100;
            red += c.red() > 150 && c.blue() < 100 && c.green() < 100;
        }
    EXPECT_GT(blue, 10);
    EXPECT_EQ(red, 0);
}

TEST_F(MousePage, CopyToCustomMakesTheSchemeEditable) {
    WMouse page(nullptr, &mapping);
    page.load();
    page.ui.cbSchemeName->setCurrentIndex(8);
    const Shown maya = shown(page);
    page.ui.buttonCopyToCustom->click();
    EXPECT_EQ(page.ui.cbSchemeName->currentIndex(), 0);
    EXPECT_EQ(page.shownScheme(), 0);
    EXPECT_TRUE(navigationEnabled(page));
    EXPECT_TRUE(page.ui.cbRotateMods->isEnabled());
    // With "Custom" already shown there is nothing left to copy, so the button goes off.
    EXPECT_FALSE(page.ui.buttonCopyToCustom->isEnabled());
    const Shown copy = shown(page);
    EXPECT_TRUE(std::equal(copy.mods, copy.mods + 3, maya.mods));
    EXPECT_TRUE(std::equal(copy.buttons, copy.buttons + 3, maya.buttons));
    // The packed value covers the wheel direction as well, which the comparisons of buttons and
    // modifiers above leave out.
    EXPECT_EQ(page.customCopy(), MouseMapping::schemePacked(8));
    EXPECT_TRUE(page.isValid());
    page.save();
    EXPECT_EQ(mapping.currentScheme(), 0);
    // The stored rotate code is alt 0x20 | left 0x01, from Maya's modifier item 3 and button item
    // 1.
    EXPECT_EQ(mapping.actionCode(1), 0x21);
}

TEST_F(MousePage, CustomEditsSurviveALookAtAnotherScheme) {
    WMouse page(nullptr, &mapping);
    page.load();
    page.ui.cbSchemeName->setCurrentIndex(0);
    // The button is chosen before the modifiers because an action without a button has its
    // modifier combo disabled.
    page.ui.cbRotateMouse->setCurrentIndex(3);
    page.ui.cbRotateMods->setCurrentIndex(6);  // ctrl + alt
    page.ui.cbWheelForward->setCurrentIndex(0);
    page.ui.cbSchemeName->setCurrentIndex(4);  // "Blender"
    EXPECT_EQ(shown(page).buttons[0], 3);
    // Blender's rotate has no modifier, so a 6 here would mean the custom edit leaked into the
    // built-in scheme.
    EXPECT_EQ(shown(page).mods[0], 0);
    page.ui.cbSchemeName->setCurrentIndex(0);
    EXPECT_EQ(shown(page).buttons[0], 3);
    EXPECT_EQ(shown(page).mods[0], 6);
    EXPECT_EQ(shown(page).wheel, 0);
    // OK while "Blender" is shown keeps the custom edit and selects Blender.
    page.ui.cbSchemeName->setCurrentIndex(4);
    ASSERT_TRUE(page.isValid());
    page.save();
    EXPECT_EQ(mapping.currentScheme(), 4);
    // From the lowest byte up: wheel 0x00, rotate 0x2C (ctrl 0x08 | alt 0x20 | button item 3 as
    // 0x04), zoom 0x02, pan 0x03. Only wheel and rotate were edited; the other two bytes are the
    // custom scheme's earlier values.
    EXPECT_EQ(MouseMapping::schemePacked(0), 0x03022C00u);
}

TEST_F(MousePage, NoButtonResetsAndDisablesItsModifiers) {
    WMouse page(nullptr, &mapping);
    page.load();
    page.ui.cbSchemeName->setCurrentIndex(0);
    // A modifier other than item 0 is set first, so that the reset caused by removing the button
    // can be seen.
    page.ui.cbRotateMods->setCurrentIndex(2);
    page.ui.cbRotateMouse->setCurrentIndex(0);
    EXPECT_EQ(page.ui.cbRotateMods->currentIndex(), 0);
    EXPECT_FALSE(page.ui.cbRotateMods->isEnabled());
    page.ui.cbRotateMouse->setCurrentIndex(1);
    EXPECT_TRUE(page.ui.cbRotateMods->isEnabled());
}

TEST_F(MousePage, NonUniqueCustomMappingWarns) {
    WMouse page(nullptr, &mapping);
    page.show();
    page.load();
    page.ui.cbSchemeName->setCurrentIndex(0);
    // isHidden() reports the label's own state, not whether its parents are on screen.
    EXPECT_TRUE(page.ui.labelWarning->isHidden());
    page.ui.cbPanMouse->setCurrentIndex(2);  // right, as zoom
    EXPECT_FALSE(page.isValid());
    EXPECT_FALSE(page.ui.labelWarning->isHidden());
    EXPECT_FALSE(page.ui.lineWarning->isHidden());
    EXPECT_EQ(page.ui.labelWarning->text(), QString("Warning! Custom mouse mappings are not unique."));
    page.ui.cbZoomMouse->setCurrentIndex(0);
    // One action without a button is allowed, two are not: both codes are 0 and count as
    // duplicates. Giving pan button item 3 leaves zoom alone with code 0, and the page is valid
    // again.
    page.ui.cbPanMouse->setCurrentIndex(0);  // both "none": code 0 twice
    EXPECT_FALSE(page.isValid());
    page.ui.cbPanMouse->setCurrentIndex(3);
    EXPECT_TRUE(page.isValid());
    EXPECT_TRUE(page.ui.labelWarning->isHidden());
}
