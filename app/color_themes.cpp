// The colour themes' tables and how a theme becomes a palette.
#include "app/color_themes.h"

#include <QColor>
#include <cstdint>

namespace {

// The two counts size both the lookup arrays and ColorTheme::byGroup, so a role or group added
// here needs a new row or column in each theme.
constexpr int kGroupCount = 3;  // Active, Inactive, Disabled
constexpr int kGroupRoleCount = 7;
constexpr QPalette::ColorGroup kGroups[kGroupCount] = {QPalette::Active, QPalette::Inactive,
                                                       QPalette::Disabled};
// The roles that differ by colour group, in the order of ColorTheme::byGroup.
constexpr QPalette::ColorRole kGroupRoles[kGroupRoleCount] = {
    QPalette::Window, QPalette::WindowText, QPalette::Base,  QPalette::Text,
    QPalette::Button, QPalette::ButtonText, QPalette::Shadow};

// An entry of 0 in alternateBase leaves that role as it was.
constexpr std::uint32_t kUnset = 0;

// One theme as plain data. The table below fills it by position, without member names, so a member
// moved or inserted here must move in all six entries too.
struct ColorTheme {
    // The first index follows kGroupRoles, the second kGroups: in the Light theme byGroup[1][2] is
    // 0x808080, the WindowText colour of the Disabled group.
    std::uint32_t byGroup[kGroupRoleCount][kGroupCount];  // 0xrrggbb
    // Since 0 means unset, pure black cannot be given for this role.
    std::uint32_t alternateBase;
    // From here to link there is one colour per role, shared by the three colour groups.
    std::uint32_t highlight;
    std::uint32_t highlightedText;
    std::uint32_t brightText;
    std::uint32_t toolTipBase;
    std::uint32_t toolTipText;
    std::uint32_t link;
    // Red, green and blue as fractions, in the order colorThemeBackground() hands them out.
    float background[3];
};

// Indexed by theme index - 1.
constexpr ColorTheme kThemes[6] = {
    // Light
    {{{0xf0f0f0, 0xe0e0e0, 0xcccccc},
      {0x202020, 0x404040, 0x808080},
      {0xffffff, 0xe0e0e0, 0xe0e0e0},
      {0x202020, 0x404040, 0x808080},
      {0xe0e0e0, 0xf0f0f0, 0xf0f0f0},
      {0x303030, 0x404040, 0x808080},
      {0x808080, 0x808080, 0xb0b0b0}},
     kUnset,
     0x3399ff,
     0xffffff,
     0xffffff,
     0xf8f8f8,
     0x484848,
     0x1f5bc0,
     {1.0f, 1.0f, 1.0f}},
    // Dark
    {{{0x404040, 0x404040, 0x404040},
      {0xd8d8d8, 0xc0c0c0, 0x808080},
      {0x303030, 0x404040, 0x505050},
      {0xd8d8d8, 0xd8d8d8, 0x808080},
      {0x505050, 0x404040, 0x484848},
      {0xd8d8d8, 0xd8d8d8, 0x808080},
      {0x808080, 0x808080, 0x505050}},
     0x505050,
     0x3399ff,
     0xffffff,
     0xffffff,
     0xe0e0e0,
     0x484848,
     0x3399ff,
     {0.2f, 0.2f, 0.2f}},
    // Dark Navy
    {{{0x212328, 0x212328, 0x212328},
      {0xd0d2d8, 0xb7b9c0, 0x767880},
      {0x12151b, 0x191c24, 0x21232d},
      {0xd8d8d8, 0xd8d8d8, 0x808080},
      {0x303237, 0x2a2d32, 0x30323c},
      {0xd8d8d8, 0xd8d8d8, 0x808080},
      {0x7d8082, 0x7d8082, 0x4e5055}},
     0x505050,
     0x3399ff,
     0xffffff,
     0xffffff,
     0xdcdcf0,
     0x404040,
     0x3399ff,
     {0.04f, 0.07f, 0.1f}},
    // Dark Wine
    {{{0x282323, 0x282323, 0x282323},
      {0xd8d2d2, 0xc0b9b9, 0x807878},
      {0x1b1515, 0x241c1c, 0x2d2323},
      {0xd8d8d8, 0xd8d8d8, 0x808080},
      {0x373232, 0x322d2d, 0x3c3232},
      {0xd8d8d8, 0xd8d8d8, 0x808080},
      {0x828080, 0x828080, 0x555050}},
     0x505050,
     0x3399ff,
     0xffffff,
     0xffffff,
     0xf0dcdc,
     0x404040,
     0x3399ff,
     {0.1f, 0.07f, 0.07f}},
    // Dark Jade
    {{{0x232523, 0x232523, 0x232523},
      {0xd2d4d2, 0xb9c0b9, 0x788078},
      {0x151915, 0x1c221c, 0x232823},
      {0xd8d8d8, 0xd8d8d8, 0x808080},
      {0x323532, 0x2d2f2d, 0x393c39},
      {0xd8d8d8, 0xd8d8d8, 0x808080},
      {0x808280, 0x808280, 0x505550}},
     0x505050,
     0x3399ff,
     0xffffff,
     0xffffff,
     0xdcf0dc,
     0x404040,
     0x3399ff,
     {0.07f, 0.1f, 0.07f}},
    // Gun Metal
    {{{0x2d2d2d, 0x32322d, 0x2d2d2d},
      {0xd8d8d8, 0xc0c0c0, 0x808080},
      {0x212121, 0x2c2c2c, 0x373737},
      {0xd8d8d8, 0xd8d8d8, 0x808080},
      {0x505050, 0x404040, 0x484848},
      {0xd8d8d8, 0xd8d8d8, 0x808080},
      {0x808080, 0x808080, 0x505050}},
     0x505050,
     0x3399ff,
     0xffffff,
     0xffffff,
     0xd4d4d4,
     0x404040,
     0x3399ff,
     {0.1f, 0.1f, 0.1f}},
};

// The tables hold no alpha, while a QRgb carries it in the top byte: 0x3399ff becomes 0xff3399ff,
// which is opaque.
QColor rgb(std::uint32_t value) {
    return QColor::fromRgb(QRgb(0xff000000u | value));
}

}  // namespace

