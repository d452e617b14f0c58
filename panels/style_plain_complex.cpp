// The style's complex controls: spin boxes, combo boxes, scroll bars,
// sliders and tool buttons.
#include <QPainter>
#include <QStyleOption>

#include "panels/style_plain.h"
#include "panels/style_plain_support.h"

using namespace style_plain;

// Paints the composite controls, with one painter for each kind handled here and the base style
// for the rest. A painter casts the option to its own type and returns without drawing when the
// cast fails. It then takes the parts named in subControls, asks proxy() for their rectangles so
// that a style laid over this one can move them, and finds the pressed part through
// activeSubControls. Order matters throughout: opaque fills go under translucent tints, and a
// later part covers what an earlier one left on shared pixels.
void StylePlain::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                    const QWidget* widget) const {
    // Nothing to draw from, or nothing to draw on.
    if (!option || !painter)
        return;
    switch (control) {
    case CC_SpinBox:
        drawSpinBox(option, painter, widget);
        return;
    case CC_ComboBox:
        drawComboBox(option, painter, widget);
        return;
    case CC_ScrollBar:
        drawScrollBar(option, painter, widget);
        return;
    case CC_Slider:
        drawSlider(option, painter, widget);
        return;
    case CC_ToolButton:
        drawToolButton(option, painter, widget);
        return;
    default:
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
}

// The outlines of neighbouring parts can share pixels, so the painting order decides which colour
// shows: frame, up step, down step, and last the pressed outline of the up step. The pen changes
// several times on the way and is restored at the end.
void StylePlain::drawSpinBox(const QStyleOptionComplex* option, QPainter* painter, const QWidget* widget) const {
    const auto* spin = qstyleoption_cast<const QStyleOptionSpinBox*>(option);
    if (!spin)
        return;
    const int u = unit;
    const QPalette& palette = spin->palette;
    const State state = spin->state;
    const QRect o = spin->rect;
    const QPen saved = painter->pen();
    painter->setPen(palette.color(QPalette::Shadow));
    if ((spin->subControls & SC_SpinBoxFrame) && spin->frame)
        painter->drawRect(QRect(o.topLeft(), QPoint(o.right() + 1, o.bottom() - 1)));
    // The arrows follow the control's enabled state only, never a disabled step.
    QStyleOptionSpinBox arrows = *spin;
    arrows.state = state & State_Enabled;
    const bool pressed = (state & State_Sunken) && (state & State_Enabled);
    QRect up;
    if (spin->subControls & SC_SpinBoxUp) {
        up = proxy()->subControlRect(CC_SpinBox, spin, SC_SpinBoxUp, widget);
        if (hovered(state) && (spin->activeSubControls & SC_SpinBoxUp))
            painter->fillRect(up.adjusted(1, 0, 0, 0), tint(palette));
        painter->drawRect(up.adjusted(0, -1, 0, 0));
        arrows.rect = up.adjusted(u / 8, 0, 0, 0);
        proxy()->drawPrimitive(PE_IndicatorArrowUp, &arrows, painter, widget);
    }
    if (spin->subControls & SC_SpinBoxDown) {
        const QRect down = proxy()->subControlRect(CC_SpinBox, spin, SC_SpinBoxDown, widget);
        const bool active = spin->activeSubControls & SC_SpinBoxDown;
        if (hovered(state) && active)
            painter->fillRect(down.adjusted(0, 0, 0, 1), tint(palette));
        painter->setPen(palette.color(pressed && active ? QPalette::Highlight : QPalette::Shadow));
        painter->drawRect(down.adjusted(0, 0, 0, 1));
        // Top and bottom move by the same u / 16, so the arrow's rectangle shifts down without
        // changing its height; for a unit of 16 that is 1 pixel.
        arrows.rect = down.adjusted(u / 8, u / 16, 0, u / 16);
        proxy()->drawPrimitive(PE_IndicatorArrowDown, &arrows, painter, widget);
    }
    // Repeats the up step's outline in Highlight once the down step is done. Where the steps
    // adjoin, the lower line of one and the upper line of the other fall on the same row, and
    // drawn earlier it would be covered in Shadow. The test on subControls is needed because up
    // stays a null rectangle when that step was not asked for.
    if (pressed && (spin->subControls & SC_SpinBoxUp) && (spin->activeSubControls & SC_SpinBoxUp)) {
        painter->setPen(palette.color(QPalette::Highlight));
        painter->drawRect(up.adjusted(0, -1, 0, 0));
    }
    painter->setPen(saved);
}

void StylePlain::drawComboBox(const QStyleOptionComplex* option, QPainter* painter, const QWidget* widget) const {
    const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option);
    if (!combo)
        return;
    const int u = unit;
    if (combo->subControls & SC_ComboBoxFrame) {
        const QRect r = combo->rect.adjusted(-1, -1, 1, 1);
        drawButtonPanel(painter, combo, &r, false);
    }
    if (combo->subControls & SC_ComboBoxArrow) {
        const QRect r = proxy()->subControlRect(CC_ComboBox, combo, SC_ComboBoxArrow, widget);
        const QPen saved = painter->pen();
        painter->setPen(combo->palette.color(QPalette::Shadow));
        painter->drawLine(r.topLeft(), r.bottomLeft());
        painter->setPen(saved);
        QStyleOptionComboBox copy = *combo;
        // The inset is rounded down: 3 pixels for a unit of 16, 4 for a unit of 24. Reducing the
        // state to State_Enabled keeps the combo box's hover and press out of the arrow.
        const int m = 3 * u / 16;
        copy.rect = r.adjusted(m, m, -m, -m);
        copy.state = combo->state & State_Enabled;
        proxy()->drawPrimitive(PE_IndicatorArrowDown, &copy, painter, widget);
    }
}

