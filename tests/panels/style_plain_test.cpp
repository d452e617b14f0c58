// The program's widget style: its metrics, hints, sizes and sub-rectangles at
// two units, the pixels it draws into images with a palette of one colour
// per role, its pixmap cache, the busy-bar glow with a frozen clock, and how it
// prepares widgets and palettes.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QEnterEvent>
#include <QMessageBox>
#include <QDialogButtonBox>
#include <QPainter>
#include <QPixmapCache>
#include <QProgressBar>
#include <QStandardItemModel>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTableView>
#include <QTest>
#include <QTreeView>

#include <cstdlib>
#include <memory>

#include "panels/style_plain.h"
#include "support/gui_wait.h"

namespace {

// Every role a colour of its own, different per group where it matters.
QPalette probePalette() {
    QPalette palette;
    // The field is called active, but the loop below writes it into all three colour groups. The
    // groups differ just where a line after the loop says so.
    struct Role {
        QPalette::ColorRole role;
        QRgb active;
    };
    const Role roles[] = {
        {QPalette::Window, 0xffd0d0d0},   {QPalette::WindowText, 0xff101010}, {QPalette::Base, 0xfff0f0f0},
        {QPalette::AlternateBase, 0xffe0e0e0}, {QPalette::Text, 0xffff0000}, {QPalette::Button, 0xffc0c0ff},
        {QPalette::ButtonText, 0xff00ff00}, {QPalette::Light, 0xffffffc0}, {QPalette::Midlight, 0xffe0e0c0},
        {QPalette::Dark, 0xff404080}, {QPalette::Mid, 0xff808080}, {QPalette::Shadow, 0xff000000},
        {QPalette::Highlight, 0xff0000a0}, {QPalette::HighlightedText, 0xffffff00},
        {QPalette::ToolTipBase, 0xffffe0a0}, {QPalette::ToolTipText, 0xff602000},
        {QPalette::BrightText, 0xffff00ff}, {QPalette::Link, 0xff0080ff}, {QPalette::LinkVisited, 0xff8000ff},
    };
    for (const Role& r : roles)
        palette.setColor(QPalette::All, r.role, QColor::fromRgba(r.active));
    // This must come after the loop, which would overwrite it through QPalette::All. Text is red
    // in the Active group and blue in the Disabled one, so a test can tell from a pixel's colour
    // which group the style read.
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0, 0, 255));
    palette.setColor(QPalette::Disabled, QPalette::Shadow, QColor(90, 60, 30));
    return palette;
}

// Makes a fully transparent image. The fill is needed because QImage leaves new pixels
// uninitialised. Alpha 0 then means that nothing was drawn there, and comparing a result with a
// fresh canvas of the same size checks that a call drew nothing at all.
QImage canvas(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Compares each channel by itself, alpha included, so a right colour at the wrong opacity does not
// pass. With the default tolerance an expected alpha of 77 accepts 74 to 80.
bool near(QRgb a, QRgb b, int tolerance = 3) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance && std::abs(qAlpha(a) - qAlpha(b)) <= tolerance;
}

// The tint over nothing: Highlight with alpha 0.3.
QRgb tintOverNothing(const QPalette& palette) {
    // 0.3 x 255 is 76.5, rounded to 77. The colour channels stay at full strength because pixelIs
    // compares straight colours, not premultiplied ones.
    QColor c = palette.color(QPalette::Highlight);
    return qRgba(c.red(), c.green(), c.blue(), 77);
}

::testing::AssertionResult pixelIs(const QImage& image, int x, int y, QRgb expected, int tolerance = 3) {
    // Compared as straight colours: the images hold premultiplied ones.
    const QRgb got = qUnpremultiply(image.pixel(x, y));
    // The tolerance absorbs what premultiplying loses. The Highlight's blue of 160 at alpha 77 is
    // stored as 160 x 77 / 255 = 48 and comes back as 48 x 255 / 77 = 159. An expected value of 0
    // stands for a pixel left transparent.
    if (near(got, expected, tolerance))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is #" << std::hex << got
                                         << ", expected #" << expected;
}

// Builds the option as its final type, so that it carries the type and version numbers
// qstyleoption_cast looks at. What is special to a control, such as a range or a frame flag, is
// left at its default for the caller to set.
template <typename Option>
Option optionFor(const QRect& rect, QStyle::State state) {
    Option option;
    option.rect = rect;
    option.state = state;
    option.palette = probePalette();
    // Fixed here so that the expected coordinates do not depend on the application's layout
    // direction. The spin box test sets it to right-to-left itself to check the mirroring.
    option.direction = Qt::LeftToRight;
    return option;
}

// GoogleTest builds a new fixture for each test, so animation records do not carry over from one
// to the next. QPixmapCache is shared by the whole process, though, and keeps its entries between
// tests.
class StylePlainTest : public ::testing::Test {
protected:
    StylePlain style{16};
    // Holds the same colours that optionFor puts into its options, so the tests can take expected
    // colours from here.
    QPalette palette = probePalette();
};

// Metrics, hints and sizes

TEST(StylePlainMetrics, OwnMetricsScaleWithTheUnit) {
    // One metric with its expected value at units 16 and 24. The larger unit is one and a half
    // times the smaller: 22 becomes 33, while 3 becomes 4.5 and is cut to 4, and 1 stays 1.
    struct Case {
        QStyle::PixelMetric metric;
        int at16, at24;
    };
    const Case cases[] = {
        {QStyle::PM_SpinBoxFrameWidth, 1, 1}, {QStyle::PM_SliderThickness, 22, 33},
        {QStyle::PM_MenuPanelWidth, 3, 4},    {QStyle::PM_MenuHMargin, 0, 0},
        {QStyle::PM_MenuVMargin, 0, 0},       {QStyle::PM_SmallIconSize, 16, 24},
        {QStyle::PM_ButtonIconSize, 16, 24},
    };
    // Two styles live side by side to show that the unit belongs to the style object and is not
    // shared.
    StylePlain at16(16), at24(24);
    EXPECT_EQ(at16.iconUnit(), 16);
    EXPECT_EQ(at24.iconUnit(), 24);
    for (const Case& c : cases) {
        EXPECT_EQ(at16.pixelMetric(c.metric), c.at16) << "metric " << c.metric;
        EXPECT_EQ(at24.pixelMetric(c.metric), c.at24) << "metric " << c.metric;
    }
    // These follow the platform's scale, not the unit.
    EXPECT_EQ(at24.pixelMetric(QStyle::PM_ScrollBarSliderMin), at16.pixelMetric(QStyle::PM_ScrollBarSliderMin));
}

