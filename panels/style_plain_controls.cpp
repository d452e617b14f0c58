// The style's control elements: button bevels, tabs, progress bars with their
// glow, menu and menu-bar items, header sections, the size grip, docked title
// bars, combo-box labels, tool bars, item-view items and shaped frames.
#include <QAbstractItemView>
#include <QDockWidget>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmapCache>
#include <QProgressBar>
#include <QStyleOption>
#include <QTableView>
#include <qdrawutil.h>

#include <algorithm>

#include "panels/style_plain.h"
#include "panels/style_plain_support.h"
#include "view/contrast.h"

using namespace style_plain;

// Paints the single-part elements: short cases are drawn in the switch, longer ones in a method of
// their own, and kinds not listed go to the base style. To change a look, the code sets state
// flags or palette colours on a copy of the option and hands that copy to drawButtonPanel or to
// the base. Painting a progress bar also starts, restarts and stops that bar's glow record, so
// that painter depends on the record list and the style's clock. The glow and the menu check marks
// are kept in the application-wide pixmap cache, under keys that must name whatever changes the
// picture.
void StylePlain::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const {
    // Nothing to draw from, or nothing to draw on.
    if (!option || !painter)
        return;
    const QPalette& palette = option->palette;
    switch (element) {
    case CE_PushButtonBevel:
        if (qstyleoption_cast<const QStyleOptionButton*>(option))
            drawButtonPanel(painter, option, nullptr, false);
        return;
    case CE_MenuEmptyArea:
    case CE_MenuBarEmptyArea:
        return;
    case CE_HeaderSection:
        if (option->state & (State_Raised | State_Sunken)) {
            // The panel is larger than the section by 2 pixels at the left and top and 1 at the
            // right and bottom, so its edges there fall outside the section.
            const QRect r = option->rect.adjusted(-2, -2, 1, 1);
            drawButtonPanel(painter, option, &r, false);
        } else {
            painter->fillRect(option->rect, palette.brush(QPalette::Button));
        }
        return;
    case CE_ToolBar:
        if (const auto* bar = qstyleoption_cast<const QStyleOptionToolBar*>(option)) {
            QStyleOptionToolBar copy = *bar;
            // The base paints the tool bar; replacing Dark in the copy for all colour groups ties
            // its dark lines to the current Window colour.
            copy.palette.setBrush(QPalette::All, QPalette::Dark, QBrush(palette.color(QPalette::Window).darker(130)));
            QProxyStyle::drawControl(element, &copy, painter, widget);
        }
        return;
    case CE_ProgressBarGroove:
        if (qstyleoption_cast<const QStyleOptionProgressBar*>(option)) {
            const QPen saved = painter->pen();
            painter->setPen(palette.color(QPalette::Shadow));
            // The outline needs the -1 to stay on the last column and row, and the Base fill then
            // covers just what lies inside it.
            painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
            painter->fillRect(option->rect.adjusted(1, 1, -1, -1), palette.brush(QPalette::Base));
            painter->setPen(saved);
        }
        return;
    case CE_ProgressBarContents:
        drawProgressContents(option, painter, widget);
        return;
    case CE_ComboBoxLabel:
        drawComboLabel(option, painter, widget);
        return;
    case CE_ItemViewItem: {
        const auto* view = qobject_cast<const QAbstractItemView*>(widget);
        const auto* item = qstyleoption_cast<const QStyleOptionViewItem*>(option);
        // Table views, items drawn without a view and options of another type keep the base look
        // and are not split at a tab.
        if (!view || qobject_cast<const QTableView*>(widget) || !item) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        QStyleOptionViewItem copy = *item;
        // A selected item is marked by a slightly darker Base and keeps the ordinary text colour;
        // a white Base of 255 gives about 236. Setting all groups makes the selection look the
        // same in an inactive window.
        copy.palette.setColor(QPalette::All, QPalette::HighlightedText, palette.color(QPalette::Active, QPalette::Text));
        copy.palette.setColor(QPalette::All, QPalette::Highlight, palette.color(QPalette::Base).darker(108));
        // With single selection the selected row already shows where the focus is, so the focus
        // frame is dropped until the keyboard is used to move.
        if (view->selectionMode() == QAbstractItemView::SingleSelection &&
            !(copy.state & State_KeyboardFocusChange))
            copy.state &= ~State_HasFocus;
        const qsizetype tab = copy.text.indexOf(QLatin1Char('\t'));
        // The column is worked out just for texts with a tab. A negative result, from here or from
        // tabColumn, leaves the text whole for the base to draw.
        const int column = tab < 0 ? -1 : tabColumn(item->index, copy.fontMetrics);
        if (column < 0) {
            QProxyStyle::drawControl(element, &copy, painter, widget);
            return;
        }
        // A tab starts a second column past the widest first part of the
        // view's items ("centimetres:\tcm"); a fixed tab stop runs long names
        // into what follows them.
        QStyleOptionViewItem rest = copy;
        rest.text = copy.text.mid(tab + 1);
        // "centimetres:\tcm" becomes "centimetres:" in copy and "cm" in rest. A further tab would
        // stay in rest, as the split is made at the first.
        copy.text.truncate(tab);
        // Measured on the copy that still has its icon and check box, so that the left edge found
        // here lies past them; rest loses both further down.
        const QRect first = proxy()->subElementRect(SE_ItemViewItemText, &copy, widget);
        QProxyStyle::drawControl(element, &copy, painter, widget);
        // The second part is text only, in the colour of the first.
        QPalette::ColorGroup group = (copy.state & State_Enabled) ? QPalette::Normal : QPalette::Disabled;
        if (group == QPalette::Normal && !(copy.state & State_Active))
            group = QPalette::Inactive;
        // The colour has to be settled here, because rest is about to lose State_Selected and
        // would then be drawn in the plain Text colour even on a selected row.
        const QColor ink = copy.palette.color(
            group, (copy.state & State_Selected) ? QPalette::HighlightedText : QPalette::Text);
        rest.palette.setColor(QPalette::All, QPalette::Text, ink);
        // Without these flags, the icon and the background brush, the second pass asks for no
        // selection, hover, focus or alternate row colour on top of what the first pass painted.
        rest.state &= ~(State_Selected | State_MouseOver | State_HasFocus);
        rest.features &= ~(QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::HasCheckIndicator |
                           QStyleOptionViewItem::Alternate);
        rest.icon = QIcon();
        rest.backgroundBrush = Qt::NoBrush;
        // With the first text starting at x = 20 and a column of 90, the second part's rectangle
        // starts at 110 on each row, which lines the parts up.
        rest.rect.setLeft(first.left() + column);
        QProxyStyle::drawControl(element, &rest, painter, widget);
        return;
    }
    case CE_ShapedFrame:
        drawShapedFrame(option, painter, widget);
        return;
    case CE_MenuItem:
        drawMenuItem(option, painter);
        return;
    case CE_MenuBarItem:
        drawMenuBarItem(option, painter);
        return;
    case CE_TabBarTabShape:
        drawTabShape(option, painter, widget);
        return;
    case CE_SizeGrip:
        drawSizeGrip(option, painter, widget);
        return;
    case CE_DockWidgetTitle:
        drawDockTitle(option, painter, widget);
        return;
    default:
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
}

// A frame that is neither raised nor sunken gets flat Shadow lines; the other two get Qt's shaded
// drawing with the palette's light and dark colours. Shapes not listed draw nothing.
void StylePlain::drawShapedFrame(const QStyleOption* option, QPainter* painter, const QWidget* widget) const {
    const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
    if (!frame)
        return;
    const QPalette& palette = option->palette;
    const QRect r = option->rect;
    const int lw = frame->lineWidth, mlw = frame->midLineWidth;
    const bool plain = !(option->state & (State_Raised | State_Sunken));
    const bool sunken = option->state & State_Sunken;
    const QColor shadow = palette.color(QPalette::Shadow);
    switch (frame->frameShape) {
    case QFrame::Box:
        if (plain)
            qDrawPlainRect(painter, r, shadow, lw);
        else
            qDrawShadeRect(painter, r, palette, sunken, lw, mlw);
        return;
    case QFrame::Panel:
        if (plain)
            qDrawPlainRect(painter, r, shadow, lw);
        else
            qDrawShadePanel(painter, r, palette, sunken, lw);
        return;
    case QFrame::WinPanel:
        if (plain)
            qDrawPlainRect(painter, r, shadow, lw);
        else
            qDrawWinPanel(painter, r, palette, sunken);
        return;
    case QFrame::StyledPanel:
        // The widget's own style may be another one than this, so it is asked first; without a
        // widget the proxy draws the frame.
        if (widget)
            widget->style()->drawPrimitive(PE_Frame, option, painter, widget);
        else
            proxy()->drawPrimitive(PE_Frame, option, painter, widget);
        return;
    case QFrame::HLine:
    case QFrame::VLine: {
        QPoint p1, p2;
        if (frame->frameShape == QFrame::HLine) {
            p1 = QPoint(r.left(), r.height() / 2);
            p2 = QPoint(r.right() + 1, r.height() / 2);
        } else {
            p1 = QPoint(r.left() + r.width() / 2, 0);
            p2 = QPoint(r.left() + r.width() / 2, r.height());
        }
        if (plain) {
            const QPen saved = painter->pen();
            painter->setPen(pen(shadow, lw));
            painter->drawLine(p1, p2);
            painter->setPen(saved);
        } else {
            qDrawShadeLine(painter, p1, p2, palette, sunken, lw, mlw);
        }
        return;
    }
    default:
        return;
    }
}

// Draws the icon and, for a combo box that cannot be edited, the text. In an editable one the text
// belongs to the line edit, so just the icon and its Base background are painted.
void StylePlain::drawComboLabel(const QStyleOption* option, QPainter* painter, const QWidget* widget) const {
    const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option);
    if (!combo)
        return;
    QRect edit = proxy()->subControlRect(CC_ComboBox, combo, SC_ComboBoxEditField, widget);
    painter->save();
    painter->setClipRect(edit);
    if (!combo->currentIcon.isNull()) {
        const QIcon::Mode mode = (combo->state & State_Enabled) ? QIcon::Normal : QIcon::Disabled;
        const QPixmap pixmap = combo->currentIcon.pixmap(combo->iconSize, painter->device()->devicePixelRatio(), mode);
        QRect iconRect(edit.left(), edit.top(), combo->iconSize.width() + 4, edit.height());
        iconRect = visualRect(combo->direction, edit, iconRect);
        if (combo->editable)
            painter->fillRect(iconRect, combo->palette.brush(QPalette::Base));
        proxy()->drawItemPixmap(painter, iconRect, Qt::AlignCenter, pixmap);
        // Moves the text past the icon, by 20 pixels for an icon 16 wide. The rectangle is shifted
        // and not narrowed; the clip set earlier on the unshifted field cuts off what runs out at
        // the far side.
        if (combo->direction == Qt::RightToLeft)
            edit.translate(-combo->iconSize.width() - 4, 0);
        else
            edit.translate(combo->iconSize.width() + 4, 0);
    }
    if (!combo->editable && !combo->currentText.isEmpty()) {
        const QPalette::ColorGroup group = (combo->state & State_Enabled) ? QPalette::Active : QPalette::Disabled;
        // With NoRole drawItemText uses the painter's pen, so the colour is set here. Choosing
        // between Active and Disabled keeps the text unchanged in an inactive window.
        painter->setPen(combo->palette.color(group, QPalette::Text));
        proxy()->drawItemText(painter, edit.adjusted(1, 0, -1, 0),
                              visualAlignment(combo->direction, Qt::AlignLeft | Qt::AlignVCenter), combo->palette,
                              combo->state & State_Enabled, combo->currentText, QPalette::NoRole);
    }
    painter->restore();
}

