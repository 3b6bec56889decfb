// Draws the program's artwork at build time: the cue picture, the window icon, the strip of
// toolbar images and the desktop's icons in the sizes 16 to 256. Everything is painted from shapes
// here, so the pictures are our own and the repository holds no binary artwork. Usage:
// sulmarix_artwork OUTPUT_DIR

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>
#include <QString>

#include <array>
#include <functional>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------------
// The cue picture: an owl on a branch listening to the sound waves around it.

void DrawEye(QPainter &p, QPointF centre, qreal radius)
{
    p.setPen(QPen(QColor(70, 45, 20), 4));
    p.setBrush(QColor(250, 235, 170));
    p.drawEllipse(centre, radius, radius);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(240, 160, 30));
    p.drawEllipse(centre, radius * 0.62, radius * 0.62);
    p.setBrush(QColor(25, 20, 15));
    p.drawEllipse(centre, radius * 0.36, radius * 0.36);
    p.setBrush(Qt::white);
    p.drawEllipse(centre + QPointF(-radius * 0.15, -radius * 0.18), radius * 0.12, radius * 0.12);
}

QImage CuePicture()
{
    const int width = 427;
    const int height = 655;
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    // Evening sky.
    QLinearGradient sky(0, 0, 0, height);
    sky.setColorAt(0.0, QColor(40, 60, 130));
    sky.setColorAt(0.55, QColor(120, 140, 200));
    sky.setColorAt(1.0, QColor(240, 190, 140));
    p.fillRect(image.rect(), sky);

    // Moon and a few stars.
    p.setPen(Qt::NoPen);
    QRadialGradient glow(QPointF(340, 90), 70);
    glow.setColorAt(0.0, QColor(255, 250, 220, 200));
    glow.setColorAt(1.0, QColor(255, 250, 220, 0));
    p.setBrush(glow);
    p.drawEllipse(QPointF(340, 90), 70, 70);
    p.setBrush(QColor(255, 248, 215));
    p.drawEllipse(QPointF(340, 90), 34, 34);
    const std::array<QPointF, 9> stars{{{40, 40},
                                        {95, 110},
                                        {160, 35},
                                        {230, 75},
                                        {270, 20},
                                        {60, 190},
                                        {395, 185},
                                        {20, 120},
                                        {205, 150}}};
    p.setBrush(QColor(255, 255, 230));
    for (const QPointF &star : stars)
        p.drawEllipse(star, 2.5, 2.5);

    // Sound waves on both sides of the owl's head.
    for (int i = 0; i < 4; ++i) {
        const qreal r = 150 + 28 * i;
        p.setPen(QPen(QColor(255, 255, 255, 170 - 35 * i), 6, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        const QRectF arc(213 - r, 250 - r, 2 * r, 2 * r);
        p.drawArc(arc, 150 * 16, 50 * 16);
        p.drawArc(arc, -20 * 16, 50 * 16);
    }

    // Branch.
    p.setPen(QPen(QColor(80, 50, 25), 2));
    p.setBrush(QColor(110, 70, 35));
    QPainterPath branch;
    branch.moveTo(0, 540);
    branch.cubicTo(140, 520, 300, 560, 427, 520);
    branch.lineTo(427, 555);
    branch.cubicTo(300, 590, 140, 555, 0, 575);
    branch.closeSubpath();
    p.drawPath(branch);
    p.setBrush(QColor(70, 140, 60));
    p.drawEllipse(QPointF(60, 530), 26, 12);
    p.drawEllipse(QPointF(380, 512), 30, 13);

    // Body.
    p.setPen(QPen(QColor(70, 45, 20), 4));
    QLinearGradient feathers(0, 230, 0, 540);
    feathers.setColorAt(0.0, QColor(160, 110, 60));
    feathers.setColorAt(1.0, QColor(120, 80, 40));
    p.setBrush(feathers);
    p.drawEllipse(QRectF(98, 250, 230, 290));

    // Belly with chevrons.
    p.setBrush(QColor(230, 205, 160));
    p.drawEllipse(QRectF(145, 330, 136, 190));
    p.setPen(QPen(QColor(160, 120, 70), 3));
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 3; ++col) {
            const qreal x = 170 + 36 * col + (row % 2) * 18;
            const qreal y = 370 + 34 * row;
            if (x > 265)
                continue;
            p.drawLine(QPointF(x - 8, y), QPointF(x, y + 7));
            p.drawLine(QPointF(x, y + 7), QPointF(x + 8, y));
        }
    }

    // Wings.
    p.setPen(QPen(QColor(70, 45, 20), 4));
    p.setBrush(QColor(130, 85, 45));
    QPainterPath leftWing;
    leftWing.moveTo(110, 330);
    leftWing.cubicTo(60, 380, 70, 470, 130, 510);
    leftWing.cubicTo(140, 450, 140, 380, 110, 330);
    p.drawPath(leftWing);
    QPainterPath rightWing;
    rightWing.moveTo(316, 330);
    rightWing.cubicTo(366, 380, 356, 470, 296, 510);
    rightWing.cubicTo(286, 450, 286, 380, 316, 330);
    p.drawPath(rightWing);

    // Head with ear tufts.
    p.setBrush(QColor(150, 100, 55));
    QPainterPath head;
    head.moveTo(108, 300);
    head.cubicTo(100, 230, 110, 190, 120, 150);
    head.lineTo(165, 200);
    head.cubicTo(195, 190, 231, 190, 261, 200);
    head.lineTo(306, 150);
    head.cubicTo(316, 190, 326, 230, 318, 300);
    head.cubicTo(300, 350, 126, 350, 108, 300);
    head.closeSubpath();
    p.drawPath(head);

    // Facial disc, eyes and beak.
    p.setBrush(QColor(210, 170, 115));
    p.drawEllipse(QRectF(122, 205, 182, 130));
    DrawEye(p, QPointF(172, 262), 34);
    DrawEye(p, QPointF(254, 262), 34);
    p.setPen(QPen(QColor(90, 60, 20), 2));
    p.setBrush(QColor(235, 170, 40));
    const QPolygonF beak({QPointF(203, 285), QPointF(223, 285), QPointF(213, 318)});
    p.drawPolygon(beak);

    // Feet on the branch.
    p.setPen(QPen(QColor(200, 140, 40), 6, Qt::SolidLine, Qt::RoundCap));
    for (qreal x : {180.0, 196.0, 230.0, 246.0})
        p.drawLine(QPointF(x, 522), QPointF(x, 542));

    p.end();
    return image;
}

