// Files that are not sound, are damaged, change while open, or have awkward names.

#include "decoder/Decoder.h"
#include "decoder/InputFile.h"
#include "decoder/ffmpeg/FfmpegDecoder.h"
#include "decoder/mpeg/Mpg123Decoder.h"
#include "error/Error.h"
#include "tests/decoder/DecoderTestSupport.h"
#include "tests/fixtures/Fixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <utility>

using namespace sulmarix;
using namespace sulmarix::test;
using sulmarix::test::Bytes;
using sulmarix::test::ReadToEnd;
using sulmarix::test::TempFolder;
using sulmarix::test::Write;

namespace {

using sulmarix::test::Write;

void Write(const std::string &path, const std::string &text)
{
    Write(path, std::vector<char>(text.begin(), text.end()));
}

// The message OpenDecoder throws for `path`, or "" when it opens.
std::string OpenFailure(const std::string &path)
{
    try {
        OpenDecoder(path);
    } catch (const Error &error) {
        return error.what();
    }
    return {};
}

// How the messages name a file.
std::string Quoted(const std::string &path)
{
    return "«" + path + "»";
}

// A file of `size` bytes that begins with `head` and reads as zeros after it, without taking
// disk space for them.
std::string SparseFile(const TempFolder &folder, const std::string &name, const std::string &head,
                       std::uintmax_t size)
{
    std::string path = folder.file(name);
    Write(path, head);
    std::filesystem::resize_file(path, size);
    return path;
}

std::string Prefix(const std::string &fixture, std::size_t bytes)
{
    const std::vector<char> all = Bytes(FixturePath(fixture));
    return {all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(bytes, all.size()))};
}

// The pages of an Ogg fixture before its first audio page (the first with a granule position):
// its stream's headers.
std::string OggHeaders(const std::string &fixture)
{
    const std::vector<char> all = Bytes(FixturePath(fixture));
    std::size_t at = 0;
    while (at + 27 <= all.size()) {
        bool timed = false;
        for (std::size_t i = 6; i < 14; ++i)
            timed = timed || all[at + i] != 0;
        if (timed)
            break;
        const auto segments = static_cast<unsigned char>(all[at + 26]);
        std::size_t size = 27u + segments;
        for (std::size_t i = 0; i < segments; ++i)
            size += static_cast<unsigned char>(all[at + 27 + i]);
        at += size;
    }
    return {all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(at, all.size()))};
}

// The 44-byte header of a 16-bit stereo 44100 Hz wav whose sound fills a file of `size` bytes.
std::string WavHeader(std::uint32_t size)
{
    std::string header = Prefix("ladder.wav", 36) + "data    ";
    const auto put = [&](std::size_t at, std::uint32_t value) {
        for (std::size_t i = 0; i < 4; ++i, value >>= 8)
            header[at + i] = static_cast<char>(value & 0xffu);
    };
    put(4, size - 8);
    put(40, size - 44);
    return header;
}

