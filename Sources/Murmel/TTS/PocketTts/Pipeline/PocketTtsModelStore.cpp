/*
 * Loads and holds every model and table that PocketTTS needs for one language pack. A load fetches
 * the pack, then loads either the state pipeline (prefill and generate functions of one
 * multifunction model plus the Mimi decoder) or the separate conditioner, flow-LM step, flow
 * decoder and Mimi decoder. It then finds their feature names, reads the constants and checks the
 * Mimi initial state. Each load builds a Contents value without holding the lock and swaps it in
 * under mutex_. The accessors copy Contents under that lock and throw modelNotFound when a piece
 * is missing. Voices, the Mimi encoder and the speaker projection are loaded on demand and cached
 * separately from Contents.
 */
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsModelStore.hpp"

#include "Murmel/ModelNames.hpp"
#include "Murmel/Shared/Audio/DecimalText.hpp"
#include "Murmel/TTS/Shared/FiniteValues.hpp"
#include "Murmel/TTS/PocketTts/Assets/PocketTtsConstantsLoader.hpp"
#include "Murmel/TTS/PocketTts/Assets/PocketTtsResourceDownloader.hpp"
#include "Murmel/TTS/PocketTts/PocketTTSError.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsSynthesizer.hpp"
#include "Murmel/TTS/Shared/TtsCachedModelLoader.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/Net/Clock.hpp"
#include "Platform/OperatingSystem.hpp"
#include "Platform/RegularFile.hpp"

#include <chrono>
#include <cstring>
#include <iterator>

