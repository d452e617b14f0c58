/*
 * Edits a mouse scheme packed into 32 bits: bit 7 of the lowest byte is the wheel direction, and
 * the next three bytes are the codes for rotate, zoom and pan. showScheme unpacks a scheme into
 * the combos, and readCustomScheme packs the combos into customPacked, the working copy of the
 * custom scheme, number 0. schemeIndex tells which scheme is shown; loaded and updating keep the
 * change handlers quiet while the code itself fills the combos. load must run before the page is
 * used, and save hands over both the copy and the selection.
 */
#include "panels/w_mouse.h"

#include <QIcon>
#include <algorithm>

#include "view/button_icon_size.h"
#include "view/mouse_mapping.h"

namespace {

// Modifier items 0 to 10 and their bits ("ctrl" the Control key, "meta"
// the Super key).
const std::uint8_t kModifierBits[] = {0, 0x08, 0x10, 0x20, 0x40, 0x18, 0x28, 0x48, 0x30, 0x50, 0x60};
const char* const kModifierNames[] = {"none",        "ctrl",         "shift",      "alt",
                                      "meta",        "ctrl + shift", "ctrl + alt", "ctrl + meta",
                                      "shift + alt", "shift + meta", "alt + meta"};
// Button items 0 to 4 and their bits.
const std::uint8_t kButtonBits[] = {0, 0x01, 0x02, 0x04, 0x03};
const char* const kButtonNames[] = {"none", "Left Button", "Right Button", "Middle Button",
                                    "Left + Right Button"};
const char* const kButtonPictures[] = {"://pic/MouseNone.png", "://pic/MouseLeft.png",
                                       "://pic/MouseRight.png", "://pic/MouseMid.png",
                                       "://pic/MouseBoth.png"};

bool differPairwise(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    return a != b && a != c && b != c;
}

std::uint8_t byteOf(std::uint32_t packed, int k) {
    return std::uint8_t(packed >> (8 * k));
}

}  // namespace

// The low three bits hold the buttons and the next four the modifiers. Items 5 and 1, ctrl + shift
// with the left button, give 0x18 | 0x01 = 0x19. Without a button the result is 0 whatever the
// modifiers, and an unknown modifier item counts as none.
std::uint8_t WMouse::navigationCode(int modifierItem, int buttonItem) {
    if (buttonItem <= 0 || buttonItem > 4)
        return 0;
    const std::uint8_t mods = modifierItem > 0 && modifierItem <= 10 ? kModifierBits[modifierItem] : 0;
    return std::uint8_t(mods | kButtonBits[buttonItem]);
}

// For 0x19 the mask leaves 0x18, which is item 5. Three modifiers, such as 0x38, match no entry
// and show as none.
int WMouse::modifierItem(std::uint8_t code) {
    const std::uint8_t mods = code & 0x78;
    for (int i = 0; i <= 10; ++i)
        if (kModifierBits[i] == mods)
            return i;
    return 0;
}

int WMouse::buttonItem(std::uint8_t code) {
    const std::uint8_t buttons = code & 0x07;
    for (int i = 0; i <= 4; ++i)
        if (kButtonBits[i] == buttons)
            return i;
    return 0;
}

