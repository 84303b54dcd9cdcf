/*
 * Runs the segmentation model over windows of the recording that start every step samples, packing
 * up to batchSize windows into each prediction, and turns every frame's class scores into
 * log-probabilities and hard weights for three local speakers. process drives it all: a discarded
 * warmup prediction, then batches whose audio is filled through one rolling buffer, one prediction
 * per batch, and a per-window decode that feeds the optional handler and appends to the returned
 * SegmentationOutput. The powerset table maps each class to its active speakers. A Statistics
 * record collects counts and timings that only reach the debug and profiling logs after the last
 * batch.
 */
#include "Murmel/Diarizer/Offline/OfflineSegmentationProcessor.hpp"

#include "Murmel/Diarizer/Offline/ModelOutputs.hpp"
#include "Murmel/Diarizer/Offline/OfflineDiarizationError.hpp"
#include "Murmel/Diarizer/Offline/ProfilingLog.hpp"
#include "Murmel/Shared/VDSPOperations.hpp"
#include "Murmel/Shared/ZeroCopyDiarizerFeatureProvider.hpp"
#include "Platform/ML/MLModel.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

namespace murmel {

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed wall time in milliseconds on the monotonic clock, so timings are not disturbed by
// changes to the system clock.
double segmentationMillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The output array the model contract names: "segments", else "log_probs", else the first multi-array.
std::shared_ptr<platform::MLMultiArray> segmentationOutput(const platform::MLFeatureProvider& output) {
    // The two preferred names are tried in this order before any other output, so a model exposing
    // both gets "segments".
    for (const char* name : {"segments", "log_probs"}) {
        const auto value = output.featureValue(name);
        if (value && value->type() == platform::MLFeatureType::multiArray && value->multiArrayValue()) {
            return value->multiArrayValue();
        }
    }
    // Fallback: the first multi-array output in the order featureNames yields them; nullptr when
    // there is none, which process turns into processingFailed.
    for (const auto& name : output.featureNames()) {
        const auto value = output.featureValue(name);
        if (value && value->type() == platform::MLFeatureType::multiArray && value->multiArrayValue()) {
            return value->multiArrayValue();
        }
    }
    return nullptr;
}

// Formats names for the error message, e.g. {"a", "b"} gives ["a", "b"] and an empty set gives [].
std::string quotedNames(const std::set<std::string>& names) {
    std::string text = "[";
    bool first = true;
    for (const auto& name : names) {
        text += (first ? "\"" : ", \"") + name + "\"";
        first = false;
    }
    return text + "]";
}

// Counters for the debug logs only; nothing here changes the output. The 8 slots match the
// powerset table's 8 classes. winningMinimum starts at 1 and winningMaximum at 0 so that the first
// counted frame replaces both.
struct Statistics {
    std::array<std::int64_t, 8> classCounts{};
    std::array<double, 8> classProbabilitySums{};
    std::int64_t winningCount = 0;
    double winningSum = 0;
    double winningMinimum = 1.0;
    double winningMaximum = 0.0;
    double emptyClassSum = 0;
    std::int64_t speechMaskFrames = 0;
    std::array<std::int64_t, 9> histogram{};
    double preparationMilliseconds = 0;
    double predictionMilliseconds = 0;
};

// Lower bounds of the cumulative histogram of winning probabilities: a frame is counted in every
// bin whose threshold it reaches.
constexpr std::array<float, 9> histogramThresholds{0.5f, 0.7f, 0.8f, 0.9f, 0.95f, 0.98f, 0.99f, 0.995f, 0.999f};

}  // namespace

// Index = class: 0 is silence, 1 to 3 one speaker, 4 to 6 a pair, 7 all three. The function-local
// static is built once, on first use.
const std::vector<std::vector<int>>& OfflineSegmentationProcessor::powerset() {
    static const std::vector<std::vector<int>> table{{}, {0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}, {0, 1, 2}};
    return table;
}