// Works from back to front: hover panel, checked panel, check mark or icon, label with shortcut,
// submenu arrow. Rectangles are laid out for left to right and turned over by visualRect.
void StylePlain::drawMenuItem(const QStyleOption* option, QPainter* painter) const {
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (!item)
        return;
    const int u = unit;
    const QRect rect = item->rect;
    const QPalette& palette = item->palette;
    const State state = item->state;
    const bool enabled = state & State_Enabled;
    // The column holding check marks and icons. For a unit of 16, narrow icons and a row starting
    // at x = 0 it is 27, so the check column covers x = 0 to 20 and the text starts at 27 + 2 + 5
    // = 34.
    const int checkcol = std::max(item->maxIconWidth, u + 11);
    const int a = item->direction == Qt::RightToLeft ? checkcol : checkcol + rect.left();
    if (item->menuItemType == QStyleOptionMenuItem::Separator) {
        const QPen saved = painter->pen();
        painter->setPen(palette.color(QPalette::Disabled, QPalette::Text));
        const int y = rect.top() + rect.height() / 2 - 2;
        painter->drawLine(rect.left() + a, y, rect.right() + 7, y);
        painter->setPen(saved);
        return;
    }
    const QRect checkColumn =
        visualRect(item->direction, rect, QRect(QPoint(rect.left(), rect.top()), QPoint(rect.left() + a - 7, rect.bottom())));
    if (state & State_Selected) {
        QStyleOptionMenuItem copy = *item;
        // Selection in a menu is shown with the panel's hover look, so the flag is set whether or
        // not the pointer is there.
        copy.state |= State_MouseOver;
        drawButtonPanel(painter, &copy, nullptr, true);
    }
    const bool checked = item->checkType != QStyleOptionMenuItem::NotCheckable && item->checked;
    if (checked) {
        QStyleOptionMenuItem copy = *item;
        copy.rect = checkColumn.adjusted(-1, -1, 1, 1);
        // The tint alone is too faint behind an icon on the dark themes: a
        // checked item is also outlined, in a Highlight that reads on the menu.
        copy.state |= State_On | State_Sunken;
        copy.palette.setColor(QPalette::Highlight,
                              readableAgainst(palette.color(QPalette::Highlight),
                                              palette.color(QPalette::Window), kGraphicsContrast));
        drawButtonPanel(painter, &copy, nullptr, true);
        // An item with an icon shows its checked state by the panel alone, as the icon takes the
        // place of the mark.
        if (item->icon.isNull()) {
            const QRect mark = copy.rect.adjusted(u / 4, u / 4, -u / 4, -u / 4);
            // The cached picture has one pixel for each unit of the mark's size, so under a
            // transformed painter the mark is drawn directly instead of being stretched.
            if (transformed(painter)) {
                drawCheckMark(painter, &copy, mark);
            } else if (mark.width() > 0 && mark.height() > 0) {
                // The key is built from copy, whose state and palette already carry the checked
                // flags and the adjusted Highlight, so items that differ in these do not share a
                // picture. The size test before it keeps an empty image from being painted on.
                const QString key = pixmapKey(QStringLiteral("menuCheck"), &copy, mark.size());
                QPixmap pixmap;
                if (!QPixmapCache::find(key, &pixmap)) {
                    QImage image(mark.size(), QImage::Format_ARGB32_Premultiplied);
                    image.fill(Qt::transparent);
                    QPainter imagePainter(&image);
                    drawCheckMark(&imagePainter, &copy, QRect(QPoint(0, 0), mark.size()));
                    imagePainter.end();
                    pixmap = QPixmap::fromImage(image);
                    QPixmapCache::insert(key, pixmap);
                }
                painter->drawPixmap(mark.topLeft(), pixmap);
            }
        }
    }
    if (!item->icon.isNull()) {
        const QIcon::Mode mode =
            !enabled ? QIcon::Disabled : ((state & State_Selected) ? QIcon::Active : QIcon::Normal);
        const int small = proxy()->pixelMetric(PM_SmallIconSize, option, nullptr);
        const QPixmap pixmap = item->icon.pixmap(QSize(small, small), painter->device()->devicePixelRatio(), mode,
                                                 checked ? QIcon::On : QIcon::Off);
        // The pixmap may hold more pixels than it covers on a dense screen: 32 pixels at a ratio
        // of 2 count as 16 here, which keeps the icon centred.
        const QSize size = pixmap.deviceIndependentSize().toSize();
        QRect iconRect(QPoint(0, 0), size);
        iconRect.moveCenter(checkColumn.center());
        painter->setPen(palette.color(QPalette::Text));
        painter->drawPixmap(iconRect.topLeft(), pixmap);
    }
    painter->setPen(palette.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    const QRect textRect = visualRect(
        item->direction, rect,
        QRect(QPoint(a + u / 8 + 5, rect.top() + 4), QPoint(rect.right() - item->reservedShortcutWidth - 14, rect.bottom() - 4)));
    QString text = item->text;
    if (!text.isEmpty()) {
        painter->save();
        int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip;
        flags |= proxy()->styleHint(SH_UnderlineShortcut, item, nullptr) ? Qt::TextShowMnemonic : Qt::TextHideMnemonic;
        const int tab = text.indexOf(QLatin1Char('\t'));
        // The text after the tab is the shortcut. It is drawn before the item's font is set, so
        // the bold of a default item reaches the label alone.
        if (tab >= 0) {
            const QRect shortcutRect = visualRect(
                item->direction, rect, QRect(QPoint(textRect.right(), textRect.top()), QPoint(rect.right(), textRect.bottom())));
            painter->drawText(shortcutRect, flags, text.mid(tab + 1));
            text = text.left(tab);
        }
        QFont font = item->font;
        if (item->menuItemType == QStyleOptionMenuItem::DefaultItem)
            font.setBold(true);
        painter->setFont(font);
        painter->drawText(textRect, flags, text);
        painter->restore();
    }
    if (item->menuItemType == QStyleOptionMenuItem::SubMenu) {
        const int f = u / 8;
        // For a row 24 high and a unit of 16, f is 2 and dim is 10. The arrow then starts at 12 -
        // 5 = 7 below the top, which leaves 7 pixels above and below it.
        const int dim = (rect.height() - 2 * f) / 2;
        const QRect arrowRect = visualRect(
            item->direction, rect,
            QRect(rect.right() - f - dim - 5, rect.top() + rect.height() / 2 - (rect.height() - 2 * f) / 4, dim, dim));
        QStyleOptionMenuItem copy = *item;
        copy.rect = arrowRect;
        copy.state = state & State_Enabled;
        proxy()->drawPrimitive(item->direction == Qt::RightToLeft ? PE_IndicatorArrowLeft : PE_IndicatorArrowRight,
                               &copy, painter, nullptr);
    }
}

// Draws an outline in Base, the flat panel over it, and then either the icon or the text; the text
// appears when the icon yields no pixmap. Items of type DefaultItem are left undrawn.
void StylePlain::drawMenuBarItem(const QStyleOption* option, QPainter* painter) const {
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (!item || item->menuItemType == QStyleOptionMenuItem::DefaultItem)
        return;
    const int small = proxy()->pixelMetric(PM_SmallIconSize, option, nullptr);
    const QPixmap pixmap = item->icon.pixmap(QSize(small, small), painter->device()->devicePixelRatio(),
                                             QIcon::Normal, QIcon::Off);
    int alignment = Qt::AlignCenter | Qt::TextSingleLine | Qt::TextDontClip;
    alignment |= proxy()->styleHint(SH_UnderlineShortcut, item, nullptr) ? Qt::TextShowMnemonic : Qt::TextHideMnemonic;
    const bool enabled = item->state & State_Enabled;
    const QRect rect = item->rect;
    const QPen saved = painter->pen();
    painter->setPen(pen(item->palette.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::Base), 1));
    painter->drawRect(QRect(QPoint(rect.left() - 1, rect.top()), QPoint(rect.right() + 2, rect.bottom() + 1)));
    painter->setPen(saved);
    QStyleOptionMenuItem copy = *item;
    if (item->state & State_Selected)
        copy.state |= State_MouseOver;
    drawButtonPanel(painter, &copy, nullptr, true);
    if (pixmap.isNull())
        proxy()->drawItemText(painter, rect, alignment, item->palette, enabled, item->text,
                              enabled ? QPalette::ButtonText : QPalette::Text);
    else
        proxy()->drawItemPixmap(painter, rect, alignment, pixmap);
}

