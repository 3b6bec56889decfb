// The ADTS table of decoder_bench: for the speech-like ADTS AAC fixtures and, unless --quick, an
// eleven-minute speech-like file and a three-hour one (sixteen of it joined, as ADTS frames can
// be; both made once into bench-data), the open (exact length, ready to seek) against a walk over
// the file's frame headers written here, the least an exact length of a file without one can
// cost, measured in the same run: medians of 7 alternating rounds.

#include "bench/decoder/AdtsBench.h"
#include "bench/decoder/BenchSupport.h"
#include "bench/decoder/HeaderWalks.h"

#include "decoder/Decoder.h"
#include "tests/fixtures/Fixtures.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace sulmarix::bench {

namespace {

// An eleven-minute speech-like ADTS file and a three-hour one (sixteen of it joined), made once.
bool MakeLongAdts(const std::string &eleven, const std::string &threeHours)
{
    if (!std::filesystem::exists(eleven)) {
        std::printf("Making the eleven-minute ADTS file (once, some seconds)...\n");
        std::fflush(stdout);
        const std::string voice = eleven + ".voice.wav";
        const std::string partial = eleven + ".partial.aac";
        const std::string speak =
                "espeak-ng -s 160 -w " + Quoted(voice)
                + " 'Four lanterns by the harbour. Wait! A green bicycle rattles past at dusk; "
                  "nobody follows. Slowly, softly, slower still.'";
        const std::string encode =
                std::string(SULMARIX_FFMPEG_PATH) + " -nostdin -v error -y -stream_loop -1 -i "
                + Quoted(voice)
                + " -f lavfi -i anoisesrc=color=pink:amplitude=0.02:sample_rate=44100:seed=5"
                  " -filter_complex '[0]aresample=44100[v];[v][1]amix=inputs=2:normalize=0,"
                  "pan=stereo|c0=c0|c1=0.6*c0' -t 660 -c:a aac -b:a 96k -f adts "
                + Quoted(partial);
        const bool made = std::system(speak.c_str()) == 0 && std::system(encode.c_str()) == 0;
        std::filesystem::remove(voice);
        if (!made)
            return false;
        std::filesystem::rename(partial, eleven);
        std::filesystem::remove(threeHours);
    }
    if (!std::filesystem::exists(threeHours)) {
        const std::string partial = threeHours + ".partial.aac";
        {
            std::ifstream in(eleven, std::ios::binary);
            const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
            std::ofstream out(partial, std::ios::binary | std::ios::trunc);
            for (int i = 0; i < 16; ++i)
                out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            if (!out)
                return false;
        }
        std::filesystem::rename(partial, threeHours);
    }
    return true;
}

struct Row
{
    std::string label;
    std::string path;
};

// The medians of the walk and of the open, in ms; both 0 when the open failed.
std::pair<double, double> Measure(const Row &row)
{
    std::vector<double> walks;
    std::vector<double> opens;
    std::int64_t frames = 0;
    std::int64_t length = 0;
    int rate = 0;
    int channels = 0;
    try {
        for (int round = 0; round < 8; ++round) {
            auto start = Clock::now();
            frames = WalkAdtsHeaders(row.path);
            const double walkMs = MillisecondsSince(start);
            start = Clock::now();
            const auto decoder = OpenDecoder(row.path);
            const double openMs = MillisecondsSince(start);
            length = decoder->lengthFrames();
            rate = decoder->sampleRate();
            channels = decoder->channels();
            if (round > 0) { // the first warms the cache
                walks.push_back(walkMs);
                opens.push_back(openMs);
            }
        }
    } catch (const std::exception &error) {
        std::printf("%-24s failed: %s\n", row.label.c_str(), error.what());
        return {0.0, 0.0};
    }
    const double walk = Median(walks);
    const double open = Median(opens);
    std::printf("%-24s %7d/%d %10.2f %10.2f %10.2f %10lld %12lld %12s\n", row.label.c_str(),
                rate / 1000, channels, walk, open, open / walk, static_cast<long long>(frames),
                static_cast<long long>(length), length == frames * 1024 ? "yes" : "NO");
    return {walk, open};
}

} // namespace

void PrintAdtsTable(bool quick)
{
    using sulmarix::test::FixturePath;
    std::vector<Row> rows = {{"speech, stereo", FixturePath("adts-speech/stereo.aac")},
                             {"speech, mono 22050", FixturePath("adts-speech/mono.aac")},
                             {"speech, cut (-c copy)", FixturePath("adts-speech/cut.aac")}};
    if (!quick) {
        const std::filesystem::path folder = SULMARIX_BENCH_DATA_DIR;
        std::filesystem::create_directories(folder);
        const std::string eleven = (folder / "speech-11min.aac").string();
        const std::string threeHours = (folder / "speech-3h.aac").string();
        if (MakeLongAdts(eleven, threeHours)) {
            rows.push_back({"11 min speech", eleven});
            rows.push_back({"3 h speech (16 joined)", threeHours});
        } else {
            std::printf("Could not make the long ADTS files.\n");
        }
    }
    std::printf("\nADTS AAC open (exact length, ready to seek) against a walk over the frame "
                "headers, medians of 7 alternating rounds; \"exact\": the length is every "
                "frame's 1024 samples, as FFmpeg's straight decode gives them:\n\n");
    std::printf("%-24s %9s %10s %10s %10s %10s %12s %12s\n", "file", "rate/ch", "walk ms",
                "open ms", "open/walk", "frames", "length", "exact");
    std::vector<std::pair<double, double>> figures;
    figures.reserve(rows.size());
    for (const Row &row : rows)
        figures.push_back(Measure(row));
    if (figures.size() == 5) {
        // What the three hours add over the eleven minutes: the cost that grows with the file.
        const double walk = figures[4].first - figures[3].first;
        const double open = figures[4].second - figures[3].second;
        std::printf("%-24s %9s %10.2f %10.2f %10.2f   (3 h less 11 min)\n", "slope", "", walk, open,
                    open / walk);
    }
}

} // namespace sulmarix::bench
