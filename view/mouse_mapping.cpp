// Mouse schemes and the dispatch of drags to the three navigations.
#include "view/mouse_mapping.h"

// Turns a drag's buttons and modifiers into a call of rotate, zoom or pan. selectScheme unpacks
// one row of the shared scheme table into the mapping's own codes and lookup table, and dispatch
// reads that table for each event. Until a scheme is selected the lookup table is empty and
// dispatch returns false. Row 0 is shared by all mappings: setCustomScheme rewrites it, but a
// mapping follows only after its next selectScheme(0).
MouseScheme mouseSchemes[kMouseSchemeCount] = {
    {"Custom", 0x03020180u},       {"Default", 0x03020180u}, {"3d Coat", 0x24222100u},
    {"3ds max", 0x042C2400u},      {"Blender", 0x140C0400u}, {"Carrara", 0x22242100u},
    {"Cinema 4D", 0x24222100u},    {"Lightwave 3D", 0x31292100u}, {"Maya", 0x24222100u},
    {"modo", 0x31292100u},         {"Softimage|XSI", 0x24222100u},
};

MouseEventCode mouseEventCode(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
    // Qt numbers the left, right and middle buttons 1, 2 and 4, the same as the code's low bits,
    // so the mask keeps these and drops extra buttons.
    MouseEventCode code = static_cast<MouseEventCode>(buttons.toInt() & 7);
    if (modifiers & Qt::ShiftModifier)
        code |= KeyShift;
    if (modifiers & Qt::AltModifier)
        code |= KeyAlt;
#ifdef Q_OS_MACOS
    // Qt reports Command as Control and the Control key as Meta there.
    if (modifiers & Qt::ControlModifier)
        code |= KeyCommand;
    if (modifiers & Qt::MetaModifier)
        code |= KeyControl;
#else
    if (modifiers & Qt::ControlModifier)
        code |= KeyControl;
    if (modifiers & Qt::MetaModifier)
        code |= KeyCommand;
#endif
    return code;
}

MouseMapping::MouseMapping() = default;
MouseMapping::~MouseMapping() = default;

const char* MouseMapping::schemeName(int i) {
    const unsigned index = static_cast<std::uint8_t>(i);
    return index < kMouseSchemeCount ? mouseSchemes[index].name : nullptr;
}

std::uint32_t MouseMapping::schemePacked(int i) {
    const unsigned index = static_cast<std::uint8_t>(i);
    return index < kMouseSchemeCount ? mouseSchemes[index].packed : 0;
}

void MouseMapping::selectScheme(int i) {
    const unsigned index = static_cast<std::uint8_t>(i);
    if (index >= kMouseSchemeCount)
        return;
    schemeIndex = static_cast<std::int8_t>(index);
    // Old codes are cleared in a loop of their own because a new code may equal another action's
    // old one. From row 8 to row 3, rotate takes 0x24, which was pan; clearing while filling would
    // erase it again at k = 3.
    for (int k = 1; k <= 3; ++k) {
        actionTable[codes[k] & 0x7f] = NoAction;
        codes[k] = 0;
    }
    const std::uint32_t p = mouseSchemes[index].packed;
    for (int k = 1; k <= 3; ++k) {
        // Row 1, 0x03020180, gives 0x01 for rotate, 0x02 for zoom and 0x03 for pan: left, right,
        // and both together.
        codes[k] = static_cast<MouseEventCode>(p >> (8 * k));
        actionTable[codes[k] & 0x7f] = static_cast<std::uint8_t>(k);
    }
    wheelForwardZoomsOut = (p & 0x80) ? 1 : 0;
}

namespace {

bool validCode(std::uint8_t code) {
    if (code & MouseInvalid)
        return false;
    int modifiers = 0;
    for (std::uint8_t bit : {KeyControl, KeyShift, KeyAlt, KeyCommand})
        modifiers += (code & bit) != 0;
    if (modifiers > 2)
        return false;
    const std::uint8_t buttons = code & 7;
    // No button, one button, or left and right together.
    return buttons == 0 || buttons == MouseLeft || buttons == MouseRight || buttons == MouseMiddle ||
           buttons == (MouseLeft | MouseRight);
}

}  // namespace

bool MouseMapping::setCustomScheme(std::uint32_t packed) {
    const std::uint8_t rotate = packed >> 8, zoom = packed >> 16, pan = packed >> 24;
    if (!validCode(rotate) || !validCode(zoom) || !validCode(pan) || rotate == zoom || rotate == pan ||
        zoom == pan)
        return false;
    std::uint32_t& row = mouseSchemes[0].packed;
    row = (packed & 0xFFFFFF00u) | (packed & 0x80u) | (row & 0x7Fu);
    return true;
}

std::uint32_t MouseMapping::toSettingsValue() const {
    // With row 8 selected and the custom row still at its initial value, this gives 0x03020188.
    return mouseSchemes[0].packed | (static_cast<std::uint32_t>(schemeIndex) & 0x7F);
}

void MouseMapping::fromSettingsValue(std::uint32_t v) {
    if (v == 0)
        return;
    // A rejected row leaves the custom scheme as it was, and the index is still used. Storing
    // comes first so that selecting row 0 unpacks the new codes.
    setCustomScheme(v);
    const std::uint32_t i = v & 0x7F;
    if (i < kMouseSchemeCount)
        selectScheme(static_cast<int>(i));
}

MouseEventCode MouseMapping::actionCode(int i) const {
    const unsigned index = static_cast<std::uint8_t>(i);
    return index < 4 ? codes[index] : 0;
}

bool MouseMapping::dispatch(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, int x, int y) {
    switch (actionTable[mouseEventCode(buttons, modifiers) & 0x7f]) {
    case RotateAction: return rotate(x, y);
    case ZoomAction: return zoom(x, y);
    case PanAction: return pan(x, y);
    default: return false;
    }
}
