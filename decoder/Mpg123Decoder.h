#pragma once

#include "decoder/Decoder.h"

#include <memory>
#include <string>

namespace sulmarix {

// MPEG audio (mp3, mp2, mp1) through libmpg123: gapless (encoder delay and padding from the
// Info/LAME tag removed), the whole file scanned at open so the length is exact and every
// seek lands on the exact sample. Throws Error, or DecoderRefusal when the file is not MPEG
// audio.
std::unique_ptr<Decoder> OpenMpg123Decoder(const std::string &path);

} // namespace sulmarix
