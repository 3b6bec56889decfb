#pragma once

#include "player/FrameRing.h"
#include "player/OutputCare.h"
#include "player/WakeSignal.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sulmarix {
class Decoder;
struct FrameStretch;
} // namespace sulmarix

namespace sulmarix::detail {

// One open file being played. Three threads share it, each with its own part:
// - the caller (the window thread) runs seek/play/stop/prepare, none of which waits on the file;
// - the decode thread owns the decoder. It reads the regions it is asked to prepare into memory,
//   and it is the ring's only producer: it keeps the ring full from the last position sought
//   outside a region. It sleeps until woken: by a request, or by the output once the ring is
//   half empty;
// - the output's thread runs render(), which plays either from a prepared region in memory or
//   from the ring.
//
// Every seek outside a region is a request with a number of its own. The ring holds the frames
// of one request only (the decode thread empties it before it serves the next), and the output
// takes frames from it only while that request is the one the caller made last: no play ever
// hears sound read for an earlier request. A play whose sound is not in memory when it starts
// stays silent, rather than start late, and says so (soundLate()), as one that runs dry does.
class Playback
{
public:
    using Clock = std::chrono::steady_clock;

    // The most a prepared region holds, in samples (frames times channels): 64 MiB of floats,
    // three minutes of 44.1-kHz stereo, six of mono. A longer region plays through the ring.
    static constexpr std::size_t MaxRegionSamples = std::size_t{16} << 20;

    enum class RegionState { None, Reading, Ready, Damaged, Unheld };

    struct RegionStatus
    {
        RegionState state = RegionState::None;
        // The frames of a damaged region that did not decode from the file: from the first such
        // frame to the end of the last.
        std::int64_t damagedFrom = 0;
        std::int64_t damagedTo = 0;
    };

    // Attaches itself to the care's output (paused) and buffers the start of the file. The output
    // is kept for `restDelay` once nothing plays.
    Playback(std::unique_ptr<Decoder> decoder, OutputCare &care, Clock::duration restDelay);
    ~Playback();

    Playback(const Playback &) = delete;
    Playback &operator=(const Playback &) = delete;

    int sampleRate() const { return sampleRate_; }
    std::int64_t lengthFrames() const { return lengthFrames_; }

    // Stops playback and moves to `frame` (0 <= frame <= lengthFrames()): into the prepared
    // region where it holds the frame, else a request to the decode thread. Returns at once;
    // opens an output again if it was released or lost.
    void seek(std::int64_t frame);
    // Resumes from the current position; from the start when the position is at the end. Outside
    // a region, waits at most StartGrace for the decode thread to serve the last seek.
    void play();
    // Pauses the output; what was not yet handed to it stays for the next play().
    void stop();

    // Reads frames [from, to) into memory on the decode thread; returns at once. Replaces the
    // region before it, which the output may go on playing until the next seek.
    void prepare(std::int64_t from, std::int64_t to);
    RegionStatus regionStatus() const;

    // True once a play since the last seek found its sound not yet read: at its start, when it
    // plays silence instead of starting late, or on the way (a dropout).
    bool soundLate() const { return late_.load(std::memory_order_acquire); }

    // File frames handed to the output since the file was opened.
    std::int64_t handedFrames() const { return handed_.load(std::memory_order_acquire); }
    // Periods the output asked for that the ring could not fill before the end of the stream.
    std::int64_t dropouts() const { return dropouts_.load(std::memory_order_relaxed); }
    // Once the file was found changed on disk since the open, the frames from its start that
    // still play as they did: up to where reads of a truncated file end, none of one written
    // over. -1 while it is as it was. Looked at by the decode thread at each seek, each refill,
    // each region read and where the stream ends before the length.
    std::int64_t intactFrames() const { return intactFrames_.load(std::memory_order_acquire); }

