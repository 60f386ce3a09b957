// Draws the program's artwork and writes the PNGs into the resource folder
// given on the command line. Everything is painted here from scratch so the
// pictures can be regenerated and restyled without outside sources.
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>

#include <cstdio>

namespace
{

// Paints every bitmap the program ships with QPainter onto transparent canvases and writes each
// one as a PNG under a root folder. When a second folder is given, it also writes the menu icon at
// several sizes. main builds each picture through a builder function (board pictures, LEDs, the
// shield emblem, tool icons, the updater's drop art) and passes it to save, which creates missing
// folders, converts the image and logs it. The helpers canvas, antialias and font fix the pixel
// format, render hints and typeface for every builder. Board pictures share one fixed 320 by 200
// layout: background, blurred shadow, board parts, then an optional greying pass with a badge
// painted on top. A failed write clears ok but the remaining images are still written, and the
// process then exits 1; a wrong argument count exits 2.
constexpr QRgb kBrandBlue = 0xff009adf;
// Every coordinate in kPcb, kPlug, drawBoard, unknownPicture and errorPicture is laid out for this
// 320 by 200 box, so changing the size alone rescales nothing.
constexpr int kBoardWidth = 320;
constexpr int kBoardHeight = 200;
// led draws in absolute pixels around (24,24) with fixed radii, so changing kLedSize only moves
// the canvas edge.
constexpr int kLedSize = 48;
// Design size of the emblem's coordinate space. emblem scales by size / kEmblemSize, so size 16
// gives a factor of 0.25 and size 512 a factor of 8.
constexpr int kEmblemSize = 64;
constexpr int kWebIconSize = 48;
// doneIcon and restoreIcon draw in 48-unit coordinates scaled by kToolIconSize / 48.0, which is a
// factor of 1 at this value.
constexpr int kToolIconSize = 48;
constexpr QRgb kToolIconColor = 0xff4a4a4a;

// If this family is not installed, Qt's font matching picks another one, so text widths on the
// boards may shift.
const QString kFontFamily = QStringLiteral("DejaVu Sans");

QImage canvas(int w, int h)
{
    // The constructor leaves the pixel data uninitialised, so the transparent fill is what keeps
    // untouched pixels fully clear in the saved PNG.
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

void antialias(QPainter &p)
{
    // Set on every painter before drawing; without it curved outlines, gradients' edges and
    // silkscreen text come out jagged.
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                     QPainter::SmoothPixmapTransform);
}

QFont font(qreal pixelSize, int weight = QFont::Normal)
{
    QFont f(kFontFamily);
    // Sizes are set in pixels, so text follows the painter's scale rather than screen DPI.
    // Fractional sizes are rounded: 6.5 becomes 7 and 5.5 becomes 6.
    f.setPixelSize(qRound(pixelSize));
    f.setWeight(weight);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

bool save(const QImage &img, const QString &root, const QString &rel)
{
    // rel may contain subfolders. mkpath creates them and its result is not checked, so a folder
    // that cannot be made shows up only as the save error below.
    const QString path = root + QLatin1Char('/') + rel;
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The canvases are premultiplied; converting to plain ARGB32 first means the PNG stores
    // unmultiplied colour with its alpha.
    if (!img.convertToFormat(QImage::Format_ARGB32).save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    // On success, logs the relative path and pixel size to stdout, one line per image.
    std::printf("%s %dx%d\n", qPrintable(rel), img.width(), img.height());
    return true;
}

// Separable box blur, three passes approximate a Gaussian; used for shadows.
QImage blurred(const QImage &src, int radius)
{
    // Averaging premultiplied pixels keeps transparent areas from pulling dark colour into soft
    // edges.
    QImage img = src.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = img.width(), h = img.height();
    QVector<int> acc(4);
    // One sliding-window pass along every row (horizontal) or every column. It writes into a fresh
    // image and then replaces img, so the vertical pass reads the horizontal result.
    auto pass = [&](bool horizontal) {
        QImage out(img.size(), img.format());
        const int len = horizontal ? w : h, lines = horizontal ? h : w;
        for (int line = 0; line < lines; ++line) {
            auto px = [&](int i) -> QRgb {
                // Indices outside the line clamp to the edge pixel, so the border value repeats
                // instead of fading toward black.
                i = qBound(0, i, len - 1);
                return horizontal ? reinterpret_cast<const QRgb *>(img.constScanLine(line))[i]
                                  : reinterpret_cast<const QRgb *>(img.constScanLine(i))[line];
            };
            // Primes the window for position 0: the sums cover indices -radius..radius, with the
            // left half all copies of pixel 0.
            int a = 0, r = 0, g = 0, b = 0;
            for (int i = -radius; i <= radius; ++i) {
                const QRgb c = px(i);
                a += qAlpha(c), r += qRed(c), g += qGreen(c), b += qBlue(c);
            }
            // Window length. Radius 4 gives n = 9, and each channel's average is truncated by
            // integer division.
            const int n = 2 * radius + 1;
            for (int i = 0; i < len; ++i) {
                // Each premultiplied channel is at most its alpha, so the truncated averages keep
                // that rule.
                const QRgb v = qRgba(r / n, g / n, b / n, a / n);
                if (horizontal)
                    reinterpret_cast<QRgb *>(out.scanLine(line))[i] = v;
                else
                    reinterpret_cast<QRgb *>(out.scanLine(i))[line] = v;
                // Moves the window one step by adding the sample at i+radius+1 and removing the
                // one at i-radius. Each pixel therefore costs the same work whatever the radius.
                const QRgb in = px(i + radius + 1), gone = px(i - radius);
                a += qAlpha(in) - qAlpha(gone), r += qRed(in) - qRed(gone);
                g += qGreen(in) - qGreen(gone), b += qBlue(in) - qBlue(gone);
            }
        }
        img = out;
    };
    // Three horizontal-then-vertical rounds. With radius 4, three 9-wide boxes combine into a
    // kernel 3*8+1 = 25 pixels wide per axis.
    for (int i = 0; i < 3; ++i) {
        pass(true);
        pass(false);
    }
    return img;
}

// ---------------------------------------------------------------- emblem

QPainterPath shieldPath()
{
    // Outline in the 64-unit emblem space: a peak at (32,3), top corners at (8,10) and (56,10),
    // and the point at (32,61). The two side curves mirror each other about x = 32, and emblem's
    // gradient spans y 3 to 61 to match.
    QPainterPath p;
    p.moveTo(32, 3);
    p.cubicTo(40, 8.5, 47, 10, 56, 10);
    p.lineTo(56, 29);
    p.cubicTo(56, 45, 46, 54.5, 32, 61);
    p.cubicTo(18, 54.5, 8, 45, 8, 29);
    p.lineTo(8, 10);
    p.cubicTo(17, 10, 24, 8.5, 32, 3);
    p.closeSubpath();
    return p;
}

// What the tray icon says besides the pulse: nothing, a board that stopped
// answering (flat line, red warning sign) or no board at all (grey shield,
// flat line).
enum class Trouble { None, NotAnswering, NoBoard };

// Same triangle as drawWarning at half scale (31 wide, 26 tall around c). The first pass, with a
// white 4-wide pen and a white fill, leaves a white halo so the badge stands out over the shield.
// The gradient fill, exclamation bar and dot are then painted on top.
void drawWarningBadge(QPainter &p, const QPointF &c)
{
    QPainterPath tri;
    tri.moveTo(c.x(), c.y() - 14);
    tri.lineTo(c.x() + 15.5, c.y() + 12);
    tri.lineTo(c.x() - 15.5, c.y() + 12);
    tri.closeSubpath();
    p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::white);
    p.drawPath(tri);
    QLinearGradient g(0, c.y() - 14, 0, c.y() + 12);
    g.setColorAt(0, QColor(0xf2, 0x5c, 0x50));
    g.setColorAt(1, QColor(0xc6, 0x28, 0x28));
    p.setPen(QPen(QColor(0x9e, 0x1b, 0x1b), 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(g);
    p.drawPath(tri);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    QPainterPath bar;
    bar.moveTo(c.x() - 2.4, c.y() - 6.5);
    bar.lineTo(c.x() + 2.4, c.y() - 6.5);
    bar.lineTo(c.x() + 1.4, c.y() + 3.5);
    bar.lineTo(c.x() - 1.4, c.y() + 3.5);
    bar.closeSubpath();
    p.drawPath(bar);
    p.drawEllipse(QPointF(c.x(), c.y() + 7.6), 2.1, 2.1);
}

// The brand shield with a heartbeat trace, in a 64-unit box scaled to size.
// An optional status dot sits in the lower-right corner.
QImage emblem(int size, QColor dot = QColor(), Trouble trouble = Trouble::None)
{
    QImage img = canvas(size, size);
    QPainter p(&img);
    antialias(p);
    // All later coordinates are in 64-unit space, and pen widths scale with them: at size 48 the
    // 4.2 pulse pen becomes 3.15 pixels.
    p.scale(size / qreal(kEmblemSize), size / qreal(kEmblemSize));

    const QPainterPath shield = shieldPath();
    // NoBoard swaps the brand colour for grey. Every gradient stop and the outline are derived
    // from blue with lighter/darker, so the whole shield shifts together.
    const QColor blue = trouble == Trouble::NoBoard ? QColor(0x8a, 0x93, 0x9c) : QColor(kBrandBlue);

    QLinearGradient fill(0, 3, 0, 61);
    fill.setColorAt(0, blue.lighter(135));
    fill.setColorAt(0.45, blue);
    fill.setColorAt(1, blue.darker(150));
    p.setPen(QPen(blue.darker(170), 1.4));
    p.setBrush(fill);
    p.drawPath(shield);

    // Inner rim.
    p.save();
    // Shrinks the outline to 84% about (32,31) and places it one unit lower. The peak at y 3 maps
    // to about 8.5 and the point at 61 to 57.2.
    p.translate(32, 32);
    p.scale(0.84, 0.84);
    p.translate(-32, -31);
    p.setPen(QPen(QColor(255, 255, 255, 170), 2.0));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shield);
    p.restore();

    // Gloss over the upper half.
    p.save();
    // Clipping to the shield keeps the oversized ellipse (y -26 to 32) inside the outline. Its
    // gradient fades out by y 34, so only the upper half is lit.
    p.setClipPath(shield);
    QLinearGradient gloss(0, 3, 0, 34);
    gloss.setColorAt(0, QColor(255, 255, 255, 120));
    gloss.setColorAt(1, QColor(255, 255, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(gloss);
    p.drawEllipse(QRectF(-14, -26, 92, 58));
    p.restore();

    // Heartbeat: the pulse the watchdog waits for; a flat line without one.
    QPainterPath beat;
    // With any trouble the path is only (14,33) to (50,33), a flat line. The None case inserts the
    // spike between x 22 and 40.
    beat.moveTo(14, 33);
    if (trouble == Trouble::None) {
        beat.lineTo(22, 33);
        beat.lineTo(26.5, 23);
        beat.lineTo(32, 44);
        beat.lineTo(37, 27);
        beat.lineTo(40, 33);
    }
    beat.lineTo(50, 33);
    p.setBrush(Qt::NoBrush);
    // A wider, translucent dark copy shifted 1.2 units down is drawn first, as a shadow under the
    // white line.
    p.setPen(QPen(QColor(0, 60, 100, 90), 5.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(beat.translated(0, 1.2));
    p.setPen(QPen(Qt::white, 4.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(beat);

    // The default QColor is invalid, which means no status dot. The dot is a shadow disc, a white
    // ring, a radial-lit body offset up and left, and a top shine.
    if (dot.isValid()) {
        const QPointF c(50.5, 50.5);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 60));
        p.drawEllipse(c + QPointF(0, 1), 13, 13);
        p.setBrush(Qt::white);
        p.drawEllipse(c, 13, 13);
        QRadialGradient g(c - QPointF(3, 4), 14);
        g.setColorAt(0, dot.lighter(150));
        g.setColorAt(0.55, dot);
        g.setColorAt(1, dot.darker(140));
        p.setBrush(g);
        p.drawEllipse(c, 10.5, 10.5);
        QLinearGradient shine(0, c.y() - 10, 0, c.y());
        shine.setColorAt(0, QColor(255, 255, 255, 170));
        shine.setColorAt(1, QColor(255, 255, 255, 0));
        p.setBrush(shine);
        p.drawEllipse(QRectF(c.x() - 6.5, c.y() - 9, 13, 8));
    }
    // The badge is drawn last so it covers that corner. main passes NotAnswering only without a
    // dot.
    if (trouble == Trouble::NotAnswering)
        drawWarningBadge(p, QPointF(48, 48));
    return img;
}

// ---------------------------------------------------------------- LEDs

struct LedColors {
    // Radial stops of the glass, from the inside out. lit adds the inner glow and strengthens both
    // reflections.
    QColor centre, body, rim;
    bool lit;
};

QImage led(const LedColors &c)
{
    QImage img = canvas(kLedSize, kLedSize);
    QPainter p(&img);
    antialias(p);
    const QPointF centre(24, 24);

    // Metal bezel: a bright outer ring and a recessed inner one.
    QLinearGradient outer(0, 2, 0, 46);
    outer.setColorAt(0, QColor(0xf4, 0xf5, 0xf6));
    outer.setColorAt(1, QColor(0x7c, 0x82, 0x88));
    p.setPen(QPen(QColor(0x5c, 0x61, 0x66), 1));
    p.setBrush(outer);
    // Radii 22.5, 19.5 and 17 stack into a 3-pixel bright ring and a 2.5-pixel recessed ring
    // around the glass.
    p.drawEllipse(centre, 22.5, 22.5);
    QLinearGradient inner(0, 5, 0, 43);
    inner.setColorAt(0, QColor(0x62, 0x67, 0x6c));
    inner.setColorAt(1, QColor(0xe6, 0xe8, 0xea));
    p.setPen(Qt::NoPen);
    p.setBrush(inner);
    p.drawEllipse(centre, 19.5, 19.5);

    // Glass body.
    QRadialGradient glass(centre + QPointF(0, 3), 18, centre + QPointF(0, 5));
    // The gradient's centre is 3 pixels and its focal point 5 pixels below the LED centre, so the
    // brightest spot sits low in the glass.
    glass.setColorAt(0, c.centre);
    glass.setColorAt(0.55, c.body);
    glass.setColorAt(1, c.rim);
    p.setBrush(glass);
    p.drawEllipse(centre, 17, 17);

    if (c.lit) {
        QRadialGradient glow(centre + QPointF(0, 4), 12);
        QColor hot = c.centre.lighter(130);
        hot.setAlpha(200);
        glow.setColorAt(0, hot);
        // The same colour at zero alpha at the edge, so the glow has no hard rim.
        hot.setAlpha(0);
        glow.setColorAt(1, hot);
        p.setBrush(glow);
        p.drawEllipse(centre + QPointF(0, 4), 12, 12);
    }

    // Reflections: a big soft one on top, a small rim light below.
    QLinearGradient shine(0, 8, 0, 25);
    shine.setColorAt(0, QColor(255, 255, 255, c.lit ? 215 : 150));
    shine.setColorAt(1, QColor(255, 255, 255, 8));
    p.setBrush(shine);
    p.drawEllipse(QRectF(13, 8.5, 22, 15));
    QRadialGradient low(QPointF(24, 39), 9);
    low.setColorAt(0, QColor(255, 255, 255, c.lit ? 110 : 45));
    low.setColorAt(1, QColor(255, 255, 255, 0));
    p.setBrush(low);
    p.drawEllipse(QRectF(15, 34.5, 18, 6.5));
    return img;
}

// ---------------------------------------------------------------- boards

struct BoardStyle {
    // drawBoard derives every board shade from pcb. model is painted upper-cased and may be empty.
    // ledsOn only affects the green status LED.
    QColor pcb;
    QString model;
    bool ledsOn = true;
};

// Shared by drawShadow and drawBoard so the shadow follows the parts. The plug's right edge (76)
// overlaps the board's left edge (70).
const QRectF kPcb(70, 24, 228, 94);
const QRectF kPlug(16, 47, 60, 50);

void drawBackground(QPainter &p)
{
    // Covers every pixel with opaque colour; grey depends on this because it writes colour without
    // premultiplying.
    QLinearGradient bg(0, 0, 0, kBoardHeight);
    bg.setColorAt(0, QColor(0xfc, 0xfd, 0xfe));
    bg.setColorAt(1, QColor(0xe2, 0xe7, 0xec));
    p.fillRect(QRectF(0, 0, kBoardWidth, kBoardHeight), bg);
    QRadialGradient light(QPointF(150, 40), 220);
    light.setColorAt(0, QColor(255, 255, 255, 160));
    light.setColorAt(1, QColor(255, 255, 255, 0));
    p.fillRect(QRectF(0, 0, kBoardWidth, kBoardHeight), light);
}

void drawShadow(QPainter &p)
{
    // Paints the silhouettes into a separate full-size layer, blurs it with radius 4 and
    // composites it at the origin. drawBoard calls this first so the board covers it. Under
    // errorPicture's scaled painter the layer scales along with the board.
    QImage shadow = canvas(kBoardWidth, kBoardHeight);
    {
        QPainter s(&shadow);
        antialias(s);
        s.setPen(Qt::NoPen);
        s.setBrush(QColor(20, 30, 45, 120));
        // kPcb (70,24)-(298,118) becomes (74,34)-(300,126): pushed right and down, with the top
        // moved more than the bottom.
        s.drawRoundedRect(kPcb.adjusted(4, 10, 2, 8), 8, 8);
        s.drawRect(kPlug.adjusted(4, 10, 0, 6));
    }
    p.drawImage(0, 0, blurred(shadow, 4));
}

void drawTrace(QPainter &p, const QVector<QPointF> &pts, const QColor &c)
{
    // pts needs at least one point, because first() is taken before the loop.
    QPainterPath path(pts.first());
    for (int i = 1; i < pts.size(); ++i)
        path.lineTo(pts[i]);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(c, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
}

void drawPassive(QPainter &p, const QRectF &r, const QColor &body)
{
    // The body colour fills the whole part, then metal caps cover the two short ends. Each cap is
    // a quarter of the long side: a 9x5 part gets 2.25-wide caps, leaving 4.5 of body between
    // them.
    p.setPen(Qt::NoPen);
    p.setBrush(body);
    p.drawRect(r);
    QLinearGradient metal(r.topLeft(), r.bottomLeft());
    metal.setColorAt(0, QColor(0xf0, 0xf0, 0xf0));
    metal.setColorAt(1, QColor(0x9a, 0xa0, 0xa6));
    p.setBrush(metal);
    const bool wide = r.width() > r.height();
    const qreal cap = (wide ? r.width() : r.height()) * 0.25;
    if (wide) {
        p.drawRect(QRectF(r.left(), r.top(), cap, r.height()));
        p.drawRect(QRectF(r.right() - cap, r.top(), cap, r.height()));
    } else {
        p.drawRect(QRectF(r.left(), r.top(), r.width(), cap));
        p.drawRect(QRectF(r.left(), r.bottom() - cap, r.width(), cap));
    }
}

void drawSmdLed(QPainter &p, const QPointF &c, const QColor &color, bool on)
{
    // The glow is painted before the package so the package sits on top of it.
    if (on) {
        QRadialGradient glow(c, 13);
        QColor g = color;
        g.setAlpha(150);
        glow.setColorAt(0, g);
        g.setAlpha(0);
        glow.setColorAt(1, g);
        p.setPen(Qt::NoPen);
        p.setBrush(glow);
        p.drawEllipse(c, 13, 13);
    }
    drawPassive(p, QRectF(c.x() - 5, c.y() - 2.8, 10, 5.6), QColor(0xee, 0xee, 0xe6));
    QRadialGradient die(c, 3.2);
    // Lit LEDs use a lightened centre fading to color; unlit ones use two darker shades.
    die.setColorAt(0, on ? color.lighter(170) : color.darker(160));
    die.setColorAt(1, on ? color : color.darker(220));
    p.setBrush(die);
    p.drawEllipse(c, 2.4, 2.2);
}

void drawChip(QPainter &p, const QRectF &body)
{
    // Gull-wing pins on all four sides.
    constexpr int kPins = 8;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xc9, 0xcd, 0xd1));
    // Splits the width into kPins+1 gaps: for the 36-unit body step is 4 and pins sit at offsets 4
    // to 32. The side pins reuse the same step along the height, so the body must be square for
    // them to stay on it.
    const qreal step = body.width() / (kPins + 1);
    for (int i = 1; i <= kPins; ++i) {
        const qreal o = i * step;
        p.drawRect(QRectF(body.left() + o - 1, body.top() - 4.5, 2, 4.5));
        p.drawRect(QRectF(body.left() + o - 1, body.bottom(), 2, 4.5));
        p.drawRect(QRectF(body.left() - 4.5, body.top() + o - 1, 4.5, 2));
        p.drawRect(QRectF(body.right(), body.top() + o - 1, 4.5, 2));
    }
    QLinearGradient g(body.topLeft(), body.bottomRight());
    g.setColorAt(0, QColor(0x3c, 0x3f, 0x44));
    g.setColorAt(1, QColor(0x17, 0x18, 0x1b));
    p.setBrush(g);
    p.setPen(QPen(QColor(0x0c, 0x0c, 0x0e), 0.8));
    p.drawRoundedRect(body, 1.5, 1.5);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x55, 0x59, 0x5f));
    // Pin-one marker inset 5 units from the top-left corner.
    p.drawEllipse(body.topLeft() + QPointF(5, 5), 2, 2);
    p.setPen(QColor(0x9a, 0x9e, 0xa4));
    p.setFont(font(6.5, QFont::Bold));
    // Two-line marking, boxed 6 units down so it sits below the body's centre.
    p.drawText(body.adjusted(0, 6, 0, 0), Qt::AlignCenter, QStringLiteral("VK32\nW1"));
}

void drawPlug(QPainter &p, const QRectF &r)
{
    // Plastic carrier visible behind the shell's open end.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2a, 0x2c, 0x30));
    // A dark strip 3 units left of the shell, inset 6 from its top and bottom, so it shows only at
    // the open end.
    p.drawRect(QRectF(r.left() - 3, r.top() + 6, 4, r.height() - 12));

    QLinearGradient shell(r.topLeft(), r.bottomLeft());
    shell.setColorAt(0, QColor(0xf3, 0xf5, 0xf7));
    shell.setColorAt(0.35, QColor(0xc4, 0xca, 0xd0));
    shell.setColorAt(0.7, QColor(0x92, 0x99, 0xa1));
    shell.setColorAt(1, QColor(0xd3, 0xd7, 0xdb));
    p.setPen(QPen(QColor(0x6e, 0x75, 0x7d), 1));
    p.setBrush(shell);
    p.drawRoundedRect(r, 2, 2);

    // The two latch windows and the seam of the folded shell.
    p.setPen(QPen(QColor(0x5d, 0x63, 0x6a), 0.8));
    p.setBrush(QColor(0x48, 0x4d, 0x53));
    p.drawRect(QRectF(r.left() + 10, r.top() + 9, 9, 8));
    p.drawRect(QRectF(r.left() + 10, r.bottom() - 17, 9, 8));
    p.setPen(QPen(QColor(0x7a, 0x81, 0x89), 1));
    // A dark line with a white one beside it gives the seam an embossed edge.
    p.drawLine(QPointF(r.left() + 34, r.top() + 1), QPointF(r.left() + 34, r.bottom() - 1));
    p.setPen(QPen(QColor(255, 255, 255, 150), 1));
    p.drawLine(QPointF(r.left() + 35, r.top() + 1), QPointF(r.left() + 35, r.bottom() - 1));
}

void drawBoard(QPainter &p, const BoardStyle &s)
{
    // The shadow must come first; everything after paints over it.
    drawShadow(p);

    // Solder-masked board with a soft top light and a bevelled edge.
    QLinearGradient mask(kPcb.topLeft(), kPcb.bottomLeft());
    mask.setColorAt(0, s.pcb.lighter(118));
    mask.setColorAt(1, s.pcb.darker(112));
    p.setPen(QPen(s.pcb.darker(150), 1.2));
    p.setBrush(mask);
    p.drawRoundedRect(kPcb, 7, 7);
    p.setPen(QPen(QColor(255, 255, 255, 45), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(kPcb.adjusted(2, 2, -2, -2), 5.5, 5.5);

    // Copper under the mask shows as slightly lighter traces.
    const QColor trace = s.pcb.lighter(135);
    // Most parts are placed relative to the chip origin. The 36-unit body spans x 128 to 164 and y
    // 46 to 82.
    const qreal cx = 128, cy = 46; // chip body origin
    for (int i = 0; i < 4; ++i) {
        // Four traces fan into the chip's left pins. They enter at y 58 to 82 in steps of 8 and
        // land at cy+9 to cy+22.5 in steps of 4.5; for example, i = 1 runs from (86,66) to
        // (123,59.5).
        const qreal y = 58 + i * 8;
        drawTrace(p, {{86, y}, {104, y}, {112, cy + 9 + i * 4.5}, {cx - 5, cy + 9 + i * 4.5}},
                  trace);
    }
    for (int i = 0; i < 3; ++i) {
        // Starts at x 169, right of the chip's pins. Each trace ends at a header pad (196, 210 or
        // 224 at y 84), where a via also sits.
        const qreal x = cx + 36 + 5;
        drawTrace(p, {{x, cy + 8 + i * 9}, {186.0 + i * 14, cy + 8 + i * 9}, {196.0 + i * 14, 84}},
                  trace);
    }
    // These two run above the chip to x 258, just left of the status LEDs at x 262.
    drawTrace(p, {{cx + 8, cy - 5}, {cx + 8, 34}, {240, 34}, {250, 44}, {258, 44}}, trace);
    drawTrace(p, {{cx + 16, cy - 5}, {cx + 16, 38}, {236, 38}, {244, 58}, {258, 58}}, trace);
    drawTrace(p, {{cx + 20, cy + 41}, {cx + 20, 100}, {150, 108}, {232, 108}}, trace);
    // Each via lies on a trace end, so the traces appear to drop through the board.
    for (const QPointF &via : {QPointF(104, 58), QPointF(196, 84), QPointF(210, 84),
                               QPointF(224, 84), QPointF(232, 108), QPointF(240, 34)}) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xd9, 0xb8, 0x6c));
        p.drawEllipse(via, 2.4, 2.4);
        p.setBrush(s.pcb.darker(200));
        p.drawEllipse(via, 1.1, 1.1);
    }

    // Silkscreen outlines.
    const QColor silk(255, 255, 255, 215);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 255, 255, 130), 0.9));
    // A box 8 units outside the chip body on every side: 36 + 2*8 = 52.
    p.drawRect(QRectF(cx - 8, cy - 8, 52, 52));
    // Outline around both status LEDs (y 44 and 58).
    p.drawRoundedRect(QRectF(250, 36, 24, 30), 2, 2);

