// The style object: its unit, metrics, hints, content sizes and sub-rectangles,
// how it prepares widgets and palettes, the glow animations with their timer,
// and the two drawing routines the element drawing shares.
#include "panels/style_plain.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QCommandLinkButton>
#include <QCursor>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QIconEngine>
#include <QInputDialog>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPainter>
#include <QRubberBand>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTabBar>
#include <QTimerEvent>
#include <QToolButton>
#include <QToolTip>
#include <QTreeView>

#include <algorithm>

#include "panels/style_plain_support.h"

namespace {

// The widgets that show hover looks: the style needs MouseOver for them.
bool wantsHover(const QWidget* widget) {
    return qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QToolButton*>(widget) ||
           qobject_cast<const QTabBar*>(widget) || qobject_cast<const QComboBox*>(widget) ||
           qobject_cast<const QScrollBar*>(widget) || qobject_cast<const QSlider*>(widget) ||
           qobject_cast<const QHeaderView*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget) ||
           qobject_cast<const QSpinBox*>(widget) || widget->inherits("QWorkspaceChild") ||
           widget->inherits("Q3TitleBar");
}

// The popup of a combo box, a private frame whose parent is the combo.
bool isComboPopup(const QWidget* widget) {
    return widget->inherits("QComboBoxPrivateContainer") && qobject_cast<QComboBox*>(widget->parentWidget());
}

// The title-bar buttons of the docks, drawn in the WindowText colour of the
// palette in force when they are painted, so that they follow the colour
// theme as the dock's title beside them does (the base style's pictures are
// black, and vanish on the dark themes).
class TitleBarIconEngine : public QIconEngine {
public:
    explicit TitleBarIconEngine(bool close) : close(close) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        const QPalette palette = QGuiApplication::palette();
        const QColor colour = palette.color(mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active,
                                            QPalette::WindowText);
        // Whole pixels and no smoothing: a smoothed one-pixel diagonal reads
        // at half its colour. lo and hi are the outermost stroke centres.
        const int side = std::min(rect.width(), rect.height());
        // A 10-pixel square gives width 1, lo 1 and hi 8, which leaves a free pixel on each side.
        // Below 10 pixels the width stays 1.
        const int width = std::max(1, side / 10);
        const int lo = side / 10 + width / 2, hi = side - 1 - lo;
        const QPoint origin(rect.x() + (rect.width() - side) / 2, rect.y() + (rect.height() - side) / 2);
        painter->save();
        painter->translate(origin);
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->setPen(QPen(colour, width, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        painter->setBrush(Qt::NoBrush);
        if (close) {
            // Laid square by square, so that both strokes end alike.
            const int corner = lo - width / 2;
            for (int k = 0; k <= hi - lo; ++k) {
                painter->fillRect(corner + k, corner + k, width, width, colour);
                painter->fillRect(corner + hi - lo - k, corner + k, width, width, colour);
            }
        } else {
            // Two windows, the front one lower left: the float button.
            const int shift = (3 * (hi - lo) + 5) / 10;
            // With lo 1, hi 8 and shift 2 the front window covers 1 to 6 across and 3 to 8 down,
            // since drawRect reaches one pixel past the given size. The polyline starts and ends
            // on that outline, so the hidden part of the back window is not drawn.
            painter->drawRect(QRect(lo, lo + shift, hi - shift - lo, hi - lo - shift));
            painter->drawPolyline(
                QPolygon({QPoint(lo + shift, lo + shift), QPoint(lo + shift, lo), QPoint(hi, lo),
                          QPoint(hi, hi - shift), QPoint(hi - shift, hi - shift)}));
        }
        painter->restore();
    }
    // As large as the base style's pictures, which the title bar's layout
    // was made for.
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        return size.boundedTo(QSize(10, 10));
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap picture(size);
        // A new QPixmap has undefined contents, so it is cleared before the strokes are painted
        // over it.
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return picture;
    }
    QIconEngine* clone() const override { return new TitleBarIconEngine(close); }

private:
    bool close;
};

}  // namespace

