// Mouse schemes: their codes, the custom row's rules, the settings value and
// the dispatch of drags.
#include <gtest/gtest.h>

#include <string>

#include "view/mouse_mapping.h"

namespace {

class RecordingMapping final : public MouseMapping {
public:
    bool rotate(int, int) override { return record("rotate"); }
    bool zoom(int, int) override { return record("zoom"); }
    bool pan(int, int) override { return record("pan"); }
    std::string last;

private:
    bool record(const char* what) {
        last = what;
        return true;
    }
};

// Restores the shared custom row after each test.
struct Schemes : ::testing::Test {
    void SetUp() override { saved = mouseSchemes[0].packed; }
    void TearDown() override { mouseSchemes[0].packed = saved; }
    std::uint32_t saved = 0;
    RecordingMapping m;
};

}  // namespace

TEST_F(Schemes, DefaultWithAnUntouchedCustomRowStoresItsIndexInTheLowByte) {
    m.selectScheme(1);
    EXPECT_EQ(m.toSettingsValue(), 0x03020181u);
    EXPECT_EQ(m.wheelForwardZoomsOut, 1);
    EXPECT_STREQ(MouseMapping::schemeName(10), "Softimage|XSI");
    EXPECT_EQ(MouseMapping::schemeName(11), nullptr);
    EXPECT_EQ(MouseMapping::schemePacked(-1), 0u);
}

TEST_F(Schemes, CustomRowsThatBreakTheRulesAreRefused) {
    struct Case {
        std::uint32_t packed;
        bool accepted;
    };
    for (Case c : {Case{0x03010180u, false},     // rotate = pan
                   Case{0x03027901u, false},     // three modifiers on rotate (0x79)
                   Case{0x03020500u, false},     // middle + left
                   Case{0x03028300u, false},     // bit 7 in a code
                   Case{0x00022100u, true},      // a code without button and modifier
                   Case{0x24222100u, true}}) {
        const std::uint32_t before = mouseSchemes[0].packed;
        EXPECT_EQ(MouseMapping::setCustomScheme(c.packed), c.accepted) << std::hex << c.packed;
        if (!c.accepted)
            EXPECT_EQ(mouseSchemes[0].packed, before);
        else
            EXPECT_EQ(mouseSchemes[0].packed >> 8, c.packed >> 8);
    }
}

TEST_F(Schemes, SettingsValuesRestoreTheCustomRowAndTheIndex) {
    m.selectScheme(1);
    m.fromSettingsValue(0x24222100u | 0x80 | 4);  // custom Alt codes, Blender selected
    EXPECT_EQ(m.currentScheme(), 4);
    EXPECT_EQ(mouseSchemes[0].packed, 0x24222180u);
    // Bad custom codes keep row 0 and still select the index.
    m.fromSettingsValue(0x03010100u | 8);
    EXPECT_EQ(m.currentScheme(), 8);
    EXPECT_EQ(mouseSchemes[0].packed, 0x24222180u);
    // An index above 10 stores the codes and changes nothing else.
    m.fromSettingsValue(0x14120100u | 12);
    EXPECT_EQ(m.currentScheme(), 8);
    EXPECT_EQ(mouseSchemes[0].packed >> 8, 0x141201u);
    m.fromSettingsValue(0);
    EXPECT_EQ(m.currentScheme(), 8);
}

TEST_F(Schemes, DragsDispatchByTheSelectedScheme) {
    m.selectScheme(4);  // Blender
    EXPECT_TRUE(m.dispatch(Qt::MiddleButton, Qt::ControlModifier, 1, 1));
    EXPECT_EQ(m.last, "zoom");
    m.last.clear();
    EXPECT_FALSE(m.dispatch(Qt::MiddleButton, Qt::MetaModifier, 1, 1));  // Super + middle
    EXPECT_TRUE(m.dispatch(Qt::MiddleButton, Qt::ShiftModifier | Qt::KeypadModifier, 1, 1));
    EXPECT_EQ(m.last, "pan");
    // Selecting another scheme first clears the codes of the previous one.
    m.selectScheme(8);  // Maya
    m.selectScheme(4);
    m.last.clear();
    EXPECT_FALSE(m.dispatch(Qt::LeftButton, Qt::AltModifier, 1, 1));
    EXPECT_TRUE(m.last.empty());
    m.selectScheme(1);
    EXPECT_TRUE(m.dispatch(Qt::LeftButton | Qt::RightButton, Qt::NoModifier, 1, 1));
    EXPECT_EQ(m.last, "pan");
    EXPECT_EQ(mouseEventCode(Qt::LeftButton, Qt::ControlModifier | Qt::AltModifier), 0x29);
    EXPECT_EQ(mouseEventCode(Qt::NoButton, Qt::MetaModifier), 0x40);
}
