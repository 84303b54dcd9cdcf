/*
 * Holds the compiled StyleTTS2 models. loadIfNeeded() runs the default-set load through loading_:
 * it has the folder fetched, records it in repoDirectory_, and loads each missing stage in chain
 * order. Requests for BERT or sampler models above the default size go to per-bucket caches, which
 * fetch and load a bucket on first use in the folder that load recorded, so loadIfNeeded() must
 * run first. mutex_ guards models_ and repoDirectory_ and is never held across a fetch or a model
 * load, so model() does not wait on slow loads.
 */
#include "Murmel/TTS/StyleTTS2/StyleTTS2ModelStore.hpp"

#include "Murmel/ModelNames.hpp"
#include "Murmel/Shared/Audio/DecimalText.hpp"
#include "Murmel/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "Murmel/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "Murmel/TTS/StyleTTS2/StyleTTS2ResourceDownloader.hpp"
#include "Platform/ML/MLModel.hpp"

#include <algorithm>
#include <array>
#include <chrono>

namespace murmel {
namespace {

namespace fs = std::filesystem;
using Stage = StyleTTS2ModelStore::Stage;

// The chain order is both the load order and the set that defaultSetLoadedLocked() requires,
// listing all eight stages.
constexpr std::array<Stage, 8> styleStoreChainOrder = {Stage::textEncoder,      Stage::bert,
                                                       Stage::refEncoder,       Stage::fusedDiffusionSampler,
                                                       Stage::durationPredictor, Stage::fusedF0nHarSource,
                                                       Stage::decoderPre,       Stage::decoderUpsample};

// For example, (true, 128) gives "fused_diffusion_sampler_fp16_t128.mlmodelc" and (false, 64)
// gives "bert_fp16_t64.mlmodelc".
std::string styleStoreBucketFile(bool sampler, int bucket) {
    return std::string(sampler ? "fused_diffusion_sampler_fp16_t" : "bert_fp16_t") + std::to_string(bucket) + ".mlmodelc";
}

}  // namespace

StyleTTS2ModelStore::StyleTTS2ModelStore(std::optional<fs::path> directory, platform::MLComputeUnits computeUnits)
    : directory_(std::move(directory)), computeUnits_(computeUnits) {}

platform::MLComputeUnits StyleTTS2ModelStore::computeUnits(Stage stage, platform::MLComputeUnits chosen) {
    using platform::MLComputeUnits;
    // A CPU-only choice overrides every stage. Any other choice is ignored, and each stage gets
    // its own fixed units.
    if (chosen == MLComputeUnits::cpuOnly) return MLComputeUnits::cpuOnly;
    switch (stage) {
        case Stage::bert:
        case Stage::fusedDiffusionSampler: return MLComputeUnits::all;
        case Stage::refEncoder: return MLComputeUnits::cpuAndGPU;
        case Stage::decoderPre: return MLComputeUnits::cpuAndNeuralEngine;
        default: return MLComputeUnits::cpuOnly;
    }
}

const char* StyleTTS2ModelStore::fileName(Stage stage) {
    namespace names = ModelNames::StyleTTS2;
    switch (stage) {
        case Stage::textEncoder: return names::textEncoderFile;
        case Stage::bert: return names::bertFile;
        case Stage::refEncoder: return names::refEncoderFile;
        case Stage::fusedDiffusionSampler: return names::fusedDiffusionSamplerFile;
        case Stage::durationPredictor: return names::durationPredictorFile;
        case Stage::fusedF0nHarSource: return names::fusedF0nHarSourceFile;
        case Stage::decoderPre: return names::decoderPreFile;
        case Stage::decoderUpsample: return names::decoderUpsampleFile;
    }
    // Reached only for a value outside the enum.
    return "";
}

std::shared_ptr<platform::MLModel> StyleTTS2ModelStore::loadModel(const fs::path& repoDir, const std::string& fileName,
                                                                  platform::MLComputeUnits units,
                                                                  const TtsCachedModelLoader::Refetch& refetch,
                                                                  const platform::CancellationToken& cancellation) const {
    return TtsCachedModelLoader::load(repoDir, fileName, units, logger_, refetch, TtsCachedModelLoader::errorsOf<StyleTTS2Error>(),
                                      cancellation);
}

// Both callers hold mutex_ while calling it.
bool StyleTTS2ModelStore::defaultSetLoadedLocked() const {
    return std::all_of(styleStoreChainOrder.begin(), styleStoreChainOrder.end(),
                       [this](Stage stage) { return models_.count(stage) != 0; });
}

void StyleTTS2ModelStore::loadIfNeeded(const platform::CancellationToken& cancellation) {
    {
        std::lock_guard lock(mutex_);
        // The fast path returns without entering the shared load.
        if (defaultSetLoadedLocked()) return;
    }
    // Concurrent callers join a single run of loadDefaultSet.
    loading_.run([this](const platform::CancellationToken& token) { loadDefaultSet(token); }, cancellation);
}

void StyleTTS2ModelStore::loadDefaultSet(const platform::CancellationToken& cancellation) {
    {
        std::lock_guard lock(mutex_);
        // Checked again, because a run that finished between the first check and joining may
        // already have loaded everything.
        if (defaultSetLoadedLocked()) return;
    }
    // Called outside the lock because it may download.
    const fs::path folder = StyleTTS2ResourceDownloader::ensureDefaultModels(directory_, {}, cancellation);
    {
        std::lock_guard lock(mutex_);
        // The folder is recorded before any stage loads, so bucket requests find it even if a
        // later stage fails.
        repoDirectory_ = folder;
    }
    logger_.info("Loading StyleTTS2 CoreML models from " + folder.string() + "\u2026");
    const auto start = std::chrono::steady_clock::now();
    // The loader calls this to fetch the default set again when a cached file does not load.
    const auto refetch = [this](const platform::CancellationToken& token) {
        StyleTTS2ResourceDownloader::ensureDefaultModels(directory_, {}, token);
    };
    // What an earlier call that failed part way loaded stays; the stages after its failure load now.
    for (const Stage stage : styleStoreChainOrder) {
        // A cancel takes effect at the next stage boundary at the latest.
        cancellation.throwIfCancelled();
        {
            std::lock_guard lock(mutex_);
            if (models_.count(stage) != 0) continue;
        }
        auto model = loadModel(folder, fileName(stage), computeUnits(stage, computeUnits_), refetch, cancellation);
        std::lock_guard lock(mutex_);
        // A model that finished loading after cancellation is dropped instead of being stored.
        cancellation.throwIfCancelled();
        models_[stage] = std::move(model);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    logger_.info("StyleTTS2 default models loaded in " + fixedDecimal(seconds, 2) + "s");
}

std::shared_ptr<platform::MLModel> StyleTTS2ModelStore::model(Stage stage) const {
    std::lock_guard lock(mutex_);
    const auto found = models_.find(stage);
    // A stored null counts as not loaded.
    if (found == models_.end() || !found->second) throw StyleTTS2Error::notInitialized();
    return found->second;
}

int StyleTTS2ModelStore::resolveBucket(std::int64_t tokenCount) {
    for (const int size : StyleTTS2Constants::bucketTokenSizes) {
        // This takes the first listed size that holds the count: 100 ids give 128, and 257 ids
        // throw noBucketAvailable.
        if (size >= tokenCount) return size;
    }
    throw StyleTTS2Error::noBucketAvailable(tokenCount);
}

std::shared_ptr<platform::MLModel> StyleTTS2ModelStore::bertModel(std::int64_t tokenCount,
                                                                  const platform::CancellationToken& cancellation) {
    // With the 57-token default, 57 ids use the default model and 58 use bucket 64.
    if (tokenCount <= StyleTTS2Constants::defaultBertTokens) return model(Stage::bert);
    return bucketModel(false, tokenCount, cancellation);
}

std::shared_ptr<platform::MLModel> StyleTTS2ModelStore::samplerModel(std::int64_t tokenCount,
                                                                     const platform::CancellationToken& cancellation) {
    if (tokenCount <= StyleTTS2Constants::defaultBertTokens) return model(Stage::fusedDiffusionSampler);
    return bucketModel(true, tokenCount, cancellation);
}

std::shared_ptr<platform::MLModel> StyleTTS2ModelStore::bucketModel(bool sampler, std::int64_t tokenCount,
                                                                    const platform::CancellationToken& cancellation) {
    const int bucket = resolveBucket(tokenCount);
    auto& cache = sampler ? bucketSamplerModels_ : bucketBertModels_;
    // A cached bucket is returned without fetching or taking mutex_.
    if (auto found = cache.find(bucket)) return std::move(*found);
    const std::string name = styleStoreBucketFile(sampler, bucket);
    fs::path folder;
    {
        std::lock_guard lock(mutex_);
        // Bucket models live in the folder set by loadIfNeeded; before that they cannot be
        // located.
        if (!repoDirectory_) throw StyleTTS2Error::notInitialized();
        folder = *repoDirectory_;
    }
    // One fetch and load of a bucket at a time: a second request for it shares the first's.
    auto model = cache.get(
        bucket,
        [this, folder, name, bucket, sampler, tokenCount](const platform::CancellationToken& token) {
            StyleTTS2ResourceDownloader::ensureBucket(bucket, folder, token);
            // Even after the fetch, a bucket with no listed model files is treated as unavailable.
            if (ModelNames::StyleTTS2::bucketModels(bucket).empty()) throw StyleTTS2Error::noBucketAvailable(tokenCount);
            // Buckets load with the units of the default BERT or sampler stage.
            const auto units = computeUnits(sampler ? Stage::fusedDiffusionSampler : Stage::bert, computeUnits_);
            return loadModel(
                folder, name, units,
                [bucket, folder](const platform::CancellationToken& again) {
                    // A failed cached load refetches only this bucket, not the default set.
                    StyleTTS2ResourceDownloader::ensureBucket(bucket, folder, again);
                },
                token);
        },
        cancellation);
    // An empty result from the cache is reported as notInitialized.
    if (!model) throw StyleTTS2Error::notInitialized();
    return std::move(*model);
}

fs::path StyleTTS2ModelStore::repoDir() const {
    std::lock_guard lock(mutex_);
    if (!repoDirectory_) throw StyleTTS2Error::notInitialized();
    return *repoDirectory_;
}

void StyleTTS2ModelStore::unload() {
    // The in-flight default load is cancelled first, so it stops at its next check and stores
    // nothing more. repoDirectory_ is left as it is.
    loading_.cancel();
    bucketBertModels_.clear();
    bucketSamplerModels_.clear();
    std::lock_guard lock(mutex_);
    models_.clear();
}

}  // namespace murmel
