/*
 * Implements the store. loadIfNeeded has LuxTtsResourceDownloader make the variant's files
 * present, loads the text encoder and flow-matching decoder through TtsCachedModelLoader, and
 * parses the token table with a repairing load. It publishes all three under mutex_ only after
 * every one has succeeded. The accessors copy the pointers or the tokenizer out under that lock,
 * and throw notInitialized while nothing is published. Vocoders load per bucket through
 * vocoderModels_ and take mutex_ only to read the repository folder, so a vocoder load never holds
 * it. Every repair path calls refetch, which reruns ensureModels for the same directory and
 * variant.
 */
#include "Murmel/TTS/LuxTts/LuxTtsModelStore.hpp"

#include <chrono>

#include "Murmel/ModelNames.hpp"
#include "Murmel/Shared/Audio/DecimalText.hpp"
#include "Murmel/TTS/LuxTts/LuxTtsError.hpp"
#include "Murmel/TTS/LuxTts/LuxTtsResourceDownloader.hpp"
#include "Murmel/Shared/Download/DownloadError.hpp"
#include "Murmel/TTS/Shared/TtsCachedModelLoader.hpp"
#include "Platform/Text/UTF8.hpp"

namespace murmel {

namespace fs = std::filesystem;

LuxTtsModelStore::LuxTtsModelStore(std::optional<fs::path> directory, std::string variant,
                                   std::optional<platform::MLComputeUnits> computeUnitsOverride)
    : directory_(std::move(directory)), variant_(std::move(variant)), computeUnitsOverride_(computeUnitsOverride) {}

platform::MLComputeUnits LuxTtsModelStore::mainUnits() const {
    // An override wins for every model. Otherwise the ane variant runs the encoder and decoder on
    // CPU and Neural Engine, and any other variant string runs them on CPU and GPU.
    if (computeUnitsOverride_) return *computeUnitsOverride_;
    return variant_ == ModelNames::LuxTts::aneVariant ? platform::MLComputeUnits::cpuAndNeuralEngine
                                                       : platform::MLComputeUnits::cpuAndGPU;
}

platform::MLComputeUnits LuxTtsModelStore::vocoderUnits() const {
    // Vocoders ignore the variant: CPU and GPU unless an override is set.
    return computeUnitsOverride_.value_or(platform::MLComputeUnits::cpuAndGPU);
}

void LuxTtsModelStore::refetch(const platform::CancellationToken& cancellation) const {
    // Passes an empty progress handler, so a repair's download reports no progress; the returned
    // folder is dropped because callers already hold it.
    LuxTtsResourceDownloader::ensureModels(directory_, variant_, {}, cancellation);
}

std::shared_ptr<platform::MLModel> LuxTtsModelStore::loadModel(const fs::path& repoDirectory, const std::string& name,
                                                               platform::MLComputeUnits units,
                                                               const platform::CancellationToken& cancellation) const {
    // The refetch lambda is how TtsCachedModelLoader mends a cached model that does not load. It
    // captures this, so the store must outlive the load.
    return TtsCachedModelLoader::load(
        repoDirectory, name, units, logger_, [this](const platform::CancellationToken& token) { refetch(token); },
        TtsCachedModelLoader::errorsOf<LuxTtsError>(), cancellation);
}

void LuxTtsModelStore::loadIfNeeded(ProgressHandler progressHandler, const platform::CancellationToken& cancellation) {
    // The lock is held for the whole load, download included. A second caller blocks until the
    // first finishes, then returns at the early check below.
    std::lock_guard lock(mutex_);
    // Set only once everything has loaded: a load that failed leaves the store as it was, and the next
    // call tries again.
    if (textEncoderModel_) return;
    const fs::path folder = LuxTtsResourceDownloader::ensureModels(directory_, variant_, std::move(progressHandler), cancellation);
    logger_.info("Loading LuxTTS CoreML models (" + variant_ + "/) from " + platform::utf8::printable(folder.string()) +
                 "\u2026");
    const auto start = std::chrono::steady_clock::now();
    // Loaded into locals, not members. If the decoder or the tokenizer throws, the models already
    // loaded go with the locals and the store stays unloaded.
    auto textEncoder = loadModel(folder, ModelNames::LuxTts::textEncoderFile(variant_), mainUnits(), cancellation);
    auto fmDecoder = loadModel(folder, ModelNames::LuxTts::fmDecoderFile(variant_), mainUnits(), cancellation);
    // A token table that does not parse is mended as a model is.
    const fs::path tokens = folder / ModelNames::LuxTts::tokensFile;
    TtsCachedModelLoader::Options options;
    // The tokenizer's own failure, once: it names the engine and the fault already.
    options.unmended = [](std::exception_ptr loadFailure, const std::string& note) {
        // Starts from the generic description of the failure. When the failure is itself a
        // tokenizerFailed LuxTtsError, its own text replaces that description, so the message is
        // not wrapped twice; the loader's note follows after a semicolon.
        std::string fault = describeException(loadFailure);
        try {
            std::rethrow_exception(loadFailure);
        } catch (const LuxTtsError& error) {
            if (error.code() == LuxTtsError::Code::tokenizerFailed) fault = error.text();
        } catch (...) {
        }
        return std::make_exception_ptr(LuxTtsError::tokenizerFailed(fault + "; " + note));
    };
    // The repairable set is the folder plus the token file. The factory captures tokens by
    // reference and runs within this call.
    auto tokenizer = TtsCachedModelLoader::loadRepairing(
        {folder, {ModelNames::LuxTts::tokensFile}}, logger_, [&] { return LuxTtsTokenizer(tokens); },
        [this](const platform::CancellationToken& token) { refetch(token); }, cancellation, options);
    repoDirectory_ = folder;
    fmDecoderModel_ = std::move(fmDecoder);
    loadedTokenizer_ = std::move(tokenizer);
    // Assigned last because this is the field the early return tests.
    textEncoderModel_ = std::move(textEncoder);
    // Time of download and load together, printed with two decimals.
    const std::string seconds = fixedDecimal(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2);
    logger_.info("LuxTTS models loaded in " + seconds + "s");
}

std::shared_ptr<platform::MLModel> LuxTtsModelStore::textEncoder() const {
    std::lock_guard lock(mutex_);
    if (!textEncoderModel_) throw LuxTtsError::notInitialized();
    return textEncoderModel_;
}

std::shared_ptr<platform::MLModel> LuxTtsModelStore::fmDecoder() const {
    std::lock_guard lock(mutex_);
    if (!fmDecoderModel_) throw LuxTtsError::notInitialized();
    return fmDecoderModel_;
}

LuxTtsTokenizer LuxTtsModelStore::tokenizer() const {
    std::lock_guard lock(mutex_);
    if (!loadedTokenizer_) throw LuxTtsError::notInitialized();
    // Returns a copy, so a caller can keep using it after unload().
    return *loadedTokenizer_;
}

std::optional<LuxTtsTokenizer> LuxTtsModelStore::loadedTokenizer() const {
    std::lock_guard lock(mutex_);
    return loadedTokenizer_;
}

std::shared_ptr<platform::MLModel> LuxTtsModelStore::vocoder(std::int64_t bucket, const platform::CancellationToken& cancellation) {
    // Fast path without mutex_: a bucket that is already loaded comes straight from
    // vocoderModels_.
    if (auto found = vocoderModels_.find(bucket)) return std::move(*found);
    fs::path folder;
    {
        std::lock_guard lock(mutex_);
        // repoDirectory_ is set by loadIfNeeded and unload() does not clear it, so vocoders can
        // still load after unload().
        if (!repoDirectory_) throw LuxTtsError::notInitialized();
        folder = *repoDirectory_;
    }
    // Only 282 selects the smaller vocoder; every other bucket, including zero or negative ones,
    // gets the 555 file.
    const std::string name = bucket == 282 ? ModelNames::LuxTts::vocoder282File : ModelNames::LuxTts::vocoder555File;
    // folder and name are captured by value, since callers waiting for the same bucket share this
    // load.
    auto model = vocoderModels_.get(
        bucket, [this, folder, name](const platform::CancellationToken& token) { return loadModel(folder, name, vocoderUnits(), token); },
        cancellation);
    // An empty result from the shared load is reported as notInitialized.
    if (!model) throw LuxTtsError::notInitialized();
    return std::move(*model);
}

void LuxTtsModelStore::unload() {
    // Cleared before mutex_ is taken, in keeping with vocoder(), which never holds mutex_ while it
    // uses the map.
    vocoderModels_.clear();
    std::lock_guard lock(mutex_);
    textEncoderModel_.reset();
    fmDecoderModel_.reset();
    loadedTokenizer_.reset();
}

}  // namespace murmel