namespace style_plain {

QDialogButtonBox* dialogButtonBox(const QWidget* widget) {
    if (qobject_cast<const QMessageBox*>(widget))
        return widget->findChild<QDialogButtonBox*>(QStringLiteral("qt_msgbox_buttonbox"));
    // The input dialog's button box has no name: it is the dialog's only one.
    if (qobject_cast<const QInputDialog*>(widget))
        return widget->findChild<QDialogButtonBox*>();
    return nullptr;
}

// Finds where the second column starts: the widest text before a tab among the sibling rows, plus
// two spaces. A widest part of 40 pixels and a 4-pixel space give 48. It returns -1 without a
// model or when no measured row holds a tab. Since it runs for an item's size hint, only the first
// 256 rows are measured; later ones do not widen the column.
int tabColumn(const QModelIndex& index, const QFontMetrics& metrics) {
    const QAbstractItemModel* model = index.model();
    if (!model)
        return -1;
    const int rows = std::min(model->rowCount(index.parent()), 256);
    int widest = -1;
    for (int row = 0; row < rows; ++row) {
        const QString text =
            model->index(row, index.column(), index.parent()).data(Qt::DisplayRole).toString();
        const qsizetype tab = text.indexOf(QLatin1Char('\t'));
        if (tab >= 0)
            widest = std::max(widest, metrics.horizontalAdvance(text.left(tab)));
    }
    return widest < 0 ? -1 : widest + 2 * metrics.horizontalAdvance(QLatin1Char(' '));
}

QPen pen(const QColor& color, qreal width) {
    return QPen(QBrush(color), width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

QColor withAlpha(QColor color, qreal alpha) {
    color.setAlphaF(float(alpha));
    return color;
}

QColor scaledAlpha(QColor color, qreal factor) {
    color.setAlphaF(float(color.alphaF() * factor));
    return color;
}

bool transformed(const QPainter* painter) {
    return painter->deviceTransform().type() > QTransform::TxTranslate ||
           painter->worldTransform().type() > QTransform::TxTranslate;
}

}  // namespace style_plain

using namespace style_plain;

// Two scales are set up here. unit is the small icon size and drives the measurements written in
// sixteenths; platformScale is taken from the base style alone, 1.5 for a 24-pixel icon, so a
// fixed unit does not change it. A positive fixedUnit also overrides the icon metrics in
// pixelMetric.
StylePlain::StylePlain(int fixedUnit) : QProxyStyle(QStyleFactory::create(QStringLiteral("Windows"))) {
    steadyClock.start();
    // The base style's small icon is 16 pixels at the platform's standard
    // resolution; its ratio to 16 is the platform's interface scale.
    const int baseSmallIcon = baseStyle()->pixelMetric(PM_SmallIconSize, nullptr, nullptr);
    platformScale = baseSmallIcon / 16.0;
    if (fixedUnit > 0) {
        fixedIconSize = fixedUnit;
        unit = fixedUnit;
    } else {
        unit = proxy()->pixelMetric(PM_SmallIconSize, nullptr, nullptr);
    }
}

StylePlain::~StylePlain() {
    animations.clear();
    animationTimer.stop();
}

// The divisions are whole-number ones, so sizes step rather than scale smoothly: unit 16 gives a
// spin box frame of 1, a slider of 22 and a menu frame of 3, unit 24 gives 1, 33 and 4. A unit
// below 16 makes the spin box frame 0.
int StylePlain::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    const int u = unit;
    switch (metric) {
    case PM_SpinBoxFrameWidth:
        return u / 16;
    case PM_ScrollBarSliderMin:
        return int(18 * platformScale);
    case PM_SliderThickness:
        return 22 * u / 16;
    case PM_MenuHMargin:
    case PM_MenuVMargin:
        return 0;
    case PM_MenuPanelWidth:
        return 3 * u / 16;
    case PM_DockWidgetTitleBarButtonMargin:
        return int(5 * platformScale);
    case PM_SmallIconSize:
    case PM_ButtonIconSize:
        if (fixedIconSize > 0)
            return fixedIconSize;
        break;
    default:
        break;
    }
    return QProxyStyle::pixelMetric(metric, option, widget);
}

// Colour hints travel as an int holding ARGB bits, with the alpha byte forced to opaque. Such a
// value is negative as an int, so receivers must read it as a QRgb. Without an option there is no
// palette to ask, and -1 is returned.
int StylePlain::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                          QStyleHintReturn* returnData) const {
    switch (hint) {
    case SH_GroupBox_TextLabelColor:
        if (!option)
            return -1;
        return int(option->palette.color(QPalette::Text).rgb() | 0xff000000u);
    case SH_Table_GridLineColor:
        if (!option)
            return -1;
        return int(option->palette.color(QPalette::Base).darker(118).rgb() | 0xff000000u);
    case SH_MessageBox_CenterButtons:
        return 0;
    default:
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
}

QSize StylePlain::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contentsSize,
                                   const QWidget* widget) const {
    const int u = unit;
    if (type == CT_MenuBarItem) {
        // At unit 16 an item grows by 16 across and 5 down. An item with an empty side keeps its
        // size, so padding does not give it room on the bar.
        if (contentsSize.width() > 0 && contentsSize.height() > 0)
            return QSize(contentsSize.width() + 5 * (3 * u / 16) + 1, contentsSize.height() + 5 * u / 16);
        return contentsSize;
    }
    QSize size = QProxyStyle::sizeFromContents(type, option, contentsSize, widget);
    switch (type) {
    case CT_ToolButton:
    case CT_ComboBox:
    case CT_LineEdit:
        return size + QSize(u / 8, u / 8);
    case CT_MenuItem: {
        // At unit 16 d is 22, which is added to the width and serves as the least height.
        // Separators keep the height the base style gave them.
        const int d = u + 2 * (3 * u / 16);
        size.rwidth() += d;
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        if (item && item->menuItemType != QStyleOptionMenuItem::Separator && d > size.height())
            size.setHeight(d);
        return size;
    }
    case CT_TabBarTab:
        return size + QSize(0, 5 * u / 16);
    case CT_SpinBox: {
        // Asking through proxy() instead of this object lets a style wrapped around this one
        // override the metric, as in the rectangle methods below.
        const int b = proxy()->pixelMetric(PM_SpinBoxFrameWidth, option, widget);
        return size - QSize(b, b);
    }
    case CT_TabWidget:
        return size + QSize(u / 4, u / 4);
    case CT_ItemViewItem: {
        // Room for a second column after a tab (drawn by CE_ItemViewItem).
        const auto* item = qstyleoption_cast<const QStyleOptionViewItem*>(option);
        const qsizetype tab = item ? item->text.indexOf(QLatin1Char('\t')) : -1;
        if (tab >= 0) {
            // The column is measured over the sibling rows, so rows with a short first part
            // reserve the same start. With column 48, a second part of 30 and margin 3 the row
            // needs 48 + 30 + 6 = 84 pixels; the base width stays if it is larger.
            const int column = tabColumn(item->index, item->fontMetrics);
            const int margin = proxy()->pixelMetric(PM_FocusFrameHMargin, option, widget) + 1;
            if (column >= 0)
                size.setWidth(std::max(
                    size.width(),
                    column + item->fontMetrics.horizontalAdvance(item->text.mid(tab + 1)) + 2 * margin));
        }
        return size + QSize(0, u / 8);
    }
    default:
        return size;
    }
}

