#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace sulmarix {

// The sound track of an MP4 file (m4a, m4b, mp4, mov) read straight from the sample tables of
// its 'moov' box: where each packet lies in the file, when it starts, and the part of the track
// its edit list presents.
//
// FFmpeg's demuxer keeps an index entry of its own for every packet, and copies it again to
// apply the edit list: some 50 bytes a packet, 8 MiB for an hour of AAC. This keeps the box's own
// tables (4 bytes a packet, in the 'moov' as read) and finds a packet from them when asked: a
// seek walks the few runs of the time and chunk tables, and the sizes within one chunk.
//
// The codecs stay FFmpeg's to read: header() is the file's 'ftyp' and 'moov' with every track's
// sample tables left out, a small file that the demuxer opens without building an index. The
// packets are then read from here, through the file's own offsets (pread).
//
// Where the file has iTunes' gapless tag (iTunSMPB) that fits the track, its priming and its
// count of samples place the sound, with an edit list or without one.
//
// Files this does not read, left to FFmpeg's demuxer: fragmented ones, tables of constant sample
// size (uncompressed sound, grouped by chunk there), several sample descriptions in use, and edit
// lists other than a single plain edit.
class Mp4Timeline
{
public:
    // The file open at `descriptor`; null when it is not one this reads.
    static std::unique_ptr<Mp4Timeline> Open(int descriptor);
    ~Mp4Timeline();
    Mp4Timeline(const Mp4Timeline &) = delete;
    Mp4Timeline &operator=(const Mp4Timeline &) = delete;

    // The file's 'ftyp' (if it comes first) and 'moov' boxes, with no sample tables.
    const std::vector<std::uint8_t> &header() const { return header_; }

    // Reads the track with this ID (its 'tkhd' track_ID, FFmpeg's stream id), placing its
    // samples at `rate` per second; false when it cannot be read from here.
    bool choose(std::uint32_t trackId, int rate);

    // The samples the edit list presents, from the first heard one to the end of the last
    // packet that lies whole in the file.
    std::int64_t lengthFrames() const { return length_; }

    // Prepares reading so that the packets read next start at or before `sample` (from the first
    // packet when `sample` <= 0); false when there is no packet there.
    bool seek(std::int64_t sample);
    // The next packet into `data`, and the sample its decoding starts at (before 0: priming, not
    // heard); false at the end of the track or of the readable data. A packet whose size cannot
    // be one is passed over, leaving a gap in time.
    bool read(std::vector<std::uint8_t> &data, std::int64_t &start);

    // The tables of a track as found in the 'moov', for choose().
    struct Track;
    // What iTunes' gapless tag says of the sound, in samples of the track: the encoder's priming
    // before it and the samples that were encoded. (Its padding after them is not needed, and
    // tools that trim the last packet's duration in the time table do not count it alike.)
    struct Gapless
    {
        std::uint64_t priming = 0;
        std::uint64_t frames = 0;
    };

private:
    Mp4Timeline() = default;
    std::uint32_t readU32(std::size_t at) const;
    std::uint32_t sampleSize(std::uint32_t sample) const;
    std::uint64_t chunkOffset(std::uint32_t chunk) const;
    // A run of the chunk table: its first chunk (from 1) and the samples in each of its chunks.
    std::uint32_t chunkRunFirst(std::uint32_t run) const;
    std::uint32_t chunkRunSamples(std::uint32_t run) const;
    // A run of the time table: how many samples, and the duration of each.
    std::uint32_t timeRunCount(std::uint32_t run) const;
    std::uint32_t timeRunDelta(std::uint32_t run) const;
    // Where reading stands: the next sample, its chunk and time, and the runs of the chunk and
    // time tables they are in.
    struct Cursor
    {
        std::uint32_t sample = 0;
        std::uint32_t chunk = 0;
        std::uint64_t chunkEnd = 0; // the first sample of the next chunk
        std::uint64_t offset = 0;
        std::uint32_t chunkRun = 0;
        std::uint32_t timeRun = 0;
        std::uint32_t timeLeft = 0; // samples left in the time run
        std::uint64_t time = 0; // in the track's timescale
    };
    // The runs of the chosen track's chunk and time tables, as far as they hold samples; false
    // when they cannot be read.
    bool readChunkRuns(const Track &track, std::uint64_t &held);
    bool readTimeRuns(const Track &track, std::uint64_t &timed);
    // The cursor at `sample` (< samples_), found from the tables' runs.
    Cursor cursorAt(std::uint32_t sample) const;
    // The sample whose span holds media time `time`; samples_ past the last one.
    std::uint32_t sampleAtTime(std::uint64_t time) const;
    // The media time `sample` (<= samples_) starts at.
    std::uint64_t timeAt(std::uint32_t sample) const;
    // Moves the cursor on to the next sample.
    void advance(Cursor &cursor) const;
    // A media time as samples at rate_ from the first heard one.
    std::int64_t samplesOf(std::uint64_t time) const;
    // Whether the gapless tag places the sound of `track`, whose packets end at media time
    // `end`.
    bool gaplessFits(const Track &track, std::uint64_t end) const;

    int fd_ = -1;
    std::int64_t fileSize_ = 0;
    std::vector<std::uint8_t> moov_;
    std::vector<std::uint8_t> header_;
    std::vector<Track> tracks_;
    std::uint32_t movieTimescale_ = 0;
    bool hasGapless_ = false;
    Gapless gapless_;

    // The chosen track: its tables' places in moov_ (the first entry of each).
    std::size_t times_ = 0;
    std::uint32_t timeRuns_ = 0;
    std::size_t chunkRunTable_ = 0;
    std::uint32_t chunkRuns_ = 0;
    std::size_t sizes_ = 0;
    std::size_t offsets_ = 0;
    bool wideOffsets_ = false;
    std::uint32_t chunks_ = 0;
    std::uint32_t samples_ = 0;
    std::uint32_t timescale_ = 0;
    std::int64_t rate_ = 0;
    // The media time heard first.
    std::uint64_t mediaStart_ = 0;
    std::int64_t length_ = 0;

    // Every so many runs of the time and the chunk tables, where the run starts: a seek bisects
    // these and walks at most that many runs.
    struct TimeMark
    {
        std::uint32_t run;
        std::uint32_t sample;
        std::uint64_t time;
    };
    struct ChunkMark
    {
        std::uint32_t run;
        std::uint32_t sample;
    };
    std::vector<TimeMark> timeMarks_;
    std::vector<ChunkMark> chunkMarks_;

    Cursor cursor_;
};

} // namespace sulmarix