WMouse::WMouse(QWidget* parent, MouseMapping* m) : QWidget(parent), mapping(m) {
    ui.setupUi(this);
    const int u = buttonIconSize;
    // The designed widths suit an icon size of 16. Multiplying before dividing keeps the fraction:
    // a width of 50 at size 24 becomes 75, where 24 / 16 taken first would leave it at 50.
    for (QWidget* w : {static_cast<QWidget*>(ui.cbSchemeName), static_cast<QWidget*>(ui.labelEmpty),
                       static_cast<QWidget*>(ui.labelEmpty2), static_cast<QWidget*>(ui.labelMods),
                       static_cast<QWidget*>(ui.labelButtons)})
        w->setMinimumWidth(w->minimumWidth() * u / 16);

    for (QComboBox* mods : {ui.cbRotateMods, ui.cbZoomMods, ui.cbPanMods})
        for (const char* name : kModifierNames)
            mods->addItem(tr(name));
    for (QComboBox* buttons : {ui.cbRotateMouse, ui.cbZoomMouse, ui.cbPanMouse})
        for (int i = 0; i < 5; ++i)
            buttons->addItem(QIcon(QString::fromLatin1(kButtonPictures[i])), tr(kButtonNames[i]));
    ui.cbWheelForward->addItems({tr("Zoom in"), tr("Zoom out")});
    // The designed width is a floor: a longer item ("Left + Right Button" with
    // its picture) widens its combo rather than being cut.
    for (QComboBox* c : {ui.cbRotateMods, ui.cbRotateMouse, ui.cbZoomMods, ui.cbZoomMouse, ui.cbPanMods,
                         ui.cbPanMouse, ui.cbWheelForward})
        c->setMinimumWidth(std::max(c->minimumWidth(), c->minimumSizeHint().width()));

    ui.labelWarning->setForegroundRole(QPalette::Link);
    ui.labelWarning->hide();
    ui.lineWarning->hide();

    // Connected after the combos are filled: schemeIndex starts at 0, so the first item added to a
    // combo would otherwise count as an edit of the custom scheme.
    connect(ui.cbSchemeName, &QComboBox::currentIndexChanged, this, &WMouse::onSchemeChanged);
    connect(ui.buttonCopyToCustom, &QPushButton::clicked, this, &WMouse::onCopyToCustom);
    connect(ui.cbRotateMouse, &QComboBox::currentIndexChanged, this, &WMouse::onMouseRotateChanged);
    connect(ui.cbZoomMouse, &QComboBox::currentIndexChanged, this, &WMouse::onMouseZoomChanged);
    connect(ui.cbPanMouse, &QComboBox::currentIndexChanged, this, &WMouse::onMousePanChanged);
    for (QComboBox* c :
         {ui.cbRotateMods, ui.cbRotateMouse, ui.cbZoomMods, ui.cbZoomMouse, ui.cbPanMods, ui.cbPanMouse})
        connect(c, &QComboBox::currentIndexChanged, this, &WMouse::onModsOrMouseChanged);
}

void WMouse::load() {
    // Clearing and filling the scheme combo changes its index; with loaded false, onSchemeChanged
    // ignores that and the scheme is picked once, below.
    loaded = false;
    customPacked = MouseMapping::schemePacked(0);
    ui.cbSchemeName->clear();
    for (int i = 0; i < MouseMapping::schemeCount(); ++i)
        ui.cbSchemeName->addItem(QString::fromUtf8(MouseMapping::schemeName(i)));
    // Without a mapping there is nothing to edit: the default scheme is shown.
    schemeIndex = mapping ? mapping->currentScheme() : 1;
    if (schemeIndex < 0 || schemeIndex >= MouseMapping::schemeCount())
        schemeIndex = 1;
    ui.cbSchemeName->setCurrentIndex(schemeIndex);
    showScheme(schemeIndex);
    setEnabled(mapping != nullptr);
    loaded = true;
}

void WMouse::showScheme(int i) {
    // The combos change one at a time, so the handlers would see mixtures of the old and new
    // scheme and could warn of duplicates that are gone a step later.
    updating = true;
    const std::uint32_t packed = i == 0 ? customPacked : MouseMapping::schemePacked(i);
    QComboBox* mods[] = {ui.cbRotateMods, ui.cbZoomMods, ui.cbPanMods};
    QComboBox* buttons[] = {ui.cbRotateMouse, ui.cbZoomMouse, ui.cbPanMouse};
    for (int k = 0; k < 3; ++k) {
        const std::uint8_t code = byteOf(packed, k + 1);
        mods[k]->setCurrentIndex(modifierItem(code));
        buttons[k]->setCurrentIndex(buttonItem(code));
    }
    ui.cbWheelForward->setCurrentIndex((packed & 0x80) ? 1 : 0);
    const bool custom = i == 0;
    for (int k = 0; k < 3; ++k) {
        mods[k]->setEnabled(custom);
        buttons[k]->setEnabled(custom);
    }
    ui.cbWheelForward->setEnabled(custom);
    ui.buttonCopyToCustom->setEnabled(!custom);
    if (custom) {
        // A navigation without a button takes no modifiers, the same rule that buttonChanged
        // applies to the user's edits.
        for (int k = 0; k < 3; ++k)
            if (buttons[k]->currentIndex() == 0) {
                mods[k]->setCurrentIndex(0);
                mods[k]->setEnabled(false);
            }
    } else {
        setWarningShown(false);
    }
    updating = false;
}