QRect StylePlain::subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const {
    const int u = unit;
    switch (element) {
    case SE_PushButtonContents:
        if (qstyleoption_cast<const QStyleOptionButton*>(option)) {
            const int f = proxy()->pixelMetric(PM_DefaultFrameWidth, option, widget) + 3 * u / 16;
            return visualRect(option->direction, option->rect, option->rect.adjusted(f, f, -f, -f));
        }
        break;
    case SE_ProgressBarContents:
        return QProxyStyle::subElementRect(SE_ProgressBarGroove, option, widget);
    case SE_HeaderLabel:
        if (option) {
            const int m = proxy()->pixelMetric(PM_HeaderMargin, option, widget);
            QRect r = option->rect.adjusted(m, m, -m, -m);
            const auto* header = qstyleoption_cast<const QStyleOptionHeader*>(option);
            // In a header without State_Horizontal the label gives up height for the sort
            // indicator: with margin 4 and width 20 its bottom edge rises by 3 * 4 + 20 / 2 = 22
            // pixels.
            if (header && header->sortIndicator != QStyleOptionHeader::None &&
                !(option->state & State_Horizontal))
                r.setBottom(option->rect.bottom() - 3 * m - option->rect.width() / 2);
            return visualRect(option->direction, option->rect, r);
        }
        break;
    case SE_ItemViewItemDecoration:
        if (qstyleoption_cast<const QStyleOptionViewItem*>(option))
            return QProxyStyle::subElementRect(element, option, widget).adjusted(-2, 0, 2, 0);
        break;
    case SE_ItemViewItemFocusRect:
        if (const auto* item = qstyleoption_cast<const QStyleOptionViewItem*>(option)) {
            // The focus frame spans text and icon. Both parts come through proxy(), so the icon's
            // part includes the 2-pixel widening of the case above.
            QRect r = proxy()->subElementRect(SE_ItemViewItemText, option, widget);
            if (!item->icon.isNull())
                r = r.united(proxy()->subElementRect(SE_ItemViewItemDecoration, option, widget));
            return r.adjusted(1, 0, -1, 0);
        }
        break;
    default:
        break;
    }
    return QProxyStyle::subElementRect(element, option, widget);
}

