// The question before a build over the boundary counts: when it is asked
// and what it says.
#include "app/boundary_question.h"

#include <gtest/gtest.h>

namespace {

// Starts with a space because the list of kinds is put directly in front of it.
const char* const kLimited = " boundaries.\nIts simplification is limited, since all the boundaries will be preserved.";
// Expected only in the cases where showAll is false, ahead of the rest of the informative text.
const char* const kInspect = "Please inspect the boundaries by turning on 'Show Boundaries'.\n\n";
const char* const kAnyway = "Would you like to simplify the model anyway?\n";

}  // namespace

TEST(BoundaryQuestion, IsAskedWhenMoreThanHalfTheEdgesAreBoundariesOfAKind) {
    struct Case {
        std::uint32_t e, n, u, g;
        bool showAll;
        bool ask;
        const char* kinds;     // between "The model has too many " and " boundaries."
        const char* probably;  // after "The model has probably "
        const char* commands;  // after "To solve this, apply "
    };
    // The limit is strict: 5 of 10 does not ask, 6 of 10 does, and a first number of 0 does not
    // ask whatever the others are. Two kinds are joined by "and", three by a comma and "and", and
    // each column has its own order of kinds. In the last row 0xFFFFFFF0 rounds to 2^32 as a float
    // while 0x80000100 is exact, so the ratio still lies just above one half.
    const Case cases[] = {
        {0, 5, 5, 5, true, false, "", "", ""},
        {10, 5, 5, 5, true, false, "", "", ""},  // exactly half is not over
        {10, 6, 0, 0, true, true, "normals", "unoptimized (duplicated) normals", "'Join normals'"},
        {10, 0, 6, 0, true, true, "texture coordinates", "unoptimized (duplicated) texture coordinates",
         "'Join texture coordinates'"},
        {10, 0, 0, 6, true, true, "smoothing groups", "unnecessarily different smoothing groups",
         "'Discard Smoothing Groups'"},
        {10, 6, 7, 0, false, true, "texture coordinates and normals",
         "unoptimized (duplicated) normals and texture coordinates",
         "'Join texture coordinates' and 'Join normals'"},
        {10, 6, 0, 9, true, true, "normals and smoothing groups",
         "unoptimized (duplicated) normals, and unnecessarily different smoothing groups",
         "'Join normals' and 'Discard Smoothing Groups'"},
        {4, 3, 3, 3, false, true, "texture coordinates, normals and smoothing groups",
         "unoptimized (duplicated) normals and texture coordinates, and unnecessarily different smoothing "
         "groups",
         "'Join texture coordinates', 'Join normals' and 'Discard Smoothing Groups'"},
        // Counts near the top of the range: the ratios are single precision.
        {0xFFFFFFF0u, 0x80000100u, 0, 0, true, true, "normals", "unoptimized (duplicated) normals",
         "'Join normals'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.e << " " << c.n << " " << c.u << " " << c.g);
        const BoundaryQuestion q = boundaryQuestion(c.e, c.n, c.u, c.g, c.showAll);
        EXPECT_EQ(q.ask, c.ask);
        // Without a question the text must be empty, and there is no wording left to compare.
        if (!c.ask) {
            EXPECT_TRUE(q.text.isEmpty());
            continue;
        }
        EXPECT_EQ(q.text, QString("The model has too many ") + c.kinds + kLimited);
        // Rebuilt from the columns of the case, so every space, full stop and line break of the
        // message counts.
        const QString info = QString(c.showAll ? "" : kInspect) + "The model has probably " + c.probably +
                             ".\nTo solve this, apply " + c.commands + " from Menu/Tools.\n\n" + kAnyway;
        EXPECT_EQ(q.informativeText, info);
    }
}
