#pragma once

#include "decoder/Decoder.h"

#include <memory>

namespace sulmarix {

class InputFile;

// Ogg Vorbis and Opus through their reference libraries, libvorbisfile and libopusfile, which
// read the file through the program's own reading (read ahead, and told apart from a file
// changed on disk). A chained file (streams one after another) plays whole: its links one after
// the other, each at the first link's rate and channels (converted where they differ).
// Damage the libraries skip is heard as silence where the pages place what follows, so every
// frame plays where a seek finds it, and the length always plays.
//
// Returns null, leaving `file` as it was, when the file is no Ogg Vorbis or Opus stream that
// the library for it opens; throws Error when it is one but holds no sound.
std::unique_ptr<Decoder> OpenOggDecoder(std::unique_ptr<InputFile> &file);

} // namespace sulmarix