QStyle::SubControl StylePlain::hitTestComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                                     const QPoint& position, const QWidget* widget) const {
    return QProxyStyle::hitTestComplexControl(control, option, position, widget);
}

// The base rectangle is computed first because it is the answer for a wrong option type, for
// sub-controls not listed and for other controls. Rectangles built here are laid out left to
// right, and visualRect mirrors them for right-to-left layouts.
QRect StylePlain::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl subControl,
                                 const QWidget* widget) const {
    const QRect r = QProxyStyle::subControlRect(control, option, subControl, widget);
    const int u = unit;
    if (control == CC_SpinBox) {
        const auto* spin = qstyleoption_cast<const QStyleOptionSpinBox*>(option);
        if (!spin)
            return r;
        const QRect o = spin->rect;
        const int w = o.width(), h = o.height();
        const int f = spin->frame ? proxy()->pixelMetric(PM_SpinBoxFrameWidth, spin, widget) : 0;
        // For an 80 by 24 box at unit 16 with frame 1, bh is 11, bw is min(17, 20) = 17 and bx is
        // 62; the up button starts at y 1, the down button at 12. The quarter-width limit leaves
        // room for the text but yields to the minimum of one unit: a 40-pixel box still gets
        // buttons 16 wide.
        const int bh = std::max(u / 2, h / 2 - f);
        const int bw = std::max(u, std::min(bh * 8 / 5, w / 4));
        const int bx = o.left() + w - f - bw;
        const bool none = spin->buttonSymbols == QAbstractSpinBox::NoButtons;
        QRect result;
        switch (subControl) {
        case SC_SpinBoxUp:
            result = none ? QRect() : QRect(bx, o.top() + f, bw, bh);
            break;
        case SC_SpinBoxDown:
            result = none ? QRect() : QRect(bx, o.top() + f + bh, bw, bh);
            break;
        case SC_SpinBoxEditField:
            result = none ? QRect(f, f, w - 2 * f, h - 2 * f) : QRect(QPoint(f, f), QPoint(bx - 1, h - f - 1));
            break;
        case SC_SpinBoxFrame:
            result = o;
            break;
        default:
            return r;
        }
        return visualRect(spin->direction, o, result);
    }
    if (control == CC_ComboBox) {
        const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option);
        if (!combo)
            return r;
        const QRect o = combo->rect;
        const int m = combo->frame ? 2 : 0;
        QRect result;
        switch (subControl) {
        case SC_ComboBoxFrame:
        case SC_ComboBoxListBoxPopup:
            result = o;
            break;
        case SC_ComboBoxEditField:
            // QRect's corner points are inclusive. In a framed combo at x 0, 100 wide, at unit 16,
            // the text runs from 2 to 80 and the arrow from 82 to 99, so one column stays free
            // between them.
            result = QRect(QPoint(o.left() + m, o.top() + m), QPoint(o.right() - u - 1 - m, o.bottom() - m));
            break;
        case SC_ComboBoxArrow:
            result = QRect(QPoint(o.right() - u - m + 1, o.top()), o.bottomRight());
            break;
        default:
            return r;
        }
        return visualRect(combo->direction, o, result);
    }
    if (control == CC_TitleBar) {
        const auto* title = qstyleoption_cast<const QStyleOptionTitleBar*>(option);
        if (!title)
            return r;
        const int height = title->rect.height();
        const int fw = proxy()->pixelMetric(PM_MdiSubWindowFrameWidth, title, widget);
        const Qt::WindowFlags flags = title->titleBarFlags;
        const bool sysMenu = flags & Qt::WindowSystemMenuHint;
        if (subControl == SC_TitleBarSysMenu && sysMenu) {
            const int k = height - 9;
            const int small = proxy()->pixelMetric(PM_SmallIconSize, title, widget);
            const QSize icon = title->icon.isNull() ? QSize(k, k) : title->icon.actualSize(QSize(small, small));
            const QRect result(fw + (k - icon.height()) / 2, 9 + (k - icon.width()) / 2, icon.width(),
                               icon.height());
            return visualRect(title->direction, title->rect, result);
        }
        if (subControl == SC_TitleBarLabel) {
            int left = fw, bottom = height + 1;
            // At unit 16 the label first loses 42 pixels at the right, then 34 for each of the
            // four hints below that is set. On a 400-pixel title bar with the minimize and
            // maximize hints it ends at 399 - 42 - 68 = 289.
            int right = title->rect.right() - title->rect.left() - 2 * u - 10;
            if (sysMenu) {
                left = height + fw - 8;
                bottom = height + 5;
            }
            for (Qt::WindowType hint : {Qt::WindowMinimizeButtonHint, Qt::WindowMaximizeButtonHint,
                                        Qt::WindowContextHelpButtonHint, Qt::WindowShadeButtonHint})
                if (flags & hint)
                    right -= 2 * u + 2;
            return visualRect(title->direction, title->rect, QRect(QPoint(left, 2), QPoint(right, bottom)));
        }
        return r;
    }
    return r;
}