// Paints the two line buttons, then the pages, then the handle. The slider part is filled with
// Button before the handle is drawn inside it, because the handle's colour is translucent and
// blends with what lies below.
void StylePlain::drawScrollBar(const QStyleOptionComplex* option, QPainter* painter, const QWidget* widget) const {
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (!bar)
        return;
    const int u = unit;
    const QPalette& palette = bar->palette;
    const State state = bar->state;
    const QBrush button = palette.brush(QPalette::Button);
    const QColor scrollTint = scaledAlpha(palette.color(QPalette::Highlight), 0.25);
    const bool horizontal = bar->orientation == Qt::Horizontal;
    const bool hasRange = bar->maximum != bar->minimum;
    const QPen saved = painter->pen();
    // A stroked rectangle reaches one pixel beyond its size at the right and bottom, so the -1
    // keeps the outline inside its part, out of reach of the fill of the next part. The pen is
    // restored at once for the parts that follow.
    auto pressedOutline = [&](const QRect& r) {
        painter->setPen(palette.color(QPalette::Highlight));
        painter->drawRect(r.adjusted(0, 0, -1, -1));
        painter->setPen(saved);
    };
    for (SubControl line : {SC_ScrollBarAddLine, SC_ScrollBarSubLine}) {
        if (!(bar->subControls & line))
            continue;
        const QRect r = proxy()->subControlRect(CC_ScrollBar, bar, line, widget);
        const bool active = bar->activeSubControls & line;
        painter->fillRect(r, button);
        if (hasRange && active && hovered(state))
            painter->fillRect(r, scrollTint);
        if ((state & State_Sunken) && active)
            pressedOutline(r);
        QStyleOptionSlider copy = *bar;
        copy.rect = r.adjusted(u / 8, u / 8, -u / 16, -u / 16);
        copy.state = state & State_Enabled;
        PrimitiveElement arrow;
        if (line == SC_ScrollBarAddLine)
            arrow = horizontal ? PE_IndicatorArrowRight : PE_IndicatorArrowDown;
        else
            arrow = horizontal ? PE_IndicatorArrowLeft : PE_IndicatorArrowUp;
        proxy()->drawPrimitive(arrow, &copy, painter, widget);
    }
    // With minimum equal to maximum there is nothing to scroll: handle and pages are joined into
    // one rectangle and filled plainly, whatever subControls asks for, and the rest is skipped.
    if (!hasRange) {
        const QRect track = proxy()->subControlRect(CC_ScrollBar, bar, SC_ScrollBarSlider, widget) |
                            proxy()->subControlRect(CC_ScrollBar, bar, SC_ScrollBarSubPage, widget) |
                            proxy()->subControlRect(CC_ScrollBar, bar, SC_ScrollBarAddPage, widget);
        painter->fillRect(track, button);
        return;
    }
    for (SubControl page : {SC_ScrollBarSubPage, SC_ScrollBarAddPage}) {
        if (!(bar->subControls & page))
            continue;
        const QRect r = proxy()->subControlRect(CC_ScrollBar, bar, page, widget);
        const bool active = bar->activeSubControls & page;
        painter->fillRect(r, button);
        if (active && hovered(state))
            painter->fillRect(r, scrollTint);
        if ((state & State_Sunken) && active)
            pressedOutline(r);
    }
    if (bar->subControls & SC_ScrollBarSlider) {
        const QRect r = proxy()->subControlRect(CC_ScrollBar, bar, SC_ScrollBarSlider, widget);
        painter->fillRect(r, button);
        const int m = 3 * u / 16;
        const QRect handle = r.adjusted(m, m, -m, -m);
        // Hover is read from the state of the whole bar and not from activeSubControls, unlike the
        // tints of the pages and line buttons.
        painter->fillRect(handle, withAlpha(palette.color(QPalette::ButtonText), hovered(state) ? 0.8 : 0.5));
        if ((state & State_Sunken) && (bar->activeSubControls & SC_ScrollBarSlider)) {
            painter->setPen(pen(palette.color(QPalette::Highlight), u / 16));
            painter->drawRect(handle.adjusted(0, 0, -1, -1));
            painter->setPen(saved);
        }
    }
}

