# Third-party libraries, all from Debian's packages.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Test)
find_package(PkgConfig REQUIRED)
pkg_check_modules(MPG123 REQUIRED IMPORTED_TARGET libmpg123)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswresample)
# Ogg Vorbis and Opus: the format's reference decoders.
pkg_check_modules(OGGLIBS REQUIRED IMPORTED_TARGET vorbisfile vorbis ogg opusfile opus)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)

if(SULMARIX_BUILD_TESTS)
    find_package(GTest REQUIRED)
    # The end-to-end tests drive the window over the accessibility bus.
    find_package(Qt6 6.4 REQUIRED COMPONENTS DBus)
endif()