// Attributes, margins and filters set here outlive the call, so a new one needs its counterpart in
// unpolish.
void StylePlain::polish(QWidget* widget) {
    QProxyStyle::polish(widget);
    if (!widget)
        return;
    const int u = unit;
    if (wantsHover(widget))
        widget->setAttribute(Qt::WA_Hover);
    if (qobject_cast<QRubberBand*>(widget))
        widget->setWindowOpacity(0.6);
    // eventFilter waits for the popup's Hide event, so the popup is watched and not the combo box.
    if (isComboPopup(widget))
        widget->installEventFilter(this);
    // A tab widget's pages propagate their background on their own in Qt 6:
    // the old contents-propagation attribute no longer exists.
    if (qobject_cast<QLineEdit*>(widget) || qobject_cast<QGroupBox*>(widget)) {
        widget->setAttribute(Qt::WA_Hover);
        return;
    }
    if (auto* link = qobject_cast<QCommandLinkButton*>(widget)) {
        QFont font = link->font();
        font.setFamily(QStringLiteral("Segoe UI"));
        link->setFont(font);
    } else if (widget->inherits("QTipLabel")) {
        // Tooltips take the application's palette in place of their own, both on this label and as
        // QToolTip's default for later ones.
        widget->setContentsMargins(3 * u / 16, 3 * u / 16, u / 4, 3 * u / 16);
        widget->setPalette(QApplication::palette());
        QToolTip::setPalette(QApplication::palette());
    } else if (qobject_cast<QMessageBox*>(widget) || qobject_cast<QInputDialog*>(widget)) {
        widget->setAttribute(Qt::WA_StyledBackground);
        if (QDialogButtonBox* box = dialogButtonBox(widget))
            box->setContentsMargins(0, 9, 0, 0);
    } else if (auto* parentView = qobject_cast<QAbstractItemView*>(widget->parentWidget())) {
        if ((qobject_cast<QTreeView*>(parentView) || qobject_cast<QListView*>(parentView)) &&
            parentView->viewport() == widget)
            widget->setAttribute(Qt::WA_Hover);
    }
}

void StylePlain::unpolish(QWidget* widget) {
    QProxyStyle::unpolish(widget);
    if (!widget)
        return;
    // An animation record left behind would keep the timer updating a widget that the style no
    // longer draws.
    stopAnimation(widget);
    if (isComboPopup(widget))
        widget->removeEventFilter(this);
    if (qobject_cast<QLineEdit*>(widget) || qobject_cast<QGroupBox*>(widget))
        widget->setAttribute(Qt::WA_Hover, false);
    if (qobject_cast<QMessageBox*>(widget) || qobject_cast<QInputDialog*>(widget)) {
        widget->setAttribute(Qt::WA_StyledBackground, false);
        if (QDialogButtonBox* box = dialogButtonBox(widget))
            box->setContentsMargins(0, 0, 0, 0);
    }
    if (auto* tree = qobject_cast<QTreeView*>(widget->parentWidget()); tree && tree->viewport() == widget)
        widget->setAttribute(Qt::WA_Hover, false);
    if (auto* link = qobject_cast<QCommandLinkButton*>(widget)) {
        QFont font = link->font();
        // The family goes back to what the application sets for command link buttons, not to the
        // value before polish, which is not stored.
        font.setFamily(QApplication::font("QCommandLinkButton").family());
        link->setFont(font);
    }
    if (wantsHover(widget))
        widget->setAttribute(Qt::WA_Hover, false);
}

