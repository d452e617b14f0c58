// Draws the pictures of the Simplification, Workspace and Properties docks
// (slider buttons, tree kinds, the eye, the weight) as PNG files into the folder given on the
// command line:
//   decimora-draw-panel-icons resources/pic
// The PNGs are committed; run this again after changing a drawing.
#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Paints small dock icons on transparent 32 by 32 images and writes them as PNG files. main walks
// the table from icons(), where a file name is paired with a callback, and runs the callback on a
// new painter. The callbacks share a few shape functions, so paired icons such as left and right
// differ by one argument. Each shape sets its own pen and brush, and nothing carries over from one
// icon to the next. The first image that cannot be saved ends the run with exit code 1.
constexpr int kSize = 32;
const QColor kInk(40, 48, 60);
const QColor kFace(150, 170, 195);
const QColor kFaceDark(95, 115, 140);
const QColor kAccent(0, 140, 230);
const QColor kMaterial(214, 120, 60);

QPen pen(const QColor& colour, double width) {
    QPen p(colour, width);
    p.setJoinStyle(Qt::RoundJoin);
    p.setCapStyle(Qt::RoundCap);
    return p;
}

// A small triangle fan: the mesh motif.
void mesh(QPainter& p, QPointF origin, double scale, const QColor& fill) {
    // The corners are offsets from origin in a 22 by 20 box, multiplied by scale: origin (4, 5)
    // with scale 1.1 puts c at (28.2, 27), still inside the image. Point d lies within the
    // triangle and is the hub of the fan.
    const QPointF a = origin + QPointF(0, 20) * scale, b = origin + QPointF(11, 0) * scale,
                  c = origin + QPointF(22, 20) * scale, d = origin + QPointF(11, 14) * scale;
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawPolygon(QPolygonF({a, b, c}));
    // The pen width is not multiplied by scale, so small meshes keep outlines as strong as large
    // ones.
    p.setPen(pen(kInk, 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawPolygon(QPolygonF({a, b, c}));
    p.drawLine(a, d);
    p.drawLine(b, d);
    p.drawLine(c, d);
}

void sheet(QPainter& p) {
    QPainterPath page;
    page.moveTo(6, 3);
    page.lineTo(20, 3);
    page.lineTo(27, 10);
    page.lineTo(27, 29);
    page.lineTo(6, 29);
    page.closeSubpath();
    p.setPen(pen(kInk, 1.6));
    p.setBrush(QColor(245, 247, 250));
    p.drawPath(page);
    // These two lines meet at (20, 10) and turn the cut corner of the page into a folded one.
    p.drawLine(QPointF(20, 3), QPointF(20, 10));
    p.drawLine(QPointF(20, 10), QPointF(27, 10));
}

void ball(QPainter& p, QPointF centre, double radius) {
    // The light centre sits a third of the radius up and left of the middle. Parts of the ball
    // beyond 1.3 radii from it keep the dark end colour, because Qt pads gradients by default.
    QRadialGradient shade(centre - QPointF(radius / 3, radius / 3), radius * 1.3);
    shade.setColorAt(0, kMaterial.lighter(160));
    shade.setColorAt(1, kMaterial.darker(130));
    p.setPen(pen(kInk, 1.4));
    p.setBrush(shade);
    p.drawEllipse(centre, radius, radius);
}

// A bar end with a triangle pointing at it: the slider's end buttons.
void toEnd(QPainter& p, bool left) {
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    // The bar covers x 6 to 9 or 24 to 27, and the tip at 10 or 23 stays one pixel away from it.
    // The two forms mirror each other around x = 16.5, so change their numbers in pairs.
    const double bar = left ? 6 : 24;
    p.drawRect(QRectF(bar, 7, 3, 18));
    const double tip = left ? 10 : 23, base = left ? 25 : 8;
    p.setBrush(kAccent);
    p.drawPolygon(QPolygonF({QPointF(tip, 16), QPointF(base, 7), QPointF(base, 25)}));
}

void stepArrow(QPainter& p, bool left) {
    p.setPen(Qt::NoPen);
    p.setBrush(kAccent);
    const double tip = left ? 8 : 24, base = left ? 22 : 10;
    p.drawPolygon(QPolygonF({QPointF(tip, 16), QPointF(base, 7), QPointF(base, 25)}));
}

void magnifier(QPainter& p, bool plus) {
    p.setPen(pen(kInk, 2.4));
    p.setBrush(QColor(230, 240, 250));
    p.drawEllipse(QPointF(13, 13), 8, 8);
    p.drawLine(QPointF(19, 19), QPointF(27, 27));
    p.setPen(pen(kAccent, 2.4));
    p.drawLine(QPointF(9, 13), QPointF(17, 13));
    // The horizontal stroke is drawn in both cases and serves as the minus sign; the vertical one
    // turns it into a plus.
    if (plus)
        p.drawLine(QPointF(13, 9), QPointF(13, 17));
}

void eye(QPainter& p, bool open) {
    QPainterPath lids;
    // A quadratic curve goes halfway to its control point, so the lids reach y 9.5 and 22.5, which
    // leaves room for the iris from 11 to 21.
    lids.moveTo(3, 16);
    lids.quadTo(16, 3, 29, 16);
    lids.quadTo(16, 29, 3, 16);
    if (open) {
        p.setPen(pen(kInk, 2.0));
        p.setBrush(Qt::white);
        p.drawPath(lids);
        p.setPen(Qt::NoPen);
        p.setBrush(kAccent);
        p.drawEllipse(QPointF(16, 16), 5, 5);
        p.setBrush(kInk);
        p.drawEllipse(QPointF(16, 16), 2.2, 2.2);
    } else {
        p.setPen(pen(QColor(150, 155, 165), 2.0));
        p.setBrush(Qt::NoBrush);
        QPainterPath closed;
        closed.moveTo(3, 16);
        closed.quadTo(16, 27, 29, 16);
        p.drawPath(closed);
        // The middle lash starts 1.5 lower because the lid sags deepest there. The outer ones lean
        // outward: the lash at x 9 ends at 7.25.
        for (double x : {9.0, 16.0, 23.0})
            p.drawLine(QPointF(x, 20.5 + (x == 16.0 ? 1.5 : 0)), QPointF(x + (x - 16) / 4, 25));
    }
}

// A weight with a ring on top. Its body frames the patch (columns 4..27,
// rows 14..27) that the Properties dock paints in the colour of a density
// weight, so the body is left clear inside. The ink is a mid grey, so that
// the outline reads on the light and on the dark themes.
void weight(QPainter& p) {
    const QColor ink(125, 132, 145);
    p.setPen(pen(ink, 2.0));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(16, 8), 4.5, 4.0);
    // Smoothing is switched off for the frame so that its one-pixel line fills whole pixels,
    // columns 3 and 28 and rows 13 and 28, and does not bleed into the patch.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(ink, 1.0));
    p.drawRect(QRect(3, 13, 25, 15));
}

struct Icon {
    const char* file;
    std::function<void(QPainter&)> draw;
};

std::vector<Icon> icons() {
    return {
        {"HiLowest.png", [](QPainter& p) { toEnd(p, true); }},
        {"HiFull.png", [](QPainter& p) { toEnd(p, false); }},
        {"HiStepL.png", [](QPainter& p) { stepArrow(p, true); }},
        {"HiStepR.png", [](QPainter& p) { stepArrow(p, false); }},
        {"HiZoomIn.png", [](QPainter& p) { magnifier(p, true); }},
        {"HiZoomOut.png", [](QPainter& p) { magnifier(p, false); }},
        {"Mesh.png", [](QPainter& p) { mesh(p, QPointF(4, 5), 1.1, kFace); }},
        {"MeshFile.png",
         [](QPainter& p) {
             // The page is opaque, so it has to be painted before the mesh that lies on it.
             sheet(p);
             mesh(p, QPointF(9, 12), 0.7, kFace);
         }},
        {"MeshGroups.png",
         [](QPainter& p) {
             // The darker mesh goes first, so that the lighter one overlaps it and looks nearer.
             mesh(p, QPointF(2, 2), 0.8, kFaceDark);
             mesh(p, QPointF(12, 12), 0.8, kFace);
         }},
        {"Material.png", [](QPainter& p) { ball(p, QPointF(16, 16), 11); }},
        {"MaterialFile.png",
         [](QPainter& p) {
             sheet(p);
             ball(p, QPointF(16, 19), 6.5);
         }},
        {"EyeOpen.png", [](QPainter& p) { eye(p, true); }},
        {"EyeClosed.png", [](QPainter& p) { eye(p, false); }},
        {"Weight.png", weight},
    };
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    for (const Icon& icon : icons()) {
        QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        icon.draw(painter);
        painter.end();
        const QString path = folder.filePath(QString::fromLatin1(icon.file));
        // Saving does not create the folder, so it must exist beforehand. Files written before a
        // failure stay in place.
        if (!image.save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
