#pragma once

#include "exercise/Exercise.h"

#include <string>

namespace sulmarix {

// Opens the chosen file in the player, shows its path and length, resets the scores and makes
// Start available. When the player cannot open it, the error propagates after the exercise
// has been halted (the player then holds no file).
void FileOpen1Accept(Exercise &exercise, MediaPlayer &player, const std::string &path);

} // namespace sulmarix