TEST(StylePlainMetrics, UnitIsTheBaseSmallIconAndOtherMetricsAreTheBasesOwn) {
    StylePlain style;
    // The factory hands over ownership and returns null for a name it does not know, hence the
    // unique_ptr and the assertion before it is used.
    std::unique_ptr<QStyle> windows(QStyleFactory::create(QStringLiteral("Windows")));
    ASSERT_TRUE(windows);
    // Without a constructor argument the unit is taken from the base style's small icon, so the
    // expected number is asked of a Windows style here instead of being written down.
    EXPECT_EQ(style.iconUnit(), windows->pixelMetric(QStyle::PM_SmallIconSize));
    EXPECT_EQ(style.pixelMetric(QStyle::PM_ButtonIconSize), windows->pixelMetric(QStyle::PM_ButtonIconSize));
    const QStyle::PixelMetric own[] = {QStyle::PM_SpinBoxFrameWidth, QStyle::PM_ScrollBarSliderMin,
                                       QStyle::PM_SliderThickness,   QStyle::PM_MenuHMargin,
                                       QStyle::PM_MenuVMargin,       QStyle::PM_MenuPanelWidth,
                                       QStyle::PM_DockWidgetTitleBarButtonMargin};
    for (int m = 0; m < int(QStyle::PM_CustomBase); ++m) {
        const auto metric = QStyle::PixelMetric(m);
        if (std::find(std::begin(own), std::end(own), metric) != std::end(own))
            continue;
        EXPECT_EQ(style.pixelMetric(metric), windows->pixelMetric(metric)) << "metric " << m;
    }
}

TEST_F(StylePlainTest, HintsAnswerFromTheOptionPalette) {
    // Without an option there is no palette to answer from, and both colour hints return -1.
    EXPECT_EQ(style.styleHint(QStyle::SH_GroupBox_TextLabelColor), -1);
    EXPECT_EQ(style.styleHint(QStyle::SH_Table_GridLineColor), -1);
    EXPECT_EQ(style.styleHint(QStyle::SH_MessageBox_CenterButtons), 0);
    QStyleOption option;
    option.palette = palette;
    // The alpha of 100 is there to be dropped: the hint is expected as qRgb(10, 20, 30), which is
    // opaque.
    QColor translucentText(10, 20, 30, 100);
    option.palette.setColor(QPalette::Text, translucentText);
    // styleHint returns a plain int, and an opaque colour has the top bit set, so the value is
    // cast back to the unsigned QRgb before it is compared.
    EXPECT_EQ(QRgb(style.styleHint(QStyle::SH_GroupBox_TextLabelColor, &option)), qRgb(10, 20, 30));
    // The grid colour comes from Base and not from the Text colour changed above. darker(118)
    // divides the brightness by 1.18, which takes 240 to roughly 203.
    EXPECT_EQ(QRgb(style.styleHint(QStyle::SH_Table_GridLineColor, &option)),
              palette.color(QPalette::Base).darker(118).rgb());
}

TEST(StylePlainSizes, ContentSizesGrowByTheUnit) {
    std::unique_ptr<QStyle> windows(QStyleFactory::create(QStringLiteral("Windows")));
    for (int u : {16, 24}) {
        SCOPED_TRACE(u);
        StylePlain style(u);
        QStyleOptionMenuItem item;
        item.menuItemType = QStyleOptionMenuItem::Normal;
        item.fontMetrics = QFontMetrics(QApplication::font());
        // The inner division has to come first, as integers: at unit 24 the padding is 72 / 16 = 4
        // on either side and d is 32, while 24 + 6 x 24 / 16 would give 33. At unit 16 d is 22.
        const int d = u + 2 * (3 * u / 16);
        // A content height of 4 is far below d, so a result of d shows the height set by the unit
        // and not by the content.
        const QSize small(40, 4);
        EXPECT_EQ(style.sizeFromContents(QStyle::CT_MenuItem, &item, small).height(), d);
        QStyleOptionMenuItem separator = item;
        separator.menuItemType = QStyleOptionMenuItem::Separator;
        // Asking the style's own base for the starting size keeps the test independent of the
        // platform's fonts and frames. A separator gets d more in width, and its height stays the
        // base's.
        const QSize base = style.baseStyle()->sizeFromContents(QStyle::CT_MenuItem, &separator, small);
        EXPECT_EQ(style.sizeFromContents(QStyle::CT_MenuItem, &separator, small), base + QSize(d, 0));

        // An item without width keeps its size: no padding is added to it.
        EXPECT_EQ(style.sizeFromContents(QStyle::CT_MenuBarItem, &item, QSize(0, 12)), QSize(0, 12));
        // At unit 16 this is 30 + 15 + 1 = 46 by 12 + 5 = 17, and at unit 24 it is 30 + 20 + 1 =
        // 51 by 12 + 7 = 19. Both divisions cut off the remainder.
        EXPECT_EQ(style.sizeFromContents(QStyle::CT_MenuBarItem, &item, QSize(30, 12)),
                  QSize(30 + 5 * (3 * u / 16) + 1, 12 + 5 * u / 16));

        QStyleOptionToolButton tool;
        const QSize toolBase = style.baseStyle()->sizeFromContents(QStyle::CT_ToolButton, &tool, QSize(20, 20));
        // As with the separator, the check is on what is added to the base's size. u / 8 is 2 at
        // unit 16 and 3 at unit 24, and the 5 * u / 16 for tabs is 5 and 7.
        EXPECT_EQ(style.sizeFromContents(QStyle::CT_ToolButton, &tool, QSize(20, 20)), toolBase + QSize(u / 8, u / 8));
        QStyleOptionTab tab;
        const QSize tabBase = style.baseStyle()->sizeFromContents(QStyle::CT_TabBarTab, &tab, QSize(50, 20));
        EXPECT_EQ(style.sizeFromContents(QStyle::CT_TabBarTab, &tab, QSize(50, 20)), tabBase + QSize(0, 5 * u / 16));
        QStyleOptionViewItem view;
        const QSize viewBase = style.baseStyle()->sizeFromContents(QStyle::CT_ItemViewItem, &view, QSize(50, 16));
        EXPECT_EQ(style.sizeFromContents(QStyle::CT_ItemViewItem, &view, QSize(50, 16)), viewBase + QSize(0, u / 8));
    }
}

