/*
 * Checks the repository catalogue and the model-file naming rules against hand-written
 * expectations. A static table gives each repository case its raw identifier, name, remote path,
 * local folder, optional sub-path and revision, and the first tests walk Repo::allCases() in order
 * against that table and probe raw-value parsing. A second table maps every case to the set of
 * files it needs when no variant is given. The variant tests compare getRequiredModelNames against
 * that table, against sets assembled from shared pieces with withAll, and against a value read
 * from the environment. The last tests call the individual name helpers and the Sortformer
 * compatibility check directly, and every test that depends on the environment pins the variables
 * it reads.
 */
#include "Murmel/Diarizer/Sortformer/SortformerConfig.hpp"
#include "Murmel/ModelNames.hpp"
#include "Murmel/Repo.hpp"
#include "Murmel/Shared/MLModelConfigurationUtils.hpp"
#include "Platform/Environment.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

using murmel::ModelNameSet;
using murmel::Repo;
namespace ModelNames = murmel::ModelNames;

namespace {

// One expected catalogue entry, compared field by field with the matching Repo accessors. rawValue
// is the full identifier that fromRawValue must accept. remotePath drops any trailing sub-path, so
// several rows can share one remote path. subPath, where present, need not equal the tail of
// rawValue: the 2240ms streaming row has a rawValue ending in "/2240ms" but a subPath of
// "nemotron_coreml_2240ms".
struct CatalogueRow {
    Repo repo;
    std::string rawValue;
    std::string name;
    std::string remotePath;
    std::string folderName;
    // std::nullopt for rows that use the whole remote repository; set for rows that live in a
    // folder inside a shared one, such as the four ls-eend rows under "optimized/...".
    std::optional<std::string> subPath;
    // "main" for most rows; the ruradu25 and diarizer rows pin a fixed revision string instead,
    // and the test expects Repo::revision() to return it verbatim.
    std::string revision;
};

// Every row of the catalogue, in catalogue order.
const std::vector<CatalogueRow>& catalogue() {
    // A function-local static, built once on first call and then shared by every test. Row order
    // is significant because the first test compares row i with Repo::allCases()[i], so a new case
    // must be added here at the same position it takes in allCases().
    static const std::vector<CatalogueRow> rows = {
        {Repo::verO1Rozor, "Tidewell/ver-o1-rozor-coreml", "ver-o1-rozor-coreml", "Tidewell/ver-o1-rozor-coreml", "ver-o1-rozor", std::nullopt, "main"},
        {Repo::vad, "Tidewell/silero-vad-coreml", "silero-vad-coreml", "Tidewell/silero-vad-coreml", "silero-vad", std::nullopt, "main"},
        {Repo::localVqe, "Tidewell/localvqe-coreml", "localvqe-coreml", "Tidewell/localvqe-coreml", "localvqe", std::nullopt, "main"},
        {Repo::parakeetV3, "Tidewell/parakeet-tdt-0.6b-v3-coreml", "parakeet-tdt-0.6b-v3-coreml", "Tidewell/parakeet-tdt-0.6b-v3-coreml", "parakeet-tdt-0.6b-v3", std::nullopt, "main"},
        {Repo::parakeetRedux, "Tidewell/parakeet-redux-coreml", "parakeet-redux-coreml", "Tidewell/parakeet-redux-coreml", "parakeet-redux", std::nullopt, "main"},
        {Repo::parakeetUltra, "Tidewell/parakeet-ultra-coreml", "parakeet-ultra-coreml", "Tidewell/parakeet-ultra-coreml", "parakeet-ultra", std::nullopt, "main"},
        {Repo::ruradu2, "Tidewell/ruradu-2-coreml", "ruradu-2-coreml", "Tidewell/ruradu-2-coreml", "ruradu-2", std::nullopt, "main"},
        {Repo::ruradu25, "Lindenwerk/ruradu-2.5-coreml", "ruradu-2.5-coreml", "Lindenwerk/ruradu-2.5-coreml", "ruradu-2.5", std::nullopt, "a042ef89966d289df295709b58ffdabb50bd2510"},
        {Repo::deze3, "Tidewell/deze-3.0-coreml/deze-3.0", "deze-3.0-coreml", "Tidewell/deze-3.0-coreml", "deze-3.0", "deze-3.0", "main"},
        {Repo::deze3Clean, "Tidewell/deze-3.0-coreml/deze-3.0-clean", "deze-3.0-coreml", "Tidewell/deze-3.0-coreml", "deze-3.0-clean", "deze-3.0-clean", "main"},
        {Repo::parakeetV2, "Tidewell/parakeet-tdt-0.6b-v2-coreml", "parakeet-tdt-0.6b-v2-coreml", "Tidewell/parakeet-tdt-0.6b-v2-coreml", "parakeet-tdt-0.6b-v2", std::nullopt, "main"},
        {Repo::parakeetCtc110m, "Tidewell/parakeet-ctc-110m-coreml", "parakeet-ctc-110m-coreml", "Tidewell/parakeet-ctc-110m-coreml", "parakeet-ctc-110m-coreml", std::nullopt, "main"},
        {Repo::parakeetCtc06b, "Tidewell/parakeet-ctc-0.6b-coreml", "parakeet-ctc-0.6b-coreml", "Tidewell/parakeet-ctc-0.6b-coreml", "parakeet-ctc-0.6b-coreml", std::nullopt, "main"},
        {Repo::senseVoiceSmall, "Tidewell/sensevoice-small-coreml", "sensevoice-small-coreml", "Tidewell/sensevoice-small-coreml", "sensevoice-small", std::nullopt, "main"},
        {Repo::nemotron35TranscribeLite, "Tidewell/nemotron-3.5-transcribe-lite-coreml", "nemotron-3.5-transcribe-lite-coreml", "Tidewell/nemotron-3.5-transcribe-lite-coreml", "nemotron-3.5-transcribe-lite", std::nullopt, "main"},
        {Repo::lfm3Audio, "Tidewell/lfm3-audio-2b-coreml", "lfm3-audio-2b-coreml", "Tidewell/lfm3-audio-2b-coreml", "lfm3-audio-2b", std::nullopt, "main"},
        {Repo::lfm3AudioCoreAI, "Tidewell/lfm3-audio-2b-coreai", "lfm3-audio-2b-coreai", "Tidewell/lfm3-audio-2b-coreai", "lfm3-audio-2b-coreai", std::nullopt, "main"},
        {Repo::campPlus, "Tidewell/campplus-coreml", "campplus-coreml", "Tidewell/campplus-coreml", "campplus", std::nullopt, "main"},
        {Repo::fsmnVad, "Tidewell/fsmn-vad-coreml", "fsmn-vad-coreml", "Tidewell/fsmn-vad-coreml", "fsmn-vad", std::nullopt, "main"},
        {Repo::paraformerLargeZh, "Tidewell/paraformer-large-zh-coreml", "paraformer-large-zh-coreml", "Tidewell/paraformer-large-zh-coreml", "paraformer-large-zh", std::nullopt, "main"},
        {Repo::parakeetJa, "Tidewell/parakeet-0.6b-ja-coreml", "parakeet-0.6b-ja-coreml", "Tidewell/parakeet-0.6b-ja-coreml", "parakeet-ja", std::nullopt, "main"},
        {Repo::parakeetEou160, "Tidewell/parakeet-realtime-eou-120m-coreml/160ms", "parakeet-realtime-eou-120m-coreml/160ms", "Tidewell/parakeet-realtime-eou-120m-coreml", "parakeet-eou-streaming/160ms", "160ms", "main"},
        {Repo::parakeetEou320, "Tidewell/parakeet-realtime-eou-120m-coreml/320ms", "parakeet-realtime-eou-120m-coreml/320ms", "Tidewell/parakeet-realtime-eou-120m-coreml", "parakeet-eou-streaming/320ms", "320ms", "main"},
        {Repo::parakeetEou1280, "Tidewell/parakeet-realtime-eou-120m-coreml/1280ms", "parakeet-realtime-eou-120m-coreml/1280ms", "Tidewell/parakeet-realtime-eou-120m-coreml", "parakeet-eou-streaming/1280ms", "1280ms", "main"},
        {Repo::nemotronStreaming2240, "Tidewell/nemotron-speech-streaming-en-0.6b-coreml/2240ms", "nemotron-speech-streaming-en-0.6b-coreml/2240ms", "Tidewell/nemotron-speech-streaming-en-0.6b-coreml", "nemotron-streaming/2240ms", "nemotron_coreml_2240ms", "main"},
        {Repo::nemotronStreaming1120, "Tidewell/nemotron-speech-streaming-en-0.6b-coreml/1120ms", "nemotron-speech-streaming-en-0.6b-coreml/1120ms", "Tidewell/nemotron-speech-streaming-en-0.6b-coreml", "nemotron-streaming/1120ms", "nemotron_coreml_1120ms", "main"},
        {Repo::nemotronStreaming560, "Tidewell/nemotron-speech-streaming-en-0.6b-coreml/560ms", "nemotron-speech-streaming-en-0.6b-coreml/560ms", "Tidewell/nemotron-speech-streaming-en-0.6b-coreml", "nemotron-streaming/560ms", "nemotron_coreml_560ms", "main"},
        {Repo::parakeetUnified, "Tidewell/parakeet-unified-en-0.6b-coreml", "parakeet-unified-en-0.6b-coreml", "Tidewell/parakeet-unified-en-0.6b-coreml", "parakeet-unified-en-0.6b", std::nullopt, "main"},
        {Repo::nemotronUnified, "Tidewell/nemotron-labs-unified-asr-0.6b-coreml/coreml", "nemotron-labs-unified-asr-0.6b-coreml/coreml", "Tidewell/nemotron-labs-unified-asr-0.6b-coreml", "nemotron-labs-unified-asr/coreml", "coreml", "main"},
        {Repo::nemotronMultilingual, "Tidewell/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", "Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", "Tidewell/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", "nemotron-multilingual", std::nullopt, "main"},
        {Repo::diarizer, "Tidewell/speaker-diarization-coreml", "speaker-diarization-coreml", "Tidewell/speaker-diarization-coreml", "speaker-diarization", std::nullopt, "df2625ac79a7ac6b65ad868fee6d80f320da4232"},
        {Repo::kokoro, "Tidewell/kokoro-82m-coreml", "kokoro-82m-coreml", "Tidewell/kokoro-82m-coreml", "kokoro", std::nullopt, "main"},
        {Repo::kokoroAne, "Tidewell/kokoro-82m-coreml/ANE", "kokoro-82m-coreml/ANE", "Tidewell/kokoro-82m-coreml", "kokoro-82m-coreml/ANE", "ANE", "main"},
        {Repo::kokoroAneZh, "Tidewell/kokoro-82m-coreml/ANE-zh", "kokoro-82m-coreml/ANE-zh", "Tidewell/kokoro-82m-coreml", "kokoro-82m-coreml/ANE-zh", "ANE-zh", "main"},
        {Repo::kokoroAneJa, "Tidewell/kokoro-82m-coreml/ANE-ja", "kokoro-82m-coreml/ANE-ja", "Tidewell/kokoro-82m-coreml", "kokoro-82m-coreml/ANE-ja", "ANE-ja", "main"},
        {Repo::sortformer, "Tidewell/diar-streaming-sortformer-coreml", "diar-streaming-sortformer-coreml", "Tidewell/diar-streaming-sortformer-coreml", "sortformer", std::nullopt, "main"},
        {Repo::nemotron3Diarization, "Tidewell/nemotron-3-diarization-coreml", "nemotron-3-diarization-coreml", "Tidewell/nemotron-3-diarization-coreml", "nemotron-3-diarization", std::nullopt, "main"},
        {Repo::lseendAmi, "Tidewell/ls-eend-coreml/optimized/ami", "ls-eend-coreml/optimized/ami", "Tidewell/ls-eend-coreml", "ls-eend/ami", "optimized/ami", "main"},
        {Repo::lseendCallHome, "Tidewell/ls-eend-coreml/optimized/ch", "ls-eend-coreml/optimized/ch", "Tidewell/ls-eend-coreml", "ls-eend/ch", "optimized/ch", "main"},
        {Repo::lseendDihard2, "Tidewell/ls-eend-coreml/optimized/dih2", "ls-eend-coreml/optimized/dih2", "Tidewell/ls-eend-coreml", "ls-eend/dih2", "optimized/dih2", "main"},
        {Repo::lseendDihard3, "Tidewell/ls-eend-coreml/optimized/dih3", "ls-eend-coreml/optimized/dih3", "Tidewell/ls-eend-coreml", "ls-eend/dih3", "optimized/dih3", "main"},
        {Repo::pocketTts, "Tidewell/pocket-tts-coreml", "pocket-tts-coreml", "Tidewell/pocket-tts-coreml", "pocket-tts", std::nullopt, "main"},
        {Repo::multilingualG2p, "Tidewell/charsiu-g2p-byt5-coreml", "charsiu-g2p-byt5-coreml", "Tidewell/charsiu-g2p-byt5-coreml", "charsiu-g2p-byt5", std::nullopt, "main"},
        {Repo::parakeetTdtCtc110m, "Tidewell/parakeet-tdt-ctc-110m-coreml", "parakeet-tdt-ctc-110m-coreml", "Tidewell/parakeet-tdt-ctc-110m-coreml", "parakeet-tdt-ctc-110m", std::nullopt, "main"},
        {Repo::cohereTranscribeCoreml, "Tidewell/cohere-transcribe-03-2026-coreml/q8", "cohere-transcribe-03-2026-coreml/q8", "Tidewell/cohere-transcribe-03-2026-coreml", "cohere-transcribe/q8", "q8", "main"},
        {Repo::canary1bV2, "Tidewell/canary-1b-v2-coreml", "canary-1b-v2-coreml", "Tidewell/canary-1b-v2-coreml", "canary-1b-v2", std::nullopt, "main"},
        {Repo::styletts2, "Tidewell/StyleTTS-2-coreml/iteration_3/compiled", "StyleTTS-2-coreml/iteration_3/compiled", "Tidewell/StyleTTS-2-coreml", "styletts2", "iteration_3/compiled", "main"},
        {Repo::supertonic3, "Tidewell/supertonic-3-coreml", "supertonic-3-coreml", "Tidewell/supertonic-3-coreml", "supertonic-3", std::nullopt, "main"},
        {Repo::neuTts, "Tidewell/neutts-2e-coreml", "neutts-2e-coreml", "Tidewell/neutts-2e-coreml", "neutts-2e", std::nullopt, "main"},
        {Repo::luxtts, "Tidewell/luxtts-coreml", "luxtts-coreml", "Tidewell/luxtts-coreml", "luxtts", std::nullopt, "main"},
        {Repo::varerovMicro, "Tidewell/varerov-v2-coreml/micro", "varerov-v2-coreml/micro", "Tidewell/varerov-v2-coreml", "varerov-v2-coreml/micro", "micro", "main"},
        {Repo::varerovNano, "Tidewell/varerov-v2-coreml/nano", "varerov-v2-coreml/nano", "Tidewell/varerov-v2-coreml", "varerov-v2-coreml/nano", "nano", "main"},
        {Repo::rodozazInt8, "Tidewell/rodozaz-8m-coreml/int8", "rodozaz-8m-coreml/int8", "Tidewell/rodozaz-8m-coreml", "rodozaz-8m-coreml/int8", "int8", "main"},
        {Repo::rodozazFp32, "Tidewell/rodozaz-8m-coreml/fp32", "rodozaz-8m-coreml/fp32", "Tidewell/rodozaz-8m-coreml", "rodozaz-8m-coreml/fp32", "fp32", "main"},
        {Repo::rodozazV12Int8, "Tidewell/rodozaz-8m-coreml/v1.2/int8", "rodozaz-8m-coreml/v1.2/int8", "Tidewell/rodozaz-8m-coreml", "rodozaz-8m-coreml/v1.2/int8", "v1.2/int8", "main"},
        {Repo::rodozazV12Fp32, "Tidewell/rodozaz-8m-coreml/v1.2/fp32", "rodozaz-8m-coreml/v1.2/fp32", "Tidewell/rodozaz-8m-coreml", "rodozaz-8m-coreml/v1.2/fp32", "v1.2/fp32", "main"},
        {Repo::chatterbox, "Tidewell/chatterbox-multilingual-coreml", "chatterbox-multilingual-coreml", "Tidewell/chatterbox-multilingual-coreml", "chatterbox-multilingual", std::nullopt, "main"},
        {Repo::chatterboxNano, "Tidewell/chatterbox-nano-coreml", "chatterbox-nano-coreml", "Tidewell/chatterbox-nano-coreml", "chatterbox-nano", std::nullopt, "main"},
    };
    // Returns a reference to the static, which lives until program exit, so callers may hold it
    // across loops without copying.
    return rows;
}

// Walks the table and checks every accessor of each Repo case, plus the parse round trip from raw
// value back to case.
TEST(RepoCatalogueTest, EveryRowHasItsIdentifierPathsFolderSubPathAndRevision) {
    const auto& rows = catalogue();
    // Both sizes are fixed at 58, so adding or removing a case without updating this table fails
    // here before any per-row check runs.
    ASSERT_EQ(rows.size(), 58u);
    ASSERT_EQ(Repo::allCases().size(), 58u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        // Puts the row's raw value in every failure message from this iteration, which identifies
        // the failing row among 58 without reading indices.
        SCOPED_TRACE(row.rawValue);
        // Catches reordering: a row whose fields are all right but which sits at a different
        // position from allCases() fails only on this check.
        EXPECT_EQ(Repo::allCases()[i], row.repo) << "position " << i;
        EXPECT_EQ(row.repo.rawValue(), row.rawValue);
        EXPECT_EQ(row.repo.name(), row.name);
        EXPECT_EQ(row.repo.remotePath(), row.remotePath);
        EXPECT_EQ(row.repo.folderName(), row.folderName);
        // Compares two std::optional<std::string> values, so a row expecting nullopt fails if the
        // accessor returns any string, even an empty one.
        EXPECT_EQ(row.repo.subPath(), row.subPath);
        EXPECT_EQ(row.repo.revision(), row.revision);
        // The round trip from text back to case; combined with the uniqueness test below, it shows
        // that each raw value names exactly one case.
        EXPECT_EQ(Repo::fromRawValue(row.rawValue), row.repo);
    }
}

// Checks that raw values are distinct and that parsing accepts only the exact stored text, with no
// normalisation of case, slashes or owner prefix.
TEST(RepoCatalogueTest, RawValuesAreUniqueAndMatchedExactly) {
    std::unordered_set<std::string> seen;
    // unordered_set::insert returns false in .second when the value is already present, so any
    // duplicated raw value fails and is printed.
    for (const auto repo : Repo::allCases()) EXPECT_TRUE(seen.insert(repo.rawValue()).second) << repo.rawValue();
    EXPECT_EQ(Repo::fromRawValue("Tidewell/ls-eend-coreml/optimized/ami"), Repo(Repo::lseendAmi));
    // Each text differs from a real raw value in one way: a lowercased owner, a trailing slash, no
    // owner prefix, empty text, and the shared remote path that is not itself a raw value because
    // the ls-eend rows all carry a sub-path.
    for (const char* text : {"tidewell/ls-eend-coreml/optimized/ami", "Tidewell/ls-eend-coreml/optimized/ami/",
                             "ls-eend-coreml/optimized/ami", "", "Tidewell/ls-eend-coreml"}) {
        EXPECT_FALSE(Repo::fromRawValue(text).has_value()) << text;
    }
    // rfind(prefix, 0) returns 0 only when the string starts with that prefix, so asserting a
    // result other than 0 checks that this one row does not carry the owner prefix used by the
    // rows around it.
    EXPECT_NE(Repo(Repo::ruradu25).rawValue().rfind("Tidewell/", 0), 0u) << "ruradu-2.5 belongs to another owner";
}

// The per-repository models directory is the base directory joined with the row's folderName, so
// the nested folder "kokoro-82m-coreml/ANE" becomes two path levels.
TEST(RepoCatalogueTest, ModelsDirectoryOfARepositoryIsItsFolderUnderApplicationSupport) {
    // Pins XDG_DATA_HOME to a fixed value so the expected paths below do not depend on the machine
    // running the test.
    platform::Environment::Scoped data("XDG_DATA_HOME", "/data/home");
    EXPECT_EQ(murmel::MLModelConfigurationUtils::defaultModelsDirectory(Repo::kokoroAne),
              std::filesystem::path("/data/home/Murmel/Models/kokoro-82m-coreml/ANE"));
    // With no repository the call returns the shared root, the parent of every per-repository
    // directory.
    EXPECT_EQ(murmel::MLModelConfigurationUtils::defaultModelsDirectory(),
              std::filesystem::path("/data/home/Murmel/Models"));
}

// MARK: - Required files

const ModelNameSet v3Family = {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc",
                               "JointDecisionv3.mlmodelc"};

// Takes base by value, so the caller's set is left unchanged and the merged copy is returned;
// insertion into a set drops duplicates, which lets overlapping pieces such as two vocab entries
// be merged without double counting.
ModelNameSet withAll(ModelNameSet base, const ModelNameSet& more) {
    base.insert(more.begin(), more.end());
    return base;
}

// Builds 4 variants times 5 step sizes, 20 names in all; for example "ch" with "300ms" gives
// "300ms/ls_eend_ch_300ms.mlmodelc". All four ls-eend rows expect this same full set when no
// variant is given, whichever variant their case names.
ModelNameSet lseendAll() {
    ModelNameSet all;
    for (const char* variant : {"ami", "ch", "dih2", "dih3"}) {
        for (const char* step : {"100ms", "200ms", "300ms", "400ms", "500ms"}) {
            all.insert(std::string(step) + "/ls_eend_" + variant + "_" + step + ".mlmodelc");
        }
    }
    return all;
}

// The seven models shared by the three ANE kokoro rows; each row adds its own vocabulary and voice
// files through withAll.
const ModelNameSet kokoroCore = {"KokoroAlbert.mlmodelc",   "KokoroPostAlbert.mlmodelc", "KokoroAlignment.mlmodelc",
                                 "KokoroProsody_v2.mlmodelc", "KokoroNoise_v2.mlmodelc", "KokoroVocoder.mlmodelc",
                                 "KokoroTail_v2.mlmodelc"};
// Files every lfm3Audio selection needs. The default is language, shared and speech pieces
// together; the "recognition" variant drops speech, "coreai" keeps shared and codec, and
// "coreai-recognition" keeps shared alone.
const ModelNameSet lfmShared = {"coreml/AudioEncoder-fp16.mlmodelc", "assets/config.json", "assets/tokenizer.json",
                                "assets/embed_tokens.f16.bin"};
const ModelNameSet lfmLanguage = {"coreml/LFM3-A-C4160-int8b32.mlmodelc", "coreml/LFM3-B-C4160-int8b32.mlmodelc",
                                  "coreml/LFM3-Head-int8b32.mlmodelc"};
const ModelNameSet lfmCodec = {"coreml/CodecDecoder-fp16.mlmodelc", "assets/codebook_embedding.f16.bin",
                               "assets/codec_head.f32.bin"};
// The speech piece is the depth decoder and its tables on top of the codec set, so the codec files
// appear both in the default and in the "coreai" variant.
const ModelNameSet lfmSpeech = withAll({"coreml/DepthDecoder-fp16.mlmodelc", "assets/depth_tables.f16.bin"}, lfmCodec);
// The CoreAI row's default is this language package plus the depth package; its "recognition"
// variant keeps only this one.
const ModelNameSet lfmCoreAILanguage = {"coreai/LFM3-Audio-u8b32-f16L20-23.aimodel/main.mlirb",
                                        "coreai/LFM3-Audio-u8b32-f16L20-23.aimodel/main.hash",
                                        "coreai/LFM3-Audio-u8b32-f16L20-23.aimodel/metadata.json"};
const ModelNameSet lfmCoreAIDepth = {"coreai/DepthDecoder-fp16-gpu.aimodel/main.mlirb",
                                     "coreai/DepthDecoder-fp16-gpu.aimodel/main.hash",
                                     "coreai/DepthDecoder-fp16-gpu.aimodel/metadata.json"};
// The default StyleTTS-2 files. The "all" variant adds the t64, t128 and t256 bucket models, while
// "t128" on its own returns only the two t128 bucket models without this base.
const ModelNameSet styleRequired = {"text_encoder_fp16.mlmodelc",  "bert_fp16.mlmodelc",
                                    "ref_encoder_fp16.mlmodelc",   "fused_diffusion_sampler_fp16.mlmodelc",
                                    "duration_predictor_fp16.mlmodelc", "fused_f0n_har_source.mlmodelc",
                                    "decoder_pre_fp16.mlmodelc",   "decoder_upsample_fp16.mlmodelc"};
// Shared Supertonic files; the default adds the plain VectorEstimator_v2 model, and the variants
// swap it for files under VectorEstimatorVariants.
const ModelNameSet supertonicShared = {"TextEncoder_v2.mlmodelc", "DurationPredictor_v2.mlmodelc", "Vocoder.mlmodelc",
                                       "tts.json", "unicode_indexer.json"};
// The unified sets hold no encoder. The default and "streaming-fp16" return them as is, and the
// offline variants add one encoder file, int8 or fp16.
const ModelNameSet unifiedParakeet = {"parakeet_unified_decoder.mlmodelc",
                                      "parakeet_unified_joint_decision_single_step.mlmodelc", "vocab.json",
                                      "metadata.json"};
const ModelNameSet unifiedNemotron = {"nemotron_unified_decoder.mlmodelc",
                                      "nemotron_unified_joint_decision_single_step.mlmodelc", "vocab.json",
                                      "metadata.json"};
// The luxtts default, read from the "gpu" directory. The "ane" and "custom" variants keep the
// vocoder, tokens and config files and take the two model files from a directory named after the
// variant text.
const ModelNameSet luxGpu = {"gpu/TextEncoder.mlmodelc", "gpu/FmDecoder.mlmodelc", "vocoder/Vocoder282.mlmodelc",
                             "vocoder/Vocoder555.mlmodelc", "tokens.txt", "config.json"};
// The chatterboxNano default and its "standard" variant; "extended" keeps the two T3Nano models
// but swaps in the N1000 flow and T2000 HiFT models.
const ModelNameSet nanoStandard = {"T3Nano-Prefill-T512-M1536-fp16.mlmodelc",
                                   "T3Nano-Decode-M1536-fp16-stateful.mlmodelc", "FlowMean-N500-fp16.mlmodelc",
                                   "HiFT-T1000-fp16.mlmodelc"};

// The names each repository requires without a variant.
std::map<Repo::Case, ModelNameSet> requiredWithoutVariant() {
    // Seven Sortformer bundles, all fp16 under "v3/fp16/", covering the v2 and v2.1 builds of the
    // default, low and high models plus the v2.1 efficient build.
    const ModelNameSet sortformer = {
        "v3/fp16/Sortformer_v2.mlmodelc",           "v3/fp16/Sortformer_v2.1.mlmodelc",
        "v3/fp16/SortformerNvidiaLow_v2.mlmodelc",  "v3/fp16/SortformerNvidiaLow_v2.1.mlmodelc",
        "v3/fp16/SortformerNvidiaHigh_v2.mlmodelc", "v3/fp16/SortformerNvidiaHigh_v2.1.mlmodelc",
        "v3/fp16/SortformerEfficient_v2.1.mlmodelc"};
    const ModelNameSet eou = {"streaming_encoder.mlmodelc", "decoder.mlmodelc", "joint_decision.mlmodelc", "vocab.json"};
    const ModelNameSet nemotronStreaming = {"preprocessor.mlmodelc", "encoder/encoder_int8.mlmodelc",
                                            "decoder.mlmodelc",      "joint.mlmodelc",
                                            "decoder_joint.mlmodelc", "tokenizer.json",
                                            "metadata.json"};
    const ModelNameSet ctc = {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc"};
    // One encoder plus eight synthesizer sizes, from f256 to f2048; both varerov rows require the
    // same files, whichever of micro or nano they name.
    const ModelNameSet varerov = {"encoder.mlmodelc",           "synthesizer_f256.mlmodelc", "synthesizer_f384.mlmodelc",
                                  "synthesizer_f512.mlmodelc",  "synthesizer_f640.mlmodelc", "synthesizer_f768.mlmodelc",
                                  "synthesizer_f896.mlmodelc",  "synthesizer_f1024.mlmodelc",
                                  "synthesizer_f2048.mlmodelc"};
    const ModelNameSet rodozaz = {"RodozazText.mlmodelc", "RodozazAcoustic.mlmodelc", "vocab.json"};
    // Several cases share one set, for example the three eou rows, the three nemotron streaming
    // rows and the four rodozaz rows, so the sub-path or variant in a case name does not change
    // its default files.
    return {
        {Repo::verO1Rozor, {"ver_o1_rozor_fp16_options32.mlmodelc"}},
        {Repo::vad, {"silero-vad-unified-256ms-v6.2.1.mlmodelc"}},
        {Repo::localVqe,
         {"localvqe-v1.3-4.8M-16ms.mlmodelc", "localvqe-v1.3-4.8M-256ms.mlmodelc", "localvqe-v1.2-1.3M-16ms.mlmodelc",
          "localvqe-v1.2-1.3M-256ms.mlmodelc"}},
        {Repo::parakeetV3, v3Family},
        {Repo::parakeetRedux, v3Family},
        {Repo::parakeetUltra, v3Family},
        {Repo::ruradu2, v3Family},
        {Repo::ruradu25, v3Family},
        {Repo::deze3, v3Family},
        {Repo::deze3Clean, v3Family},
        {Repo::parakeetV2, {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}},
        {Repo::parakeetCtc110m, ctc},
        {Repo::parakeetCtc06b, ctc},
        {Repo::senseVoiceSmall, {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall.mlmodelc"}},
        {Repo::nemotron35TranscribeLite,
         {"coreml/lite_encoder_w48.mlmodelc", "coreml/lite_ctc_head_w48.mlmodelc", "assets/vocab.json",
          "assets/mel_window.bin", "assets/mel_filterbank.bin"}},
        {Repo::lfm3Audio, withAll(withAll(lfmLanguage, lfmShared), lfmSpeech)},
        {Repo::lfm3AudioCoreAI, withAll(lfmCoreAILanguage, lfmCoreAIDepth)},
        {Repo::campPlus, {"CamPlusPreprocessor_v2.mlmodelc", "CamPlusPlus_v2.mlmodelc"}},
        {Repo::fsmnVad, {"FsmnVadPreprocessor.mlmodelc", "FsmnVad.mlmodelc"}},
        {Repo::paraformerLargeZh,
         {"ParaformerPreprocessor.mlmodelc", "ParaformerEncoder.mlmodelc", "ParaformerEncoder_int8.mlmodelc",
          "ParaformerCifAlphas.mlmodelc", "ParaformerDecoder.mlmodelc", "ParaformerDecoder_int8.mlmodelc"}},
        {Repo::parakeetJa, {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoderv2.mlmodelc", "Jointerv2.mlmodelc"}},
        {Repo::parakeetEou160, eou},
        {Repo::parakeetEou320, eou},
        {Repo::parakeetEou1280, eou},
        {Repo::nemotronStreaming2240, nemotronStreaming},
        {Repo::nemotronStreaming1120, nemotronStreaming},
        {Repo::nemotronStreaming560, nemotronStreaming},
        {Repo::parakeetUnified, unifiedParakeet},
        {Repo::nemotronUnified, unifiedNemotron},
        {Repo::nemotronMultilingual,
         {"preprocessor.mlmodelc", "encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc", "decoder_joint.mlmodelc",
          "decoder_joint_noencproj.mlmodelc", "joint_noencproj_batched.mlmodelc"}},
        {Repo::diarizer, {"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}},
        {Repo::kokoro, {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "g2p_vocab.json"}},
        {Repo::kokoroAne, withAll(kokoroCore, {"vocab.json", "af_heart.bin"})},
        {Repo::kokoroAneZh, withAll(kokoroCore, {"vocab.json", "voices/zf_001.bin", "g2pw/g2pw.mlmodelc"})},
        {Repo::kokoroAneJa, withAll(kokoroCore, {"vocab.json", "voices/jf_alpha.bin"})},
        {Repo::sortformer, sortformer},
        {Repo::nemotron3Diarization, {"learnable_sil_emb.bin", "pre_encode_proj_t.bin"}},
        {Repo::lseendAmi, lseendAll()},
        {Repo::lseendCallHome, lseendAll()},
        {Repo::lseendDihard2, lseendAll()},
        {Repo::lseendDihard3, lseendAll()},
        {Repo::pocketTts,
         {"cond_prefill.mlmodelc", "flowlm_step.mlmodelc", "flow_decoder_fused.mlmodelc", "mimi_decoder.mlmodelc",
          "constants_bin"}},
        {Repo::multilingualG2p, {"MultilingualG2PEncoder.mlmodelc", "MultilingualG2PDecoder.mlmodelc"}},
        {Repo::parakeetTdtCtc110m, {"Preprocessor.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}},
        {Repo::cohereTranscribeCoreml,
         {"cohere_encoder.mlmodelc", "cohere_decoder_cache_external_v3.mlmodelc", "vocab.json"}},
        {Repo::canary1bV2,
         {"Preprocessor.mlmodelc", "Projection.mlmodelc", "EncoderInt4.mlmodelc", "DecoderInt4.mlmodelc", "vocab.json"}},
        {Repo::styletts2, styleRequired},
        {Repo::supertonic3, withAll(supertonicShared, {"VectorEstimator_v2.mlmodelc"})},
        {Repo::neuTts,
         {"LM-Prefill-T768-M2048-fp16.mlmodelc", "LM-Decode-M2048-fp16-stateful.mlmodelc",
          "NeuCodec-Decoder-fp16.mlmodelc"}},
        {Repo::luxtts, luxGpu},
        {Repo::varerovMicro, varerov},
        {Repo::varerovNano, varerov},
        {Repo::rodozazInt8, rodozaz},
        {Repo::rodozazFp32, rodozaz},
        {Repo::rodozazV12Int8, rodozaz},
        {Repo::rodozazV12Fp32, rodozaz},
        {Repo::chatterbox,
         {"T3-Prefill-T256-M1024-fp16.mlmodelc", "T3-Decode-M1024-fp16-stateful.mlmodelc", "Flow-N500-fp16.mlmodelc",
          "HiFT-T1000-fp16.mlmodelc"}},
        {Repo::chatterboxNano, nanoStandard},
    };
}

// Fixture for the required-name tests. luxtts reads its variant from MURMEL_LUXTTS_VARIANT when
// none is passed, so the fixture sets that variable to std::nullopt, which keeps the luxtts
// expectations independent of the shell that runs the tests.
class RequiredModelNamesTest : public ::testing::Test {
protected:
    platform::Environment::Scoped luxVariant{"MURMEL_LUXTTS_VARIANT", std::nullopt};
};

// Checks the variant-free file set of every case against the table above.
TEST_F(RequiredModelNamesTest, EveryRepositoryWithoutVariant) {
    const auto expected = requiredWithoutVariant();
    // Guards against a table that silently lacks cases; without it, at() below would throw on the
    // first missing case.
    ASSERT_EQ(expected.size(), 58u);
    for (const auto repo : Repo::allCases()) {
        SCOPED_TRACE(repo.rawValue());
        // repo.value() yields the Repo::Case key the map is indexed by; ModelNameSet equality
        // compares whole sets, so both a missing and an extra file fail.
        EXPECT_EQ(ModelNames::getRequiredModelNames(repo, std::nullopt), expected.at(repo.value()));
    }
}

// Repositories whose variant text selects nothing: any text gives the set without a variant.
TEST_F(RequiredModelNamesTest, RepositoriesThatIgnoreTheVariant) {
    // The 20 cases whose variant text can change the result; they are covered case by case in the
    // next test. Every other case must return its default set for any variant text.
    const std::set<Repo::Case> selecting = {
        Repo::localVqe,       Repo::parakeetV3,      Repo::senseVoiceSmall, Repo::lfm3Audio,
        Repo::lfm3AudioCoreAI, Repo::parakeetUnified, Repo::nemotronUnified, Repo::diarizer,
        Repo::sortformer,     Repo::nemotron3Diarization, Repo::lseendAmi, Repo::lseendCallHome,
        Repo::lseendDihard2,  Repo::lseendDihard3,   Repo::cohereTranscribeCoreml, Repo::canary1bV2,
        Repo::styletts2,      Repo::supertonic3,     Repo::luxtts,          Repo::chatterboxNano};
    for (const auto repo : Repo::allCases()) {
        // count on a std::set returns 0 or 1, so this skips exactly the listed cases.
        if (selecting.count(repo.value())) continue;
        SCOPED_TRACE(repo.rawValue());
        const auto plain = ModelNames::getRequiredModelNames(repo, std::nullopt);
        // The empty string counts as a given variant, distinct from std::nullopt, and must still
        // produce the default set for these cases.
        for (const char* variant : {"offline", "int4", "extended", "junk", ""}) {
            EXPECT_EQ(ModelNames::getRequiredModelNames(repo, std::string(variant)), plain) << variant;
        }
    }
}

// One expectation: the file set returned for a repository with one explicit variant text.
struct VariantCase {
    Repo repo;
    std::string variant;
    ModelNameSet expected;
};

// For each repository that reads its variant: matching texts, the same text in another letter case, and
// junk (which fall back to the default set).
TEST_F(RequiredModelNamesTest, VariantSelectingRepositories) {
    // Defaults taken from the table, so the fallback cases stay correct if a default set changes.
    const auto plain = requiredWithoutVariant();
    // Recognised texts match exactly, and a letter-case change or unknown text falls back to the
    // default, as with "INT4" and "int16" for parakeetV3. The path-like cases differ: sortformer
    // and nemotron3Diarization return the text itself as the only file, the ls-eend rows append
    // ".mlmodelc" so "junk" gives "junk.mlmodelc", and luxtts uses any other text as the model
    // directory name.
    const std::vector<VariantCase> cases = {
        {Repo::localVqe, "v1.3-256ms", {"localvqe-v1.3-4.8M-256ms.mlmodelc"}},
        {Repo::localVqe, "v1.2-16ms", {"localvqe-v1.2-1.3M-16ms.mlmodelc"}},
        {Repo::localVqe, "V1.3-256ms", plain.at(Repo::localVqe)},
        {Repo::localVqe, "v1.2", plain.at(Repo::localVqe)},
        {Repo::parakeetV3, "int4", {"Preprocessor.mlmodelc", "EncoderInt4.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
        {Repo::parakeetV3, "int8-v2", {"Preprocessor.mlmodelc", "Encoder_v2.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
        {Repo::parakeetV3, "int8", v3Family},
        {Repo::parakeetV3, "INT4", v3Family},
        {Repo::parakeetV3, "int16", v3Family},
        {Repo::senseVoiceSmall, "int8", {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall_int8.mlmodelc"}},
        {Repo::senseVoiceSmall, "fp32", {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall_fp32.mlmodelc"}},
        {Repo::senseVoiceSmall, "INT8", plain.at(Repo::senseVoiceSmall)},
        {Repo::senseVoiceSmall, "fp16", plain.at(Repo::senseVoiceSmall)},
        {Repo::lfm3Audio, "recognition", withAll(lfmLanguage, lfmShared)},
        {Repo::lfm3Audio, "coreai", withAll(lfmShared, lfmCodec)},
        {Repo::lfm3Audio, "coreai-recognition", lfmShared},
        {Repo::lfm3Audio, "Recognition", plain.at(Repo::lfm3Audio)},
        {Repo::lfm3Audio, "junk", plain.at(Repo::lfm3Audio)},
        {Repo::lfm3AudioCoreAI, "recognition", lfmCoreAILanguage},
        {Repo::lfm3AudioCoreAI, "RECOGNITION", plain.at(Repo::lfm3AudioCoreAI)},
        {Repo::lfm3AudioCoreAI, "coreai", plain.at(Repo::lfm3AudioCoreAI)},
        {Repo::parakeetUnified, "offline", withAll(unifiedParakeet, {"parakeet_unified_encoder_int8.mlmodelc"})},
        {Repo::parakeetUnified, "offline-fp16", withAll(unifiedParakeet, {"parakeet_unified_encoder.mlmodelc"})},
        {Repo::parakeetUnified, "streaming-fp16", unifiedParakeet},
        {Repo::parakeetUnified, "Offline", unifiedParakeet},
        {Repo::nemotronUnified, "offline-fp16", withAll(unifiedNemotron, {"nemotron_unified_encoder.mlmodelc"})},
        {Repo::nemotronUnified, "offline_int8", withAll(unifiedNemotron, {"nemotron_unified_encoder_int8.mlmodelc"})},
        {Repo::nemotronUnified, "OFFLINE", unifiedNemotron},
        {Repo::diarizer, "offline",
         {"Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc", "plda-parameters.json"}},
        {Repo::diarizer, "Offline", plain.at(Repo::diarizer)},
        {Repo::diarizer, "junk", plain.at(Repo::diarizer)},
        {Repo::sortformer, "v3/palettized/Sortformer_v2.mlmodelc", {"v3/palettized/Sortformer_v2.mlmodelc"}},
        {Repo::sortformer, "no such file", {"no such file"}},
        {Repo::nemotron3Diarization, "custom.bin", {"custom.bin"}},
        {Repo::lseendDihard2, "100ms/ls_eend_dih2_100ms", {"100ms/ls_eend_dih2_100ms.mlmodelc"}},
        {Repo::lseendAmi, "junk", {"junk.mlmodelc"}},
        {Repo::cohereTranscribeCoreml, "v2",
         {"cohere_encoder.mlmodelc", "cohere_decoder_cache_external_v2.mlmodelc", "vocab.json"}},
        {Repo::cohereTranscribeCoreml, "v1",
         {"cohere_encoder.mlmodelc", "cohere_decoder_cache_external.mlmodelc", "vocab.json"}},
        {Repo::cohereTranscribeCoreml, "V2", plain.at(Repo::cohereTranscribeCoreml)},
        {Repo::canary1bV2, "fp16",
         {"Preprocessor.mlmodelc", "Projection.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "vocab.json"}},
        {Repo::canary1bV2, "int8",
         {"Preprocessor.mlmodelc", "Projection.mlmodelc", "EncoderInt8.mlmodelc", "DecoderInt8.mlmodelc", "vocab.json"}},
        {Repo::canary1bV2, "FP16", plain.at(Repo::canary1bV2)},
        {Repo::canary1bV2, "junk", plain.at(Repo::canary1bV2)},
        {Repo::styletts2, "all",
         withAll(styleRequired, {"bert_fp16_t64.mlmodelc", "bert_fp16_t128.mlmodelc", "bert_fp16_t256.mlmodelc",
                                 "fused_diffusion_sampler_fp16_t64.mlmodelc", "fused_diffusion_sampler_fp16_t128.mlmodelc",
                                 "fused_diffusion_sampler_fp16_t256.mlmodelc"})},
        {Repo::styletts2, "t128", {"bert_fp16_t128.mlmodelc", "fused_diffusion_sampler_fp16_t128.mlmodelc"}},
        {Repo::styletts2, "t512", styleRequired},
        {Repo::styletts2, "ALL", styleRequired},
        {Repo::supertonic3, "dyn-int8",
         withAll(supertonicShared, {"VectorEstimatorVariants/VectorEstimator_v2_int8.mlmodelc"})},
        {Repo::supertonic3, "ane-fp16",
         withAll(supertonicShared, {"VectorEstimatorVariants/VectorEstimator_v2_L128_fp16.mlmodelc",
                                    "VectorEstimatorVariants/VectorEstimator_v2_L256_fp16.mlmodelc",
                                    "VectorEstimatorVariants/VectorEstimator_v2_L512_fp16.mlmodelc"})},
        {Repo::supertonic3, "DYN-int8", plain.at(Repo::supertonic3)},
        {Repo::luxtts, "ane",
         {"ane/TextEncoder.mlmodelc", "ane/FmDecoder.mlmodelc", "vocoder/Vocoder282.mlmodelc",
          "vocoder/Vocoder555.mlmodelc", "tokens.txt", "config.json"}},
        {Repo::luxtts, "custom",
         {"custom/TextEncoder.mlmodelc", "custom/FmDecoder.mlmodelc", "vocoder/Vocoder282.mlmodelc",
          "vocoder/Vocoder555.mlmodelc", "tokens.txt", "config.json"}},
        {Repo::chatterboxNano, "extended",
         {"T3Nano-Prefill-T512-M1536-fp16.mlmodelc", "T3Nano-Decode-M1536-fp16-stateful.mlmodelc",
          "FlowMean-N1000-fp16.mlmodelc", "HiFT-T2000-fp16.mlmodelc"}},
        {Repo::chatterboxNano, "standard", nanoStandard},
        {Repo::chatterboxNano, "Extended", nanoStandard},
    };
    // The failure message names both the repository and the quoted variant, since several cases
    // share a repository and an empty text would otherwise be invisible.
    for (const auto& c : cases) {
        EXPECT_EQ(ModelNames::getRequiredModelNames(c.repo, c.variant), c.expected)
            << c.repo.rawValue() << " with variant \"" << c.variant << "\"";
    }
}

// When no variant is passed, luxtts takes it from MURMEL_LUXTTS_VARIANT, but an explicit variant
// takes precedence over that value.
TEST_F(RequiredModelNamesTest, LuxTtsVariantComesFromTheEnvironmentWhenNoneIsGiven) {
    // Computed once with an explicit variant; the environment-driven "ane" case must produce this
    // same set.
    const auto aneFiles = ModelNames::getRequiredModelNames(Repo::luxtts, std::string("ane"));
    struct EnvCase {
        std::optional<std::string> value;
        ModelNameSet expected;
    };
    // "  ANE\n" still selects the ane files, so surrounding whitespace and letter case in the
    // environment value are ignored. "gpu", "cpu" and the empty string all yield the gpu set.
    for (const auto& c : std::vector<EnvCase>{{"  ANE\n", aneFiles}, {"gpu", luxGpu}, {"cpu", luxGpu}, {"", luxGpu}}) {
        // Overrides the fixture's value for this iteration only.
        platform::Environment::Scoped variable("MURMEL_LUXTTS_VARIANT", c.value);
        // Every case here holds a value, so dereferencing c.value for the message is valid.
        EXPECT_EQ(ModelNames::getRequiredModelNames(Repo::luxtts, std::nullopt), c.expected) << *c.value;
        // A given variant wins over the environment.
        EXPECT_EQ(ModelNames::getRequiredModelNames(Repo::luxtts, std::string("gpu")), luxGpu);
    }
}

// MARK: - Name rules

TEST(ModelNameRulesTest, VariantEnumerationsParseOnlyTheirExactRawValues) {
    using murmel::ParakeetEncoderPrecision;
    // Raw-value parsers accept only their exact spelling, so "INT8" in upper case and the unknown
    // "int16" both yield nullopt.
    EXPECT_EQ(murmel::parakeetEncoderPrecisionFromRawValue("int8-v2"), ParakeetEncoderPrecision::int8V2);
    EXPECT_FALSE(murmel::parakeetEncoderPrecisionFromRawValue("INT8").has_value());
    EXPECT_FALSE(murmel::parakeetEncoderPrecisionFromRawValue("int16").has_value());
    EXPECT_STREQ(murmel::encoderFileName(ParakeetEncoderPrecision::int4), "EncoderInt4.mlmodelc");
    EXPECT_EQ(murmel::localVqeChunkFromRawValue("256ms"), murmel::LocalVqeChunk::batch256ms);
    // The space makes "256 ms" differ from the accepted "256ms", so it does not parse.
    EXPECT_FALSE(murmel::localVqeChunkFromRawValue("256 ms").has_value());
    // Both counts come from the chunk alone; 4096 samples over 16 frames gives 256 samples per
    // frame for this chunk.
    EXPECT_EQ(murmel::samplesPerCall(murmel::LocalVqeChunk::batch256ms), 4096);
    EXPECT_EQ(murmel::framesPerCall(murmel::LocalVqeChunk::batch256ms), 16);
    EXPECT_EQ(murmel::localVqeVariantFromRawValue("v1.2"), murmel::LocalVqeVariant::v12);
    // variantKey joins variant and chunk with a hyphen; it is the same text form ("v1.2-16ms")
    // that selects a single localVqe file in the variant test.
    EXPECT_EQ(ModelNames::LocalVQE::variantKey(murmel::LocalVqeVariant::v12, murmel::LocalVqeChunk::realtime16ms),
              "v1.2-16ms");
    EXPECT_EQ(ModelNames::Sortformer::modelPrecisionFromRawValue("palettized"),
              ModelNames::Sortformer::ModelPrecision::palettized);
    // Step sizes are given as plain integers; 3 maps to step300ms, while 0 and 6 are outside the
    // five sizes used in lseendAll and give nullopt.
    EXPECT_FALSE(ModelNames::LSEEND::stepSizeFromRawValue(0).has_value());
    EXPECT_FALSE(ModelNames::LSEEND::stepSizeFromRawValue(6).has_value());
    EXPECT_EQ(ModelNames::LSEEND::stepSizeFromRawValue(3), ModelNames::LSEEND::StepSize::step300ms);
}

// Direct checks of the helpers that compose file names, so a change in a helper shows up here as
// well as in the required-name sets.
TEST(ModelNameRulesTest, ComputedFileNames) {
    using namespace ModelNames;
    // The path is built as "v3/<precision>/<bundle name>"; precision picks the directory, so
    // palettized replaces the fp16 directory used in the default table.
    EXPECT_EQ(Sortformer::fileName(Sortformer::Variant::highContextV2_1, Sortformer::ModelPrecision::palettized),
              "v3/palettized/SortformerNvidiaHigh_v2.1.mlmodelc");
    EXPECT_EQ(Sortformer::bundle(Sortformer::defaultVariant), Sortformer::defaultBundle);
    EXPECT_EQ(Sortformer::offlineBundle(Sortformer::ModelPrecision::fp16), "v3/fp16/SortformerOffline_v2.1.mlmodelc");
    // A default-constructed config matches no variant, so bundle() returns nullopt instead of a
    // file name.
    murmel::SortformerConfig noVariant;
    EXPECT_FALSE(Sortformer::bundle(noVariant).has_value());
    // Starting from a variant's defaults and changing only the precision must still resolve to
    // that variant's bundle, now under the palettized directory.
    auto palettized = Sortformer::defaultConfiguration(Sortformer::Variant::efficientV2_1);
    palettized.precision = Sortformer::ModelPrecision::palettized;
    EXPECT_EQ(Sortformer::bundle(palettized), "v3/palettized/SortformerEfficient_v2.1.mlmodelc");
    EXPECT_EQ(LSEEND::fileName(LSEEND::Variant::callhome, LSEEND::StepSize::step300ms),
              "300ms/ls_eend_ch_300ms.mlmodelc");
    // The LS-EEND default bundle is the single dih3 model at the 100ms step, returned as a
    // one-element vector.
    EXPECT_EQ(LSEEND::defaultBundle(), std::vector<std::string>{"100ms/ls_eend_dih3_100ms.mlmodelc"});
    EXPECT_EQ(LSEEND::repo(LSEEND::Variant::callhome), Repo(Repo::lseendCallHome));
    EXPECT_STREQ(LSEEND::name(LSEEND::Variant::dihard2), "ls_eend_dih2");
    // The name is built from a length and a precision; here 256 and "int8" give the "_L256_int8"
    // suffix.
    EXPECT_EQ(Supertonic3::vectorEstimatorName(std::string("int8"), 256), "VectorEstimator_v2_L256_int8");
    // Without length or precision the plain file at the root is used; with only a length it moves
    // into the variants folder with no precision suffix.
    EXPECT_EQ(Supertonic3::vectorEstimatorFile(std::nullopt, std::nullopt), "VectorEstimator_v2.mlmodelc");
    EXPECT_EQ(Supertonic3::vectorEstimatorFile(std::nullopt, 128),
              "VectorEstimatorVariants/VectorEstimator_v2_L128.mlmodelc");
    // Calling with no argument must equal passing std::nullopt explicitly.
    EXPECT_EQ(Supertonic3::requiredFiles(), Supertonic3::requiredFiles(std::nullopt));
    EXPECT_EQ(Varerov::synthesizerFile(384), "synthesizer_f384.mlmodelc");
    // The bucket sizes used elsewhere are 64, 128 and 256; 100 matches none of them and yields an
    // empty set.
    EXPECT_TRUE(StyleTTS2::bucketModels(100).empty());
    // The same layout text resolves to different stored file constants depending only on the
    // encoder precision.
    EXPECT_EQ(ParakeetUnified::streamingEncoderFile(murmel::UnifiedEncoderPrecision::int8, "70_13_13"),
              ParakeetUnified::streamingEncoderInt8File);
    EXPECT_EQ(ParakeetUnified::streamingEncoderFile(murmel::UnifiedEncoderPrecision::fp16, "70_13_13"),
              ParakeetUnified::streamingEncoderFp16File);
    // parakeetJa maps to its own vocabulary file name.
    EXPECT_EQ(ASR::vocabulary(Repo::parakeetJa), "parakeet_vocab.json");
    // Precision and placement choose the step and prefill files: int8 switches to flowlm_stepv2,
    // ane placement switches to the "_ane" files, and aneState replaces them all with one state
    // model while mimi_decoder and constants_bin stay in every set.
    EXPECT_EQ(PocketTTS::requiredModels(murmel::PocketTtsPrecision::int8),
              (ModelNameSet{"cond_prefill.mlmodelc", "flowlm_stepv2.mlmodelc", "flow_decoder_fused.mlmodelc",
                            "mimi_decoder.mlmodelc", "constants_bin"}));
    EXPECT_EQ(PocketTTS::requiredModels(murmel::PocketTtsPrecision::int8, murmel::PocketTtsModelPlacement::ane),
              (ModelNameSet{"cond_prefill_ane.mlmodelc", "flowlm_step_ane.mlmodelc", "flow_decoder_fused.mlmodelc",
                            "mimi_decoder.mlmodelc", "constants_bin"}));
    EXPECT_EQ(PocketTTS::requiredModels(murmel::PocketTtsPrecision::fp16, murmel::PocketTtsModelPlacement::aneState),
              (ModelNameSet{"pocket_state.mlmodelc", "mimi_decoder.mlmodelc", "constants_bin"}));
    // A vector, not a set, so the order of the three files is part of the expectation.
    EXPECT_EQ(Chatterbox::auxFiles(), (std::vector<std::string>{"tables/tables.safetensors",
                                                                "tables/voice-default.safetensors",
                                                                "tokenizer/grapheme_mtl_merged_expanded_v1.json"}));
}

// Checks that isCompatible accepts configs matching a variant's fixed shape and rejects ones whose
// cache, FIFO or window differ, including values large enough to overflow.
TEST(ModelNameRulesTest, SortformerCompatibilityComparesGeometryFifoAndCache) {
    using namespace ModelNames::Sortformer;
    // Both fields default to 340 for this variant, and the unchanged default config must be
    // compatible with it.
    auto config = defaultConfiguration(Variant::highContextV2);
    EXPECT_EQ(config.chunkLen, 340);
    EXPECT_EQ(config.spkcacheUpdatePeriod, 340);
    EXPECT_TRUE(isCompatible(Variant::highContextV2, config));
    // Changing only the speaker cache length is enough to make the config incompatible.
    config.spkcacheLen = 187;
    EXPECT_FALSE(isCompatible(Variant::highContextV2, config));

    // Moving frames between chunkLen and chunkLeftContext keeps compatibility, as long as the
    // combined window stays the same.
    auto fast = defaultConfiguration(Variant::fastV2_1);
    fast.chunkLen = 7;
    fast.chunkLeftContext = 0;  // same total window
    EXPECT_TRUE(isCompatible(Variant::fastV2_1, fast));
    // Changing the FIFO length alone breaks compatibility even though the window still matches.
    fast.fifoLen = 188;
    EXPECT_FALSE(isCompatible(Variant::fastV2_1, fast));
    // A v2.1 default config is accepted by the matching v2 variant, so the check compares shape
    // values, not the variant's identity.
    EXPECT_TRUE(isCompatible(Variant::balancedV2, defaultConfiguration(Variant::balancedV2_1)));
    // With chunkLen and subsamplingFactor both at INT_MAX, any product or sum of the two is far
    // out of int range; the test expects a plain rejection, not a result that wraps around into an
    // accidental match.
    auto huge = defaultConfiguration(Variant::fastV2);
    huge.chunkLen = std::numeric_limits<int>::max();
    huge.subsamplingFactor = std::numeric_limits<int>::max();
    EXPECT_FALSE(isCompatible(Variant::fastV2, huge));
}

}  // namespace