// The shortest time of `tries` calls of `run`, in seconds: the least disturbed by the machine's
// other work.
double ShortestSeconds(const std::function<void()> &run, int tries)
{
    double best = 1e9;
    for (int i = 0; i < tries; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        best = std::min(
                best,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// How much longer than opening a valid file of like size any open may take, refused or not.
// Opening junk once grew with its size (20 minutes for 2 GB, millions of times the valid file's
// open); now it reads a bounded amount. The valid wav opens from its header alone (about half a
// millisecond); the slowest rows (FFmpeg probing megabytes of zeros or noise) take about 130
// times as long in the default build and twice that under AddressSanitizer, whose interceptors
// slow FFmpeg's copies more than the reference's: the bound leaves room for a loaded machine
// and still fails at a thousandth of the old cost.
constexpr double MaxTimeRatio = 1000.0;

// Checks that opening `path` takes at most MaxTimeRatio times as long as opening a valid wav
// of the same size (of silence, at least as long as the ladder), measured here and now.
void ExpectOpenTimeBounded(const std::string &path, const TempFolder &folder)
{
    std::error_code noSize;
    std::uintmax_t size = std::filesystem::is_regular_file(path, noSize)
                                  ? std::filesystem::file_size(path, noSize)
                                  : 0;
    size = std::max<std::uintmax_t>(size, std::filesystem::file_size(FixturePath("ladder.wav")));
    size = std::min<std::uintmax_t>(size, 0xfffffff0u);
    const std::string reference = SparseFile(folder, "reference-of-like-size.wav",
                                             WavHeader(static_cast<std::uint32_t>(size)), size);
    const double valid = ShortestSeconds([&] { OpenDecoder(reference); }, 3);
    const double bad = ShortestSeconds([&] { OpenFailure(path); }, 3);
    std::filesystem::remove(reference);
    EXPECT_LE(bad, MaxTimeRatio * valid)
            << "opening took " << bad * 1000 << " ms, a valid file of like size " << valid * 1000
            << " ms";
}

struct BadInputRow
{
    const char *name;
    // Makes the bad file in `folder` and returns its path.
    std::function<std::string(const TempFolder &folder)> make;
    // What the message must say besides the file's path.
    const char *fault;
};

void PrintTo(const BadInputRow &row, std::ostream *out)
{
    *out << row.name;
}

const BadInputRow BadInputs[] = {
        {"MissingFile", [](const TempFolder &f) { return f.file("nothing here.mp3"); },
         "такого файла нет"},
        {"MissingFolder", [](const TempFolder &f) { return f.file("no folder/sound.mp3"); },
         "такого файла нет"},
        {"Folder",
         [](const TempFolder &f) {
             std::filesystem::create_directory(f.file("folder.mp3"));
             return f.file("folder.mp3");
         },
         "это папка"},
        {"EmptyFile",
         [](const TempFolder &f) {
             Write(f.file("empty.mp3"), std::string());
             return f.file("empty.mp3");
         },
         "файл пуст"},
        {"TextNamedMp3",
         [](const TempFolder &f) {
             Write(f.file("notes.mp3"), std::string("Lesson 1\nListen and repeat.\n"));
             return f.file("notes.mp3");
         },
         "это не звуковой файл"},
        {"LongTextNamedMp3",
         [](const TempFolder &f) {
             std::string text;
             for (int i = 0; i < 5000; ++i)
                 text += "Line " + std::to_string(i) + " of a text that is not a sound.\n";
             Write(f.file("long.mp3"), text);
             return f.file("long.mp3");
         },
         "это не звуковой файл"},
        {"PictureNamedMp3",
         [](const TempFolder &f) {
             std::filesystem::copy_file(FixturePath("picture.png"), f.file("picture.mp3"));
             return f.file("picture.mp3");
         },
         "нет звуковой дорожки"},
        {"Picture", [](const TempFolder &) { return FixturePath("picture.png"); },
         "нет звуковой дорожки"},
        {"VideoWithoutSound", [](const TempFolder &) { return FixturePath("video-only.mp4"); },
         "нет звуковой дорожки"},
        {"MatroskaVideoWithoutSound",
         [](const TempFolder &) { return FixturePath("video-only.mkv"); }, "нет звуковой дорожки"},
        // A video without sound whose picture data is long and full of what passes for MPEG
        // audio frames.
        {"LongVideoWithoutSound",
         [](const TempFolder &f) {
             std::vector<char> bytes = Bytes(FixturePath("video-only.mp4"));
             const std::vector<char> noise = Noise(48 << 20, 7);
             const std::uint32_t box = static_cast<std::uint32_t>(noise.size() + 8);
             for (int shift = 24; shift >= 0; shift -= 8)
                 bytes.push_back(static_cast<char>((box >> shift) & 0xffu));
             for (const char c : std::string("free"))
                 bytes.push_back(c);
             bytes.insert(bytes.end(), noise.begin(), noise.end());
             Write(f.file("long video.mp4"), bytes);
             return f.file("long video.mp4");
         },
         "нет звуковой дорожки"},
        {"EmptyName", [](const TempFolder &) { return std::string(); }, "не задано имя"},
        // What is no regular file is refused by its kind, without waiting for a writer.
        {"NamedPipe",
         [](const TempFolder &f) {
             ::mkfifo(f.file("pipe.mp3").c_str(), 0600);
             return f.file("pipe.mp3");
         },
         "не обычный файл, а именованный канал"},
        {"CharacterDevice", [](const TempFolder &) { return std::string("/dev/zero"); },
         "не обычный файл, а устройство"},
        // Files the kernel makes up as they are read show a size of 0 but are not empty, and
        // reading some waits (/proc/kmsg).
        {"KernelFile", [](const TempFolder &) { return std::string("/proc/self/status"); },
         "не обычный файл, а особый файл системы, размер которого неизвестен"},
        {"Socket",
         [](const TempFolder &f) {
             std::string path = f.file("socket.mp3");
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
             const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
             // A failed bind leaves no socket, and the case then fails on its message.
             static_cast<void>(
                     ::bind(s, reinterpret_cast<const sockaddr *>(&address), sizeof address));
             ::close(s);
             return path;
         },
         "не обычный файл, а сокет"},
        // Zeros, noise and headers with nothing after them, up to 2 GB.
        {"ZeroFilled5MbWav",
         [](const TempFolder &f) {
             Write(f.file("zeros.wav"), std::vector<char>(5 << 20));
             return f.file("zeros.wav");
         },
         "это не звуковой файл"},
        {"Sparse100MbWav",
         [](const TempFolder &f) { return SparseFile(f, "s.wav", "", std::uintmax_t{100} << 20); },
         "это не звуковой файл"},
        {"Sparse2GbWav",
         [](const TempFolder &f) { return SparseFile(f, "s.wav", "", std::uintmax_t{2} << 30); },
         "это не звуковой файл"},
        {"Sparse5MbMp3",
         [](const TempFolder &f) { return SparseFile(f, "s.mp3", "", std::uintmax_t{5} << 20); },
         "это не звуковой файл"},
        {"Sparse2GbMp3",
         [](const TempFolder &f) { return SparseFile(f, "s.mp3", "", std::uintmax_t{2} << 30); },
         "это не звуковой файл"},
        {"RandomBytes5MbWav",
         [](const TempFolder &f) {
             Write(f.file("noise.wav"), Noise(5 << 20, 1));
             return f.file("noise.wav");
         },
         "это не звуковой файл"},
        {"RandomBytes32MbMp3",
         [](const TempFolder &f) {
             Write(f.file("noise.mp3"), Noise(32 << 20, 2));
             return f.file("noise.mp3");
         },
         "это не звуковой файл"},
        {"Id3TagWithoutFrames",
         [](const TempFolder &f) {
             Write(f.file("tag.mp3"), Prefix("ladder-cbr.mp3", 10) + std::string(2000, '\0'));
             return f.file("tag.mp3");
         },
         "теги mp3, но нет звука"},
        {"Id3TagThen2GbOfZeros",
         [](const TempFolder &f) {
             return SparseFile(f, "tag.mp3", Prefix("ladder-cbr.mp3", 10), std::uintmax_t{2} << 30);
         },
         "теги mp3, но нет звука"},
        // The stream's header and then zeros where the next header should be.
        {"FlacHeaderThen2GbOfZeros",
         [](const TempFolder &f) {
             return SparseFile(f, "zeros.flac", Prefix("ladder.flac", 42), std::uintmax_t{2} << 30);
         },
         "повреждён его заголовок"},
        // Frames that cannot be told apart from what follows them. FFmpeg's FLAC parser reads
        // on for frames without an end, and aborts the process past about 512 MB.
        {"FlacFramesThen2GbOfZeros",
         [](const TempFolder &f) {
             return SparseFile(f, "zeros.flac", Prefix("ladder.flac", 20000),
                               std::uintmax_t{2} << 30);
         },
         "нет звука"},
        // A stream's headers and not one packet of sound: a recording that never began.
        {"OggVorbisHeadersOnly",
         [](const TempFolder &f) {
             Write(f.file("headers.ogg"), OggHeaders("ladder.ogg"));
             return f.file("headers.ogg");
         },
         "нет звука"},
        {"OggOpusHeadersOnly",
         [](const TempFolder &f) {
             Write(f.file("headers.opus"), OggHeaders("ladder.opus"));
             return f.file("headers.opus");
         },
         "нет звука"},
        {"OggVorbisHeadersThen2GbOfZeros",
         [](const TempFolder &f) {
             return SparseFile(f, "zeros.ogg", OggHeaders("ladder.ogg"), std::uintmax_t{2} << 30);
         },
         "нет звука"},
        {"OggVorbisCutInsideItsHeaders",
         [](const TempFolder &f) {
             const std::string headers = OggHeaders("ladder.ogg");
             Write(f.file("cut.ogg"), headers.substr(0, headers.size() / 2));
             return f.file("cut.ogg");
         },
         "повреждён его заголовок"},
        {"WavHeaderWithoutDataThen2GbOfZeros",
         [](const TempFolder &f) {
             return SparseFile(f, "zeros.wav", Prefix("ladder.wav", 36), std::uintmax_t{2} << 30);
         },
         "повреждён его заголовок"},
};

class DecoderBadInput : public ::testing::TestWithParam<BadInputRow>
{
protected:
    TempFolder folder_;
};

TEST_P(DecoderBadInput, FailsSoonWithAMessageNamingTheFileAndTheFault)
{
    const std::string path = GetParam().make(folder_);
    const std::string message = OpenFailure(path);
    ASSERT_FALSE(message.empty()) << "opened " << path;
    EXPECT_NE(message.find(Quoted(path)), std::string::npos) << message;
    EXPECT_NE(message.find(GetParam().fault), std::string::npos) << message;
    EXPECT_EQ(message.back(), '.') << message;
    ExpectOpenTimeBounded(path, folder_);
}

INSTANTIATE_TEST_SUITE_P(Files, DecoderBadInput, ::testing::ValuesIn(BadInputs),
                         [](const ::testing::TestParamInfo<BadInputRow> &row) {
                             return std::string(row.param.name);
                         });

// A wav whose "fmt " chunk has one field set to a value no sound has, or to one that does not
// matter to decoding: refused with a message, or opened with the length it plays.
struct FmtFieldRow
{
    const char *name;
    // From the start of the chunk: 4 its size, 8 the format tag, 10 channels, 12 rate,
    // 16 bytes per second, 20 bytes per frame, 22 bits per sample.
    std::size_t offset;
    std::size_t width;
    std::uint32_t value;
    // What the message says, or nullptr for a file that opens.
    const char *fault;
    // The length it opens with.
    std::int64_t frames;
};

void PrintTo(const FmtFieldRow &row, std::ostream *out)
{
    *out << row.name;
}

constexpr const char *DamagedHeader = "повреждён его заголовок";
constexpr const char *OtherCodec = "в формате, который программа не воспроизводит";

const FmtFieldRow FmtFields[] = {
        {"ChunkSizeZero", 4, 4, 0, DamagedHeader, 0},
        {"ChunkSizeTooSmall", 4, 4, 8, DamagedHeader, 0},
        {"ChunkSizeBeyondTheFile", 4, 4, 0xfffffff0u, DamagedHeader, 0},
        {"FormatTagZero", 8, 2, 0, OtherCodec, 0},
        {"FormatTagUnknown", 8, 2, 0x1234, OtherCodec, 0},
        {"FormatTagFFFF", 8, 2, 0xffff, OtherCodec, 0},
        {"NoChannels", 10, 2, 0, DamagedHeader, 0},
        {"255Channels", 10, 2, 255, DamagedHeader, 0},
        {"65535Channels", 10, 2, 0xffff, DamagedHeader, 0},
        {"RateZero", 12, 4, 0, DamagedHeader, 0},
        {"RateOne", 12, 4, 1, DamagedHeader, 0},
        {"RateMillion", 12, 4, 1000000, DamagedHeader, 0},
        {"RateFFFFFFFF", 12, 4, 0xffffffffu, DamagedHeader, 0},
        {"BytesPerSecondZero", 16, 4, 0, nullptr, LadderFrames(44100)},
        {"BytesPerSecondFFFFFFFF", 16, 4, 0xffffffffu, nullptr, LadderFrames(44100)},
        {"BytesPerFrameZero", 20, 2, 0, nullptr, LadderFrames(44100)},
        {"BytesPerFrameOdd", 20, 2, 3, DamagedHeader, 0},
        {"BytesPerFrameFFFF", 20, 2, 0xffff, DamagedHeader, 0},
        {"BitsZero", 22, 2, 0, OtherCodec, 0},
        {"BitsSeven", 22, 2, 7, DamagedHeader, 0},
        {"BitsFFFF", 22, 2, 0xffff, OtherCodec, 0},
};

class DecoderBrokenFmt : public ::testing::TestWithParam<FmtFieldRow>
{ };

TEST_P(DecoderBrokenFmt, IsRefusedSoonOrOpensWithTheLengthItPlays)
{
    const FmtFieldRow &row = GetParam();
    TempFolder folder;
    std::vector<char> bytes = Bytes(FixturePath("ladder.wav"));
    const auto chunk = std::string(bytes.begin(), bytes.end()).find("fmt ");
    ASSERT_NE(chunk, std::string::npos);
    std::uint32_t value = row.value;
    for (std::size_t i = 0; i < row.width; ++i, value >>= 8)
        bytes[chunk + row.offset + i] = static_cast<char>(value & 0xffu);
    const std::string path = folder.file(std::string(row.name) + ".wav");
    Write(path, bytes);

    if (row.fault != nullptr) {
        const std::string message = OpenFailure(path);
        ASSERT_FALSE(message.empty()) << "opened " << path;
        EXPECT_NE(message.find(Quoted(path)), std::string::npos) << message;
        EXPECT_NE(message.find(row.fault), std::string::npos) << message;
    } else {
        auto decoder = OpenDecoder(path);
        EXPECT_EQ(decoder->lengthFrames(), row.frames);
        const auto played =
                static_cast<std::int64_t>(ReadToEnd(*decoder).size()) / decoder->channels();
        EXPECT_EQ(played, decoder->lengthFrames());
    }
    ExpectOpenTimeBounded(path, folder);
}

INSTANTIATE_TEST_SUITE_P(Fields, DecoderBrokenFmt, ::testing::ValuesIn(FmtFields),
                         [](const ::testing::TestParamInfo<FmtFieldRow> &row) {
                             return std::string(row.param.name);
                         });

// The first bytes of a real file followed by junk: zeros up to 2 GB, or noise full of what
// passes for MPEG audio frames. It opens soon with the length of those bytes alone (give or
// take the last, cut packet), and plays that length.
struct SoundThenJunkRow
{
    const char *name;
    const char *fixture;
    std::size_t soundBytes;
    const char *fileName;
    // Bytes of noise after the sound, or 0 for zeros up to 2 GB.
    std::size_t noiseBytes;
};

void PrintTo(const SoundThenJunkRow &row, std::ostream *out)
{
    *out << row.name;
}

const SoundThenJunkRow SoundsThenJunk[] = {
        {"Mp3", "ladder-cbr.mp3", 40000, "cut.mp3", 0},
        {"Mp3NamedWav", "ladder-cbr.mp3", 40000, "cut.wav", 0},
        {"OggVorbis", "ladder.ogg", 40000, "cut.ogg", 0},
        {"Matroska", "ladder.mkv", 40000, "cut.mkv", 0},
        {"Mp3ThenNoise", "ladder-cbr.mp3", 40000, "noisy.mp3", 64 << 20},
        {"Mp3VbrThenNoise", "ladder-vbr.mp3", 40000, "noisy.mp3", 64 << 20},
        {"Mp3WithoutInfoTagThenNoise", "ladder-cbr-noinfo.mp3", 40000, "noisy.mp3", 64 << 20},
};

class DecoderSoundThenJunk : public ::testing::TestWithParam<SoundThenJunkRow>
{ };

TEST_P(DecoderSoundThenJunk, OpensSoonWithTheLengthOfTheSound)
{
    const SoundThenJunkRow &row = GetParam();
    TempFolder folder;
    const std::string sound = Prefix(row.fixture, row.soundBytes);
    std::string path;
    if (row.noiseBytes == 0) {
        path = SparseFile(folder, row.fileName, sound, std::uintmax_t{2} << 30);
    } else {
        path = folder.file(row.fileName);
        std::vector<char> bytes(sound.begin(), sound.end());
        const std::vector<char> noise = Noise(row.noiseBytes, 3);
        bytes.insert(bytes.end(), noise.begin(), noise.end());
        Write(path, bytes);
    }
    const std::string alone = folder.file(std::string("alone-") + row.fileName);
    Write(alone, sound);
    const std::int64_t expected = OpenDecoder(alone)->lengthFrames();

    auto decoder = OpenDecoder(path);
    const int rate = decoder->sampleRate();
    EXPECT_NEAR(static_cast<double>(decoder->lengthFrames()), static_cast<double>(expected),
                rate / 10.0);
    EXPECT_EQ(static_cast<std::int64_t>(ReadToEnd(*decoder).size()) / decoder->channels(),
              decoder->lengthFrames());
    decoder.reset();
    ExpectOpenTimeBounded(path, folder);
}

INSTANTIATE_TEST_SUITE_P(Formats, DecoderSoundThenJunk, ::testing::ValuesIn(SoundsThenJunk),
                         [](const ::testing::TestParamInfo<SoundThenJunkRow> &row) {
                             return std::string(row.param.name);
                         });

// Two recordings joined, the second with a large tag (a cover picture), far longer than any
// damage libmpg123 looks past: it is no junk, both play, and the second is where it belongs.
TEST(DecoderBadInputOther, JoinedMp3WithALargeTagBetweenPlaysBoth)
{
    TempFolder folder;
    const std::vector<char> part = Bytes(FixturePath("ladder-cbr.mp3"));
    constexpr std::uint32_t TagBody = 1536 * 1024;
    std::vector<char> bytes = part;
    // "ID3", version 2.3, no flags, then the body's size in 7-bit bytes.
    for (const char c : {'I', 'D', '3', '\x03', '\0', '\0'})
        bytes.push_back(c);
    for (const int shift : {21, 14, 7, 0})
        bytes.push_back(static_cast<char>((TagBody >> shift) & 0x7fu));
    bytes.insert(bytes.end(), TagBody, '\0');
    bytes.insert(bytes.end(), part.begin(), part.end());
    const std::string path = folder.file("two lessons.mp3");
    Write(path, bytes);

    auto decoder = OpenDecoder(path);
    const int rate = decoder->sampleRate();
    EXPECT_NEAR(static_cast<double>(decoder->lengthFrames()),
                2.0 * static_cast<double>(LadderFrames(rate)), rate / 10.0);
    const std::size_t window = static_cast<std::size_t>(rate / 10);
    std::vector<float> samples(window * static_cast<std::size_t>(decoder->channels()));
    decoder->seek(decoder->lengthFrames() - LadderFrames(rate) + rate * 10 + rate / 2);
    ASSERT_EQ(decoder->read(samples.data(), window), window);
    EXPECT_EQ(DominantLadderSecond(samples.data(), window, decoder->channels(), rate), 10);
}

// Two recordings joined, the first stereo and the second (over a megabyte) mono: a change of
// channels is no junk, and both play. The mono part is the stereo fixture with every frame
// header marked mono; only its length matters here.
TEST(DecoderBadInputOther, JoinedMp3WhoseChannelsChangePlaysBoth)
{
    TempFolder folder;
    const std::vector<char> stereo = Bytes(FixturePath("ladder-cbr.mp3"));
    std::vector<char> mono = stereo;
    // After ffmpeg's ID3v2 tag, 128 kbit/s MPEG 1 layer III frames at 44100 Hz, the Info frame
    // first.
    ASSERT_GT(mono.size(), 100000u);
    auto *b = reinterpret_cast<unsigned char *>(mono.data());
    std::size_t at = 10 + (std::size_t{b[6]} << 21) + (std::size_t{b[7]} << 14)
                     + (std::size_t{b[8]} << 7) + b[9];
    int frames = 0;
    while (at + 4 <= mono.size() && b[at] == 0xff) {
        b[at + 3] = static_cast<unsigned char>(b[at + 3] | 0xc0u);
        at += 144 * 128000 / 44100 + ((b[at + 2] >> 1) & 1u);
        ++frames;
    }
    ASSERT_GT(frames, 400);
    std::vector<char> bytes = stereo;
    for (int copy = 0; copy < 6; ++copy)
        bytes.insert(bytes.end(), mono.begin(), mono.end());
    const std::string path = folder.file("stereo then mono.mp3");
    Write(path, bytes);

    auto decoder = OpenDecoder(path);
    const int rate = decoder->sampleRate();
    EXPECT_NEAR(static_cast<double>(decoder->lengthFrames()),
                7.0 * static_cast<double>(LadderFrames(rate)), rate / 2.0);
}

TEST(DecoderBadInputOther, RandomBytesNamedMp3FailWithAMessage)
{
    TempFolder folder;
    std::vector<char> noise(200000);
    std::uint32_t state = 12345;
    for (char &byte : noise) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    Write(folder.file("noise.mp3"), noise);
    const std::string message = OpenFailure(folder.file("noise.mp3"));
    ASSERT_FALSE(message.empty());
    EXPECT_NE(message.find("noise.mp3"), std::string::npos) << message;
}

TEST(DecoderBadInputOther, UnreadableFileSaysPermissionDenied)
{
    TempFolder folder;
    const std::string path = folder.file("locked.mp3");
    std::filesystem::copy_file(FixturePath("short.mp3"), path);
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    if (::geteuid() != 0) {
        const std::string message = OpenFailure(path);
        EXPECT_NE(message.find("нет прав"), std::string::npos) << message;
        return;
    }
    // Root reads any file, so the check runs in a child process that gives up root.
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeEnds[0]);
        std::string report;
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            report = "SKIP";
        else
            report = OpenFailure(path);
        const ssize_t written = ::write(pipeEnds[1], report.data(), report.size());
        ::_exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    std::string report;
    char buffer[512];
    ssize_t got = 0;
    while ((got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0)
        report.append(buffer, static_cast<std::size_t>(got));
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (report == "SKIP")
        GTEST_SKIP() << "running as root and cannot switch to an unprivileged user";
    EXPECT_NE(report.find(Quoted(path)), std::string::npos) << report;
    EXPECT_NE(report.find("нет прав"), std::string::npos) << report;
}

// A file is read as it was when it was opened and checked: one put in its place later (a sync
// tool replacing it) is not what the decoders read, whichever reads it.
TEST(DecoderBadInputOther, AFileReplacedAfterItsOpenIsReadAsOpened)
{
    TempFolder folder;
    const std::string path = folder.file("lesson");
    const std::string replacement = folder.file("replacement");
    struct Case
    {
        const char *fixture;
        std::function<std::unique_ptr<Decoder>(std::unique_ptr<InputFile>)> open;
    };
    const Case cases[] = {
            {"ladder-cbr.mp3",
             [](std::unique_ptr<InputFile> file) {
                 return OpenMpg123Decoder(std::move(file));
             }},
            {"ladder.flac",
             [](std::unique_ptr<InputFile> file) {
                 return OpenFfmpegDecoder(std::move(file));
             }},
    };
    for (const Case &item : cases) {
        std::filesystem::copy_file(FixturePath(item.fixture), path,
                                   std::filesystem::copy_options::overwrite_existing);
        auto file = std::make_unique<InputFile>(path);
        // Three seconds at 48 kHz in six channels: nothing like the ladder.
        std::filesystem::copy_file(FixturePath("surround-5.1.flac"), replacement,
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::rename(replacement, path);
        const auto decoder = item.open(std::move(file));
        EXPECT_EQ(decoder->sampleRate(), 44100) << item.fixture;
        EXPECT_EQ(decoder->lengthFrames(), LadderFrames(44100)) << item.fixture;
        EXPECT_EQ(static_cast<std::int64_t>(ReadToEnd(*decoder).size()) / decoder->channels(),
                  LadderFrames(44100))
                << item.fixture;
    }

    // A descriptor handed over is checked as an open checks it.
    const std::string empty = folder.file("empty.mp3");
    Write(empty, std::vector<char>());
    const int descriptor = ::open(empty.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    try {
        const InputFile adopted(empty, descriptor);
        ADD_FAILURE() << "an empty file was taken";
    } catch (const Error &error) {
        EXPECT_NE(std::string(error.what()).find("файл пуст"), std::string::npos) << error.what();
    }
    // ...and closed by its new owner, also when it is refused.
    EXPECT_EQ(::fcntl(descriptor, F_GETFD), -1);
}

// A Matroska file whose header claims a duration near the largest timestamp there is, and
// whose sound starts late enough that start plus duration leaves the 64-bit range: it opens
// with the length of its sound.
TEST(DecoderBadInputOther, MatroskaWithAGiantDurationKeepsTheLengthOfItsSound)
{
    TempFolder folder;
    const std::string path = folder.file("giant-duration.mkv");
    std::vector<char> bytes = Bytes(FixturePath("ladder.mkv"));
    const std::string data(bytes.begin(), bytes.end());
    // Duration: an 8-byte float in milliseconds.
    const auto duration = data.find("\x44\x89\x88");
    ASSERT_NE(duration, std::string::npos);
    const double claimed = 9223372036854700.0;
    std::uint64_t bits = 0;
    std::memcpy(&bits, &claimed, sizeof bits);
    for (std::size_t i = 0; i < 8; ++i)
        bytes[duration + 3 + i] = static_cast<char>((bits >> (56 - 8 * i)) & 0xffu);
    // The first cluster's timestamp, a single byte: 255 ms.
    const auto cluster = data.find("\x1f\x43\xb6\x75");
    ASSERT_NE(cluster, std::string::npos);
    const auto timestamp = data.find("\xe7\x81", cluster);
    ASSERT_NE(timestamp, std::string::npos);
    bytes[timestamp + 2] = static_cast<char>(0xff);
    Write(path, bytes);

    // The sound itself is whole: the file opens, the claimed duration is ignored, and the length
    // is what reading gives. (The first cluster, stamped late, overlaps the next one, so the
    // timeline comes out a little shorter than the sound.)
    auto decoder = OpenDecoder(path);
    const int rate = decoder->sampleRate();
    EXPECT_GE(decoder->lengthFrames(), LadderFrames(rate) - rate);
    EXPECT_LE(decoder->lengthFrames(), LadderFrames(rate) + rate);
    const std::vector<float> all = ReadToEnd(*decoder);
    EXPECT_EQ(static_cast<std::int64_t>(all.size()) / decoder->channels(), decoder->lengthFrames());
    // Seeks land in the second they aim at, also past the damaged cluster.
    const auto window = static_cast<std::size_t>(rate / 10);
    std::vector<float> samples(window * static_cast<std::size_t>(decoder->channels()));
    for (int second = 0; second < LadderSeconds; ++second) {
        SCOPED_TRACE(second);
        ASSERT_NO_THROW(decoder->seek(std::int64_t{second} * rate + rate / 2));
        ASSERT_EQ(decoder->read(samples.data(), window), window);
        EXPECT_EQ(DominantLadderSecond(samples.data(), window, decoder->channels(), rate), second);
    }
}

// Everything written to the standard error stream while `run` runs.
std::string StandardErrorOf(const std::function<void()> &run, const TempFolder &folder)
{
    const std::string path = folder.file("stderr.txt");
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int saved = ::dup(2);
    ::dup2(file, 2);
    ::close(file);
    try {
        run();
    } catch (...) {
        ::dup2(saved, 2);
        ::close(saved);
        throw;
    }
    ::dup2(saved, 2);
    ::close(saved);
    const std::vector<char> bytes = Bytes(path);
    return {bytes.begin(), bytes.end()};
}

// Two mp3 files joined, the first at 22050 Hz and the second at 44100 Hz: the first plays
// whole and the stream ends where the rate changes, also after seeks past the first part.
// libmpg123 may not meet a rate outside the formats it was given: it then prints a message
// and later decodes past the end of its own buffer.
TEST(DecoderBadInputOther, Mp3WhoseRateChangesEndsThereQuietly)
{
    TempFolder folder;
    const std::string path = folder.file("joined.mp3");
    std::vector<char> bytes = Bytes(FixturePath("ladder-mono-22050.mp3"));
    const std::vector<char> second = Bytes(FixturePath("ladder-cbr.mp3"));
    bytes.insert(bytes.end(), second.begin(), second.end());
    Write(path, bytes);

    const std::string messages = StandardErrorOf(
            [&] {
                auto decoder = OpenDecoder(path);
                ASSERT_EQ(decoder->sampleRate(), 22050);
                ASSERT_EQ(decoder->channels(), 1);
                // The length is what plays: the first file's.
                EXPECT_EQ(decoder->lengthFrames(), LadderFrames(22050));
                EXPECT_EQ(static_cast<std::int64_t>(ReadToEnd(*decoder).size()),
                          LadderFrames(22050));
                for (const std::int64_t at : {decoder->lengthFrames() - 10000,
                                              decoder->lengthFrames(), std::int64_t{22050}}) {
                    decoder->seek(at);
                    EXPECT_EQ(static_cast<std::int64_t>(ReadToEnd(*decoder).size()),
                              decoder->lengthFrames() - at);
                }
                // Back at the start it plays again.
                std::vector<float> samples(2205);
                decoder->seek(0);
                ASSERT_EQ(decoder->read(samples.data(), samples.size()), samples.size());
                EXPECT_EQ(DominantLadderSecond(samples.data(), samples.size(), 1, 22050), 0);
            },
            folder);
    EXPECT_EQ(messages, "");
}

// Damaged and truncated files: they open and give what can be decoded.
struct DamageRow
{
    const char *name;
    const char *fixture;
    // A truncated file of this kind may have lost the index it needs to open at all (mp4
    // keeps it at the end); it must then fail with a message.
    bool truncatedMayRefuse;
    // Timestamps in milliseconds (Matroska with a codec whose frames are not whole ones):
    // where decoding resumes past damage, the sound is placed to the millisecond only.
    bool millisecondPlaces = false;
    // How far the sound read from the start may be from a seek's: AMR's predictors never quite
    // forget what came before the place a seek starts decoding from.
    float seekTolerance = 1e-4f;
};

void PrintTo(const DamageRow &row, std::ostream *out)
{
    *out << row.name;
}

const DamageRow Damages[] = {
        {"Mp3Cbr", "ladder-cbr.mp3", false},
        {"Mp3Vbr", "ladder-vbr.mp3", false},
        {"Mp3VbrWithoutXing", "ladder-vbr-noxing.mp3", false},
        {"Wav", "ladder.wav", false},
        {"Flac", "ladder.flac", false},
        {"OggVorbis", "ladder.ogg", false},
        {"Opus", "ladder.opus", false},
        {"M4a", "ladder.m4a", true},
        {"Mkv", "ladder.mkv", false, true},
        {"Webm", "ladder.webm", false},
        {"AdtsAac", "ladder.aac", false},
        {"Wma", "ladder.wma", false},
        {"Aiff", "ladder.aiff", false},
        {"Ac3", "ladder.ac3", false},
        {"MpegLayer2", "ladder.mp2", false},
        {"MulawWav", "ladder-mulaw.wav", false},
        // Raw AMR has neither sync words nor timestamps: damaged bytes are read as frames of
        // their own and move everything after them. In 3GP the sample tables keep every frame
        // in place.
        {"Amr3gp", "ladder.3gp", true, false, 0.03f},
};

class DecoderDamage : public ::testing::TestWithParam<DamageRow>
{
protected:
    std::string copy(const std::string &name)
    {
        std::string path = folder_.file(name);
        std::filesystem::copy_file(FixturePath(GetParam().fixture), path);
        return path;
    }
    TempFolder folder_;
};

TEST_P(DecoderDamage, DamagedBytesInTheMiddleAreSkipped)
{
    const std::string path = folder_.file(std::string("damaged-") + GetParam().fixture);
    std::vector<char> bytes = Bytes(FixturePath(GetParam().fixture));
    // Overwrite 2 % of the file at 40 % of its length.
    const std::size_t from = bytes.size() * 40 / 100;
    for (std::size_t i = from; i < from + bytes.size() / 50; ++i)
        bytes[i] = static_cast<char>(i * 37u);
    Write(path, bytes);

    auto decoder = OpenDecoder(path);
    const std::int64_t rate = decoder->sampleRate();
    const auto channels = static_cast<std::size_t>(decoder->channels());
    const std::vector<float> all = ReadToEnd(*decoder);
    // The length plays from the start: what was lost to the damage is heard as silence, or
    // decoding resumes past it.
    const auto frames = static_cast<std::int64_t>(all.size() / channels);
    EXPECT_EQ(frames, decoder->lengthFrames());
    EXPECT_GE(frames, LadderFrames(static_cast<int>(rate)) * 9 / 10);
    for (float sample : all)
        ASSERT_TRUE(std::isfinite(sample));
    // The seconds after the damage are still there, and seeking into them works.
    const std::size_t window = static_cast<std::size_t>(rate / 10);
    const std::int64_t at = rate * 10 + rate / 2;
    std::vector<float> samples(window * channels);
    decoder->seek(at);
    ASSERT_EQ(decoder->read(samples.data(), window), window);
    EXPECT_EQ(DominantLadderSecond(samples.data(), window, decoder->channels(),
                                   static_cast<int>(rate)),
              10);
    // Read from the start, the sound past the damage is where a seek finds it.
    const std::int64_t leeway = GetParam().millisecondPlaces ? rate / 1000 : 0;
    ASSERT_GE(static_cast<std::int64_t>(all.size() / channels), at + leeway + rate / 10);
    std::int64_t found = -1;
    for (std::int64_t shift = -leeway; shift <= leeway && found < 0; ++shift) {
        float farthest = 0.0f;
        const auto start = static_cast<std::size_t>(at + shift) * channels;
        for (std::size_t i = 0; i < samples.size(); ++i)
            farthest = std::max(farthest, std::abs(samples[i] - all[start + i]));
        if (farthest < GetParam().seekTolerance)
            found = shift + leeway;
    }
    EXPECT_GE(found, 0) << "no shift within " << leeway << " frames lines the two up";
}

TEST_P(DecoderDamage, TruncatedFileGivesWhatIsLeft)
{
    const std::string path = folder_.file(std::string("truncated-") + GetParam().fixture);
    std::vector<char> bytes = Bytes(FixturePath(GetParam().fixture));
    bytes.resize(bytes.size() * 55 / 100);
    Write(path, bytes);

    std::unique_ptr<Decoder> decoder;
    try {
        decoder = OpenDecoder(path);
    } catch (const Error &error) {
        EXPECT_TRUE(GetParam().truncatedMayRefuse) << error.what();
        EXPECT_NE(std::string(error.what()).find(path), std::string::npos);
        return;
    }
    const int rate = decoder->sampleRate();
    EXPECT_LE(decoder->lengthFrames(), LadderFrames(rate) * 8 / 10) << "the length is what is left";
    const std::vector<float> all = ReadToEnd(*decoder);
    const auto frames = static_cast<std::int64_t>(all.size()) / decoder->channels();
    EXPECT_LE(frames, decoder->lengthFrames());
    EXPECT_GE(frames, LadderFrames(rate) * 4 / 10);
    // The last second that is whole is still its own.
    std::vector<float> samples(static_cast<std::size_t>(rate / 10 * decoder->channels()));
    decoder->seek(rate * 4 + rate / 2);
    ASSERT_EQ(decoder->read(samples.data(), static_cast<std::size_t>(rate / 10)),
              static_cast<std::size_t>(rate / 10));
    EXPECT_EQ(DominantLadderSecond(samples.data(), static_cast<std::size_t>(rate / 10),
                                   decoder->channels(), rate),
              4);
}

TEST_P(DecoderDamage, FileCutShortWhileOpenEndsTheStreamQuietly)
{
    const std::string path = copy(std::string("shrinking-") + GetParam().fixture);
    auto decoder = OpenDecoder(path);
    const auto channels = static_cast<std::size_t>(decoder->channels());
    std::vector<float> samples(4096 * channels);
    ASSERT_EQ(decoder->read(samples.data(), 4096), 4096u);

    const auto size = std::filesystem::file_size(path);
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size * 3 / 10)), 0);
    const std::vector<float> rest = ReadToEnd(*decoder);
    EXPECT_LE(static_cast<std::int64_t>(rest.size() / channels), decoder->lengthFrames());
    // Seeking into what is gone reads nothing, or what is still buffered, and never throws
    // anything but Error.
    try {
        decoder->seek(decoder->sampleRate() * 9);
        ReadToEnd(*decoder);
        decoder->seek(0);
        ReadToEnd(*decoder);
    } catch (const Error &) { }
    // Emptied: what the reader still holds in its buffers may come out (these small files fit
    // in FFmpeg's 64 KiB one), then the stream ends.
    ASSERT_EQ(::truncate(path.c_str(), 0), 0);
    try {
        decoder->seek(decoder->sampleRate() * 2);
        EXPECT_LE(static_cast<std::int64_t>(ReadToEnd(*decoder).size() / channels),
                  decoder->lengthFrames() - decoder->sampleRate() * 2);
        EXPECT_EQ(decoder->read(samples.data(), 16), 0u);
    } catch (const Error &) { }
}

TEST_P(DecoderDamage, FileDeletedWhileOpenPlaysOn)
{
    const std::string path = copy(std::string("deleted-") + GetParam().fixture);
    auto decoder = OpenDecoder(path);
    std::vector<float> samples(4096 * static_cast<std::size_t>(decoder->channels()));
    ASSERT_EQ(decoder->read(samples.data(), 4096), 4096u);
    ASSERT_TRUE(std::filesystem::remove(path));
    // The open file stays readable until it is closed.
    const std::vector<float> rest = ReadToEnd(*decoder);
    EXPECT_EQ(static_cast<std::int64_t>(rest.size()) / decoder->channels() + 4096,
              decoder->lengthFrames());
}

INSTANTIATE_TEST_SUITE_P(Formats, DecoderDamage, ::testing::ValuesIn(Damages),
                         [](const ::testing::TestParamInfo<DamageRow> &row) {
                             return std::string(row.param.name);
                         });

// Ogg pages whose granule position (the timestamp of their last packet) is damaged but whose
// checksum is made valid again, so the demuxer trusts them: the file opens, its length stays
// that of the sound to within a page, it plays that length with every sample where the
// undamaged file has it, and no seek allocates for the timestamp's sake.
std::uint32_t OggChecksum(const char *data, std::size_t size)
{
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= std::uint32_t{static_cast<unsigned char>(data[i])} << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    return crc;
}

int OggPageCount(const std::vector<char> &bytes)
{
    int count = 0;
    for (std::size_t at = 0; at + 27 <= bytes.size(); ++count) {
        const auto segments = static_cast<unsigned char>(bytes[at + 26]);
        std::size_t size = 27u + segments;
        for (std::size_t i = 0; i < segments && at + 27 + i < bytes.size(); ++i)
            size += static_cast<unsigned char>(bytes[at + 27 + i]);
        at += size;
    }
    return count;
}

// Sets the granule position of page `page` (counted from the end when negative).
void SetOggGranule(std::vector<char> &bytes, int page, std::int64_t granule)
{
    std::vector<std::pair<std::size_t, std::size_t>> pages; // offset, size
    for (std::size_t at = 0; at + 27 <= bytes.size();) {
        ASSERT_EQ(std::string(bytes.data() + at, 4), "OggS");
        const auto segments = static_cast<unsigned char>(bytes[at + 26]);
        std::size_t size = 27u + segments;
        for (std::size_t i = 0; i < segments; ++i)
            size += static_cast<unsigned char>(bytes[at + 27 + i]);
        pages.emplace_back(at, size);
        at += size;
    }
    const auto index = static_cast<std::size_t>(page < 0 ? std::ssize(pages) + page : page);
    ASSERT_LT(index, pages.size());
    const auto [at, size] = pages[index];
    auto value = static_cast<std::uint64_t>(granule);
    for (std::size_t i = 0; i < 8; ++i, value >>= 8)
        bytes[at + 6 + i] = static_cast<char>(value & 0xffu);
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at + 22), 4, '\0');
    std::uint32_t crc = OggChecksum(bytes.data() + at, size);
    for (std::size_t i = 0; i < 4; ++i, crc >>= 8)
        bytes[at + 22 + i] = static_cast<char>(crc & 0xffu);
}

