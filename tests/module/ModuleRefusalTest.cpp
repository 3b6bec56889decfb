// A file that needs the FFmpeg module, where the only one there is comes from another build (its
// ABI number another): the open is refused with a message for the learner, and the process goes
// on; an mp3, which needs no module, still opens.

#include "decoder/Decoder.h"
#include "error/Error.h"
#include "tests/fixtures/Fixtures.h"

#include <gtest/gtest.h>

#include <string>

using namespace sulmarix;
using namespace sulmarix::test;

namespace {

TEST(FfmpegModuleOfAnotherBuild, IsRefusedWithAMessageAndNotCalled)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            OpenDecoder(FixturePath("ladder.flac"));
            FAIL() << "a module of another ABI was used";
        } catch (const Error &error) {
            const std::string message = error.what();
            EXPECT_NE(message.find("ladder.flac"), std::string::npos) << message;
            EXPECT_NE(message.find("от другой версии программы"), std::string::npos) << message;
        }
    }
    EXPECT_EQ(OpenDecoder(FixturePath("ladder-vbr.mp3"))->lengthFrames(), LadderFrames(44100));
}

} // namespace