// Draws two nested corner marks in the lower right of the grip. An option that is not a size-grip
// option names no corner, so it is taken from the layout direction.
void StylePlain::drawSizeGrip(const QStyleOption* option, QPainter* painter, const QWidget* widget) const {
    Qt::Corner corner = option->direction == Qt::RightToLeft ? Qt::BottomLeftCorner : Qt::BottomRightCorner;
    if (const auto* grip = qstyleoption_cast<const QStyleOptionSizeGrip*>(option))
        corner = grip->corner;
    if (corner != Qt::BottomRightCorner) {
        // The base draws the other corners' diagonal lines on its own terms.
        QProxyStyle::drawControl(CE_SizeGrip, option, painter, widget);
        return;
    }
    const int u = unit;
    const QRect r = option->rect;
    const int s = std::min(r.width(), r.height());
    painter->save();
    // The marks are laid out from the square's corner, wherever the grip lies.
    painter->translate(r.topLeft());
    // The marks need a square, so the origin moves along the longer side until the square touches
    // the lower right corner: a grip of 20 by 16 is shifted by 4.
    if (r.width() >= r.height())
        painter->translate(r.width() - r.height(), 0);
    else
        painter->translate(0, r.height() - r.width());
    painter->setPen(pen(option->palette.color(QPalette::Disabled, QPalette::Shadow), u / 16));
    // For a side and a unit of 16, o is 14, l is 3 and o2 is 11. The outer mark runs from 0 to 14
    // along both edges, the inner one from 3 to 11.
    const int o = s - u / 8;
    painter->drawLine(o, o, o, 0);
    painter->drawLine(0, o, o, o);
    const int l = 3 * u / 16;
    const int o2 = o - l;
    painter->drawLine(o2, o2, o2, l);
    painter->drawLine(l, o2, o2, o2);
    painter->restore();
}

