#pragma once
// The neural English grapheme-to-phoneme model: an encoder–decoder over the characters of one word,
// decoded greedily on the CPU into phoneme tokens. It is the fallback of the English lexicon phonemiser
// for words no lexicon knows. The files ("g2p_vocab.json", "G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc")
// are read from the "kokoro" folder of the models root; this type never downloads them itself: the
// engine that loads it hands in its own fetch, with which files that do not load are mended
// (TtsCachedModelLoader). One instance per models root is shared process-wide (shared()); its operations
// run one at a time.
#include "Murmel/Shared/AppLogger.hpp"
#include "Platform/Net/CancellationToken.hpp"
#include "Platform/PrintableError.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform {
class MLModel;
}

namespace murmel {

class G2PModel {
public:
    class G2PModelError : public platform::RuntimeError {
    public:
        enum class Code { vocabLoadFailed, modelLoadFailed, encoderPredictionFailed, decoderPredictionFailed };
        // "Failed to load G2P g2p_vocab.json: " + detail.
        static G2PModelError vocabLoadFailed(std::string detail);
        // "Failed to load G2P CoreML model: " + detail.
        static G2PModelError modelLoadFailed(std::string detail);
        // "G2P encoder prediction failed." / "G2P decoder prediction failed."
        static G2PModelError encoderPredictionFailed();
        static G2PModelError decoderPredictionFailed();
        Code code() const noexcept { return code_; }
        const std::string& detail() const noexcept { return detail_; }
        std::string errorDescription() const { return what(); }

    private:
        G2PModelError(Code code, std::string detail, const std::string& description);
        Code code_;
        std::string detail_;
    };

    static constexpr int maxDecodeSteps = 64;

    // `directory` is the models root (its "kokoro" folder holds the files); none means the synthesis
    // cache's "Models" folder. No file is touched.
    explicit G2PModel(std::optional<std::filesystem::path> directory = std::nullopt);

    // The live instance for the root (resolved, so a trailing slash or a symbolic link names the same
    // root), or a new one registered in its place. The registry holds weak references only.
    static std::shared_ptr<G2PModel> shared(const std::optional<std::filesystem::path>& directory);
    static std::shared_ptr<G2PModel> shared();

    // The folder of the files: the root + "kokoro". Throws the file system's error when the default
    // cache root cannot be made.
    std::filesystem::path kokoroDirectory() const;

    // Loads the vocabulary and both models once (CPU only). Throws G2PModelError vocabLoadFailed (missing
    // file: "g2p_vocab.json not found at <path>"; wrong shape: "invalid JSON structure"; an id beyond the
    // 32-bit range: "token id out of range"), modelLoadFailed ("<bundle> not found at <path>"), and the
    // JSON parser's and model loader's errors unchanged.
    void loadIfNeeded();
    // loadIfNeeded, with the three files mended together as TtsCachedModelLoader mends cached files:
    // `refetch` fetches what of them is missing (the engine's own download). What cannot be mended is
    // thrown as G2PModelError (the load's code, its detail with why no fresh copy helped), and
    // platform::CancellationError.
    void loadIfNeeded(const std::function<void(const platform::CancellationToken& cancellation)>& refetch,
                      const platform::CancellationToken& cancellation);
    // The same as loadIfNeeded.
    void ensureModelsAvailable();

    // The word's phoneme tokens, or nothing when no usable phoneme comes out. When loading fails and the
    // environment has "CI", logs a warning and returns nothing; otherwise the load error is thrown.
    // Throws G2PModelError encoderPredictionFailed / decoderPredictionFailed when a model run fails or
    // lacks its output.
    std::optional<std::vector<std::string>> phonemize(const std::string& word);

    // Inspection for tests and tools.
    std::int64_t bosTokenId() const;
    std::int64_t eosTokenId() const;
    std::int64_t unkTokenId() const;
    bool isLoaded() const;
    const std::optional<std::filesystem::path>& modelsDirectory() const noexcept { return modelsDirectory_; }

private:
    void loadIfNeededLocked();

    mutable std::mutex mutex_;
    AppLogger logger_;
    std::optional<std::filesystem::path> modelsDirectory_;
    std::optional<std::unordered_map<std::string, std::int64_t>> graphemeToId_;
    std::optional<std::unordered_map<std::int64_t, std::string>> idToPhoneme_;
    std::int64_t bosTokenId_ = 1;
    std::int64_t eosTokenId_ = 2;
    std::int64_t unkTokenId_ = 3;
    std::shared_ptr<platform::MLModel> encoder_;
    std::shared_ptr<platform::MLModel> decoder_;
};

}  // namespace murmel
