/*
 * Diarizes a whole recording with the offline Sortformer model. The audio is resampled if needed,
 * turned into one mel spectrogram and walked in overlapping windows of mel frames. Each window's
 * speaker columns are permuted to match the already merged matrix over the overlap, then written
 * into a global matrix of output frames by speakers, averaging with any earlier value. That matrix
 * rebuilds a fresh timeline. The constructor validates the geometry once; the initialize overloads
 * install models under the lock but load them outside it; processComplete holds the lock for the
 * whole run.
 */
#include "Murmel/Diarizer/Sortformer/Offline/OfflineSortformerDiarizer.hpp"

#include "Murmel/Diarizer/Sortformer/Offline/SortformerSpeakerStitcher.hpp"
#include "Murmel/Diarizer/Sortformer/SortformerError.hpp"
#include "Murmel/Diarizer/Sortformer/SortformerMelFrontEnd.hpp"
#include "Murmel/Shared/Audio/AudioConverter.hpp"

#include <algorithm>
#include <string>

namespace murmel {

OfflineSortformerDiarizer::OfflineSortformerDiarizer(OfflineSortformerConfig config,
                                                     std::optional<DiarizerTimelineConfig> timelineConfig)
    : config_(config),
      timelineConfig_(timelineConfig.value_or(
          DiarizerTimelineConfig::defaultConfig(config.numSpeakers, config.frameDurationSeconds()))),
      melSpectrogram_(makeSortformerMelFrontEnd()) {
    // The window walk divides by the subsampling, advances by whole windows and reads the front end's
    // 128 bands: a geometry outside that would divide by zero, never end or read past the spectrogram.
    const auto atLeastOne = [](const char* name, int value) {
        if (value < 1) {
            throw SortformerError::configurationError(std::string(name) + " is " + std::to_string(value) +
                                                      "; it must be at least 1");
        }
    };
    atLeastOne("windowOutputFrames", config_.windowOutputFrames);
    atLeastOne("subsamplingFactor", config_.subsamplingFactor);
    atLeastOne("numSpeakers", config_.numSpeakers);
    if (config_.melFeatures != 128) {
        throw SortformerError::configurationError("melFeatures is " + std::to_string(config_.melFeatures) +
                                                  "; the front end computes 128 bands");
    }
    timelineConfig_.validate();
}

bool OfflineSortformerDiarizer::isAvailable() const {
    std::lock_guard guard(lock_);
    return models_.has_value();
}

void OfflineSortformerDiarizer::initialize(OfflineSortformerModels models) {
    std::lock_guard guard(lock_);
    // emplace replaces any models installed before.
    models_.emplace(std::move(models));
}

void OfflineSortformerDiarizer::initialize(const std::filesystem::path& modelPath, platform::MLComputeUnits computeUnits) {
    // Loading runs before the other overload takes the lock, so a slow load does not block
    // recordings already being processed.
    auto models = OfflineSortformerModels::load(config_, modelPath, computeUnits);
    initialize(std::move(models));
}

void OfflineSortformerDiarizer::initializeFromHuggingFace(platform::MLComputeUnits computeUnits,
                                                          ProgressHandler progressHandler) {
    auto models = OfflineSortformerModels::loadFromHuggingFace(config_, std::nullopt, computeUnits,
                                                               std::move(progressHandler));
    initialize(std::move(models));
}

std::shared_ptr<DiarizerTimeline> OfflineSortformerDiarizer::processComplete(std::span<const float> samples,
                                                                             std::optional<double> sourceSampleRate) {
    std::lock_guard guard(lock_);
    if (!models_) throw SortformerError::notInitialized();
    std::vector<float> audio;
    // Audio is resampled only when a different source rate is given. Without a rate, the samples
    // are taken to be at config_.sampleRate already.
    if (sourceSampleRate && *sourceSampleRate != static_cast<double>(config_.sampleRate)) {
        audio = AudioConverter(static_cast<double>(config_.sampleRate), false).resample(samples, *sourceSampleRate);
    } else {
        audio.assign(samples.begin(), samples.end());
    }
    if (audio.empty()) return std::make_shared<DiarizerTimeline>(timelineConfig_);
    const auto spectrogram = melSpectrogram_.computeFlatTransposed(audio, 0.0f, AudioMelSpectrogram::PaddingMode::center);
    // A mel length of zero or less counts as no frames.
    const int frames = spectrogram.melLength > 0 ? spectrogram.numFrames : 0;
    if (frames < 1) return std::make_shared<DiarizerTimeline>(timelineConfig_);

    const int w = config_.windowOutputFrames;
    const int s = config_.subsamplingFactor;
    const int m = config_.windowMelFrames();
    const int f = config_.melFeatures;
    const int g = config_.numSpeakers;
    // The overlap is capped at w - 1, so the stride is at least one output frame, and a negative
    // setting becomes 0. Example: w = 384, overlap 100 and s = 8 give a stride of 284 × 8 = 2272
    // mel frames.
    const int raw = std::min(w - 1, config_.overlapOutputFrames);
    const int overlap = std::max(raw, 0);
    const int stride = (w - overlap) * s;
    // Output frames, rounded up: 1000 mel frames with s = 8 give 125.
    const int total = (frames + s - 1) / s;
    std::vector<float> merged(static_cast<std::size_t>(total) * static_cast<std::size_t>(g), 0.0f);
    // Marks rows already written, so that a later window averages into them instead of
    // overwriting.
    std::vector<bool> filled(static_cast<std::size_t>(total), false);

    int start = 0;
    int windows = 0;
    while (true) {
        const int remaining = frames - start;
        // The last window may be shorter than m; runOffline zero-pads it and passes the true
        // length to the model.
        const int valid = std::min(remaining, m);
        const auto preds = models_->runOffline(
            std::span<const float>(spectrogram.mel).subspan(static_cast<std::size_t>(start) * static_cast<std::size_t>(f),
                                                           static_cast<std::size_t>(valid) * static_cast<std::size_t>(f)),
            valid);
        // The output frames this window covers: a partial frame counts as one, and the count is
        // capped at the window size.
        const int used = std::min((valid + s - 1) / s, w);
        const int first = start / s;
        // Clamped so that the final window cannot write past the total number of rows.
        const int rows = std::min(used, total - first);
        if (static_cast<long>(preds.size()) < static_cast<long>(rows) * g) {
            throw SortformerError::inferenceFailed("speaker_preds holds " + std::to_string(preds.size()) +
                                                   " values for " + std::to_string(rows) + " frames");
        }
        std::vector<int> permutation(static_cast<std::size_t>(g));
        for (int i = 0; i < g; ++i) permutation[static_cast<std::size_t>(i)] = i;
        // The first window sets the speaker order. Later windows are aligned only when the
        // configured overlap is at least 1.
        if (windows > 0 && raw >= 1 && total - first >= 0) {
            // k is the number of rows this window shares with output already written.
            const int k = std::min({total - first, used, overlap});
            if (k >= 1) {
                const std::span<const float> global(merged.data() + static_cast<std::size_t>(first) * g,
                                                    static_cast<std::size_t>(k) * g);
                const std::span<const float> window(preds.data(), static_cast<std::size_t>(k) * g);
                // The permutation maps each window speaker to its column in the merged matrix, and
                // is used as the write index below.
                permutation = SortformerSpeakerStitcher::alignment(global, window, k, g);
            }
        }
        for (int j = 0; j < rows; ++j) {
            const std::size_t r = static_cast<std::size_t>(first + j);
            for (int sp = 0; sp < g; ++sp) {
                float& target = merged[r * g + static_cast<std::size_t>(permutation[static_cast<std::size_t>(sp)])];
                const float value = preds[static_cast<std::size_t>(j * g + sp)];
                // A row that was already written becomes the mean of its old and new values, e.g.
                // 0.8 then 0.4 gives 0.6. With three writes, the latest window counts for half.
                target = filled[r] ? (target + value) * 0.5f : value;
            }
            filled[r] = true;
        }
        ++windows;
        // A window that reached the end of the spectrogram ends the walk.
        if (remaining < m) break;
        start += stride;
        // With no overlap, a recording that is an exact multiple of m lands start exactly on
        // frames. This stops the walk before an empty window.
        if (start >= frames) break;
    }
    logger_.info("Offline diarization: " + std::to_string(windows) + " window(s), " + std::to_string(total) +
                 " frames");
    auto timeline = std::make_shared<DiarizerTimeline>(timelineConfig_);
    timeline->rebuild(merged, {}, false, true);
    return timeline;
}

std::shared_ptr<DiarizerTimeline> OfflineSortformerDiarizer::processComplete(const std::filesystem::path& audioFile) {
    const AudioConverter converter(static_cast<double>(config_.sampleRate), false);
    // The file is decoded and resampled to the model rate here, so the span overload receives no
    // source rate.
    const auto audio = converter.resampleAudioFile(audioFile);
    return processComplete(audio, std::nullopt);
}

}  // namespace murmel
