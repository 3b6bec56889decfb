#pragma once

#include "error/Error.h"

// The errors of the ports the exercise drives (Ports.h): the player's and the timer's.

namespace sulmarix {

// The player has no file open: raised by every player operation that needs one.
class NoDeviceOpenError : public Error
{
public:
    NoDeviceOpenError()
        : Error("No MCI device open")
    { }
};

// The sound device refused an operation (a position outside the file, a failed output...).
// The exercise carries on as if the operation had succeeded.
class DeviceError : public Error
{
public:
    using Error::Error;
};

// The system has no timer left to switch on.
class NoTimerError : public Error
{
public:
    NoTimerError()
        : Error("Not enough timers available")
    { }
};

} // namespace sulmarix