    // Painted after the traces so the chip covers their ends.
    drawChip(p, QRectF(cx, cy, 36, 36));

    // Crystal.
    const QRectF xtal(180, 31, 30, 11);
    QLinearGradient can(xtal.topLeft(), xtal.bottomLeft());
    can.setColorAt(0, QColor(0xf2, 0xf3, 0xf4));
    can.setColorAt(1, QColor(0x8d, 0x94, 0x9b));
    p.setPen(QPen(QColor(0x6a, 0x70, 0x77), 0.8));
    p.setBrush(can);
    p.drawRoundedRect(xtal, 5.5, 5.5);
    p.setPen(QColor(0x55, 0x5a, 0x60));
    p.setFont(font(6));
    p.drawText(xtal, Qt::AlignCenter, QStringLiteral("8.000"));

    // Passives next to the chip.
    const QColor capBody(0xc2, 0x9b, 0x62), resBody(0x24, 0x25, 0x28);
    // Wide parts get caps on their left and right ends, 5x9 parts on their top and bottom, as
    // chosen in drawPassive.
    drawPassive(p, QRectF(182, 50, 9, 5), capBody);
    drawPassive(p, QRectF(196, 50, 9, 5), resBody);
    drawPassive(p, QRectF(210, 50, 9, 5), capBody);
    drawPassive(p, QRectF(182, 62, 9, 5), resBody);
    drawPassive(p, QRectF(196, 62, 9, 5), resBody);
    drawPassive(p, QRectF(210, 62, 9, 5), capBody);
    drawPassive(p, QRectF(96, 36, 5, 9), capBody);
    drawPassive(p, QRectF(106, 36, 5, 9), resBody);
    drawPassive(p, QRectF(226, 50, 5, 9), resBody);