void StylePlain::drawSlider(const QStyleOptionComplex* option, QPainter* painter, const QWidget* widget) const {
    const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (!slider)
        return;
    const int u = unit;
    const QPalette& palette = slider->palette;
    const State state = slider->state;
    const QRect o = slider->rect;
    const QPen saved = painter->pen();
    if (slider->subControls & SC_SliderGroove) {
        const QRect g = proxy()->subControlRect(CC_Slider, slider, SC_SliderGroove, widget);
        QRect groove;
        if (slider->orientation == Qt::Horizontal) {
            // The groove takes its centre line from the sub-control but its length from the
            // option's rectangle. With a unit of 16 and a sub-control on rows 0 to 23, top is 23 /
            // 2 - 2 = 9 and the groove covers rows 9 to 12.
            const int top = (g.top() + g.bottom()) / 2 - u / 8;
            groove = QRect(QPoint(o.left(), top), QPoint(o.right(), top + u / 4 - 1));
        } else {
            const int left = (g.left() + g.right()) / 2 - u / 8;
            groove = QRect(QPoint(left, o.top()), QPoint(left + u / 4 - 1, o.bottom()));
        }
        painter->setPen(palette.color(QPalette::Shadow));
        painter->drawRect(groove.adjusted(0, 1, -1, 0));
        painter->setPen(saved);
    }
    if (slider->subControls & SC_SliderHandle) {
        const QRect h = proxy()->subControlRect(CC_Slider, slider, SC_SliderHandle, widget);
        const int across = u / 16 + u / 8;
        const QRect handle = h.adjusted(u / 8, across, -u / 8, -across);
        if (hovered(state)) {
            // The Button fill hides the groove, which would otherwise show through the 0.8 opacity
            // of the next fill.
            painter->fillRect(handle, palette.brush(QPalette::Button));
            painter->fillRect(handle, withAlpha(palette.color(QPalette::ButtonText), 0.8));
        } else {
            painter->fillRect(handle, palette.color(QPalette::Shadow));
        }
        if (state & State_Sunken) {
            painter->setPen(pen(palette.color(QPalette::Highlight), u / 16));
            painter->drawRect(handle.adjusted(-1, -1, 0, 0));
            painter->setPen(saved);
        }
    }
    if (state & State_HasFocus) {
        QStyleOptionFocusRect focus;
        focus.QStyleOption::operator=(*slider);
        focus.rect = proxy()->subElementRect(SE_SliderFocusRect, slider, widget);
        proxy()->drawPrimitive(PE_FrameFocusRect, &focus, painter, widget);
    }
}

