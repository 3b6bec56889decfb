#include "decoder/Decoder.h"
#include "player/SoundPlayer.h"

namespace sulmarix {

// Apart from the rest, so that a program built with its own decoder factory does not need the
// real decoders.
SoundPlayer::SoundPlayer()
    : SoundPlayer(&OpenDecoder)
{ }

} // namespace sulmarix