    // Three-way header for the channels.
    for (int i = 0; i < 3; ++i) {
        // Pads at x 196, 210 and 224, matching the ends of the three right-hand traces.
        const QPointF c(196 + i * 14, 84);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xd9, 0xb8, 0x6c));
        p.drawRoundedRect(QRectF(c.x() - 5, c.y() - 5, 10, 10), 1.5, 1.5);
        QRadialGradient hole(c, 3);
        hole.setColorAt(0, QColor(0x40, 0x36, 0x22));
        hole.setColorAt(1, QColor(0x8a, 0x73, 0x45));
        p.setBrush(hole);
        p.drawEllipse(c, 2.6, 2.6);
    }
    p.setPen(silk);
    p.setFont(font(5.5, QFont::Bold));
    p.drawText(QRectF(168, 80, 20, 8), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("CH"));

    // Status LEDs.
    drawSmdLed(p, QPointF(262, 44), QColor(0x3c, 0xe0, 0x3c), s.ledsOn);
    // The second LED is always drawn unlit.
    drawSmdLed(p, QPointF(262, 58), QColor(0xff, 0x8c, 0x1a), false);
    p.setPen(silk);
    p.setFont(font(5.5, QFont::Bold));
    p.drawText(QRectF(236, 40, 18, 8), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("PWR"));
    p.drawText(QRectF(236, 54, 18, 8), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("RST"));

    // Mounting holes.
    for (const QPointF &c : {QPointF(286, 35), QPointF(286, 107)}) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xe0, 0xc2, 0x7c));
        p.drawEllipse(c, 5.5, 5.5);
        p.setBrush(QColor(0xee, 0xf1, 0xf4));
        p.drawEllipse(c, 3.2, 3.2);
    }

    // Solder tabs of the plug, then the plug itself.
    p.setBrush(QColor(0xd6, 0xd9, 0xdc));
    // The tabs sit just above and below the plug near its right end; the plug drawn next does not
    // cover them.
    p.drawRect(QRectF(kPlug.right() - 10, kPlug.top() - 4, 8, 4));
    p.drawRect(QRectF(kPlug.right() - 10, kPlug.bottom(), 8, 4));
    drawPlug(p, kPlug);

    // Silkscreened model name and maker.
    p.setPen(silk);
    p.setFont(font(17, QFont::Black));
    // Right- and bottom-aligned in its box, so longer names grow to the left. An empty model draws
    // nothing.
    p.drawText(QRectF(186, 70, 88, 42), Qt::AlignRight | Qt::AlignBottom, s.model.toUpper());
    p.setFont(font(6.5, QFont::Bold));
    // A fixed maker line along the lower left of the board.
    p.drawText(QRectF(88, 100, 120, 10), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("TOLSEN USB WATCHDOG"));
}