TEST_F(StylePlainTest, SpinBoxAndComboBoxSubRectangles) {
    auto spin = optionFor<QStyleOptionSpinBox>(QRect(0, 0, 80, 22), QStyle::State_Enabled);
    spin.frame = true;
    spin.buttonSymbols = QAbstractSpinBox::UpDownArrows;
    // f = 1, bh = max(8, 10) = 10, bw = max(16, min(16, 20)) = 16, bx = 63.
    EXPECT_EQ(style.subControlRect(QStyle::CC_SpinBox, &spin, QStyle::SC_SpinBoxUp), QRect(63, 1, 16, 10));
    // The lower button starts where the upper one ends, at 1 + 10 = 11, and runs to row 20. Row 21
    // and column 79 stay free for the frame.
    EXPECT_EQ(style.subControlRect(QStyle::CC_SpinBox, &spin, QStyle::SC_SpinBoxDown), QRect(63, 11, 16, 10));
    // The QRect built from two points includes both of them: the field ends at column 62, directly
    // before the buttons at 63.
    EXPECT_EQ(style.subControlRect(QStyle::CC_SpinBox, &spin, QStyle::SC_SpinBoxEditField),
              QRect(QPoint(1, 1), QPoint(62, 20)));
    spin.direction = Qt::RightToLeft;
    // Mirrored inside the 80 pixel width, columns 63 to 78 become 79 - 78 = 1 to 79 - 63 = 16.
    EXPECT_EQ(style.subControlRect(QStyle::CC_SpinBox, &spin, QStyle::SC_SpinBoxUp), QRect(1, 1, 16, 10));
    spin.direction = Qt::LeftToRight;
    spin.buttonSymbols = QAbstractSpinBox::NoButtons;
    EXPECT_TRUE(style.subControlRect(QStyle::CC_SpinBox, &spin, QStyle::SC_SpinBoxUp).isEmpty());
    EXPECT_TRUE(style.subControlRect(QStyle::CC_SpinBox, &spin, QStyle::SC_SpinBoxDown).isEmpty());
    // Without buttons the field takes everything inside the one pixel frame: 80 - 2 by 22 - 2.
    EXPECT_EQ(style.subControlRect(QStyle::CC_SpinBox, &spin, QStyle::SC_SpinBoxEditField), QRect(1, 1, 78, 20));

    auto combo = optionFor<QStyleOptionComboBox>(QRect(0, 0, 100, 24), QStyle::State_Enabled);
    combo.frame = true;
    // The field runs from 2 to column 80 and row 21. The arrow part below starts at column 82 and
    // takes the full height without the margin, which leaves column 81 between them.
    EXPECT_EQ(style.subControlRect(QStyle::CC_ComboBox, &combo, QStyle::SC_ComboBoxEditField),
              QRect(QPoint(2, 2), QPoint(99 - 16 - 1 - 2, 21)));
    EXPECT_EQ(style.subControlRect(QStyle::CC_ComboBox, &combo, QStyle::SC_ComboBoxArrow),
              QRect(QPoint(99 - 16 - 2 + 1, 0), QPoint(99, 23)));
}

// Pixels

TEST_F(StylePlainTest, FlatPanelShowsTintWhenHoveredAndOutlineWhenPressed) {
    QImage image = canvas(20, 20);
    {
        // The inner scope ends the painter before the pixels are read, and before the image is
        // replaced further down: a QImage must not be destroyed while a painter is active on it.
        QPainter p(&image);
        auto option = optionFor<QStyleOption>(QRect(0, 0, 20, 20), QStyle::State_Enabled | QStyle::State_MouseOver);
        style.drawButtonPanel(&p, &option, nullptr, true);
    }
    // The tint covers 1 to 18 on both axes, so the outermost ring of the 20 x 20 rectangle stays
    // transparent at both corners.
    EXPECT_TRUE(pixelIs(image, 0, 0, 0));
    EXPECT_TRUE(pixelIs(image, 1, 1, tintOverNothing(palette)));  // no outline over the tint
    EXPECT_TRUE(pixelIs(image, 18, 18, tintOverNothing(palette)));
    EXPECT_TRUE(pixelIs(image, 19, 19, 0));

    image = canvas(20, 20);
    {
        QPainter p(&image);
        // Pressed but not hovered: without State_MouseOver no tint is drawn, and the inside can be
        // checked for being empty.
        auto option = optionFor<QStyleOption>(QRect(0, 0, 20, 20), QStyle::State_Enabled | QStyle::State_Sunken);
        style.drawButtonPanel(&p, &option, nullptr, true);
    }
    const QRgb highlight = palette.color(QPalette::Highlight).rgba();
    // The outline of rect.adjusted(1, 1, -2, -2): from 1 to 18 on both axes.
    EXPECT_TRUE(pixelIs(image, 1, 1, highlight));
    // The adjusted rectangle spans 1 to 17, and QPainter draws the right and bottom lines of an
    // outline one pixel further out, at 18.
    EXPECT_TRUE(pixelIs(image, 18, 18, highlight));
    EXPECT_TRUE(pixelIs(image, 19, 19, 0));
    EXPECT_TRUE(pixelIs(image, 0, 0, 0));
    EXPECT_TRUE(pixelIs(image, 8, 8, 0));  // a flat panel has no fill
}

TEST_F(StylePlainTest, CheckBoxLooks) {
    auto draw = [&](QStyle::State state) {
        QImage image = canvas(16, 16);
        QPainter p(&image);
        auto option = optionFor<QStyleOptionButton>(QRect(0, 0, 16, 16), QStyle::State_Enabled | state);
        style.drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &p);
        return image;
    };
    const QImage off = draw({}), on = draw(QStyle::State_On), partial = draw(QStyle::State_NoChange),
                 hover = draw(QStyle::State_MouseOver);
    // QImage compares pixel by pixel, so this fixes that the undecided state looks exactly like
    // the checked one.
    EXPECT_EQ(on, partial);
    EXPECT_NE(on, off);
    EXPECT_TRUE(pixelIs(off, 0, 0, palette.color(QPalette::Shadow).rgba()));
    EXPECT_TRUE(pixelIs(off, 8, 8, palette.color(QPalette::Base).rgba()));
    EXPECT_TRUE(pixelIs(hover, 0, 0, palette.color(QPalette::Highlight).rgba()));
    // Hovering changes the frame from Shadow to Highlight and also colours the inside, which is
    // why the centre no longer shows plain Base.
    EXPECT_FALSE(pixelIs(hover, 8, 8, palette.color(QPalette::Base).rgba()));
}

