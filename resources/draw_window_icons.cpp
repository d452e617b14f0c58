// Draws the main window's icons (toolbar, menus, window icon) as PNG files
// into the folder given on the command line, and with --hicolor the
// program's icon at the desktop theme's sizes (FOLDER/NxN/apps/decimora.png):
//   decimora-draw-window-icons resources/pic
//   decimora-draw-window-icons --hicolor resources/desktop/hicolor
// The PNGs are committed; run this again after changing a drawing.
#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// Paints the main window's icons on transparent images and writes them as PNG files, in one of two
// modes. In the plain mode main walks the list from icons(), whose entries hold a file name, an
// image size and a drawing callback. With --hicolor it draws appIcon alone, once for each entry of
// kHicolorSizes. Both modes pass through drawn(), which prepares the image and runs the callback,
// and then save(), which makes the folder and reports errors. Drawings use the coordinates of a
// 32-unit square, and the first failed save ends the run with exit code 1.
constexpr int kSize = 32;
const QColor kInk(40, 48, 60);
const QColor kRim(214, 222, 232);
const QColor kFace(150, 170, 195);
const QColor kFaceDark(95, 115, 140);
const QColor kAccent(0, 140, 230);
// The colours in which the 3D view draws the six boundary categories.
const QColor kBoundary[6] = {QColor(230, 153, 0), QColor(51, 0, 230),   QColor(153, 0, 230),
                             QColor(230, 0, 153), QColor(51, 153, 153), QColor(26, 179, 77)};

QPen pen(const QColor& colour, double width) {
    QPen p(colour, width);
    // Round joins and caps let lines that are drawn separately but share an end point meet without
    // a notch, as the spokes of the fan do.
    p.setJoinStyle(Qt::RoundJoin);
    p.setCapStyle(Qt::RoundCap);
    return p;
}

// A triangle fan in a square: the mesh motif most icons share.
const QPointF kMesh[] = {{5, 26}, {16, 5}, {27, 26}, {16, 19}};

// Points 0 to 2 of kMesh are the outer corners and point 3 is the hub. The hub lies inside the
// triangle, so filling the outer corners covers all three faces.
void meshFaces(QPainter& p, const QColor& fill) {
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawPolygon(QPolygonF({kMesh[0], kMesh[1], kMesh[2]}));
}

void meshEdges(QPainter& p, const QColor& colour, double width) {
    p.setPen(pen(colour, width));
    p.setBrush(Qt::NoBrush);
    p.drawPolygon(QPolygonF({kMesh[0], kMesh[1], kMesh[2]}));
    p.drawLine(kMesh[0], kMesh[3]);
    p.drawLine(kMesh[1], kMesh[3]);
    p.drawLine(kMesh[2], kMesh[3]);
}

void meshVertices(QPainter& p, const QColor& colour) {
    p.setPen(Qt::NoPen);
    // With a radius of 3 the dots at y 26 end at 29 and the one at y 5 starts at 2, so the image
    // edge cuts none of them.
    p.setBrush(colour);
    for (const QPointF& v : kMesh)
        p.drawEllipse(v, 3.0, 3.0);
}

void swatch(QPainter& p, const QColor& colour) {
    p.setPen(pen(kInk, 1.5));
    p.setBrush(colour);
    // The square runs from 4.5 to 27.5 and is therefore centred on 16, the middle of the image.
    p.drawRoundedRect(QRectF(4.5, 4.5, 23, 23), 4, 4);
}

// A border line of the fan drawn in one boundary colour over grey faces.
void boundary(QPainter& p, const QColor& colour, bool inner) {
    // The pale faces and thin edges go first, so that the thick coloured line lies on top and
    // stands out.
    meshFaces(p, QColor(205, 212, 222));
    meshEdges(p, QColor(160, 168, 180), 1.0);
    p.setPen(pen(colour, 3.5));
    // The inner path runs from the apex through the hub to the right corner; the outer one follows
    // the two slanted sides.
    if (inner) {
        p.drawLine(kMesh[1], kMesh[3]);
        p.drawLine(kMesh[3], kMesh[2]);
    } else {
        p.drawLine(kMesh[0], kMesh[1]);
        p.drawLine(kMesh[1], kMesh[2]);
    }
}

