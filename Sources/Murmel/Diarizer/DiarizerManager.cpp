/*
 * Diarizes 16 kHz audio chunk by chunk after initialize has installed the models.
 * performCompleteDiarization checks its inputs, resamples if needed, and feeds each chunk to
 * processChunkWithSpeakerTracking. That method zero-pads the chunk into a reused buffer and runs
 * the segmentation model. It then builds one mask per local speaker slot that drops overlapped
 * frames, embeds each slot, and matches the embeddings against speakerManager_. That database
 * persists across chunks and calls, so ids stay stable. Each slot's active runs become timed
 * segments, and optionally per-slot chunk embeddings. extractSpeakerEmbedding bypasses
 * segmentation and embeds a whole clip with an all-ones mask.
 */
#include "Murmel/Diarizer/DiarizerManager.hpp"

#include "Murmel/Diarizer/DiarizerError.hpp"
#include "Murmel/Shared/Audio/AudioConverter.hpp"
#include "Murmel/Shared/Audio/DecimalText.hpp"
#include "Platform/ML/MLModel.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace murmel {
namespace {

// All frame times and chunk sizes below assume this rate; input at any other rate is resampled to
// it first.
constexpr std::int64_t modelSampleRate = 16000;

using Clock = std::chrono::steady_clock;

double diarizerSecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Euclidean length of an embedding; confidence and quality divide it by 10 and cap at 1, so any
// embedding of length 10 or more counts fully.
float norm(const std::vector<float>& values) {
    float sum = 0;
    for (const float value : values) sum += value * value;
    return std::sqrt(sum);
}

// Whole seconds of a configured duration, rounded half away from zero; nothing when not finite.
std::optional<std::int64_t> wholeSecondsOf(float seconds) {
    // The bound keeps the int64 cast defined and the later product with 16000 far from overflow.
    // For example, 10.4 becomes 10, 10.5 becomes 11 and 0.4 becomes 0.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e9f) return std::nullopt;
    return static_cast<std::int64_t>(std::round(seconds));
}

}  // namespace

// For example, a clustering threshold of 0.7 gives the speaker manager thresholds 0.84 and 0.56.
DiarizerManager::DiarizerManager(DiarizerConfig config)
    : config_(config),
      speakerManager_(config.clusteringThreshold * 1.2f, config.clusteringThreshold * 0.8f, config.minSpeechDuration,
                      config.minEmbeddingUpdateDuration) {}

std::shared_ptr<platform::MLModel> DiarizerManager::segmentationModel() const {
    // Null before initialize and after cleanup.
    return models_ ? models_->segmentationModel : nullptr;
}

void DiarizerManager::initialize(DiarizerModels models) {
    logger_.info("Initializing diarization system");
    // The extractor is built from the embedding model before the models are stored; cleanup later
    // drops the models but leaves this extractor in place.
    embeddingExtractor_ = std::make_shared<EmbeddingExtractor>(models.embeddingModel);
    logger_.info("EmbeddingExtractor initialized with embedding model");
    models_ = std::move(models);
}

void DiarizerManager::cleanup() {
    // Afterwards isAvailable is false, and both diarizing calls throw notInitialized even though
    // the extractor remains.
    models_.reset();
    logger_.info("Diarization resources cleaned up");
}

void DiarizerManager::initializeKnownSpeakers(const std::vector<Speaker>& speakers) {
    speakerManager_.initializeKnownSpeakers(speakers, SpeakerInitializationMode::skip, true);
}