TEST_F(StylePlainTest, ArrowsNeedTwoPixelsAndUseAnEvenSize) {
    // The image size is given apart from the rectangle, so that the image can be larger and pixels
    // drawn outside the rectangle would show up.
    auto draw = [&](const QRect& rect, QSize imageSize) {
        QImage image = canvas(imageSize.width(), imageSize.height());
        QPainter p(&image);
        auto option = optionFor<QStyleOption>(rect, QStyle::State_Enabled);
        style.drawPrimitive(QStyle::PE_IndicatorArrowDown, &option, &p);
        return image;
    };
    // A rectangle one pixel wide or one pixel high draws nothing, whatever its other side
    // measures.
    EXPECT_EQ(draw(QRect(0, 0, 1, 10), QSize(12, 12)), canvas(12, 12));
    EXPECT_EQ(draw(QRect(0, 0, 10, 1), QSize(12, 12)), canvas(12, 12));

    // Size 9: an 8 x 8 pixmap at ((9 - 9)/2, (20 - 9)/2) = (0, 5).
    const QImage image = draw(QRect(0, 0, 9, 20), QSize(12, 24));
    // The start values lie outside the image, so the first drawn pixel replaces them all. If
    // nothing is drawn they stay, and the limits on left and right still pass; it is the width
    // check, with -1 - 99 = -100, that then fails.
    int left = 99, top = 99, right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    EXPECT_GE(left, 0);
    EXPECT_LE(right, 7);
    EXPECT_GE(top, 5);
    // The 8 x 8 pixmap placed at (0, 5) covers columns 0 to 7 and rows 5 to 12. A 9 pixel pixmap
    // would reach column 8 and row 13.
    EXPECT_LE(bottom, 12);
    EXPECT_GE(right - left, 4);  // something of the arrow is there
    // The arrow is drawn in ButtonText.
    const QRgb middle = image.pixel(4, 8);
    EXPECT_GT(qAlpha(middle), 128);
    // ButtonText is pure green in the probe palette. A ratio is compared because both channels are
    // scaled alike by premultiplied alpha, so a soft edge does not upset the check.
    EXPECT_GT(qGreen(middle), 2 * qRed(middle));
}

TEST_F(StylePlainTest, BranchLinesStopShortOfTheBox) {
    // The state bits choose the lines: State_Item and State_Sibling are set in both pictures, and
    // State_Children adds the box that the lines must keep clear of.
    auto draw = [&](QStyle::State state) {
        QImage image = canvas(40, 40);
        QPainter p(&image);
        auto option = optionFor<QStyleOptionViewItem>(QRect(0, 0, 40, 40), QStyle::State_Enabled | state);
        option.decorationSize = QSize(16, 16);
        style.drawPrimitive(QStyle::PE_IndicatorBranch, &option, &p);
        return image;
    };
    const QRgb window = palette.color(QPalette::Window).rgba();
    // Centre (20, 20), box from 12 to 27: the line from the top ends at 20 - 8 - 2.
    const QImage box = draw(QStyle::State_Item | QStyle::State_Sibling | QStyle::State_Children);
    EXPECT_TRUE(pixelIs(box, 20, 0, window));
    EXPECT_TRUE(pixelIs(box, 20, 10, window));
    // Rows 10 and 11 are the two sides of the line's end, so a shift by one pixel in either
    // direction fails.
    EXPECT_TRUE(pixelIs(box, 20, 11, 0));
    EXPECT_TRUE(pixelIs(box, 39, 20, window));
    EXPECT_TRUE(pixelIs(box, 20, 39, window));
    // Without children every line meets at the centre.
    const QImage lines = draw(QStyle::State_Item | QStyle::State_Sibling);
    // Rows 11, 19 and 20 lie in the gap or in the box of the picture before. Finding the line
    // there shows that it now runs through without a break.
    for (int y : {0, 11, 19, 20, 39})
        EXPECT_TRUE(pixelIs(lines, 20, y, window)) << y;
    EXPECT_TRUE(pixelIs(lines, 21, 20, window));
    // The horizontal line starts at the centre and goes to the right only.
    EXPECT_TRUE(pixelIs(lines, 19, 20, 0));
}

TEST_F(StylePlainTest, ItemViewSelectionIsOwnInTreesOnly) {
    // The views do not own the model. Being declared first, it is destroyed after both of them.
    QStandardItemModel model(2, 2);
    QTableView table;
    table.setModel(&model);
    QTreeView tree;
    tree.setModel(&model);
    std::unique_ptr<QStyle> windows(QStyleFactory::create(QStringLiteral("Windows")));
    // Takes the style as an argument so that the same option, index and view can be drawn by this
    // style and by the plain Windows style and the pictures compared.
    auto draw = [&](const QStyle& drawer, const QWidget* view, int column) {
        QImage image = canvas(30, 16);
        QPainter p(&image);
        auto option = optionFor<QStyleOptionViewItem>(QRect(0, 0, 30, 16),
                                                      QStyle::State_Enabled | QStyle::State_Selected);
        option.index = model.index(0, column);
        option.showDecorationSelected = true;
        drawer.drawPrimitive(QStyle::PE_PanelItemViewItem, &option, &p, view);
        return image;
    };
    // In a table the picture must equal that of the Windows style pixel for pixel, so the style
    // adds nothing of its own there.
    EXPECT_EQ(draw(style, &table, 0), draw(*windows, &table, 0));
    const QImage first = draw(style, &tree, 0);
    // Selected: the tint over the item shrunk by 1, in the application's Highlight.
    EXPECT_TRUE(pixelIs(first, 0, 0, 0));
    // The option carries the probe palette, so finding the application's Highlight here shows that
    // the tint does not take its colour from the option.
    EXPECT_TRUE(pixelIs(first, 1, 1, tintOverNothing(QApplication::palette())));
    EXPECT_TRUE(pixelIs(first, 28, 14, tintOverNothing(QApplication::palette())));
    // In a tree this primitive draws nothing for the second column, even with State_Selected set:
    // the tint belongs to column 0.
    EXPECT_EQ(draw(style, &tree, 1), canvas(30, 16));
}

TEST_F(StylePlainTest, SpinBoxArrowsIgnoreADisabledStep) {
    auto draw = [&](QAbstractSpinBox::StepEnabled steps) {
        QImage image = canvas(60, 22);
        QPainter p(&image);
        auto option = optionFor<QStyleOptionSpinBox>(QRect(0, 0, 60, 22), QStyle::State_Enabled);
        option.frame = true;
        option.stepEnabled = steps;
        option.subControls = QStyle::SC_All;
        style.drawComplexControl(QStyle::CC_SpinBox, &option, &p);
        return image;
    };
    // The two options differ in stepEnabled alone. Equal pictures mean that the up arrow is drawn
    // the same whether or not a step up is possible.
    EXPECT_EQ(draw(QAbstractSpinBox::StepDownEnabled),
              draw(QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled));
}

