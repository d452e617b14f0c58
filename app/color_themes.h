// The window's six colour themes as data: the palette roles each theme sets
// and the 3D view background that goes with it.
#pragma once

#include <QPalette>

// Theme indexes as the "ColorTheme" setting stores them.
enum ColorThemeIndex : int {
    ThemeLight = 1,
    ThemeDark = 2,
    ThemeDarkNavy = 3,
    ThemeDarkWine = 4,
    ThemeDarkJade = 5,
    ThemeGunMetal = 6,
};

// True for the indexes 1 to 6.
bool isColorTheme(int index);

// base with the roles of theme index set; the roles the theme does not name
// keep base's values. Any other index gives base unchanged.
QPalette colorThemePalette(const QPalette& base, int index);

// The theme's 3D view background as red, green, blue in 0..1; false (and rgb
// untouched) for an index that names no theme.
bool colorThemeBackground(int index, float rgb[3]);
