#pragma once

#include <stdexcept>
#include <string>

namespace sulmarix {

// A failure that carries the message the learner sees in the error box.
class Error : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace sulmarix
