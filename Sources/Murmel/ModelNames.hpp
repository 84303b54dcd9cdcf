#pragma once
// The library's table of model file names: for every model family the compiled models and data files
// it loads from its repository folder, the sets of names that must be present before it can load, and
// small rules that compute a name from a variant, precision, chunk or bucket. The entry point
// getRequiredModelNames maps a catalogue repository and an optional variant text to the names that
// must exist in its folder. Everything is pure; every name is a path relative to the repository folder.
#include "Murmel/ASR/CanaryPrecision.hpp"
#include "Murmel/ASR/UnifiedEncoderPrecision.hpp"
#include "Murmel/Repo.hpp"
#include "Murmel/TTS/ChatterboxNano/ChatterboxNanoOutputCapacity.hpp"
#include "Murmel/TTS/PocketTts/PocketTtsModelPlacement.hpp"
#include "Murmel/TTS/PocketTts/PocketTtsPrecision.hpp"

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace murmel {

struct SortformerConfig;

// A set of relative names, without duplicates; iteration is in byte order.
using ModelNameSet = std::set<std::string>;

// The encoder precision of the Parakeet TDT v3 repository.
enum class ParakeetEncoderPrecision { int8, int8V2, int4 };
inline constexpr std::array<ParakeetEncoderPrecision, 3> allParakeetEncoderPrecisions = {
    ParakeetEncoderPrecision::int8, ParakeetEncoderPrecision::int8V2, ParakeetEncoderPrecision::int4};
// "int8", "int8-v2", "int4".
const char* rawValue(ParakeetEncoderPrecision precision);
// Exactly one of the three raw values (case-sensitive); nothing for any other text.
std::optional<ParakeetEncoderPrecision> parakeetEncoderPrecisionFromRawValue(std::string_view rawValue);
// "Encoder.mlmodelc", "Encoder_v2.mlmodelc", "EncoderInt4.mlmodelc".
const char* encoderFileName(ParakeetEncoderPrecision precision);

// The speech-enhancement model variant.
enum class LocalVqeVariant { v13, v12 };
inline constexpr std::array<LocalVqeVariant, 2> allLocalVqeVariants = {LocalVqeVariant::v13, LocalVqeVariant::v12};
// "v1.3", "v1.2".
const char* rawValue(LocalVqeVariant variant);
std::optional<LocalVqeVariant> localVqeVariantFromRawValue(std::string_view rawValue);
// "localvqe-v1.3-4.8M", "localvqe-v1.2-1.3M".
const char* modelName(LocalVqeVariant variant);

// The chunk size a speech-enhancement model is built for; one frame is a hop of 256 samples (16 ms).
enum class LocalVqeChunk { realtime16ms, batch256ms };
inline constexpr std::array<LocalVqeChunk, 2> allLocalVqeChunks = {LocalVqeChunk::realtime16ms, LocalVqeChunk::batch256ms};
// "16ms", "256ms".
const char* rawValue(LocalVqeChunk chunk);
std::optional<LocalVqeChunk> localVqeChunkFromRawValue(std::string_view rawValue);
int samplesPerCall(LocalVqeChunk chunk);  // 256 or 4096 samples
int framesPerCall(LocalVqeChunk chunk);   // 1 or 16 frames

namespace ModelNames {

// The names that must exist in `repo`'s folder for `variant` (compared exactly, case-sensitively;
// texts a repository does not know select its default set). Names are returned as the table gives
// them: a variant that is used as a name (Sortformer, Nemotron 3, LS-EEND) comes back unchecked, so
// callers that touch the disk must refuse names that are not safe relative paths.
ModelNameSet getRequiredModelNames(Repo repo, const std::optional<std::string>& variant);

namespace ASR {
inline constexpr const char* preprocessor = "Preprocessor";
inline constexpr const char* preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr const char* encoder = "Encoder";
inline constexpr const char* encoderFile = "Encoder.mlmodelc";
inline constexpr const char* decoder = "Decoder";
inline constexpr const char* decoderFile = "Decoder.mlmodelc";
inline constexpr const char* joint = "JointDecision";
inline constexpr const char* jointFile = "JointDecision.mlmodelc";
inline constexpr const char* ctcHead = "CtcHead";
inline constexpr const char* ctcHeadFile = "CtcHead.mlmodelc";
inline constexpr const char* jointV3File = "JointDecisionv3.mlmodelc";
inline constexpr const char* vocabularyFile = "parakeet_vocab.json";
inline constexpr const char* encoderV2File = "Encoder_v2.mlmodelc";
inline constexpr const char* encoderInt4File = "EncoderInt4.mlmodelc";
const ModelNameSet& requiredModels();       // version 2 models
const ModelNameSet& requiredModelsFused();  // no separate encoder
// "Preprocessor.mlmodelc", the encoder of `precision`, "Decoder.mlmodelc", "JointDecisionv3.mlmodelc".
ModelNameSet requiredModelsV3(ParakeetEncoderPrecision precision);
// "parakeet_vocab.json" for every repository.
std::string vocabulary(Repo repo);
}  // namespace ASR

namespace TDTJa {
inline constexpr const char* preprocessor = "Preprocessor";
inline constexpr const char* preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr const char* encoder = "Encoder";
inline constexpr const char* encoderFile = "Encoder.mlmodelc";
inline constexpr const char* decoder = "Decoderv2";
inline constexpr const char* decoderFile = "Decoderv2.mlmodelc";
inline constexpr const char* joint = "Jointerv2";
inline constexpr const char* jointFile = "Jointerv2.mlmodelc";
inline constexpr const char* vocabularyFile = "vocab.json";
const ModelNameSet& requiredModels();
}  // namespace TDTJa

namespace CTC {
inline constexpr const char* melSpectrogram = "MelSpectrogram";
inline constexpr const char* melSpectrogramPath = "MelSpectrogram.mlmodelc";
inline constexpr const char* audioEncoder = "AudioEncoder";
inline constexpr const char* audioEncoderPath = "AudioEncoder.mlmodelc";
inline constexpr const char* vocabularyPath = "vocab.json";
const ModelNameSet& requiredModels();
}  // namespace CTC

namespace Canary {
inline constexpr const char* preprocessor = "Preprocessor";
inline constexpr const char* preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr const char* projection = "Projection";
inline constexpr const char* projectionFile = "Projection.mlmodelc";
inline constexpr const char* encoderInt4 = "EncoderInt4";
inline constexpr const char* encoder = "Encoder";
inline constexpr const char* encoderInt8 = "EncoderInt8";
inline constexpr const char* decoderInt4 = "DecoderInt4";
inline constexpr const char* decoder = "Decoder";
inline constexpr const char* decoderInt8 = "DecoderInt8";
inline constexpr const char* vocabularyFile = "vocab.json";
// Preprocessor, projection, the encoder and decoder of `precision`, and the vocabulary.
ModelNameSet requiredModels(CanaryPrecision precision);
}  // namespace Canary

namespace CohereTranscribe {
inline constexpr const char* encoder = "cohere_encoder";
inline constexpr const char* encoderCompiledFile = "cohere_encoder.mlmodelc";
inline constexpr const char* decoderCacheExternal = "cohere_decoder_cache_external";
inline constexpr const char* decoderCacheExternalCompiledFile = "cohere_decoder_cache_external.mlmodelc";
inline constexpr const char* decoderCacheExternalV2 = "cohere_decoder_cache_external_v2";
inline constexpr const char* decoderCacheExternalV2CompiledFile = "cohere_decoder_cache_external_v2.mlmodelc";
inline constexpr const char* decoderCacheExternalV3 = "cohere_decoder_cache_external_v3";
inline constexpr const char* decoderCacheExternalV3CompiledFile = "cohere_decoder_cache_external_v3.mlmodelc";
inline constexpr const char* vocab = "vocab.json";
const ModelNameSet& requiredModels();
const ModelNameSet& requiredModelsV2();
const ModelNameSet& requiredModelsLegacy();
}  // namespace CohereTranscribe

namespace SenseVoice {
inline constexpr const char* encoder = "SenseVoiceSmall";
inline constexpr const char* encoderFile = "SenseVoiceSmall.mlmodelc";
inline constexpr const char* encoderInt8 = "SenseVoiceSmall_int8";
inline constexpr const char* encoderInt8File = "SenseVoiceSmall_int8.mlmodelc";
inline constexpr const char* encoderFp32 = "SenseVoiceSmall_fp32";
inline constexpr const char* encoderFp32File = "SenseVoiceSmall_fp32.mlmodelc";
inline constexpr const char* preprocessor = "SenseVoicePreprocessor";
inline constexpr const char* preprocessorFile = "SenseVoicePreprocessor.mlmodelc";
inline constexpr const char* vocabularyFile = "vocab.json";
const ModelNameSet& requiredModels();
// The preprocessor with the encoder of "int8", "fp32", or the default one for anything else or nothing.
ModelNameSet requiredModels(const std::optional<std::string>& precision);
}  // namespace SenseVoice

namespace ParaformerZh {
inline constexpr const char* encoderInt8 = "ParaformerEncoder_int8";
inline constexpr const char* encoderInt8File = "ParaformerEncoder_int8.mlmodelc";
inline constexpr const char* encoder = "ParaformerEncoder";
inline constexpr const char* encoderFile = "ParaformerEncoder.mlmodelc";
inline constexpr const char* decoderInt8 = "ParaformerDecoder_int8";
inline constexpr const char* decoderInt8File = "ParaformerDecoder_int8.mlmodelc";
inline constexpr const char* decoder = "ParaformerDecoder";
inline constexpr const char* decoderFile = "ParaformerDecoder.mlmodelc";
inline constexpr const char* preprocessor = "ParaformerPreprocessor";
inline constexpr const char* preprocessorFile = "ParaformerPreprocessor.mlmodelc";
inline constexpr const char* cifAlphas = "ParaformerCifAlphas";
inline constexpr const char* cifAlphasFile = "ParaformerCifAlphas.mlmodelc";
inline constexpr const char* vocabularyFile = "vocab.json";
const ModelNameSet& requiredModels();
}  // namespace ParaformerZh

namespace NemotronTranscribeLite {
inline constexpr const char* encoderFile = "coreml/lite_encoder_w48.mlmodelc";
inline constexpr const char* ctcHeadFile = "coreml/lite_ctc_head_w48.mlmodelc";
inline constexpr const char* vocabularyFile = "assets/vocab.json";
inline constexpr const char* melWindowFile = "assets/mel_window.bin";
inline constexpr const char* melFilterbankFile = "assets/mel_filterbank.bin";
inline constexpr const char* encoder = "lite_encoder_w48";
inline constexpr const char* ctcHead = "lite_ctc_head_w48";
const ModelNameSet& requiredModels();
}  // namespace NemotronTranscribeLite

namespace ParakeetEOU {
inline constexpr const char* encoder = "streaming_encoder";
inline constexpr const char* encoderFile = "streaming_encoder.mlmodelc";
inline constexpr const char* decoder = "decoder";
inline constexpr const char* decoderFile = "decoder.mlmodelc";
inline constexpr const char* joint = "joint_decision";
inline constexpr const char* jointFile = "joint_decision.mlmodelc";
inline constexpr const char* vocab = "vocab.json";
const ModelNameSet& requiredModels();
}  // namespace ParakeetEOU

namespace NemotronStreaming {
inline constexpr const char* preprocessor = "preprocessor";
inline constexpr const char* preprocessorFile = "preprocessor.mlmodelc";
inline constexpr const char* encoder = "encoder";
inline constexpr const char* encoderFile = "encoder.mlmodelc";
inline constexpr const char* decoder = "decoder";
inline constexpr const char* decoderFile = "decoder.mlmodelc";
inline constexpr const char* joint = "joint";
inline constexpr const char* jointFile = "joint.mlmodelc";
inline constexpr const char* metadata = "metadata.json";
inline constexpr const char* decoderJointFile = "decoder_joint.mlmodelc";
inline constexpr const char* tokenizer = "tokenizer.json";
inline constexpr const char* encoderInt8File = "encoder/encoder_int8.mlmodelc";
const ModelNameSet& requiredModels();
}  // namespace NemotronStreaming

namespace NemotronMultilingualStreaming {
inline constexpr const char* preprocessor = "preprocessor";
inline constexpr const char* preprocessorFile = "preprocessor.mlmodelc";
inline constexpr const char* encoder = "encoder";
inline constexpr const char* encoderFile = "encoder.mlmodelc";
inline constexpr const char* decoder = "decoder";
inline constexpr const char* decoderFile = "decoder.mlmodelc";
inline constexpr const char* joint = "joint";
inline constexpr const char* jointFile = "joint.mlmodelc";
inline constexpr const char* metadata = "metadata.json";
inline constexpr const char* encoderPackage = "encoder.mlpackage";
inline constexpr const char* decoderPackage = "decoder.mlpackage";
inline constexpr const char* jointPackage = "joint.mlpackage";
inline constexpr const char* tokenizer = "tokenizer.json";
inline constexpr const char* preprocessorPackage = "preprocessor.mlpackage";
}  // namespace NemotronMultilingualStreaming

namespace ParakeetUnified {
inline constexpr const char* streamingEncoderInt8File = "parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc";
inline constexpr const char* streamingEncoderFp16File = "parakeet_unified_encoder_streaming_70_13_13.mlmodelc";
inline constexpr const char* offlineEncoderInt8File = "parakeet_unified_encoder_int8.mlmodelc";
inline constexpr const char* offlineEncoderFp16File = "parakeet_unified_encoder.mlmodelc";
inline constexpr const char* decoderFile = "parakeet_unified_decoder.mlmodelc";
inline constexpr const char* jointDecisionFile = "parakeet_unified_joint_decision_single_step.mlmodelc";
inline constexpr const char* vocab = "vocab.json";
inline constexpr const char* metadata = "metadata.json";
// "parakeet_unified_encoder_streaming_" + contextSuffix + ".mlmodelc" (fp16) or + "_int8.mlmodelc".
std::string streamingEncoderFile(UnifiedEncoderPrecision precision, const std::string& contextSuffix);
std::string offlineEncoderFile(UnifiedEncoderPrecision precision);
// Decoder, joint, vocabulary and metadata; plus the offline encoder when `variant` begins with
// "offline" (fp16 when it ends with "fp16", else int8).
ModelNameSet requiredModels(const std::optional<std::string>& variant);
}  // namespace ParakeetUnified

namespace VAD {
inline constexpr const char* sileroVad = "silero-vad-unified-256ms-v6.2.1";
inline constexpr const char* sileroVadFile = "silero-vad-unified-256ms-v6.2.1.mlmodelc";
const ModelNameSet& requiredModels();
}  // namespace VAD

namespace FsmnVad {
inline constexpr const char* preprocessor = "FsmnVadPreprocessor";
inline constexpr const char* preprocessorFile = "FsmnVadPreprocessor.mlmodelc";
inline constexpr const char* scorer = "FsmnVad";
inline constexpr const char* scorerFile = "FsmnVad.mlmodelc";
const ModelNameSet& requiredModels();
}  // namespace FsmnVad

namespace VerO1Rozor {
inline constexpr const char* model = "ver_o1_rozor_fp16_options32";
inline constexpr const char* modelFile = "ver_o1_rozor_fp16_options32.mlmodelc";
const ModelNameSet& requiredModels();
}  // namespace VerO1Rozor

namespace Diarizer {
inline constexpr const char* segmentation = "pyannote_segmentation";
inline constexpr const char* segmentationFile = "pyannote_segmentation.mlmodelc";
inline constexpr const char* embedding = "wespeaker_v2";
inline constexpr const char* embeddingFile = "wespeaker_v2.mlmodelc";
const ModelNameSet& requiredModels();
}  // namespace Diarizer

namespace OfflineDiarizer {
inline constexpr const char* segmentation = "Segmentation";
inline constexpr const char* segmentationFile = "Segmentation.mlmodelc";
inline constexpr const char* embedding = "Embedding";
inline constexpr const char* embeddingFile = "Embedding.mlmodelc";
inline constexpr const char* pldaRho = "PldaRho";
inline constexpr const char* pldaRhoFile = "PldaRho.mlmodelc";
inline constexpr const char* fbank = "FBank";
inline constexpr const char* fbankFile = "FBank.mlmodelc";
inline constexpr const char* segmentationPath = "Segmentation.mlmodelc";
inline constexpr const char* embeddingPath = "Embedding.mlmodelc";
inline constexpr const char* pldaRhoPath = "PldaRho.mlmodelc";
inline constexpr const char* fbankPath = "FBank.mlmodelc";
inline constexpr const char* pldaParameters = "plda-parameters.json";
const ModelNameSet& requiredModels();
}  // namespace OfflineDiarizer

namespace CampPlus {
inline constexpr const char* preprocessor = "CamPlusPreprocessor_v2";
inline constexpr const char* preprocessorFile = "CamPlusPreprocessor_v2.mlmodelc";
inline constexpr const char* model = "CamPlusPlus_v2";
inline constexpr const char* modelFile = "CamPlusPlus_v2.mlmodelc";
const ModelNameSet& requiredModels();
}  // namespace CampPlus

namespace Nemotron3 {
inline constexpr const char* silenceEmbeddingFile = "learnable_sil_emb.bin";
inline constexpr const char* preEncodeProjectionFile = "pre_encode_proj_t.bin";
inline constexpr const char* weightsVersion = "ga-2026-09-23";
inline constexpr const char* weightsVersionFile = ".murmel-nemotron3-weights";
const ModelNameSet& requiredAssets();
}  // namespace Nemotron3

namespace Sortformer {
inline constexpr const char* modelsSubdirectory = "v3/fp16";
inline constexpr const char* defaultBundle = "v3/fp16/Sortformer_v2.1.mlmodelc";
inline constexpr const char* offlineModelName = "SortformerOffline_v2.1";
enum class ModelPrecision { fp16, palettized };
inline constexpr std::array<ModelPrecision, 2> allPrecisions = {ModelPrecision::fp16, ModelPrecision::palettized};
// "fp16", "palettized".
const char* rawValue(ModelPrecision precision);
std::optional<ModelPrecision> modelPrecisionFromRawValue(std::string_view rawValue);
// "v3/fp16", "v3/palettized".
const char* subdirectory(ModelPrecision precision);

enum class Variant { fastV2, fastV2_1, balancedV2, balancedV2_1, highContextV2, highContextV2_1, efficientV2_1 };
inline constexpr std::array<Variant, 7> allVariants = {Variant::fastV2,        Variant::fastV2_1,
                                                       Variant::balancedV2,    Variant::balancedV2_1,
                                                       Variant::highContextV2, Variant::highContextV2_1,
                                                       Variant::efficientV2_1};
inline constexpr Variant defaultVariant = Variant::fastV2_1;
// "Sortformer_v2", "Sortformer_v2.1", "SortformerNvidiaLow_v2", ...
const char* name(Variant variant);
// subdirectory(precision) + "/" + name(variant) + ".mlmodelc".
std::string fileName(Variant variant, ModelPrecision precision = ModelPrecision::fp16);
std::string bundle(Variant variant, ModelPrecision precision = ModelPrecision::fp16);
// The configuration's variant at its precision; nothing when it names no variant.
std::optional<std::string> bundle(const SortformerConfig& config);
std::string offlineBundle(ModelPrecision precision);
// The configuration the released model of `variant` was built for.
SortformerConfig defaultConfiguration(Variant variant);
// Whether a configuration has the chunk geometry, FIFO and speaker-cache length of `variant`'s model.
bool isCompatible(Variant variant, const SortformerConfig& config);
// Every variant at fp16 (7 names under "v3/fp16/").
const ModelNameSet& requiredModels();
}  // namespace Sortformer

namespace LFM3Audio {
inline constexpr const char* packConfigFile = "assets/config.json";
inline constexpr const char* embeddingFile = "assets/embed_tokens.f16.bin";
inline constexpr const char* tokenizerFile = "assets/tokenizer.json";
inline constexpr const char* coreAILanguageModel = "LFM3-Audio-u8b32-f16L20-23";
inline constexpr const char* coreAIDepthDecoder = "DepthDecoder-fp16-gpu";
inline constexpr const char* encoder = "AudioEncoder-fp16";
inline constexpr const char* head = "LFM3-Head-int8b32";
inline constexpr const char* depthDecoder = "DepthDecoder-fp16";
inline constexpr const char* codec = "CodecDecoder-fp16";
inline constexpr const char* codebookFile = "assets/codebook_embedding.f16.bin";
inline constexpr const char* depthTablesFile = "assets/depth_tables.f16.bin";
inline constexpr const char* codecHeadFile = "assets/codec_head.f32.bin";
const std::vector<std::string>& backboneStages();
// "coreml/" + name + ".mlmodelc".
std::string compiledModelFile(const std::string& name);
// "coreai/" + name + ".aimodel".
std::string coreAIBundleFile(const std::string& name);
// The bundle's "main.mlirb", "main.hash" and "metadata.json".
ModelNameSet coreAIBundleFiles(const std::string& name);
const ModelNameSet& languageModels();
const ModelNameSet& sharedRecognitionModels();
const ModelNameSet& recognitionModels();
const ModelNameSet& speechCodecModels();
const ModelNameSet& speechModels();
const ModelNameSet& requiredModels();
const ModelNameSet& coreAIRequiredModels();
// "recognition", "coreai", "coreai-recognition" select subsets; anything else or nothing: everything.
ModelNameSet requiredModels(const std::optional<std::string>& variant);
// "recognition": the language-model bundle only; anything else or nothing: every Core AI bundle file.
ModelNameSet coreAIRequiredModels(const std::optional<std::string>& variant);
}  // namespace LFM3Audio

namespace G2P {
inline constexpr const char* encoder = "G2PEncoder";
inline constexpr const char* encoderFile = "G2PEncoder.mlmodelc";
inline constexpr const char* decoder = "G2PDecoder";
inline constexpr const char* decoderFile = "G2PDecoder.mlmodelc";
inline constexpr const char* vocabulary = "g2p_vocab";
inline constexpr const char* vocabularyFile = "g2p_vocab.json";
const ModelNameSet& requiredModels();
}  // namespace G2P

namespace MultilingualG2P {
inline constexpr const char* encoder = "MultilingualG2PEncoder";
inline constexpr const char* encoderFile = "MultilingualG2PEncoder.mlmodelc";
inline constexpr const char* decoder = "MultilingualG2PDecoder";
inline constexpr const char* decoderFile = "MultilingualG2PDecoder.mlmodelc";
const ModelNameSet& requiredModels();
}  // namespace MultilingualG2P

namespace KokoroAne {
inline constexpr const char* albert = "KokoroAlbert.mlmodelc";
inline constexpr const char* postAlbert = "KokoroPostAlbert.mlmodelc";
inline constexpr const char* alignment = "KokoroAlignment.mlmodelc";
inline constexpr const char* prosody = "KokoroProsody_v2.mlmodelc";
inline constexpr const char* noise = "KokoroNoise_v2.mlmodelc";
inline constexpr const char* vocoder = "KokoroVocoder.mlmodelc";
inline constexpr const char* tail = "KokoroTail_v2.mlmodelc";
inline constexpr const char* vocab = "vocab.json";
inline constexpr const char* defaultVoiceFile = "af_heart.bin";
inline constexpr const char* defaultVoiceFileZh = "voices/zf_001.bin";
inline constexpr const char* defaultVoiceFileJa = "voices/jf_alpha.bin";
inline constexpr const char* g2pwModelZh = "g2pw/g2pw.mlmodelc";
const ModelNameSet& requiredCoreMLModels();
const ModelNameSet& requiredModels();    // English
const ModelNameSet& requiredModelsZh();  // Mandarin
const ModelNameSet& requiredModelsJa();  // Japanese
}  // namespace KokoroAne

namespace PocketTTS {
inline constexpr const char* condStep = "cond_step";
inline constexpr const char* condStepFile = "cond_step.mlmodelc";
inline constexpr const char* condPrefill = "cond_prefill";
inline constexpr const char* condPrefillFile = "cond_prefill.mlmodelc";
inline constexpr const char* flowlmStep = "flowlm_step";
// The constant of the base name; flowlmStepFile(precision) picks the file of a precision.
inline constexpr const char* flowlmStepFileName = "flowlm_step.mlmodelc";
inline constexpr const char* flowlmStepV2 = "flowlm_stepv2";
inline constexpr const char* flowlmStepV2File = "flowlm_stepv2.mlmodelc";
inline constexpr const char* flowDecoder = "flow_decoder";
inline constexpr const char* flowDecoderFile = "flow_decoder.mlmodelc";
inline constexpr const char* flowDecoderFused = "flow_decoder_fused";
inline constexpr const char* flowDecoderFusedFile = "flow_decoder_fused.mlmodelc";
inline constexpr const char* flowlmStepAne = "flowlm_step_ane";
inline constexpr const char* flowlmStepAneFile = "flowlm_step_ane.mlmodelc";
inline constexpr const char* condPrefillAne = "cond_prefill_ane";
inline constexpr const char* condPrefillAneFile = "cond_prefill_ane.mlmodelc";
inline constexpr const char* pocketState = "pocket_state";
inline constexpr const char* pocketStateFile = "pocket_state.mlmodelc";
inline constexpr const char* mimiDecoder = "mimi_decoder";
inline constexpr const char* mimiDecoderFile = "mimi_decoder.mlmodelc";
inline constexpr const char* mimiEncoder = "mimi_encoderv2";
inline constexpr const char* mimiEncoderFile = "mimi_encoderv2.mlmodelc";
inline constexpr const char* mimiEncoderV3 = "mimi_encoderv3";
inline constexpr const char* mimiEncoderV3File = "mimi_encoderv3.mlmodelc";
inline constexpr const char* constantsBinDir = "constants_bin";
inline constexpr const char* speakerProjWeightFile = "speaker_proj_weight.bin";
inline constexpr const char* encoderRecoverPinvFile = "encoder_recover_pinv.bin";
namespace StateFunction {
inline constexpr const char* writeState = "write_state";
inline constexpr const char* prefill = "prefill";
inline constexpr const char* generate = "generate";
inline constexpr const char* decode = "decode";
inline constexpr const char* generateDecode = "generate_decode";
}  // namespace StateFunction
// "flowlm_step.mlmodelc" (fp16) or "flowlm_stepv2.mlmodelc" (int8).
std::string flowlmStepFile(PocketTtsPrecision precision);
const ModelNameSet& requiredModels();
ModelNameSet requiredModels(PocketTtsPrecision precision);  // the GPU placement
ModelNameSet requiredModels(PocketTtsPrecision precision, PocketTtsModelPlacement placement);
}  // namespace PocketTTS

namespace StyleTTS2 {
inline constexpr const char* textEncoder = "text_encoder_fp16";
inline constexpr const char* textEncoderFile = "text_encoder_fp16.mlmodelc";
inline constexpr const char* bert = "bert_fp16";
inline constexpr const char* bertFile = "bert_fp16.mlmodelc";
inline constexpr const char* refEncoder = "ref_encoder_fp16";
inline constexpr const char* refEncoderFile = "ref_encoder_fp16.mlmodelc";
inline constexpr const char* fusedDiffusionSampler = "fused_diffusion_sampler_fp16";
inline constexpr const char* fusedDiffusionSamplerFile = "fused_diffusion_sampler_fp16.mlmodelc";
inline constexpr const char* durationPredictor = "duration_predictor_fp16";
inline constexpr const char* durationPredictorFile = "duration_predictor_fp16.mlmodelc";
inline constexpr const char* fusedF0nHarSource = "fused_f0n_har_source";
inline constexpr const char* fusedF0nHarSourceFile = "fused_f0n_har_source.mlmodelc";
inline constexpr const char* decoderPre = "decoder_pre_fp16";
inline constexpr const char* decoderPreFile = "decoder_pre_fp16.mlmodelc";
inline constexpr const char* decoderUpsample = "decoder_upsample_fp16";
inline constexpr const char* decoderUpsampleFile = "decoder_upsample_fp16.mlmodelc";
inline constexpr const char* bertT64File = "bert_fp16_t64.mlmodelc";
inline constexpr const char* bertT128File = "bert_fp16_t128.mlmodelc";
inline constexpr const char* bertT256File = "bert_fp16_t256.mlmodelc";
inline constexpr const char* fusedDiffusionSamplerT64File = "fused_diffusion_sampler_fp16_t64.mlmodelc";
inline constexpr const char* fusedDiffusionSamplerT128File = "fused_diffusion_sampler_fp16_t128.mlmodelc";
inline constexpr const char* fusedDiffusionSamplerT256File = "fused_diffusion_sampler_fp16_t256.mlmodelc";
const ModelNameSet& requiredModels();
const ModelNameSet& allModels();  // 14 names
// The two models of token bucket 64, 128 or 256; empty for any other bucket.
ModelNameSet bucketModels(int forT);
}  // namespace StyleTTS2

namespace Supertonic3 {
inline constexpr const char* textEncoder = "TextEncoder_v2";
inline constexpr const char* textEncoderFile = "TextEncoder_v2.mlmodelc";
inline constexpr const char* durationPredictor = "DurationPredictor_v2";
inline constexpr const char* durationPredictorFile = "DurationPredictor_v2.mlmodelc";
inline constexpr const char* vectorEstimator = "VectorEstimator_v2";
// The default vector estimator; vectorEstimatorFile(suffix, bucket) names its variants.
inline constexpr const char* vectorEstimatorFileName = "VectorEstimator_v2.mlmodelc";
inline constexpr const char* vocoder = "Vocoder";
inline constexpr const char* vocoderFile = "Vocoder.mlmodelc";
inline constexpr const char* configFile = "tts.json";
inline constexpr const char* unicodeIndexerFile = "unicode_indexer.json";
inline constexpr const char* variantsSubdir = "VectorEstimatorVariants";
inline constexpr std::array<int, 3> aneBuckets = {128, 256, 512};
// "VectorEstimator_v2", then "_L" + bucket when given, then "_" + suffix when given.
std::string vectorEstimatorName(const std::optional<std::string>& precisionSuffix, std::optional<int> bucket);
// The name + ".mlmodelc", under "VectorEstimatorVariants/" when a suffix or a bucket is given.
std::string vectorEstimatorFile(const std::optional<std::string>& precisionSuffix, std::optional<int> bucket);
const ModelNameSet& requiredModels();
const ModelNameSet& sharedModelFiles();
const ModelNameSet& companionFiles();
const ModelNameSet& requiredFiles();  // requiredFiles(std::nullopt)
// Shared models and companion files plus the vector estimator(s) of "dyn-<rest>", "ane-<rest>" (one
// per ANE bucket), or the default one.
ModelNameSet requiredFiles(const std::optional<std::string>& veVariant);
}  // namespace Supertonic3

namespace Varerov {
inline constexpr const char* encoderFile = "encoder.mlmodelc";
inline constexpr std::array<int, 8> frameBuckets = {256, 384, 512, 640, 768, 896, 1024, 2048};
// "synthesizer_f" + frames + ".mlmodelc".
std::string synthesizerFile(int frames);
const ModelNameSet& requiredModels();  // the encoder and one synthesizer per frame bucket
}  // namespace Varerov

namespace Rodozaz {
inline constexpr const char* textFile = "RodozazText.mlmodelc";
inline constexpr const char* acousticFile = "RodozazAcoustic.mlmodelc";
inline constexpr const char* vocabFile = "vocab.json";
const ModelNameSet& requiredModels();
}  // namespace Rodozaz

namespace LuxTts {
inline constexpr const char* gpuVariant = "gpu";
inline constexpr const char* aneVariant = "ane";
inline constexpr const char* tokensFile = "tokens.txt";
inline constexpr const char* configFile = "config.json";
inline constexpr const char* vocoder282File = "vocoder/Vocoder282.mlmodelc";
inline constexpr const char* vocoder555File = "vocoder/Vocoder555.mlmodelc";
// MURMEL_LUXTTS_VARIANT, trimmed and lower-cased, when it is "gpu" or "ane"; otherwise nothing.
std::optional<std::string> variantOverride();
// The override when present, else "gpu".
std::string defaultVariant();
std::string textEncoderFile(const std::string& variant);  // variant + "/TextEncoder.mlmodelc"
std::string fmDecoderFile(const std::string& variant);    // variant + "/FmDecoder.mlmodelc"
// The text encoder and decoder of the variant (the given text unchanged, else the override, else
// "gpu"), both vocoders, "tokens.txt" and "config.json".
ModelNameSet requiredFiles(const std::optional<std::string>& variant);
}  // namespace LuxTts

namespace NeuTts {
inline constexpr const char* prefillFile = "LM-Prefill-T768-M2048-fp16.mlmodelc";
inline constexpr const char* decodeFile = "LM-Decode-M2048-fp16-stateful.mlmodelc";
inline constexpr const char* codecFile = "NeuCodec-Decoder-fp16.mlmodelc";
inline constexpr const char* tokenizerFile = "tokenizer.json";
const ModelNameSet& requiredModels();
}  // namespace NeuTts

namespace Chatterbox {
inline constexpr const char* prefillFile = "T3-Prefill-T256-M1024-fp16.mlmodelc";
inline constexpr const char* decodeFile = "T3-Decode-M1024-fp16-stateful.mlmodelc";
inline constexpr const char* flowFile = "Flow-N500-fp16.mlmodelc";
inline constexpr const char* vocoderFile = "HiFT-T1000-fp16.mlmodelc";
inline constexpr const char* tablesFile = "tables/tables.safetensors";
inline constexpr const char* defaultVoiceFile = "tables/voice-default.safetensors";
inline constexpr const char* tokenizerFile = "tokenizer/grapheme_mtl_merged_expanded_v1.json";
const std::vector<std::string>& auxFiles();
const ModelNameSet& requiredModels();
}  // namespace Chatterbox

namespace ChatterboxNano {
inline constexpr const char* prefillFile = "T3Nano-Prefill-T512-M1536-fp16.mlmodelc";
inline constexpr const char* decodeFile = "T3Nano-Decode-M1536-fp16-stateful.mlmodelc";
inline constexpr const char* flowFile = "FlowMean-N500-fp16.mlmodelc";
inline constexpr const char* vocoderFile = "HiFT-T1000-fp16.mlmodelc";
inline constexpr const char* flowFileExtended = "FlowMean-N1000-fp16.mlmodelc";
inline constexpr const char* vocoderFileExtended = "HiFT-T2000-fp16.mlmodelc";
inline constexpr const char* tablesFile = "tables/tables.safetensors";
inline constexpr const char* defaultVoiceFile = "tables/voice-default.safetensors";
inline constexpr const char* vocabFile = "tokenizer/vocab.json";
inline constexpr const char* mergesFile = "tokenizer/merges.txt";
inline constexpr const char* addedTokensFile = "tokenizer/added_tokens.json";
const std::vector<std::string>& auxFiles();
const ModelNameSet& requiredModels();
ModelNameSet requiredModels(ChatterboxNanoOutputCapacity capacity);
}  // namespace ChatterboxNano

namespace NemotronUnified {
// "nemotron_unified_decoder.mlmodelc", its single-step joint, vocabulary and metadata; plus the
// multilingual offline encoder when `variant` begins with "offline" (as for ParakeetUnified).
ModelNameSet requiredModels(const std::optional<std::string>& variant);
}  // namespace NemotronUnified

namespace LSEEND {
enum class Variant { ami, callhome, dihard2, dihard3 };
inline constexpr std::array<Variant, 4> allVariants = {Variant::ami, Variant::callhome, Variant::dihard2,
                                                       Variant::dihard3};
enum class StepSize { step100ms = 1, step200ms = 2, step300ms = 3, step400ms = 4, step500ms = 5 };
inline constexpr std::array<StepSize, 5> allStepSizes = {StepSize::step100ms, StepSize::step200ms,
                                                         StepSize::step300ms, StepSize::step400ms,
                                                         StepSize::step500ms};
inline constexpr Variant defaultVariant = Variant::dihard3;
inline constexpr StepSize defaultStep = StepSize::step100ms;
// "ls_eend_ami", "ls_eend_ch", "ls_eend_dih2", "ls_eend_dih3"; name(variant) is the same text.
const char* description(Variant variant);
const char* name(Variant variant);
// Repo::lseendAmi, lseendCallHome, lseendDihard2, lseendDihard3.
Repo repo(Variant variant);
// The step of raw value 1...5; nothing for any other value.
std::optional<StepSize> stepSizeFromRawValue(int rawValue);
// "100ms" ... "500ms".
const char* description(StepSize step);
// description(variant) + "_" + description(step).
std::string name(Variant variant, StepSize step);
// description(step) + "/" + name(variant, step) + ".mlmodelc".
std::string fileName(Variant variant, StepSize step);
std::vector<std::string> bundle(Variant variant, StepSize step);
const std::vector<std::string>& defaultBundle();
const ModelNameSet& requiredModels();  // every variant at every step (20 names)
}  // namespace LSEEND

namespace LocalVQE {
// stem + "-" + chunk + ".mlmodelc" ("localvqe-v1.3-4.8M-256ms.mlmodelc").
std::string modelFile(LocalVqeVariant variant, LocalVqeChunk chunk);
// raw value of the variant + "-" + chunk ("v1.2-16ms").
std::string variantKey(LocalVqeVariant variant, LocalVqeChunk chunk);
const ModelNameSet& allModels();
// The one file whose key equals `variant`; every file when it matches no key or is absent.
ModelNameSet requiredModels(const std::optional<std::string>& variant);
}  // namespace LocalVQE
}  // namespace ModelNames
}  // namespace murmel