OfflineSegmentationProcessor::OfflineSegmentationProcessor()
    : logger_("OfflineSegmentation"), memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {}

SegmentationOutput OfflineSegmentationProcessor::process(const AudioSampleSource& audioSource,
                                                         const platform::MLModel& segmentationModel,
                                                         const OfflineDiarizerConfig& config,
                                                         const ChunkHandler& chunkHandler,
                                                         const platform::CancellationToken& cancellation) {
    const std::int64_t N = audioSource.sampleCount();
    if (N <= 0) throw OfflineDiarizationError::noSpeechDetected();
    const std::int64_t W = config.samplesPerWindow();
    const std::int64_t S = config.samplesPerStep();
    if (W < 1) {
        throw OfflineDiarizationError::invalidConfiguration("segmentation window holds no samples (" + std::to_string(W) + ")");
    }
    logger_.debug("Offline segmentation: chunkSize=" + std::to_string(W) + ", stepSize=" + std::to_string(S) +
                  ", totalSamples=" + std::to_string(N));
    const auto& table = powerset();
    const double windowSeconds = config.segmentation.windowDurationSeconds;
    const double sampleRate = static_cast<double>(config.segmentation.sampleRate);
    const float onset = config.segmentation.speechOnsetThreshold;

    // A zeroed [1, 1, W] prediction whose result is thrown away. Any exception it raises is only
    // logged, so a failing warmup never stops the run; memset covers the whole storage, padding
    // included.
    try {
        auto warmup = memoryOptimizer_->getPooledBuffer("offline_segmentation_warmup_" + std::to_string(W), {1, 1, W},
                                                        platform::MLMultiArrayDataType::float32);
        std::memset(warmup->dataPointer(), 0, sizeof(float) * static_cast<std::size_t>(warmup->storageElementCount()));
        const ZeroCopyDiarizerFeatureProvider provider({{"audio", warmup}});
        (void)segmentationModel.prediction(provider, platform::MLPredictionOptions{});
    } catch (const std::exception& error) {
        logger_.debug(std::string("Segmentation warmup skipped due to error: ") + error.what());
    }

    SegmentationOutput output;
    Statistics stats;
    // Rolling buffer holding the last window built, across batches; previousStart is its start
    // sample.
    std::vector<float> window(static_cast<std::size_t>(W), 0.0f);
    std::optional<std::int64_t> previousStart;
    std::int64_t nextStart = 0;
    std::int64_t chunkIndex = 0;
    std::int64_t batchedWindows = 0;
    bool handlerActive = static_cast<bool>(chunkHandler);
    std::int64_t lastFrames = 0;
    double lastFrameDuration = 0;
    const int batchLimit = config.segmentation.batchSize;

    // Each pass takes the next batch of starts nextStart, nextStart+S, … below N, at most
    // batchLimit of them. E.g. N=400000, W=160000, S=32000 gives starts 0…384000, 13 windows; the
    // last is read as 16000 samples plus zeros. Starts running out on the first pass (N ≤ 0 is
    // already rejected, so e.g. batchLimit ≤ 0) throws.
    for (bool firstBatch = true;; firstBatch = false) {
        cancellation.throwIfCancelled();
        std::vector<std::int64_t> starts;
        for (std::int64_t start = nextStart; start < N && static_cast<int>(starts.size()) < batchLimit; start += S) {
            starts.push_back(start);
        }
        if (starts.empty()) {
            if (firstBatch) throw OfflineDiarizationError::processingFailed("Segmentation produced no analysis windows");
            break;
        }
        nextStart = starts.back() + S;
        const auto B = static_cast<std::int64_t>(starts.size());
        batchedWindows += B;

        const auto prepareStart = Clock::now();
        auto input = memoryOptimizer_->getPooledBuffer("offline_segmentation_audio_" + std::to_string(B) + "_" + std::to_string(W),
                                                       {B, 1, W}, platform::MLMultiArrayDataType::float32);
        const std::int64_t batchStride = input->strides()[0];
        for (std::int64_t k = 0; k < B; ++k) {
            const std::int64_t s = starts[static_cast<std::size_t>(k)];
            // When windows overlap and this start is exactly one step past the previous one, which
            // also holds across batch boundaries, the W−S kept samples shift left and only S new
            // ones are read from s+W−S. E.g. s=32000 keeps 128000 samples and reads from 160000.
            // The fresh tail is zeroed first, so a read that stops at N, or is skipped because
            // from ≥ N, leaves zero padding.
            if (S < W && previousStart && s == *previousStart + S) {
                std::memmove(window.data(), window.data() + S, sizeof(float) * static_cast<std::size_t>(W - S));
                float* fresh = window.data() + (W - S);
                std::fill(fresh, fresh + S, 0.0f);
                const std::int64_t from = s + W - S;
                if (from < N) audioSource.copySamples(fresh, from, std::min(S, N - from));
            } else {
                std::fill(window.begin(), window.end(), 0.0f);
                audioSource.copySamples(window.data(), s, std::min(W, N - s));
            }
            // Rows are placed by the array's own batch stride, which may exceed W when the buffer
            // is padded.
            std::memcpy(input->data<float>() + k * batchStride, window.data(), sizeof(float) * static_cast<std::size_t>(W));
            previousStart = s;
        }
        stats.preparationMilliseconds += segmentationMillisecondsSince(prepareStart);

        const ZeroCopyDiarizerFeatureProvider provider({{"audio", input}});
        cancellation.throwIfCancelled();
        const auto predictStart = Clock::now();
        const auto result = segmentationModel.prediction(provider, platform::MLPredictionOptions{});
        stats.predictionMilliseconds += segmentationMillisecondsSince(predictStart);

        const auto array = segmentationOutput(*result);
        if (!array) {
            throw OfflineDiarizationError::processingFailed("Segmentation model missing expected multiarray output. Available: " +
                                                            quotedNames(result->featureNames()));
        }
        const auto& shape = array->shape();
        std::int64_t outputBatch, F, C;
        // A rank-2 output is read as one window, so only the first window of the batch is decoded.
        if (shape.size() == 3) {
            outputBatch = shape[0];
            F = shape[1];
            C = shape[2];
        } else if (shape.size() == 2) {
            outputBatch = 1;
            F = shape[0];
            C = shape[1];
        } else {
            throw OfflineDiarizationError::processingFailed("Unexpected segmentation output shape " +
                                                            platform::shapeDescription(shape));
        }
        if (C < 1 || F < 1) {
            throw OfflineDiarizationError::processingFailed("Segmentation model returned no classes or no frames (shape " +
                                                            platform::shapeDescription(shape) + ")");
        }
        // Too many classes is only logged; out-of-range winners are mapped to the last table entry
        // below.
        if (C > static_cast<std::int64_t>(table.size())) {
            logger_.error("Segmentation model returned " + std::to_string(C) + " classes but only " +
                          std::to_string(table.size()) + " powerset entries available");
        }
        const auto values = denseFloatValues(*array);
        // Frames span the whole window evenly, e.g. a 10 s window with 589 frames gives about
        // 0.01698 s per frame. The values kept for the output are those of the last batch.
        const double frameDuration = windowSeconds / static_cast<double>(F);
        lastFrames = F;
        lastFrameDuration = frameDuration;

        std::vector<float> raw(static_cast<std::size_t>(C));
        // Only the first min(B, outputBatch) windows of a batch get a chunk, an offset and an
        // index.
        const std::int64_t decoded = std::min(B, outputBatch);
        for (std::int64_t k = 0; k < decoded; ++k) {
            const std::int64_t s = starts[static_cast<std::size_t>(k)];
            const double offset = static_cast<double>(s) / sampleRate;
            output.chunkOffsets.push_back(offset);
            std::vector<std::vector<float>> logProbs(static_cast<std::size_t>(F));
            std::vector<std::vector<float>> weights(static_cast<std::size_t>(F), std::vector<float>(3, 0.0f));
            std::array<std::int64_t, 3> firstWindowCounts{};
            for (std::int64_t f = 0; f < F; ++f) {
                // Values are read row-major as [window, frame, class].
                const float* x = values.data() + (k * F + f) * C;
                raw.assign(x, x + C);
                // Argmax with strict >, so ties go to the lowest class, and a frame whose scores
                // are all NaN or -infinity stays at class 0 (silence).
                std::size_t winning = 0;
                float best = -std::numeric_limits<float>::max();
                for (std::size_t c = 0; c < raw.size(); ++c) {
                    if (raw[c] > best) {
                        best = raw[c];
                        winning = c;
                    }
                }
                // Log-softmax: subtracting logSumExp makes every row a normalized log-probability,
                // whether the model gave logits or log-probabilities. E.g. raw {0, ln 3} gives l =
                // ln 4 and probabilities 0.25 and 0.75.
                const float l = VDSPOperations::logSumExp(raw);
                auto& row = logProbs[static_cast<std::size_t>(f)];
                row.resize(raw.size());
                for (std::size_t c = 0; c < raw.size(); ++c) row[c] = raw[c] - l;
                const auto probability = [&](std::size_t c) { return std::exp(row[c]); };
                for (std::size_t c = 0; c < raw.size() && c < table.size(); ++c) stats.classProbabilitySums[c] += probability(c);
                if (winning < table.size()) ++stats.classCounts[winning];
                const std::size_t speakerClass = winning < table.size() ? winning : table.size() - 1;
                const double winningProbability = probability(speakerClass);
                const double emptyProbability = probability(0);
                auto& frameWeights = weights[static_cast<std::size_t>(f)];
                // Weights are hard 0/1 values, not probabilities: e.g. class 5 sets speakers 0 and
                // 2 to 1 and leaves speaker 1 at 0.
                for (int speaker : table[speakerClass]) frameWeights[static_cast<std::size_t>(speaker)] = 1.0f;
                // Winning-probability statistics cover only frames where some speaker is active.
                if (!table[speakerClass].empty()) {
                    ++stats.winningCount;
                    stats.winningSum += winningProbability;
                    stats.winningMinimum = std::min(stats.winningMinimum, winningProbability);
                    stats.winningMaximum = std::max(stats.winningMaximum, winningProbability);
                    stats.emptyClassSum += emptyProbability;
                    for (std::size_t bin = 0; bin < histogramThresholds.size(); ++bin) {
                        if (histogramThresholds[bin] <= winningProbability) ++stats.histogram[bin];
                    }
                }
                // Speech probability is 1 − P(silence), clamped; it only feeds the mask statistic.
                const double speech = std::clamp(1.0 - emptyProbability, 0.0, 1.0);
                if (onset <= speech) ++stats.speechMaskFrames;
                // Because the weights are 0 or 1, any onset in (0, 1] makes this count the frames
                // where each speaker is active in the first window.
                if (chunkIndex == 0) {
                    for (std::size_t speaker = 0; speaker < 3; ++speaker) {
                        if (frameWeights[speaker] >= onset) ++firstWindowCounts[speaker];
                    }
                }
            }
            // After the handler answers stop, it is never called again, but decoding goes on and
            // every window still lands in the output.
            if (handlerActive) {
                SegmentationChunk chunk{chunkIndex, offset, frameDuration, logProbs, weights};
                if (chunkHandler(chunk) == SegmentationChunkContinuation::stop) handlerActive = false;
            }
            if (chunkIndex == 0) {
                logger_.debug("Chunk 0 speaker frame counts: [" + std::to_string(firstWindowCounts[0]) + ", " +
                              std::to_string(firstWindowCounts[1]) + ", " + std::to_string(firstWindowCounts[2]) + "]");
            }
            // chunkOffsets, logProbs and speakerWeights stay parallel, one entry per decoded
            // window, indexed like chunkIndex.
            output.logProbs.push_back(std::move(logProbs));
            output.speakerWeights.push_back(std::move(weights));
            ++chunkIndex;
        }
        cancellation.throwIfCancelled();
    }

    // Formats one double with a printf format into at most 63 characters.
    const auto fixed = [](const char* format, double value) {
        char text[64];
        std::snprintf(text, sizeof text, format, value);
        return std::string(text);
    };
    // Every summary below is guarded by its own count so that no division by zero occurs.
    std::int64_t totalClassFrames = 0;
    for (auto count : stats.classCounts) totalClassFrames += count;
    if (totalClassFrames > 0) {
        const auto speechFrames = totalClassFrames - stats.classCounts[0];
        logger_.debug("Segmentation histogram: speechFrames=" + std::to_string(speechFrames) + " totalFrames=" +
                      std::to_string(totalClassFrames) + " speechRatio=" +
                      fixed("%.3f", static_cast<double>(speechFrames) / static_cast<double>(totalClassFrames)) +
                      " avgNonSpeechProb=" + fixed("%.3f", stats.classProbabilitySums[0] / static_cast<double>(totalClassFrames)));
    }
    // The mask total multiplies the last batch's frame count by the number of decoded windows.
    const std::int64_t maskFrames = lastFrames * chunkIndex;
    if (maskFrames > 0) {
        logger_.debug("Segmentation mask speech frames = " + std::to_string(stats.speechMaskFrames) + " / " +
                      std::to_string(maskFrames) + " (ratio=" +
                      fixed("%.3f", static_cast<double>(stats.speechMaskFrames) / static_cast<double>(maskFrames)) +
                      ", speechSeconds\u2248" + fixed("%.1f", lastFrameDuration * static_cast<double>(stats.speechMaskFrames)) + "s)");
    }
    if (stats.winningCount > 0) {
        const auto K = static_cast<double>(stats.winningCount);
        logger_.debug("Winning speaker probability stats: count=" + std::to_string(stats.winningCount) + ", avg=" +
                      fixed("%.3f", stats.winningSum / K) + ", min=" + fixed("%.3f", stats.winningMinimum) +
                      ", max=" + fixed("%.3f", stats.winningMaximum));
        std::string bins;
        for (std::size_t bin = 0; bin < histogramThresholds.size(); ++bin) {
            bins += (bin ? ", " : "") + std::string("\u2265") + fixed("%.3f", histogramThresholds[bin]) + ":" +
                    std::to_string(stats.histogram[bin]);
        }
        logger_.debug("Winning probability distribution " + bins);
        logger_.debug("Empty-class probability on speech frames: avg=" + fixed("%.3f", stats.emptyClassSum / K));
    }
    if (batchedWindows > 0) {
        const auto M = static_cast<double>(batchedWindows);
        const std::string line = "Segmentation timings: windows=" + std::to_string(batchedWindows) + " prepareTotal=" +
                                 fixed("%.2f", stats.preparationMilliseconds) + "ms (perWindow=" +
                                 fixed("%.4f", stats.preparationMilliseconds / M) + "ms) predictionTotal=" +
                                 fixed("%.2f", stats.predictionMilliseconds) + "ms (perWindow=" +
                                 fixed("%.4f", stats.predictionMilliseconds / M) + "ms)";
        logger_.debug(line);
        emitProfileLog(line, "OfflineSegmentation");
    }

    // numSpeakers is the table's three local speakers; numFrames and frameDuration come from the
    // last decoded batch.
    output.numChunks = chunkIndex;
    output.numFrames = lastFrames;
    output.numSpeakers = 3;
    output.frameDuration = lastFrameDuration;
    return output;
}

}  // namespace murmel