TEST_F(StylePlainTest, ScrollBarWithoutRangeHasNoHandle) {
    auto draw = [&](int maximum) {
        QImage image = canvas(16, 120);
        QPainter p(&image);
        auto option = optionFor<QStyleOptionSlider>(QRect(0, 0, 16, 120), QStyle::State_Enabled);
        option.orientation = Qt::Vertical;
        option.minimum = 0;
        option.maximum = maximum;
        option.pageStep = 10;
        option.subControls = QStyle::SC_All;
        style.drawComplexControl(QStyle::CC_ScrollBar, &option, &p);
        return image;
    };
    // Both colours are taken from the probe palette, and their blend is worked out in countHandle:
    // (192, 192, 255) and (0, 255, 0) give (96, 223, 127).
    const QColor button = palette.color(QPalette::Button);
    const QColor handle = palette.color(QPalette::ButtonText);
    auto countHandle = [&](const QImage& image) {
        // The handle: ButtonText at alpha 0.5 over Button.
        const QRgb expected = qRgb((button.red() + handle.red()) / 2, (button.green() + handle.green()) / 2,
                                   (button.blue() + handle.blue()) / 2);
        int count = 0;
        // Walks down the middle column of the 16 pixel wide bar and adds one for each pixel of the
        // blended colour. The tolerance of 4 allows for the rounding of the blend.
        for (int y = 0; y < image.height(); ++y)
            count += near(image.pixel(8, y), expected, 4);
        return count;
    };
    const QImage scrolls = draw(100), still = draw(0);
    EXPECT_GT(countHandle(scrolls), 0);
    // The same count must be 0 without a range, which also shows that nothing else in that column,
    // such as the arrows, is mistaken for the handle.
    EXPECT_EQ(countHandle(still), 0);
    EXPECT_TRUE(pixelIs(still, 8, 60, button.rgba()));
}

TEST_F(StylePlainTest, ToolButtonPanels) {
    // The name is printed when a case fails, and panel says whether anything is expected to be
    // drawn at the probed point.
    struct Case {
        const char* name;
        QStyle::State state;
        QStyleOptionToolButton::ToolButtonFeatures features;
        bool panel;
    };
    const QStyle::State on = QStyle::State_Enabled;
    const QStyle::State autoRaise = on | QStyle::State_AutoRaise;
    const Case cases[] = {
        {"plain button always", on, QStyleOptionToolButton::None, true},
        {"auto-raise at rest", autoRaise, QStyleOptionToolButton::None, false},
        {"auto-raise hovered", autoRaise | QStyle::State_Raised | QStyle::State_MouseOver,
         QStyleOptionToolButton::None, true},
        {"auto-raise checked", autoRaise | QStyle::State_On, QStyleOptionToolButton::None, true},
        {"auto-raise with menu part", autoRaise | QStyle::State_Raised | QStyle::State_MouseOver,
         QStyleOptionToolButton::MenuButtonPopup, false},
    };
    for (const Case& c : cases) {
        QImage image = canvas(40, 30);
        {
            QPainter p(&image);
            // The option gets neither text nor icon, so a drawn pixel near the corner comes from
            // the panel.
            auto option = optionFor<QStyleOptionToolButton>(QRect(0, 0, 40, 30), c.state);
            option.features = c.features;
            option.subControls = QStyle::SC_ToolButton;
            style.drawComplexControl(QStyle::CC_ToolButton, &option, &p);
        }
        // Any panel covers the point (3, 3): a bevel's fill or a flat panel's tint.
        EXPECT_EQ(qAlpha(image.pixel(3, 3)) > 0, c.panel) << c.name;
    }
}

TEST_F(StylePlainTest, MenuItems) {
    // The canvas is wider than the items' 100 pixels because a separator runs past the right edge
    // of its rectangle. The option is taken by value, so the calls cannot change each other's
    // input.
    auto draw = [&](QStyleOptionMenuItem option) {
        QImage image = canvas(140, 24);
        QPainter p(&image);
        style.drawControl(QStyle::CE_MenuItem, &option, &p);
        return image;
    };
    auto item = optionFor<QStyleOptionMenuItem>(QRect(0, 0, 100, 22), QStyle::State_Enabled);
    item.menuItemType = QStyleOptionMenuItem::Normal;
    item.text = QStringLiteral("IIIII");
    item.font = QApplication::font();
    item.font.setPixelSize(14);
    item.maxIconWidth = 0;

    // Checkable and checked without an icon: the tinted check column.
    QStyleOptionMenuItem checked = item;
    checked.checkType = QStyleOptionMenuItem::NonExclusive;
    checked.checked = true;
    const QImage check = draw(checked);
    // A = 16 + 11 = 27; the column runs to 20, the copy grown by 1 and tinted inside 2 from its edge.
    EXPECT_TRUE(pixelIs(check, 2, 10, tintOverNothing(palette), 4) || qAlpha(check.pixel(2, 10)) > 0);
    EXPECT_TRUE(pixelIs(check, 1, 1, tintOverNothing(palette)));
    // The unchecked item is the counterpart: the same pixel stays empty, so the tint above belongs
    // to the check mark's column.
    EXPECT_TRUE(pixelIs(draw(item), 1, 1, 0));

    // Text: the Active Text colour when enabled, the Disabled one when not.
    auto textColours = [&](const QImage& image) {
        // Counts clearly red and clearly blue pixels from column 30 on, to the right of where the
        // text starts at 27. The alpha limit of 128 drops soft glyph edges and also a tint of
        // alpha 77, which would otherwise add to the blue.
        int red = 0, blue = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 30; x < 100; ++x) {
                const QRgb c = image.pixel(x, y);
                red += qAlpha(c) > 128 && qRed(c) > 128 && qBlue(c) < 64;
                blue += qAlpha(c) > 128 && qBlue(c) > 128 && qRed(c) < 64;
            }
        return std::pair(red, blue);
    };
    QStyleOptionMenuItem selected = item;
    selected.state |= QStyle::State_Selected;
    const auto [selectedRed, selectedBlue] = textColours(draw(selected));
    EXPECT_GT(selectedRed, 0);
    EXPECT_EQ(selectedBlue, 0);
    QStyleOptionMenuItem disabled = item;
    // This clears State_Enabled but leaves the palette's current group alone, so blue text shows
    // that the style picks the Disabled group from the state.
    disabled.state = {};
    const auto [disabledRed, disabledBlue] = textColours(draw(disabled));
    EXPECT_EQ(disabledRed, 0);
    EXPECT_GT(disabledBlue, 0);

    // A separator: one line at top + h/2 - 2 from A to right + 7.
    QStyleOptionMenuItem separator = item;
    separator.menuItemType = QStyleOptionMenuItem::Separator;
    // With a height of 10 the line lies at 0 + 5 - 2 = 3, and with the right edge at 99 it ends at
    // 106. The pixels checked below are both ends, their outer neighbours and the row underneath.
    separator.rect = QRect(0, 0, 100, 10);
    const QImage line = draw(separator);
    const QRgb disabledText = palette.color(QPalette::Disabled, QPalette::Text).rgba();
    // The line uses the Disabled Text colour although the item itself is enabled.
    EXPECT_TRUE(pixelIs(line, 27, 3, disabledText));
    EXPECT_TRUE(pixelIs(line, 106, 3, disabledText));
    EXPECT_TRUE(pixelIs(line, 26, 3, 0));
    EXPECT_TRUE(pixelIs(line, 107, 3, 0));
    EXPECT_TRUE(pixelIs(line, 50, 4, 0));
}

