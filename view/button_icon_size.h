// The installed style's button-icon pixel metric, recorded by the main window
// once its style is installed; overlay and point sizes scale by it / 16.
// Also the toolbar's icon sizes, which the Display page previews.
#pragma once

class QWidget;

extern int buttonIconSize;

// (index + 2) x p / 2 for the button-icon size p of widget's style: index
// 0, 1 and 2 (small, medium, large) give 1, 1.5 and 2 times p.
int toolbarIconSize(const QWidget* widget, int index);