void sphere(QPainter& p, bool flat) {
    if (flat) {
        const QColor shades[] = {QColor(210, 222, 236), QColor(160, 180, 205), QColor(110, 130, 160),
                                 QColor(80, 98, 125)};
        QPainterPath clip;
        clip.addEllipse(QPointF(16, 16), 12, 12);
        // The shades are painted as upright rectangles, and this circular clip gives them the
        // shape of a ball.
        p.setClipPath(clip);
        for (int i = 0; i < 4; ++i) {
            p.setPen(Qt::NoPen);
            p.setBrush(shades[i]);
            // Bands start 6 units apart but are 6.5 wide, so neighbours overlap and no gap shows
            // between them. The last one runs from 22 to 28.5 and the clip cuts it at 28.
            p.drawRect(QRectF(4 + i * 6, 4, 6.5, 24));
        }
        p.setClipping(false);
    } else {
        // The gradient centre is up and left of the ball's centre at (16, 16), which places the
        // highlight there and the dark end at the lower right.
        QRadialGradient g(QPointF(12, 11), 15);
        g.setColorAt(0, QColor(235, 242, 250));
        g.setColorAt(1, QColor(70, 90, 120));
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawEllipse(QPointF(16, 16), 12, 12);
    }
}

void arrow(QPainter& p, QPointF from, QPointF to, const QColor& colour, double width) {
    p.setPen(pen(colour, width));
    p.drawLine(from, to);
    // atan2 takes both differences with their signs, so the head points the right way for any
    // direction, upright lines included.
    const double angle = std::atan2(to.y() - from.y(), to.x() - from.x());
    const double head = 5.5;
    // The head is two strokes going back 5.5 units from the tip, turned 0.5 radians to either
    // side. For the line from (13, 16) to (28, 16) the angle is 0 and they end near (23.2, 18.6)
    // and (23.2, 13.4).
    p.drawLine(to, to - QPointF(head * std::cos(angle - 0.5), head * std::sin(angle - 0.5)));
    p.drawLine(to, to - QPointF(head * std::cos(angle + 0.5), head * std::sin(angle + 0.5)));
}

void lock(QPainter& p, QPointF at, const QColor& colour) {
    p.setPen(pen(colour, 2.0));
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree from three o'clock, so this is the upper half
    // of the ellipse. Its ends lie at at.y() - 4, where the body begins.
    p.drawArc(QRectF(at.x() - 4, at.y() - 9, 8, 10), 0, 180 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(at.x() - 6, at.y() - 4, 12, 9), 1.5, 1.5);
}

void normals(QPainter& p) {
    p.setPen(pen(kInk, 2.0));
    p.drawLine(QPointF(4, 24), QPointF(28, 24));
    // The outer arrows lean 3 units away from the upright middle one, so the three fan out from
    // the surface line.
    arrow(p, QPointF(9, 24), QPointF(6, 9), kAccent, 2.0);
    arrow(p, QPointF(16, 24), QPointF(16, 7), kAccent, 2.0);
    arrow(p, QPointF(23, 24), QPointF(26, 9), kAccent, 2.0);
}

void appIcon(QPainter& p, int size) {
    // After this scaling all the coordinates and pen widths below are in 32-unit terms, whatever
    // the size: 16 gives a factor of 0.5. The cast to double matters, since 16 / 32 in integers
    // would be 0.
    p.scale(size / double(kSize), size / double(kSize));
    QLinearGradient bg(0, 0, 0, kSize);
    bg.setColorAt(0, QColor(60, 70, 88));
    bg.setColorAt(1, QColor(25, 30, 40));
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    p.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);
    // A dense fan on the left, the same shape in few faces on the right.
    const QPointF top(16, 5), left(4, 26), right(28, 26);
    p.setBrush(QColor(0, 150, 235));
    p.drawPolygon(QPolygonF({left, top, QPointF(16, 26)}));
    p.setBrush(QColor(120, 200, 255));
    p.drawPolygon(QPolygonF({QPointF(16, 26), top, right}));
    p.setPen(pen(QColor(235, 245, 255), 0.8));
    // The loop skips 0 and 5 because those lines would fall on the left side and the middle line,
    // which are drawn afterwards.
    for (int i = 1; i < 5; ++i) {
        const double t = i / 5.0;
        p.drawLine(top, QPointF(4 + 12 * t, 26));
        // The left end follows the triangle's slanted side: for i = 1, t is 0.2 and the line runs
        // from x 13.6 to 16 at y 9.2.
        p.drawLine(QPointF(16 - 12 * t, 5 + 21 * t), QPointF(16, 5 + 21 * t));
    }
    // The stronger outline comes last, so that it covers the ends of the thin lines.
    p.setPen(pen(QColor(235, 245, 255), 1.4));
    p.setBrush(Qt::NoBrush);
    p.drawPolygon(QPolygonF({left, top, right}));
    p.drawLine(top, QPointF(16, 26));
}

