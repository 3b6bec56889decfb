// The Ogg table of decoder_bench: for the Ogg fixtures (the tone ladder and the speech-like
// files, cut excerpts and single pages among them) and, unless --quick, a three-hour speech-like
// Ogg Vorbis file (made once into bench-data, a few minutes the first time): the open time, the
// length against the reference decoder's (libvorbisfile, libopusfile) beside ffprobe's, and how
// many seeks give the samples of a straight decode. Unless --quick, an hour of radio in twelve
// links (Vorbis, Opus) also has its open held against a walk over its pages.

#include "bench/decoder/OggBench.h"
#include "bench/decoder/BenchSupport.h"

#include "decoder/Decoder.h"
#include "tests/fixtures/Fixtures.h"

#include <opusfile.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace sulmarix::bench {

namespace {

// Frames compared after each seek. It is also kept back from the end when positions are drawn, so
// each window fits within the length the decoder reports.
constexpr std::int64_t Window = 1024;

// The reference decoder's length, its links' lengths each counted at the first link's rate;
// -1 when it cannot open the file.
std::int64_t ReferenceLength(const std::string &path)
{
    // Whole seconds and the remainder are scaled apart, which keeps the products small and rounds
    // down once. With 100000 frames at 48000 counted at 44100, 2 seconds give 88200, the remaining
    // 4000 frames give 3675, and the sum is 91875.
    const auto atFirstRate = [](std::int64_t frames, std::int64_t rate, std::int64_t first) {
        return frames / rate * first + frames % rate * first / rate;
    };
    std::int64_t length = 0;
    // The file name's ending alone chooses the library here, as it does in ReferenceLinks.
    if (path.ends_with(".opus")) {
        int error = 0;
        OggOpusFile *file = op_open_file(path.c_str(), &error);
        if (file == nullptr)
            return -1;
        // The argument -1 asks for the total over the links. libopusfile counts at 48 kHz whatever
        // the input was, so no link needs scaling.
        length = op_pcm_total(file, -1);
        op_free(file);
        return length;
    }
    OggVorbis_File file;
    if (ov_fopen(path.c_str(), &file) != 0)
        return -1;
    // Links of a chained Vorbis file may differ in rate, so their frame counts cannot simply be
    // added; each is brought to the rate of link 0 first.
    for (int link = 0; link < ov_streams(&file); ++link)
        length += atFirstRate(ov_pcm_total(&file, link), ov_info(&file, link)->rate,
                              ov_info(&file, 0)->rate);
    ov_clear(&file);
    return length;
}

// How many links (logical streams one after another) the file has, by the reference decoder.
int ReferenceLinks(const std::string &path)
{
    // A file the library cannot open gives 0 links, where ReferenceLength gives -1.
    if (path.ends_with(".opus")) {
        int error = 0;
        OggOpusFile *file = op_open_file(path.c_str(), &error);
        if (file == nullptr)
            return 0;
        const int links = op_link_count(file);
        op_free(file);
        return links;
    }
    OggVorbis_File file;
    if (ov_fopen(path.c_str(), &file) != 0)
        return 0;
    const auto links = static_cast<int>(ov_streams(&file));
    ov_clear(&file);
    return links;
}

// A walk over the file's pages: each page's header and lacing read, its body stepped over.
// Returns the pages.
int WalkPages(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return 0;
    int pages = 0;
    // Room for the largest page header: 27 fixed bytes and up to 255 lacing values, as many as the
    // one-byte count can announce.
    unsigned char header[27 + 255];
    for (off_t at = 0;;) {
        // A short read at the end of the file ends the walk, and so do bytes that do not start
        // with the page mark; the pages counted up to there are returned.
        if (::pread(fd, header, 27, at) != 27 || std::memcmp(header, "OggS", 4) != 0)
            break;
        const std::size_t segments = header[26];
        if (::pread(fd, header + 27, segments, at + 27) != static_cast<ssize_t>(segments))
            break;
        // A page is its fixed header, its lacing values and the sum of those values. Three
        // segments of 255, 255 and 10 make 27 + 3 + 520 = 550 bytes, and the next page is looked
        // for there.
        off_t size = 27 + static_cast<off_t>(segments);
        for (std::size_t i = 0; i < segments; ++i)
            size += header[27 + i];
        at += size;
        ++pages;
    }
    ::close(fd);
    return pages;
}

// One line of the table: the label is printed, the path opened, and seeks is how many random
// positions Measure tries if the sound is longer than one window.
struct Row
{
    std::string label;
    std::string path;
    int seeks;
};

// Prints one row. The file is opened three times for the timing, and the last decoder stays for
// the seeks. A second decoder reads straight through and collects the samples at the same
// positions, and each seek's window is compared with them. Exceptions derived from std::exception
// become a "failed" row, so the rows after it are still measured.
void Measure(const Row &row)
{
    try {
        std::vector<double> opens;
        std::unique_ptr<Decoder> decoder;
        for (int i = 0; i < 3; ++i) {
            // The previous decoder is destroyed before the clock starts, so its closing does not
            // count towards the next open.
            decoder.reset();
            const auto start = Clock::now();
            decoder = OpenDecoder(row.path);
            opens.push_back(MillisecondsSince(start));
        }
        // Sorted so that opens[1], the middle of the three, is the median printed below.
        std::sort(opens.begin(), opens.end());
        const std::int64_t length = decoder->lengthFrames();
        const int rate = decoder->sampleRate();
        const auto channels = static_cast<std::size_t>(decoder->channels());
        const std::int64_t reference = ReferenceLength(row.path);
        const double probe = FfprobeSeconds(row.path);

        // Seek positions at random, sorted, and a straight decode's windows there.
        std::vector<std::int64_t> positions;
        // A fixed start value gives the same positions in each run as long as the file's length
        // stays the same, so runs can be compared.
        std::uint32_t state = 77;
        // The length test also keeps the divisor below above zero: a sound of 1024 frames or fewer
        // gets no positions, and its row shows "-" for the times and 0/0 for the matches.
        for (int i = 0; i < row.seeks && length > Window; ++i) {
            state = state * 1664525u + 1013904223u;
            positions.push_back(
                    static_cast<std::int64_t>(state % static_cast<std::uint32_t>(length - Window)));
        }
        // Ascending order lets a single forward decode fill the windows, since windows of equal
        // length then also end in this order.
        std::sort(positions.begin(), positions.end());
        std::vector<std::vector<float>> straight(positions.size());
        {
            // This decoder is not moved by any seek, so what it reads is the measure for the
            // seeks.
            auto fresh = OpenDecoder(row.path);
            std::vector<float> chunk(65536 * channels);
            std::size_t first = 0;
            // Here `first` is the earliest window not yet complete. The loop stops once the last
            // window is full, without decoding the rest, or when the sound ends early and leaves
            // the remaining windows short.
            for (std::int64_t at = 0; first < positions.size();) {
                const auto got = static_cast<std::int64_t>(fresh->read(chunk.data(), 65536));
                if (got == 0)
                    break;
                // Windows may overlap each other and cross chunk borders, so each chunk adds its
                // share. For position 65000 and full chunks of 65536 frames, the first chunk gives
                // 536 frames and the second 488, together 1024.
                for (std::size_t i = first; i < positions.size() && positions[i] < at + got; ++i) {
                    const std::int64_t begin = std::max(positions[i], at);
                    const std::int64_t end = std::min(positions[i] + Window, at + got);
                    if (begin < end)
                        straight[i].insert(
                                straight[i].end(),
                                chunk.begin()
                                        + (begin - at) * static_cast<std::ptrdiff_t>(channels),
                                chunk.begin() + (end - at) * static_cast<std::ptrdiff_t>(channels));
                    // Moves on only past windows whose end lies in the samples read so far; a
                    // window that reaches into the next chunk is visited again there.
                    if (i == first && positions[i] + Window <= at + got)
                        ++first;
                }
                at += got;
            }
        }
        int matching = 0;
        std::vector<double> seeks;
        for (std::size_t i = 0; i < positions.size(); ++i) {
            const auto start = Clock::now();
            // The time covers the seek and the reading of the window, so work that a seek leaves
            // to the next read is counted too.
            decoder->seek(positions[i]);
            const std::vector<float> window =
                    ReadFrames(*decoder, static_cast<std::size_t>(Window));
            seeks.push_back(MillisecondsSince(start));
            // Sizes must agree before samples are compared, which also keeps the index within both
            // vectors. A window cut short by the end of the sound matches if the straight decode
            // was cut at the same place.
            bool same = window.size() == straight[i].size();
            for (std::size_t k = 0; same && k < window.size(); ++k)
                same = std::abs(window[k] - straight[i][k]) <= 1e-6f;
            matching += same ? 1 : 0;
        }
        std::sort(seeks.begin(), seeks.end());

        // These texts stay as they are when the reference decoder cannot open the file, as there
        // is then nothing to subtract from.
        char referenceText[24] = "refused";
        char difference[24] = "-";
        char probeDifference[24] = "-";
        // ffprobe's seconds become frames at our decoder's rate, rounded to the nearest: 2.5 s at
        // 48000 is 120000.
        const auto probeFrames = static_cast<std::int64_t>(std::llround(probe * rate));
        if (reference >= 0) {
            std::snprintf(referenceText, sizeof referenceText, "%lld",
                          static_cast<long long>(reference));
            std::snprintf(difference, sizeof difference, "%+lld",
                          static_cast<long long>(length - reference));
            std::snprintf(probeDifference, sizeof probeDifference, "%+lld",
                          static_cast<long long>(probeFrames - reference));
        }
        // Median and slowest seek; for 50 seeks these are the sorted entries 25 and 49.
        char seekText[32] = "-";
        if (!seeks.empty())
            std::snprintf(seekText, sizeof seekText, "%.2f / %.2f", seeks[seeks.size() / 2],
                          seeks.back());
        char matchText[24];
        std::snprintf(matchText, sizeof matchText, "%d/%zu", matching, positions.size());
        // The rate is cut to whole kilohertz, so 44100 Hz in stereo prints as 44/2.
        std::printf("%-30s %-7s %8.2f %11lld %11s %7s %11lld %9s %15s %8s\n", row.label.c_str(),
                    (std::to_string(rate / 1000) + "/" + std::to_string(channels)).c_str(),
                    opens[1], static_cast<long long>(length), referenceText, difference,
                    static_cast<long long>(probeFrames), probeDifference, seekText, matchText);
    } catch (const std::exception &error) {
        std::printf("%-30s failed: %s\n", row.label.c_str(), error.what());
    }
}

// Three hours of the speech-like sound of the Ogg fixtures, made once.
std::string MakeLongOgg()
{
    // Returns the file's path, or an empty string when one of the two commands fails. An existing
    // file is taken as it is, so a change to the commands below takes effect only after it has
    // been deleted.
    const std::filesystem::path folder = SULMARIX_BENCH_DATA_DIR;
    std::filesystem::create_directories(folder);
    std::string path = (folder / "speech-3h.ogg").string();
    if (std::filesystem::exists(path))
        return path;
    std::printf("Making the three-hour Ogg Vorbis file (once, a few minutes)...\n");
    // Without the flush the message could stay in the buffer through the minutes of encoding.
    std::fflush(stdout);
    const std::string voice = (folder / "voice.wav").string();
    // Encoding goes to a name of its own and is renamed at the end, so an interrupted run leaves
    // nothing that the next one takes for the finished file. The name still ends in .ogg because
    // FFmpeg chooses the container by it.
    const std::string partial = path + ".partial.ogg";
    const std::string speak =
            "espeak-ng -s 165 -w " + Quoted(voice)
            + " 'Seven boats, three bridges. Listen! The red kettle sings at noon; nobody "
              "answers. Quick, quiet, quicker still. A lamp, a map, and a long, slow river.'";
    // The spoken sentence is looped without end and mixed with quiet pink noise; the second
    // channel is the first at 0.6 of its level. Only -t stops it, at 10800 s, which is three
    // hours.
    const std::string encode =
            std::string(SULMARIX_FFMPEG_PATH) + " -nostdin -v error -y -stream_loop -1 -i "
            + Quoted(voice)
            + " -f lavfi -i anoisesrc=color=pink:amplitude=0.02:sample_rate=44100:seed=11"
              " -filter_complex '[0]aresample=44100[v];[v][1]amix=inputs=2:normalize=0,"
              "pan=stereo|c0=c0|c1=0.6*c0' -t 10800 -c:a libvorbis -q:a 2 "
            + Quoted(partial);
    if (std::system(speak.c_str()) != 0 || std::system(encode.c_str()) != 0)
        return {};
    std::filesystem::rename(partial, path);
    return path;
}

// Links of `minutes` each of the speech-like sound, `count` of them, each encoded on its own
// (a serial number and an encoder start of its own, as recorded radio has) with FFmpeg's
// `codec`, joined with cat; made once.
std::string MakeChain(const std::string &name, const std::string &codec, int count, int minutes)
{
    const std::filesystem::path folder = SULMARIX_BENCH_DATA_DIR;
    std::filesystem::create_directories(folder);
    std::string path = (folder / name).string();
    if (std::filesystem::exists(path))
        return path;
    std::printf("Making %s (once)...\n", name.c_str());
    std::fflush(stdout);
    const std::string voice = (folder / "voice.wav").string();
    const std::string partial = path + ".partial";
    const std::string speak =
            "espeak-ng -s 165 -w " + Quoted(voice)
            + " 'Seven boats, three bridges. Listen! The red kettle sings at noon; nobody "
              "answers. Quick, quiet, quicker still. A lamp, a map, and a long, slow river.'";
    if (std::system(speak.c_str()) != 0)
        return {};
    // The links are appended with >>, so what an aborted run left behind would end up in front of
    // the new ones.
    std::filesystem::remove(partial);
    for (int link = 0; link < count; ++link) {
        // The link's file keeps the extension of `name`, from which FFmpeg chooses the container;
        // `partial` itself has none that would do.
        const std::string part =
                partial + ".link" + std::filesystem::path(name).extension().string();
        // The seed changes with the link, so the noise differs from one to the next. The && keeps
        // a failed encode from being appended.
        const std::string encode =
                std::string(SULMARIX_FFMPEG_PATH) + " -nostdin -v error -y -stream_loop -1 -i "
                + Quoted(voice) + " -f lavfi -i anoisesrc=color=pink:amplitude=0.02:sample_rate="
                + "44100:seed=" + std::to_string(link + 1)
                + " -filter_complex '[0]aresample=44100[v];[v][1]amix=inputs=2:normalize=0,"
                  "pan=stereo|c0=c0|c1=0.6*c0' -t "
                + std::to_string(minutes * 60) + " -c:a " + codec + " " + Quoted(part) + " && cat "
                + Quoted(part) + " >> " + Quoted(partial);
        if (std::system(encode.c_str()) != 0)
            return {};
        std::filesystem::remove(part);
    }
    std::filesystem::rename(partial, path);
    return path;
}

// The open of chained files against a walk over their pages, medians of rounds that alternate
// between the two so both meet the same machine.
void CompareChainOpenWithWalk(const std::vector<Row> &rows)
{
    std::printf("\nChained Ogg: the open (every link found, the length exact, ready to seek) "
                "against a walk over the file's pages, medians of 7 alternating rounds:\n\n");
    std::printf("%-30s %6s %8s %10s %10s %10s\n", "file", "links", "pages", "walk ms", "open ms",
                "open/walk");
    for (const Row &row : rows) {
        std::vector<double> walk;
        std::vector<double> open;
        int pages = 0;
        // Eight rounds are run and seven kept, so the median is a measured value and not a mean of
        // two.
        for (int round = 0; round < 8; ++round) {
            auto start = Clock::now();
            pages = WalkPages(row.path);
            const double walkMs = MillisecondsSince(start);
            start = Clock::now();
            // The decoder lives to the end of the round, after openMs is taken, so closing it is
            // in neither time.
            const auto decoder = OpenDecoder(row.path);
            const double openMs = MillisecondsSince(start);
            if (round > 0) { // the first warms the cache
                walk.push_back(walkMs);
                open.push_back(openMs);
            }
        }
        std::printf("%-30s %6d %8d %10.2f %10.2f %10.2f\n", row.label.c_str(),
                    ReferenceLinks(row.path), pages, Median(walk), Median(open),
                    Median(open) / Median(walk));
    }
}

} // namespace