TEST_F(StylePlainTest, VerticalBarFillsFromTheBottom) {
    QImage image = canvas(20, 100);
    {
        QPainter p(&image);
        // State_Horizontal is left out, which is what makes the bar a vertical one.
        auto bar = optionFor<QStyleOptionProgressBar>(QRect(0, 0, 20, 100), QStyle::State_Enabled);
        bar.minimum = 0;
        bar.maximum = 100;
        bar.progress = 30;
        style.drawControl(QStyle::CE_ProgressBarContents, &bar, &p);
    }
    const QRgb highlight = palette.color(QPalette::Highlight).rgba();
    // The chunk is rows 70..99, filled inside by one pixel.
    EXPECT_TRUE(pixelIs(image, 10, 71, highlight));
    // 30 of 100 on a bar 100 pixels high is 30 rows. Rows 71 and 98 are the first and last of the
    // fill inside the chunk's one pixel border.
    EXPECT_TRUE(pixelIs(image, 10, 98, highlight));
    EXPECT_TRUE(pixelIs(image, 10, 69, 0));
    EXPECT_TRUE(pixelIs(image, 10, 10, 0));
}

// Every element the style handles, given an option of no particular type and
// no widget, draws without failing and does not touch the rectangle's outside.
TEST_F(StylePlainTest, PlainOptionsAndNullWidgetsAreSafe) {
    const QStyle::PrimitiveElement primitives[] = {
        QStyle::PE_Frame, QStyle::PE_FrameMenu, QStyle::PE_FrameGroupBox, QStyle::PE_FrameDefaultButton,
        QStyle::PE_FrameLineEdit, QStyle::PE_FrameTabBarBase, QStyle::PE_PanelButtonBevel,
        QStyle::PE_PanelButtonCommand, QStyle::PE_FrameButtonTool, QStyle::PE_PanelButtonTool,
        QStyle::PE_PanelLineEdit, QStyle::PE_PanelTipLabel, QStyle::PE_Widget,
        QStyle::PE_IndicatorDockWidgetResizeHandle, QStyle::PE_IndicatorArrowDown, QStyle::PE_IndicatorArrowLeft,
        QStyle::PE_IndicatorArrowRight, QStyle::PE_IndicatorArrowUp, QStyle::PE_IndicatorCheckBox,
        QStyle::PE_IndicatorRadioButton, QStyle::PE_IndicatorBranch, QStyle::PE_IndicatorHeaderArrow,
        QStyle::PE_IndicatorToolBarHandle, QStyle::PE_IndicatorToolBarSeparator, QStyle::PE_PanelItemViewItem,
    };
    const QStyle::ControlElement controls[] = {
        QStyle::CE_PushButtonBevel, QStyle::CE_TabBarTabShape, QStyle::CE_ProgressBarGroove,
        QStyle::CE_ProgressBarContents, QStyle::CE_MenuItem, QStyle::CE_MenuEmptyArea, QStyle::CE_MenuBarItem,
        QStyle::CE_MenuBarEmptyArea, QStyle::CE_HeaderSection, QStyle::CE_SizeGrip, QStyle::CE_DockWidgetTitle,
        QStyle::CE_ComboBoxLabel, QStyle::CE_ToolBar, QStyle::CE_ItemViewItem, QStyle::CE_ShapedFrame,
    };
    const QStyle::ComplexControl complex[] = {QStyle::CC_SpinBox, QStyle::CC_ComboBox, QStyle::CC_ScrollBar,
                                              QStyle::CC_Slider, QStyle::CC_ToolButton, QStyle::CC_TitleBar};
    QImage image = canvas(60, 60);
    QPainter p(&image);
    QStyleOption option;
    // The rectangle leaves 10 free pixels on every side of the 60 x 60 image, so a pixel in the
    // top row or the left column means something was drawn outside it.
    option.rect = QRect(10, 10, 40, 40);
    // Many state bits are set together to lead the drawing code into its hovered, pressed, checked
    // and branch cases in one pass.
    option.state = QStyle::State_Enabled | QStyle::State_MouseOver | QStyle::State_Sunken | QStyle::State_On |
                   QStyle::State_Children | QStyle::State_Item | QStyle::State_Sibling;
    option.palette = palette;
    QStyleOptionComplex complexOption;
    // Copies the common part, with rectangle, state and palette, into the complex option. The
    // sub-controls are not part of it and are set on the next line.
    static_cast<QStyleOption&>(complexOption) = option;
    complexOption.subControls = QStyle::SC_All;
    auto outside = [&] {
        for (int i = 0; i < 60; ++i)
            if (qAlpha(image.pixel(i, 0)) || qAlpha(image.pixel(0, i)))
                return true;
        return false;
    };
    for (auto e : primitives) {
        style.drawPrimitive(e, &option, &p, nullptr);
        EXPECT_FALSE(outside()) << "primitive " << e;
        // Cleared after each element, so that a stray pixel is reported under the element that
        // drew it and not again under the next ones.
        image.fill(Qt::transparent);
    }
    for (auto e : controls) {
        style.drawControl(e, &option, &p, nullptr);
        EXPECT_FALSE(outside()) << "control " << e;
        image.fill(Qt::transparent);
    }
    for (auto c : complex) {
        style.drawComplexControl(c, &complexOption, &p, nullptr);
        // The sub-controls are asked of every complex control, also of those they do not belong
        // to. The results are dropped: the calls just have to return.
        for (auto sc : {QStyle::SC_SpinBoxUp, QStyle::SC_ComboBoxArrow, QStyle::SC_TitleBarLabel})
            style.subControlRect(c, &complexOption, sc, nullptr);
    }
    // Null options draw nothing at all.
    style.drawPrimitive(QStyle::PE_IndicatorCheckBox, nullptr, &p);
    style.drawControl(QStyle::CE_MenuItem, nullptr, &p);
    style.drawComplexControl(QStyle::CC_Slider, nullptr, &p);
    p.end();
    // The image is not cleared after the last simple control, so this reads what the complex
    // controls and the calls with a null option together left in the top row and the left column.
    for (int i = 0; i < 60; ++i) {
        EXPECT_EQ(qAlpha(image.pixel(i, 0)), 0);
        EXPECT_EQ(qAlpha(image.pixel(0, i)), 0);
    }
}

