#pragma once
// The loaded model set of the batch recogniser, and the static operations that put a version's set on
// disk (through the model hub) and into memory: the cache folder of a version, the presence check, the
// download with its revision marker and vocabulary fetch, the load with the multi-function encoder
// ladder, the optional CTC head and the vocabulary, the local load without network, and validation.
//
// Folders: the hub, the presence check, the revision marker, the vocabulary and the local CTC head use
// D = F.parent_path() / the version's cache folder; loadLocal and the encoder ladder use F itself.
// Callers normally pass the repository folder, for which D and F are the same.
#include "Murmel/ASR/AsrModelVersion.hpp"
#include "Murmel/ASR/AsrModelsError.hpp"
#include "Murmel/ASR/TokenVocabulary.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Download/ProgressReporter.hpp"
#include "Platform/ML/MLModel.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace murmel {

// One fixed-length function of a multi-function encoder.
struct EncoderLadderFunction {
    double seconds = 0;                       // window length the function accepts
    int melFrames = 0;                        // mel frames of its "mel" input
    std::shared_ptr<platform::MLModel> model;  // the loaded function
};

struct AsrModels {
    std::shared_ptr<platform::MLModel> encoder;       // null for the fused version tdtCtc110m
    std::shared_ptr<platform::MLModel> preprocessor;  // audio to mel (tdtCtc110m: also the encoder)
    std::shared_ptr<platform::MLModel> decoder;       // prediction network
    std::shared_ptr<platform::MLModel> joint;         // token and duration decision
    std::shared_ptr<platform::MLModel> ctcHead;       // optional
    std::vector<EncoderLadderFunction> encoderLadder;  // ascending by seconds
    platform::MLModelConfiguration configuration;     // what the set was loaded with
    TokenVocabulary vocabulary;                       // token id to piece
    AsrModelVersion version = AsrModelVersion::v3;

    bool usesSplitFrontend() const { return version != AsrModelVersion::tdtCtc110m; }
    static const ModelNameSet& requiredModelNames();

    // cpuAndNeuralEngine, low-precision GPU accumulation allowed.
    static platform::MLModelConfiguration defaultConfiguration();
    // cpuAndNeuralEngine, or cpuOnly when the environment holds "CI" (any value, read through
    // platform::Environment); low-precision accumulation = `enableFP16`.
    static platform::MLModelConfiguration optimizedConfiguration(bool enableFP16 = true);
    // Prediction options without output backings.
    static platform::MLPredictionOptions optimizedPredictionOptions();
    // The models root plus the version's cache folder; creates nothing.
    static std::filesystem::path defaultCacheDirectory(AsrModelVersion version);

    // True when no required bundle (nor the vocabulary file) of the version is incomplete in D.
    static bool modelsExist(const std::filesystem::path& directory, AsrModelVersion version,
                            ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8);
    // The version inferred from the folder (v3 when none), precision int8.
    static bool modelsExist(const std::filesystem::path& directory);
    // Loads every bundle of the default cache folder on the CPU; false (logged) on the first failure.
    static bool isModelValid(AsrModelVersion version,
                             ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8);