// size is the side of the square image in pixels. The callback receives a painter that already
// works on a cleared image of that size.
struct Icon {
    const char* file;
    int size;
    std::function<void(QPainter&)> draw;
};

std::vector<Icon> icons() {
    std::vector<Icon> list;
    // Icons added through this helper are 32 pixels wide; the program icons at the end of the list
    // bring their own sizes and bypass it.
    auto add = [&](const char* file, std::function<void(QPainter&)> draw) {
        list.push_back({file, kSize, draw});
    };

    add("Open.png", [](QPainter& p) {
        p.setPen(pen(kInk, 1.5));
        p.setBrush(QColor(240, 200, 90));
        p.drawPolygon(QPolygonF({{3, 8}, {12, 8}, {14, 11}, {27, 11}, {27, 26}, {3, 26}}));
        // The front of the folder is painted over the back, and this order is what makes it look
        // open.
        p.setBrush(QColor(250, 220, 120));
        p.drawPolygon(QPolygonF({{3, 26}, {8, 15}, {30, 15}, {27, 26}}));
    });
    add("Save.png", [](QPainter& p) {
        p.setPen(pen(kInk, 1.5));
        p.setBrush(QColor(60, 110, 190));
        p.drawPolygon(QPolygonF({{4, 4}, {24, 4}, {28, 8}, {28, 28}, {4, 28}}));
        p.setBrush(QColor(235, 240, 248));
        p.drawRect(QRectF(9, 4, 13, 8));
        p.drawRect(QRectF(8, 17, 16, 11));
        p.setPen(pen(kInk, 1.0));
        p.drawLine(QPointF(11, 21), QPointF(21, 21));
        p.drawLine(QPointF(11, 24), QPointF(21, 24));
    });
    add("exit.png", [](QPainter& p) {
        p.setPen(pen(kInk, 1.5));
        p.setBrush(QColor(225, 230, 238));
        p.drawRect(QRectF(5, 4, 14, 24));
        // The arrow starts inside the door, which ends at x 19, and is painted after it so that it
        // visibly passes through the side.
        arrow(p, QPointF(13, 16), QPointF(28, 16), QColor(200, 50, 40), 2.5);
    });

    struct Swatch {
        const char* file;
        QColor colour;
    };
    // The background colours of the View menu, as 8-bit values of their floats.
    const Swatch swatches[] = {
        {"ColorWhite.png", QColor(255, 255, 255)},  {"ColorLightGrey.png", QColor(179, 179, 179)},
        {"ColorGrey.png", QColor(128, 128, 128)},   {"ColorDarkGrey.png", QColor(51, 51, 51)},
        {"ColorBlack.png", QColor(0, 0, 0)},        {"ColorBeige.png", QColor(199, 179, 153)},
        {"ColorCerulean.png", QColor(0, 112, 189)}, {"ColorGunMetal.png", QColor(26, 26, 26)},
        {"ColorDarkNavy.png", QColor(10, 18, 26)},  {"ColorDarkWine.png", QColor(26, 18, 18)},
        {"ColorDarkJade.png", QColor(18, 26, 18)}};
    for (const Swatch& s : swatches) {
        // The callback runs after this function has returned and the swatches array is gone, so it
        // captures its own copy of the colour, not a reference.
        const QColor colour = s.colour;
        add(s.file, [colour](QPainter& p) { swatch(p, colour); });
    }
    add("ColorCustom.png", [](QPainter& p) {
        QConicalGradient g(QPointF(16, 16), 0);
        // The seven stops go once around the hues in steps of 60. The last is 360 % 360 = 0, equal
        // to the first, so the circle closes without a visible seam.
        for (int i = 0; i <= 6; ++i)
            g.setColorAt(i / 6.0, QColor::fromHsv((i * 60) % 360, 200, 235));
        p.setPen(pen(kInk, 1.5));
        p.setBrush(g);
        p.drawRoundedRect(QRectF(4.5, 4.5, 23, 23), 4, 4);
    });

    add("BoundaryAll.png", [](QPainter& p) {
        meshFaces(p, QColor(205, 212, 222));
        // The three outer sides and the three spokes show one boundary colour each, so all six
        // appear. The spokes follow the sides and are slightly thinner.
        p.setPen(pen(kBoundary[0], 3.0));
        p.drawLine(kMesh[0], kMesh[1]);
        p.setPen(pen(kBoundary[1], 3.0));
        p.drawLine(kMesh[1], kMesh[2]);
        p.setPen(pen(kBoundary[2], 3.0));
        p.drawLine(kMesh[2], kMesh[0]);
        p.setPen(pen(kBoundary[4], 2.5));
        p.drawLine(kMesh[1], kMesh[3]);
        p.setPen(pen(kBoundary[5], 2.5));
        p.drawLine(kMesh[0], kMesh[3]);
        p.setPen(pen(kBoundary[3], 2.5));
        p.drawLine(kMesh[2], kMesh[3]);
    });
    // The index has to match the category's place in kBoundary. The surface border takes the outer
    // sides; the other four run inside the fan.
    add("BoundarySurface.png", [](QPainter& p) { boundary(p, kBoundary[0], false); });
    add("BoundaryNormal.png", [](QPainter& p) { boundary(p, kBoundary[1], true); });
    add("BoundaryUV.png", [](QPainter& p) { boundary(p, kBoundary[2], true); });
    add("BoundaryMaterial.png", [](QPainter& p) { boundary(p, kBoundary[3], true); });
    add("BoundarySmoothingGroup.png", [](QPainter& p) { boundary(p, kBoundary[4], true); });

    add("Solid.png", [](QPainter& p) { meshFaces(p, kFace); });
    // Edges alone, without faces behind them: a light rim under the ink keeps
    // them readable on the dark themes' toolbars and menus as well.
    add("Wireframe.png", [](QPainter& p) {
        // The wider rim must go first: the ink then covers its middle and leaves about 1.2 pixels
        // of it on either side.
        meshEdges(p, kRim, 4.0);
        meshEdges(p, kInk, 1.6);
    });
    add("Vertices.png", [](QPainter& p) {
        // The edges are pale and thin here so that the dots dominate.
        meshEdges(p, QColor(190, 196, 205), 1.0);
        meshVertices(p, QColor(115, 76, 50));
    });
    add("Texture.png", [](QPainter& p) {
        QPainterPath clip;
        clip.addPolygon(QPolygonF({kMesh[0], kMesh[1], kMesh[2]}));
        p.setClipPath(clip);
        // Eight by eight cells of 4 units cover the whole image, and the clip trims them to the
        // triangle. Cells whose x + y is odd take the darker colour.
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                p.fillRect(QRectF(x * 4, y * 4, 4, 4),
                           (x + y) % 2 ? QColor(230, 120, 40) : QColor(250, 230, 170));
        // The clip is lifted before the outline is drawn, or it would cut away the outer half of
        // the line.
        p.setClipping(false);
        p.setPen(pen(kInk, 1.2));
        p.setBrush(Qt::NoBrush);
        p.drawPolygon(QPolygonF({kMesh[0], kMesh[1], kMesh[2]}));
    });
    add("Flat.png", [](QPainter& p) { sphere(p, true); });
    add("Smooth.png", [](QPainter& p) { sphere(p, false); });
    add("BackFaces.png", [](QPainter& p) {
        p.setPen(pen(kInk, 1.2));
        p.setBrush(QColor(170, 176, 186));
        p.drawPolygon(QPolygonF({{6, 6}, {20, 4}, {20, 26}, {6, 28}}));
        p.setBrush(kFace);
        p.drawPolygon(QPolygonF({{14, 8}, {28, 6}, {28, 24}, {14, 26}}));
    });
    add("BackFacesColored.png", [](QPainter& p) {
        p.setPen(pen(kInk, 1.2));
        // The shapes are the same as in BackFaces.png and the rear colour alone differs, so move
        // the points in both places together.
        p.setBrush(QColor(80, 255, 192));
        p.drawPolygon(QPolygonF({{6, 6}, {20, 4}, {20, 26}, {6, 28}}));
        p.setBrush(kFace);
        p.drawPolygon(QPolygonF({{14, 8}, {28, 6}, {28, 24}, {14, 26}}));
    });
    add("AlternateMaterialColors.png", [](QPainter& p) {
        p.setPen(pen(kInk, 1.2));
        p.setBrush(QColor(230, 90, 80));
        // The three triangles share the hub and together fill the outer triangle exactly, without
        // overlapping.
        p.drawPolygon(QPolygonF({kMesh[0], kMesh[1], kMesh[3]}));
        p.setBrush(QColor(90, 180, 90));
        p.drawPolygon(QPolygonF({kMesh[1], kMesh[2], kMesh[3]}));
        p.setBrush(QColor(80, 120, 220));
        p.drawPolygon(QPolygonF({kMesh[0], kMesh[3], kMesh[2]}));
    });
    add("BB.png", [](QPainter& p) {
        meshFaces(p, kFace);
        p.setPen(pen(kAccent, 1.5));
        p.setBrush(Qt::NoBrush);
        // The mesh spans 5 to 27 across and 5 to 26 down, so the box keeps one unit of distance on
        // every side.
        p.drawRect(QRectF(4, 4, 24, 23));
    });
    add("Lighting.png", [](QPainter& p) {
        p.setPen(pen(QColor(220, 160, 0), 2.0));
        // Eight rays stand 45 degrees apart and run from 9 to 13 units off the centre; the first
        // goes from (25, 16) to (29, 16). The disc drawn later has a radius of 6.5, which leaves a
        // gap before the rays.
        for (int i = 0; i < 8; ++i) {
            const double a = i * M_PI / 4;
            p.drawLine(QPointF(16 + 9 * std::cos(a), 16 + 9 * std::sin(a)),
                       QPointF(16 + 13 * std::cos(a), 16 + 13 * std::sin(a)));
        }
        p.setPen(pen(QColor(200, 140, 0), 1.2));
        p.setBrush(QColor(255, 215, 60));
        p.drawEllipse(QPointF(16, 16), 6.5, 6.5);
    });
    add("FixVertices.png", [](QPainter& p) {
        meshEdges(p, QColor(180, 186, 196), 1.0);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(200, 40, 40));
        p.drawEllipse(kMesh[1], 3.5, 3.5);
        // The lock's body covers x 16 to 28 and y 20 to 29, over the lower right corner, so the
        // marked vertex at the top stays visible.
        lock(p, QPointF(22, 24), kInk);
    });
    add("FixBoundaries.png", [](QPainter& p) {
        meshFaces(p, QColor(205, 212, 222));
        p.setPen(pen(kBoundary[0], 3.0));
        p.drawLine(kMesh[0], kMesh[1]);
        p.drawLine(kMesh[1], kMesh[2]);
        lock(p, QPointF(22, 24), kInk);
    });
    add("BackFromIso.png", [](QPainter& p) {
        p.setPen(pen(kInk, 1.2));
        // An alpha of 220 lets a little of the background show through the button.
        p.setBrush(QColor(235, 240, 248, 220));
        p.drawRoundedRect(QRectF(2.5, 2.5, 27, 27), 5, 5);
        arrow(p, QPointF(25, 16), QPointF(7, 16), kAccent, 3.0);
    });
    add("Simplify.png", [](QPainter& p) {
        // Many small faces become few large ones.
        p.setPen(pen(kInk, 1.0));
        p.setBrush(kFace);
        p.drawPolygon(QPolygonF({{2, 26}, {9, 8}, {16, 26}}));
        // The line ends are the midpoints of the triangle's sides, so three lines split it into
        // four small faces.
        p.drawLine(QPointF(5.5, 17), QPointF(12.5, 17));
        p.drawLine(QPointF(5.5, 17), QPointF(9, 26));
        p.drawLine(QPointF(12.5, 17), QPointF(9, 26));
        p.setBrush(kFaceDark);
        p.drawPolygon(QPolygonF({{18, 26}, {24, 12}, {30, 26}}));
        arrow(p, QPointF(12, 5), QPointF(22, 5), kAccent, 2.0);
    });
    add("UpdateNormals.png", [](QPainter& p) { normals(p); });
    add("AutoNormals.png", [](QPainter& p) {
        normals(p);
        p.setPen(pen(QColor(30, 150, 60), 1.8));
        p.setBrush(Qt::NoBrush);
        // The arc starts at 30 degrees and sweeps 280, leaving an 80-degree opening on the right,
        // so it reads as a turning loop and not as a closed ring.
        p.drawArc(QRectF(19, 1, 11, 11), 30 * 16, 280 * 16);
    });
    add("Water.png", [](QPainter& p) {
        QPainterPath drop;
        drop.moveTo(16, 3);
        drop.cubicTo(22, 12, 26, 17, 26, 21);
        // A negative sweep runs clockwise in Qt, so the arc goes from the right side through the
        // bottom to the left. With +180 it would pass over the top.
        drop.arcTo(QRectF(6, 11, 20, 18), 0, -180);
        drop.cubicTo(6, 17, 10, 12, 16, 3);
        QLinearGradient g(0, 3, 0, 29);
        g.setColorAt(0, QColor(120, 200, 255));
        g.setColorAt(1, QColor(0, 100, 200));
        p.setPen(pen(QColor(0, 70, 150), 1.2));
        p.setBrush(g);
        p.drawPath(drop);
    });
    add("SignOk.png", [](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(40, 160, 70));
        p.drawEllipse(QPointF(16, 16), 13, 13);
        p.setPen(pen(Qt::white, 3.5));
        // drawPolyline leaves the shape open and unfilled, which a tick needs; drawPolygon would
        // join the last point back to the first.
        p.drawPolyline(QPolygonF({{9, 16}, {14, 21}, {23, 11}}));
    });
    add("SignMinus.png", [](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(200, 50, 40));
        p.drawEllipse(QPointF(16, 16), 13, 13);
        p.setPen(pen(Qt::white, 3.5));
        p.drawLine(QPointF(9, 16), QPointF(23, 16));
    });
    // The size is given twice and both values must agree: the first sets the image, the second the
    // scale. A 64-pixel image drawn with 32 would have its picture in the upper left quarter.
    list.push_back({"DecimoraIconVexo32.png", 32, [](QPainter& p) { appIcon(p, 32); }});
    list.push_back({"DecimoraIconVexo64.png", 64, [](QPainter& p) { appIcon(p, 64); }});
    return list;
}