// Guards the table: both functions below ask it before they subtract 1 and read kThemes. It relies
// on the enum's values running from 1 to 6 without a gap.
bool isColorTheme(int index) {
    return index >= ThemeLight && index <= ThemeGunMetal;
}

// Works on a copy, so the caller's palette stays as it was and can serve as the base for the next
// theme too. Starting from an already themed palette would let that theme's AlternateBase show
// through in Light.
QPalette colorThemePalette(const QPalette& base, int index) {
    QPalette palette = base;
    if (!isColorTheme(index))
        return palette;
    // Theme indexes start at 1 and the table at 0: ThemeLight reads kThemes[0], ThemeGunMetal
    // kThemes[5].
    const ColorTheme& theme = kThemes[index - 1];
    for (int r = 0; r < kGroupRoleCount; ++r)
        for (int g = 0; g < kGroupCount; ++g)
            palette.setColor(kGroups[g], kGroupRoles[r], rgb(theme.byGroup[r][g]));
    // Light follows Window: the active group's Window colour in every group.
    palette.setColor(QPalette::Light, palette.color(QPalette::Active, QPalette::Window));
    // Light is the one theme without this colour, so there the base palette's AlternateBase stays.
    if (theme.alternateBase != kUnset)
        palette.setColor(QPalette::AlternateBase, rgb(theme.alternateBase));
    // setColor() without a group sets the role in the Active, Inactive and Disabled groups alike.
    palette.setColor(QPalette::Highlight, rgb(theme.highlight));
    palette.setColor(QPalette::HighlightedText, rgb(theme.highlightedText));
    palette.setColor(QPalette::BrightText, rgb(theme.brightText));
    palette.setColor(QPalette::ToolTipBase, rgb(theme.toolTipBase));
    palette.setColor(QPalette::ToolTipText, rgb(theme.toolTipText));
    palette.setColor(QPalette::Link, rgb(theme.link));
    return palette;
}

bool colorThemeBackground(int index, float out[3]) {
    // Checked before anything is written, so a caller may fill out with its own default and ignore
    // a false result.
    if (!isColorTheme(index))
        return false;
    for (int i = 0; i < 3; ++i)
        out[i] = kThemes[index - 1].background[i];
    return true;
}