std::vector<float> DiarizerManager::extractSpeakerEmbedding(std::span<const float> samples) {
    // Both the extractor and the models are required, because the frame count is read from the
    // segmentation model's declared output.
    if (!embeddingExtractor_ || !models_) throw DiarizerError::notInitialized();
    const auto& outputs = models_->segmentationModel->modelDescription().outputDescriptionsByName;
    const auto segments = outputs.find("segments");
    if (segments == outputs.end() || !segments->second.multiArrayConstraint ||
        segments->second.multiArrayConstraint->shape.size() < 2) {
        throw DiarizerError::processingFailed("Cannot determine segmentation frame count from model output shape");
    }
    // The frame count F is the second dimension of the "segments" output shape; a negative
    // declared size is clamped to 0 frames.
    const auto frames = static_cast<std::size_t>(std::max<std::int64_t>(segments->second.multiArrayConstraint->shape[1], 0));
    // A single mask of ones over every frame treats the whole clip as one speaker with all frames
    // weighted equally.
    const std::vector<std::vector<float>> mask{std::vector<float>(frames, 1.0f)};

    // The model sees 10 s at a time: a longer clip is embedded window by window.
    if (samples.size() <= static_cast<std::size_t>(modelChunkSamples)) {
        // The third argument here is a fixed 10 rather than config_.minActiveFramesCount, which
        // chunk processing passes.
        const auto embeddings = embeddingExtractor_->getEmbeddings(samples, mask, 10.0f);
        if (embeddings.empty()) throw DiarizerError::embeddingExtractionFailed();
        return embeddings.front();
    }
    // Accumulated in double over the extractor's embedding size; later windows add into the same
    // sums.
    std::vector<double> sum(EmbeddingExtractor::embeddingSize, 0.0);
    for (std::size_t start = 0; start < samples.size(); start += modelChunkSamples) {
        // The last window holds the remainder. For example, 250000 samples give windows of 160000
        // and 90000, weighted 0.64 and 0.36.
        const auto window = samples.subspan(start, std::min<std::size_t>(modelChunkSamples, samples.size() - start));
        const auto embeddings = embeddingExtractor_->getEmbeddings(window, mask, 10.0f);
        if (embeddings.empty()) throw DiarizerError::embeddingExtractionFailed();
        const double weight = static_cast<double>(window.size()) / static_cast<double>(samples.size());
        // Bounded by both sizes, so a shorter returned embedding leaves the remaining sums at
        // zero.
        for (std::size_t i = 0; i < sum.size() && i < embeddings.front().size(); ++i) sum[i] += weight * embeddings.front()[i];
    }
    // The weights sum to 1, so this is the weighted mean of the window embeddings, not rescaled
    // afterwards.
    return std::vector<float>(sum.begin(), sum.end());
}