// The sizes a desktop's menus, launchers and file managers ask the hicolor
// theme for.
constexpr int kHicolorSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

QImage drawn(int size, const std::function<void(QPainter&)>& draw) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // The pixels of a new QImage are undefined, so without this fill the areas around a drawing
    // could show garbage.
    image.fill(Qt::transparent);
    {
        // The inner block destroys the painter, and so finishes painting, before the image is
        // returned.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        draw(painter);
    }
    return image;
}

bool save(const QImage& image, const QString& path) {
    // mkpath also succeeds when the folder already exists. If it fails, the image is not written,
    // and both kinds of failure give the same message.
    if (!QDir().mkpath(QFileInfo(path).path()) || !image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Qt reads this variable when the application object is created, so it must be set first. The
    // offscreen platform lets the program run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // The argument count is tested first, so argv[1] is compared when it is known to exist.
    const bool hicolor = argc == 3 && std::strcmp(argv[1], "--hicolor") == 0;
    if (argc != 2 && !hicolor) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER | --hicolor THEME_FOLDER\n", argv[0]);
        return 2;
    }
    // The folder is the last argument in both forms: argv[1] alone, or argv[2] after --hicolor.
    const QDir folder(QString::fromLocal8Bit(argv[argc - 1]));
    if (hicolor) {
        for (int size : kHicolorSizes) {
            // arg() replaces both places marked %1, so 48 gives 48x48/apps/decimora.png. save()
            // creates these subfolders.
            const QString path = folder.filePath(QStringLiteral("%1x%1/apps/decimora.png").arg(size));
            if (!save(drawn(size, [size](QPainter& p) { appIcon(p, size); }), path))
                return 1;
        }
        return 0;
    }
    for (const Icon& icon : icons())
        if (!save(drawn(icon.size, icon.draw), folder.filePath(QString::fromLatin1(icon.file))))
            return 1;
    return 0;
}