    // How long play() waits for a seek outside a region to be served: enough for a file that
    // answers at once, too short for any stall to be heard as a late start.
    static constexpr std::chrono::milliseconds StartGrace{20};

private:
    struct Region
    {
        std::int64_t from = 0;
        std::int64_t to = 0;
        std::vector<float> samples;
    };

    struct SeekRequest
    {
        std::uint64_t number = 0;
        std::int64_t frame = 0;
    };

    struct PrepareRequest
    {
        std::uint64_t number = 0;
        std::int64_t from = 0;
        std::int64_t to = 0;
    };

    static void render(void *context, float *out, std::size_t frames);
    // The frames the output may take now: what the region holds from where it plays, or what
    // the ring holds for the request made last.
    static std::size_t available(void *context);
    void renderPeriod(float *out, std::size_t frames);
    std::size_t renderFromRegion(float *out, std::size_t frames);
    std::size_t renderFromRing(float *out, std::size_t frames);

    void decodeLoop();
    void serveSeek(const SeekRequest &request);
    void readRegion(const PrepareRequest &request);
    // Whether a newer region was asked for, or the playback ends: a region being read is dropped.
    bool regionSuperseded(std::uint64_t number);
    void decodeChunk();
    // On the decode thread: takes note of a change of the file on disk; `endedAt` is where the
    // stream ended before the length, or -1.
    void noticeFileChange(std::int64_t endedAt);

    bool endReached() const;

    std::unique_ptr<Decoder> decoder_; // the decode thread's once it runs
    OutputCare &care_;
    const int sampleRate_;
    const int channels_;
    const std::int64_t lengthFrames_;
    FrameRing ring_;
    // The output wakes the decode thread when the ring falls below this many frames.
    const std::size_t refillMark_;
    const std::size_t prefillFrames_;

    // The request the output may play from the ring (the caller's), and the one whose frames the
    // ring holds (the decode thread's). The output reads the ring only while the two are equal.
    std::atomic<std::uint64_t> wanted_{0};
    std::atomic<std::uint64_t> served_{0};

    // The output's source, set by the caller while the output is paused: a region (null for the
    // ring) and the frame it plays next there.
    std::atomic<const Region *> source_{nullptr};
    std::atomic<std::int64_t> regionFrame_{0};
    // Set by play(), cleared by the output at the play's first period.
    std::atomic<bool> starting_{false};
    std::atomic<bool> late_{false}; // output thread; cleared by the caller's seek
    std::atomic<bool> silenced_{false}; // output thread: this play missed its start

    // Written by one thread each, read by the others.
    std::atomic<bool> streamEnded_{false}; // decode thread: the decoder has no more frames
    std::atomic<bool> finished_{false}; // output thread: everything decoded was handed out
    std::atomic<std::int64_t> position_{0}; // output thread: frame of the next sample to hand out
    std::atomic<std::int64_t> handed_{0}; // output thread
    std::atomic<std::int64_t> dropouts_{0}; // output thread
    std::atomic<std::int64_t> intactFrames_{-1}; // decode thread
    std::int64_t decodedTo_ = 0; // decode thread: the frame the decoder reads next
    std::int64_t ringNext_ = 0; // decode thread: the frame the ring takes next

    // Wakes the decode thread; never blocks, so the output's thread may use it.
    WakeSignal wake_;

    // Between the caller and the decode thread.
    mutable std::mutex mutex_;
    std::condition_variable servedChanged_;
    std::uint64_t lastSeek_ = 0;
    std::optional<SeekRequest> pendingSeek_;
    std::uint64_t lastPrepare_ = 0;
    std::optional<PrepareRequest> pendingPrepare_;
    RegionStatus regionStatus_;
    // The last region read, and the one the output plays from (kept while it may be read).
    std::shared_ptr<const Region> region_;
    std::shared_ptr<const Region> playing_;
    bool quit_ = false;

    std::thread thread_;
};

} // namespace sulmarix::detail
