// The style's primitive elements: frames, panels, arrows, check boxes, radio
// buttons, tree branches, tool-bar handles and the item-view selection.
#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QPainter>
#include <QPixmapCache>
#include <QStyleOption>
#include <QTableView>
#include <qdrawutil.h>

#include "panels/style_plain.h"
#include "panels/style_plain_support.h"

using namespace style_plain;

// Paints one primitive per call, choosing the drawing by element and the colours from the option's
// palette. Simple frames, panels and tool-bar marks are painted in place, while arrows, check
// boxes, radio buttons, tree branches and item rows go to helpers that get the same option and
// painter. Arrows, check boxes and radio buttons are kept as pictures in the global pixmap cache,
// so they are painted again only on a miss or, for the two buttons, on a transformed painter.
// Where one primitive needs another it asks proxy(), so a style wrapped around this one can still
// replace the inner part. Elements without a case fall through to QProxyStyle.
void StylePlain::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                               const QWidget* widget) const {
    // Nothing to draw from, or nothing to draw on.
    if (!option || !painter)
        return;
    // Offsets below are fractions of this value in integer division: 16 gives u / 8 = 2 and u / 16
    // = 1, while anything below 16 makes u / 16 zero.
    const int u = unit;
    const QPalette& palette = option->palette;
    const QRect rect = option->rect;
    const State state = option->state;
    switch (element) {
    case PE_Frame:
    case PE_FrameMenu: {
        // The painter belongs to the caller, so a pen changed here has to be put back before
        // returning.
        const QPen saved = painter->pen();
        painter->setPen(pen(palette.color(QPalette::Base), 1));
        // An outline drawn with a one-pixel pen covers one pixel more than its rectangle's width
        // and height. In a 10 by 10 frame this 7 by 7 rectangle marks pixels 1 to 8, just inside
        // the outer line on pixels 0 to 9.
        painter->drawRect(rect.adjusted(1, 1, -2, -2));
        painter->setPen(pen(palette.color(QPalette::Shadow), 1));
        painter->drawRect(rect.adjusted(0, 0, -1, -1));
        painter->setPen(saved);
        return;
    }
    case PE_FrameGroupBox:
    case PE_FrameDefaultButton:
    case PE_FrameLineEdit: {
        const QPen saved = painter->pen();
        painter->setPen(pen(palette.color(QPalette::Shadow), 1));
        painter->drawRect(rect.adjusted(0, 0, -1, -1));
        painter->setPen(saved);
        return;
    }
    case PE_FrameTabBarBase: {
        // The cast yields null when the option is of another type, and then nothing is drawn,
        // because the tab shape is known only from this option.
        const auto* base = qstyleoption_cast<const QStyleOptionTabBarBase*>(option);
        if (!base)
            return;
        const QPen saved = painter->pen();
        // The shape picks the single edge that gets a line, and rounded and triangular tabs share
        // it.
        switch (base->shape) {
        case QTabBar::RoundedNorth:
        case QTabBar::TriangularNorth:
            painter->setPen(pen(palette.color(QPalette::Light), 0));
            painter->drawLine(rect.topLeft(), rect.topRight());
            break;
        case QTabBar::RoundedSouth:
        case QTabBar::TriangularSouth:
            painter->setPen(pen(palette.color(QPalette::Shadow), 0));
            painter->drawLine(rect.bottomLeft(), rect.bottomRight());
            break;
        case QTabBar::RoundedWest:
        case QTabBar::TriangularWest:
            painter->setPen(pen(palette.color(QPalette::Light), 0));
            painter->drawLine(rect.topLeft(), rect.bottomLeft());
            break;
        case QTabBar::RoundedEast:
        case QTabBar::TriangularEast:
            painter->setPen(pen(palette.color(QPalette::Dark), 0));
            painter->drawLine(rect.topRight(), rect.bottomRight());
            break;
        }
        painter->setPen(saved);
        return;
    }
    case PE_PanelButtonBevel:
        drawButtonPanel(painter, option, nullptr, false);
        return;
    case PE_PanelButtonCommand: {
        const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        if (!button)
            return;
        // On but not pressed shows as a half-dense pattern of Light. Pressed wins over on, so a
        // checked button goes back to the solid button brush while it is held down.
        const QBrush fill = (state & State_On) && !(state & State_Sunken)
                                ? QBrush(palette.color(QPalette::Light), Qt::Dense4Pattern)
                                : palette.brush(QPalette::Button);
        // A default button that is held down gets a flat dark outline instead of the sunken bevel.
        // One that is not pressed takes the branches below like other buttons.
        if ((button->features & QStyleOptionButton::DefaultButton) && (state & State_Sunken)) {
            const QPen savedPen = painter->pen();
            const QBrush savedBrush = painter->brush();
            painter->setPen(palette.color(QPalette::Dark));
            painter->setBrush(fill);
            painter->drawRect(rect.adjusted(0, 0, -1, -1));
            painter->setPen(savedPen);
            painter->setBrush(savedBrush);
        } else if (state & (State_Raised | State_On | State_Sunken)) {
            qDrawWinButton(painter, rect, palette, (state & (State_Sunken | State_On)) != 0, &fill);
        } else {
            // With none of the three states set the button is flat: it gets its background and no
            // edge.
            painter->fillRect(rect, fill);
        }
        return;
    }
    case PE_FrameButtonTool:
    case PE_PanelButtonTool: {
        const QPen saved = painter->pen();
        const bool sunkenOrOn = state & (State_Sunken | State_On);
        // The title button class is private to Qt, so it can be recognised only by its class name.
        // Its parent is the dock widget, which is a window of its own only while it floats;
        // buttons of a docked one take the general path below.
        if (widget && widget->inherits("QDockWidgetTitleButton") && widget->parentWidget() &&
            widget->parentWidget()->isWindow()) {
            const QBrush fill = palette.brush(QPalette::Button);
            qDrawWinButton(painter, rect.adjusted(1, 1, 0, 0), palette, sunkenOrOn, &fill);
            painter->setPen(saved);
            return;
        }
        const bool hoverRaised = (state & State_MouseOver) && (state & State_AutoRaise) && (state & State_Enabled);
        const QBrush fill = (state & State_On) && !(state & State_Sunken) && !hoverRaised
                                ? QBrush(palette.color(QPalette::Light), Qt::Dense4Pattern)
                                : palette.brush(QPalette::Button);
        // A button with none of these states draws nothing, so an idle auto-raise button shows
        // whatever lies behind it.
        if (state & (State_Raised | State_Sunken | State_On)) {
            // Auto-raise buttons get the style's own panel, others the classic bevel. For
            // PE_FrameButtonTool the bevel gets a null fill, which leaves the interior untouched.
            if (state & State_AutoRaise)
                drawButtonPanel(painter, option, nullptr, true);
            else
                qDrawWinButton(painter, rect, palette, sunkenOrOn, element == PE_PanelButtonTool ? &fill : nullptr);
        }
        painter->setPen(saved);
        return;
    }
    case PE_PanelLineEdit: {
        const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
        if (!frame)
            return;
        // A read-only field without a frame shows a value, not a place to
        // type: it stays unfilled, so that it looks the same whether its
        // window is active (Base darker than Window) or not (the same).
        if (frame->lineWidth > 0 || !(option->state & State_ReadOnly))
            painter->fillRect(rect, palette.brush(QPalette::Base));
        // The frame is drawn after the fill, which covers the whole rectangle and would otherwise
        // paint over it.
        if (frame->lineWidth > 0)
            proxy()->drawPrimitive(PE_FrameLineEdit, option, painter, widget);
        return;
    }
    case PE_PanelTipLabel: {
        const QPen savedPen = painter->pen();
        const QBrush savedBrush = painter->brush();
        painter->setPen(pen(palette.color(QPalette::ToolTipText), 1));
        painter->setBrush(palette.brush(QPalette::ToolTipBase));
        // One call both fills with the tip's base brush and outlines in its text colour.
        painter->drawRect(rect.adjusted(0, 0, -1, -1));
        painter->setPen(savedPen);
        painter->setBrush(savedBrush);
        return;
    }
    case PE_Widget: {
        // Only a widget for which a button box is found is painted here; for others this element
        // draws nothing.
        const QDialogButtonBox* box = dialogButtonBox(widget);
        if (!box)
            return;
        const int t = box->geometry().top();
        QRect message = rect, strip = rect;
        // QRect's bottom is inclusive, so both parts contain row t. With rows 0 to 99 and t = 70
        // the message covers 0 to 70 and the strip 70 to 99; the strip is filled second and so
        // owns row 70.
        message.setBottom(t);
        strip.setTop(t);
        painter->fillRect(message, palette.brush(QPalette::Base));
        painter->fillRect(strip, palette.brush(QPalette::Window));
        return;
    }
    case PE_IndicatorDockWidgetResizeHandle:
        // The handle is invisible until the pointer is over it.
        if (state & State_MouseOver)
            painter->fillRect(rect.adjusted(u / 8, u / 8, -u / 16, -u / 16), tint(palette));
        return;
    case PE_IndicatorArrowDown:
    case PE_IndicatorArrowLeft:
    case PE_IndicatorArrowRight:
    case PE_IndicatorArrowUp:
        drawArrow(element, option, painter);
        return;
    case PE_IndicatorCheckBox:
        // The cast serves only as a type check: an option that is not a button option draws
        // nothing.
        if (qstyleoption_cast<const QStyleOptionButton*>(option))
            drawCheckBox(option, painter);
        return;
    case PE_IndicatorRadioButton:
        if (qstyleoption_cast<const QStyleOptionButton*>(option))
            drawRadioButton(option, painter);
        return;
    case PE_IndicatorBranch:
        // drawBranch uses the result of the same cast without testing it, so this check is its
        // precondition.
        if (qstyleoption_cast<const QStyleOptionViewItem*>(option))
            drawBranch(option, painter);
        return;
    case PE_IndicatorHeaderArrow: {
        const auto* header = qstyleoption_cast<const QStyleOptionHeader*>(option);
        if (!header)
            return;
        PrimitiveElement arrow;
        // The arrow points the opposite way to the indicator's name: SortUp gives a down arrow and
        // SortDown an up arrow. An unsorted section gets none.
        if (header->sortIndicator == QStyleOptionHeader::SortUp)
            arrow = PE_IndicatorArrowDown;
        else if (header->sortIndicator == QStyleOptionHeader::SortDown)
            arrow = PE_IndicatorArrowUp;
        else
            return;
        QStyleOptionHeader copy = *header;
        copy.rect = rect.adjusted(u / 16, u / 16, -u / 16, -u / 16);
        // Only the enabled flag is passed on, so a hovered or pressed header section does not hand
        // those states to its arrow.
        copy.state = state & State_Enabled;
        proxy()->drawPrimitive(arrow, &copy, painter, widget);
        return;
    }
    case PE_IndicatorToolBarHandle: {
        const QPen saved = painter->pen();
        // The disabled group is named outright, so the grip keeps the same muted colour whatever
        // state the tool bar is in.
        painter->setPen(pen(palette.color(QPalette::Disabled, QPalette::Shadow), u / 16));
        if (state & State_Horizontal) {
            // The grip is two parallel lines across the bar's direction. For u = 16 and a
            // rectangle from x = 0 to 9, mx is 4 and the lines stand at x = 2 and x = 3.
            const int mx = (rect.left() + rect.right()) / 2;
            for (int x : {mx - u / 8, mx - u / 8 + u / 16})
                painter->drawLine(x, rect.top() + u / 8, x, rect.bottom() - 3 * u / 16);
        } else {
            const int my = (rect.top() + rect.bottom()) / 2;
            for (int y : {my - u / 8, my - u / 8 + u / 16})
                painter->drawLine(rect.left() + u / 8, y, rect.right() - 3 * u / 16, y);
        }
        painter->setPen(saved);
        return;
    }
    case PE_IndicatorToolBarSeparator: {
        const QPen saved = painter->pen();
        painter->setPen(pen(palette.color(QPalette::Disabled, QPalette::Shadow), 1));
        // A horizontal bar is divided by a vertical line and a vertical bar by a horizontal one.
        // The inset of 3 is in plain pixels and does not follow unit.
        if (state & State_Horizontal) {
            const int x = (rect.left() + rect.right()) / 2;
            painter->drawLine(x, rect.top() + 3, x, rect.bottom() - 3);
        } else {
            const int y = (rect.top() + rect.bottom()) / 2;
            painter->drawLine(rect.left() + 3, y, rect.right() - 3, y);
        }
        painter->setPen(saved);
        return;
    }
    case PE_PanelItemViewItem:
        drawItemViewPanel(option, painter, widget);
        return;
    default:
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
}

void StylePlain::drawArrow(PrimitiveElement element, const QStyleOption* option, QPainter* painter) const {
    const QRect rect = option->rect;
    // A side of 1 would make sq zero below and leave no image to paint on.
    if (rect.width() < 2 || rect.height() < 2)
        return;
    const int size = std::min(rect.width(), rect.height());
    // The picture's side is rounded down to an even number: 15 becomes 14, 16 stays 16.
    const int sq = 2 * (size / 2);
    // The element's number is part of the key, which keeps the four directions apart at equal size
    // and state.
    const QString key =
        pixmapKey(QStringLiteral("$qt_ia-") + QLatin1String(metaObject()->className()), option, QSize(size, size),
                  int(element));
    QPixmap pixmap;
    // The cache may drop entries at any time, so a miss is normal and the picture is simply built
    // again.
    if (!QPixmapCache::find(key, &pixmap)) {
        // Drawn at three times the size and scaled down smoothly: smooth edges
        // without antialiasing in the image painter.
        const int big = 3 * sq;
        QImage image(big, big, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        // k is the middle, and b and e are the near and far margins. For sq = 16, big is 48, k =
        // 24, b = 9 and e = 39, so the down arrow has its corners at (9, 24), (24, 39) and (39,
        // 24).
        const int k = big / 2, b = big / 5, e = big - b;
        QPolygon triangle;
        switch (element) {
        case PE_IndicatorArrowDown:
            triangle << QPoint(b, k) << QPoint(k, e) << QPoint(e, k);
            break;
        case PE_IndicatorArrowLeft:
            triangle << QPoint(k, b) << QPoint(b, k) << QPoint(k, e);
            break;
        case PE_IndicatorArrowRight:
            triangle << QPoint(k, e) << QPoint(e, k) << QPoint(k, b);
            break;
        // The caller passes only the four arrow elements, so what arrives here is the up arrow.
        default:
            triangle << QPoint(b, k) << QPoint(k, b) << QPoint(e, k);
            break;
        }
        // The triangle fills only half of the square, so it is moved until its bounds are centred.
        // For the down arrow above the bounds' middle is (24, 31), the shift is (-1, -8), and its
        // rows 24 to 39 become 16 to 31.
        const QRect bounds = triangle.boundingRect();
        const int mx = (bounds.left() + bounds.right()) / 2;
        const int my = (bounds.top() + bounds.bottom()) / 2;
        QPainter imagePainter(&image);
        imagePainter.translate(k - mx - 1, k - my - 1);
        const QColor color = option->palette.color(QPalette::ButtonText);
        // The width is in the enlarged image's pixels: unit 16 gives 5, about 1.7 after scaling
        // down. Round joins soften the corners.
        imagePainter.setPen(QPen(QBrush(color), 5 * unit * 0.0625, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        imagePainter.setBrush(color);
        imagePainter.drawPolygon(triangle);
        imagePainter.end();
        pixmap = QPixmap::fromImage(image)
                     .scaledToHeight(sq, Qt::SmoothTransformation)
                     .scaledToWidth(sq, Qt::SmoothTransformation);
        QPixmapCache::insert(key, pixmap);
    }
    // Centring uses size, not sq. In a 20 by 15 rectangle the square of 15 starts 2 pixels from
    // the left, and its 14-pixel picture leaves the spare pixel at the right and bottom.
    painter->drawPixmap(rect.left() + (rect.width() - size) / 2, rect.top() + (rect.height() - size) / 2, pixmap);
}

namespace {

// Draws a cached picture of the option's rectangle: straight onto a painter
// that scales or rotates, else from the pixmap cache under key.
template <typename Draw>
void drawCached(QPainter* painter, const QStyleOption* option, const QString& prefix, Draw draw) {
    const QRect rect = option->rect;
    // A stored bitmap would be resampled under a transformation, so the shape is painted directly
    // in the option's own place.
    if (transformed(painter)) {
        draw(painter, rect);
        return;
    }
    // An image without width or height cannot be painted on.
    if (rect.width() < 1 || rect.height() < 1)
        return;
    const QString key = StylePlain::pixmapKey(prefix, option, rect.size());
    QPixmap pixmap;
    if (!QPixmapCache::find(key, &pixmap)) {
        QImage image(rect.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter imagePainter(&image);
        // The cached picture starts at (0, 0), while the direct path passes the real rectangle. A
        // draw function must therefore place everything by the rectangle it is given and never by
        // option->rect.
        draw(&imagePainter, QRect(QPoint(0, 0), rect.size()));
        // Painting has to end before the image is read into a pixmap.
        imagePainter.end();
        pixmap = QPixmap::fromImage(image);
        QPixmapCache::insert(key, pixmap);
    }
    painter->drawPixmap(rect.topLeft(), pixmap);
}

}  // namespace

void StylePlain::drawCheckBox(const QStyleOption* option, QPainter* painter) const {
    drawCached(painter, option, QStringLiteral("checkbox"), [&](QPainter* p, const QRect& r) {
        const QPalette& palette = option->palette;
        const State state = option->state;
        p->save();
        p->setPen(pen(palette.color(QPalette::Shadow), 1));
        // For a 16 by 16 box the outline covers the outermost pixels, and the fill below takes
        // exactly the 14 by 14 pixels inside it.
        p->drawRect(r.adjusted(0, 0, -1, -1));
        p->fillRect(r.adjusted(1, 1, -1, -1), palette.brush(QPalette::Base));
        // Hover repaints the outline in the highlight colour and lays a faint tint over the base,
        // before the mark so that the mark is not tinted.
        if (hovered(state)) {
            p->setPen(pen(palette.color(QPalette::Highlight), 1));
            p->drawRect(r.adjusted(0, 0, -1, -1));
            p->fillRect(r.adjusted(1, 1, -1, -1), scaledAlpha(palette.color(QPalette::Highlight), 0.2));
        }
        // An enabled box shows its mark already while it is pressed. The partly checked state goes
        // the same way, with the option passed along to tell the states apart.
        if ((state & State_On) || ((state & State_Sunken) && (state & State_Enabled)) || (state & State_NoChange))
            drawCheckMark(p, option, r);
        p->restore();
    });
}

void StylePlain::drawRadioButton(const QStyleOption* option, QPainter* painter) const {
    drawCached(painter, option, QStringLiteral("radiobutton"), [&](QPainter* p, const QRect& r) {
        const QPalette& palette = option->palette;
        const State state = option->state;
        const int u = unit;
        p->save();
        p->setRenderHint(QPainter::Antialiasing, true);
        // Half of the pen's width at unit 16: a stroke is centred on its path, so the inset keeps
        // it within the rectangle. A 16-pixel button gets a circle of 15 starting at 0.5, whose
        // stroke reaches from 0 to 16.
        const qreal o = u * 0.5 * 0.0625;
        const QRectF circle(r.x() + o, r.y() + o, r.width() - 2 * o, r.height() - 2 * o);
        p->setPen(pen(palette.color(QPalette::Text), u / 16));
        p->setBrush(palette.brush(QPalette::Base));
        p->drawEllipse(circle);
        if (hovered(state)) {
            p->setPen(pen(palette.color(QPalette::Highlight), u / 16));
            p->setBrush(scaledAlpha(palette.color(QPalette::Highlight), 0.2));
            p->drawEllipse(circle);
        }
        // As with the check box, pressing an enabled button previews the dot, at half strength
        // until it is released.
        if ((state & State_On) || ((state & State_Sunken) && (state & State_Enabled))) {
            p->setPen(Qt::NoPen);
            QColor dot = palette.color(QPalette::Text);
            if (state & State_Sunken)
                dot = scaledAlpha(dot, 0.5);
            p->setBrush(dot);
            // At unit 16 this is 2.5 on each side, so the circle of 15 holds a dot of 10.
            const qreal k = u * 2.5 * 0.0625;
            p->drawEllipse(circle.adjusted(k, k, -k, -k));
        }
        p->setRenderHint(QPainter::Antialiasing, false);
        p->restore();
    });
}

void StylePlain::drawBranch(const QStyleOption* option, QPainter* painter) const {
    const auto* item = qstyleoption_cast<const QStyleOptionViewItem*>(option);
    const QRect rect = option->rect;
    const State state = option->state;
    const int u = unit;
    const int cx = rect.left() + rect.width() / 2;
    const int cy = rect.top() + rect.height() / 2;
    // (bx, by) is where lines coming from the left or from above stop, and (ax, ay) where lines to
    // the right or downwards start. Without children all of them meet in the centre.
    int bx = cx, by = cy, ax = cx, ay = cy;
    if (state & State_Children) {
        const int d = item->decorationSize.width();
        const int delta = d / 2;
        // The expander box is a square as wide as the decoration. With d = 16 and unit 16 it
        // starts 8 pixels before the centre, and the arrow gets the inner 12 by 12 pixels.
        const QRect box(cx - delta, cy - delta, d, d);
        QStyleOptionViewItem copy = *item;
        copy.rect = box.adjusted(u / 8, u / 8, -u / 8, -u / 8);
        PrimitiveElement arrow = PE_IndicatorArrowRight;
        if (state & State_Open)
            arrow = PE_IndicatorArrowDown;
        else if (option->direction == Qt::RightToLeft)
            arrow = PE_IndicatorArrowLeft;
        proxy()->drawPrimitive(arrow, &copy, painter, nullptr);
        if (hovered(state))
            painter->fillRect(box, scaledAlpha(option->palette.color(QPalette::Highlight), 0.2));
        // The lines stop two pixels short of the box: with cx = 20 and delta = 8 the box starts at
        // 12 and the line ends at 10.
        bx = cx - delta - 2;
        by = cy - delta - 2;
        ax = cx + delta - 2;
        ay = cy + delta - 2;
    }
    const QPen saved = painter->pen();
    painter->setPen(pen(option->palette.color(QPalette::Window), 1));
    // The item's own line runs towards its text, which is on the left in a right-to-left layout.
    if (state & State_Item) {
        if (option->direction == Qt::RightToLeft)
            painter->drawLine(rect.left(), cy, bx, cy);
        else
            painter->drawLine(ax, cy, rect.right() + 1, cy);
    }
    // The downward line leads to the next sibling and is skipped when no room is left below its
    // start. It runs one pixel past the bottom to join the next row's line.
    if ((state & State_Sibling) && rect.bottom() > ay)
        painter->drawLine(cx, ay, cx, rect.bottom() + 1);
    if ((state & (State_Open | State_Children | State_Item | State_Sibling)) && by > rect.top())
        painter->drawLine(cx, rect.top(), cx, by);
    painter->setPen(saved);
}

void StylePlain::drawItemViewPanel(const QStyleOption* option, QPainter* painter, const QWidget* widget) const {
    const auto* view = qobject_cast<const QAbstractItemView*>(widget);
    const auto* item = qstyleoption_cast<const QStyleOptionViewItem*>(option);
    // Tables, widgets that are not item views and options of another type keep the base style's
    // panel.
    if (!view || qobject_cast<const QTableView*>(widget) || !item) {
        QProxyStyle::drawPrimitive(PE_PanelItemViewItem, option, painter, widget);
        return;
    }
    const QRect rect = option->rect;
    if (item->features & QStyleOptionViewItem::Alternate)
        painter->fillRect(rect, option->palette.brush(QPalette::AlternateBase));
    // This width only decides, in the test further down, whether there is anything to highlight;
    // the painting itself covers the whole rectangle.
    int sectionWidth = item->showDecorationSelected
                           ? rect.width()
                           : proxy()->subElementRect(SE_ItemViewItemFocusRect, option, widget).width() + 2;
    if (view->selectionBehavior() == QAbstractItemView::SelectRows)
        sectionWidth = rect.width();
    // Views that allow no selection do not react to the pointer either.
    const bool hover = (option->state & State_MouseOver) && view->selectionMode() != QAbstractItemView::NoSelection;
    if (item->backgroundBrush.style() != Qt::NoBrush) {
        const QPointF origin = painter->brushOrigin();
        // The origin is moved to the item's corner so that a textured or patterned brush starts
        // there for each item, and is then put back.
        painter->setBrushOrigin(rect.topLeft());
        painter->fillRect(rect, item->backgroundBrush);
        painter->setBrushOrigin(origin);
    }
    const bool selected = option->state & State_Selected;
    // Only column 0 paints the highlight; other columns keep just their background. An invalid
    // index has column -1 and stops here too.
    if (!(hover || selected) || rect.height() < 1 || sectionWidth < 1 || item->index.column() != 0)
        return;
    if (selected) {
        // The option is const, so the selection is drawn from a copy. It takes the application's
        // palette instead of the view's, and a rectangle one pixel larger on each side: 100 by 20
        // becomes 102 by 22.
        QStyleOptionViewItem copy = *item;
        copy.palette = QApplication::palette();
        copy.rect = rect.adjusted(-1, -1, 1, 1);
        copy.state |= State_On;
        drawButtonPanel(painter, &copy, nullptr, true);
    } else if (hovered(option->state)) {
        // Half the selection's tint: the row under the pointer must not read
        // as the selected one (the page a dialog's tree shows).
        painter->fillRect(rect, withAlpha(QApplication::palette().color(QPalette::Highlight), 0.15));
    }
}
