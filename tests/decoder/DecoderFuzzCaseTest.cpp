// Inputs the fuzzer (fuzz/) found trouble with, kept in fuzz-cases/ beside this file under the
// name they were opened as: each opens or is refused as any file must, and also seeds the
// fuzzer.

#include "decoder/Decoder.h"
#include "error/Error.h"
#include "tests/decoder/DecoderTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

using namespace sulmarix;
using sulmarix::test::ReadToEnd;

namespace {

std::vector<std::string> FuzzCases()
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(SULMARIX_FUZZ_CASES))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class DecoderFuzzCase : public ::testing::TestWithParam<std::string>
{ };

// The damage listed since a seek to `from`, after a read to the end: in order, apart, within
// the frames read.
void ExpectDamageWithin(const Decoder &decoder, std::int64_t from)
{
    std::int64_t after = from;
    for (const FrameStretch &stretch : decoder.damageSinceSeek()) {
        EXPECT_GE(stretch.from, after) << "from " << from;
        EXPECT_LT(stretch.from, stretch.to) << "from " << from;
        EXPECT_LE(stretch.to, decoder.lengthFrames()) << "from " << from;
        after = stretch.to + 1;
    }
}

TEST_P(DecoderFuzzCase, OpensOrIsRefusedWithAMessage)
{
    const std::string path = std::string(SULMARIX_FUZZ_CASES) + "/" + GetParam();
    std::unique_ptr<Decoder> decoder;
    try {
        decoder = OpenDecoder(path);
    } catch (const Error &error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("«" + path + "»"), std::string::npos) << message;
        EXPECT_EQ(message.back(), '.') << message;
        return;
    }
    ASSERT_GT(decoder->sampleRate(), 0);
    ASSERT_GE(decoder->channels(), 1);
    ASSERT_LE(decoder->channels(), 2);
    ASSERT_GT(decoder->lengthFrames(), 0);
    // The length is what plays, from the start and after a seek.
    const auto channels = decoder->channels();
    const std::int64_t length = decoder->lengthFrames();
    EXPECT_EQ(static_cast<std::int64_t>(ReadToEnd(*decoder).size()) / channels, length);
    ExpectDamageWithin(*decoder, 0);
    for (const std::int64_t at : {length / 2, length - 1, std::int64_t{0}}) {
        try {
            decoder->seek(at);
            EXPECT_EQ(static_cast<std::int64_t>(ReadToEnd(*decoder).size()) / channels, length - at)
                    << "from " << at;
            ExpectDamageWithin(*decoder, at);
        } catch (const Error &) { }
    }
}

INSTANTIATE_TEST_SUITE_P(Found, DecoderFuzzCase, ::testing::ValuesIn(FuzzCases()),
                         [](const ::testing::TestParamInfo<std::string> &row) {
                             std::string name;
                             for (const char c : row.param)
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

} // namespace
