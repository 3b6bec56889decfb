#pragma once

#include <QIcon>
#include <QList>
#include <QPixmap>
#include <QString>

// The program's artwork, compiled in as Qt resources.

namespace sulmarix {

// Registers the compiled-in resources; safe to call more than once. Needs no application object.
void InitResources();

// The picture shown while the cue plays (a colour JPEG of 427 x 655).
inline const QString CuePicturePath = QStringLiteral(":/sulmarix/cue.jpg");
// The window icon (32 x 32, 16 colours).
inline const QString WindowIconPath = QStringLiteral(":/sulmarix/icon.png");

// The toolbar images: ImageListCount pictures of 16 x 16, one for each command on the toolbar.
inline constexpr int ImageListCount = 2;
inline constexpr int ImageListSize = 16;
inline constexpr int OpenImageIndex = 0;
inline constexpr int ExitImageIndex = 1;

// The toolbar images in order; needs a QGuiApplication.
QList<QPixmap> LoadImageList();

} // namespace sulmarix