// The pixmap cache

TEST_F(StylePlainTest, CheckBoxComesFromTheCacheUnlessThePainterScales) {
    // The cache is shared by the process, and another test draws the same checked box. Without
    // clearing it, the lookup below could find that entry instead of one made here.
    QPixmapCache::clear();
    auto option = optionFor<QStyleOptionButton>(QRect(0, 0, 16, 16), QStyle::State_Enabled | QStyle::State_On);
    // The key is made from a name, the option and the size by the style's own function. It has to
    // match the one used while drawing, or the lookups below say nothing.
    const QString key = StylePlain::pixmapKey(QStringLiteral("checkbox"), &option, QSize(16, 16));
    QImage first = canvas(16, 16);
    {
        QPainter p(&first);
        style.drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &p);
    }
    QPixmap cached;
    ASSERT_TRUE(QPixmapCache::find(key, &cached));
    // A second draw takes the cached picture instead of drawing a new one.
    QPixmap marker(16, 16);
    // No role of the probe palette has this colour, so finding it in the second picture proves
    // that the pixmap came from the cache.
    marker.fill(QColor(1, 200, 3));
    QPixmapCache::insert(key, marker);
    QImage second = canvas(16, 16);
    {
        QPainter p(&second);
        style.drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &p);
    }
    EXPECT_TRUE(pixelIs(second, 8, 8, qRgb(1, 200, 3)));

    // A scaling painter draws straight and caches nothing.
    QPixmapCache::clear();
    QImage scaled = canvas(32, 32);
    {
        QPainter p(&scaled);
        // At scale 2 the 16 x 16 box covers the 32 x 32 image. The corner checked at the end shows
        // that the box is still drawn, though nothing was cached.
        p.scale(2, 2);
        style.drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &p);
        auto radio = option;
        style.drawPrimitive(QStyle::PE_IndicatorRadioButton, &radio, &p);
    }
    EXPECT_FALSE(QPixmapCache::find(key, &cached));
    EXPECT_FALSE(QPixmapCache::find(StylePlain::pixmapKey(QStringLiteral("radiobutton"), &option, QSize(16, 16)),
                                    &cached));
    EXPECT_TRUE(pixelIs(scaled, 0, 0, palette.color(QPalette::Shadow).rgba()));
}

// The busy-bar glow, with a clock the test moves

class StylePlainAnimation : public StylePlainTest {
protected:
    void SetUp() override {
        // The style asks this function for the time, so elapsed time is exactly what a test adds
        // to clockMs and does not depend on how fast the machine runs.
        style.setClock([this] { return clockMs; });
        bar.setRange(0, 100);
        bar.resize(200, 20);
    }
    // Draws the bar as its own paint would, but straight into an image and through the style under
    // test. The widget is passed along because the style keeps its animation records per widget.
    QImage paint(int value) {
        // The bar and the option get the same value, so the style sees one progress whichever of
        // the two it reads.
        bar.setValue(value);
        QImage image = canvas(200, 20);
        QPainter p(&image);
        auto option = optionFor<QStyleOptionProgressBar>(QRect(0, 0, 200, 20),
                                                         QStyle::State_Enabled | QStyle::State_Horizontal);
        option.minimum = bar.minimum();
        option.maximum = bar.maximum();
        option.progress = value;
        style.drawControl(QStyle::CE_ProgressBarContents, &option, &p, &bar);
        return image;
    }
    qint64 clockMs = 1000;
    QProgressBar bar;
};

TEST_F(StylePlainAnimation, OnlyABusyBarHasARecord) {
    paint(0);
    // Neither an empty nor a full bar animates. A value in between creates the record, and
    // painting again with 60 reuses it instead of adding a second.
    EXPECT_EQ(style.animationCount(), 0);
    paint(100);
    EXPECT_EQ(style.animationCount(), 0);
    paint(50);
    paint(60);
    EXPECT_EQ(style.animationCount(), 1);
    EXPECT_NE(style.widgetAnimation(&bar), nullptr);
    EXPECT_TRUE(style.animationTimerRunning());
    // Starting again for the same bar replaces its record.
    auto* again = new StyleAnimation;
    // The record names the widget it belongs to before it is handed to the style. The test does
    // not delete it afterwards.
    again->widget = &bar;
    style.startAnimation(again);
    EXPECT_EQ(style.animationCount(), 1);
    EXPECT_EQ(style.widgetAnimation(&bar), again);
    // Painting the full bar removes the record that was started by hand, just as it would one
    // started by painting.
    paint(100);
    EXPECT_EQ(style.animationCount(), 0);
    EXPECT_EQ(style.widgetAnimation(nullptr), nullptr);
}

TEST_F(StylePlainAnimation, GlowPeakMovesOnePixelEveryFourMilliseconds) {
    paint(50);  // starts the sweep at 1000 ms
    // At 400 ms the sweep has moved 100 pixels and its peak is at 100 - 60 = 40, at 520 ms at 130
    // - 60 = 70. Both lie within the 100 pixel chunk of a half-full bar.
    for (int ms : {400, 520}) {
        clockMs = 1000 + ms;
        const QImage image = paint(50);
        int peak = -1, brightest = -1;
        // Red is searched because the Highlight under the glow has none, so any red comes from the
        // glow. The scan skips the chunk's outer columns, and among equal pixels the leftmost
        // wins, which the tolerance of 1 allows for.
        for (int x = 1; x < 99; ++x)
            if (qRed(image.pixel(x, 10)) > brightest) {
                brightest = qRed(image.pixel(x, 10));
                peak = x;
            }
        const int g = 120;
        EXPECT_NEAR(peak, ms / 4 - g / 2, 1) << ms;
        EXPECT_GT(brightest, 150);
        // Clipped to the chunk: nothing past it.
        EXPECT_EQ(qAlpha(image.pixel(150, 10)), 0);
    }
    // A sweep ends after (chunk + 2g) x 4 ms; below the maximum it starts again.
    clockMs = 1000 + (100 + 240) * 4 + 8;
    // The sweep takes 340 x 4 = 1360 ms and the clock stands 1368 ms after its start. This paint
    // finds it finished and starts a new one, so the record's start time becomes the current clock
    // value of 2368.
    paint(50);
    ASSERT_NE(style.widgetAnimation(&bar), nullptr);
    EXPECT_EQ(style.widgetAnimation(&bar)->startTime, clockMs);
}

