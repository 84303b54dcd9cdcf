/*
 * Loads the Supertonic-3 models and hands them out under one mutex. loadIfNeeded makes sure the
 * repository is on disk, decodes tts.json when the file exists, and fills whichever model slots
 * are still empty; the accessors return a loaded model or throw notInitialized. The vector
 * estimator is either a single model loaded with the others or, for the Neural Engine option, one
 * model per bucket fetched through bucketModels_ on demand, with the mutex released during that
 * fetch. unload empties every slot and the bucket cache. An empty text-encoder slot is what tells
 * bucket loads the store has been unloaded.
 */
#include "Murmel/TTS/Supertonic3/Supertonic3ModelStore.hpp"

#include "Murmel/ModelNames.hpp"
#include "Murmel/Shared/Audio/DecimalText.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3Error.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3ResourceDownloader.hpp"
#include "Murmel/TTS/Shared/TtsCachedModelLoader.hpp"
#include "Platform/RegularFile.hpp"

#include <algorithm>
#include <chrono>

namespace murmel {
namespace {

namespace fs = std::filesystem;

// Two decimals for the load-time log line; for example 1.234 s is logged as "1.23".
std::string storeSeconds(double seconds) { return fixedDecimal(seconds, 2); }

}  // namespace

Supertonic3ModelStore::Supertonic3ModelStore(std::optional<fs::path> directory, platform::MLComputeUnits computeUnits,
                                             Supertonic3VectorEstimator vectorEstimator)
    : directory_(std::move(directory)), computeUnits_(computeUnits), veOption_(vectorEstimator) {}

// Bucket models run on the CPU alone when cpuOnly is asked, and on CPU and Neural Engine for every
// other setting.
platform::MLComputeUnits Supertonic3ModelStore::bucketUnits() const {
    return computeUnits_ == platform::MLComputeUnits::cpuOnly ? platform::MLComputeUnits::cpuOnly
                                                              : platform::MLComputeUnits::cpuAndNeuralEngine;
}

std::shared_ptr<platform::MLModel> Supertonic3ModelStore::loadModelLocked(const std::string& name,
                                                                          platform::MLComputeUnits units,
                                                                          const platform::CancellationToken& cancellation) {
    // Call only with mutex_ held and after repoDirectory_ is set; this line dereferences it.
    return loadModel(*repoDirectory_, name, units, cancellation);
}

std::shared_ptr<platform::MLModel> Supertonic3ModelStore::loadModel(const fs::path& repoDirectory, const std::string& name,
                                                                    platform::MLComputeUnits units,
                                                                    const platform::CancellationToken& cancellation) const {
    // The loader gets a step that calls ensureModels again for the same base folder and variant,
    // so it can fetch files anew when a cached folder fails to load. errorsOf maps its failures
    // onto Supertonic3Error.
    return TtsCachedModelLoader::load(
        repoDirectory, name, units, logger_,
        [&](const platform::CancellationToken& token) {
            Supertonic3ResourceDownloader::ensureModels(directory_, veOption_.downloadVariant(), {}, token);
        },
        TtsCachedModelLoader::errorsOf<Supertonic3Error>(), cancellation);
}

bool Supertonic3ModelStore::loadedLocked() const {
    // The bucketed option loads no estimator up front, so an empty estimator slot counts as loaded
    // for it.
    const bool estimatorLoaded = veOption_.kind == Supertonic3VectorEstimator::Kind::aneBucketed || vectorEstimatorModel_;
    return textEncoderModel_ && durationPredictorModel_ && vocoderModel_ && estimatorLoaded;
}

void Supertonic3ModelStore::loadIfNeeded(const platform::CancellationToken& cancellation) {
    // The lock is held across the download and every load. A concurrent caller waits here and then
    // returns at the loadedLocked check.
    std::lock_guard lock(mutex_);
    if (loadedLocked()) return;
    // Runs on every call that is not fully loaded, including one after a partial failure, and sets
    // the folder before any model loads.
    repoDirectory_ = Supertonic3ResourceDownloader::ensureModels(directory_, veOption_.downloadVariant(), {}, cancellation);
    const fs::path folder = *repoDirectory_;

    const fs::path configFile = folder / ModelNames::Supertonic3::configFile;
    std::error_code ec;
    // A missing file, or an error from exists (which then returns false), keeps config_ as it is:
    // the defaults on the first load.
    if (fs::exists(configFile, ec)) {
        try {
            config_ = Supertonic3Config::decode(platform::RegularFile::read(configFile, platform::RegularFile::unbounded, "cannot open the configuration"));
        } catch (const std::exception& error) {
            // The assignment never happened, so config_ keeps its earlier value.
            logger_.warning(std::string("Failed to decode tts.json (") + error.what() + "); using compile-time defaults");
        }
    }

    logger_.info("Loading Supertonic-3 CoreML models from " + folder.string() + "…");
    const auto start = std::chrono::steady_clock::now();
    // What an earlier call that failed part way loaded stays; the models after its failure load now.
    const auto ensure = [&](std::shared_ptr<platform::MLModel>& model, const std::string& name, platform::MLComputeUnits units) {
        if (!model) model = loadModelLocked(name, units, cancellation);
    };
    ensure(textEncoderModel_, ModelNames::Supertonic3::textEncoderFile, computeUnits_);
    ensure(durationPredictorModel_, ModelNames::Supertonic3::durationPredictorFile, computeUnits_);
    ensure(vocoderModel_, ModelNames::Supertonic3::vocoderFile, computeUnits_);
    switch (veOption_.kind) {
        case Supertonic3VectorEstimator::Kind::dynamic: {
            // The flexible-length estimator runs on CPU and GPU unless cpuOnly was asked, whatever
            // other units the caller chose.
            const auto units = computeUnits_ == platform::MLComputeUnits::cpuOnly ? platform::MLComputeUnits::cpuOnly
                                                                                 : platform::MLComputeUnits::cpuAndGPU;
            ensure(vectorEstimatorModel_,
                   ModelNames::Supertonic3::vectorEstimatorFile(std::string(rawValue(veOption_.quantization)), std::nullopt), units);
            break;
        }
        case Supertonic3VectorEstimator::Kind::fp16Dynamic:
            // The fp16 model has a fixed file name and uses the caller's units.
            ensure(vectorEstimatorModel_, ModelNames::Supertonic3::vectorEstimatorFileName, computeUnits_);
            break;
        case Supertonic3VectorEstimator::Kind::aneBucketed:
            // Nothing loads here; each bucket model loads in vectorEstimator() the first time a
            // latent needs it.
            break;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    logger_.info("Supertonic-3 models loaded in " + storeSeconds(seconds) + "s");
}

Supertonic3Config Supertonic3ModelStore::config() const {
    std::lock_guard lock(mutex_);
    return config_;
}

std::shared_ptr<platform::MLModel> Supertonic3ModelStore::requireLocked(const std::shared_ptr<platform::MLModel>& model) const {
    if (!model) throw Supertonic3Error::notInitialized();
    return model;
}

std::shared_ptr<platform::MLModel> Supertonic3ModelStore::textEncoder() const {
    std::lock_guard lock(mutex_);
    return requireLocked(textEncoderModel_);
}

std::shared_ptr<platform::MLModel> Supertonic3ModelStore::durationPredictor() const {
    std::lock_guard lock(mutex_);
    return requireLocked(durationPredictorModel_);
}

std::shared_ptr<platform::MLModel> Supertonic3ModelStore::vocoder() const {
    std::lock_guard lock(mutex_);
    return requireLocked(vocoderModel_);
}

Supertonic3ModelStore::VectorEstimatorChoice Supertonic3ModelStore::vectorEstimator(std::int64_t latentLength,
                                                                                   const platform::CancellationToken& cancellation) {
    std::unique_lock lock(mutex_);
    if (veOption_.kind != Supertonic3VectorEstimator::Kind::aneBucketed) {
        // A non-bucketed estimator pads nothing: the padded length is the latent length itself.
        return {requireLocked(vectorEstimatorModel_), latentLength};
    }
    const auto& buckets = ModelNames::Supertonic3::aneBuckets;
    // Takes the first bucket not below the length. With buckets 128, 256 and 512, a length of 300
    // picks 512 and a length of 128 picks 128.
    const auto fitting = std::find_if(buckets.begin(), buckets.end(), [latentLength](int b) { return b >= latentLength; });
    if (fitting == buckets.end()) {
        throw Supertonic3Error::inferenceFailed("vector_estimator", "latent length " + std::to_string(latentLength) +
                                                                        " exceeds largest ANE bucket " +
                                                                        std::to_string(buckets.back()) +
                                                                        "; use a dynamic VectorEstimator");
    }
    const std::int64_t bucket = *fitting;
    // After unload() (a cleanup while a synthesis runs) nothing is loaded again behind the owner's back.
    if (!repoDirectory_ || !textEncoderModel_) throw Supertonic3Error::notInitialized();
    const fs::path folder = *repoDirectory_;
    const std::string name =
        ModelNames::Supertonic3::vectorEstimatorFile(std::string(rawValue(veOption_.quantization)), static_cast<int>(bucket));
    // The bucket's load is shared by the calls that need it meanwhile; other calls on the store go on.
    lock.unlock();
    // bucketModels_ loads each bucket once and hands the result to every caller waiting for it;
    // each caller may stop waiting through its own cancellation.
    auto model = bucketModels_.get(
        bucket,
        [this, folder, name](const platform::CancellationToken& token) {
            {
                // Checked again under the lock: an unload between the unlock above and this point
                // must not be followed by a fresh load.
                std::lock_guard held(mutex_);
                if (!textEncoderModel_) throw Supertonic3Error::notInitialized();
            }
            // Loads from the folder copied while the lock was held, because the store's lock is
            // not held here.
            return loadModel(folder, name, bucketUnits(), token);
        },
        cancellation);
    // An empty result from the cache is reported as notInitialized.
    if (!model) throw Supertonic3Error::notInitialized();
    return {std::move(*model), bucket};
}

fs::path Supertonic3ModelStore::repoDir() const {
    std::lock_guard lock(mutex_);
    // Stays unset until ensureModels first succeeds in loadIfNeeded; unload does not clear it.
    if (!repoDirectory_) throw Supertonic3Error::notInitialized();
    return *repoDirectory_;
}

fs::path Supertonic3ModelStore::unicodeIndexerURL() const { return repoDir() / ModelNames::Supertonic3::unicodeIndexerFile; }

void Supertonic3ModelStore::unload() {
    // Cleared before mutex_ is taken, since a bucket load takes mutex_ inside its own step.
    bucketModels_.clear();
    std::lock_guard lock(mutex_);
    // Once the text encoder is gone, vectorEstimator and the bucket loads refuse work until
    // loadIfNeeded runs again.
    textEncoderModel_.reset();
    durationPredictorModel_.reset();
    vectorEstimatorModel_.reset();
    vocoderModel_.reset();
}

std::vector<std::int64_t> Supertonic3ModelStore::loadedBuckets() const {
    // Read straight from the bucket cache, without mutex_.
    return bucketModels_.keys();
}

}  // namespace murmel
