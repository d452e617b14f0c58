/*
 * Checks that makeTag packs one to four characters with the first one highest: "#N" is 0x23, then
 * 0x4E, giving 0x234E.
 */
#include "runtime/tag.h"

#include <gtest/gtest.h>

TEST(Tag, LaysOutCharactersLikeMultiCharacterConstants) {
    struct Case {
        Tag tag;
        Tag expected;
    };
    const Case cases[] = {
        {makeTag("#N"), 0x234Eu},
        {makeTag("#Dup"), 0x23447570u},
        {makeTag("Mesh"), 0x4D657368u},
        {makeTag("#B"), 0x2342u},
        {makeTag("A"), 0x41u},
    };
    for (const Case& c : cases) EXPECT_EQ(c.tag, c.expected);
}
