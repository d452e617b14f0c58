// Small helpers that the style's drawing files share: pens, tints, the
// hover test and the dialogs' button box.
#pragma once

#include <QColor>
#include <QPalette>
#include <QPen>
#include <QStyle>

class QDialogButtonBox;
class QFontMetrics;
class QModelIndex;
class QPainter;
class QWidget;

namespace style_plain {

// A solid pen with square caps and bevel joins; width 0 is the cosmetic pen.
QPen pen(const QColor& color, qreal width);
// The colour with its alpha set to alpha (0..1).
QColor withAlpha(QColor color, qreal alpha);
// The colour with its own alpha multiplied by factor.
QColor scaledAlpha(QColor color, qreal factor);
// True when the painter's device or world transformation is more than a translation.
bool transformed(const QPainter* painter);
// The button box of a message box or an input dialog, or null.
QDialogButtonBox* dialogButtonBox(const QWidget* widget);
// Where the part after a tab starts in the items of index's column, from the
// left of their text: the widest part before a tab and two spaces; -1 when
// no item has a tab. The first 256 rows are measured.
int tabColumn(const QModelIndex& index, const QFontMetrics& metrics);

// The Highlight tint of hovered, checked and pressed parts.
inline QColor tint(const QPalette& palette) { return withAlpha(palette.color(QPalette::Highlight), 0.3); }

inline bool hovered(QStyle::State state) {
    return (state & QStyle::State_MouseOver) && (state & QStyle::State_Enabled);
}

}  // namespace style_plain