struct GranuleRow
{
    const char *name;
    const char *fixture;
    int page;
    std::int64_t granule;
    // Also every page after it to the end, each one sample further.
    bool toTheEnd = false;
};

void PrintTo(const GranuleRow &row, std::ostream *out)
{
    *out << row.name;
}

const GranuleRow Granules[] = {
        {"VorbisMiddlePageFarAhead", "ladder.ogg", 10, std::int64_t{0x7000000000000000}},
        {"VorbisMiddlePageAtTheLimit", "ladder.ogg", 10, std::numeric_limits<std::int64_t>::max()},
        {"VorbisNextToLastPageFarAhead", "ladder.ogg", -2, std::int64_t{0x7000000000000000}},
        {"OpusMiddlePageFarAhead", "ladder.opus", 10, std::int64_t{0x7000000000000000}},
        // The first audio page places the whole stream; the last one gives its length.
        {"VorbisFirstAudioPageAtTheLimit", "ladder.ogg", 2,
         std::numeric_limits<std::int64_t>::max()},
        {"VorbisFirstAudioPageFarAhead", "ladder.ogg", 2, std::int64_t{0x7000000000000000}},
        {"VorbisFirstAudioPageAtZero", "ladder.ogg", 2, 0},
        {"VorbisLastPageAtTheLimit", "ladder.ogg", -1, std::numeric_limits<std::int64_t>::max()},
        {"VorbisLastPageFarAhead", "ladder.ogg", -1, std::int64_t{0x7000000000000000}},
        {"VorbisLastPageBeforeThePageBefore", "ladder.ogg", -1, 1000},
        {"OpusFirstAudioPageAtTheLimit", "ladder.opus", 2,
         std::numeric_limits<std::int64_t>::max()},
        {"OpusFirstAudioPageAtZero", "ladder.opus", 2, 0},
        {"OpusLastPageAtTheLimit", "ladder.opus", -1, std::numeric_limits<std::int64_t>::max()},
        {"OpusLastPageBeforeThePageBefore", "ladder.opus", -1, 1000},
        // Damaged all the way, so that no page near the end tells.
        {"VorbisEveryPageFromTheMiddleOnNearTheLimit", "ladder.ogg", 10,
         std::numeric_limits<std::int64_t>::max() - 1000, true},
        {"OpusEveryPageFromTheMiddleOnNearTheLimit", "ladder.opus", 10,
         std::numeric_limits<std::int64_t>::max() - 1000, true},
};

