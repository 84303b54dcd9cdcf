#pragma once
// The CTC keyword-spotting model set of one published variant: the mel-spectrogram model, the audio
// encoder with its CTC head, the encoder's configuration and the CTC vocabulary (id → piece), with
// where it lives in the model cache and how it is downloaded and loaded.
#include "Murmel/Repo.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLModelConfiguration.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmel {

enum class CtcModelVariant { ctc110m, ctc06b };

// "ctc110m", "ctc06b"; fromRawValue gives nothing for any other text (letter case counts).
std::string rawValue(CtcModelVariant variant);
std::optional<CtcModelVariant> ctcModelVariantFromRawValue(std::string_view rawValue);
const std::vector<CtcModelVariant>& allCtcModelVariants();
Repo repo(CtcModelVariant variant);
// "Parakeet CTC 110M (hybrid)", "Parakeet CTC 0.6B (pure)".
std::string displayName(CtcModelVariant variant);

struct CtcModels {
    std::shared_ptr<platform::MLModel> melSpectrogram;
    std::shared_ptr<platform::MLModel> encoder;
    platform::MLModelConfiguration configuration;
    std::map<std::int64_t, std::string> vocabulary;  // CTC token id → piece
    CtcModelVariant variant = CtcModelVariant::ctc110m;
    // The folder the set was loaded from (its vocabulary and tokenizer live there); absent for a set put
    // together by hand.
    std::optional<std::filesystem::path> directory;

    // Where the set's tokenizer is: `directory`, else the variant's cache folder.
    std::filesystem::path tokenizerDirectory() const { return directory.value_or(defaultCacheDirectory(variant)); }

    // Application Support/Murmel/Models/<the variant's cache folder>.
    static std::filesystem::path defaultCacheDirectory(CtcModelVariant variant);
    // Both model bundles and "vocab.json" are in `folder`.
    static bool modelsExist(const std::filesystem::path& folder);
    // Makes sure the variant's files are in `folder` (default: its cache folder), fetching them from
    // the hub unless present; `force` deletes the folder first. Returns the folder. Hub and
    // file-system errors propagate.
    static std::filesystem::path download(const std::optional<std::filesystem::path>& folder, CtcModelVariant variant,
                                          bool force = false);
    // Loads the two models through the hub (mel on the CPU only) and the vocabulary. Throws
    // AsrModelsError (loadingFailed when a model is missing from the hub's answer or the vocabulary
    // does not fit the encoder's output width; modelNotFound for a missing "vocab.json"),
    // JSONDecodingError for a malformed "vocab.json", and the hub's and the engine's errors.
    static CtcModels load(const std::filesystem::path& folder, CtcModelVariant variant);
    static CtcModels downloadAndLoad(const std::optional<std::filesystem::path>& folder, CtcModelVariant variant);
    // Loads from `folder` without the hub; a missing bundle is AsrModelsError::modelNotFound.
    static CtcModels loadDirect(const std::filesystem::path& folder, CtcModelVariant variant);

    // CPU and Neural Engine, low-precision GPU accumulation allowed; the mel model's: CPU only.
    static platform::MLModelConfiguration defaultConfiguration();
    static platform::MLModelConfiguration melSpectrogramConfiguration();

    // Reads `folder`/"vocab.json": an object of decimal ids (optional sign) to pieces; other keys are
    // skipped. A top level that is not an object, a piece that is not text, or no id at all is
    // refused (AsrModelsError::loadingFailed): an empty vocabulary would silently move the blank to 0.
    static std::map<std::int64_t, std::string> loadVocabulary(const std::filesystem::path& folder);
    // Refuses (AsrModelsError::loadingFailed) a vocabulary whose ids are not exactly 0 … width − 2, the
    // blank being the class after the last token; nothing is checked when `outputWidth` is unknown.
    static void checkVocabularyAgainstOutputWidth(const std::map<std::int64_t, std::string>& vocabulary,
                                                  std::optional<std::int64_t> outputWidth);
    // The class count of the encoder's CTC head from its description: the last dimension of a rank-3
    // output, dimension 1 of a rank-4 output; nothing when the model declares no fixed width.
    static std::optional<std::int64_t> encoderOutputWidth(const platform::MLModel& encoder);
};

}  // namespace murmel