void StylePlain::polish(QApplication* application) { QProxyStyle::polish(application); }

void StylePlain::unpolish(QApplication* application) { QProxyStyle::unpolish(application); }

void StylePlain::polish(QPalette& palette) {
    QProxyStyle::polish(palette);
    // The alternate row colour is derived from Base, so it follows whatever palette comes in. The
    // one colour, taken from the palette's current group, is written to all colour groups.
    palette.setBrush(QPalette::All, QPalette::AlternateBase, QBrush(palette.color(QPalette::Base).darker(104)));
}

// Skips the Windows base style and takes QStyle's own generic palette;
// QProxyStyle::standardPalette would ask the base style.
QPalette StylePlain::standardPalette() const { return QStyle::standardPalette(); }

QPixmap StylePlain::standardPixmap(StandardPixmap pixmap, const QStyleOption* option, const QWidget* widget) const {
    return QProxyStyle::standardPixmap(pixmap, option, widget);
}

// The QIcon takes ownership of the engine it is given. Qt's dock widgets ask for the normal-button
// picture for their float button, which is why that case draws the two windows.
QIcon StylePlain::standardIcon(StandardPixmap icon, const QStyleOption* option, const QWidget* widget) const {
    switch (icon) {
    case SP_TitleBarCloseButton:
    case SP_DockWidgetCloseButton:
        return QIcon(new TitleBarIconEngine(true));
    case SP_TitleBarNormalButton:
        return QIcon(new TitleBarIconEngine(false));
    default:
        return QProxyStyle::standardIcon(icon, option, widget);
    }
}

bool StylePlain::eventFilter(QObject* watched, QEvent* event) {
    // A combo box whose popup closes away from it gets no Leave event, and
    // would keep its hover look until the pointer crossed it again.
    if (event->type() == QEvent::Hide && watched->isWidgetType()) {
        auto* popup = static_cast<QWidget*>(watched);
        if (isComboPopup(popup)) {
            QWidget* combo = popup->parentWidget();
            // underMouse() can still be true after the popup closes. Only a cursor position
            // outside the combo clears it, so a combo the pointer rests on keeps its look. The
            // event is passed on in either case.
            if (combo->underMouse() && !combo->rect().contains(combo->mapFromGlobal(QCursor::pos()))) {
                combo->setAttribute(Qt::WA_UnderMouse, false);
                combo->update();
            }
        }
    }
    return QProxyStyle::eventFilter(watched, event);
}

// Animations

void StylePlain::setClock(std::function<qint64()> newClock) { clock = std::move(newClock); }

qint64 StylePlain::now() const { return clock ? clock() : steadyClock.elapsed(); }

// The records stay owned by animations. The pointer is good only until startAnimation,
// stopAnimation or a tick removes the record, so it should not be kept.
StyleAnimation* StylePlain::widgetAnimation(const QWidget* widget) const {
    if (!widget)
        return nullptr;
    for (const auto& record : animations)
        if (record->widget == widget)
            return record.get();
    return nullptr;
}

// Takes ownership of record, which must come from new and must not be deleted by the caller; null
// is ignored. The widget's earlier record is dropped first, so a widget has at most one. The timer
// starts with the first record and ticks every 45 ms, about 22 times a second.
void StylePlain::startAnimation(StyleAnimation* record) {
    std::unique_ptr<StyleAnimation> owned(record);
    if (!owned)
        return;
    stopAnimation(owned->widget);
    animations.push_back(std::move(owned));
    if (!animations.empty() && !animationTimer.isActive())
        animationTimer.start(45, this);
}

// Erases at most one record, which is enough because startAnimation admits one per widget. The
// timer is left running; the next tick finds the list empty and stops it.
void StylePlain::stopAnimation(const QWidget* widget) {
    for (auto it = animations.end(); it != animations.begin();) {
        --it;
        if ((*it)->widget == widget) {
            animations.erase(it);
            return;
        }
    }
}

bool StylePlain::event(QEvent* event) {
    if (event->type() == QEvent::Timer &&
        static_cast<QTimerEvent*>(event)->timerId() == animationTimer.timerId()) {
        animationTick();
        event->accept();
        return true;
    }
    return QProxyStyle::event(event);
}