// Splits the button into a main part and a menu part with a state for each, bf and mf, and draws
// panel, focus frame, label and menu part from these.
void StylePlain::drawToolButton(const QStyleOptionComplex* option, QPainter* painter, const QWidget* widget) const {
    const auto* tool = qstyleoption_cast<const QStyleOptionToolButton*>(option);
    if (!tool)
        return;
    const State state = tool->state;
    const QRect button = proxy()->subControlRect(CC_ToolButton, tool, SC_ToolButton, widget);
    QRect menu = proxy()->subControlRect(CC_ToolButton, tool, SC_ToolButtonMenu, widget);
    const bool autoRaise = state & State_AutoRaise;
    const bool menuPopup = tool->features & QStyleOptionToolButton::MenuButtonPopup;
    // Both parts start unpressed and the press is then given out again. Pressing the main part
    // sinks both; pressing the menu part sinks mf alone and marks bf as hovered. A press with
    // neither part active sinks nothing.
    State bf = state & ~State_Sunken;
    State mf = state & ~State_Sunken;
    if (autoRaise && !hovered(state))
        bf &= ~State_Raised;
    if (state & State_Sunken) {
        if (tool->activeSubControls & SC_ToolButton) {
            bf |= State_Sunken;
            mf |= State_Sunken | State_MouseOver;
        } else if (tool->activeSubControls & SC_ToolButtonMenu) {
            bf |= State_MouseOver;
            mf |= State_Sunken;
        }
    }
    QStyleOption plain(0);
    plain.palette = tool->palette;
    plain.rect = tool->rect;
    plain.state = bf;
    plain.direction = tool->direction;
    plain.fontMetrics = tool->fontMetrics;
    if ((tool->subControls & SC_ToolButton) && ((state & (State_Sunken | State_On | State_Raised)) || !autoRaise)) {
        if (!(autoRaise && menuPopup))
            proxy()->drawPrimitive(autoRaise ? PE_PanelButtonTool : PE_PanelButtonBevel, &plain, painter, widget);
    }
    if (state & State_HasFocus) {
        QStyleOptionFocusRect focus;
        focus.QStyleOption::operator=(*tool);
        focus.rect = tool->rect.adjusted(3, 3, -3, -3);
        if (menuPopup)
            focus.rect.adjust(0, 0, -proxy()->pixelMetric(PM_MenuButtonIndicator, tool, widget), 0);
        proxy()->drawPrimitive(PE_FrameFocusRect, &focus, painter, widget);
    }
    QStyleOptionToolButton label = *tool;
    // The label of a button that is not auto-raise is drawn as unpressed, so the press shows in
    // the bevel.
    label.state = autoRaise ? bf : (bf & ~State_Sunken);
    label.rect = button.adjusted(2, 2, -2, -2);
    proxy()->drawControl(CE_ToolButtonLabel, &label, painter, widget);
    if (tool->subControls & SC_ToolButtonMenu) {
        plain.rect = menu;
        plain.state = mf;
        if (autoRaise) {
            proxy()->drawPrimitive(PE_IndicatorButtonDropDown, &plain, painter, widget);
        } else {
            menu.adjust(-2, 0, 0, 0);
            // The two differ when the menu part alone is pressed. The bevel is then drawn again
            // with mf over the button's full rectangle but clipped to the menu part, so its outer
            // edges fall where the first bevel's did.
            if ((bf & State_Sunken) != (mf & State_Sunken)) {
                painter->save();
                painter->setClipRect(menu);
                plain.rect = tool->rect;
                proxy()->drawPrimitive(PE_PanelButtonBevel, &plain, painter, nullptr);
                painter->restore();
            }
            painter->save();
            painter->setPen(tool->palette.color(QPalette::Dark));
            painter->drawLine(menu.left(), menu.top() + 3, menu.left(), menu.bottom() - 3);
            painter->setPen(tool->palette.color(QPalette::Light));
            painter->drawLine(menu.left() - 1, menu.top() + 3, menu.left() - 1, menu.bottom() - 3);
            plain.rect = menu.adjusted(2, 3, -2, -1);
            proxy()->drawPrimitive(PE_IndicatorArrowDown, &plain, painter, widget);
            painter->restore();
        }
    } else if (tool->features & QStyleOptionToolButton::HasMenu) {
        const int m = proxy()->pixelMetric(PM_MenuButtonIndicator, tool, widget);
        QStyleOptionToolButton arrow = *tool;
        // Reached when the button has a menu but no separate menu part: a small arrow goes into
        // the lower right corner. For a 32 by 32 button at the origin and m = 12 the rectangle
        // starts at x = 31 + 4 - 12 = 23 and y = 32 - 12 + 4 = 24 and measures 7 by 7.
        arrow.rect = QRect(tool->rect.right() + 4 - m, tool->rect.height() - m + 4, m - 5, m - 5);
        proxy()->drawPrimitive(PE_IndicatorArrowDown, &arrow, painter, widget);
    }
}
