/*
 * Runs the Nemotron 3 diarizer either over a whole recording or as a live stream, sharing one
 * model pair, one streaming state and one cache updater. processComplete computes all mel features
 * up front, walks them chunk by chunk through a feature loader, and can skip chunks that contain
 * no speech. The streaming path buffers audio in the front end, and processBufferedAudio and
 * finishStream turn each ready chunk into a model call and a state update through step. After
 * finishStream, appended audio is ignored until reset.
 */
#include "Murmel/Diarizer/Nemotron3/Nemotron3Diarizer.hpp"

#include "Murmel/Diarizer/Sortformer/SortformerMelFrontEnd.hpp"

#include <algorithm>
#include <chrono>

namespace murmel {

namespace {

using Clock = std::chrono::steady_clock;
double nemotron3SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

// updater_, state_ and frontend_ are built from config_, and updater_ also uses models_, after
// both have been moved in. config_ and models_ must therefore stay declared ahead of those
// members.
Nemotron3Diarizer::Nemotron3Diarizer(Nemotron3Config config, Nemotron3Models models)
    : config_(std::move(config)),
      models_(std::move(models)),
      updater_(config_, models_.silenceEmbedding()),
      state_(config_),
      logger_(AppLogger::defaultSubsystem(), "Nemotron3Diarizer"),
      frontend_(config_) {}

// The left offset, in mel frames, is rounded to the nearest encoder frame (halves round up), and
// the right offset is rounded up. With sub 8, a leftOffset of 12 gives (12+4)/8 = 2 and a
// rightOffset of 9 gives (9+7)/8 = 2.
Nemotron3ChunkResult Nemotron3Diarizer::step(const Nemotron3Chunk& chunk) {
    const int sub = config_.subsamplingFactor;
    const int lc = (chunk.leftOffset + sub / 2) / sub;
    const int rc = (chunk.rightOffset + sub - 1) / sub;
    const auto output = config_.splitGraph ? models_.runSplit(chunk.features, chunk.length, state_, config_)
                                           : models_.run(chunk.features, chunk.length, state_, config_);
    return updater_.update(state_, output.chunkEmbeddings, output.chunkLength, output.predictions,
                           output.highResPredictions, lc, rc);
}

Nemotron3Diarizer::CompleteResult Nemotron3Diarizer::processComplete(std::span<const float> samples,
                                                                     const std::optional<std::vector<bool>>& speechMask,
                                                                     const platform::CancellationToken& cancellation) {
    // Discards any stream in progress, including its memory, the front end's buffered audio,
    // pending results and the finished flag, because both paths share this state.
    state_ = Nemotron3StreamingState(config_);
    frontend_.reset();
    streamFinished_ = false;
    streamedFrameCount_ = 0;
    pending_.clear();
    PipelineProfile profile;
    const auto start = Clock::now();
    auto analysis = makeSortformerMelFrontEnd();
    auto mel = analysis.computeFlatTransposed(samples, 0.0f, AudioMelSpectrogram::PaddingMode::center);
    profile.melSeconds = nemotron3SecondsSince(start);
    const std::size_t n = static_cast<std::size_t>(config_.numSpeakers);
    const int sub = config_.subsamplingFactor;
    const int u = config_.upsampleFactor;
    const int window = config_.chunkEncFrames();
    const int numFrames = mel.numFrames;
    std::vector<float> output;
    output.reserve(static_cast<std::size_t>(numFrames) * n);
    Nemotron3FeatureLoader loader(config_, std::move(mel.mel), mel.melLength, numFrames);
    // m is the mel frame where the current chunk's core starts. e is where that core ends, capped
    // at numFrames.
    int m = 0;
    while (true) {
        cancellation.throwIfCancelled();
        auto sliceStart = Clock::now();
        const auto chunk = loader.next();
        profile.chunkSliceSeconds += nemotron3SecondsSince(sliceStart);
        if (!chunk) break;
        const int e = std::min(m + config_.chunkLen * sub, numFrames);
        // The mask is read per mel frame over the chunk's core. Frames beyond the mask's end count
        // as silence.
        if (speechMask) {
            const int end = std::min<int>(e, static_cast<int>(speechMask->size()));
            bool speech = false;
            for (int i = m; i < end; ++i) speech = speech || (*speechMask)[static_cast<std::size_t>(i)];
            if (!speech) {
                const int lcEnc = (chunk->leftOffset + sub / 2) / sub;
                const int rcEnc = (chunk->rightOffset + sub - 1) / sub;
                // The count is in encoder frames, and each one becomes u output frames. For
                // chunkLen 9, right context 4 (window 13), lcEnc 0, rcEnc 4 and a length of 104
                // mel frames, it is min(9, 9, 13) = 9, which gives 72 zero frames for each of the
                // n speakers.
                const int frames = std::min({window - lcEnc - rcEnc, config_.chunkLen,
                                             std::max((chunk->length + sub - 1) / sub - lcEnc, 0)});
                output.insert(output.end(), static_cast<std::size_t>(frames * u) * n, 0.0f);
                profile.skippedChunks += 1;
                // A skipped chunk never calls the model or the updater, so state_ carries on from
                // the last chunk that had speech.
                m = e;
                continue;
            }
        }
        const int lc = (chunk->leftOffset + sub / 2) / sub;
        const int rc = (chunk->rightOffset + sub - 1) / sub;
        auto callStart = Clock::now();
        const auto modelOutput = config_.splitGraph ? models_.runSplit(chunk->features, chunk->length, state_, config_)
                                                    : models_.run(chunk->features, chunk->length, state_, config_);
        profile.inferenceSeconds += nemotron3SecondsSince(callStart);
        profile.inputPrepSeconds += modelOutput.inputPrepSeconds;
        profile.predictSeconds += modelOutput.predictSeconds;
        profile.readbackSeconds += modelOutput.readbackSeconds;
        auto updateStart = Clock::now();
        const auto result = updater_.update(state_, modelOutput.chunkEmbeddings, modelOutput.chunkLength,
                                            modelOutput.predictions, modelOutput.highResPredictions, lc, rc);
        profile.stateUpdateSeconds += nemotron3SecondsSince(updateStart);
        auto appendStart = Clock::now();
        output.insert(output.end(), result.probabilities.begin(), result.probabilities.end());
        profile.outputAppendSeconds += nemotron3SecondsSince(appendStart);
        profile.chunkCount += 1;
        m = e;
    }
    profile.totalSeconds = nemotron3SecondsSince(start);
    lastProfile_ = profile;
    CompleteResult result;
    // The tail is cut so that no more frames are returned than mel frames were computed.
    result.frameCount = std::min(static_cast<int>(output.size() / n), numFrames);
    output.resize(static_cast<std::size_t>(result.frameCount) * n);
    result.probabilities = std::move(output);
    return result;
}

void Nemotron3Diarizer::appendAudio(std::span<const float> samples) {
    if (streamFinished_) {
        // Warns only once per stream, and reset() clears the flag.
        if (!warnedDroppedAudio_) {
            logger_.warning("Audio appended after finishStream is ignored; call reset() to start a new stream");
            warnedDroppedAudio_ = true;
        }
        return;
    }
    frontend_.append(samples);
}

std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::runChunks(bool final) {
    // Results saved by an earlier call that threw come first. The clear puts the moved-from vector
    // into a known empty state.
    std::vector<Nemotron3ChunkResult> results = std::move(pending_);
    pending_.clear();
    try {
        while (const auto chunk = frontend_.peekChunk(final)) {
            auto result = step(*chunk);
            // Only a chunk that went through leaves the front end: a failed one runs again next time.
            frontend_.consumeChunk();
            if (final) {
                // On the final flush, a chunk is trimmed to the mel frames that have not been
                // returned yet. For example, with 500 frames computed and 440 already streamed, a
                // 72-frame result keeps 60.
                const std::int64_t room = std::max<std::int64_t>(frontend_.melFramesComputed() - streamedFrameCount_, 0);
                if (result.frameCount > room) {
                    result.frameCount = static_cast<int>(room);
                    result.probabilities.resize(static_cast<std::size_t>(room) * static_cast<std::size_t>(result.numSpeakers));
                }
            }
            streamedFrameCount_ += result.frameCount;
            results.push_back(std::move(result));
        }
    } catch (...) {
        // The completed chunks advanced the memory and the frame count; they are handed out next time.
        pending_ = std::move(results);
        throw;
    }
    return results;
}

std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::processBufferedAudio() {
    if (streamFinished_) return {};
    return runChunks(false);
}

std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::finishStream() {
    if (streamFinished_) return {};
    // streamFinished_ is set only after runChunks returns. If the call throws, the stream stays
    // open and finishStream can be called again.
    auto results = runChunks(true);
    streamFinished_ = true;
    return results;
}

void Nemotron3Diarizer::reset() {
    state_ = Nemotron3StreamingState(config_);
    frontend_.reset();
    streamFinished_ = false;
    streamedFrameCount_ = 0;
    pending_.clear();
    warnedDroppedAudio_ = false;
}

// Extracts per-speaker runs of probabilities above the threshold from a frame-major buffer and
// returns them ordered by start time.
std::vector<Nemotron3Segment> Nemotron3Diarizer::segments(std::span<const float> probabilities, int frameCount,
                                                          int numSpeakers, float threshold, float frameSeconds,
                                                          float minDurationSeconds) {
    std::vector<Nemotron3Segment> found;
    if (frameCount <= 0 || numSpeakers <= 0) return found;
    const std::size_t needed = static_cast<std::size_t>(frameCount) * static_cast<std::size_t>(numSpeakers);
    // A buffer shorter than frameCount × numSpeakers limits the scan to the whole frames it holds.
    const int frames = probabilities.size() >= needed ? frameCount : static_cast<int>(probabilities.size() / static_cast<std::size_t>(numSpeakers));
    for (int s = 0; s < numSpeakers; ++s) {
        std::optional<int> start;
        // t runs one step past the last frame, where active is false, so a run still open at the
        // end gets closed.
        for (int t = 0; t <= frames; ++t) {
            const bool active =
                t < frames && probabilities[static_cast<std::size_t>(t) * static_cast<std::size_t>(numSpeakers) +
                                            static_cast<std::size_t>(s)] > threshold;
            if (active && !start) start = t;
            if (!active && start) {
                const float begin = static_cast<float>(*start) * frameSeconds;
                const float end = static_cast<float>(t) * frameSeconds;
                // The threshold comparison is strict. With frameSeconds 0.01, active frames 10 to
                // 34 give a segment from 0.10 to 0.35 s whose 0.25 s duration is compared with
                // minDurationSeconds.
                if (static_cast<float>(t - *start) * frameSeconds >= minDurationSeconds) found.push_back({s, begin, end});
                start.reset();
            }
        }
    }
    // The stable sort keeps segments that start together in speaker order.
    std::stable_sort(found.begin(), found.end(),
                     [](const Nemotron3Segment& a, const Nemotron3Segment& b) { return a.startSeconds < b.startSeconds; });
    return found;
}

}  // namespace murmel