namespace murmel {

namespace fs = std::filesystem;

namespace {

// Measures elapsed time on the platform clock and formats it with two decimals, so 1.234 seconds
// prints as "1.23".
std::string storeSeconds(std::chrono::system_clock::time_point since) {
    const double seconds = std::chrono::duration<double>(platform::Clock::current()->now() - since).count();
    return fixedDecimal(seconds, 2);
}

// When `function` is set, it selects one named function of a multifunction model. With nullopt,
// the model is loaded without a function name.
std::shared_ptr<const platform::MLModel> storeLoad(const fs::path& root, const std::string& file, platform::MLComputeUnits units,
                                                   std::optional<std::string> function = std::nullopt) {
    platform::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    configuration.functionName = std::move(function);
    return platform::MLModel::load(root / file, configuration);
}

}  // namespace

// When no layer count is passed, the language's own transformer layer count is used. This count is
// the expected number of layers for key discovery and the count of fixed Neural Engine names.
PocketTtsModelStore::PocketTtsModelStore(PocketTtsLanguage language, std::optional<fs::path> directory, PocketTtsPrecision precision,
                                         PocketTtsModelPlacement placement, PocketTtsComputeUnits computeUnits,
                                         std::optional<int> transformerLayers)
    : logger_("com.murmel.tts", "PocketTtsModelStore"),
      language_(language),
      directory_(std::move(directory)),
      precision_(precision),
      placement_(placement),
      computeUnits_(computeUnits),
      transformerLayers_(transformerLayers.value_or(PocketTtsLanguages::transformerLayers(language))) {}

// Returns a copy taken under the lock, so the caller gets one consistent set of shared model
// pointers, even if a reload replaces contents_ afterwards.
PocketTtsModelStore::Contents PocketTtsModelStore::contents() const {
    std::lock_guard lock(mutex_);
    return contents_;
}

// Loads the same state file twice with different function names to get the prefill and generate
// models. The state models default to CPU and Neural Engine, and the Mimi decoder defaults to CPU
// only. Mimi keys are found right away, so a decoder with an unmatched state fails here. This
// method never touches contents_ and takes no lock.
PocketTtsModelStore::StatePipeline PocketTtsModelStore::readStatePipeline(const fs::path& languageRoot) const {
    const auto start = platform::Clock::current()->now();
    const auto stateUnits = computeUnits_.flowLM.value_or(platform::MLComputeUnits::cpuAndNeuralEngine);
    StatePipeline pipeline;
    pipeline.models.prefill = storeLoad(languageRoot, ModelNames::PocketTTS::pocketStateFile, stateUnits,
                                        ModelNames::PocketTTS::StateFunction::prefill);
    pipeline.models.generate = storeLoad(languageRoot, ModelNames::PocketTTS::pocketStateFile, stateUnits,
                                         ModelNames::PocketTTS::StateFunction::generate);
    logger_.info(std::string("Loaded ") + ModelNames::PocketTTS::pocketStateFile +
                 " (functions: prefill, generate; computeUnits=" + pocketTtsLabel(stateUnits) + ")");
    const auto mimiUnits = computeUnits_.mimiDecoder.value_or(platform::MLComputeUnits::cpuOnly);
    pipeline.mimiDecoder = storeLoad(languageRoot, ModelNames::PocketTTS::mimiDecoderFile, mimiUnits);
    pipeline.mimiKeys = PocketTtsMimiKeys::discover(*pipeline.mimiDecoder);
    logger_.info(std::string("Loaded ") + ModelNames::PocketTTS::mimiDecoderFile + " (computeUnits=" + pocketTtsLabel(mimiUnits) + ")");
    logger_.info("PocketTTS state-pipeline models loaded in " + storeSeconds(start) + "s");
    return pipeline;
}

void PocketTtsModelStore::loadStatePipeline(const fs::path& languageRoot) {
    auto pipeline = readStatePipeline(languageRoot);
    std::lock_guard lock(mutex_);
    // Only the three state-pipeline fields are replaced; the other models, keys, constants and
    // root in contents_ stay as they were.
    contents_.stateModelsStore = std::move(pipeline.models);
    contents_.mimiDecoderModel = std::move(pipeline.mimiDecoder);
    contents_.mimiDecoderKeysCache = std::move(pipeline.mimiKeys);
}

void PocketTtsModelStore::loadFromLanguageRoot(const fs::path& languageRoot) {
    logger_.info("Loading PocketTTS CoreML models (language=" + PocketTtsLanguages::rawValue(language_) +
                 ", precision=" + (precision_ == PocketTtsPrecision::fp16 ? "fp16" : "int8") + ")...");
    // Everything is built in a local value, so any throw below leaves contents_ exactly as it was.
    Contents loaded;
    loaded.languageRootDirectory = languageRoot;
    if (placement_ == PocketTtsModelPlacement::aneState) {
        // Systems below version 15.0.0 are rejected before any model loads. The error is
        // processingFailed, which the mendable rule in loadIfNeeded treats as not repairable, so
        // the pack is not fetched again because of it.
        if (platform::OperatingSystem::version() < platform::OperatingSystemVersion{15, 0, 0}) {
            throw PocketTTSError::processingFailed(
                "PocketTTS `.aneState` placement requires macOS 15+/iOS 18+ (MLState and multifunction CoreML models).");
        }
        auto pipeline = readStatePipeline(languageRoot);
        loaded.stateModelsStore = std::move(pipeline.models);
        loaded.mimiDecoderModel = std::move(pipeline.mimiDecoder);
        loaded.mimiDecoderKeysCache = std::move(pipeline.mimiKeys);
    } else {
        const bool ane = placement_ == PocketTtsModelPlacement::ane;
        // Gives a compute-unit choice for each model, derived from the placement together with any
        // explicit overrides.
        const auto units = computeUnits_.resolved(placement_);
        const auto start = platform::Clock::current()->now();
        const std::string condFile = ane ? ModelNames::PocketTTS::condPrefillAneFile : ModelNames::PocketTTS::condPrefillFile;
        const std::string stepFile = ane ? std::string(ModelNames::PocketTTS::flowlmStepAneFile) : ModelNames::PocketTTS::flowlmStepFile(precision_);
        const auto loadLogged = [&](const std::string& file, platform::MLComputeUnits unitsOfModel) {
            auto model = storeLoad(languageRoot, file, unitsOfModel);
            logger_.info("Loaded " + file + " (computeUnits=" + pocketTtsLabel(unitsOfModel) + ")");
            return model;
        };
        const auto conditioning = loadLogged(condFile, units.conditioner);
        const auto step = loadLogged(stepFile, units.flowLM);
        loaded.flowDecoderModel = loadLogged(ModelNames::PocketTTS::flowDecoderFusedFile, units.flowDecoder);
        loaded.mimiDecoderModel = loadLogged(ModelNames::PocketTTS::mimiDecoderFile, units.mimiDecoder);
        // One conditioning model serves as both the cond step and the cond prefill model.
        loaded.condStepModel = conditioning;
        loaded.condPrefillModel = conditioning;
        loaded.flowlmStepModel = step;
        using Kind = PocketTtsLayerKeys::ModelKind;
        // Neural Engine builds use fixed output names. The other builds read the names from the
        // model descriptions, expecting transformerLayers_ layers, and use "cond_prefill" and
        // "flowlm_step" only as labels in error messages.
        if (ane) {
            loaded.condLayerKeys = PocketTtsLayerKeys::aneKeys(transformerLayers_, Kind::conditioner);
            loaded.flowlmLayerKeys = PocketTtsLayerKeys::aneKeys(transformerLayers_, Kind::flowLM);
        } else {
            loaded.condLayerKeys = PocketTtsLayerKeys::discover(*conditioning, Kind::conditioner, transformerLayers_, "cond_prefill");
            loaded.flowlmLayerKeys = PocketTtsLayerKeys::discover(*step, Kind::flowLM, transformerLayers_, "flowlm_step");
        }
        loaded.condPrefillLayerKeys = loaded.condLayerKeys;
        loaded.mimiDecoderKeysCache = PocketTtsMimiKeys::discover(*loaded.mimiDecoderModel);
        logger_.info("All PocketTTS models loaded in " + storeSeconds(start) + "s");
    }
    // The constants are loaded for both placements, after the models, so a model failure throws
    // before any table is read.
    loaded.constantsBundle = std::make_shared<const PocketTtsConstantsBundle>(PocketTtsConstantsLoader::load(languageRoot));
    // The Mimi decoder's initial state is read by every request: a damaged file fails the load, where it
    // can be mended with the pack's other files, rather than every request after it.
    PocketTtsSynthesizer::loadMimiInitialState(languageRoot, *loaded.mimiDecoderKeysCache);
    logger_.info("PocketTTS constants loaded");
    // The whole Contents is replaced at once, so a snapshot never mixes parts of the old load with
    // parts of the new one.
    std::lock_guard lock(mutex_);
    contents_ = std::move(loaded);
}

// Returns a cached voice without fetching anything. Otherwise it needs the language root that
// loadIfNeeded stores, and throws modelNotFound before the first load has set it.
PocketTtsVoiceData PocketTtsModelStore::voiceData(const std::string& name, const platform::CancellationToken& cancellation) {
    fs::path root;
    {
        std::lock_guard lock(mutex_);
        if (const auto cached = voiceCache_.find(name); cached != voiceCache_.end()) return cached->second;
        if (!contents_.languageRootDirectory) throw PocketTTSError::modelNotFound("PocketTTS repository not loaded");
        root = *contents_.languageRootDirectory;
    }
    // Fetched without the lock, so other calls on the store go on meanwhile.
    auto voice = PocketTtsResourceDownloader::ensureVoice(name, language_, root, cancellation);
    // The fetched voice is stored under its name, so later calls for the same name return it
    // without calling the downloader.
    std::lock_guard lock(mutex_);
    voiceCache_[name] = voice;
    return voice;
}

// Must be called with mutex_ held. Constants, the Mimi decoder and its keys are always required.
// After that, aneState needs only the state models, while other placements need all four step
// models and all three layer-key sets.
bool PocketTtsModelStore::isLoadedLocked() const {
    const auto& c = contents_;
    if (!c.constantsBundle || !c.mimiDecoderModel || !c.mimiDecoderKeysCache) return false;
    if (placement_ == PocketTtsModelPlacement::aneState) return c.stateModelsStore.has_value();
    return c.condStepModel && c.condPrefillModel && c.flowlmStepModel && c.flowDecoderModel && c.condLayerKeys &&
           c.condPrefillLayerKeys && c.flowlmLayerKeys;
}

void PocketTtsModelStore::loadIfNeeded(const platform::CancellationToken& cancellation) {
    {
        std::lock_guard lock(mutex_);
        // Fast path: a store that is already loaded returns without touching loading_.
        if (isLoadedLocked()) return;
    }
    // The isRunning check only decides whether this debug message is written.
    if (loading_.isRunning()) logger_.debug("Waiting for the PocketTTS load in progress");
    loading_.run(
        [this](const platform::CancellationToken& token) {
            {
                std::lock_guard lock(mutex_);
                // Checked again inside the run, because a load may have finished between the
                // fast-path check and this point.
                if (isLoadedLocked()) return;
            }
            const auto fetch = [this](const platform::CancellationToken& again) {
                return PocketTtsResourceDownloader::ensureModels(language_, directory_, precision_, placement_, {}, again);
            };
            // The root is stored before the models load, so voiceData and repoDir can use it even
            // if the model load below fails.
            const auto root = fetch(token);
            {
                std::lock_guard lock(mutex_);
                contents_.languageRootDirectory = root;
            }
            // The pack's models and tables are mended together as TtsCachedModelLoader mends cached files; a
            // system without model state is no fault of theirs.
            // A folder's entries are mended one by one: the folder itself (with voices and tables it does
            // not need) stays.
            const auto required = PocketTtsResourceDownloader::requiredFiles(precision_, placement_);
            std::vector<std::string> files;
            for (const auto& name : required) {
                // Keeps only the leaf entries. With required = {"a.mlmodelc", "a.mlmodelc/x",
                // "b.bin"}, looking up "a.mlmodelc/" finds "a.mlmodelc/x", so the folder entry is
                // dropped while "a.mlmodelc/x" and "b.bin" stay.
                const auto inside = required.lower_bound(name + "/");
                if (inside == required.end() || inside->rfind(name + "/", 0) != 0) files.push_back(name);
            }
            // The Mimi decoder's initial state, in packs that have one, is mended with them.
            const std::string initialState = std::string(ModelNames::PocketTTS::constantsBinDir) + "/mimi_init_state";
            std::error_code ec;
            // The error code is ignored, so a status error counts the same as a missing folder,
            // and the initial state is then not added.
            if (fs::is_directory(root / initialState, ec)) files.push_back(initialState);
            TtsCachedModelLoader::Options options;
            // A PocketTTSError with code processingFailed is treated as not repairable. Any other
            // PocketTTSError and any other exception are treated as repairable.
            options.mendable = [](std::exception_ptr failure) {
                try {
                    std::rethrow_exception(failure);
                } catch (const PocketTTSError& error) {
                    return error.code() != PocketTTSError::Code::processingFailed;
                } catch (...) {
                    return true;
                }
            };
            // Given the root and the leaf files, the cached-model loader runs loadFromLanguageRoot
            // and, on a failure it counts as mendable, calls fetch again with its own token.
            TtsCachedModelLoader::loadRepairing({root, files}, logger_,
                                                [&] { loadFromLanguageRoot(root); },
                                                [&](const platform::CancellationToken& again) { fetch(again); }, token, options);
        },
        cancellation);
}

namespace {

// Returns a copy of the value, or throws modelNotFound with `message` when the value is absent.
template <class T>
T storeRequire(const std::optional<T>& value, const char* message) {
    if (!value) throw PocketTTSError::modelNotFound(message);
    return *value;
}

PocketTtsModelStore::Model storeRequireModel(const PocketTtsModelStore::Model& model, const char* message) {
    if (!model) throw PocketTTSError::modelNotFound(message);
    return model;
}

}  // namespace

// Each accessor takes its own snapshot, so two calls in a row can see different loads if a reload
// happens between them.
PocketTtsStateModels PocketTtsModelStore::stateModels() const {
    return storeRequire(contents().stateModelsStore, "PocketTTS state models not loaded");
}
PocketTtsModelStore::Model PocketTtsModelStore::condStep() const {
    return storeRequireModel(contents().condStepModel, "PocketTTS cond_step model not loaded");
}
PocketTtsModelStore::Model PocketTtsModelStore::condPrefill() const {
    return storeRequireModel(contents().condPrefillModel, "PocketTTS cond_prefill model not loaded");
}
// Unlike condPrefill, this never throws; a store that is not loaded simply reports false.
bool PocketTtsModelStore::hasCondPrefill() const { return contents().condPrefillModel != nullptr; }
std::optional<PocketTtsLayerKeys> PocketTtsModelStore::condPrefillStepLayerKeys() const { return contents().condPrefillLayerKeys; }
PocketTtsModelStore::Model PocketTtsModelStore::flowlmStep() const {
    return storeRequireModel(contents().flowlmStepModel, "PocketTTS flowlm_step model not loaded");
}
PocketTtsModelStore::Model PocketTtsModelStore::flowDecoder() const {
    return storeRequireModel(contents().flowDecoderModel, "PocketTTS flow_decoder model not loaded");
}
PocketTtsModelStore::Model PocketTtsModelStore::mimiDecoder() const {
    return storeRequireModel(contents().mimiDecoderModel, "PocketTTS mimi_decoder model not loaded");
}
// Copies the bundle out by value, so the caller keeps its tables even after a reload replaces the
// shared pointer.
PocketTtsConstantsBundle PocketTtsModelStore::constants() const {
    const auto bundle = contents().constantsBundle;
    if (!bundle) throw PocketTTSError::modelNotFound("PocketTTS constants not loaded");
    return *bundle;
}
PocketTtsLayerKeys PocketTtsModelStore::condStepLayerKeys() const {
    return storeRequire(contents().condLayerKeys, "PocketTTS cond_step layer keys not discovered");
}
PocketTtsLayerKeys PocketTtsModelStore::flowLMStepLayerKeys() const {
    return storeRequire(contents().flowlmLayerKeys, "PocketTTS flowlm_step layer keys not discovered");
}
PocketTtsMimiKeys PocketTtsModelStore::mimiDecoderKeys() const {
    return storeRequire(contents().mimiDecoderKeysCache, "PocketTTS mimi_decoder keys not discovered");
}
fs::path PocketTtsModelStore::repoDir() const {
    return storeRequire(contents().languageRootDirectory, "PocketTTS repository not loaded");
}

// ---- Voice cloning

void PocketTtsModelStore::loadMimiEncoderIfNeeded(const platform::CancellationToken& cancellation) {
    // encoderMutex_ makes encoder loads run one at a time. mutex_ is held only while the fields
    // are read or written, so the other accessors are not blocked during the slow load.
    std::lock_guard loading(encoderMutex_);
    {
        std::lock_guard lock(mutex_);
        if (mimiEncoderModel_) return;
    }
    // Defaults to CPU and GPU when no compute units are set for the encoder.
    const auto units = computeUnits_.mimiEncoder.value_or(platform::MLComputeUnits::cpuAndGPU);
    const auto loadEncoder = [&](const fs::path& location, bool packLocal) {
        const auto start = platform::Clock::current()->now();
        platform::MLModelConfiguration configuration;
        configuration.computeUnits = units;
        Model model = platform::MLModel::load(location, configuration);
        {
            std::lock_guard lock(mutex_);
            mimiEncoderModel_ = std::move(model);
            mimiEncoderIsPackLocal_ = packLocal;
        }
        logger_.info("Mimi encoder loaded in " + storeSeconds(start) + "s");
    };
    // Packs other than the two English ones try their own encoder first. When the downloader
    // returns nothing, the code falls through to the shared encoder.
    if (language_ != PocketTtsLanguage::english && language_ != PocketTtsLanguage::english2026Apr) {
        if (const auto local = PocketTtsResourceDownloader::ensurePackMimiEncoder(language_, directory_, cancellation)) {
            logger_.info("Loading pack-local Mimi encoder (" + PocketTtsLanguages::rawValue(language_) + ")...");
            loadEncoder(*local, true);
            return;
        }
    }
    const auto shared = PocketTtsResourceDownloader::ensureMimiEncoder(directory_, cancellation);
    logger_.info("Loading Mimi encoder for voice cloning...");
    loadEncoder(shared, false);
}

PocketTtsModelStore::Model PocketTtsModelStore::mimiEncoder() const {
    std::lock_guard lock(mutex_);
    // This is the only check for an unloaded encoder; cloneVoice reaches it through this accessor.
    if (!mimiEncoderModel_) throw PocketTTSError::modelNotFound("Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");
    return mimiEncoderModel_;
}

bool PocketTtsModelStore::mimiEncoderIsPackLocal() const {
    std::lock_guard lock(mutex_);
    return mimiEncoderIsPackLocal_;
}

// Checks only the disk, not any loaded model: it looks for the pack-local v3 encoder in the
// language root, or for the shared encoder two folders above it. A status error counts as absent.
bool PocketTtsModelStore::isMimiEncoderAvailable() const {
    const auto root = contents().languageRootDirectory;
    if (!root) return false;
    std::error_code ec;
    if (fs::exists(*root / ModelNames::PocketTTS::mimiEncoderV3File, ec)) return true;
    return fs::exists(root->parent_path().parent_path() / ModelNames::PocketTTS::mimiEncoderFile, ec);
}

// Returns nullopt on any open or read failure, a wrong size, a short read, or non-finite values.
// Only a file of exactly expectedCount * 4 bytes is decoded.
std::optional<std::vector<float>> PocketTtsModelStore::loadFloatBin(const fs::path& url, std::int64_t expectedCount) const {
    // Opened once and never waited on: anything but a regular file in its place is ignored at once.
    std::optional<platform::RegularFile> in;
    std::uintmax_t size = 0;
    try {
        in.emplace(platform::RegularFile::openForReading(url));
        size = in->size();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // The size is known before a byte is read: a file of another size is ignored at no cost.
    if (size != static_cast<std::uintmax_t>(expectedCount) * 4) {
        logger_.warning("PocketTTS projection file " + url.filename().string() + " has " + std::to_string(size) +
                        " bytes, expected " + std::to_string(expectedCount * 4) + "; ignoring.");
        return std::nullopt;
    }
    std::string bytes;
    try {
        bytes = in->readUpTo(size);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (bytes.size() != size) return std::nullopt;
    std::vector<float> values(static_cast<std::size_t>(expectedCount));
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint32_t bits = 0;
        // Builds each value from little-endian bytes, whatever the host byte order. The bytes 00
        // 00 80 3F give 0x3F800000, which is 1.0f.
        for (int b = 0; b < 4; ++b) bits |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i * 4 + b])) << (8 * b);
        std::memcpy(&values[i], &bits, sizeof bits);
    }
    // Rejects a file containing any value that FiniteValues flags, and logs the reason it gives.
    if (const auto fault = FiniteValues::valuesFault(values)) {
        logger_.warning("PocketTTS projection file " + url.filename().string() + " " + *fault + "; ignoring.");
        return std::nullopt;
    }
    return values;
}

