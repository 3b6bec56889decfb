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
// The toolbar images: the pictures of the toolbar's commands, 16 x 16 each, side by side in the
// order of resources/Resources.h (open, exit).

const QColor ink(40, 40, 40);
const QColor folderYellow(240, 200, 70);
const QColor red(200, 40, 40);

// Open: a folder with its front flap open.
void Folder(QPainter &p)
{
    p.setPen(QColor(130, 90, 10));
    p.setBrush(folderYellow.darker(115));
    p.drawPolygon(QPolygon({QPoint(1, 3), QPoint(6, 3), QPoint(7, 5), QPoint(13, 5), QPoint(13, 13),
                            QPoint(1, 13)}));
    p.setBrush(folderYellow);
    p.drawPolygon(QPolygon({QPoint(1, 13), QPoint(4, 7), QPoint(15, 7), QPoint(13, 13)}));
}

// Exit: a door frame with an open door and an arrow leading out.
void Door(QPainter &p)
{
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

using Glyph = void (*)(QPainter &);
constexpr std::array<Glyph, 2> Glyphs{Folder, Door};

QImage ImageStrip()
{
    const int count = static_cast<int>(Glyphs.size());
    QImage strip(16 * count, 16, QImage::Format_ARGB32);
    strip.fill(Qt::transparent);
    QPainter p(&strip);
    for (int i = 0; i < count; ++i) {
        p.save();
        p.translate(16 * i, 0);
        p.setClipRect(0, 0, 16, 16);
        Glyphs[static_cast<std::size_t>(i)](p);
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
