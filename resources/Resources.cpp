/*
 * Makes the compiled-in artwork reachable by its resource paths and cuts the toolbar strip into
 * separate pixmaps.
 */
#include "resources/Resources.h"

#include <QImage>

// Outside any namespace, as the resource initializer requires.
static void InitArtwork()
{
    Q_INIT_RESOURCE(artwork);
}

namespace sulmarix {

void InitResources()
{
    InitArtwork();
}

QList<QPixmap> LoadImageList()
{
    InitResources();
    const QImage strip(QStringLiteral(":/sulmarix/imagelist.png"));
    QList<QPixmap> images;
    images.reserve(ImageListCount);
    // Picture i starts at x = i * 16, so i = 1 takes columns 16 to 31.
    for (int i = 0; i < ImageListCount; ++i)
        images.append(
                QPixmap::fromImage(strip.copy(i * ImageListSize, 0, ImageListSize, ImageListSize)));
    return images;
}

} // namespace sulmarix
