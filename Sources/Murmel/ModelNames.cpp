/*
 * Maps each model repository, plus an optional variant string, to the set of file names that
 * repository must provide, and converts the small variant enums to and from their text forms. Most
 * fixed sets are function-local statics, built on first call and returned by reference. Sets that
 * depend on a precision, variant or environment value are built again on every call and returned
 * by value. getRequiredModelNames at the end is the single entry point: it switches on the
 * repository and reads the variant string in a way that differs per repository. An unknown or
 * missing variant mostly falls back to that repository's default set.
 */
#include "Murmel/ModelNames.hpp"

#include "Murmel/Diarizer/Sortformer/SortformerConfig.hpp"
#include "Platform/Environment.hpp"

#include <limits>

namespace murmel {
namespace {

// Takes `base` by value, so the caller's set is left unchanged; the result is `base` with every
// element of `more` inserted.
ModelNameSet unite(ModelNameSet base, const ModelNameSet& more) {
    base.insert(more.begin(), more.end());
    return base;
}

// Appends the compiled-model suffix, e.g. "enc" becomes "enc.mlmodelc"; used by Canary, whose
// constants hold bare model names.
std::string compiled(std::string_view baseName) { return std::string(baseName) + ".mlmodelc"; }

}  // namespace

// MARK: - Variant enumerations

const char* rawValue(ParakeetEncoderPrecision precision) {
    // Every enumerator has a case; the return after the switch is reached only for a value outside
    // the enum, which then reads as "int8".
    switch (precision) {
        case ParakeetEncoderPrecision::int8: return "int8";
        case ParakeetEncoderPrecision::int8V2: return "int8-v2";
        case ParakeetEncoderPrecision::int4: return "int4";
    }
    return "int8";
}

// Linear, case-sensitive search that compares against rawValue, so "int8-v2" gives int8V2, while
// "INT8" or "int8 " gives nullopt.
std::optional<ParakeetEncoderPrecision> parakeetEncoderPrecisionFromRawValue(std::string_view text) {
    for (const auto precision : allParakeetEncoderPrecisions) {
        if (text == rawValue(precision)) return precision;
    }
    return std::nullopt;
}

// Picks the ASR encoder file constant for a precision; a value outside the enum falls back to the
// int8 encoder, matching rawValue's fallback.
const char* encoderFileName(ParakeetEncoderPrecision precision) {
    switch (precision) {
        case ParakeetEncoderPrecision::int8: return ModelNames::ASR::encoderFile;
        case ParakeetEncoderPrecision::int8V2: return ModelNames::ASR::encoderV2File;
        case ParakeetEncoderPrecision::int4: return ModelNames::ASR::encoderInt4File;
    }
    return ModelNames::ASR::encoderFile;
}

// Every value other than v13 prints as "v1.2".
const char* rawValue(LocalVqeVariant variant) { return variant == LocalVqeVariant::v13 ? "v1.3" : "v1.2"; }

// Accepts exactly the strings rawValue produces: "v1.3" or "v1.2".
std::optional<LocalVqeVariant> localVqeVariantFromRawValue(std::string_view text) {
    for (const auto variant : allLocalVqeVariants) {
        if (text == rawValue(variant)) return variant;
    }
    return std::nullopt;
}

// These names are the prefix of every LocalVQE model file built in LocalVQE::modelFile.
const char* modelName(LocalVqeVariant variant) {
    return variant == LocalVqeVariant::v13 ? "localvqe-v1.3-4.8M" : "localvqe-v1.2-1.3M";
}

// Every value other than realtime16ms prints as "256ms".
const char* rawValue(LocalVqeChunk chunk) { return chunk == LocalVqeChunk::realtime16ms ? "16ms" : "256ms"; }

std::optional<LocalVqeChunk> localVqeChunkFromRawValue(std::string_view text) {
    for (const auto chunk : allLocalVqeChunks) {
        if (text == rawValue(chunk)) return chunk;
    }
    return std::nullopt;
}

// Both chunk sizes work out to 256 samples per frame: 256/1 for the realtime chunk and 4096/16 for
// the other.
int samplesPerCall(LocalVqeChunk chunk) { return chunk == LocalVqeChunk::realtime16ms ? 256 : 4096; }
int framesPerCall(LocalVqeChunk chunk) { return chunk == LocalVqeChunk::realtime16ms ? 1 : 16; }

namespace ModelNames {

// MARK: - Recognisers

const ModelNameSet& ASR::requiredModels() {
    // A function-local static: it is built once on first use (initialisation is thread-safe by
    // language rule) and every later call returns the same object.
    static const ModelNameSet names = {preprocessorFile, encoderFile, decoderFile, jointFile};
    return names;
}

// Same as requiredModels without the separate encoder file, leaving three files.
const ModelNameSet& ASR::requiredModelsFused() {
    static const ModelNameSet names = {preprocessorFile, decoderFile, jointFile};
    return names;
}

// Built on each call because the encoder depends on `precision`; it uses the v3 joint file rather
// than jointFile.
ModelNameSet ASR::requiredModelsV3(ParakeetEncoderPrecision precision) {
    return {preprocessorFile, encoderFileName(precision), decoderFile, jointV3File};
}

// Ignores the repository argument and always names the same vocabulary file.
std::string ASR::vocabulary(Repo) { return vocabularyFile; }

// Same four roles as ASR::requiredModels, but with TDTJa's own file constants.
const ModelNameSet& TDTJa::requiredModels() {
    static const ModelNameSet names = {preprocessorFile, encoderFile, decoderFile, jointFile};
    return names;
}

// Two files: the mel spectrogram model and the audio encoder.
const ModelNameSet& CTC::requiredModels() {
    static const ModelNameSet names = {melSpectrogramPath, audioEncoderPath};
    return names;
}

// Starts from int4 names; fp16 and int8 override both names together (comma operator), and any
// other precision keeps int4.
ModelNameSet Canary::requiredModels(CanaryPrecision precision) {
    const char* encoderName = encoderInt4;
    const char* decoderName = decoderInt4;
    if (precision == CanaryPrecision::fp16) encoderName = encoder, decoderName = decoder;
    if (precision == CanaryPrecision::int8) encoderName = encoderInt8, decoderName = decoderInt8;
    // Only the encoder and decoder get ".mlmodelc" added here; the other three constants are used
    // as they stand.
    return {preprocessorFile, projectionFile, compiled(encoderName), compiled(decoderName), vocabularyFile};
}

// The three Cohere sets share the encoder and vocabulary and differ only in the decoder:
// external-cache v3 here, v2 and the unsuffixed one below.
const ModelNameSet& CohereTranscribe::requiredModels() {
    static const ModelNameSet names = {encoderCompiledFile, decoderCacheExternalV3CompiledFile, vocab};
    return names;
}

const ModelNameSet& CohereTranscribe::requiredModelsV2() {
    static const ModelNameSet names = {encoderCompiledFile, decoderCacheExternalV2CompiledFile, vocab};
    return names;
}

const ModelNameSet& CohereTranscribe::requiredModelsLegacy() {
    static const ModelNameSet names = {encoderCompiledFile, decoderCacheExternalCompiledFile, vocab};
    return names;
}

const ModelNameSet& SenseVoice::requiredModels() {
    static const ModelNameSet names = {preprocessorFile, encoderFile};
    return names;
}

// Comparing an optional with a string literal is false for nullopt, so no variant and any unknown
// string both give the default encoderFile.
ModelNameSet SenseVoice::requiredModels(const std::optional<std::string>& precision) {
    if (precision == "int8") return {preprocessorFile, encoderInt8File};
    if (precision == "fp32") return {preprocessorFile, encoderFp32File};
    return {preprocessorFile, encoderFile};
}

// Both the full and the int8 encoder and decoder are required together, six files in all.
const ModelNameSet& ParaformerZh::requiredModels() {
    static const ModelNameSet names = {preprocessorFile, encoderFile, encoderInt8File,
                                       cifAlphasFile,    decoderFile, decoderInt8File};
    return names;
}

const ModelNameSet& NemotronTranscribeLite::requiredModels() {
    // Five files: encoder, CTC head, vocabulary, and the mel window and filterbank files.
    static const ModelNameSet names = {encoderFile, ctcHeadFile, vocabularyFile, melWindowFile, melFilterbankFile};
    return names;
}

// Four files: encoder, decoder, joint and vocab.
const ModelNameSet& ParakeetEOU::requiredModels() {
    static const ModelNameSet names = {encoderFile, decoderFile, jointFile, vocab};
    return names;
}

const ModelNameSet& NemotronStreaming::requiredModels() {
    // Only the int8 encoder appears here, alongside the tokenizer and metadata files.
    static const ModelNameSet names = {preprocessorFile, encoderInt8File, decoderFile, jointFile,
                                       decoderJointFile, tokenizer,       metadata};
    return names;
}

// With suffix "ctx", fp16 gives "parakeet_unified_encoder_streaming_ctx.mlmodelc" and int8 gives
// "parakeet_unified_encoder_streaming_ctx_int8.mlmodelc"; none of the requiredModels sets use
// this.
std::string ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision precision, const std::string& contextSuffix) {
    return "parakeet_unified_encoder_streaming_" + contextSuffix +
           (precision == UnifiedEncoderPrecision::fp16 ? ".mlmodelc" : "_int8.mlmodelc");
}

// Every precision other than fp16 maps to the int8 offline encoder.
std::string ParakeetUnified::offlineEncoderFile(UnifiedEncoderPrecision precision) {
    return precision == UnifiedEncoderPrecision::fp16 ? offlineEncoderFp16File : offlineEncoderInt8File;
}

namespace {

// The unified sets share one rule: decoder, joint, vocabulary and metadata, plus the offline encoder
// for an "offline..." variant, fp16 when it ends with "fp16".
ModelNameSet unifiedRequiredModels(const char* decoderFile, const char* jointFile,
                                   const std::optional<std::string>& variant,
                                   std::string (*offlineEncoder)(UnifiedEncoderPrecision)) {
    ModelNameSet names = {decoderFile, jointFile, ParakeetUnified::vocab, ParakeetUnified::metadata};
    // "offline-fp16" adds the fp16 encoder; "offline" or "offline-int8" adds the int8 one; any
    // other variant, or none, adds no encoder file at all.
    if (variant && variant->starts_with("offline")) {
        names.insert(offlineEncoder(variant->ends_with("fp16") ? UnifiedEncoderPrecision::fp16
                                                               : UnifiedEncoderPrecision::int8));
    }
    return names;
}

// The offline encoder of the multilingual unified family.
std::string multilingualOfflineEncoderFile(UnifiedEncoderPrecision precision) {
    // Same fp16/int8 choice as ParakeetUnified::offlineEncoderFile, but with nemotron file names.
    return precision == UnifiedEncoderPrecision::fp16 ? "nemotron_unified_encoder.mlmodelc"
                                                      : "nemotron_unified_encoder_int8.mlmodelc";
}

}  // namespace

ModelNameSet ParakeetUnified::requiredModels(const std::optional<std::string>& variant) {
    // Passes the offline-encoder lookup as a function pointer so the shared rule picks this
    // family's encoder file.
    return unifiedRequiredModels(decoderFile, jointDecisionFile, variant, &offlineEncoderFile);
}

ModelNameSet NemotronUnified::requiredModels(const std::optional<std::string>& variant) {
    // The decoder and joint names are literals here, unlike the ParakeetUnified constants.
    return unifiedRequiredModels("nemotron_unified_decoder.mlmodelc",
                                 "nemotron_unified_joint_decision_single_step.mlmodelc", variant,
                                 &multilingualOfflineEncoderFile);
}

const ModelNameSet& VAD::requiredModels() {
    // A single Silero VAD model.
    static const ModelNameSet names = {sileroVadFile};
    return names;
}

const ModelNameSet& FsmnVad::requiredModels() {
    // A preprocessor and a scorer model.
    static const ModelNameSet names = {preprocessorFile, scorerFile};
    return names;
}

const ModelNameSet& VerO1Rozor::requiredModels() {
    // A single model file.
    static const ModelNameSet names = {modelFile};
    return names;
}

// MARK: - Diarizers and speaker models

const ModelNameSet& Diarizer::requiredModels() {
    // The streaming diarizer needs only segmentation and embedding; the offline set below adds
    // fbank and PLDA files.
    static const ModelNameSet names = {segmentationFile, embeddingFile};
    return names;
}

const ModelNameSet& OfflineDiarizer::requiredModels() {
    // Five files: segmentation, fbank, embedding and the two PLDA files.
    static const ModelNameSet names = {segmentationFile, fbankFile, embeddingFile, pldaRhoFile, pldaParameters};
    return names;
}

const ModelNameSet& CampPlus::requiredModels() {
    // A preprocessor and a model file.
    static const ModelNameSet names = {preprocessorFile, modelFile};
    return names;
}

const ModelNameSet& Nemotron3::requiredAssets() {
    // Two asset files used when no variant is given for nemotron3Diarization.
    static const ModelNameSet names = {silenceEmbeddingFile, preEncodeProjectionFile};
    return names;
}

// Every value other than fp16 prints as "palettized".
const char* Sortformer::rawValue(ModelPrecision precision) {
    return precision == ModelPrecision::fp16 ? "fp16" : "palettized";
}

// Exact match against rawValue over allPrecisions; anything else gives nullopt.
std::optional<Sortformer::ModelPrecision> Sortformer::modelPrecisionFromRawValue(std::string_view text) {
    for (const auto precision : allPrecisions) {
        if (text == rawValue(precision)) return precision;
    }
    return std::nullopt;
}

// Both precisions live under "v3/"; only the last directory differs.
const char* Sortformer::subdirectory(ModelPrecision precision) {
    return precision == ModelPrecision::fp16 ? "v3/fp16" : "v3/palettized";
}

// Each variant maps to its base model name; a value outside the enum falls back to the v2.1 fast
// model.
const char* Sortformer::name(Variant variant) {
    switch (variant) {
        case Variant::fastV2: return "Sortformer_v2";
        case Variant::fastV2_1: return "Sortformer_v2.1";
        case Variant::balancedV2: return "SortformerNvidiaLow_v2";
        case Variant::balancedV2_1: return "SortformerNvidiaLow_v2.1";
        case Variant::highContextV2: return "SortformerNvidiaHigh_v2";
        case Variant::highContextV2_1: return "SortformerNvidiaHigh_v2.1";
        case Variant::efficientV2_1: return "SortformerEfficient_v2.1";
    }
    return "Sortformer_v2.1";
}

// balancedV2_1 with fp16 gives "v3/fp16/SortformerNvidiaLow_v2.1.mlmodelc".
std::string Sortformer::fileName(Variant variant, ModelPrecision precision) {
    return std::string(subdirectory(precision)) + "/" + name(variant) + ".mlmodelc";
}

// Identical to fileName; it is the path of one model bundle.
std::string Sortformer::bundle(Variant variant, ModelPrecision precision) { return fileName(variant, precision); }

std::optional<std::string> Sortformer::bundle(const SortformerConfig& config) {
    // A configuration with no model variant has no bundle, so the result is nullopt rather than a
    // default file.
    if (!config.modelVariant) return std::nullopt;
    return fileName(*config.modelVariant, config.precision);
}

std::string Sortformer::offlineBundle(ModelPrecision precision) {
    // Same directory layout as fileName, but with the offline model name in place of a variant
    // name.
    return std::string(subdirectory(precision)) + "/" + offlineModelName + ".mlmodelc";
}

// Fields shared by all variants are set first; the switch below then sets the four per-variant
// fields that set the chunk and FIFO size.
SortformerConfig Sortformer::defaultConfiguration(Variant variant) {
    SortformerConfig config;
    config.modelVariant = variant;
    config.precision = ModelPrecision::fp16;
    config.numSpeakers = 4;
    config.preEncoderDims = 512;
    config.subsamplingFactor = 8;
    config.chunkLeftContext = 1;
    config.spkcacheLen = 188;
    config.spkcacheSilFramesPerSpk = 3;
    config.debugMode = false;
    config.sampleRate = 16000;
    config.melWindow = 400;
    config.melStride = 160;
    config.melFeatures = 128;
    config.silenceThreshold = 0.2f;
    config.predScoreThreshold = 0.25f;
    config.scoresBoostLatest = 0.05f;
    config.strongBoostRate = 0.75f;
    config.weakBoostRate = 1.5f;
    config.minPosScoresRate = 0.5f;
    config.maxIndex = 99999;
    // Each variant pair (v2 and v2.1) shares one set of values; efficient exists only as v2.1.
    switch (variant) {
        case Variant::fastV2:
        case Variant::fastV2_1:
            config.chunkLen = 6, config.chunkRightContext = 7, config.fifoLen = 40, config.spkcacheUpdatePeriod = 31;
            break;
        case Variant::balancedV2:
        case Variant::balancedV2_1:
            config.chunkLen = 6, config.chunkRightContext = 7, config.fifoLen = 188, config.spkcacheUpdatePeriod = 144;
            break;
        case Variant::highContextV2:
        case Variant::highContextV2_1:
            config.chunkLen = 340, config.chunkRightContext = 40, config.fifoLen = 40,
            config.spkcacheUpdatePeriod = 340;
            break;
        case Variant::efficientV2_1:
            config.chunkLen = 25, config.chunkRightContext = 7, config.fifoLen = 40, config.spkcacheUpdatePeriod = 31;
            break;
    }
    return config;
}

bool Sortformer::isCompatible(Variant variant, const SortformerConfig& config) {
    const SortformerConfig model = defaultConfiguration(variant);
    // 64-bit arithmetic: the configuration's ints cannot overflow it.
    const std::int64_t window = (static_cast<std::int64_t>(config.chunkLen) + config.chunkLeftContext +
                                 config.chunkRightContext) * config.subsamplingFactor;
    // The literals 1 and 8 equal the chunkLeftContext and subsamplingFactor set in
    // defaultConfiguration. For fastV2 the window is (6+1+7)*8 = 112 frames, so a config with
    // chunkLen 7, left 0, right 7 and factor 8 also passes.
    const std::int64_t modelWindow = (static_cast<std::int64_t>(model.chunkLen) + 1 + model.chunkRightContext) * 8;
    // The window check alone does not separate fast from balanced (both 112), so fifoLen (40 vs
    // 188) does; spkcacheLen must be 188 for every variant.
    return window == modelWindow && config.fifoLen == model.fifoLen && config.spkcacheLen == 188;
}

const ModelNameSet& Sortformer::requiredModels() {
    // Only fp16 files are listed, one per variant; palettized files are reached through a variant
    // string in the dispatch.
    static const ModelNameSet names = [] {
        ModelNameSet all;
        for (const auto variant : allVariants) all.insert(fileName(variant, ModelPrecision::fp16));
        return all;
    }();
    return names;
}

// The description doubles as the file-name stem; a value outside the enum falls back to the
// dihard3 stem.
const char* LSEEND::description(Variant variant) {
    switch (variant) {
        case Variant::ami: return "ls_eend_ami";
        case Variant::callhome: return "ls_eend_ch";
        case Variant::dihard2: return "ls_eend_dih2";
        case Variant::dihard3: return "ls_eend_dih3";
    }
    return "ls_eend_dih3";
}

const char* LSEEND::name(Variant variant) { return description(variant); }

// Each variant has its own repository; the dispatch maps these four repositories back to the
// LSEEND sets.
Repo LSEEND::repo(Variant variant) {
    switch (variant) {
        case Variant::ami: return Repo::lseendAmi;
        case Variant::callhome: return Repo::lseendCallHome;
        case Variant::dihard2: return Repo::lseendDihard2;
        case Variant::dihard3: return Repo::lseendDihard3;
    }
    return Repo::lseendDihard3;
}

// Only 1 through 5 are accepted; the integer is then cast directly to StepSize, and anything else
// gives nullopt.
std::optional<LSEEND::StepSize> LSEEND::stepSizeFromRawValue(int value) {
    if (value < 1 || value > 5) return std::nullopt;
    return static_cast<StepSize>(value);
}

// Step text used both as a name suffix and as the subdirectory name.
const char* LSEEND::description(StepSize step) {
    switch (step) {
        case StepSize::step100ms: return "100ms";
        case StepSize::step200ms: return "200ms";
        case StepSize::step300ms: return "300ms";
        case StepSize::step400ms: return "400ms";
        case StepSize::step500ms: return "500ms";
    }
    return "100ms";
}

// ami with step200ms gives "ls_eend_ami_200ms".
std::string LSEEND::name(Variant variant, StepSize step) {
    return std::string(description(variant)) + "_" + description(step);
}

// ami with step200ms gives "200ms/ls_eend_ami_200ms.mlmodelc": the step is both the folder and the
// suffix.
std::string LSEEND::fileName(Variant variant, StepSize step) {
    return std::string(description(step)) + "/" + name(variant, step) + ".mlmodelc";
}

// A one-element list holding the single model file for that variant and step.
std::vector<std::string> LSEEND::bundle(Variant variant, StepSize step) { return {fileName(variant, step)}; }

const std::vector<std::string>& LSEEND::defaultBundle() {
    // Built once from defaultVariant and defaultStep.
    static const std::vector<std::string> names = bundle(defaultVariant, defaultStep);
    return names;
}

const ModelNameSet& LSEEND::requiredModels() {
    // Every variant crossed with every step size, each as a file under its step folder.
    static const ModelNameSet names = [] {
        ModelNameSet all;
        for (const auto variant : allVariants) {
            for (const auto step : allStepSizes) all.insert(fileName(variant, step));
        }
        return all;
    }();
    return names;
}

// MARK: - Audio language model

const std::vector<std::string>& LFM3Audio::backboneStages() {
    // Two backbone stage names, in the order given; languageModels adds one compiled file per
    // stage.
    static const std::vector<std::string> stages = {"LFM3-A-C4160-int8b32", "LFM3-B-C4160-int8b32"};
    return stages;
}

// Compiled models sit under "coreml/", e.g. "head" becomes "coreml/head.mlmodelc".
std::string LFM3Audio::compiledModelFile(const std::string& modelName) { return "coreml/" + modelName + ".mlmodelc"; }

std::string LFM3Audio::coreAIBundleFile(const std::string& modelName) { return "coreai/" + modelName + ".aimodel"; }

// Lists the three files inside the "coreai/<name>.aimodel" directory rather than the directory
// itself, e.g. ".../main.mlirb".
ModelNameSet LFM3Audio::coreAIBundleFiles(const std::string& modelName) {
    const std::string bundlePath = coreAIBundleFile(modelName);
    return {bundlePath + "/main.mlirb", bundlePath + "/main.hash", bundlePath + "/metadata.json"};
}

const ModelNameSet& LFM3Audio::languageModels() {
    // Each backbone stage plus the head model, all as compiled files under "coreml/".
    static const ModelNameSet names = [] {
        ModelNameSet all;
        for (const auto& stage : backboneStages()) all.insert(compiledModelFile(stage));
        all.insert(compiledModelFile(head));
        return all;
    }();
    return names;
}

const ModelNameSet& LFM3Audio::sharedRecognitionModels() {
    // Encoder, pack config, tokenizer and embedding files; both the compiled-model and Core AI
    // paths use these.
    static const ModelNameSet names = {compiledModelFile(encoder), packConfigFile, tokenizerFile, embeddingFile};
    return names;
}

const ModelNameSet& LFM3Audio::recognitionModels() {
    // Built from two other statics; each of those is built on its own first call, so the order of
    // first use does not matter.
    static const ModelNameSet names = unite(languageModels(), sharedRecognitionModels());
    return names;
}

const ModelNameSet& LFM3Audio::speechCodecModels() {
    // The codec model plus its codebook and head files.
    static const ModelNameSet names = {compiledModelFile(codec), codebookFile, codecHeadFile};
    return names;
}

const ModelNameSet& LFM3Audio::speechModels() {
    // Adds the depth decoder and its tables to the codec set.
    static const ModelNameSet names =
        unite({compiledModelFile(depthDecoder), depthTablesFile}, speechCodecModels());
    return names;
}

const ModelNameSet& LFM3Audio::requiredModels() {
    // The full compiled-model pack: recognition and speech together.
    static const ModelNameSet names = unite(recognitionModels(), speechModels());
    return names;
}

const ModelNameSet& LFM3Audio::coreAIRequiredModels() {
    // Only the files inside the two Core AI bundles; the shared and codec files come from
    // requiredModels(variant).
    static const ModelNameSet names = unite(coreAIBundleFiles(coreAILanguageModel), coreAIBundleFiles(coreAIDepthDecoder));
    return names;
}

ModelNameSet LFM3Audio::requiredModels(const std::optional<std::string>& variant) {
    // "recognition" gives recognition only; "coreai" gives shared plus codec files without
    // language models; "coreai-recognition" gives only shared files; anything else gives the full
    // set.
    if (variant == "recognition") return recognitionModels();
    if (variant == "coreai") return unite(sharedRecognitionModels(), speechCodecModels());
    if (variant == "coreai-recognition") return sharedRecognitionModels();
    return requiredModels();
}

ModelNameSet LFM3Audio::coreAIRequiredModels(const std::optional<std::string>& variant) {
    // "recognition" needs only the language-model bundle; any other variant also needs the
    // depth-decoder bundle.
    if (variant == "recognition") return coreAIBundleFiles(coreAILanguageModel);
    return coreAIRequiredModels();
}

// MARK: - Synthesis

const ModelNameSet& G2P::requiredModels() {
    // Encoder, decoder and vocabulary.
    static const ModelNameSet names = {encoderFile, decoderFile, vocabularyFile};
    return names;
}

const ModelNameSet& MultilingualG2P::requiredModels() {
    // Encoder and decoder only, without a vocabulary file.
    static const ModelNameSet names = {encoderFile, decoderFile};
    return names;
}

const ModelNameSet& KokoroAne::requiredCoreMLModels() {
    // Seven Core ML stages that every Kokoro ANE language set shares.
    static const ModelNameSet names = {albert, postAlbert, alignment, prosody, noise, vocoder, tail};
    return names;
}

const ModelNameSet& KokoroAne::requiredModels() {
    // Each language set adds vocab and its own default voice; the Chinese set also adds the g2pw
    // model.
    static const ModelNameSet names = unite(requiredCoreMLModels(), {vocab, defaultVoiceFile});
    return names;
}

const ModelNameSet& KokoroAne::requiredModelsZh() {
    static const ModelNameSet names = unite(requiredCoreMLModels(), {vocab, defaultVoiceFileZh, g2pwModelZh});
    return names;
}

const ModelNameSet& KokoroAne::requiredModelsJa() {
    static const ModelNameSet names = unite(requiredCoreMLModels(), {vocab, defaultVoiceFileJa});
    return names;
}

std::string PocketTTS::flowlmStepFile(PocketTtsPrecision precision) {
    // Every precision other than fp16 uses the v2 step file.
    return precision == PocketTtsPrecision::fp16 ? flowlmStepFileName : flowlmStepV2File;
}

const ModelNameSet& PocketTTS::requiredModels() {
    // Has the same contents as requiredModels(fp16, gpu); the dispatch uses this set and ignores
    // the variant.
    static const ModelNameSet names = {condPrefillFile, flowlmStepFileName, flowDecoderFusedFile, mimiDecoderFile,
                                       constantsBinDir};
    return names;
}

ModelNameSet PocketTTS::requiredModels(PocketTtsPrecision precision) {
    // Placement defaults to gpu.
    return requiredModels(precision, PocketTtsModelPlacement::gpu);
}

ModelNameSet PocketTTS::requiredModels(PocketTtsPrecision precision, PocketTtsModelPlacement placement) {
    // The ane placement uses its own prefill and step files and ignores precision; aneState
    // replaces both with a single state file.
    switch (placement) {
        case PocketTtsModelPlacement::gpu:
            return {condPrefillFile, flowlmStepFile(precision), flowDecoderFusedFile, mimiDecoderFile, constantsBinDir};
        case PocketTtsModelPlacement::ane:
            return {condPrefillAneFile, flowlmStepAneFile, flowDecoderFusedFile, mimiDecoderFile, constantsBinDir};
        case PocketTtsModelPlacement::aneState: return {pocketStateFile, mimiDecoderFile, constantsBinDir};
    }
    // Reached only for a placement outside the enum, giving an empty set.
    return {};
}

const ModelNameSet& StyleTTS2::requiredModels() {
    // Eight files; the t64, t128 and t256 bucket files are left out.
    static const ModelNameSet names = {textEncoderFile,   bertFile,           refEncoderFile, fusedDiffusionSamplerFile,
                                       durationPredictorFile, fusedF0nHarSourceFile, decoderPreFile, decoderUpsampleFile};
    return names;
}

const ModelNameSet& StyleTTS2::allModels() {
    // The base set plus the bert and diffusion-sampler file for each of the three buckets.
    static const ModelNameSet names = unite(requiredModels(), {bertT64File, bertT128File, bertT256File,
                                                               fusedDiffusionSamplerT64File,
                                                               fusedDiffusionSamplerT128File,
                                                               fusedDiffusionSamplerT256File});
    return names;
}

ModelNameSet StyleTTS2::bucketModels(int forT) {
    // Only buckets 64, 128 and 256 are known; any other value gives an empty set.
    if (forT != 64 && forT != 128 && forT != 256) return {};
    const std::string t = std::to_string(forT);
    // 128 gives "bert_fp16_t128.mlmodelc" and "fused_diffusion_sampler_fp16_t128.mlmodelc"; the
    // base required files are not included.
    return {"bert_fp16_t" + t + ".mlmodelc", "fused_diffusion_sampler_fp16_t" + t + ".mlmodelc"};
}

std::string Supertonic3::vectorEstimatorName(const std::optional<std::string>& precisionSuffix,
                                             std::optional<int> bucket) {
    // The bucket comes before the precision: suffix "int8" with bucket 5 appends "_L5_int8" to the
    // base name.
    std::string name = vectorEstimator;
    if (bucket) name += "_L" + std::to_string(*bucket);
    if (precisionSuffix) name += "_" + *precisionSuffix;
    return name;
}

std::string Supertonic3::vectorEstimatorFile(const std::optional<std::string>& precisionSuffix,
                                             std::optional<int> bucket) {
    const std::string file = vectorEstimatorName(precisionSuffix, bucket) + ".mlmodelc";
    // A name with a bucket or precision goes in the variants subdirectory; the plain name stays at
    // the top level.
    if (precisionSuffix || bucket) return std::string(variantsSubdir) + "/" + file;
    return file;
}

const ModelNameSet& Supertonic3::requiredModels() {
    // Uses the default vector estimator and leaves out the companion config and indexer files that
    // requiredFiles adds.
    static const ModelNameSet names = {textEncoderFile, durationPredictorFile, vectorEstimatorFileName, vocoderFile};
    return names;
}

const ModelNameSet& Supertonic3::sharedModelFiles() {
    static const ModelNameSet names = {textEncoderFile, durationPredictorFile, vocoderFile};
    return names;
}

const ModelNameSet& Supertonic3::companionFiles() {
    static const ModelNameSet names = {configFile, unicodeIndexerFile};
    return names;
}

const ModelNameSet& Supertonic3::requiredFiles() {
    // Built once as requiredFiles(nullopt): shared models, companions and the default estimator.
    static const ModelNameSet names = requiredFiles(std::nullopt);
    return names;
}

ModelNameSet Supertonic3::requiredFiles(const std::optional<std::string>& veVariant) {
    ModelNameSet names = unite(sharedModelFiles(), companionFiles());
    // "dyn-xyz" adds one estimator with suffix "xyz" and no bucket; substr(4) drops the
    // four-character prefix.
    if (veVariant && veVariant->starts_with("dyn-")) {
        names.insert(vectorEstimatorFile(veVariant->substr(4), std::nullopt));
    } else if (veVariant && veVariant->starts_with("ane-")) {
        // "ane-xyz" adds one estimator per entry of aneBuckets, all with suffix "xyz".
        for (const int bucket : aneBuckets) names.insert(vectorEstimatorFile(veVariant->substr(4), bucket));
    } else {
        // No variant, or one without either prefix, gives the top-level default estimator.
        names.insert(vectorEstimatorFileName);
    }
    return names;
}

// 100 frames gives "synthesizer_f100.mlmodelc".
std::string Varerov::synthesizerFile(int frames) { return "synthesizer_f" + std::to_string(frames) + ".mlmodelc"; }

const ModelNameSet& Varerov::requiredModels() {
    static const ModelNameSet names = [] {
        // The encoder plus one synthesizer per entry of frameBuckets.
        ModelNameSet all = {encoderFile};
        for (const int frames : frameBuckets) all.insert(synthesizerFile(frames));
        return all;
    }();
    return names;
}

const ModelNameSet& Rodozaz::requiredModels() {
    // Text, acoustic and vocab files.
    static const ModelNameSet names = {textFile, acousticFile, vocabFile};
    return names;
}

std::optional<std::string> LuxTts::variantOverride() {
    // Read from the environment on every call, nothing is cached; an unset variable gives nullopt.
    auto value = platform::Environment::get("MURMEL_LUXTTS_VARIANT");
    if (!value) return std::nullopt;
    static constexpr const char* space = " \t\n\r\v\f";
    const auto first = value->find_first_not_of(space);
    const auto last = value->find_last_not_of(space);
    // The npos check is needed because substr throws when its start is past the end; a value of
    // only whitespace becomes an empty string.
    std::string text = first == std::string::npos ? std::string() : value->substr(first, last - first + 1);
    for (auto& c : text) {
        // Only ASCII A–Z are lowered; every other byte is kept as is.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // Only the two known variants count; any other text is treated as unset rather than passed
    // through.
    if (text == gpuVariant || text == aneVariant) return text;
    return std::nullopt;
}

// The environment override wins; without one the GPU variant is the default.
std::string LuxTts::defaultVariant() { return variantOverride().value_or(gpuVariant); }

// Variant files sit in a folder named after the variant, e.g. "v" gives "v/TextEncoder.mlmodelc".
std::string LuxTts::textEncoderFile(const std::string& variant) { return variant + "/TextEncoder.mlmodelc"; }

std::string LuxTts::fmDecoderFile(const std::string& variant) { return variant + "/FmDecoder.mlmodelc"; }

ModelNameSet LuxTts::requiredFiles(const std::optional<std::string>& variant) {
    // An explicit variant is used as given without checking it against the known ones; only a
    // missing one goes through defaultVariant and the environment.
    const std::string chosen = variant ? *variant : defaultVariant();
    return {textEncoderFile(chosen), fmDecoderFile(chosen), vocoder282File, vocoder555File, tokensFile, configFile};
}

const ModelNameSet& NeuTts::requiredModels() {
    static const ModelNameSet names = {prefillFile, decodeFile, codecFile};
    return names;
}

const std::vector<std::string>& Chatterbox::auxFiles() {
    // Three auxiliary files kept apart from requiredModels; the dispatch returns only the model
    // set.
    static const std::vector<std::string> files = {tablesFile, defaultVoiceFile, tokenizerFile};
    return files;
}

const ModelNameSet& Chatterbox::requiredModels() {
    static const ModelNameSet names = {prefillFile, decodeFile, flowFile, vocoderFile};
    return names;
}

const std::vector<std::string>& ChatterboxNano::auxFiles() {
    // Five auxiliary files, including vocab, merges and added tokens, kept apart from the model
    // set.
    static const std::vector<std::string> files = {tablesFile, defaultVoiceFile, vocabFile, mergesFile, addedTokensFile};
    return files;
}

const ModelNameSet& ChatterboxNano::requiredModels() {
    static const ModelNameSet names = {prefillFile, decodeFile, flowFile, vocoderFile};
    return names;
}

ModelNameSet ChatterboxNano::requiredModels(ChatterboxNanoOutputCapacity capacity) {
    // Standard capacity reuses the static set; any other capacity swaps in the extended flow and
    // vocoder files.
    if (capacity == ChatterboxNanoOutputCapacity::standard) return requiredModels();
    return {prefillFile, decodeFile, flowFileExtended, vocoderFileExtended};
}

// MARK: - Speech enhancement

std::string LocalVQE::modelFile(LocalVqeVariant variant, LocalVqeChunk chunk) {
    // v13 with realtime16ms gives "localvqe-v1.3-4.8M-16ms.mlmodelc".
    return std::string(modelName(variant)) + "-" + rawValue(chunk) + ".mlmodelc";
}

std::string LocalVQE::variantKey(LocalVqeVariant variant, LocalVqeChunk chunk) {
    // Key format "<variant>-<chunk>", e.g. "v1.3-16ms"; requiredModels matches variant strings
    // against it.
    return std::string(rawValue(variant)) + "-" + rawValue(chunk);
}

const ModelNameSet& LocalVQE::allModels() {
    // Every variant crossed with every chunk size.
    static const ModelNameSet names = [] {
        ModelNameSet all;
        for (const auto variant : allLocalVqeVariants) {
            for (const auto chunk : allLocalVqeChunks) all.insert(modelFile(variant, chunk));
        }
        return all;
    }();
    return names;
}

ModelNameSet LocalVQE::requiredModels(const std::optional<std::string>& variant) {
    if (variant) {
        for (const auto v : allLocalVqeVariants) {
            for (const auto chunk : allLocalVqeChunks) {
                // The variant must equal a key exactly, e.g. "v1.2-256ms" gives that one file; a
                // missing or unknown variant gives every model.
                if (*variant == variantKey(v, chunk)) return {modelFile(v, chunk)};
            }
        }
    }
    return allModels();
}

// MARK: - Dispatch

ModelNameSet getRequiredModelNames(Repo repo, const std::optional<std::string>& variant) {
    // Each case returns a fresh set; what the variant string means depends on the repository, and
    // many cases ignore it.
    switch (repo.value()) {
        case Repo::verO1Rozor: return VerO1Rozor::requiredModels();
        case Repo::vad: return VAD::requiredModels();
        case Repo::localVqe: return LocalVQE::requiredModels(variant);
        case Repo::parakeetV3: {
            // A missing or unknown precision string falls back to the int8 encoder.
            const auto precision = variant ? parakeetEncoderPrecisionFromRawValue(*variant) : std::nullopt;
            return ASR::requiredModelsV3(precision.value_or(ParakeetEncoderPrecision::int8));
        }
        case Repo::parakeetRedux:
        case Repo::parakeetUltra:
        case Repo::ruradu2:
        case Repo::ruradu25:
        case Repo::deze3:
        case Repo::deze3Clean:
            // These repositories share the v3 layout, with the int8 encoderFile and jointV3File
            // fixed; the variant is ignored.
            return {ASR::preprocessorFile, ASR::encoderFile, ASR::decoderFile, ASR::jointV3File};
        case Repo::parakeetV2: return ASR::requiredModels();
        case Repo::parakeetCtc110m:
        case Repo::parakeetCtc06b: return CTC::requiredModels();
        case Repo::senseVoiceSmall: return SenseVoice::requiredModels(variant);
        case Repo::nemotron35TranscribeLite: return NemotronTranscribeLite::requiredModels();
        case Repo::lfm3Audio: return LFM3Audio::requiredModels(variant);
        case Repo::lfm3AudioCoreAI: return LFM3Audio::coreAIRequiredModels(variant);
        case Repo::campPlus: return CampPlus::requiredModels();
        case Repo::fsmnVad: return FsmnVad::requiredModels();
        case Repo::paraformerLargeZh: return ParaformerZh::requiredModels();
        case Repo::parakeetJa: return TDTJa::requiredModels();
        case Repo::parakeetEou160:
        case Repo::parakeetEou320:
        case Repo::parakeetEou1280: return ParakeetEOU::requiredModels();
        case Repo::nemotronStreaming2240:
        case Repo::nemotronStreaming1120:
        case Repo::nemotronStreaming560: return NemotronStreaming::requiredModels();
        case Repo::parakeetUnified: return ParakeetUnified::requiredModels(variant);
        case Repo::nemotronUnified: return NemotronUnified::requiredModels(variant);
        case Repo::nemotronMultilingual:
            // Listed as literal file names rather than through a ModelNames constant.
            return {"preprocessor.mlmodelc",   "encoder.mlmodelc",        "decoder.mlmodelc",
                    "joint.mlmodelc",          "decoder_joint.mlmodelc",  "decoder_joint_noencproj.mlmodelc",
                    "joint_noencproj_batched.mlmodelc"};
        case Repo::diarizer:
            // Only the exact string "offline" selects the offline set.
            return variant == "offline" ? OfflineDiarizer::requiredModels() : Diarizer::requiredModels();
        case Repo::kokoro: return G2P::requiredModels();
        case Repo::kokoroAne: return KokoroAne::requiredModels();
        case Repo::kokoroAneZh: return KokoroAne::requiredModelsZh();
        case Repo::kokoroAneJa: return KokoroAne::requiredModelsJa();
        // The variant is used as a complete file name, with no suffix added.
        case Repo::sortformer: return variant ? ModelNameSet{*variant} : Sortformer::requiredModels();
        case Repo::nemotron3Diarization: return variant ? ModelNameSet{*variant} : Nemotron3::requiredAssets();
        case Repo::lseendAmi:
        case Repo::lseendCallHome:
        case Repo::lseendDihard2:
        case Repo::lseendDihard3:
            // Unlike Sortformer, ".mlmodelc" is appended: "200ms/ls_eend_ami_200ms" becomes
            // "200ms/ls_eend_ami_200ms.mlmodelc".
            return variant ? ModelNameSet{*variant + ".mlmodelc"} : LSEEND::requiredModels();
        case Repo::pocketTts: return PocketTTS::requiredModels();
        case Repo::multilingualG2p: return MultilingualG2P::requiredModels();
        case Repo::parakeetTdtCtc110m: return ASR::requiredModelsFused();
        case Repo::cohereTranscribeCoreml:
            // "v2" and "v1" choose the older decoders; anything else gets the v3 decoder set.
            if (variant == "v2") return CohereTranscribe::requiredModelsV2();
            if (variant == "v1") return CohereTranscribe::requiredModelsLegacy();
            return CohereTranscribe::requiredModels();
        case Repo::canary1bV2: {
            // Int4 unless the variant is exactly "fp16" or "int8".
            CanaryPrecision precision = CanaryPrecision::int4;
            if (variant == "fp16") precision = CanaryPrecision::fp16;
            if (variant == "int8") precision = CanaryPrecision::int8;
            return Canary::requiredModels(precision);
        }
        case Repo::styletts2:
            // "all" and the three bucket names choose their sets; anything else gives the base
            // set.
            if (variant == "all") return StyleTTS2::allModels();
            if (variant == "t64") return StyleTTS2::bucketModels(64);
            if (variant == "t128") return StyleTTS2::bucketModels(128);
            if (variant == "t256") return StyleTTS2::bucketModels(256);
            return StyleTTS2::requiredModels();
        case Repo::supertonic3: return Supertonic3::requiredFiles(variant);
        case Repo::neuTts: return NeuTts::requiredModels();
        case Repo::luxtts: return LuxTts::requiredFiles(variant);
        case Repo::varerovMicro:
        case Repo::varerovNano: return Varerov::requiredModels();
        case Repo::rodozazInt8:
        case Repo::rodozazFp32:
        case Repo::rodozazV12Int8:
        case Repo::rodozazV12Fp32: return Rodozaz::requiredModels();
        case Repo::chatterbox: return Chatterbox::requiredModels();
        case Repo::chatterboxNano:
            // Only "extended" picks the extended flow and vocoder; every other variant, or none,
            // is standard.
            return ChatterboxNano::requiredModels(variant == "extended" ? ChatterboxNanoOutputCapacity::extended
                                                                       : ChatterboxNanoOutputCapacity::standard);
    }
    // Reached only for a repository value that no case handles, giving an empty set.
    return {};
}

}  // namespace ModelNames
}  // namespace murmel
