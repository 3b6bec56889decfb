#pragma once

#include <thread>

namespace sulmarix {

// Reads fontconfig's configuration and font list on a thread of its own, as the program starts:
// the window's first text otherwise waits for that reading on the window thread (about 2 ms of
// XML and caches), while it can go on beside the making of the application object. Fontconfig
// takes the configuration loaded here as the one the window's fonts come from; a use that comes
// first loads its own, as it would without this. Waits for the thread when destroyed.
class FontConfigurationAhead
{
public:
    FontConfigurationAhead();
    ~FontConfigurationAhead();

    FontConfigurationAhead(const FontConfigurationAhead &) = delete;
    FontConfigurationAhead &operator=(const FontConfigurationAhead &) = delete;

private:
    std::thread thread_;
};

} // namespace sulmarix