class DecoderDamagedTimestamp : public ::testing::TestWithParam<GranuleRow>
{ };

TEST_P(DecoderDamagedTimestamp, KeepsTheLengthAndSeeksWithoutHugeGaps)
{
    TempFolder folder;
    const std::string path = folder.file(std::string("granule-") + GetParam().fixture);
    std::vector<char> bytes = Bytes(FixturePath(GetParam().fixture));
    SetOggGranule(bytes, GetParam().page, GetParam().granule);
    for (int page = GetParam().page + 1; GetParam().toTheEnd && page < OggPageCount(bytes); ++page)
        SetOggGranule(bytes, page, GetParam().granule + (page - GetParam().page));
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    Write(path, bytes);

    std::unique_ptr<Decoder> decoder;
    try {
        decoder = OpenDecoder(path);
    } catch (const Error &error) {
        FAIL() << error.what();
    }
    const int rate = decoder->sampleRate();
    ASSERT_LE(decoder->lengthFrames(), LadderFrames(rate) + rate);
    EXPECT_GE(decoder->lengthFrames(), LadderFrames(rate) - 2 * rate);
    const std::vector<float> all = ReadToEnd(*decoder);
    const std::int64_t frames = static_cast<std::int64_t>(all.size()) / decoder->channels();
    EXPECT_LE(frames, decoder->lengthFrames());
    EXPECT_GE(frames, decoder->lengthFrames() - rate);
    const std::vector<float> undamaged = ReadToEnd(*OpenDecoder(FixturePath(GetParam().fixture)));
    // (Where no granule position is left to tell the padding at the end, it is heard.)
    const auto common = static_cast<std::ptrdiff_t>(std::min(all.size(), undamaged.size()));
    EXPECT_TRUE(std::equal(all.begin(), all.begin() + common, undamaged.begin()))
            << "the samples moved: the first difference is at frame "
            << (std::mismatch(all.begin(), all.begin() + common, undamaged.begin()).first
                - all.begin())
                       / decoder->channels();
    // Every page is there, so every position can be reached, and a seek lands where it aims: the
    // damaged granule position neither moves the sound after it nor opens a gap of silence.
    const std::int64_t window = rate / 10;
    std::vector<float> samples(static_cast<std::size_t>(window * decoder->channels()));
    const std::int64_t end = std::min(decoder->lengthFrames(), LadderFrames(rate) + rate);
    for (std::int64_t at = 0; at < end; at += rate / 2) {
        SCOPED_TRACE(at);
        ASSERT_NO_THROW(decoder->seek(at));
        const auto expected =
                static_cast<std::size_t>(std::min(window, decoder->lengthFrames() - at));
        ASSERT_EQ(decoder->read(samples.data(), static_cast<std::size_t>(window)), expected);
        // Past the ladder is the padding that no granule position was left to cut.
        if (at < LadderFrames(rate)) {
            EXPECT_EQ(DominantLadderSecond(samples.data(), expected, decoder->channels(), rate),
                      LadderSecondOfFrame(at, rate));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, DecoderDamagedTimestamp, ::testing::ValuesIn(Granules),
                         [](const ::testing::TestParamInfo<GranuleRow> &row) {
                             return std::string(row.param.name);
                         });

// An Ogg page lost to damage (its checksum fails) takes its own sound with it and nothing
// else: the length stays, and every sample after the gap plays where the undamaged file has it,
// straight on as after a seek, the gap being heard as silence.
struct LostPageRow
{
    const char *name;
    const char *fixture;
    int settleMs;
};

void PrintTo(const LostPageRow &row, std::ostream *out)
{
    *out << row.name;
}

const LostPageRow LostPages[] = {
        {"VorbisSpeech", "ogg-speech/oggenc.ogg", 100},
        {"OpusSpeech", "ogg-speech/opusenc.opus", 500},
        {"VorbisTones", "ladder.ogg", 100},
        {"OpusTones", "ladder.opus", 500},
};

class DecoderOggLostPage : public ::testing::TestWithParam<LostPageRow>
{ };

TEST_P(DecoderOggLostPage, LeavesEverySampleAfterItInPlace)
{
    TempFolder folder;
    std::vector<char> bytes = Bytes(FixturePath(GetParam().fixture));
    // The granule positions around the middle page, and a byte of its body changed.
    std::vector<std::pair<std::size_t, std::int64_t>> pages; // offset, granule position
    for (std::size_t at = 0; at + 27 <= bytes.size();) {
        std::uint64_t granule = 0;
        for (int i = 7; i >= 0; --i)
            granule = granule << 8
                      | static_cast<unsigned char>(bytes[at + 6 + static_cast<std::size_t>(i)]);
        pages.emplace_back(at, static_cast<std::int64_t>(granule));
        const auto segments = static_cast<unsigned char>(bytes[at + 26]);
        std::size_t size = 27u + segments;
        for (std::size_t i = 0; i < segments; ++i)
            size += static_cast<unsigned char>(bytes[at + 27 + i]);
        at += size;
    }
    ASSERT_GT(pages.size(), 10u);
    const std::size_t lost = pages.size() / 2;
    bytes[pages[lost].first + 27 + static_cast<unsigned char>(bytes[pages[lost].first + 26]) + 5] ^=
            0x55;
    const std::string path =
            folder.file(std::string("lost-page")
                        + std::filesystem::path(GetParam().fixture).extension().string());
    Write(path, bytes);

    auto undamaged = OpenDecoder(FixturePath(GetParam().fixture));
    auto decoder = OpenDecoder(path);
    ASSERT_EQ(decoder->lengthFrames(), undamaged->lengthFrames());
    const std::int64_t origin = pages.back().second - undamaged->lengthFrames();
    const auto channels = static_cast<std::size_t>(decoder->channels());
    const std::vector<float> expected = ReadToEnd(*undamaged);
    const std::vector<float> all = ReadToEnd(*decoder);
    ASSERT_EQ(all.size(), expected.size());
    // The same before the lost page, and once the decoder has settled after it: Vorbis with
    // its first packet there (which has none before to overlap with), Opus in half a second.
    const auto before = static_cast<std::size_t>(pages[lost - 1].second - origin) * channels;
    const auto after =
            static_cast<std::size_t>(pages[lost].second - origin
                                     + decoder->sampleRate() * GetParam().settleMs / 1000)
            * channels;
    ASSERT_LT(after, all.size());
    const auto differs = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i)
            if (std::abs(all[i] - expected[i]) > 1e-6f)
                return static_cast<std::int64_t>(i / channels);
        return std::int64_t{-1};
    };
    EXPECT_EQ(differs(0, before), -1) << "the first difference before the gap";
    EXPECT_EQ(differs(after, all.size()), -1) << "the first difference after the gap";
}

