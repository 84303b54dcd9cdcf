/*
 * Wraps a compiled LS-EEND model and fetches it on demand. The constructor loads the model with
 * the chosen compute units and decodes its "config" metadata. predict() runs one call on a filled
 * LSEENDInput under a lock, so the new state lands in the input's arrays, and returns the
 * probabilities of the non-warm-up frames. loadFromHuggingFace() builds the cache path, downloads
 * when the manifest file is absent, and retries a failing cached copy once by deleting and
 * downloading it again.
 */
#include "Murmel/Diarizer/LSEEND/LSEENDModel.hpp"

#include "Murmel/Diarizer/LSEEND/LSEENDError.hpp"
#include "Murmel/Repo.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Download/DownloadConfig.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/Shared/MLModelConfigurationUtils.hpp"

#include <algorithm>
#include <string>

namespace murmel {

namespace {

const AppLogger& modelLogger() {
    static const AppLogger logger("LS-EEND Model");
    return logger;
}

std::string strideList(const platform::MLMultiArray::Shape& strides) {
    std::string text = "[";
    for (std::size_t i = 0; i < strides.size(); ++i) text += (i ? ", " : "") + std::to_string(strides[i]);
    return text + "]";
}

// Uses the error_code overload, so a filesystem error counts as "absent" instead of throwing.
bool modelPresent(const std::filesystem::path& location) {
    std::error_code error;
    return std::filesystem::exists(location / "coremldata.bin", error);
}

}  // namespace

LSEENDModel::LSEENDModel(const std::filesystem::path& modelURL, platform::MLComputeUnits computeUnits) {
    platform::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    model_ = platform::MLModel::load(modelURL, configuration);
    const auto& entries = model_->modelDescription().metadata.creatorDefined;
    const auto found = entries.find("config");
    // Metadata without "config" is refused before any decoding.
    if (found == entries.end()) throw LSEENDError::initializationFailed("No `config` found in model metadata");
    metadata_ = LSEENDMetadata::decode(found->second);
}

std::vector<float> LSEENDModel::predict(LSEENDInput& input) const {
    // Serialises calls on the one model. The prediction writes new state into the input's arrays
    // before any row is read, so the state advances even when no rows are returned.
    std::lock_guard guard(lock_);
    model_->prediction(input, input.predictionOptions());
    // Warm-up rows lead the chunk and are dropped. chunkSize 10 with 2 warm-up frames gives 8
    // rows.
    const int rows = metadata_.chunkSize - input.warmupFrames();
    const int speakers = metadata_.maxSpeakers;
    if (rows < 1 || speakers < 1) return {};
    const auto& probs = *input.outputProbs();
    const auto& strides = probs.strides();
    if (strides.empty() || strides.back() != 1) {
        throw LSEENDError::inferenceFailed("Probs innermost stride must be 1. CoreML model produced strides: " +
                                           strideList(strides) + ".");
    }
    // The row stride comes from the array because rows may be padded. With 4 speakers and strides
    // [·, 8, 1], row r starts at (warmup + r) × 8, and only its first 4 floats are kept.
    const std::int64_t rowStride = strides.size() >= 2 ? strides[strides.size() - 2] : speakers;
    std::vector<float> result(static_cast<std::size_t>(rows) * static_cast<std::size_t>(speakers));
    const float* source = probs.data<float>();
    for (int r = 0; r < rows; ++r) {
        const float* row = source + (static_cast<std::int64_t>(input.warmupFrames()) + r) * rowStride;
        std::copy(row, row + speakers, result.begin() + static_cast<std::ptrdiff_t>(r) * speakers);
    }
    return result;
}

std::shared_ptr<LSEENDModel> LSEENDModel::loadFromHuggingFace(ModelNames::LSEEND::Variant variant,
                                                              ModelNames::LSEEND::StepSize stepSize,
                                                              std::optional<std::filesystem::path> cacheDirectory,
                                                              platform::MLComputeUnits computeUnits,
                                                              ProgressHandler progressHandler) {
    const auto base = cacheDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    std::filesystem::create_directories(base);
    const Repo repo = ModelNames::LSEEND::repo(variant);
    const auto repoFolder = base / repo.folderName();
    const std::string fileName = ModelNames::LSEEND::fileName(variant, stepSize);
    const auto subPath = repo.subPath();
    // Path example: a sub-path "x" and file "m.mlmodelc" give repoFolder/x/m.mlmodelc.
    const std::string relative = subPath ? *subPath + "/" + fileName : fileName;
    const auto location = repoFolder / relative;

    const auto download = [&] {
        modelLogger().info("Models not found in cache at " + location.string() + "; downloading " + relative + "…");
        ModelHub::downloadSubdirectory(repo, relative, repoFolder, DownloadConfig::defaultConfig(), progressHandler);
        if (!std::filesystem::exists(location)) {
            throw LSEENDError::initializationFailed("HF download completed but mlmodelc missing at " +
                                                    location.string() + ". " + "Expected HF path: " + fileName);
        }
    };
    // A folder without its manifest is what an interrupted download leaves behind: fetch it again.
    const bool downloaded = !modelPresent(location);
    // Only the download that follows a missing manifest counts as fresh for the retry rule below.
    if (downloaded) download();
    try {
        return std::make_shared<LSEENDModel>(location, computeUnits);
    } catch (const LSEENDError&) {
        throw;  // the model is complete but its configuration is unusable: fetching it again cannot help
    } catch (const std::exception& error) {
        // A freshly downloaded model that still fails is reported as is, with no second download.
        if (downloaded) throw;
        modelLogger().warning("Cached LS-EEND model at " + location.string() + " failed to load (" + error.what() +
                              "); downloading it again");
    }
    // The cached copy is deleted first, so the download replaces it whole instead of merging into
    // it.
    std::filesystem::remove_all(location);
    download();
    return std::make_shared<LSEENDModel>(location, computeUnits);
}

}  // namespace murmel