    // Makes sure the version's set is in D (default: the version's cache folder) at the expected
    // revision, asking the hub for one bundle at a time, then the vocabulary. `force` clears D first
    // (a folder carrying the revision marker whole; otherwise only the set's own entries). Returns F.
    // Throws AsrModelsError (platform check, encoder units), DownloadError and the hub's errors.
    static std::filesystem::path download(const std::optional<std::filesystem::path>& to = std::nullopt,
                                          bool force = false, AsrModelVersion version = AsrModelVersion::v3,
                                          ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
                                          std::optional<platform::MLComputeUnits> encoderComputeUnits = std::nullopt,
                                          ProgressHandler progressHandler = {});
    // Loads the set from F through the hub (which fetches what is missing). Throws AsrModelsError
    // (missing models, vocabulary missing, malformed or not covering every id below the blank) and the
    // hub's errors. A malformed or incomplete cached vocabulary is fetched once more before failing.
    static AsrModels load(const std::filesystem::path& directory,
                          const std::optional<platform::MLModelConfiguration>& configuration = std::nullopt,
                          AsrModelVersion version = AsrModelVersion::v3,
                          ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
                          std::optional<platform::MLComputeUnits> encoderComputeUnits = std::nullopt,
                          ProgressHandler progressHandler = {});
    // download(to, false, ...) then load(...) from the folder it returns.
    static AsrModels downloadAndLoad(const std::optional<std::filesystem::path>& to = std::nullopt,
                                     const std::optional<platform::MLModelConfiguration>& configuration = std::nullopt,
                                     AsrModelVersion version = AsrModelVersion::v3,
                                     ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
                                     std::optional<platform::MLComputeUnits> encoderComputeUnits = std::nullopt,
                                     ProgressHandler progressHandler = {});
    // load from the version's default cache folder, precision int8.
    static AsrModels loadFromCache(const std::optional<platform::MLModelConfiguration>& configuration = std::nullopt,
                                   AsrModelVersion version = AsrModelVersion::v3,
                                   std::optional<platform::MLComputeUnits> encoderComputeUnits = std::nullopt,
                                   ProgressHandler progressHandler = {});
    // load of v3, int8, from `directory` or else v3's default cache folder.
    static AsrModels loadWithAutoRecovery(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                          const std::optional<platform::MLModelConfiguration>& configuration = std::nullopt,
                                          std::optional<platform::MLComputeUnits> encoderComputeUnits = std::nullopt,
                                          ProgressHandler progressHandler = {});
    // Everything from F, no hub, no ladder. Throws AsrModelsError modelNotFound for a missing bundle,
    // loadingFailed for a vocabulary that misses an id below the blank, and the runtime's errors.
    static AsrModels loadLocal(const std::filesystem::path& directory, AsrModelVersion version = AsrModelVersion::v3,
                               const std::optional<platform::MLModelConfiguration>& configuration = std::nullopt,
                               ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
                               std::optional<platform::MLComputeUnits> encoderComputeUnits = std::nullopt);

    // Fails with loadingFailed for the versions whose compressed encoder needs newer runtime ops when
    // those are not available (see setNewerRuntimeAvailable).
    static void checkPlatformSupport(AsrModelVersion version);
    // The encoder's compute units: the request, else the configuration's (ruradu25: GPU or CPU only).
    static platform::MLComputeUnits resolvedEncoderComputeUnits(AsrModelVersion version,
                                                                platform::MLComputeUnits configuration,
                                                                std::optional<platform::MLComputeUnits> requested);
    // The version whose cache folder the path names (last component first, then anywhere).
    static std::optional<AsrModelVersion> inferredVersion(const std::filesystem::path& directory);

    // Whether the runtime offers the newer ops (and multi-function encoders); true on this platform.
    // Tests switch it to check the older-runtime behaviour.
    static bool newerRuntimeAvailable();
    static void setNewerRuntimeAvailable(bool available);

    // The vocabulary of a JSON array of strings or an object of string values with integer keys.
    // Throws AsrModelsError: modelNotFound when missing, loadingFailed "Vocabulary file has unexpected
    // format" or "Vocabulary parsing failed: <why>" (what stands at the path, or what is wrong with the text).
    static TokenVocabulary parseVocabulary(const std::filesystem::path& file);
    // The models' encoder ladder of the bundle at `bundle` (see the source for the function naming).
    static std::vector<EncoderLadderFunction> loadEncoderLadder(const std::filesystem::path& bundle,
                                                                platform::MLComputeUnits computeUnits,
                                                                const std::shared_ptr<platform::MLModel>& defaultEncoder);

    static const AppLogger& logger();
};

}  // namespace murmel
