#pragma once
// Who of up to eight speakers talks, every 10 ms, with the Nemotron 3 streaming diarization model. A
// whole recording in one call (optionally skipping chunks a speech mask marks silent), or a stream:
// appendAudio and processBufferedAudio in any interleaving, then finishStream once, reset() before the
// next. Both cut the mel spectrogram into chunks, run the model on each with the speaker cache and FIFO,
// and return the chunks' 10 ms probabilities (frame-major, numSpeakers per frame). It keeps no timeline;
// segments() turns probabilities into speaker segments.
//
// Not thread-safe: one caller at a time.
#include "Murmel/Diarizer/Nemotron3/Nemotron3Config.hpp"
#include "Murmel/Diarizer/Nemotron3/Nemotron3MelChunking.hpp"
#include "Murmel/Diarizer/Nemotron3/Nemotron3Models.hpp"
#include "Murmel/Diarizer/Nemotron3/Nemotron3StateUpdater.hpp"
#include "Murmel/Diarizer/Nemotron3/Nemotron3StreamingState.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <optional>
#include <span>
#include <vector>

namespace murmel {

class Nemotron3Diarizer {
public:
    struct PipelineProfile {
        double melSeconds = 0, chunkSliceSeconds = 0, inferenceSeconds = 0, inputPrepSeconds = 0, predictSeconds = 0,
               readbackSeconds = 0, stateUpdateSeconds = 0, outputAppendSeconds = 0, totalSeconds = 0;
        int chunkCount = 0, skippedChunks = 0;
    };
    struct CompleteResult {
        std::vector<float> probabilities;  // frameCount × numSpeakers
        int frameCount = 0;                // 10 ms frames, never more than the recording's mel frames
    };

    Nemotron3Diarizer(Nemotron3Config config, Nemotron3Models models);

    const Nemotron3Config& config() const noexcept { return config_; }
    std::int64_t streamedFrameCount() const noexcept { return streamedFrameCount_; }
    const PipelineProfile& lastProfile() const noexcept { return lastProfile_; }
    const Nemotron3StreamingState& state() const noexcept { return state_; }
    bool streamFinished() const noexcept { return streamFinished_; }

    // The recording (16 kHz mono) from a fresh state. `speechMask`: one flag per 10 ms mel frame; a chunk
    // whose core has no speech is not run and gives zeros. Throws the model's errors and
    // platform::CancellationError (checked before every chunk).
    CompleteResult processComplete(std::span<const float> samples,
                                   const std::optional<std::vector<bool>>& speechMask = std::nullopt,
                                   const platform::CancellationToken& cancellation = {});
    // Appends 16 kHz mono samples to the stream; after finishStream() they are ignored (one warning)
    // until reset().
    void appendAudio(std::span<const float> samples);
    // Every chunk whose core and right context have arrived. On a model error the chunks that completed
    // are kept and returned first by the next call, and the failed chunk stays buffered to run again.
    std::vector<Nemotron3ChunkResult> processBufferedAudio();
    // The rest of the stream (nothing after it has finished); never more 10 ms frames in all than the
    // stream's mel frames. On an error the stream stays open, as in processBufferedAudio.
    std::vector<Nemotron3ChunkResult> finishStream();
    // A new stream: empty memory and front end.
    void reset();

    // The runs of each speaker's frames with probability above `threshold` lasting at least
    // `minDurationSeconds`, sorted by start (stable).
    static std::vector<Nemotron3Segment> segments(std::span<const float> probabilities, int frameCount, int numSpeakers,
                                                  float threshold, float frameSeconds, float minDurationSeconds);

private:
    Nemotron3ChunkResult step(const Nemotron3Chunk& chunk);
    std::vector<Nemotron3ChunkResult> runChunks(bool final);

    Nemotron3Config config_;
    Nemotron3Models models_;
    Nemotron3StateUpdater updater_;
    Nemotron3StreamingState state_;
    AppLogger logger_;
    Nemotron3StreamingFrontend frontend_;
    bool streamFinished_ = false;
    std::int64_t streamedFrameCount_ = 0;
    PipelineProfile lastProfile_;
    std::vector<Nemotron3ChunkResult> pending_;  // completed before a failed chunk, not yet returned
    bool warnedDroppedAudio_ = false;
};

}  // namespace murmel
