// The contrast measure and the colour that reads against a background: the
// wireframe without faces and the checked menu items' outline rely on them.
#include <gtest/gtest.h>

#include "view/contrast.h"

TEST(Contrast, RatioRunsFromOneToTwentyOne) {
    EXPECT_NEAR(contrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
    EXPECT_NEAR(contrastRatio(Qt::white, Qt::black), 21.0, 1e-9);
    EXPECT_NEAR(contrastRatio(QColor(51, 51, 51), QColor(51, 51, 51)), 1.0, 1e-9);
    // The default wireframe grey on the Dark theme's 3D view background.
    EXPECT_NEAR(contrastRatio(QColor(64, 64, 64), QColor(51, 51, 51)), 1.22, 0.01);
}

TEST(Contrast, AReadableColourIsKept) {
    EXPECT_EQ(readableAgainst(QColor(64, 64, 64), Qt::white, kGraphicsContrast), QColor(64, 64, 64));
    EXPECT_EQ(readableAgainst(QColor(51, 153, 255), QColor(64, 64, 64), kGraphicsContrast),
              QColor(51, 153, 255));
}

TEST(Contrast, AFaintColourMovesJustFarEnough) {
    const QColor dark(51, 51, 51);
    const QColor grey = readableAgainst(QColor(64, 64, 64), dark, kGraphicsContrast);
    EXPECT_GE(contrastRatio(grey, dark), kGraphicsContrast);
    EXPECT_LT(contrastRatio(grey, dark), kGraphicsContrast + 0.1);
    EXPECT_GT(grey.red(), 64);  // towards white, away from the dark background
    // The Highlight on the Light theme's window turns darker, keeping its hue.
    const QColor light(240, 240, 240);
    const QColor blue = readableAgainst(QColor(51, 153, 255), light, kGraphicsContrast);
    EXPECT_GE(contrastRatio(blue, light), kGraphicsContrast);
    EXPECT_LT(blue.lightness(), QColor(51, 153, 255).lightness());
    EXPECT_NEAR(blue.hueF(), QColor(51, 153, 255).hueF(), 0.01);
}

TEST(Contrast, AlphaIsKept) {
    QColor faint(64, 64, 64, 128);
    EXPECT_EQ(readableAgainst(faint, QColor(51, 51, 51), kGraphicsContrast).alpha(), 128);
}