// A projection that is found is cached for good. Failures are not cached, so each later call reads
// the files again. Two files of 32768 floats are needed: the pseudo-inverse at the repo root, two
// folders above the language root, and the target weights in the pack's constants folder.
std::optional<PocketTtsVoiceCloner::SpeakerProjection> PocketTtsModelStore::loadSpeakerProjection() {
    std::optional<fs::path> root;
    {
        std::lock_guard lock(mutex_);
        if (speakerProjectionCache_) return speakerProjectionCache_;
        root = contents_.languageRootDirectory;
    }
    if (!root) return std::nullopt;
    constexpr std::int64_t count = 32768;
    const fs::path repoRoot = root->parent_path().parent_path();
    std::optional<PocketTtsVoiceCloner::SpeakerProjection> projection;
    if (auto pinv = loadFloatBin(repoRoot / ModelNames::PocketTTS::encoderRecoverPinvFile, count)) {
        if (auto target = loadFloatBin(*root / ModelNames::PocketTTS::constantsBinDir / ModelNames::PocketTTS::speakerProjWeightFile, count)) {
            projection = PocketTtsVoiceCloner::SpeakerProjection{std::move(*pinv), std::move(*target)};
        }
    }
    if (projection) {
        std::lock_guard lock(mutex_);
        speakerProjectionCache_ = projection;
        return projection;
    }
    const std::string raw = PocketTtsLanguages::rawValue(language_);
    // The english2026Apr pack returns nothing without a warning.
    if (language_ == PocketTtsLanguage::english2026Apr) return std::nullopt;
    // Non-reprojection packs get a warning about the missing pack-local encoder. Reprojection
    // packs get a warning naming the two missing projection files.
    if (!PocketTtsResourceDownloader::isReprojectionPack(language_)) {
        logger_.warning("PocketTTS live voice cloning for the " + raw + " (6-layer) pack requires the pack-local "
                        "mimi_encoderv3.mlmodelc, which is unavailable — the shared-encoder fallback produces garbled/truncated "
                        "output for this pack. Retry once the encoder can be downloaded, or use the 24-layer variant (" + raw + "_24l).");
    } else {
        logger_.warning("PocketTTS speaker projection assets missing for " + raw +
                        " (need encoder_recover_pinv.bin at repo root and speaker_proj_weight.bin in constants_bin). Live voice "
                        "cloning will not place the voice correctly until they are available.");
    }
    return std::nullopt;
}