// A floating dock widget, or a widget that is no dock widget, gets the base's title; the flat
// title is for docked ones.
void StylePlain::drawDockTitle(const QStyleOption* option, QPainter* painter, const QWidget* widget) const {
    const auto* dock = qobject_cast<const QDockWidget*>(widget);
    if (!dock || dock->isWindow()) {
        QProxyStyle::drawControl(CE_DockWidgetTitle, option, painter, widget);
        return;
    }
    const auto* title = qstyleoption_cast<const QStyleOptionDockWidget*>(option);
    if (!title)
        return;
    painter->save();
    QRect r = option->rect;
    if (title->verticalTitleBar) {
        painter->translate(r.left() - 1, r.top() + r.width());
        painter->rotate(-90);
        painter->translate(-r.left() + 1, -r.top());
        r.setSize(r.size().transposed());
    }
    const QColor window = option->palette.color(QPalette::Window);
    painter->setBrush(window.darker(110));
    painter->setPen(window.darker(130));
    painter->drawRect(r.adjusted(0, 1, -1, -3));
    QRect room = option->rect.adjusted(0, 2, -1, -3);
    const int mw = proxy()->pixelMetric(PM_DockWidgetTitleMargin, option, widget);
    int width = room.width();
    // Reserves room for the buttons. With a width of 199, a close icon 10 wide and a margin of 2,
    // the button takes 10 + 2 + 4 = 16 and the closing margin 2, leaving 181. Without buttons a
    // second margin is taken off instead.
    if (title->closable)
        width -= proxy()->standardIcon(SP_TitleBarCloseButton, option, widget).actualSize(QSize(10, 10)).width() + mw + 4;
    if (title->floatable)
        width -= proxy()->standardIcon(SP_TitleBarMaxButton, option, widget).actualSize(QSize(10, 10)).width() + mw + 4;
    width -= mw;
    if (!title->closable && !title->floatable)
        width -= mw;
    if (!title->title.isEmpty()) {
        const int available = title->verticalTitleBar ? room.height() : width;
        // The text is drawn in a rectangle that does not leave out the buttons, so this shortening
        // is what limits its length. The lower bound of 0 covers titles narrower than their
        // buttons.
        const QString text = painter->fontMetrics().elidedText(title->title, Qt::ElideRight, std::max(0, available));
        const int d = painter->fontMetrics().descent();
        proxy()->drawItemText(painter, r.adjusted(d + 1, 1, -d - 1, -1), Qt::AlignLeft | Qt::AlignVCenter,
                              option->palette, option->state & State_Enabled, text, QPalette::WindowText);
    }
    painter->restore();
}

