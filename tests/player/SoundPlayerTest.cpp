// The player against in-memory decoders of a counter signal, its output written to a file by
// SDL's disk driver: every recorded sample names the frame it came from.
#include "player/SoundPlayer.h"
#include "exercise/PortErrors.h"
#include "tests/player/PlayerTestSupport.h"
#include "tests/player/SyntheticDecoder.h"
#include "tests/player/VanishingDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include <unistd.h>

namespace sulmarix::test {
namespace {

using namespace std::chrono_literals;

struct Source
{
    Source(int sampleRate, int channelCount, std::int64_t lengthFrames,
           std::int64_t counterBase = 0, std::function<void(SyntheticDecoder &)> faults = {})
        : rate(sampleRate)
        , channels(channelCount)
        , frames(lengthFrames)
        , base(counterBase)
        , damage(std::move(faults))
    { }

    int rate;
    int channels;
    std::int64_t frames;
    std::int64_t base;
    // Hands the decoder its faults before the player gets it.
    std::function<void(SyntheticDecoder &)> damage;
};

// Opens the synthetic sources by name; any other name fails as a missing file would.
SoundPlayer::DecoderFactory Library(std::map<std::string, Source> sources,
                                    std::vector<std::string> *opened = nullptr)
{
    return [sources = std::move(sources), opened](const std::string &path) {
        if (opened)
            opened->push_back(path);
        const auto found = sources.find(path);
        if (found == sources.end())
            throw Error("Cannot open \"" + path + "\": no such file");
        const Source &s = found->second;
        auto decoder = MakeCounterDecoder(s.rate, s.channels, s.frames, s.base);
        if (s.damage)
            s.damage(*decoder);
        return std::unique_ptr<Decoder>(std::move(decoder));
    };
}

void OpenFile(SoundPlayer &player, const std::string &name)
{
    player.setFileName(name);
    player.setAutoDeviceType();
    player.open();
}

// Plays from the current position until at least `frames` more frames were handed out, then
// stops. Returns how many were handed out in all by then.
std::int64_t PlayFor(SoundPlayer &player, std::int64_t frames)
{
    const std::int64_t before = player.framesHandedToOutput();
    player.play();
    EXPECT_TRUE(WaitForHanded(player, before + frames));
    player.stop();
    return player.framesHandedToOutput() - before;
}

struct Format
{
    const char *name;
    int rate;
    int channels;
};

void PrintTo(const Format &format, std::ostream *out)
{
    *out << format.name;
}

class SeekAccuracy : public ::testing::TestWithParam<Format>
{ };

// Seek + play at positions across the file, each time starting at the exact frame.
TEST_P(SeekAccuracy, PlayStartsAtTheExactFrameOfTheSeek)
{
    const Format format = GetParam();
    DiskCapture capture;
    const std::int64_t length = std::int64_t{format.rate} * 9 + 123;
    const std::vector<std::int64_t> positions = {0, 1, 999, 1000, 2345, 4321, 8999, 9002};
    std::vector<std::int64_t> handed;
    {
        SoundPlayer player(Library({{"a.mp3", {format.rate, format.channels, length}}}));
        OpenFile(player, "a.mp3");
        ASSERT_EQ(player.length(), length * 1000 / format.rate);
        for (std::int64_t ms : positions) {
            player.seek(ms);
            const std::int64_t left = length - ms * format.rate / 1000;
            handed.push_back(PlayFor(player, std::min<std::int64_t>(format.rate / 20, left)));
        }
        // Every period asked for was filled.
        EXPECT_EQ(player.dropouts(), 0);
    }
    const CounterRecording recording =
            ReadCounter(capture.samples(), format.channels, 0, /*splitAtSilence=*/false);
    EXPECT_EQ(recording.badFrames, 0);
    ASSERT_EQ(recording.runs.size(), positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i) {
        SCOPED_TRACE(positions[i]);
        EXPECT_EQ(recording.runs[i].first, positions[i] * format.rate / 1000);
        // Everything the player counted as handed out reached the device, nothing more.
        EXPECT_EQ(recording.runs[i].count, handed[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, SeekAccuracy,
                         ::testing::Values(Format{"Stereo44100", 44100, 2},
                                           Format{"Mono22050", 22050, 1},
                                           Format{"Stereo48000", 48000, 2},
                                           Format{"Mono8000", 8000, 1}),
                         [](const auto &row) { return std::string(row.param.name); });

// Thirty seconds played at about eleven times their pace (SDL's disk driver writes a period
// every millisecond): the decode thread is woken each time the output has played the ring down
// to its mark and fills it again in time, so the sound never runs dry.
TEST(SoundPlayer, ALongStretchPlaysWithoutADropout)
{
    DiskCapture capture;
    setenv("SDL_DISKAUDIODELAY", "1", 1);
    constexpr int Rate = 44100;
    std::int64_t handed = 0;
    std::int64_t dropouts = -1;
    {
        SoundPlayer player(Library({{"long.wav", {Rate, 2, std::int64_t{Rate} * 60}}}));
        OpenFile(player, "long.wav");
        player.seek(1000);
        handed = PlayFor(player, std::int64_t{Rate} * 30);
        dropouts = player.dropouts();
    }
    EXPECT_EQ(dropouts, 0);
    // One unbroken run: a period the ring could not fill would be silence inside it.
    const CounterRecording recording = ReadCounter(capture.samples(), 2, 0, true);
    EXPECT_EQ(recording.badFrames, 0);
    ASSERT_EQ(recording.runs.size(), 1u);
    EXPECT_EQ(recording.runs[0].first, Rate);
    EXPECT_EQ(recording.runs[0].count, handed);
}

// Play at the very end of the file goes back to the start, whether the end was reached by
// seeking or by playing; a length that is not a whole number of milliseconds leaves the last
// fraction of a millisecond for seek(length()) to play.
TEST(SoundPlayer, PlayAtTheEndStartsAgainFromTheBeginning)
{
    struct Row
    {
        const char *name;
        int rate;
        std::int64_t frames;
        std::int64_t seekMs;
        std::int64_t firstRunStart; // what the first play plays from
    };
    const Row rows[] = {
            {"seek to the end", 44100, 11025, 250, 0},
            {"played to the end", 44100, 11025, 0, 0},
            {"seek to the last whole millisecond", 48000, 48024, 1000, 48000},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        DiskCapture capture;
        const std::int64_t firstPlay = row.frames - row.firstRunStart;
        {
            SoundPlayer player(Library({{"short.ogg", {row.rate, 1, row.frames}}}));
            OpenFile(player, "short.ogg");
            player.seek(row.seekMs);
            player.play();
            // Everything from the start position to the end, then silence.
            ASSERT_TRUE(WaitForHanded(player, firstPlay));
            std::this_thread::sleep_for(30ms);
            EXPECT_EQ(player.framesHandedToOutput(), firstPlay);
            player.play();
            ASSERT_TRUE(WaitForHanded(player, firstPlay + 100));
            player.stop();
        }
        const CounterRecording recording = ReadCounter(capture.samples(), 1, 0, true);
        ASSERT_EQ(recording.runs.size(), 2u);
        EXPECT_EQ(recording.runs[0].first, row.firstRunStart);
        EXPECT_EQ(recording.runs[0].last(), row.frames - 1);
        EXPECT_EQ(recording.runs[1].first, 0);
    }
}

// Play called the moment the last frame was handed out, before the output asks for more, also
// starts again from the beginning. At 44.1 kHz the output takes 512 frames a period, so in the
// first row the last period is filled exactly.
TEST(SoundPlayer, PlayRightAfterTheLastFrameStartsAgainFromTheBeginning)
{
    struct Row
    {
        const char *name;
        std::int64_t frames;
    };
    const Row rows[] = {
            {"last period filled exactly", 512 * 22},
            {"last period filled in part", 512 * 22 + 100},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        DiskCapture capture;
        {
            SoundPlayer player(Library({{"short.wav", {44100, 1, row.frames}}}));
            OpenFile(player, "short.wav");
            player.seek(0);
            player.play();
            ASSERT_TRUE(WaitForHanded(player, row.frames));
            player.play();
            EXPECT_TRUE(WaitForHanded(player, row.frames + 100));
            player.stop();
        }
        const CounterRecording recording = ReadCounter(capture.samples(), 1, 0, false);
        ASSERT_EQ(recording.runs.size(), 2u);
        EXPECT_EQ(recording.runs[0].first, 0);
        EXPECT_EQ(recording.runs[0].last(), row.frames - 1);
        EXPECT_EQ(recording.runs[1].first, 0);
    }
}

TEST(SoundPlayer, StopHaltsTheOutputAndPlayResumesWhereItStopped)
{
    DiskCapture capture;
    std::int64_t first = 0;
    std::int64_t total = 0;
    {
        SoundPlayer player(Library({{"a.flac", {44100, 2, 44100 * 5}}}));
        OpenFile(player, "a.flac");
        EXPECT_TRUE(player.hasSoundDevice()); // the disk driver stands for a real device
        player.seek(1500);
        first = PlayFor(player, 3000);
        // With the disk driver the callback writes straight into the device's buffer, so
        // nothing was queued beyond what was handed out: after stop() returns, not one more
        // frame may be taken.
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(player.framesHandedToOutput(), first);
        player.stop(); // stopping twice changes nothing
        total = first + PlayFor(player, 3000);
    }
    const CounterRecording recording = ReadCounter(capture.samples(), 2, 0, true);
    // The output wrote silence while stopped: the recording has a gap exactly where the stop was,
    // and the sound after it goes on with the next frame.
    const std::int64_t stopFrame = 66150 + first;
    bool gapAtStop = false;
    for (std::size_t i = 0; i + 1 < recording.runs.size(); ++i)
        if (recording.runs[i].last() + 1 == stopFrame && recording.runs[i + 1].first == stopFrame)
            gapAtStop = true;
    EXPECT_TRUE(gapAtStop);
    const CounterRecording joined = ReadCounter(capture.samples(), 2, 0, false);
    ASSERT_EQ(joined.runs.size(), 1u);
    EXPECT_EQ(joined.runs[0].first, 66150);
    EXPECT_EQ(joined.runs[0].count, total);
}

TEST(SoundPlayer, PlayWhilePlayingGoesOnAndSeekWhilePlayingStops)
{
    DiskCapture capture;
    {
        SoundPlayer player(Library({{"a.m4a", {44100, 2, 44100 * 5}}}));
        OpenFile(player, "a.m4a");
        player.seek(1000);
        player.play();
        ASSERT_TRUE(WaitForHanded(player, 2000));
        player.play();
        ASSERT_TRUE(WaitForHanded(player, 4000));
        player.seek(3000);
        const std::int64_t atSeek = player.framesHandedToOutput();
        std::this_thread::sleep_for(60ms);
        EXPECT_EQ(player.framesHandedToOutput(), atSeek);
        PlayFor(player, 1000);
    }
    const CounterRecording recording = ReadCounter(capture.samples(), 2, 0, false);
    ASSERT_EQ(recording.runs.size(), 2u);
    EXPECT_EQ(recording.runs[0].first, 44100);
    EXPECT_EQ(recording.runs[1].first, 3 * 44100);
}

// Every operation that needs a file raises "No MCI device open" without one: before any open,
// after close, and after an open that failed.
TEST(SoundPlayer, OperationsWithoutAFileRaiseNoDeviceOpen)
{
    DiskCapture capture;
    const std::vector<std::pair<const char *, std::function<void(SoundPlayer &)>>> operations = {
            {"length",
             [](SoundPlayer &p) {
                 p.length();
             }},
            {"seek",
             [](SoundPlayer &p) {
                 p.seek(0);
             }},
            {"play",
             [](SoundPlayer &p) {
                 p.play();
             }},
            {"stop",
             [](SoundPlayer &p) {
                 p.stop();
             }},
    };
    const std::vector<std::pair<const char *, std::function<void(SoundPlayer &)>>> states = {
            {"never opened",
             [](SoundPlayer &) {
             }},
            {"closed",
             [](SoundPlayer &p) {
                 OpenFile(p, "a.wav");
                 p.play();
                 p.close();
             }},
            {"failed open",
             [](SoundPlayer &p) {
                 OpenFile(p, "a.wav");
                 p.setFileName("missing.wav");
                 EXPECT_THROW(p.open(), Error);
             }},
    };
    for (const auto &[stateName, enter] : states) {
        for (const auto &[operationName, operation] : operations) {
            SCOPED_TRACE(std::string(stateName) + ", " + operationName);
            SoundPlayer player(Library({{"a.wav", {44100, 2, 44100}}}));
            enter(player);
            try {
                operation(player);
                ADD_FAILURE() << "no error";
            } catch (const NoDeviceOpenError &e) {
                EXPECT_STREQ(e.what(), "No MCI device open");
            }
            EXPECT_EQ(player.framesHandedToOutput(), 0);
            // What needs no file still works.
            player.setFileName("a.wav");
            player.setAutoDeviceType();
            player.close();
        }
    }
}

TEST(SoundPlayer, FailedOpenRaisesTheDecodersErrorAndHoldsNoFile)
{
    DiskCapture capture;
    SoundPlayer player(Library({{"a.wav", {44100, 2, 44100}}}));
    player.setFileName("broken.mp3");
    try {
        player.open();
        FAIL() << "no error";
    } catch (const NoDeviceOpenError &) {
        FAIL() << "wrong error";
    } catch (const Error &e) {
        EXPECT_STREQ(e.what(), "Cannot open \"broken.mp3\": no such file");
    }
    EXPECT_THROW(player.length(), NoDeviceOpenError);
    // The player is usable again afterwards.
    OpenFile(player, "a.wav");
    EXPECT_EQ(player.length(), 1000);
}

TEST(SoundPlayer, FailedOpenWithoutAMessageSaysUnknownErrorCode)
{
    SoundPlayer player([](const std::string &) -> std::unique_ptr<Decoder> { throw Error(""); });
    player.setFileName("silent-failure.mp3");
    try {
        player.open();
        FAIL() << "no error";
    } catch (const Error &e) {
        EXPECT_STREQ(e.what(), "Unknown error code");
    }
    EXPECT_THROW(player.length(), NoDeviceOpenError);
}

// A file opened while another plays: the first stops at once and is closed. The second plays
// through the same device when its rate and channel count fit (nothing is closed or opened in
// between: the disk driver's file goes on), and through a new one when they do not (the disk
// driver starts its file anew).
TEST(SoundPlayer, OpenReplacesThePreviousFileAndKeepsAnOutputThatFits)
{
    constexpr std::int64_t SecondBase = 1 << 22;
    struct Row
    {
        const char *name;
        int secondRate;
        int secondChannels;
        bool kept;
    };
    const Row rows[] = {
            {"same rate and channels", 44100, 2, true},
            {"another rate", 48000, 2, false},
            {"another channel count", 44100, 1, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        DiskCapture capture;
        // A device opened for the second file writes into a capture of its own: the first
        // one, closed later on the care's thread, writes on at its own offset of the first.
        std::optional<DiskCapture> secondCapture;
        std::vector<std::string> opened;
        std::int64_t firstHanded = 0;
        {
            const std::string second = "второй файл; $x |.mp3";
            SoundPlayer player(
                    Library({{"first.mp3", {44100, 2, 44100 * 2, 0}},
                             {second, {row.secondRate, row.secondChannels, 44100 * 3, SecondBase}}},
                            &opened));
            OpenFile(player, "first.mp3");
            EXPECT_EQ(player.length(), 2000);
            player.seek(500);
            player.play();
            ASSERT_TRUE(WaitForHanded(player, 1000));
            if (!row.kept)
                secondCapture.emplace();
            OpenFile(player, second);
            firstHanded = player.framesHandedToOutput();
            EXPECT_EQ(firstHanded, 0);
            EXPECT_EQ(player.length(), 44100 * 3 * 1000 / row.secondRate);
            player.seek(2000);
            PlayFor(player, 1000);
            EXPECT_EQ(player.dropouts(), 0);
        }
        EXPECT_EQ(opened, (std::vector<std::string>{"first.mp3", "второй файл; $x |.mp3"}));
        const std::vector<float> samples = (row.kept ? capture : *secondCapture).samples();
        const CounterRecording second = ReadCounter(samples, row.secondChannels, SecondBase, false);
        EXPECT_EQ(second.badFrames, 0);
        ASSERT_EQ(second.runs.size(), 1u);
        EXPECT_EQ(second.runs[0].first, 2 * row.secondRate);
        if (row.kept) {
            // The first file's sound, from its seek, then the second's, on one device.
            const CounterRecording first = ReadCounter(samples, 2, 0, false);
            ASSERT_FALSE(first.runs.empty());
            EXPECT_EQ(first.runs[0].first, 44100 / 2);
            EXPECT_GE(first.runs[0].count, 1000);
        } else {
            // The second device's capture begins with the second file's sound: a device kept by
            // mistake would have left it empty.
            const auto sound = std::find_if(samples.begin(), samples.end(),
                                            [](float sample) { return sample != 0.0f; });
            ASSERT_NE(sound, samples.end());
            EXPECT_EQ(CounterFrame(SecondBase, *sound), 2 * row.secondRate);
        }
    }
}

TEST(SoundPlayer, SeekOutsideTheFileIsRefusedAndThePlayerCarriesOn)
{
    DiskCapture capture;
    {
        SoundPlayer player(Library({{"a.wav", {44100, 2, 44100 * 2}}}));
        OpenFile(player, "a.wav");
        for (std::int64_t ms : {std::int64_t{2001}, std::int64_t{-1}, std::int64_t{INT64_MAX},
                                std::int64_t{INT64_MIN}}) {
            SCOPED_TRACE(ms);
            EXPECT_THROW(player.seek(ms), DeviceError);
        }
        player.seek(2000); // the very end is inside
        player.seek(700);
        PlayFor(player, 500);
    }
    const CounterRecording recording = ReadCounter(capture.samples(), 2, 0, false);
    ASSERT_EQ(recording.runs.size(), 1u);
    EXPECT_EQ(recording.runs[0].first, 700 * 441 / 10);
}

// The seek returns before the decoder is there, so a position it cannot reach is not refused
// but plays nothing.
TEST(SoundPlayer, PositionTheDecoderCannotReachPlaysNothing)
{
    DiskCapture capture;
    {
        SoundPlayer player(Library({{"a.wav", {44100, 2, 44100, 0, [](SyntheticDecoder &d) {
                                                   d.failSeeksFrom(10000);
                                               }}}}));
        OpenFile(player, "a.wav");
        EXPECT_NO_THROW(player.seek(500));
        // Playback from the unreachable position has nothing to play and ends at once; the next
        // play starts from the beginning.
        player.play();
        std::this_thread::sleep_for(30ms);
        EXPECT_EQ(player.framesHandedToOutput(), 0);
        player.play();
        EXPECT_TRUE(WaitForHanded(player, 100));
        player.stop();
    }
    const CounterRecording recording = ReadCounter(capture.samples(), 2, 0, false);
    ASSERT_EQ(recording.runs.size(), 1u);
    EXPECT_EQ(recording.runs[0].first, 0);
}

// A file that ends early (truncated or deleted while it plays, read errors) ends playback quietly.
TEST(SoundPlayer, StreamThatBreaksOffEndsPlaybackQuietly)
{
    for (bool throws : {false, true}) {
        SCOPED_TRACE(throws);
        DiskCapture capture;
        {
            SoundPlayer player(
                    Library({{"a.opus", {48000, 2, 48000 * 3, 0, [throws](SyntheticDecoder &d) {
                                             d.breakAt(30000, throws);
                                         }}}}));
            OpenFile(player, "a.opus");
            EXPECT_EQ(player.length(), 3000);
            player.seek(500);
            player.play();
            ASSERT_TRUE(WaitForHanded(player, 6000));
            std::this_thread::sleep_for(40ms);
            EXPECT_EQ(player.framesHandedToOutput(), 6000);
            // The end was reached: play starts over from the beginning.
            player.play();
            ASSERT_TRUE(WaitForHanded(player, 6100));
            player.stop();
        }
        const CounterRecording recording = ReadCounter(capture.samples(), 2, 0, false);
        ASSERT_GE(recording.runs.size(), 2u);
        EXPECT_EQ(recording.runs[0].first, 24000);
        EXPECT_EQ(recording.runs[0].last(), 29999);
        EXPECT_EQ(recording.runs[1].first, 0);
    }
}

// Destroying a playing player closes its file at once, whether or not its output has taken
// anything yet; the sanitizers watch the threads being torn down.
TEST(SoundPlayer, DestroyingWhilePlayingIsClean)
{
    DiskCapture capture;
    constexpr int Rounds = 12;
    for (int round = 0; round < Rounds; ++round) {
        SoundPlayer player(Library({{"a.wav", {44100, 2, 44100 * 60}}}));
        OpenFile(player, "a.wav");
        player.seek(round * 1000);
        player.play();
        if (round % 2 == 1) {
            ASSERT_TRUE(WaitForHanded(player, 1));
        }
    }
    // Each open starts the disk file anew: it holds the last round's sound, from its position.
    const CounterRecording recording = ReadCounter(capture.samples(), 2, 0, false);
    ASSERT_EQ(recording.runs.size(), 1u);
    EXPECT_EQ(recording.runs[0].first, (Rounds - 1) * 44100);
}

// No sound server and no driver asked for: the output falls back to SDL's dummy driver, and
// every operation works, silently and in real time.
TEST(SoundPlayer, WithoutASoundServerEverythingWorksSilently)
{
    TempFolder emptyRuntime;
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
    unsetenv("PULSE_SERVER");
    setenv("XDG_RUNTIME_DIR", emptyRuntime.path().c_str(), 1);
    SoundPlayer player(Library({{"a.mp3", {44100, 2, 44100 * 3}}}));
    EXPECT_FALSE(player.hasSoundDevice());
    OpenFile(player, "a.mp3");
    EXPECT_FALSE(player.hasSoundDevice()); // the learner is to be told
    EXPECT_EQ(player.length(), 3000);
    const auto start = std::chrono::steady_clock::now();
    player.seek(2500);
    player.play();
    ASSERT_TRUE(WaitForHanded(player, 44100 / 2));
    const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Half a second of sound took about half a second, not an instant (SDL's dummy driver rounds
    // its period down to whole milliseconds, so it runs up to a seventh fast).
    EXPECT_GE(elapsed, 0.3);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(player.framesHandedToOutput(), 44100 / 2);
    player.play(); // from the start again
    ASSERT_TRUE(WaitForHanded(player, 44100 / 2 + 100));
    player.stop();
    player.close();
    EXPECT_THROW(player.play(), NoDeviceOpenError);
}

// More channels than SDL can take: the player falls back to its software clock and still plays
// in real time, into nothing.
TEST(SoundPlayer, OutputItCannotOpenPlaysSilentlyInRealTime)
{
    DiskCapture capture;
    SoundPlayer player(Library({{"many.mkv", {8000, 10, 8000 * 2}}}));
    OpenFile(player, "many.mkv");
    EXPECT_FALSE(player.hasSoundDevice());
    const auto start = std::chrono::steady_clock::now();
    player.seek(1500);
    player.play();
    ASSERT_TRUE(WaitForHanded(player, 4000));
    const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // 4000 frames are half a second at 8000 Hz: never sooner than the clock allows.
    EXPECT_GE(elapsed, 0.5 - 0.05);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(player.framesHandedToOutput(), 4000);
    player.stop();
}

// After a stop the output is kept for the rest delay, then released: no thread of the player is
// left to wake, and the device (here the disk driver's file) is closed. The next play opens a new
// one and starts on the right sample, after a seek or resuming where the sound stopped.
TEST(SoundPlayer, OutputIsReleasedAtRestAndTheNextSoundStartsOnTheRightSample)
{
    struct Row
    {
        const char *name;
        std::int64_t seekMs; // -1: play resumes without a seek
    };
    const Row rows[] = {
            {"seek and play after the rest", 3000},
            {"play resumes after the rest", -1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        DiskCapture capture;
        std::int64_t expectedStart = 0;
        {
            SoundPlayer player(Library({{"a.wav", {44100, 2, 44100 * 10}}}));
            player.setRestDelay(400ms);
            OpenFile(player, "a.wav");
            player.seek(1000);
            const std::int64_t firstPlay = PlayFor(player, 4410);
            // Within the rest delay the output is kept, ready to play at once.
            EXPECT_TRUE(player.holdsOutput());
            ASSERT_TRUE(WaitUntil([&] { return !player.holdsOutput(); }, 5s));
            // Let the decode thread, which released the output, go back to sleep.
            std::this_thread::sleep_for(100ms);
            const auto size = std::filesystem::file_size(capture.file());
            const auto resting = ThreadsOfThisProcess();
            std::this_thread::sleep_for(500ms);
            const auto rested = ThreadsOfThisProcess();
            // The device no longer writes silence into its file.
            EXPECT_EQ(std::filesystem::file_size(capture.file()), size);
            // Of the player's threads and SDL's only the decode thread and the output's care are
            // left, and they sleep.
            for (const auto &[name, switches] : rested) {
                EXPECT_NE(name.rfind("SDL", 0), 0u) << name;
                EXPECT_NE(name, "sulmarix-clock");
            }
            for (const char *name : {"sulmarix-decode", "sulmarix-output"}) {
                SCOPED_TRACE(name);
                ASSERT_EQ(rested.count(name), 1u);
                ASSERT_EQ(resting.count(name), 1u);
                EXPECT_EQ(rested.find(name)->second, resting.find(name)->second);
            }
            // As the last output was.
            EXPECT_TRUE(player.hasSoundDevice());
            if (row.seekMs >= 0) {
                player.seek(row.seekMs);
                expectedStart = row.seekMs * 44100 / 1000;
            } else {
                expectedStart = 44100 + firstPlay;
            }
            PlayFor(player, 2000);
            EXPECT_TRUE(player.hasSoundDevice());
        }
        // The new device started the disk file anew: only the sound after the rest is in it.
        const CounterRecording recording = ReadCounter(capture.samples(), 2, 0, false);
        EXPECT_EQ(recording.badFrames, 0);
        ASSERT_EQ(recording.runs.size(), 1u);
        EXPECT_EQ(recording.runs[0].first, expectedStart);
    }
}

// The device is lost during a run. Lost while playing, the player notices at once and goes on
// silently, in real time; lost while stopped, it notices at the next seek or play. Either way
// the next play, with a device there again, opens it and starts on the right sample.
TEST(SoundPlayer, LostDeviceIsReplacedAndTheNextSoundStartsOnTheRightSample)
{
    // The write into the closed pipe is to fail, not to end the test.
    std::signal(SIGPIPE, SIG_IGN);
    struct Row
    {
        const char *name;
        bool whilePlaying;
        std::int64_t seekMs; // -1: play resumes without a seek
    };
    const Row rows[] = {
            {"lost while playing, then seek and play", true, 6000},
            {"lost while playing, then play resumes", true, -1},
            {"lost while stopped, then seek and play", false, 6000},
    };
    constexpr int Rate = 44100;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder dir;
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", (dir.path() / "device").c_str(), 1);
        // A fifth of a second of sound reaches the device before it goes, when it goes playing.
        VanishingDevice device(dir.path() / "device",
                               row.whilePlaying ? std::size_t{Rate / 5} * 2 * sizeof(float) : 0);
        std::optional<SoundPlayer> holder;
        SoundPlayer &player = holder.emplace(Library({{"a.wav", {Rate, 2, Rate * 10}}}));
        OpenFile(player, "a.wav");
        EXPECT_TRUE(player.hasSoundDevice());
        // Once the pipe is gone, no device can be opened until a later one is named.
        setenv("SDL_DISKAUDIOFILE", (dir.path() / "no such folder" / "device").c_str(), 1);
        player.seek(1000);
        player.play();
        if (!row.whilePlaying) {
            ASSERT_TRUE(WaitForHanded(player, Rate / 5));
            player.stop();
            device.vanish();
        }
        ASSERT_TRUE(WaitUntil([&] { return device.gone(); }));
        if (!row.whilePlaying) {
            // The paused device writes silence every period: let its next write fail.
            std::this_thread::sleep_for(200ms);
        }
        if (row.whilePlaying) {
            ASSERT_TRUE(WaitUntil([&] { return !player.hasSoundDevice(); }, 5s));
            // Positions go on as if the sound were heard.
            const auto t0 = std::chrono::steady_clock::now();
            const std::int64_t h0 = player.framesHandedToOutput();
            std::this_thread::sleep_for(500ms);
            const std::int64_t h1 = player.framesHandedToOutput();
            const double seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            EXPECT_NEAR(static_cast<double>(h1 - h0) / seconds, Rate, Rate * 0.2);
            player.stop();
        }
        const std::int64_t handed = player.framesHandedToOutput();
        // A device is there again.
        DiskCapture capture;
        std::int64_t expectedStart = 0;
        if (row.seekMs >= 0) {
            player.seek(row.seekMs);
            expectedStart = row.seekMs * Rate / 1000;
        } else {
            expectedStart = Rate + handed;
        }
        PlayFor(player, 2000);
        EXPECT_TRUE(player.hasSoundDevice());
        // Gone with its output, which writes the last of the device's file as it closes.
        holder.reset();

        const CounterRecording before = ReadCounter(device.samples(), 2, 0, false);
        ASSERT_FALSE(before.runs.empty());
        EXPECT_EQ(before.runs[0].first, Rate);
        const CounterRecording after = ReadCounter(capture.samples(), 2, 0, false);
        EXPECT_EQ(after.badFrames, 0);
        ASSERT_EQ(after.runs.size(), 1u);
        EXPECT_EQ(after.runs[0].first, expectedStart);
    }
}

// No device when the file is opened (none plugged in, no sound server yet): the file plays
// silently in real time, and once a device is there the next play opens it and starts on the
// right sample, with no new open of the file.
TEST(SoundPlayer, DeviceThatAppearsAfterTheOpenIsUsedAtTheNextPlay)
{
    struct Row
    {
        const char *name;
        std::int64_t seekMs; // -1: play resumes without a seek
    };
    const Row rows[] = {
            {"seek and play", 6000},
            {"play resumes", -1},
    };
    constexpr int Rate = 44100;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder dir;
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", (dir.path() / "no such folder" / "device").c_str(), 1);
        std::optional<SoundPlayer> holder;
        SoundPlayer &player = holder.emplace(Library({{"a.wav", {Rate, 2, Rate * 10}}}));
        OpenFile(player, "a.wav");
        EXPECT_FALSE(player.hasSoundDevice());
        player.seek(1000);
        const std::int64_t handed = PlayFor(player, Rate / 5);
        EXPECT_FALSE(player.hasSoundDevice());

        DiskCapture capture; // a device is there now
        std::int64_t expectedStart = Rate + handed;
        if (row.seekMs >= 0) {
            player.seek(row.seekMs);
            expectedStart = row.seekMs * Rate / 1000;
        }
        PlayFor(player, Rate / 2);
        EXPECT_TRUE(player.hasSoundDevice());
        holder.reset();

        const CounterRecording heard = ReadCounter(capture.samples(), 2, 0, false);
        EXPECT_EQ(heard.badFrames, 0);
        ASSERT_EQ(heard.runs.size(), 1u);
        EXPECT_EQ(heard.runs[0].first, expectedStart);
        EXPECT_GE(heard.runs[0].count, Rate / 2);
    }
}

} // namespace
} // namespace sulmarix::test