// ---------------------------------------------------------------------------------------------
// The window icon: the owl's face, reduced to the 16 colours of the classic palette.

QImage WindowIcon()
{
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(QColor(128, 0, 0), 1));
    p.setBrush(QColor(128, 128, 0));
    QPolygon head({QPoint(4, 2), QPoint(11, 8), QPoint(20, 8), QPoint(27, 2), QPoint(29, 20),
                   QPoint(24, 29), QPoint(7, 29), QPoint(2, 20)});
    p.drawPolygon(head);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPoint(10, 16), 6, 6);
    p.drawEllipse(QPoint(21, 16), 6, 6);
    p.setBrush(QColor(255, 255, 0));
    p.drawEllipse(QPoint(10, 16), 3, 3);
    p.drawEllipse(QPoint(21, 16), 3, 3);
    p.setBrush(Qt::black);
    p.drawRect(9, 15, 2, 2);
    p.drawRect(20, 15, 2, 2);
    p.setBrush(QColor(255, 0, 0));
    p.drawPolygon(QPolygon({QPoint(14, 21), QPoint(17, 21), QPoint(15, 26)}));
    p.end();

    // The 16 colours of the classic palette; transparency is kept as a 17th entry would not
    // fit, so the background becomes the palette's first colour with alpha 0.
    const QList<QRgb> palette{
            qRgba(0, 0, 0, 0),   qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
            qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
            qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
            qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 0, 0),     qRgb(255, 255, 255)};
    return image.convertToFormat(QImage::Format_Indexed8, palette, Qt::ThresholdDither);
}

// ---------------------------------------------------------------------------------------------
// The desktop's icons: the owl's face in full colour, drawn anew at each of the sizes the
// desktop asks for (the window itself keeps its 16-colour icon).

// The sizes are those resources/CMakeLists.txt installs.
inline constexpr std::array DesktopIconSizes{SULMARIX_ICON_SIZES};