// Fills the finished share and moves the glow over it. The record list changes while painting,
// which is why the const is cast away here. Without a record, as for a bar that is not a
// QProgressBar, the fill is all that is drawn.
void StylePlain::drawProgressContents(const QStyleOption* option, QPainter* painter, const QWidget* widget) const {
    const auto* bar = qstyleoption_cast<const QStyleOptionProgressBar*>(option);
    if (!bar)
        return;
    const int u = unit;
    const bool indeterminate = bar->minimum == 0 && bar->maximum == 0;
    const bool vertical = !(bar->state & State_Horizontal);
    const bool inverted = bar->invertedAppearance;
    auto* self = const_cast<StylePlain*>(this);
    if (const auto* progress = qobject_cast<const QProgressBar*>(widget)) {
        const int value = progress->value();
        // A busy bar, or one between 0 and its maximum, glows; at 0 or at the maximum the glow is
        // stopped. An existing record is left alone, since a new start time on each painting would
        // hold the glow at its beginning.
        if (indeterminate || (value > 0 && value < progress->maximum())) {
            if (!widgetAnimation(widget)) {
                auto* record = new StyleAnimation;
                record->startTime = now();
                record->widget = const_cast<QWidget*>(widget);
                self->startAnimation(record);
            }
        } else {
            self->stopAnimation(widget);
        }
    }
    // True when the bar fills from the right: inverted in a left-to-right layout, or not inverted
    // in a right-to-left one.
    const bool reverse = bar->direction == Qt::LeftToRight ? inverted : !inverted;
    QRect chunk = bar->rect;
    if (!indeterminate) {
        // Progress below the minimum counts as none. The subtraction is done in 64 bits so that a
        // wide range cannot overflow, and the divisor is at least 1 for a range of zero. Progress
        // 50 of 0 to 200 gives 0.25, or 25 pixels of a width of 100.
        const qint64 p = std::max(bar->progress, bar->minimum) - qint64(bar->minimum);
        const double f = double(p) / std::max(1.0, double(bar->maximum) - double(bar->minimum));
        if (!vertical) {
            const int n = std::max(0, int(f * chunk.width()));
            chunk.setWidth(n);
            if (reverse)
                chunk = visualRect(Qt::RightToLeft, bar->rect, chunk);
        } else {
            const int n = std::max(0, int(f * chunk.height()));
            // Fills from the bottom when not inverted, where the glow enters.
            if (inverted)
                chunk = QRect(QPoint(chunk.left(), chunk.top()), QPoint(chunk.right(), chunk.top() + n - 1));
            else
                chunk = QRect(QPoint(chunk.left(), chunk.bottom() - n + 1), QPoint(chunk.right(), chunk.bottom()));
        }
        painter->fillRect(chunk.adjusted(1, 1, -1, -1), bar->palette.brush(QPalette::Highlight));
    }
    const StyleAnimation* record = widgetAnimation(widget);
    if (!record)
        return;
    const int g = 120 * u / 16;
    const int t = 14 * u / 16;
    const QSize glowSize = vertical ? QSize(t, g) : QSize(g, t);
    // Size alone is enough for a key, as the colours are fixed; upright and level bars swap the
    // two numbers and so get separate pictures.
    const QString key = QStringLiteral("progress-%1-%2").arg(glowSize.width()).arg(glowSize.height());
    QPixmap glow;
    if (!QPixmapCache::find(key, &glow)) {
        QImage image(glowSize, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        // The gradient runs along the bar, from clear at both ends to its strongest white in the
        // middle.
        QLinearGradient gradient(0, 0, vertical ? 0 : image.width(), vertical ? image.height() : 0);
        const std::pair<qreal, int> stops[] = {{0, 0},     {0.25, 55},  {0.4, 110}, {0.5, 220},
                                               {0.6, 110}, {0.75, 55},  {1, 0}};
        for (const auto& [at, alpha] : stops)
            gradient.setColorAt(at, QColor(255, 255, 255, alpha));
        QPainter imagePainter(&image);
        imagePainter.fillRect(image.rect(), gradient);
        imagePainter.end();
        glow = QPixmap::fromImage(image);
        QPixmapCache::insert(key, glow);
    }
    // The offset is taken before a finished sweep may drop the record, which
    // is not read again afterwards.
    const qint64 current = now();
    // One pixel for each 4 milliseconds: a sweep begun 400 milliseconds ago has moved 100 pixels.
    const int offset = int((current - record->startTime) / 4);
    const int length = vertical ? chunk.height() : chunk.width();
    // With a length of 300 and g = 120 a sweep ends once the offset passes 540, after a little
    // over 2 seconds. A glow moving left to right has left the bar at 420, so the rest is a pause
    // before the next one.
    if (length + 2 * g < offset) {
        // Unfinished progress sends the same record round again. Otherwise the record is dropped,
        // and a bar that is still busy gets a new one at its next painting.
        if (bar->progress < bar->maximum)
            const_cast<StyleAnimation*>(record)->startTime = current;
        else
            self->stopAnimation(widget);
    }
    record = nullptr;
    painter->save();
    // Keeps the glow on the filled part; on a busy bar, where no share is known, that is the whole
    // rectangle.
    painter->setClipRect(chunk);
    QRect glowRect;
    if (!vertical) {
        glowRect = QRect(chunk.left() + offset - g, chunk.top(), g, chunk.height());
        if (reverse)
            glowRect = visualRect(Qt::RightToLeft, bar->rect, glowRect);
    } else {
        // When filling upwards the glow starts a full g below the bottom edge. With the bottom at
        // 99 and g = 120 its top is at 219 for offset 0 and reaches row 99 at offset 120, so the
        // upward sweep needs the whole length + 2 * g.
        const int top = inverted ? chunk.top() + offset - g : chunk.bottom() + g - offset;
        glowRect = QRect(chunk.left(), top, chunk.width(), g);
    }
    painter->drawPixmap(glowRect, glow);
    painter->restore();
}

// Draws the rounded tabs from flat fills and single lines. Unselected tabs are made smaller than
// their rectangle, so the selected one stands out, and lines between neighbours depend on which of
// them is selected.
void StylePlain::drawTabShape(const QStyleOption* option, QPainter* painter, const QWidget* widget) const {
    const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(option);
    if (!tab)
        return;
    const QTabBar::Shape shape = tab->shape;
    if (shape != QTabBar::RoundedNorth && shape != QTabBar::RoundedSouth && shape != QTabBar::RoundedWest &&
        shape != QTabBar::RoundedEast) {
        // The base hands the triangular tabs on to the common style.
        QProxyStyle::drawControl(CE_TabBarTabShape, option, painter, widget);
        return;
    }
    const int u = unit;
    const QPalette& palette = tab->palette;
    const bool horizontal = shape == QTabBar::RoundedNorth || shape == QTabBar::RoundedSouth;
    const bool rtlHorizontal = horizontal && tab->direction == Qt::RightToLeft;
    QStyleOptionTab::TabPosition position = tab->position;
    QStyleOptionTab::SelectedPosition selectedPosition = tab->selectedPosition;
    // Turns the positions into what is seen on screen, so the code below can think in left and
    // right: the first tab of a right-to-left bar lies at the right end and is treated as the
    // last.
    if (rtlHorizontal) {
        if (position == QStyleOptionTab::Beginning)
            position = QStyleOptionTab::End;
        else if (position == QStyleOptionTab::End)
            position = QStyleOptionTab::Beginning;
        if (selectedPosition == QStyleOptionTab::NextIsSelected)
            selectedPosition = QStyleOptionTab::PreviousIsSelected;
        else if (selectedPosition == QStyleOptionTab::PreviousIsSelected)
            selectedPosition = QStyleOptionTab::NextIsSelected;
    }
    const bool selected = tab->state & State_Selected;
    const bool firstTab = position == QStyleOptionTab::Beginning;
    const bool lastTab = position == QStyleOptionTab::End;
    const bool onlyOne = position == QStyleOptionTab::OnlyOneTab;
    const bool previousSelected = selectedPosition == QStyleOptionTab::PreviousIsSelected;
    const bool nextSelected = selectedPosition == QStyleOptionTab::NextIsSelected;
    const int alignment = proxy()->styleHint(SH_TabBar_Alignment, tab, widget);
    bool leftAligned = alignment == Qt::AlignLeft;
    bool rightAligned = alignment == Qt::AlignRight;
    if (rtlHorizontal)
        std::swap(leftAligned, rightAligned);
    int bt = proxy()->pixelMetric(PM_TabBarBaseOverlap, tab, widget);
    if (selected)
        bt /= 2;
    int x1 = tab->rect.left(), y1 = tab->rect.top(), x2 = tab->rect.right(), y2 = tab->rect.bottom();
    const QColor window = palette.color(QPalette::Window);
    const QColor shadow = palette.color(QPalette::Shadow);
    auto fill = [&](int l, int t, int r, int b, const QColor& color) {
        painter->fillRect(QRect(QPoint(l, t), QPoint(r, b)), color);
    };
    const QPen saved = painter->pen();
    // How far the side lines stop short of the edge next to the pages. A selected tab at the
    // aligned end of the bar runs its line all the way; elsewhere it stops bt before.
    const int e = selected && (firstTab || onlyOne) && leftAligned ? 0 : bt;
    const int e2 = selected && (lastTab || onlyOne) && rightAligned ? 0 : bt;
    // A tab leaves out the side line towards a selected neighbour, which draws that edge itself.
    // Tabs at an end and the selected tab draw theirs regardless.
    const bool leftEdge = firstTab || selected || onlyOne || !previousSelected;
    const bool rightEdge = lastTab || selected || onlyOne || !nextSelected;
    if (shape == QTabBar::RoundedNorth) {
        // An unselected tab starts 2 rows lower, and the outer ends of the row are pulled in by
        // the overlap.
        if (!selected) {
            y1 += 2;
            if (firstTab || onlyOne)
                x1 += bt;
            if (lastTab || onlyOne)
                x2 -= bt;
        }
        fill(x1 + 1, y1 + 1, x2 - 1, y2 - 2, window);
        // The selected tab also fills the two rows next to the page, so no gap shows between them.
        if (selected)
            fill(x1, y2 - 1, x2 - 1, y2, window);
        if (hovered(tab->state))
            fill(x1 + 1, y1 + 1, x2 - 2, y2 - 3, tint(palette));
        painter->setPen(shadow);
        if (leftEdge)
            painter->drawLine(x1, y1 + 2, x1, y2 - e);
        painter->drawLine(previousSelected ? x1 : x1 + 2, y1, nextSelected ? x2 : x2 - 2, y1);
        if (rightEdge)
            painter->drawLine(x2 - 1, y1 + 2, x2 - 1, y2 - e2);
    } else if (shape == QTabBar::RoundedSouth) {
        // The upside-down counterpart of the branch above: the bottom edge is raised, by 3 pixels
        // for a unit of 16, and the rows joining the page are at the top. Here a selected tab
        // takes no hover tint.
        if (!selected) {
            y2 -= 3 * u / 16;
            if (firstTab)
                x1 += bt;
            if (lastTab)
                x2 -= bt;
        }
        fill(x1 + 1, y1 + 2, x2 - 1, y2, window);
        if (selected)
            fill(x1, y1, x2 - 2, y1 + 1, window);
        if (!selected && hovered(tab->state))
            fill(previousSelected ? x1 - 1 : x1 + 1, y1 + 2, nextSelected ? x2 : x2 - 2, y2 - 1, tint(palette));
        painter->setPen(shadow);
        if (leftEdge)
            painter->drawLine(x1, y2 - 1, x1, y1 + e);
        painter->drawLine(previousSelected ? x1 - 1 : x1 + 1, y2 - 1, nextSelected ? x2 : x2 - 2, y2 - 1);
        if (rightEdge)
            painter->drawLine(x2 - 1, y2 - 1, x2 - 1, y1 + e2);
    } else {
        // West and East keep the classic three-colour bevel and no hover tint.
        const bool west = shape == QTabBar::RoundedWest;
        // Here the bar runs downwards, so the tab is narrowed on its outer side and the first and
        // last are pulled in at top and bottom.
        if (!selected) {
            if (west)
                x1 += 2;
            else
                x2 -= 2;
            if (firstTab)
                y1 += bt;
            if (lastTab)
                y2 -= bt;
        }
        if (west) {
            fill(x1 + 1, y1 + 1, x2 - 2, y2 - 1, window);
            if (selected)
                fill(x2 - 1, y1, x2, y2, window);
        } else {
            fill(x1 + 2, y1 + 1, x2, y2 - 1, window);
            if (selected)
                fill(x1, y1, x1 + 1, y2, window);
        }
        const QColor light = palette.color(QPalette::Light);
        const QColor dark = palette.color(QPalette::Dark);
        // Light falls from the upper left: on a West tab the top and the outer side are Light, the
        // bottom is Shadow with a Dark line inside it. Single points close the corners, and an
        // unselected tab's lines stop 2 pixels short of the page.
        if (west) {
            painter->setPen(light);
            painter->drawLine(x1 + 2, y1, x2 - (selected ? 0 : 2), y1);  // top
            painter->drawLine(x1, y1 + 2, x1, y2 - 2);                    // left
            painter->drawPoint(x1 + 1, y1 + 1);
            painter->setPen(shadow);
            painter->drawLine(x1 + 2, y2, x2 - (selected ? 0 : 2), y2);  // bottom
            painter->drawPoint(x1 + 1, y2 - 1);
            painter->setPen(dark);
            painter->drawLine(x1 + 2, y2 - 1, x2 - (selected ? 0 : 2), y2 - 1);
        } else {
            painter->setPen(light);
            painter->drawLine(x1 + (selected ? 0 : 2), y1, x2 - 2, y1);  // top
            painter->drawPoint(x2 - 1, y1 + 1);
            // On an East tab the outer side faces away from the light, so it takes Shadow and Dark
            // like the bottom.
            painter->setPen(shadow);
            painter->drawLine(x2, y1 + 2, x2, y2 - 2);                    // right
            painter->drawLine(x1 + (selected ? 0 : 2), y2, x2 - 2, y2);  // bottom
            painter->drawPoint(x2 - 1, y2 - 1);
            painter->setPen(dark);
            painter->drawLine(x2 - 1, y1 + 2, x2 - 1, y2 - 2);
            painter->drawLine(x1 + (selected ? 0 : 2), y2 - 1, x2 - 2, y2 - 1);
        }
    }
    painter->setPen(saved);
}
