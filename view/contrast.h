// How far apart two colours read, as the WCAG 2 guidelines measure it (the
// ratio of their relative luminances, 1 to 21), and a colour moved just far
// enough from a background to read against it.
#pragma once

#include <QColor>

// 3:1 is the least contrast the guidelines ask of lines, icons and the parts
// of controls that a user has to see.
inline constexpr double kGraphicsContrast = 3.0;

double relativeLuminance(const QColor& colour);
double contrastRatio(const QColor& a, const QColor& b);

// colour itself when it reaches minimum against background; else colour mixed
// towards white or black (whichever stands further from the background) by the
// least share that reaches it, so that a chosen colour keeps its hue where it
// can. Alpha is kept.
QColor readableAgainst(const QColor& colour, const QColor& background, double minimum);