QImage DesktopIcon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 64.0, size / 64.0); // drawn on a 64 x 64 grid
    const qreal outline = size < 32 ? 0 : 1.5;

    // Head with ear tufts.
    QLinearGradient feathers(0, 4, 0, 60);
    feathers.setColorAt(0.0, QColor(170, 118, 64));
    feathers.setColorAt(1.0, QColor(120, 78, 38));
    p.setPen(outline > 0 ? QPen(QColor(70, 45, 20), outline) : QPen(Qt::NoPen));
    p.setBrush(feathers);
    QPainterPath head;
    head.moveTo(6, 38);
    head.cubicTo(4, 24, 6, 14, 9, 3);
    head.lineTo(22, 15);
    head.cubicTo(28, 13, 36, 13, 42, 15);
    head.lineTo(55, 3);
    head.cubicTo(58, 14, 60, 24, 58, 38);
    head.cubicTo(54, 56, 10, 56, 6, 38);
    head.closeSubpath();
    p.drawPath(head);

    // Facial disc, eyes and beak.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(215, 178, 122));
    p.drawEllipse(QRectF(9, 17, 46, 34));
    for (const qreal x : {21.0, 43.0}) {
        p.setBrush(QColor(250, 236, 172));
        p.drawEllipse(QPointF(x, 31), 9.5, 9.5);
        p.setBrush(QColor(240, 160, 30));
        p.drawEllipse(QPointF(x, 31), 6, 6);
        p.setBrush(QColor(25, 20, 15));
        p.drawEllipse(QPointF(x, 31), 3.4, 3.4);
        if (size >= 32) {
            p.setBrush(Qt::white);
            p.drawEllipse(QPointF(x - 1.4, 29.4), 1.1, 1.1);
        }
    }
    p.setBrush(QColor(235, 170, 40));
    p.drawPolygon(QPolygonF({QPointF(29, 37), QPointF(35, 37), QPointF(32, 46)}));

    // A sound wave beside the head, where there is room to show it.
    if (size >= 48) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(40, 90, 200), 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(QRectF(47, 43, 11, 11), -40 * 16, 80 * 16);
        p.drawArc(QRectF(43, 39, 19, 19), -35 * 16, 70 * 16);
    }
    p.end();
    return image;
}

// ---------------------------------------------------------------------------------------------
// The toolbar images: 45 pictures of 16 x 16 side by side. Image 7 is "open", image 43 "exit".

const QColor ink(40, 40, 40);
const QColor paper(255, 255, 255);
const QColor folderYellow(240, 200, 70);
const QColor blue(40, 90, 200);
const QColor red(200, 40, 40);
const QColor green(40, 150, 60);

void Page(QPainter &p, int x = 3, int w = 10)
{
    p.setPen(ink);
    p.setBrush(paper);
    p.drawPolygon(QPolygon({QPoint(x, 1), QPoint(x + w - 4, 1), QPoint(x + w, 5), QPoint(x + w, 14),
                            QPoint(x, 14)}));
    p.drawLine(x + w - 4, 1, x + w - 4, 5);
    p.drawLine(x + w - 4, 5, x + w, 5);
}

void Lines(QPainter &p, int x, int y, int count, int length)
{
    p.setPen(QColor(120, 120, 120));
    for (int i = 0; i < count; ++i)
        p.drawLine(x, y + 2 * i, x + length, y + 2 * i);
}

void Folder(QPainter &p)
{
    p.setPen(QColor(130, 90, 10));
    p.setBrush(folderYellow.darker(115));
    p.drawPolygon(QPolygon({QPoint(1, 3), QPoint(6, 3), QPoint(7, 5), QPoint(13, 5), QPoint(13, 13),
                            QPoint(1, 13)}));
    p.setBrush(folderYellow);
    p.drawPolygon(QPolygon({QPoint(1, 13), QPoint(4, 7), QPoint(15, 7), QPoint(13, 13)}));
}

void Floppy(QPainter &p, const QColor &body)
{
    p.setPen(ink);
    p.setBrush(body);
    p.drawRect(1, 1, 13, 13);
    p.setBrush(paper);
    p.drawRect(4, 1, 7, 5);
    p.setBrush(QColor(160, 160, 160));
    p.drawRect(4, 9, 7, 5);
}

