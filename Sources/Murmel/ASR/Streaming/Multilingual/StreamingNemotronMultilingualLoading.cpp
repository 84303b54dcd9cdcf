// Loading the multilingual recogniser: a model folder (compiled models, or packages compiled once),
// shared model sets adopted by several recognisers, the warm-up, the vocabulary bias's models, and the
// download of language and chunk-length variants.
#include "Murmel/ASR/Streaming/EncoderCacheManager.hpp"
#include "Murmel/ASR/Streaming/Multilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "Murmel/Shared/ASRError.hpp"
#include "Murmel/Shared/Download/DownloadConfig.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/Shared/MLModelConfigurationUtils.hpp"
#include "Platform/Environment.hpp"
#include "Platform/JSONText.hpp"
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Platform/ML/MLFeatureValue.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace murmel {
namespace {

namespace fs = std::filesystem;
using Manager = StreamingNemotronMultilingualAsrManager;

// The decoder input and batched-joint widths are fixed by the models' contract.
constexpr std::int64_t kLoadedJointWidth = 640;

// Each model is looked up under two names: a compiled folder, tried first, and a package that must
// be compiled before loading.
struct ModelFile {
    const char* compiled;
    const char* package;
};
constexpr ModelFile kEncoder{"encoder.mlmodelc", "encoder.mlpackage"};
constexpr ModelFile kDecoder{"decoder.mlmodelc", "decoder.mlpackage"};
constexpr ModelFile kJoint{"joint.mlmodelc", "joint.mlpackage"};
constexpr ModelFile kDecoderJointArgmax{"decoder_joint_argmax.mlmodelc", "decoder_joint_argmax.mlpackage"};
constexpr ModelFile kDecoderJointNoEncProj{"decoder_joint_noencproj.mlmodelc", "decoder_joint_noencproj.mlpackage"};
constexpr ModelFile kDecoderJoint{"decoder_joint.mlmodelc", "decoder_joint.mlpackage"};
constexpr ModelFile kJointBatched{"joint_noencproj_batched.mlmodelc", "joint_noencproj_batched.mlpackage"};

std::string loadingLowerASCII(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Only an explicit "0", "false" or "no", in any case, disables speculation. An unset or empty
// variable leaves it on by default.
bool smartSpeculationDisabled(const std::optional<std::string>& value) {
    if (!value) return false;
    const auto lower = loadingLowerASCII(*value);
    return lower == "0" || lower == "false" || lower == "no";
}

// The compiled model of `file` in `folder`: the compiled folder itself, or the package compiled and kept
// beside it (`keepCompiled`) or in a temporary place (which loadLocated removes). Nothing when neither exists.
std::optional<fs::path> locate(const fs::path& folder, const ModelFile& file, bool keepCompiled, const AppLogger& logger) {
    const fs::path compiled = folder / file.compiled;
    // An existing compiled folder wins even when a package sits beside it. The package is then
    // never compiled again.
    if (fs::exists(compiled)) return compiled;
    const fs::path package = folder / file.package;
    if (!fs::exists(package)) return std::nullopt;
    if (keepCompiled) logger.info(std::string("Compiling ") + file.package + " to .mlmodelc (first run only)...");
    // Compiling writes to a temporary location. Without `keepCompiled` the caller loads from
    // there, and `loadLocated` removes that temporary folder afterwards.
    const fs::path temporary = platform::MLModel::compileModel(package);
    if (!keepCompiled) return temporary;
    const fs::path staging = folder / (std::string(file.compiled) + ".staging");
    try {
        // A compiled folder can appear here only if one was created after the check above. It is
        // removed so the rename has a free target.
        if (fs::exists(compiled)) fs::remove_all(compiled);
        std::error_code moved;
        // The `error_code` overload turns a failed rename, typically across file systems, into the
        // copy fallback below instead of an exception.
        fs::rename(temporary, compiled, moved);
        if (moved) {
            // The temporary folder is often on another file system: copy beside the package, then move
            // the complete copy into place, so a half-copied model is never taken for a compiled one.
            fs::remove_all(staging);
            fs::copy(temporary, staging, fs::copy_options::recursive);
            fs::rename(staging, compiled);
        }
        std::error_code ignored;
        // The folder holding the temporary compiled model is removed after its contents have moved
        // or been copied. A failure to remove it is ignored.
        fs::remove_all(temporary.parent_path(), ignored);
        return compiled;
    } catch (const std::exception& error) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        logger.warning(std::string("Could not cache compiled model next to .mlpackage (") + error.what() + "); using temp path.");
        // On any failure the temporary path is returned. Because it differs from `folder /
        // compiled`, `loadLocated` deletes its parent folder once the model is loaded.
        return temporary;
    }
}

// Loads what locate() found for `file` in `folder`; a compiled copy it left in a temporary folder is
// removed again once loaded (a loaded model keeps what it read), whether the load succeeds or not.
std::shared_ptr<platform::MLModel> loadLocated(const fs::path& folder, const ModelFile& file, const fs::path& path,
                                               const platform::MLModelConfiguration& configuration) {
    // The destructor runs after `load` returns or throws, so the temporary folder is removed in
    // both cases. An empty path means the model was found in place and nothing is removed.
    struct RemovedAfterwards {
        fs::path temporaryFolder;
        ~RemovedAfterwards() {
            std::error_code ignored;
            if (!temporaryFolder.empty()) fs::remove_all(temporaryFolder, ignored);
        }
    } cleanup{path == folder / file.compiled ? fs::path() : path.parent_path()};
    return platform::MLModel::load(path, configuration);
}

// K of a batched joint: dimension 1 of its "encoder_proj" input, when fixed and at least 1.
std::optional<std::int64_t> batchSize(const platform::MLModel& batched) {
    const auto& inputs = batched.modelDescription().inputDescriptionsByName;
    const auto found = inputs.find("encoder_proj");
    if (found == inputs.end() || !found->second.multiArrayConstraint) return std::nullopt;
    const auto& shape = found->second.multiArrayConstraint->shape;
    if (shape.size() < 2 || shape[1] < 1) return std::nullopt;
    return shape[1];
}

// Reads and checks "metadata.json". The caller's suffix is appended to the not-found message, and
// a geometry problem is thrown instead of returned.
NemotronMultilingualStreamingConfig readConfig(const fs::path& folder, const std::string& missingSuffix) {
    const fs::path metadata = folder / "metadata.json";
    if (!fs::exists(metadata)) throw ASRError::processingFailed("metadata.json not found at " + metadata.string() + missingSuffix);
    auto config = NemotronMultilingualStreamingConfig::fromFile(metadata);
    if (const auto problem = config.geometryProblem(); !problem.empty()) {
        throw ASRError::processingFailed("Invalid multilingual metadata.json geometry: " + problem);
    }
    return config;
}

}  // namespace

// ---------------------------------------------------------------- a folder into this manager

void Manager::clearModelsLocked() {
    // Every model, option set, buffer and the bias are dropped. Code running after a failed load
    // therefore finds nulls rather than a mix of two folders.
    melExtractor_.reset();
    prefetchMelExtractor_.reset();
    encoder_.reset();
    decoder_.reset();
    joint_.reset();
    decoderJoint_.reset();
    decoderJointArgmax_.reset();
    decoderJointNoEncProj_.reset();
    jointNoEncProjBatched_.reset();
    encoderIsStateful_ = false;
    encoderPredictionOptions_.reset();
    decoderPredictionOptions_.reset();
    jointPredictionOptions_.reset();
    decoderJointPredictionOptions_.reset();
    decoderJointArgmaxPredictionOptions_.reset();
    decoderJointNoEncProjPredictionOptions_.reset();
    jointNoEncProjBatchedPredictionOptions_.reset();
    encoderStepBuf_.reset();
    encoderProjStepBuf_.reset();
    encProjBatchReusable_.reset();
    tokenInputBuf_.reset();
    tokenLenBuf_.reset();
    vocabularyBias_.reset();
    // The stream is reset to default, and its last token is then set to the blank of the `config_`
    // still held, since `config_` itself is not cleared here.
    stream_ = {};
    {
        // The tokenizer, last token and K are changed under `stateMutex_`, as `adoptModelsLocked`
        // does when setting them. K returns to 8, the value used when no batched joint gives a
        // size.
        Lock state(stateMutex_);
        stream_.lastToken = static_cast<std::int32_t>(config_.blankIdx);
        tokenizer_.reset();
        jointNoEncProjBatchedK_ = 8;
    }
}

// `operationMutex_` serialises this with the other public operations. The folder is recorded
// before loading so `loadLogitsStepDecoderForVocabulary` can later fetch `decoder_joint` from it.
void Manager::loadModels(const fs::path& from) {
    Lock operation(operationMutex_);
    logger_.info("Loading Nemotron multilingual CoreML models from " + from.string() + "...");
    modelDirectory_ = from;
    // Nothing of an earlier load survives: another folder's decoder, vocabulary or encoder state would
    // decode this folder's encoder output.
    clearModelsLocked();
    auto config = readConfig(from, ". The multilingual variant requires it for prompt_dictionary and lang_tag_token_ids.");
    logger_.info("Loaded multilingual config: " + std::to_string(config.chunkMs) + "ms chunks, vocab=" +
                 std::to_string(config.vocabSize) + ", " + std::to_string(config.numPrompts) + " prompts, default=" +
                 std::to_string(config.defaultPromptId));
    const auto base = mlConfiguration();
    SharedNemotronMultilingualModels models;
    models.config = config;
    models.mlConfiguration = base;
    // Loads an optional model. A package is compiled and cached beside itself, and a missing model
    // yields null rather than an error.
    const auto load = [&](const ModelFile& file, const platform::MLModelConfiguration& configuration) -> Model {
        const auto path = locate(from, file, true, logger_);
        return path ? loadLocated(from, file, *path, configuration) : nullptr;
    };
    try {
        // Only the encoder is mandatory here; every decoder variant below may be absent.
        const auto encoderPath = locate(from, kEncoder, true, logger_);
        if (!encoderPath) {
            throw ASRError::processingFailed(std::string("Could not find ") + kEncoder.compiled + " or " + kEncoder.package +
                                             " in " + from.string());
        }
        // The encoder, decoder, joint, argmax and batched models each honour their own
        // `MURMEL_*_CU` override. The `noencproj` and `decoder_joint` models use the base
        // configuration.
        models.encoder = loadLocated(from, kEncoder, *encoderPath, computeUnitOverride("MURMEL_ENCODER_CU", base, logger_));
        // An encoder that declares state descriptions is treated as stateful.
        models.encoderIsStateful = !models.encoder->modelDescription().stateDescriptionsByName.empty();
        if (models.encoderIsStateful) logger_.info("Loaded stateful encoder (MLState cache) — using ANE-resident cache path");
        models.decoder = load(kDecoder, computeUnitOverride("MURMEL_DECODER_CU", base, logger_));
        models.joint = load(kJoint, computeUnitOverride("MURMEL_JOINT_CU", base, logger_));
        models.decoderJointArgmax = load(kDecoderJointArgmax, computeUnitOverride("MURMEL_DECODERJOINT_CU", base, logger_));
        if (models.decoderJointArgmax) logger_.info("Loaded decoder_joint_argmax — using triple-fusion inner-loop path");
        // The fused decoders are tried in order, stopping at the first that exists: `argmax`, then
        // `noencproj`, then plain `decoder_joint`. Later ones are not loaded once an earlier one
        // is found.
        if (!models.decoderJointArgmax) {
            models.decoderJointNoEncProj = load(kDecoderJointNoEncProj, base);
            if (models.decoderJointNoEncProj) logger_.info("Loaded decoder_joint_noencproj — using B3+B1 inner-loop path");
        }
        if (!models.decoderJointArgmax && !models.decoderJointNoEncProj) {
            models.decoderJoint = load(kDecoderJoint, base);
            if (models.decoderJoint) logger_.info("Loaded decoder_joint — using merged inner-loop path");
        }
        models.jointNoEncProjBatched = load(kJointBatched, computeUnitOverride("MURMEL_JOINT_BATCHED_CU", base, logger_));
        if (models.jointNoEncProjBatched) logger_.info("Loaded joint_noencproj_batched — smart speculative-blank path available");
        // This K is used only for the log lines below. `adoptModelsLocked` reads the batch size
        // again when it installs the models.
        std::int64_t k = 8;
        if (models.jointNoEncProjBatched) {
            if (const auto size = batchSize(*models.jointNoEncProjBatched)) {
                k = *size;
                logger_.info("Smart-spec K = " + std::to_string(k) + " (from joint_noencproj_batched encoder_proj input shape)");
            }
        }
        // The variable only chooses the log line here. Setting it without the batched asset warns,
        // while leaving it unset just informs.
        const auto smart = platform::Environment::get("MURMEL_ENABLE_SMART_SPECULATIVE");
        if (smartSpeculationDisabled(smart)) {
            logger_.info("Smart-spec: explicitly disabled via MURMEL_ENABLE_SMART_SPECULATIVE=" + *smart);
        } else if (!models.jointNoEncProjBatched) {
            const std::string line = "Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy inner loop";
            if (smart) {
                logger_.warning(line);
            } else {
                logger_.info(line);
            }
        } else {
            logger_.info("Smart-spec: enabled (default-on; assets present; K=" + std::to_string(k) + ")");
        }
        models.tokenizer = std::make_shared<const NemotronMultilingualTokenizer>(from / "tokenizer.json", config.langTagTokenIds);
        // Installation and the warm-up run inside the `try`. Any failure, including one in the
        // tokenizer, clears every model before the error is rethrown.
        adoptModelsLocked(models, true);
    } catch (...) {
        clearModelsLocked();
        throw;
    }
    logger_.info("Nemotron multilingual models loaded successfully (" + std::to_string(config.chunkMs) + "ms chunks).");
}

// Installs `models` with a fresh stream: configuration, mel extractors, models, tokenizer, K, encoder
// state, output backings, step buffers, the bias for the new vocabulary, the warm-up and the language
// chosen earlier.
void Manager::adoptModelsLocked(const SharedNemotronMultilingualModels& models, bool warmUp) {
    {
        // Configuration, tokenizer, prompt and K are switched together under the state lock, so a
        // reader never sees one folder's configuration with another's tokenizer. The prompt falls
        // back to the default until `applyStoredLanguageLocked` runs.
        Lock state(stateMutex_);
        mlConfiguration_ = models.mlConfiguration;
        config_ = models.config;
        tokenizer_ = models.tokenizer;
        currentPromptId_ = static_cast<std::int32_t>(config_.defaultPromptId);
        if (models.jointNoEncProjBatched) {
            if (const auto size = batchSize(*models.jointNoEncProjBatched)) jointNoEncProjBatchedK_ = *size;
        }
    }
    // Separate extractors serve the main path and the prefetch path. Both are sized from the new
    // configuration's band count.
    melExtractor_ = NemotronMelExtractor::make(config_.melFeatures);
    prefetchMelExtractor_ = NemotronMelExtractor::make(config_.melFeatures);
    encoder_ = models.encoder;
    decoder_ = models.decoder;
    joint_ = models.joint;
    decoderJoint_ = models.decoderJoint;
    decoderJointArgmax_ = models.decoderJointArgmax;
    decoderJointNoEncProj_ = models.decoderJointNoEncProj;
    jointNoEncProjBatched_ = models.jointNoEncProjBatched;
    encoderIsStateful_ = models.encoderIsStateful;
    // A stateful encoder's state from before belongs to the old model, so it is dropped here.
    stream_.encoderState.reset();
    // The bias needs the new tokenizer and model pointers set above. It checks which decoder
    // variants exist and may load `decoder_joint` itself.
    rebuildVocabularyBias();
    resetStates();
    // Backings are made after the models are in place, one option set per model. A null model
    // yields no options.
    encoderPredictionOptions_ = makePredictionOptions(encoder_.get());
    decoderPredictionOptions_ = makePredictionOptions(decoder_.get());
    jointPredictionOptions_ = makePredictionOptions(joint_.get());
    decoderJointPredictionOptions_ = makePredictionOptions(decoderJoint_.get());
    decoderJointArgmaxPredictionOptions_ = makePredictionOptions(decoderJointArgmax_.get());
    decoderJointNoEncProjPredictionOptions_ = makePredictionOptions(decoderJointNoEncProj_.get());
    jointNoEncProjBatchedPredictionOptions_ = makePredictionOptions(jointNoEncProjBatched_.get());
    // A failed allocation leaves that buffer null instead of aborting the adoption.
    const auto make = [](std::vector<std::int64_t> shape, platform::MLMultiArrayDataType type) -> Array {
        try {
            return platform::MLMultiArray::make(std::move(shape), type);
        } catch (const std::exception&) {
            return nullptr;
        }
    };
    using T = platform::MLMultiArrayDataType;
    encoderStepBuf_ = make({1, config_.encoderDim, 1}, T::float32);
    // The projected-step buffer has the fixed joint width of 640 floats, not a width read from the
    // model.
    encoderProjStepBuf_ = make({1, 1, kLoadedJointWidth}, T::float32);
    tokenInputBuf_ = make({1, 1}, T::int32);
    tokenLenBuf_ = make({1}, T::int32);
    // The token length is always 1, so it is set once here rather than at every step.
    if (tokenLenBuf_) tokenLenBuf_->setValue(0, 1);
    // `warmupModels` reads stream_'s caches and states, so it comes after `resetStates`. The
    // stored language is applied last so that it overrides the default prompt set above.
    if (warmUp) warmupModels();
    applyStoredLanguageLocked();
}

void Manager::applyStoredLanguageLocked() {
    // A language chosen before loading selects its prompt in the loaded configuration, as setLanguage
    // would have done: the stored code and the prompt in use always agree.
    Lock state(stateMutex_);
    // With no stored language, the default prompt set during adoption stays.
    if (!currentLanguageCode_) return;
    currentPromptId_ = static_cast<std::int32_t>(config_.promptId(currentLanguageCode_));
    // The state lock is released before the forced-prefix seeding, which runs only under the lock
    // held by the caller.
    state.unlock();
    if (!useForcedPrefix_) return;
    try {
        applyForcedPrefixIfNeeded();
    } catch (const std::exception& error) {
        // A seeding failure is logged, so the load itself still succeeds.
        logger_.error(std::string("Forced prefix seeding failed: ") + error.what());
    }
}

void Manager::warmupModels() {
    // Without the encoder, the caches or the LSTM states there is nothing to run, so warm-up is
    // skipped.
    if (!encoder_ || !stream_.cacheChannel || !stream_.cacheTime || !stream_.cacheLen || !stream_.hState || !stream_.cState) return;
    using platform::MLFeatureValue;
    using T = platform::MLMultiArrayDataType;
    // Each prediction is wrapped so a warm-up failure never fails loading. A failed step is simply
    // skipped.
    const auto attempt = [](const std::function<void()>& body) {
        try {
            body();
        } catch (const std::exception&) {
        }
    };
    // The encoder is run on a newly made mel of the full input shape, with the stream's real
    // caches and current prompt. Its outputs are discarded.
    attempt([&] {
        const platform::MLDictionaryFeatureProvider input({
            {"mel", MLFeatureValue::withMultiArray(platform::MLMultiArray::make({1, config_.melFeatures, config_.totalMelFrames}, T::float32))},
            {"mel_length", MLFeatureValue::withMultiArray(int32Array({1}, config_.totalMelFrames))},
            {"cache_channel", MLFeatureValue::withMultiArray(stream_.cacheChannel)},
            {"cache_time", MLFeatureValue::withMultiArray(stream_.cacheTime)},
            {"cache_len", MLFeatureValue::withMultiArray(stream_.cacheLen)},
            {"prompt_id", MLFeatureValue::withMultiArray(int32Array({1}, currentPromptId_))},
        });
        predict(*encoder_, input, {}, nullptr);
    });
    Array token, tokenLength, frame;
    try {
        token = int32Array({1, 1}, config_.blankIdx);
        tokenLength = int32Array({1}, 1);
        frame = platform::MLMultiArray::make({1, config_.encoderDim, 1}, T::float32);
    } catch (const std::exception&) {
        return;
    }
    // Builds the step inputs from the blank token, a length of 1 and the stream's LSTM states. The
    // fused models also get the "encoder" frame; the bare decoder does not.
    const auto stepInputs = [&](bool withEncoder) {
        platform::MLFeatureDictionary values{{"token", MLFeatureValue::withMultiArray(token)},
                                             {"token_length", MLFeatureValue::withMultiArray(tokenLength)},
                                             {"h_in", MLFeatureValue::withMultiArray(stream_.hState)},
                                             {"c_in", MLFeatureValue::withMultiArray(stream_.cState)}};
        if (withEncoder) values["encoder"] = MLFeatureValue::withMultiArray(frame);
        return platform::MLDictionaryFeatureProvider(values);
    };
    // Only the decoder path that loading chose is warmed, in the same order of preference:
    // `argmax`, then `decoder_joint`, then the `decoder` and `joint` pair.
    if (decoderJointArgmax_) {
        attempt([&] { predict(*decoderJointArgmax_, stepInputs(true), {}, nullptr); });
    } else if (decoderJoint_) {
        attempt([&] { predict(*decoderJoint_, stepInputs(true), {}, nullptr); });
    } else if (decoder_ && joint_) {
        attempt([&] { predict(*decoder_, stepInputs(false), {}, nullptr); });
        attempt([&] {
            const platform::MLDictionaryFeatureProvider input({
                {"encoder", MLFeatureValue::withMultiArray(frame)},
                {"decoder", MLFeatureValue::withMultiArray(platform::MLMultiArray::make({1, kLoadedJointWidth, 1}, T::float32))},
            });
            predict(*joint_, input, {}, nullptr);
        });
    }
    if (jointNoEncProjBatched_) {
        attempt([&] {
            const platform::MLDictionaryFeatureProvider input({
                {"encoder_proj", MLFeatureValue::withMultiArray(platform::MLMultiArray::make({1, jointNoEncProjBatchedK_, kLoadedJointWidth}, T::float32))},
                {"decoder", MLFeatureValue::withMultiArray(platform::MLMultiArray::make({1, kLoadedJointWidth, 1}, T::float32))},
            });
            // The batched joint is warmed with an `encoder_proj` shaped [1, K, 640]. Its own
            // output backings are used when they exist.
            predict(*jointNoEncProjBatched_, input, jointNoEncProjBatchedPredictionOptions_.value_or(platform::MLPredictionOptions{}), nullptr);
        });
    }
    logger_.info("Model warm-up complete");
}

// ---------------------------------------------------------------- shared model sets

SharedNemotronMultilingualModels Manager::preloadShared(const fs::path& from,
                                                       std::optional<platform::MLModelConfiguration> configuration) {
    // A standalone loader for a model set that several managers can adopt through
    // `loadFromShared`. It touches no manager state.
    const AppLogger logger("NemotronMultilingualStreaming");
    platform::MLModelConfiguration base;
    if (configuration) {
        base = *configuration;
    } else {
        // Without a given configuration, CPU with Neural Engine and low-precision GPU accumulation
        // are used.
        base.computeUnits = platform::MLComputeUnits::cpuAndNeuralEngine;
        base.allowLowPrecisionAccumulationOnGPU = true;
    }
    logger.info("Preloading shared Nemotron multilingual models from " + from.string() + "...");
    SharedNemotronMultilingualModels models;
    models.mlConfiguration = base;
    models.config = readConfig(from, ".");
    logger.info("Loaded multilingual config: " + std::to_string(models.config.chunkMs) + "ms chunks, vocab=" +
                std::to_string(models.config.vocabSize) + ", " + std::to_string(models.config.numPrompts) + " prompts");
    // Unlike a folder load, a package is compiled and loaded directly with no compiled copy kept
    // beside it, so every preload of a package compiles again.
    const auto optional = [&](const ModelFile& file, const platform::MLModelConfiguration& with) -> Model {
        if (fs::exists(from / file.compiled)) {
            auto model = platform::MLModel::load(from / file.compiled, with);
            logger.info(std::string("Loaded shared ") + file.compiled);
            return model;
        }
        if (!fs::exists(from / file.package)) return nullptr;
        auto model = platform::MLModel::compileAndLoad(from / file.package, with);
        logger.info(std::string("Compiled + loaded shared ") + file.package);
        return model;
    };
    if (fs::exists(from / kEncoder.compiled)) {
        models.encoder = platform::MLModel::load(from / kEncoder.compiled, base);
    } else if (fs::exists(from / kEncoder.package)) {
        models.encoder = platform::MLModel::compileAndLoad(from / kEncoder.package, base);
    } else {
        throw ASRError::processingFailed(std::string("Neither ") + kEncoder.compiled + " nor " + kEncoder.package + " found in " +
                                         from.string());
    }
    models.encoderIsStateful = !models.encoder->modelDescription().stateDescriptionsByName.empty();
    if (models.encoderIsStateful) logger.info("Encoder has MLState — per-stream state will be allocated on consumer init");
    models.decoder = optional(kDecoder, base);
    models.joint = optional(kJoint, base);
    models.decoderJointArgmax = optional(kDecoderJointArgmax, base);
    // The same fused-decoder preference applies as in `loadModels`: `noencproj` only without
    // `argmax`, and `decoder_joint` only without both.
    if (!models.decoderJointArgmax) models.decoderJointNoEncProj = optional(kDecoderJointNoEncProj, base);
    if (!models.decoderJointArgmax && !models.decoderJointNoEncProj) models.decoderJoint = optional(kDecoderJoint, base);
    models.jointNoEncProjBatched = optional(kJointBatched, computeUnitOverride("MURMEL_JOINT_BATCHED_CU", base, logger));
    // A set must offer at least one way to decode: a fused model, or the bare decoder and joint
    // together. A lone decoder or a lone joint is not enough.
    if (!models.decoderJointNoEncProj && !models.decoderJointArgmax && !models.decoderJoint && !(models.decoder && models.joint)) {
        throw ASRError::processingFailed("No decode path in " + from.string() + ": provide a fused decoder_joint (B1/B3) " +
                                         "or both bare decoder.mlmodelc + joint.mlmodelc.");
    }
    // The batched joint is accepted only together with both bare models.
    if (models.jointNoEncProjBatched && (!models.decoder || !models.joint)) {
        throw ASRError::processingFailed(
            "Smart-spec asset joint_noencproj_batched present but bare decoder/joint missing — K=4 needs both. Either add "
            "them or remove the smart-spec asset.");
    }
    if (!models.jointNoEncProjBatched && !models.decoder && !models.joint) {
        logger.info("Lean B1 ship: bare decoder/joint omitted; using fused decode path only.");
    }
    // The tokenizer is shared read-only by every manager that adopts this set.
    models.tokenizer = std::make_shared<const NemotronMultilingualTokenizer>(from / "tokenizer.json", models.config.langTagTokenIds);
    logger.info("Shared models preload complete — ready for N consumers");
    return models;
}

void Manager::loadFromShared(const SharedNemotronMultilingualModels& shared) {
    Lock operation(operationMutex_);
    // The geometry is checked before anything is cleared, so an invalid set leaves the current
    // models untouched.
    if (const auto problem = shared.config.geometryProblem(); !problem.empty()) {
        throw ASRError::processingFailed("Invalid multilingual metadata.json geometry: " + problem);
    }
    // Like a folder load, nothing of the models held before survives, nor the folder they came from (the
    // vocabulary bias would load its decoder from there).
    clearModelsLocked();
    // With no folder recorded, `loadLogitsStepDecoderForVocabulary` returns at once. Under an
    // argmax-only shared set the vocabulary bias therefore stays off.
    modelDirectory_.reset();
    try {
        // Shared sets are adopted without warm-up.
        adoptModelsLocked(shared, false);
    } catch (...) {
        clearModelsLocked();
        throw;
    }
    logger_.info("Nemotron multilingual manager initialized from shared models (" + std::to_string(config_.chunkMs) +
                 "ms chunks).");
}

// ---------------------------------------------------------------- vocabulary bias

void Manager::setCustomVocabulary(std::vector<CustomVocabularyTerm> terms) {
    // The terms are kept even when no bias can be built yet. A later load rebuilds the bias from
    // them during adoption, and an empty list removes the bias.
    Lock operation(operationMutex_);
    vocabularyTerms_ = std::move(terms);
    rebuildVocabularyBias();
}

void Manager::rebuildVocabularyBias() {
    const auto tokenizer = tokenizer_;
    if (vocabularyTerms_.empty() || !tokenizer) {
        vocabularyBias_.reset();
        return;
    }
    // A bias adjusts logits, so the case of `argmax` as the only decode path needs `decoder_joint`
    // loaded from the model folder. Any other logits-producing decoder that is present avoids the
    // load.
    if (!decoderJointNoEncProj_ && decoderJointArgmax_ && !decoderJoint_ && !(decoder_ && joint_)) {
        loadLogitsStepDecoderForVocabulary();
        if (!decoderJoint_) {
            vocabularyBias_.reset();
            logger_.error(
                "Custom vocabulary requires a logits-producing step decoder, but only the fused-argmax (decoder_joint_argmax) "
                "asset is loaded. Vocabulary biasing is DISABLED. Ship the decoder_joint_noencproj or decoder_joint asset to "
                "enable it.");
            return;
        }
    }
    // Terms with a weight above `NemotronVocabularyBias::maximumWeight` are counted only for the
    // warning. Handling them is left to `NemotronVocabularyBias::make`.
    const auto heavy = std::count_if(vocabularyTerms_.begin(), vocabularyTerms_.end(), [](const CustomVocabularyTerm& term) {
        return term.weight && *term.weight > NemotronVocabularyBias::maximumWeight;
    });
    if (heavy > 0) {
        logger_.warning("Custom vocabulary: " + std::to_string(heavy) + " term(s) with weight > 6.0 use the 4.5 default instead "
                        "(a weight that large is a CTC rescoring value, not a per-token logit bonus)");
    }
    std::map<std::int64_t, std::string> pieces;
    // Each id from 0 to `vocabSize - 1` that has a raw token is mapped to it. Ids without one are
    // left out of the map.
    for (std::int64_t id = 0; id < config_.vocabSize; ++id) {
        if (auto piece = tokenizer->rawToken(id)) pieces.emplace(id, std::move(*piece));
    }
    // `make` can return null when no term survives its guards, which leaves the bias off.
    vocabularyBias_ = NemotronVocabularyBias::make(vocabularyTerms_, pieces);
    if (!vocabularyBias_) {
        logger_.warning("Custom vocabulary: no usable terms after length/weight guards");
    } else if (!decoderJointNoEncProj_ && decoderJointArgmax_) {
        logger_.info("Custom vocabulary active: preferring the logits-producing step decoder over the fused-argmax "
                     "(decoder_joint_argmax) asset so emissions can be biased");
    }
}

// Loads `decoder_joint` from the recorded model folder only when it is not already loaded.
// Failures are logged, leaving `decoderJoint_` null, which `rebuildVocabularyBias` then treats as
// having no logits.
void Manager::loadLogitsStepDecoderForVocabulary() {
    if (decoderJoint_ || !modelDirectory_) return;
    try {
        const auto path = locate(*modelDirectory_, kDecoderJoint, true, logger_);
        if (!path) return;
        // The current configuration is used, not any of the per-model `CU` overrides.
        decoderJoint_ = loadLocated(*modelDirectory_, kDecoderJoint, *path, mlConfiguration());
        decoderJointPredictionOptions_ = makePredictionOptions(decoderJoint_.get());
        logger_.info("Loaded decoder_joint for custom vocabulary — the fused-argmax (B2) path exposes no logits, so biased "
                     "decoding uses B1");
    } catch (const std::exception& error) {
        logger_.warning("Custom vocabulary: failed to load decoder_joint from " + modelDirectory_->string() + ": " + error.what());
    }
}

// ---------------------------------------------------------------- variants

std::string Manager::languageDirectory(const std::string& languageCode) {
    // Matching is by lowercase prefix: "en-US" and "DE" give "latin", "ja" gives "multilingual".
    // Any code starting with one of these letters, such as "english", also gives "latin".
    const std::string lower = loadingLowerASCII(languageCode);
    for (const char* prefix : {"en", "es", "fr", "it", "pt", "de"}) {
        if (lower.starts_with(prefix)) return "latin";
    }
    return "multilingual";
}

// True only when a key other than the metadata's blank id maps to "<blank>". For example, with
// blank 1024, {"1024":"<blank>","7":"<blank>"} gives true.
bool Manager::tokenizerHasCorruptBlankEntry(const fs::path& tokenizerPath, const fs::path& metadataPath) {
    std::int64_t blank = 0;
    nlohmann::json document;
    try {
        blank = NemotronMultilingualStreamingConfig::fromFile(metadataPath).blankIdx;
        document = NemotronMetadata::readDocument(tokenizerPath);
    } catch (const std::exception&) {
        // A file that cannot be read counts as not corrupt, so the cached variant is used as it
        // is.
        return false;
    }
    if (!document.is_object()) return false;
    bool duplicate = false;
    for (const auto& [key, value] : document.items()) {
        // Any non-string value means the file is not a flat id-to-piece map. It is then not judged
        // corrupt.
        if (!value.is_string()) return false;
        if (value.get<std::string>() != "<blank>") continue;
        // Keys that do not parse as an id are ignored.
        const auto id = Tokenizer::parseId(key);
        if (id && *id != blank) duplicate = true;
    }
    return duplicate;
}

fs::path Manager::downloadVariant(const std::string& languageCode, std::int64_t chunkMs, const std::optional<fs::path>& to,
                                  ProgressHandler progressHandler) {
    const AppLogger logger("NemotronMultilingualStreaming");
    // For example, ("fr", 560) gives "latin/560ms" under the family folder of the default or given
    // root.
    const std::string subPath = languageDirectory(languageCode) + "/" + std::to_string(chunkMs) + "ms";
    const fs::path root = to.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    const Repo repo = Repo::nemotronMultilingual;
    const fs::path family = root / repo.folderName();
    const fs::path variant = family / subPath;
    const auto fetch = [&] {
        ModelHub::downloadSubdirectory(repo, subPath, family, DownloadConfig::defaultConfig(), progressHandler,
                                       [](const std::string& path) { return path.find(".mlpackage") != std::string::npos; });
        // Only a download that went through to its end marks the variant complete.
        std::ofstream(variant / completionMarker) << subPath << "\n";
    };
    // A folder is cached only when a download of it completed: one interrupted midway (metadata.json in
    // place, other files missing) is completed by fetching again, which keeps the files it already has.
    if (!fs::exists(variant / completionMarker)) {
        logger.info("Downloading multilingual variant " + subPath + " (.mlmodelc only)...");
        fetch();
        return variant;
    }
    const fs::path tokenizer = variant / "tokenizer.json";
    if (!tokenizerHasCorruptBlankEntry(tokenizer, variant / "metadata.json")) {
        logger.info("Using cached multilingual variant at " + variant.string());
        return variant;
    }
    logger.warning("Cached tokenizer.json at " + tokenizer.string() +
                   " has a corrupt duplicate '<blank>' entry — re-downloading the fixed file");
    const fs::path corrupt = variant / "tokenizer.json.corrupt";
    std::error_code ignored;
    fs::remove(corrupt, ignored);
    // The bad file is moved aside rather than deleted, so `fetch` sees it as missing and downloads
    // it again, and the old copy can still be restored.
    fs::rename(tokenizer, corrupt);
    try {
        fetch();
    } catch (const std::exception& error) {
        // The cached copy is put back so the folder stays complete, and the error is still passed
        // to the caller.
        fs::rename(corrupt, tokenizer, ignored);
        logger.warning(std::string("Could not re-download tokenizer.json (") + error.what() + "); keeping the cached copy");
        // The caller asked for a sound variant: a tokenizer still known to be corrupt is not one.
        throw;
    }
    // Once the fresh file is in place, the set-aside copy is no longer needed.
    fs::remove(corrupt, ignored);
    logger.info("Repaired tokenizer.json for " + subPath);
    return variant;
}

SharedNemotronMultilingualModels Manager::downloadAndPreloadShared(const std::string& languageCode, std::int64_t chunkMs,
                                                                  const std::optional<fs::path>& to,
                                                                  std::optional<platform::MLModelConfiguration> configuration,
                                                                  ProgressHandler progressHandler) {
    // Downloads or reuses the variant folder, then preloads it as a shared set with the given or
    // default configuration.
    return preloadShared(downloadVariant(languageCode, chunkMs, to, std::move(progressHandler)), std::move(configuration));
}

}  // namespace murmel