TEST_F(StylePlainAnimation, HiddenDestroyedOrUnpolishedBarsLoseTheirRecords) {
    using decimora_test::waitUntil;
    // The bar has to be visible first, as hiding a widget that was not shown would change nothing.
    bar.show();
    paint(50);
    ASSERT_EQ(style.animationCount(), 1);
    bar.hide();
    // The record need not be gone as soon as hide returns, so the test lets the event loop run
    // until it is. With no record left, the timer must have stopped too.
    EXPECT_TRUE(waitUntil([&] { return style.animationCount() == 0; }));
    EXPECT_FALSE(style.animationTimerRunning());

    auto other = std::make_unique<QProgressBar>();
    other->setRange(0, 0);
    other->show();
    auto* record = new StyleAnimation;
    record->widget = other.get();
    style.startAnimation(record);
    // The record still holds a pointer to this bar, so it has to be dropped before the style's
    // next tick could use it.
    other.reset();
    EXPECT_TRUE(waitUntil([&] { return style.animationCount() == 0; }));
    EXPECT_FALSE(style.animationTimerRunning());

    // The bar is hidden by now, but painting it still creates a record. No events are delivered
    // before the count is read, so the record is there for unpolish to remove.
    paint(50);
    ASSERT_EQ(style.animationCount(), 1);
    style.unpolish(&bar);
    // Checked without waiting: unpolish has to drop the record before it returns, since the style
    // may be on its way out.
    EXPECT_EQ(style.animationCount(), 0);
}

TEST(StylePlainLifetime, DeletingTheStyleWhileABarAnimates) {
    QProgressBar bar;
    bar.setRange(0, 0);
    bar.show();
    auto style = std::make_unique<StylePlain>(16);
    QImage image = canvas(100, 20);
    {
        QPainter p(&image);
        auto option = optionFor<QStyleOptionProgressBar>(QRect(0, 0, 100, 20),
                                                         QStyle::State_Enabled | QStyle::State_Horizontal);
        // Equal limits mean a bar without a known end, which animates at once whatever its value.
        option.minimum = option.maximum = 0;
        style->drawControl(QStyle::CE_ProgressBarContents, &option, &p, &bar);
    }
    EXPECT_EQ(style->animationCount(), 1);
    EXPECT_TRUE(style->animationTimerRunning());
    // The style goes while its timer runs and the animated bar is still on the screen, which is
    // the case under test.
    style.reset();
    // No tick may reach the deleted style: let the animation's interval pass a few times over.
    int ticks = 0;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] { ++ticks; });
    probe.start(45);  // the style's animation interval
    // Four ticks of 45 ms are about 180 ms, in which a timer left behind by the style would have
    // fired several times.
    EXPECT_TRUE(decimora_test::waitUntil([&] { return ticks >= 4; }));
    EXPECT_TRUE(bar.isVisible());
}

// Preparing widgets and palettes

TEST_F(StylePlainTest, MessageBoxMarginsAndPalette) {
    QMessageBox box;
    box.setText(QStringLiteral("text"));
    auto* buttons = box.findChild<QDialogButtonBox*>(QStringLiteral("qt_msgbox_buttonbox"));
    // The object name is an internal one of Qt's, so the test stops here if the button box is not
    // found under it instead of using a null pointer.
    ASSERT_NE(buttons, nullptr);
    // Called directly, because the box otherwise takes the application's style. Each change made
    // here is checked again after unpolish, which must undo it.
    style.polish(&box);
    EXPECT_TRUE(box.testAttribute(Qt::WA_StyledBackground));
    EXPECT_EQ(buttons->contentsMargins(), QMargins(0, 9, 0, 0));
    style.unpolish(&box);
    EXPECT_FALSE(box.testAttribute(Qt::WA_StyledBackground));
    EXPECT_EQ(buttons->contentsMargins(), QMargins(0, 0, 0, 0));

    // polish changes the palette it is given, so it works on a copy and the original stays
    // available for the expected colour.
    QPalette polished = palette;
    style.polish(polished);
    // Base is the same in all three groups of the probe palette, so one expected colour serves
    // them all. The original AlternateBase of 224 is darker than 240 / 1.04, about 231, so an
    // unchanged palette fails.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        EXPECT_EQ(polished.color(group, QPalette::AlternateBase), palette.color(QPalette::Base).darker(104));
}

}  // namespace

namespace {

// A combo box whose popup closes with the pointer elsewhere gets no Leave
// event: the style clears its hover look, so that only one combo looks active.
TEST(StylePlainCombo, HoverEndsWhenThePopupClosesAwayFromTheBox) {
    // The popup takes the application's style, as in the program.
    const QString styleName = QApplication::style()->name();
    // The application takes ownership of the new style and deletes the one it had. That is why the
    // old style's name was saved above and not a pointer to it.
    QApplication::setStyle(new StylePlain);
    {
        // The inner scope destroys the window and its combo box before the application's style is
        // changed back.
        QWidget window;
        window.resize(400, 300);
        auto* combo = new QComboBox(&window);
        combo->addItems({QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")});
        combo->setGeometry(10, 10, 120, 24);
        window.show();
        ASSERT_TRUE(decimora_test::waitUntilExposed(&window));
        const QPoint inside = combo->rect().center();
        QCursor::setPos(combo->mapToGlobal(inside));
        // The Enter event is also sent by hand, so the hover state does not depend on when the
        // platform reports the pointer's move.
        QEnterEvent enter{QPointF(inside), QPointF(inside), QPointF(combo->mapToGlobal(inside))};
        QApplication::sendEvent(combo, &enter);
        ASSERT_TRUE(combo->underMouse());
        combo->showPopup();
        // The list view sits inside the popup, so its window is the top-level widget to wait for.
        QWidget* popup = combo->view()->window();
        ASSERT_TRUE(decimora_test::waitUntilExposed(popup));
        // The pointer leaves over the popup, which holds it until it closes.
        const QPoint away = window.mapToGlobal(QPoint(300, 250));
        QCursor::setPos(away);
        // Moving the pointer takes effect with a delay on some platforms. The test waits for the
        // new position and then delivers the queued events while the popup is still open, so that
        // the close below happens with the pointer already away.
        ASSERT_TRUE(decimora_test::waitUntil([&] { return QCursor::pos() == away; }));
        decimora_test::drainEvents();
        combo->hidePopup();
        EXPECT_TRUE(decimora_test::waitUntil([&] { return !combo->underMouse(); }));
    }
    // Builds a new style from the saved name, since the former object is gone. Tests that run
    // later in the same process then find the usual style.
    QApplication::setStyle(QStyleFactory::create(styleName));
}

}  // namespace