void StylePlain::animationTick() {
    // Walk by index from the end: update() may not remove records, but a
    // removed record must never be touched again.
    for (std::size_t i = animations.size(); i-- > 0;) {
        QWidget* widget = animations[i]->widget;
        if (widget)
            widget->update();
        // The update comes before this test, so a hidden or minimised widget still gets one last
        // repaint request before its record goes. Showing the widget again does not resume the
        // animation; that takes a new startAnimation.
        if (!widget || !widget->isVisible() || widget->window()->isMinimized())
            animations.erase(animations.begin() + std::ptrdiff_t(i));
    }
    if (animations.empty() && animationTimer.isActive())
        animationTimer.stop();
}

// Shared drawing

void StylePlain::drawButtonPanel(QPainter* painter, const QStyleOption* option, const QRect* rect,
                                 bool flat) const {
    // A null rect stands for the option's own. The layers go on in order: button fill, checked
    // tint, hover tint, then the border over them. In a 20-pixel wide rect the button fill covers
    // pixels 2 to 17 and the border lies on 1 and 18, because drawRect reaches one pixel past its
    // size.
    const QRect r = rect ? *rect : option->rect;
    const QPalette& palette = option->palette;
    const QStyle::State state = option->state;
    const QPen saved = painter->pen();
    if (!flat)
        painter->fillRect(r.adjusted(2, 2, -2, -2), palette.brush(QPalette::Button));
    if ((state & State_On) && (state & State_Enabled))
        painter->fillRect(r.adjusted(2, 2, -2, -2), tint(palette));
    if (hovered(state))
        painter->fillRect(option->rect.adjusted(1, 1, -1, -1), tint(palette));
    // A pressed panel has a Highlight border, even when flat; an unpressed one has a Shadow
    // border, or none if it is flat.
    const bool sunken = state & State_Sunken;
    painter->setPen(palette.color(sunken || flat ? QPalette::Highlight : QPalette::Shadow));
    if (sunken || !flat)
        painter->drawRect(r.adjusted(1, 1, -2, -2));
    painter->setPen(saved);
}

// u * 0.0625 is a sixteenth of the unit, so the offsets and the line width grow with it. In an 18
// by 18 rect at (0, 0) with unit 16, the mark goes from (2, 8.5) down to (6, 12.5) and up to (15,
// 3.5), in a 1.5-pixel line.
void StylePlain::drawCheckMark(QPainter* painter, const QStyleOption* option, const QRect& rect) const {
    const qreal u = unit;
    const bool antialiased = painter->testRenderHint(QPainter::Antialiasing);
    const QPen saved = painter->pen();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(QPen(option->palette.brush(QPalette::Text), 1.5 * u * 0.0625, Qt::SolidLine, Qt::SquareCap,
                         Qt::BevelJoin));
    const int cy = (rect.top() + rect.bottom()) / 2;
    const qreal x0 = rect.left() + 2 * u * 0.0625;
    const qreal y0 = cy + 0.5 * u * 0.0625;
    const qreal d = rect.width() / 4.5;
    const qreal half = rect.width() / 2.0;
    painter->drawLine(QPointF(x0, y0), QPointF(x0 + d, y0 + d));
    painter->drawLine(QPointF(x0 + d, y0 + d), QPointF(x0 + d + half, y0 + d - half));
    painter->setRenderHint(QPainter::Antialiasing, antialiased);
    painter->setPen(saved);
}

// A pixmap drawn for one look must not be found under another, so the key holds state, direction,
// size and the palette's cacheKey, which changes when the palette is modified. A negative element
// is left out of the key.
QString StylePlain::pixmapKey(const QString& prefix, const QStyleOption* option, QSize size, int element) {
    QString key = prefix;
    key += QStringLiteral("-%1-%2-%3-%4x%5")
               .arg(uint(option->state), 0, 16)
               .arg(int(option->direction))
               .arg(option->palette.cacheKey())
               .arg(size.width())
               .arg(size.height());
    if (element >= 0) {
        // The element as 8 hexadecimal digits, lowest nibble first.
        QString digits;
        // Element 0x12 is written as 21000000; the fixed eight digits keep this part of the key
        // the same length for every element.
        for (int i = 0; i < 8; ++i)
            digits += QLatin1Char("0123456789abcdef"[(uint(element) >> (4 * i)) & 0xf]);
        key += QLatin1Char('-') + digits;
    }
    return key;
}
