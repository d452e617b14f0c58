// Which navigation a mouse drag performs: a drag is named by its buttons and
// held modifiers (a MouseEventCode), each navigation is bound to one code by
// the selected row of the scheme table, and a 128-entry table makes the
// lookup of every pointer move one array read.
#pragma once

#include <Qt>
#include <cstdint>

// Bits of a MouseEventCode.
enum MouseEventBits : std::uint8_t {
    MouseLeft = 0x01,
    MouseRight = 0x02,
    MouseMiddle = 0x04,
    KeyControl = 0x08,  // the Control key
    KeyShift = 0x10,
    KeyAlt = 0x20,
    KeyCommand = 0x40,  // the Super key (Command on macOS)
    MouseInvalid = 0x80,
};
using MouseEventCode = std::uint8_t;

// The code of a pointer event: its buttons and the modifiers that the scheme
// table names (the platform's keys mapped to the same bits everywhere).
MouseEventCode mouseEventCode(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers);

struct MouseScheme {
    const char* name;
    // Byte 0: bit 7 the wheel flag; bytes 1 to 3 the rotate, zoom and pan codes.
    std::uint32_t packed;
};

inline constexpr int kMouseSchemeCount = 11;
// Row 0 ("Custom") is the user's and changes through setCustomScheme.
extern MouseScheme mouseSchemes[kMouseSchemeCount];

class MouseMapping {
public:
    enum Action : std::uint8_t { NoAction = 0, RotateAction = 1, ZoomAction = 2, PanAction = 3 };

    MouseMapping();
    virtual ~MouseMapping();
    virtual bool rotate(int x, int y) = 0;
    virtual bool zoom(int x, int y) = 0;
    virtual bool pan(int x, int y) = 0;

    static int schemeCount() { return kMouseSchemeCount; }
    int currentScheme() const { return schemeIndex; }
    static const char* schemeName(int i);
    static std::uint32_t schemePacked(int i);
    void selectScheme(int i);
    // Validates and stores row 0 for every mapping; does not reselect.
    static bool setCustomScheme(std::uint32_t packed);
    std::uint32_t toSettingsValue() const;
    void fromSettingsValue(std::uint32_t v);
    MouseEventCode actionCode(int i) const;
    bool dispatch(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, int x, int y);

    std::uint8_t actionTable[128] = {};
    MouseEventCode codes[4] = {};
    std::uint8_t wheelForwardZoomsOut = 0;
    std::int8_t schemeIndex = 0;
};