// The long files are made before the heading is printed, so their progress messages stand above
// the table.
void PrintOggTable(bool quick)
{
    using sulmarix::test::FixturePath;
    std::vector<Row> rows;
    if (!quick) {
        const std::string path = MakeLongOgg();
        if (path.empty())
            std::printf("Could not make the three-hour Ogg Vorbis file.\n");
        else
            rows.push_back({"3h speech ogg vorbis", path, 300});
    }
    for (const char *name : {"ladder.ogg", "ladder.opus"})
        rows.push_back({name, FixturePath(name), 50});
    for (const char *name :
         {"ffmpeg.ogg", "oggenc.ogg", "ffmpeg-cut-0.5.ogg", "ffmpeg-cut-7.77.ogg",
          "oggenc-cut-0.5.ogg", "oggenc-cut-7.77.ogg", "oggenc-cut-short.ogg", "oggenc-short.ogg",
          "ffmpeg-short.ogg", "long.ogg", "ffmpeg.opus", "opusenc.opus", "opusenc-short.opus"})
        rows.push_back({std::string("speech/") + name,
                        FixturePath(std::string("ogg-speech/") + name), 50});

    for (const char *name :
         {"chained-vorbis.ogg", "chained-rates.ogg", "chained-opus.opus", "chained-opus-mono.opus"})
        rows.push_back({std::string("speech/") + name,
                        FixturePath(std::string("ogg-speech/") + name), 50});
    // The open against the walk where the file is long enough for either to be worth timing:
    // the fixtures' few pages take a fraction of FFmpeg's own opening.
    std::vector<Row> chains;
    // With --quick `chains` stays empty, which also skips the comparison at the end.
    if (!quick) {
        struct Long
        {
            const char *label;
            const char *name;
            const char *codec;
        };
        for (const Long &chain :
             {Long{"1h radio, 12 links, vorbis", "radio-1h-12-links.ogg", "libvorbis -q:a 2"},
              Long{"1h radio, 12 links, opus", "radio-1h-12-links.opus", "libopus -b:a 64k"}}) {
            // Twelve links of five minutes make the hour.
            const std::string path = MakeChain(chain.name, chain.codec, 12, 5);
            if (path.empty())
                std::printf("Could not make %s.\n", chain.name);
            else
                chains.push_back({chain.label, path, 300});
        }
    }
    // Copied, not moved: the chains are measured as rows here and needed again for the walk.
    rows.insert(rows.end(), chains.begin(), chains.end());

    std::printf("\nOgg: lengths in frames against the reference decoder's (libvorbisfile, "
                "libopusfile) beside ffprobe's; \"seeks\" counts seeks whose first %lld frames "
                "are a straight decode's; times as above.\n\n",
                static_cast<long long>(Window));
    std::printf("%-30s %-7s %8s %11s %11s %7s %11s %9s %15s %8s\n", "file", "rate/ch", "open ms",
                "length", "reference", "ours-ref", "ffprobe", "probe-ref", "seek+1st ms", "seeks");
    for (const Row &row : rows)
        Measure(row);
    if (!chains.empty())
        CompareChainOpenWithWalk(chains);
}

} // namespace sulmarix::bench