void Arrow(QPainter &p, int angle, const QColor &colour)
{
    p.save();
    p.translate(8, 8);
    p.rotate(angle);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPolygon(QPolygon({QPoint(-6, -2), QPoint(1, -2), QPoint(1, -6), QPoint(7, 0),
                            QPoint(1, 6), QPoint(1, 2), QPoint(-6, 2)}));
    p.restore();
}

void Magnifier(QPainter &p)
{
    p.setPen(QPen(ink, 2));
    p.setBrush(QColor(200, 230, 255));
    p.drawEllipse(QPoint(6, 6), 4, 4);
    p.drawLine(9, 9, 14, 14);
}

void Cross(QPainter &p, const QColor &colour)
{
    p.setPen(QPen(colour, 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(3, 3, 12, 12);
    p.drawLine(12, 3, 3, 12);
}

void Check(QPainter &p)
{
    p.setPen(QPen(green, 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(2, 8, 6, 12);
    p.drawLine(6, 12, 13, 3);
}

void Bars(QPainter &p, int align)
{
    p.setPen(ink);
    const std::array<int, 5> widths{12, 8, 12, 6, 10};
    for (int i = 0; i < 5; ++i) {
        const int w = align == 3 ? 12 : widths[static_cast<std::size_t>(i)];
        const int x = align == 0 ? 2 : align == 1 ? 8 - w / 2 : align == 2 ? 14 - w : 2;
        p.drawLine(x, 3 + 2 * i, x + w, 3 + 2 * i);
    }
}

void CircleSign(QPainter &p, const QColor &colour, bool plus, bool minus)
{
    p.setPen(colour.darker(130));
    p.setBrush(colour);
    p.drawEllipse(1, 1, 13, 13);
    p.setPen(QPen(paper, 2));
    if (plus || minus)
        p.drawLine(4, 8, 11, 8);
    if (plus)
        p.drawLine(8, 4, 8, 11);
}

void WindowFrame(QPainter &p, int x, int y, int w, int h)
{
    p.setPen(ink);
    p.setBrush(paper);
    p.drawRect(x, y, w, h);
    p.setBrush(blue);
    p.drawRect(x, y, w, 2);
}

void Door(QPainter &p)
{
    // Door frame with an open door and an arrow leading out.
    p.setPen(ink);
    p.setBrush(QColor(110, 70, 35));
    p.drawRect(1, 1, 8, 14);
    p.setBrush(QColor(190, 130, 70));
    p.drawPolygon(QPolygon({QPoint(2, 2), QPoint(7, 4), QPoint(7, 15), QPoint(2, 14)}));
    p.setPen(Qt::NoPen);
    p.setBrush(folderYellow);
    p.drawRect(5, 9, 1, 1);
    p.setBrush(red);
    p.drawPolygon(QPolygon({QPoint(9, 7), QPoint(12, 7), QPoint(12, 5), QPoint(15, 8),
                            QPoint(12, 11), QPoint(12, 9), QPoint(9, 9)}));
}

using Glyph = std::function<void(QPainter &)>;

std::vector<Glyph> Glyphs()
{
    return {
            // 0 cut
            [](QPainter &p) {
                p.setPen(QPen(ink, 1));
                p.drawLine(5, 1, 10, 10);
                p.drawLine(10, 1, 5, 10);
                p.setBrush(Qt::NoBrush);
                p.setPen(QPen(red, 2));
                p.drawEllipse(2, 10, 4, 4);
                p.drawEllipse(9, 10, 4, 4);
            },
            // 1 copy
            [](QPainter &p) {
                Page(p, 1, 8);
                Page(p, 6, 8);
            },
            // 2 paste
            [](QPainter &p) {
                p.setPen(ink);
                p.setBrush(QColor(170, 120, 60));
                p.drawRect(1, 2, 10, 12);
                p.setBrush(QColor(200, 200, 200));
                p.drawRect(4, 1, 4, 2);
                Page(p, 6, 8);
            },
            // 3 select all
            [](QPainter &p) {
                p.setPen(QPen(blue, 1, Qt::DotLine));
                p.drawRect(1, 1, 13, 13);
                Lines(p, 4, 4, 4, 7);
            },
            // 4 undo
            [](QPainter &p) {
                p.setPen(QPen(blue, 2));
                p.drawArc(3, 4, 10, 9, 0, 180 * 16);
                p.setPen(Qt::NoPen);
                p.setBrush(blue);
                p.drawPolygon(QPolygon({QPoint(0, 8), QPoint(6, 8), QPoint(3, 12)}));
            },
            // 5 delete
            [](QPainter &p) { Cross(p, red); },
            // 6 new
            [](QPainter &p) { Page(p); },
            // 7 open
            [](QPainter &p) { Folder(p); },
            // 8 save
            [](QPainter &p) { Floppy(p, blue); },
            // 9 save as
            [](QPainter &p) {
                Floppy(p, blue);
                p.setPen(QPen(red, 2));
                p.drawLine(9, 14, 15, 8);
            },
            // 10 print
            [](QPainter &p) {
                p.setPen(ink);
                p.setBrush(paper);
                p.drawRect(4, 1, 8, 5);
                p.setBrush(QColor(170, 170, 170));
                p.drawRect(1, 6, 14, 6);
                p.setBrush(paper);
                p.drawRect(4, 10, 8, 5);
            },
            // 11 print setup
            [](QPainter &p) {
                p.setPen(ink);
                p.setBrush(QColor(170, 170, 170));
                p.drawRect(1, 6, 14, 6);
                p.setBrush(green);
                p.drawEllipse(10, 1, 5, 5);
            },
            // 12 find
            [](QPainter &p) { Magnifier(p); },
            // 13 find next
            [](QPainter &p) {
                Magnifier(p);
                p.setPen(QPen(green, 2));
                p.drawLine(11, 3, 15, 3);
            },
            // 14 replace
            [](QPainter &p) {
                p.setPen(QPen(blue, 2));
                p.drawLine(2, 5, 12, 5);
                p.setPen(QPen(red, 2));
                p.drawLine(4, 11, 14, 11);
            },
            // 15 align left
            [](QPainter &p) { Bars(p, 0); },
            // 16 align centre
            [](QPainter &p) { Bars(p, 1); },
            // 17 align right
            [](QPainter &p) { Bars(p, 2); },
            // 18 justify
            [](QPainter &p) { Bars(p, 3); },
            // 19 bullets
            [](QPainter &p) {
                p.setPen(Qt::NoPen);
                p.setBrush(ink);
                for (int i = 0; i < 3; ++i)
                    p.drawRect(2, 3 + 4 * i, 2, 2);
                Lines(p, 6, 4, 1, 8);
                Lines(p, 6, 8, 1, 8);
                Lines(p, 6, 12, 1, 8);
            },
            // 20 arrow left
            [](QPainter &p) { Arrow(p, 180, blue); },
            // 21 arrow right
            [](QPainter &p) { Arrow(p, 0, blue); },
            // 22 arrow up
            [](QPainter &p) { Arrow(p, 270, blue); },
            // 23 arrow down
            [](QPainter &p) { Arrow(p, 90, blue); },
            // 24 first
            [](QPainter &p) {
                Arrow(p, 180, green);
                p.fillRect(1, 2, 2, 12, green);
            },
            // 25 last
            [](QPainter &p) {
                Arrow(p, 0, green);
                p.fillRect(13, 2, 2, 12, green);
            },
            // 26 add
            [](QPainter &p) { CircleSign(p, green, true, false); },
            // 27 remove
            [](QPainter &p) { CircleSign(p, red, false, true); },
            // 28 accept
            [](QPainter &p) { Check(p); },
            // 29 cancel
            [](QPainter &p) { Cross(p, QColor(120, 120, 120)); },
            // 30 refresh
            [](QPainter &p) {
                p.setPen(QPen(green, 2));
                p.drawArc(2, 2, 11, 11, 30 * 16, 300 * 16);
                p.setPen(Qt::NoPen);
                p.setBrush(green);
                p.drawPolygon(QPolygon({QPoint(10, 0), QPoint(15, 4), QPoint(9, 6)}));
            },
            // 31 help
            [](QPainter &p) {
                CircleSign(p, blue, false, false);
                p.setPen(QPen(paper, 2));
                p.drawArc(5, 3, 6, 5, -90 * 16, 270 * 16);
                p.drawPoint(8, 11);
            },
            // 32 information
            [](QPainter &p) {
                CircleSign(p, blue, false, false);
                p.setPen(QPen(paper, 2));
                p.drawPoint(8, 4);
                p.drawLine(8, 7, 8, 11);
            },
            // 33 new window
            [](QPainter &p) { WindowFrame(p, 1, 2, 13, 11); },
            // 34 cascade
            [](QPainter &p) {
                WindowFrame(p, 1, 1, 9, 8);
                WindowFrame(p, 5, 6, 9, 8);
            },
            // 35 tile
            [](QPainter &p) {
                WindowFrame(p, 1, 1, 6, 13);
                WindowFrame(p, 8, 1, 6, 13);
            },
            // 36 close window
            [](QPainter &p) {
                WindowFrame(p, 1, 2, 13, 11);
                Cross(p, red);
            },
            // 37 play
            [](QPainter &p) {
                p.setPen(Qt::NoPen);
                p.setBrush(green);
                p.drawPolygon(QPolygon({QPoint(4, 2), QPoint(13, 8), QPoint(4, 14)}));
            },
            // 38 pause
            [](QPainter &p) {
                p.fillRect(4, 3, 3, 10, blue);
                p.fillRect(9, 3, 3, 10, blue);
            },
            // 39 stop
            [](QPainter &p) { p.fillRect(3, 3, 10, 10, red); },
            // 40 speaker
            [](QPainter &p) {
                p.setPen(ink);
                p.setBrush(QColor(90, 90, 90));
                p.drawPolygon(QPolygon({QPoint(1, 6), QPoint(4, 6), QPoint(8, 2), QPoint(8, 14),
                                        QPoint(4, 10), QPoint(1, 10)}));
                p.setBrush(Qt::NoBrush);
                p.setPen(blue);
                p.drawArc(6, 4, 6, 8, -60 * 16, 120 * 16);
                p.drawArc(6, 1, 9, 14, -60 * 16, 120 * 16);
            },
            // 41 clock
            [](QPainter &p) {
                p.setPen(ink);
                p.setBrush(paper);
                p.drawEllipse(1, 1, 13, 13);
                p.drawLine(8, 8, 8, 3);
                p.drawLine(8, 8, 11, 10);
            },
            // 42 settings
            [](QPainter &p) {
                p.setPen(Qt::NoPen);
                p.setBrush(QColor(110, 110, 130));
                for (int i = 0; i < 8; ++i) {
                    p.save();
                    p.translate(8, 8);
                    p.rotate(45 * i);
                    p.drawRect(-1, -7, 3, 4);
                    p.restore();
                }
                p.drawEllipse(QPoint(8, 8), 5, 5);
                p.setBrush(paper);
                p.drawEllipse(QPoint(8, 8), 2, 2);
            },
            // 43 exit
            [](QPainter &p) { Door(p); },
            // 44 home
            [](QPainter &p) {
                p.setPen(ink);
                p.setBrush(red);
                p.drawPolygon(QPolygon({QPoint(0, 8), QPoint(8, 1), QPoint(15, 8)}));
                p.setBrush(folderYellow);
                p.drawRect(2, 8, 11, 7);
                p.setBrush(QColor(110, 70, 35));
                p.drawRect(6, 10, 3, 5);
            },
    };
}

QImage ImageStrip()
{
    const std::vector<Glyph> all = Glyphs();
    const int count = static_cast<int>(all.size());
    QImage strip(16 * count, 16, QImage::Format_ARGB32);
    strip.fill(Qt::transparent);
    QPainter p(&strip);
    for (int i = 0; i < count; ++i) {
        p.save();
        p.translate(16 * i, 0);
        p.setClipRect(0, 0, 16, 16);
        all[static_cast<std::size_t>(i)](p);
        p.restore();
    }
    p.end();
    return strip;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv); // for the image format plugins
    if (argc != 2)
        return 2;
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.exists() && !QDir().mkpath(out.path()))
        return 1;
    if (!CuePicture().save(out.filePath(QStringLiteral("cue.jpg")), "JPEG", 90))
        return 1;
    if (!WindowIcon().save(out.filePath(QStringLiteral("icon.png")), "PNG"))
        return 1;
    if (!ImageStrip().save(out.filePath(QStringLiteral("imagelist.png")), "PNG"))
        return 1;
    for (const int size : DesktopIconSizes) {
        if (!DesktopIcon(size).save(out.filePath(QStringLiteral("sulmarix-%1.png").arg(size)),
                                    "PNG"))
            return 1;
    }
    return 0;
}
