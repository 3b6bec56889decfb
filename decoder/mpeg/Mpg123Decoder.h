#pragma once

#include "decoder/Decoder.h"

#include <memory>
#include <string>

namespace sulmarix {

// Where an open of an mp3 took its exact length from.
enum class MpegLengthFrom {
    // The Info/Xing tag's frame count, encoder delay and padding, confirmed by a walk over the
    // frame headers that found exactly as many frames, back to back from the first.
    InfoTag,
    // The walk's count of frames: a file without a tag, or one the walk found more or fewer
    // frames in than the tag declares (joined, cut, damage passed over).
    FrameWalk,
    // libmpg123's own scan and a decode at open: where libmpg123 reads the start otherwise than
    // the walk (a tag the walk cannot read), or the walk finds no frames to follow (free format).
    FullScan,
};

// MPEG audio (mp3, mp2, mp1) through libmpg123: gapless (encoder delay and padding from the
// Info/LAME tag removed), the whole file walked at open so the length is exact and every seek
// lands on the exact sample (libmpg123 is placed from the walk's sparse index of the frames,
// and reads only the frames the walk found: damage and junk between them are passed over). Throws
// Error, or DecoderRefusal when the file is not MPEG audio. `lengthFrom`, when given, says where
// the length came from.
std::unique_ptr<Decoder> OpenMpg123Decoder(const std::string &path,
                                           MpegLengthFrom *lengthFrom = nullptr);

class InputFile;
// The same for a file already open: what was read of it to tell its format is what is decoded.
std::unique_ptr<Decoder> OpenMpg123Decoder(std::unique_ptr<InputFile> file,
                                           MpegLengthFrom *lengthFrom = nullptr);

} // namespace sulmarix