// Desaturates and lightens a finished picture; tint multiplies the result.
void grey(QImage &img, QColor tint)
{
    for (int y = 0; y < img.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            // Maps grey 0..255 onto 110..255: black becomes 110 and a grey of 128 becomes 110 + 72
            // = 182. Each channel is then scaled by tint/255.
            const int g = 110 + qGray(line[x]) * 145 / 255;
            // Alpha is kept, but colour is not multiplied by it, so the picture must already be
            // opaque. Both callers grey pictures whose background fills every pixel.
            line[x] = qRgba(g * tint.red() / 255, g * tint.green() / 255, g * tint.blue() / 255,
                            qAlpha(line[x]));
        }
    }
}

QImage boardPicture(const BoardStyle &s)
{
    // The background is painted before drawBoard so its shadow blends onto it.
    QImage img = canvas(kBoardWidth, kBoardHeight);
    QPainter p(&img);
    antialias(p);
    drawBackground(p);
    drawBoard(p, s);
    return img;
}

void drawBadge(QPainter &p, const QPointF &c, const QColor &ring, const QString &glyph)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 50));
    // A translucent disc 2 units lower, slightly larger than the face, acts as the drop shadow.
    p.drawEllipse(c + QPointF(0, 2), 27, 27);
    QRadialGradient face(c - QPointF(6, 8), 34);
    face.setColorAt(0, Qt::white);
    face.setColorAt(1, QColor(0xe4, 0xe8, 0xec));
    p.setBrush(face);
    p.setPen(QPen(ring, 3));
    p.drawEllipse(c, 25, 25);
    p.setPen(ring);
    p.setFont(font(36, QFont::Bold));
    // The text box is 51 tall, one more than its width, which moves the glyph's centre half a unit
    // down.
    p.drawText(QRectF(c.x() - 25, c.y() - 25, 50, 51), Qt::AlignCenter, glyph);
}