INSTANTIATE_TEST_SUITE_P(Files, DecoderOggLostPage, ::testing::ValuesIn(LostPages),
                         [](const ::testing::TestParamInfo<LostPageRow> &row) {
                             return std::string(row.param.name);
                         });

// Names that a shell, a URL parser or an option parser would take apart.
struct OddNameRow
{
    const char *name;
    const char *fileName;
};

void PrintTo(const OddNameRow &row, std::ostream *out)
{
    *out << row.name;
}

const OddNameRow OddNames[] = {
        {"Cyrillic", "Урок 1 — диалог"},
        {"Spaces", "with spaces"},
        {"Quotes", "it's \"quoted\""},
        {"Semicolon", "semi;colon"},
        {"Pipe", "pi|pe"},
        {"Dollar", "dollar $HOME"},
        {"LeadingDash", "-leading dash"},
        {"TwoDashes", "--"},
        {"Colon", "file:colon"},
        {"FfmpegProtocol", "concat:a|b"},
        {"Percent", "percent%20"},
        {"Backslash", "back\\slash"},
        {"Wildcards", "star*question?"},
        {"BlanksAround", "  blanks  "},
};

class DecoderOddPath : public ::testing::TestWithParam<OddNameRow>
{ };

TEST_P(DecoderOddPath, OpensLikeAnyOther)
{
    TempFolder folder;
    for (const char *fixture : {"ladder-cbr.mp3", "ladder.ogg"}) {
        const std::string extension = std::filesystem::path(fixture).extension().string();
        const std::string name = GetParam().fileName + extension;
        std::filesystem::copy_file(FixturePath(fixture), folder.file(name));
        auto decoder = OpenDecoder(folder.file(name));
        EXPECT_EQ(decoder->lengthFrames(), LadderFrames(44100)) << name;

        // The same name relative to the working folder, so it begins with the odd character.
        const auto previous = std::filesystem::current_path();
        std::filesystem::current_path(folder.path());
        try {
            auto relative = OpenDecoder(name);
            EXPECT_EQ(relative->lengthFrames(), LadderFrames(44100)) << name;
        } catch (const Error &error) {
            ADD_FAILURE() << error.what();
        }
        std::filesystem::current_path(previous);
    }
}

INSTANTIATE_TEST_SUITE_P(Names, DecoderOddPath, ::testing::ValuesIn(OddNames),
                         [](const ::testing::TestParamInfo<OddNameRow> &row) {
                             return std::string(row.param.name);
                         });

} // namespace