DiarizationResult DiarizerManager::performCompleteDiarization(std::span<const float> samples, std::int64_t sampleRate,
                                                              double atTime,
                                                              const std::function<void(double)>& progressHandler) {
    // Only the models are checked here; a missing extractor is caught per chunk in
    // processChunkWithSpeakerTracking.
    if (!models_) throw DiarizerError::notInitialized();
    if (!std::isfinite(atTime)) throw DiarizerError::processingFailed("Time offset must be finite");
    if (sampleRate <= 0) {
        throw DiarizerError::processingFailed("Sample rate must be positive, got " + std::to_string(sampleRate));
    }
    const auto chunkSeconds = wholeSecondsOf(config_.chunkDuration);
    // The upper bound works out to 10 s, because 10 × 16000 equals modelChunkSamples. A configured
    // 10.6 rounds to 11, gives 176000 samples and is rejected; 0.4 rounds to 0 and is rejected.
    if (!chunkSeconds || *chunkSeconds < 1 || *chunkSeconds * modelSampleRate > modelChunkSamples) {
        throw DiarizerError::processingFailed("Chunk duration " + shortestFloatDecimal(config_.chunkDuration) +
                                              " s must round to 1 to 10 s, the segmentation model's window");
    }
    const auto overlapSeconds = wholeSecondsOf(config_.chunkOverlap);
    // Requiring the overlap to be smaller than the chunk keeps the step positive, so the chunk
    // loop always advances and ends.
    if (!overlapSeconds || *overlapSeconds < 0 || *overlapSeconds >= *chunkSeconds) {
        throw DiarizerError::processingFailed("Chunk overlap " + shortestFloatDecimal(config_.chunkOverlap) +
                                              " s must round to 0 or more and less than the chunk duration");
    }

    // The models and the frame grid are made for 16 kHz: other rates are converted first.
    std::vector<float> converted;
    if (sampleRate != modelSampleRate) {
        // `converted` owns the resampled audio for the rest of the call, keeping the rebound span
        // valid.
        converted = AudioConverter().resample(samples, static_cast<double>(sampleRate));
        samples = converted;
    }
    const std::int64_t chunkSize = modelSampleRate * *chunkSeconds;
    // For example, a 10 s chunk with 2 s overlap gives chunkSize 160000 and step 128000, so
    // consecutive chunks share 32000 samples.
    const std::int64_t step = chunkSize - modelSampleRate * *overlapSeconds;

    // One buffer is reused for every chunk; each chunk overwrites it completely.
    std::vector<float> chunkBuffer(static_cast<std::size_t>(chunkSize), 0.0f);
    std::vector<TimedSpeakerSegment> segments;
    std::vector<ChunkEmbedding> chunkEmbeddings;
    ChunkTimings totals;
    const auto total = static_cast<std::int64_t>(samples.size());
    std::int64_t chunkIndex = 0;
    // Empty input runs no chunk; the handler still receives 1.0 and the result has no segments.
    for (std::int64_t chunkStart = 0; chunkStart < total; chunkStart += step, ++chunkIndex) {
        const auto chunk = samples.subspan(static_cast<std::size_t>(chunkStart),
                                           static_cast<std::size_t>(std::min(chunkStart + chunkSize, total) - chunkStart));
        // For example, chunkStart 128000 gives 8 s plus atTime, which is the time base for every
        // segment of this chunk.
        const double chunkOffset = static_cast<double>(chunkStart) / static_cast<double>(modelSampleRate) + atTime;
        auto result = processChunkWithSpeakerTracking(chunk, chunkIndex, chunkOffset, *models_, chunkSize, chunkBuffer);
        std::move(result.segments.begin(), result.segments.end(), std::back_inserter(segments));
        std::move(result.chunkEmbeddings.begin(), result.chunkEmbeddings.end(), std::back_inserter(chunkEmbeddings));
        totals.segmentationSeconds += result.timings.segmentationSeconds;
        totals.embeddingSeconds += result.timings.embeddingSeconds;
        totals.clusteringSeconds += result.timings.clusteringSeconds;
        if (progressHandler) {
            // The min keeps the fraction at or below 1. For 300000 samples with step 160000, the
            // handler gets 0.533 and then 1.0, then 1.0 again below.
            progressHandler(static_cast<double>(std::min(chunkStart + step, total)) / static_cast<double>(total));
        }
    }
    if (progressHandler) progressHandler(1.0);
    const auto postStart = Clock::now();
    const double postProcessingSeconds = diarizerSecondsSince(postStart);

    DiarizationResult result;
    result.segments = std::move(segments);
    // Chunk embeddings are gathered either way, but are only returned when the configuration asks
    // for them.
    if (config_.exposeChunkEmbeddings) result.chunkEmbeddings = std::move(chunkEmbeddings);
    if (config_.debugMode) {
        std::map<std::string, std::vector<float>> database;
        // The database holds every speaker the manager knows, including speakers from earlier
        // calls and seeded ones, not only those heard in this audio.
        for (const auto& [id, speaker] : speakerManager_.getAllSpeakers()) database[id] = speaker.currentEmbedding;
        result.speakerDatabase = std::move(database);
        result.timings = PipelineTimings(models_->compilationDuration, 0, totals.segmentationSeconds,
                                         totals.embeddingSeconds, totals.clusteringSeconds, postProcessingSeconds);
    }
    return result;
}

