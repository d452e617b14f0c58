// The "Mouse" page of the preferences: which modifiers and buttons rotate,
// zoom and pan, which way the wheel zooms, the choice of scheme and the
// user's own "Custom" scheme, edited on a copy until the dialog is accepted.
#pragma once

#include <QWidget>
#include <cstdint>

#include "ui_w_mouse.h"

class MouseMapping;

class WMouse : public QWidget {
    Q_OBJECT
public:
    // With a null mapping the page shows the schemes disabled and saves nothing.
    WMouse(QWidget* parent, MouseMapping* mapping);

    void load();
    // The codes of the shown navigations differ pairwise.
    bool isValid() const;
    void save();

    // A navigation's code from its combos' items (0 when its button is "none").
    static std::uint8_t navigationCode(int modifierItem, int buttonItem);
    // The items that show a code: modifier item 0 also for more than two
    // modifiers, button item 0 for a combination without an item.
    static int modifierItem(std::uint8_t code);
    static int buttonItem(std::uint8_t code);

    int shownScheme() const { return schemeIndex; }
    std::uint32_t customCopy() const { return customPacked; }

    Ui::WMouseClass ui;

public slots:
    void onSchemeChanged(int index);
    void onModsOrMouseChanged();
    void onMouseRotateChanged(int index);
    void onMouseZoomChanged(int index);
    void onMousePanChanged(int index);
    void onCopyToCustom();

private:
    void showScheme(int index);
    void readCustomScheme();
    void showWarning();
    void setWarningShown(bool show);
    void buttonChanged(QComboBox* modifiers, int index);
    std::uint8_t shownCode(int navigation) const;

    MouseMapping* mapping;
    int schemeIndex = 0;
    std::uint32_t customPacked = 0;
    bool loaded = false;
    bool updating = false;
};
