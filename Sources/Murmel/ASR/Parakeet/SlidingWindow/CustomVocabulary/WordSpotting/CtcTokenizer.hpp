#pragma once
// The tokenizer of the CTC keyword-spotting model: finds the model folder's "tokenizer.json", loads its
// BPE model and encodes vocabulary terms into CTC token ids with or without the word-boundary marker.
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/BpeTokenizer.hpp"
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"
#include "Platform/PrintableError.hpp"

#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace murmel {

class CtcTokenizer {
public:
    class Error : public platform::RuntimeError {
    public:
        enum class Code { tokenizerNotFound, missingFile, initializationFailed, applicationSupportNotFound };
        // "tokenizer.json not found at " + the directory's path.
        static Error tokenizerNotFound(const std::filesystem::path& directory);
        // "Missing required file '" + name + "' in " + the directory's path.
        static Error missingFile(const std::string& name, const std::filesystem::path& directory);
        // "Failed to initialize HuggingFace tokenizer: " + the underlying error's description.
        static Error initializationFailed(std::exception_ptr underlying);
        // "Application Support directory not found".
        static Error applicationSupportNotFound();

        Code code() const noexcept { return code_; }
        const std::filesystem::path& directory() const noexcept { return directory_; }
        std::exception_ptr underlying() const noexcept { return underlying_; }

    private:
        Error(Code code, std::filesystem::path directory, std::exception_ptr underlying, const std::string& description)
            : platform::RuntimeError(description), code_(code), directory_(std::move(directory)), underlying_(std::move(underlying)) {}
        Code code_;
        std::filesystem::path directory_;
        std::exception_ptr underlying_;
    };

    // The model folder of `variant` in the model cache (Application Support/Murmel/Models/<folder>).
    // Throws Error::applicationSupportNotFound when there is no application-support folder.
    static std::filesystem::path getCtcModelDirectory(CtcModelVariant variant = CtcModelVariant::ctc110m);

    // Loads from the folder of `variant`; without one, from the 110m model's folder.
    static std::shared_ptr<const CtcTokenizer> load(CtcModelVariant variant = CtcModelVariant::ctc110m);
    // Throws tokenizerNotFound when `directory` holds no "tokenizer.json", and wraps every failure of
    // the BPE tokenizer's load in initializationFailed.
    static std::shared_ptr<const CtcTokenizer> load(const std::filesystem::path& directory);

    // Ids with the word-boundary marker prepended.
    std::vector<std::int64_t> encode(std::string_view text) const;
    std::vector<std::int64_t> encodeWithoutBoundary(std::string_view text) const;
    // One encoding when both agree, else the boundary encoding then the one without.
    std::vector<std::vector<std::int64_t>> encodeVariants(std::string_view text) const;

    const BpeTokenizer& bpeTokenizer() const noexcept { return *bpeTokenizer_; }

    explicit CtcTokenizer(std::shared_ptr<const BpeTokenizer> bpeTokenizer) : bpeTokenizer_(std::move(bpeTokenizer)) {}

private:
    std::shared_ptr<const BpeTokenizer> bpeTokenizer_;
};

}  // namespace murmel
