// Draws the 3D view's mouse and key pictures (the help box and the mouse-help
// panel) as PNG files into the folder given on the command line:
//   decimora-draw-view-pictures resources/pic
// The PNGs are committed; run this again after changing a drawing.
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

namespace {

// Paints pictures of a mouse and of key caps on transparent images and writes them as PNG files.
// mouse() turns a set of button flags into a 64 by 64 picture, and key() centres a label on a
// wider cap; both start from blank(). main builds the whole table of pictures first and then saves
// them in order, ending with exit code 1 at the first that cannot be written.
constexpr int kSize = 64;
const QColor kInk(40, 48, 60);
const QColor kBody(235, 238, 242);
const QColor kPressed(0, 140, 230);

// The values are separate bits so that they can be combined: Left | Right is 3 and fills both
// button halves.
enum Buttons { None = 0, Left = 1, Right = 2, Middle = 4, Wheel = 8 };

QImage blank(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so it must be cleared before anything is painted on it.
    image.fill(Qt::transparent);
    return image;
}

// A mouse seen from above; pressed buttons filled, the wheel with arrows.
QImage mouse(int buttons, bool plain) {
    QImage image = blank(kSize, kSize);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF body(16, 6, 32, 52);
    QPainterPath outline;
    outline.addRoundedRect(body, 14, 14);
    p.setPen(QPen(kInk, 2.5));
    p.setBrush(kBody);
    p.drawPath(outline);
    const QRectF top(body.left(), body.top(), body.width(), 22);
    p.setPen(Qt::NoPen);
    p.setBrush(kPressed);
    // The button halves are plain rectangles; clipping to the outline keeps them from sticking out
    // at the rounded corners.
    p.setClipPath(outline);
    if (buttons & Left)
        p.drawRect(QRectF(top.left(), top.top(), top.width() / 2, top.height()));
    if (buttons & Right)
        p.drawRect(QRectF(top.center().x(), top.top(), top.width() / 2, top.height()));
    p.setClipping(false);
    p.setPen(QPen(kInk, 2));
    // A plain mouse leaves out the lines between the buttons but still gets its wheel.
    if (!plain) {
        p.drawLine(QPointF(body.left(), top.bottom()), QPointF(body.right(), top.bottom()));
        p.drawLine(QPointF(top.center().x(), top.top()), QPointF(top.center().x(), top.bottom()));
    }
    const QRectF wheel(top.center().x() - 3.5, top.top() + 5, 7, 12);
    // Middle and Wheel both colour the wheel; the arrows further down tell the two apart.
    p.setBrush(buttons & (Middle | Wheel) ? kPressed : kBody);
    p.drawRoundedRect(wheel, 3, 3);
    if (buttons & Wheel) {
        p.setBrush(kInk);
        p.setPen(Qt::NoPen);
        const double x = top.center().x();
        p.drawPolygon(QPolygonF({QPointF(x - 5, 4), QPointF(x + 5, 4), QPointF(x, -1)}));
        p.drawPolygon(QPolygonF({QPointF(x - 5, 31), QPointF(x + 5, 31), QPointF(x, 36)}));
    }
    return image;
}

// A key cap with its label, one and a half pictures wide.
QImage key(const char* label) {
    QImage image = blank(kSize + kSize / 2, kSize);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The image is 64 + 32 = 96 wide, so the cap is 88 wide with a margin of 4 on either side.
    const QRectF cap(4, 10, image.width() - 8, 44);
    p.setPen(QPen(kInk, 2.5));
    p.setBrush(kBody);
    p.drawRoundedRect(cap, 8, 8);
    QFont font;
    // A size in pixels keeps the label independent of the screen's resolution, which a size in
    // points would not.
    font.setPixelSize(20);
    font.setBold(true);
    p.setFont(font);
    p.drawText(cap, Qt::AlignCenter, QString::fromLatin1(label));
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // key() draws text, which needs the application object for its fonts, so this table has to be
    // built after app.
    const struct {
        const char* name;
        QImage image;
    } pictures[] = {
        {"Mouse.png", mouse(None, false)},        {"MouseNone.png", mouse(None, true)},
        {"MouseLeft.png", mouse(Left, false)},    {"MouseRight.png", mouse(Right, false)},
        {"MouseBoth.png", mouse(Left | Right, false)}, {"MouseMid.png", mouse(Middle, false)},
        {"MouseWheel.png", mouse(Wheel, false)},  {"KeyCtrl.png", key("Ctrl")},
        {"KeyShift.png", key("Shift")},           {"KeyOpt.png", key("Alt")},
        {"KeyCmd.png", key("Super")},
    };
    for (const auto& picture : pictures) {
        const QString path = out.filePath(QString::fromLatin1(picture.name));
        // No format is passed, so QImage chooses PNG from the suffix of the file name.
        if (!picture.image.save(path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