// A pack-local encoder needs no projection. Without one, a pack that is neither english2026Apr nor
// a reprojection pack throws processingFailed. In every other case nullopt means the voice is
// cloned without a projection.
std::optional<PocketTtsVoiceCloner::SpeakerProjection> PocketTtsModelStore::projectionForCloning() {
    if (mimiEncoderIsPackLocal()) return std::nullopt;
    auto projection = loadSpeakerProjection();
    // The 6-layer packs other than English cannot use the shared encoder's frames as they come: a voice
    // cloned that way speaks garbled, so the caller hears why instead of getting it.
    if (!projection && language_ != PocketTtsLanguage::english2026Apr && !PocketTtsResourceDownloader::isReprojectionPack(language_)) {
        const std::string raw = PocketTtsLanguages::rawValue(language_);
        throw PocketTTSError::processingFailed("PocketTTS voice cloning for the " + raw +
                                               " pack needs its own mimi_encoderv3.mlmodelc, which could not be had; the shared "
                                               "encoder would give a garbled voice. Retry once the encoder can be downloaded, or use "
                                               "the 24-layer variant (" + raw + "_24l).");
    }
    return projection;
}

// Requires loadMimiEncoderIfNeeded first. The encoder is fetched before the projection, so an
// unloaded encoder throws modelNotFound before any projection file is read.
PocketTtsVoiceData PocketTtsModelStore::cloneVoice(const fs::path& audioFile) {
    const auto encoder = mimiEncoder();
    const auto projection = projectionForCloning();
    return PocketTtsVoiceCloner::cloneVoice(PocketTtsVoiceCloner::loadAudio(audioFile), *encoder, projection);
}

// Follows the same encoder and projection path as the file overload, but takes samples that are
// already decoded.
PocketTtsVoiceData PocketTtsModelStore::cloneVoice(const std::vector<float>& samples) {
    const auto encoder = mimiEncoder();
    const auto projection = projectionForCloning();
    return PocketTtsVoiceCloner::cloneVoice(samples, *encoder, projection);
}

}  // namespace murmel
