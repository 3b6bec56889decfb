#include "soundfile/SoundFile.h"

#include "exercise/IntegerText.h"

#include <cstdint>
#include <limits>

namespace sulmarix {

namespace {

// Whole seconds of a length in milliseconds, the remainder dropped. A length beyond what the
// exercise can count is held at the largest count; a negative one means nothing and counts 0.
std::int32_t WholeSeconds(std::int64_t milliseconds)
{
    const std::int64_t seconds = milliseconds / 1000;
    if (seconds > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (seconds < 0)
        return 0;
    return static_cast<std::int32_t>(seconds);
}

} // namespace

void FileOpen1Accept(Exercise &exercise, MediaPlayer &player, const std::string &path)
{
    ExerciseState &state = exercise.state();
    Controls &controls = exercise.controls();

    state.SoundFileName = path;
    controls.setStatusText(state.SoundFileName);

    player.setFileName(state.SoundFileName);
    player.setAutoDeviceType();
    try {
        player.open();
    } catch (...) {
        // The player now holds no file: a run must not go on against it.
        exercise.SoundFileLost();
        throw;
    }

    state.SoundFileDuration = WholeSeconds(player.length());
    controls.setEditText(EditId::SoundFileDuration, WriteInteger(state.SoundFileDuration));

    controls.setButtonEnabled(ButtonId::Start, true);

    state.RightScore = 0;
    state.WrongScore = 0;
    controls.setEditText(EditId::RightScore, WriteInteger(state.RightScore));
    controls.setEditText(EditId::WrongScore, WriteInteger(state.WrongScore));
}

} // namespace sulmarix
