/*
 * Runs FcInit beside the constructing thread.
 */
#include "ui/FontConfiguration.h"

#include <fontconfig/fontconfig.h>

namespace sulmarix {

FontConfigurationAhead::FontConfigurationAhead()
    : thread_([] { FcInit(); })
{ }

FontConfigurationAhead::~FontConfigurationAhead()
{
    // A std::thread destroyed while still joinable terminates the program.
    thread_.join();
}

} // namespace sulmarix
