#pragma once
// The byte-level multilingual grapheme-to-phoneme model: the word, prefixed with a language tag, goes in
// as UTF-8 bytes and the phonemes come out as UTF-8 bytes, decoded greedily on the CPU. The French front
// end uses it for words its lexicon lacks. The files ("MultilingualG2PEncoder.mlmodelc",
// "MultilingualG2PDecoder.mlmodelc") are read from the "kokoro" folder of the models root; one instance
// per root is shared process-wide (shared()); its operations run one at a time.
#include "Murmel/Shared/AppLogger.hpp"
#include "Platform/PrintableError.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class MLModel;
}

namespace murmel {

enum class MultilingualG2PLanguage {
    americanEnglish,
    britishEnglish,
    spanish,
    french,
    hindi,
    italian,
    japanese,
    brazilianPortuguese,
    mandarinChinese,
};

inline constexpr std::array<MultilingualG2PLanguage, 9> allMultilingualG2PLanguages{
    MultilingualG2PLanguage::americanEnglish, MultilingualG2PLanguage::britishEnglish, MultilingualG2PLanguage::spanish,
    MultilingualG2PLanguage::french,          MultilingualG2PLanguage::hindi,          MultilingualG2PLanguage::italian,
    MultilingualG2PLanguage::japanese,        MultilingualG2PLanguage::brazilianPortuguese,
    MultilingualG2PLanguage::mandarinChinese};

// The raw value: "eng-us", "eng-uk", "spa", "fra", "hin", "ita", "jpn", "por-bz", "cmn".
std::string_view charsiuCode(MultilingualG2PLanguage language);
inline std::string_view rawValue(MultilingualG2PLanguage language) { return charsiuCode(language); }
// "<" + code + ">: ".
std::string prefix(MultilingualG2PLanguage language);
// The language of exactly one of the nine codes; nothing otherwise.
std::optional<MultilingualG2PLanguage> multilingualG2PLanguageFromRawValue(std::string_view rawValue);
// The language of a Kokoro voice name by its first two characters (af/am, bf/bm, ef/em, ff/fm, hf/hm,
// if/im, jf/jm, pf/pm, zf/zm); nothing for shorter names and other prefixes.
std::optional<MultilingualG2PLanguage> multilingualG2PLanguageFromKokoroVoice(std::string_view voice);

class MultilingualG2PError : public platform::RuntimeError {
public:
    enum class Code { modelLoadFailed, encoderPredictionFailed, decoderPredictionFailed };
    // "Failed to load multilingual G2P CoreML model: " + detail.
    static MultilingualG2PError modelLoadFailed(std::string detail);
    // "Multilingual G2P encoder prediction failed." / "Multilingual G2P decoder prediction failed."
    static MultilingualG2PError encoderPredictionFailed();
    static MultilingualG2PError decoderPredictionFailed();
    Code code() const noexcept { return code_; }
    const std::string& detail() const noexcept { return detail_; }
    std::string errorDescription() const { return what(); }

private:
    MultilingualG2PError(Code code, std::string detail, const std::string& description);
    Code code_;
    std::string detail_;
};

class MultilingualG2PModel {
public:
    // `directory` is the models root (its "kokoro" folder holds the files); none means the synthesis
    // cache's "Models" folder. No file is touched.
    explicit MultilingualG2PModel(std::optional<std::filesystem::path> directory = std::nullopt);

    static std::shared_ptr<MultilingualG2PModel> shared(const std::optional<std::filesystem::path>& directory);
    static std::shared_ptr<MultilingualG2PModel> shared();

    // The root + "kokoro"; throws the file system's error when the default cache root cannot be made.
    std::filesystem::path kokoroDirectory() const;
    // Loads both models once (CPU only). Throws MultilingualG2PError::modelLoadFailed ("<bundle> not
    // found at <path>") and the model loader's errors unchanged.
    void ensureModelsAvailable();

    // The word's phoneme characters (white space left out), or nothing when nothing valid was generated.
    // When loading fails and the environment has "CI", logs a warning and returns nothing; otherwise the
    // load error is thrown. Throws encoderPredictionFailed / decoderPredictionFailed for a failed run.
    std::optional<std::vector<std::string>> phonemize(const std::string& word, MultilingualG2PLanguage language);

    std::int32_t padTokenId() const noexcept { return padTokenId_; }
    std::int32_t eosTokenId() const noexcept { return eosTokenId_; }
    std::int32_t byteOffset() const noexcept { return byteOffset_; }
    std::int64_t maxDecodeSteps() const noexcept { return maxDecodeSteps_; }
    bool isLoaded() const;
    const std::optional<std::filesystem::path>& modelsDirectory() const noexcept { return modelsDirectory_; }

private:
    void loadIfNeededLocked();

    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> modelsDirectory_;
    AppLogger logger_;
    const std::int32_t padTokenId_ = 0;
    const std::int32_t eosTokenId_ = 1;
    const std::int32_t byteOffset_ = 3;
    const std::int64_t maxDecodeSteps_ = 128;
    std::shared_ptr<platform::MLModel> encoder_;
    std::shared_ptr<platform::MLModel> decoder_;
};

}  // namespace murmel