void drawWarning(QPainter &p, const QPointF &c)
{
    // Triangle 62 wide and 52 tall around c, with a shadow copy 2.5 units lower. drawWarningBadge
    // is the same shape at half size.
    QPainterPath tri;
    tri.moveTo(c.x(), c.y() - 28);
    tri.lineTo(c.x() + 31, c.y() + 24);
    tri.lineTo(c.x() - 31, c.y() + 24);
    tri.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 55));
    p.drawPath(tri.translated(0, 2.5));
    QLinearGradient g(0, c.y() - 28, 0, c.y() + 24);
    g.setColorAt(0, QColor(0xf2, 0x5c, 0x50));
    g.setColorAt(1, QColor(0xc6, 0x28, 0x28));
    p.setPen(QPen(QColor(0x9e, 0x1b, 0x1b), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(g);
    p.drawPath(tri);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    QPainterPath bar;
    bar.moveTo(c.x() - 4, c.y() - 12);
    bar.lineTo(c.x() + 4, c.y() - 12);
    bar.lineTo(c.x() + 2.2, c.y() + 7);
    bar.lineTo(c.x() - 2.2, c.y() + 7);
    bar.closeSubpath();
    p.drawPath(bar);
    p.drawEllipse(QPointF(c.x(), c.y() + 14), 3.6, 3.6);
}

QImage unknownPicture()
{
    // Fields in order pcb, model, ledsOn: a green board with no model name and its LED off.
    // Greying then replaces the colours, so pcb only sets the relative shading.
    QImage board = boardPicture({QColor(0x2e, 0x7d, 0x32), QString(), false});
    grey(board, QColor(0xf2, 0xf4, 0xf7));
    QPainter p(&board);
    antialias(p);
    // Drawn after greying, so the badge keeps its colour.
    drawBadge(p, QPointF(176, 70), QColor(0x6b, 0x78, 0x88), QStringLiteral("?"));
    return board;
}

QImage errorPicture()
{
    QImage img = canvas(kBoardWidth, kBoardHeight);
    {
        QPainter p(&img);
        antialias(p);
        drawBackground(p);
        // The board pulled out of the extension cable's socket.
        p.save();
        // The board is drawn at 88%, shifted 40 right and 8 down. The plug's carrier at x 13 lands
        // near x 51, leaving a gap after the socket mouth, which ends at x 36.
        p.translate(40, 8);
        p.scale(0.88, 0.88);
        drawBoard(p, {QColor(0x2e, 0x7d, 0x32), QString(), false});
        p.restore();
        // The socket starts at x -4, so the canvas edge cuts it off.
        const QRectF socket(-4, 46, 38, 44);
        QLinearGradient housing(socket.topLeft(), socket.bottomLeft());
        housing.setColorAt(0, QColor(0x5a, 0x5e, 0x63));
        housing.setColorAt(1, QColor(0x1e, 0x20, 0x23));
        p.setPen(QPen(QColor(0x14, 0x15, 0x17), 1));
        p.setBrush(housing);
        p.drawRoundedRect(socket, 4, 4);
        QLinearGradient mouth(socket.topLeft(), socket.bottomLeft());
        mouth.setColorAt(0, QColor(0xe6, 0xe9, 0xec));
        mouth.setColorAt(1, QColor(0x8c, 0x93, 0x9a));
        p.setBrush(mouth);
        p.setPen(QPen(QColor(0x6e, 0x75, 0x7d), 0.8));
        p.drawRect(QRectF(socket.right() - 3, socket.top() + 3, 5, socket.height() - 6));
        // Spark dashes across the gap.
        p.setPen(QPen(QColor(0x60, 0x60, 0x60), 1.6, Qt::SolidLine, Qt::RoundCap));
        // The three dashes span x 38 to 46, inside the gap between socket and plug.
        p.drawLine(QPointF(38, 58), QPointF(45, 54));
        p.drawLine(QPointF(38, 68), QPointF(46, 68));
        p.drawLine(QPointF(38, 78), QPointF(45, 82));
    }
    // Tints the whole scene, then the warning is painted afterwards so it keeps its red.
    grey(img, QColor(0xfa, 0xe4, 0xe2));
    QPainter p(&img);
    antialias(p);
    drawWarning(p, QPointF(200, 70));
    return img;
}

// ---------------------------------------------------------------- tool icons

QImage doneIcon()
{
    QImage img = canvas(kToolIconSize, kToolIconSize);
    QPainter p(&img);
    antialias(p);
    // Scale factor 1 at the current icon size; kept so the 48-unit coordinates follow
    // kToolIconSize.
    p.scale(kToolIconSize / 48.0, kToolIconSize / 48.0);
    QPainterPath check;
    // The check's short stroke runs down-right to (19.5,34.5), then the long stroke rises to the
    // upper right.
    check.moveTo(10, 25);
    check.lineTo(19.5, 34.5);
    check.lineTo(38.5, 14.5);
    p.setPen(QPen(QColor(kToolIconColor), 5.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(check);
    return img;
}

QImage restoreIcon()
{
    QImage img = canvas(kToolIconSize, kToolIconSize);
    QPainter p(&img);
    antialias(p);
    p.scale(kToolIconSize / 48.0, kToolIconSize / 48.0);
    const QColor ink(kToolIconColor);
    const QPointF c(26, 24);
    constexpr qreal r = 15;
    // Counter-clockwise arrow: the arc runs from the left round the top to the
    // lower left; the head at its start points down, back in time.
    QPainterPath arc;
    // Starts at 180°, the left of the circle. A span of -295° sweeps clockwise on screen over the
    // top and round the right and bottom, ending at -115° (245°), lower left, so 65° stays open.
    arc.arcMoveTo(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), 180);
    arc.arcTo(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), 180, -295);
    p.setPen(QPen(ink, 4.2, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(arc);
    QPainterPath head;
    // The base is centred on the arc's start at x c.x()-r, and the tip lies 9.5 units below the
    // base, so the head points down.
    head.moveTo(c.x() - r - 7.5, c.y() - 1.5);
    head.lineTo(c.x() - r + 7.5, c.y() - 1.5);
    head.lineTo(c.x() - r, c.y() + 8);
    head.closeSubpath();
    p.setPen(QPen(ink, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(ink);
    p.drawPath(head);
    p.setPen(Qt::NoPen);
    // The current pen is NoPen and the brush is still ink, so this is a solid centre dot.
    p.drawEllipse(c, 3.6, 3.6);
    return img;
}

} // namespace

// A down arrow into a tray: the "put something here" sign of the updater.
void drawDropArrow(QPainter &p, const QRectF &r, const QColor &c, qreal width)
{
    // The stem runs from r's top to 60% of its height. The chevron arms start at 38% and ±22% of
    // the width and meet at the stem's end. The tray is an open U from 70% down to the bottom. For
    // r = (176,26,48,56) the stem ends at y 59.6 and the tray rim starts at y 65.2.
    QPen pen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const qreal cx = r.center().x();
    p.drawLine(QPointF(cx, r.top()), QPointF(cx, r.top() + r.height() * 0.6));
    p.drawPolyline(QPolygonF({QPointF(cx - r.width() * 0.22, r.top() + r.height() * 0.38),
                              QPointF(cx, r.top() + r.height() * 0.6),
                              QPointF(cx + r.width() * 0.22, r.top() + r.height() * 0.38)}));
    p.drawPolyline(QPolygonF({QPointF(r.left(), r.top() + r.height() * 0.7),
                              QPointF(r.left(), r.bottom()), QPointF(r.right(), r.bottom()),
                              QPointF(r.right(), r.top() + r.height() * 0.7)}));
}

// Background of the firmware drop area; the label's text sits in the middle.
QImage dropBackground()
{
    QImage img = canvas(400, 240);
    QPainter p(&img);
    antialias(p);
    // Inset 6 pixels from the 400x240 canvas so the 3-wide dashed pen is not clipped.
    const QRectF box(6, 6, 388, 228);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xf3, 0xf8, 0xfc));
    p.drawRoundedRect(box, 14, 14);
    QPen dash(QColor(kBrandBlue).lighter(130), 3, Qt::DashLine, Qt::RoundCap);
    // Dash lengths are in units of pen width: 4 and 3 give 12-pixel dashes with 9-pixel gaps.
    dash.setDashPattern({4, 3});
    p.setPen(dash);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box, 14, 14);
    // The 48-wide box at x 176 centres the arrow on x 200, the middle of the canvas.
    drawDropArrow(p, QRectF(176, 26, 48, 56), QColor(kBrandBlue).lighter(115), 5);
    return img;
}

// Window icon of the updater: the program's emblem with the drop arrow.
QImage dfuIcon()
{
    // Built at 64 so emblem's design coordinates are pixels here as well.
    QImage img = emblem(kEmblemSize);
    QPainter p(&img);
    antialias(p);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xff, 0xff, 0xff, 235));
    // A near-white disc over the lower-right corner (34 to 62) makes a plain base for the arrow,
    // whose box centres on the same x 48.
    p.drawEllipse(QRectF(34, 34, 28, 28));
    drawDropArrow(p, QRectF(40, 38, 16, 19), QColor(kBrandBlue), 3);
    return img;
}