DiarizerManager::ChunkResult DiarizerManager::processChunkWithSpeakerTracking(std::span<const float> chunk,
                                                                              std::int64_t chunkIndex,
                                                                              double chunkOffset,
                                                                              const DiarizerModels& models,
                                                                              std::int64_t chunkSize,
                                                                              std::vector<float>& chunkBuffer) {
    ChunkResult result;
    const auto segmentationStart = Clock::now();
    // Resizes only if the caller's buffer has a different size; performCompleteDiarization already
    // sizes it to chunkSize.
    if (static_cast<std::int64_t>(chunkBuffer.size()) != chunkSize) chunkBuffer.assign(static_cast<std::size_t>(chunkSize), 0.0f);
    std::fill(chunkBuffer.begin(), chunkBuffer.end(), 0.0f);
    const auto copied = std::min<std::size_t>(chunk.size(), chunkBuffer.size());
    // Zeroing first means the tail of a short final chunk is silence rather than samples left from
    // the previous chunk; the min guards the copy.
    std::memcpy(chunkBuffer.data(), chunk.data(), copied * sizeof(float));

    const auto output = segmentationProcessor_.getSegments(chunkBuffer, *models.segmentationModel, modelChunkSamples);
    result.timings.segmentationSeconds = diarizerSecondsSince(segmentationStart);

    const auto embeddingStart = Clock::now();
    if (!embeddingExtractor_) throw DiarizerError::notInitialized();
    // Only the first batch entry of the output is used, indexed [frame][slot].
    const Flags& flags = output.segments.front();
    const std::size_t frames = flags.size();
    // The slot count comes from the width of the first frame; no frames means no slots and no
    // masks.
    const std::size_t slots = frames == 0 ? 0 : flags.front().size();
    std::vector<std::vector<float>> masks(slots, std::vector<float>(frames, 0.0f));
    for (std::size_t frame = 0; frame < frames; ++frame) {
        float active = 0;
        for (const float value : flags[frame]) active += value;
        // When two or more slots are active at once, that frame stays zero in every mask. For
        // example, flags [1, 1, 0] sum to 2, so only single-speaker frames shape the embeddings.
        if (active >= 2) continue;  // overlapped frames belong to no single speaker
        for (std::size_t slot = 0; slot < slots; ++slot) masks[slot][frame] = flags[frame][slot];
    }
    const auto embeddings = embeddingExtractor_->getEmbeddings(chunkBuffer, masks, config_.minActiveFramesCount);
    result.timings.embeddingSeconds = diarizerSecondsSince(embeddingStart);

    const auto clusteringStart = Clock::now();
    // Activity counts every frame, overlapped ones included, unlike the masks above.
    const auto activities = calculateSpeakerActivities(flags);
    std::vector<std::string> speakerIds(slots);
    for (std::size_t slot = 0; slot < slots && slot < embeddings.size(); ++slot) {
        const auto& embedding = embeddings[slot];
        // A slot needs activity strictly above the minimum and a valid embedding; the negated test
        // also rejects NaN. Skipped slots keep an empty id, so they produce no segments and no
        // chunk embeddings.
        if (!(activities[slot] > config_.minActiveFramesCount) || !audioValidation_.validateEmbedding(embedding)) continue;
        // For example, an activity of 200 frames gives 200 × 0.016875 = 3.375 s.
        const float speechDuration = activities[slot] * static_cast<float>(frameStepSeconds);
        // The active share of the chunk's frames is multiplied by the capped norm factor. For
        // example, 200 of 400 frames with norm 5 gives 0.5 × 0.5 = 0.25.
        const float confidence = (activities[slot] / static_cast<float>(frames)) * std::min(norm(embedding) / 10.0f, 1.0f);
        // This call can change the shared database; when it returns nothing the slot stays
        // unassigned.
        if (const auto speaker = speakerManager_.assignSpeaker(embedding, speechDuration, confidence)) {
            speakerIds[slot] = speaker->id;
        }
    }
    result.timings.clusteringSeconds = diarizerSecondsSince(clusteringStart);

    const SlidingWindow window{chunkOffset, frameStepSeconds};
    result.segments = createTimedSegments(flags, window, embeddings, speakerIds, activities);
    if (config_.exposeChunkEmbeddings) {
        result.chunkEmbeddings = buildChunkEmbeddings(chunkIndex, speakerIds, embeddings, flags, window);
    }
    return result;
}

std::vector<float> DiarizerManager::calculateSpeakerActivities(const Flags& flags) {
    // No frames means no slots, so the callers' slot loops run zero times.
    if (flags.empty()) return {};
    std::vector<float> activities(flags.front().size(), 0.0f);
    for (const auto& frame : flags) {
        for (std::size_t slot = 0; slot < activities.size() && slot < frame.size(); ++slot) activities[slot] += frame[slot];
    }
    return activities;
}

