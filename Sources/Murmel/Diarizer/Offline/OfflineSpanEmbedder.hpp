#pragma once
// Serves span-embedding requests of one offline diarizer manager one at a time, with an embedding
// extractor made on the first request and kept until the manager installs new models.
#include "Murmel/Diarizer/Offline/OfflineDiarizerConfig.hpp"
#include "Murmel/Diarizer/Offline/OfflineDiarizerModels.hpp"
#include "Murmel/Diarizer/Offline/OfflineEmbeddingExtractor.hpp"

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace murmel {

class OfflineSpanEmbedder {
public:
    OfflineSpanEmbedder(OfflineDiarizerModels models, OfflineDiarizerConfig config)
        : models_(std::move(models)), config_(std::move(config)) {}

    std::vector<std::vector<float>> embedSpans(const AudioSampleSource& audioSource,
                                               const std::vector<std::pair<double, double>>& spans) {
        std::lock_guard lock(mutex_);
        if (!extractor_) extractor_.emplace(models_.fbankModel, models_.embeddingModel, std::nullopt, config_);
        return extractor_->embedSpans(audioSource, spans);
    }

private:
    std::mutex mutex_;
    OfflineDiarizerModels models_;
    OfflineDiarizerConfig config_;
    std::optional<OfflineEmbeddingExtractor> extractor_;
};

}  // namespace murmel