int main(int argc, char *argv[])
{
    // Must be created before any QFont or text drawing, because font lookup needs the GUI
    // platform.
    QGuiApplication app(argc, argv);
    // One or two arguments: the resource root and an optional icon-theme folder. Anything else
    // prints usage and exits 2 before drawing.
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s <resources-dir> [<hicolor-icons-dir>]\n", argv[0]);
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);

    // Field order is centre, body, rim, lit; only the green and orange sets are lit.
    const LedColors ledOff{QColor(0x6a, 0x70, 0x75), QColor(0x3a, 0x3e, 0x42),
                           QColor(0x1c, 0x1e, 0x20), false};
    const LedColors ledGreen{QColor(0xb8, 0xff, 0x8a), QColor(0x3c, 0xc8, 0x2a),
                             QColor(0x14, 0x5e, 0x0e), true};
    const LedColors ledOrange{QColor(0xff, 0xe0, 0x90), QColor(0xff, 0x8c, 0x10),
                              QColor(0x9a, 0x40, 0x00), true};
    const LedColors ledTinted{QColor(0xb4, 0xc8, 0xae), QColor(0x78, 0x94, 0x72),
                              QColor(0x3a, 0x4a, 0x38), false};

    // &= lets later images still be written after a failure, while the exit code reports that one
    // failed.
    bool ok = true;
    // ledsOn keeps its default true here, so both model boards show the green LED lit.
    ok &= save(boardPicture({QColor(0x1f, 0x7a, 0x3a), QStringLiteral("Torva")}), root,
               QStringLiteral("images/watchdog_torva.png"));
    ok &= save(boardPicture({QColor(0x1d, 0x5f, 0xa8), QStringLiteral("Selk")}), root,
               QStringLiteral("images/watchdog_selk.png"));
    ok &= save(unknownPicture(), root, QStringLiteral("images/watchdog_unknown_bg.png"));
    ok &= save(errorPicture(), root, QStringLiteral("images/watchdog_error_bg.png"));
    ok &= save(led(ledOff), root, QStringLiteral("images/led_off.png"));
    ok &= save(led(ledGreen), root, QStringLiteral("images/led_green.png"));
    ok &= save(led(ledOrange), root, QStringLiteral("images/led_orange.png"));
    ok &= save(led(ledTinted), root, QStringLiteral("images/led_tinted.png"));
    ok &= save(emblem(kEmblemSize), root, QStringLiteral("images/varnak.png"));
    ok &= save(emblem(kEmblemSize, QColor(0x2e, 0xc4, 0x3a)), root,
               QStringLiteral("images/varnak_green.png"));
    ok &= save(emblem(kEmblemSize, QColor(0xff, 0x94, 0x10)), root,
               QStringLiteral("images/varnak_orange.png"));
    ok &= save(emblem(kEmblemSize, QColor(0xe5, 0x2b, 0x2b)), root,
               QStringLiteral("images/varnak_red.png"));
    ok &= save(emblem(kEmblemSize, QColor(), Trouble::NotAnswering), root,
               QStringLiteral("images/varnak_silent.png"));
    ok &= save(emblem(kEmblemSize, QColor(), Trouble::NoBoard), root,
               QStringLiteral("images/varnak_none.png"));
    ok &= save(doneIcon(), root, QStringLiteral("images/ic_done.png"));
    ok &= save(restoreIcon(), root, QStringLiteral("images/ic_settings_backup_restore.png"));
    // Both web files are the same 48-pixel emblem.
    ok &= save(emblem(kWebIconSize), root, QStringLiteral("srv/http/logo.png"));
    ok &= save(emblem(kWebIconSize), root, QStringLiteral("srv/http/favicon.png"));
    ok &= save(dropBackground(), root, QStringLiteral("dfu/dfu_images/drop_bg.png"));
    ok &= save(dfuIcon(), root, QStringLiteral("dfu/dfu_images/dfu_icon.png"));

    // The application icon of the desktop menu, at the sizes of the hicolor theme.
    if (argc == 3) {
        const QString icons = QString::fromLocal8Bit(argv[2]);
        // "%1x%1" uses the size twice, so 32 writes 32x32/apps/ under the icons folder.
        for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512})
            ok &= save(emblem(size), icons, QStringLiteral("%1x%1/apps/varnak.png").arg(size));
    }
    // 0 only when every save succeeded.
    return ok ? 0 : 1;
}