std::vector<TimedSpeakerSegment> DiarizerManager::createTimedSegments(const Flags& flags, const SlidingWindow& window,
                                                                      const std::vector<std::vector<float>>& embeddings,
                                                                      const std::vector<std::string>& speakerIds,
                                                                      const std::vector<float>& activities) const {
    std::vector<TimedSpeakerSegment> segments;
    const auto frames = static_cast<std::int64_t>(flags.size());
    for (std::size_t slot = 0; slot < activities.size(); ++slot) {
        // Here a slot whose activity equals the minimum is still scanned, but it has no id from
        // the strict test above, so createSegmentIfValid drops its runs.
        if (activities[slot] < config_.minActiveFramesCount) continue;
        bool active = false;
        std::int64_t startFrame = 0;
        for (std::int64_t frame = 0; frame < frames; ++frame) {
            const auto& values = flags[static_cast<std::size_t>(frame)];
            bool overlap = false;
            for (std::size_t other = 0; other < values.size(); ++other) {
                // Another slot counts as overlapping once its flag exceeds 0.3.
                if (other != slot && values[other] > 0.3f) overlap = true;
            }
            // During overlap the bar drops from 0.3 to 0.15. For example, a value of 0.2 counts as
            // speech only while another slot is above 0.3.
            const bool speaking = values[slot] > (overlap ? 0.15f : 0.3f);
            if (speaking && !active) {
                startFrame = frame;
                active = true;
            } else if (!speaking && active) {
                // The run ends at `frame` exclusive, the first frame no longer speaking.
                if (auto segment = createSegmentIfValid(slot, startFrame, frame, window, embeddings, speakerIds, activities)) {
                    segments.push_back(std::move(*segment));
                }
                active = false;
            }
        }
        if (active) {
            // A run still open after the last frame is closed at frame count `frames`.
            if (auto segment = createSegmentIfValid(slot, startFrame, frames, window, embeddings, speakerIds, activities)) {
                segments.push_back(std::move(*segment));
            }
        }
    }
    // Sorting by start interleaves the slots' segments; the stable sort keeps slot order for equal
    // starts.
    std::stable_sort(segments.begin(), segments.end(), [](const TimedSpeakerSegment& a, const TimedSpeakerSegment& b) {
        return a.startTimeSeconds < b.startTimeSeconds;
    });
    return segments;
}

std::optional<TimedSpeakerSegment> DiarizerManager::createSegmentIfValid(
    std::size_t slot, std::int64_t startFrame, std::int64_t endFrame, const SlidingWindow& window,
    const std::vector<std::vector<float>>& embeddings, const std::vector<std::string>& speakerIds,
    const std::vector<float>& activities) const {
    // Unassigned slots, whose id is empty, and slots without an embedding yield nothing.
    if (slot >= speakerIds.size() || speakerIds[slot].empty() || slot >= embeddings.size()) return std::nullopt;
    const double startTime = window.start + static_cast<double>(startFrame) * window.step;
    const double endTime = window.start + static_cast<double>(endFrame) * window.step;
    // For example, a 30-frame run lasts 0.506 s and is dropped when the configured minimum is
    // larger.
    if (static_cast<float>(endTime - startTime) < config_.minSpeechDuration) return std::nullopt;
    // The numerator is the slot's activity over the whole chunk, so this ratio exceeds 1 when the
    // slot also speaks outside this run.
    const float quality = (activities[slot] / static_cast<float>(endFrame - startFrame)) *
                          std::min(norm(embeddings[slot]) / 10.0f, 1.0f);
    return TimedSpeakerSegment(speakerIds[slot], embeddings[slot], static_cast<float>(startTime),
                               static_cast<float>(endTime), quality);
}

std::vector<ChunkEmbedding> DiarizerManager::buildChunkEmbeddings(std::int64_t chunkIndex,
                                                                  const std::vector<std::string>& speakerIds,
                                                                  const std::vector<std::vector<float>>& embeddings,
                                                                  const Flags& flags, const SlidingWindow& window) {
    std::vector<ChunkEmbedding> result;
    for (std::size_t slot = 0; slot < speakerIds.size(); ++slot) {
        if (speakerIds[slot].empty() || slot >= embeddings.size()) continue;
        // Any positive flag counts here, overlapped frames included, with no 0.3 threshold.
        std::int64_t first = -1, last = -1;
        for (std::size_t frame = 0; frame < flags.size(); ++frame) {
            if (slot < flags[frame].size() && flags[frame][slot] > 0) {
                if (first < 0) first = static_cast<std::int64_t>(frame);
                last = static_cast<std::int64_t>(frame);
            }
        }
        // A slot never flagged in this chunk gets no entry.
        if (first < 0) continue;
        // The end time is one frame past the last active frame, matching the exclusive ends of the
        // timed segments.
        result.push_back(ChunkEmbedding{speakerIds[slot], chunkIndex, static_cast<std::int64_t>(slot),
                                        window.start + static_cast<double>(first) * window.step,
                                        window.start + static_cast<double>(last + 1) * window.step, embeddings[slot],
                                        {}});
    }
    return result;
}

}  // namespace murmel