std::uint8_t WMouse::shownCode(int navigation) const {
    QComboBox* const mods[] = {ui.cbRotateMods, ui.cbZoomMods, ui.cbPanMods};
    QComboBox* const buttons[] = {ui.cbRotateMouse, ui.cbZoomMouse, ui.cbPanMouse};
    return navigationCode(mods[navigation]->currentIndex(), buttons[navigation]->currentIndex());
}

// Does nothing while a built-in scheme is shown, or that scheme's codes would overwrite the custom
// copy.
void WMouse::readCustomScheme() {
    if (schemeIndex != 0)
        return;
    // Keeps the seven low bits, which no combo shows, and rebuilds the rest. With those bits 0,
    // the left, right and middle buttons without modifiers and wheel item 1 give 0x04020180.
    std::uint32_t packed = customPacked & 0x7F;
    if (ui.cbWheelForward->currentIndex() != 0)
        packed |= 0x80;
    for (int k = 0; k < 3; ++k)
        packed |= std::uint32_t(shownCode(k)) << (8 * (k + 1));
    customPacked = packed;
}

// Two navigations without a button both have code 0 and make the page invalid; a single one is
// allowed.
bool WMouse::isValid() const {
    // Only what the page shows: a custom copy with duplicates kept behind a
    // built-in scheme is simply not stored, since setCustomScheme refuses it.
    return !mapping || differPairwise(shownCode(0), shownCode(1), shownCode(2));
}

void WMouse::save() {
    if (!mapping)
        return;
    // The custom copy is handed over even when a built-in scheme is selected, so edits made before
    // switching away are not dropped here.
    readCustomScheme();
    MouseMapping::setCustomScheme(customPacked);
    mapping->selectScheme(schemeIndex);
}

void WMouse::showWarning() {
    setWarningShown(!isValid());
}

void WMouse::setWarningShown(bool show) {
    // isHidden reports the label's own setting; isVisible would also be false while another page
    // is in front, and the state would be misjudged.
    if (show == !ui.labelWarning->isHidden())
        return;
    ui.labelWarning->setVisible(show);
    ui.lineWarning->setVisible(show);
    // A page fixed to its contents' height makes room for the warning, or the
    // combos above it would be squeezed to give it that room.
    if (minimumHeight() == maximumHeight()) {
        // The group's layout first, so that the page measures the group anew.
        ui.groupButtons->layout()->activate();
        layout()->activate();
        setFixedHeight(minimumSizeHint().height());
    }
}

void WMouse::onSchemeChanged(int index) {
    if (!loaded || index < 0)
        return;
    // The latest edits exist only in the combos, so they are read while schemeIndex still says
    // custom and before showScheme overwrites them.
    if (schemeIndex == 0)
        readCustomScheme();
    schemeIndex = index;
    showScheme(index);
    if (index == 0)
        showWarning();
}

void WMouse::buttonChanged(QComboBox* modifiers, int index) {
    if (index == 0)
        modifiers->setCurrentIndex(0);
    // Only the custom scheme is edited; a built-in one keeps its combos disabled.
    modifiers->setEnabled(index != 0 && schemeIndex == 0 && !updating);
}

void WMouse::onMouseRotateChanged(int index) {
    if (!updating)
        buttonChanged(ui.cbRotateMods, index);
}
void WMouse::onMouseZoomChanged(int index) {
    if (!updating)
        buttonChanged(ui.cbZoomMods, index);
}
void WMouse::onMousePanChanged(int index) {
    if (!updating)
        buttonChanged(ui.cbPanMods, index);
}

void WMouse::onModsOrMouseChanged() {
    if (updating || schemeIndex != 0)
        return;
    showWarning();
}

// Replaces the previous custom scheme. Moving the scheme combo runs onSchemeChanged, which finds
// schemeIndex at 0 and reads the other combos; these still show the built-in scheme being copied.
void WMouse::onCopyToCustom() {
    if (schemeIndex == 0)
        return;
    customPacked = MouseMapping::schemePacked(schemeIndex);
    schemeIndex = 0;
    // The scheme handler sees the custom scheme already shown and keeps the copy.
    ui.cbSchemeName->setCurrentIndex(0);
    showScheme(0);
    showWarning();
}
