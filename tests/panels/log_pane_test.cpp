// The log pane: size, read-only text that can be selected, lines kept as
// plain text, lines added while hidden.
#include "panels/log_pane.h"

#include <gtest/gtest.h>

#include <QTextEdit>

TEST(LogPane, StartsLowAndReadOnlyButSelectable) {
    WLogShell pane;
    // The width hint of 0 asks for no width, so only the height of 64 counts when the pane is
    // placed.
    EXPECT_EQ(pane.sizeHint(), QSize(0, 64));
    QTextEdit* text = pane.textEdit();
    EXPECT_TRUE(text->isReadOnly());
    EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByKeyboard);
    EXPECT_FALSE(text->textInteractionFlags() & Qt::TextEditable);
}

TEST(LogPane, LinesAreParagraphsOfPlainText) {
    WLogShell pane;
    // Markup, an entity, leading spaces and an empty line are what a rich text reading would alter
    // or lose.
    const QString lines[] = {
        "<b>x</b> & y",
        "Importing '/tmp/<model>.obj': done in 0.01 sec",
        "  Number of independent meshes: 1",
        "",
        "&lt;not an entity&gt;",
    };
    for (const QString& line : lines)
        pane.appendLine(line);
    QStringList expected;
    for (const QString& line : lines)
        expected << line;
    EXPECT_EQ(pane.textEdit()->toPlainText(), expected.join('\n'));
    // Five lines make exactly five blocks, so neither the document's initial block nor the last
    // line leaves an extra empty paragraph.
    EXPECT_EQ(pane.textEdit()->document()->blockCount(), 5);

    pane.clear();
    EXPECT_TRUE(pane.textEdit()->toPlainText().isEmpty());
    // The first line after a clear goes into the empty first block; a separator put before it
    // would show as a leading newline.
    pane.appendLine("after clear");
    EXPECT_EQ(pane.textEdit()->toPlainText(), QString("after clear"));
}

// After an empty line the plain text is still empty, so empty text can't serve as the sign that
// nothing was added. Here "" and then "second" must give "\nsecond".
TEST(LogPane, EmptyFirstLineStillEndsAParagraph) {
    WLogShell pane;
    pane.appendLine("");
    pane.appendLine("second");
    EXPECT_EQ(pane.textEdit()->toPlainText(), QString("\nsecond"));
}

TEST(LogPane, LinesAddedWhileHiddenAreThereWhenShown) {
    WLogShell pane;
    pane.show();
    pane.appendLine("one");
    pane.hide();
    pane.appendLine("two");
    pane.show();
    EXPECT_EQ(pane.textEdit()->toPlainText(), QString("one\ntwo"));
}
