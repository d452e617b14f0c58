// The program's own widget style: flat panels with thin Shadow outlines, fills
// in Button, Base and Window, translucent Highlight tints on hovered, checked
// and pressed parts, and a glow that sweeps over busy progress bars. It draws
// over the common "Windows" style, which answers whatever is not handled here
// and calls back into this style for the parts of its composite elements.
#pragma once

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QPointer>
#include <QProxyStyle>

#include <functional>
#include <memory>
#include <vector>

class QPainter;
class QStyleOption;
class QWidget;

// One running glow of a busy progress bar.
struct StyleAnimation {
    virtual ~StyleAnimation() = default;
    qint64 startTime = 0;  // the style clock's milliseconds when the current sweep started
    QPointer<QWidget> widget;
};

class StylePlain : public QProxyStyle {
    Q_OBJECT
public:
    // fixedUnit > 0 fixes the style unit instead of reading it from the base
    // style, and answers the small and the button icon sizes with it (tests).
    explicit StylePlain(int fixedUnit = 0);
    ~StylePlain() override;

    // The style unit: every size the style chooses is a multiple of iconUnit / 16.
    int iconUnit() const { return unit; }

    void polish(QWidget* widget) override;
    void unpolish(QWidget* widget) override;
    void polish(QApplication* application) override;
    void unpolish(QApplication* application) override;
    void polish(QPalette& palette) override;
    QPalette standardPalette() const override;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
    QRect subElementRect(SubElement element, const QStyleOption* option,
                         const QWidget* widget = nullptr) const override;
    SubControl hitTestComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                     const QPoint& position, const QWidget* widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl subControl,
                         const QWidget* widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contentsSize,
                           const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
    QPixmap standardPixmap(StandardPixmap pixmap, const QStyleOption* option = nullptr,
                           const QWidget* widget = nullptr) const override;
    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;

    // The flat button panel shared by buttons, headers, menus and item views;
    // rect null means the option's rectangle.
    void drawButtonPanel(QPainter* painter, const QStyleOption* option, const QRect* rect, bool flat) const;
    // The check mark of check boxes and checked menu items, drawn in rect.
    void drawCheckMark(QPainter* painter, const QStyleOption* option, const QRect& rect) const;

    // The running progress-bar glows, at most one per widget.
    StyleAnimation* widgetAnimation(const QWidget* widget) const;
    void startAnimation(StyleAnimation* record);  // takes ownership
    void stopAnimation(const QWidget* widget);
    int animationCount() const { return int(animations.size()); }
    bool animationTimerRunning() const { return animationTimer.isActive(); }

    // The clock the glow moves by, in milliseconds; tests freeze or step it.
    void setClock(std::function<qint64()> clock);
    qint64 now() const;

    // The key of a cached picture: its kind, the option's state, direction
    // and palette, its size and, for the arrows, the element.
    static QString pixmapKey(const QString& prefix, const QStyleOption* option, QSize size, int element = -1);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void animationTick();
    void drawProgressContents(const QStyleOption* option, QPainter* painter, const QWidget* widget) const;
    void drawMenuItem(const QStyleOption* option, QPainter* painter) const;
    void drawMenuBarItem(const QStyleOption* option, QPainter* painter) const;
    void drawTabShape(const QStyleOption* option, QPainter* painter, const QWidget* widget) const;
    void drawSizeGrip(const QStyleOption* option, QPainter* painter, const QWidget* widget) const;
    void drawDockTitle(const QStyleOption* option, QPainter* painter, const QWidget* widget) const;
    void drawComboLabel(const QStyleOption* option, QPainter* painter, const QWidget* widget) const;
    void drawShapedFrame(const QStyleOption* option, QPainter* painter, const QWidget* widget) const;
    void drawArrow(PrimitiveElement element, const QStyleOption* option, QPainter* painter) const;
    void drawCheckBox(const QStyleOption* option, QPainter* painter) const;
    void drawRadioButton(const QStyleOption* option, QPainter* painter) const;
    void drawBranch(const QStyleOption* option, QPainter* painter) const;
    void drawItemViewPanel(const QStyleOption* option, QPainter* painter, const QWidget* widget) const;
    void drawSpinBox(const QStyleOptionComplex* option, QPainter* painter, const QWidget* widget) const;
    void drawComboBox(const QStyleOptionComplex* option, QPainter* painter, const QWidget* widget) const;
    void drawScrollBar(const QStyleOptionComplex* option, QPainter* painter, const QWidget* widget) const;
    void drawSlider(const QStyleOptionComplex* option, QPainter* painter, const QWidget* widget) const;
    void drawToolButton(const QStyleOptionComplex* option, QPainter* painter, const QWidget* widget) const;

    int unit = 16;
    int fixedIconSize = 0;  // > 0: the fixed unit answers the icon sizes
    double platformScale = 1.0;
    std::vector<std::unique_ptr<StyleAnimation>> animations;
    QBasicTimer animationTimer;
    QElapsedTimer steadyClock;
    std::function<qint64()> clock;
};
