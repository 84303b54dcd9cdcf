#pragma once
// The one error of the Kokoro engine and of the front ends and assets it loads; every description
// begins "KokoroAne ".
#include "Murmel/TTS/KokoroAne/KokoroAneVariant.hpp"
#include "Platform/PrintableError.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace murmel {

class KokoroAneError : public platform::RuntimeError {
public:
    enum class Code {
        modelNotLoaded,
        downloadFailed,
        vocabMissing,
        vocabParseFailed,
        voicePackMissing,
        voiceNotFound,
        invalidVoicePack,
        phonemeSequenceTooLong,
        inputProcessingFailed,
        acousticFramesExceedCap,
        predictionFailed,
        unexpectedOutputShape,
        nonFiniteModelOutput,
        audioConversionFailed,
    };

    static KokoroAneError modelNotLoaded(std::string name);
    static KokoroAneError downloadFailed(std::string message);
    static KokoroAneError vocabMissing(std::filesystem::path location);
    static KokoroAneError vocabParseFailed(std::filesystem::path location, std::string reason);
    static KokoroAneError voicePackMissing(std::filesystem::path location);
    static KokoroAneError voiceNotFound(std::string voice, KokoroAneVariant variant, std::vector<std::string> available);
    static KokoroAneError invalidVoicePack(std::string message);
    static KokoroAneError phonemeSequenceTooLong(std::int64_t count);
    static KokoroAneError inputProcessingFailed(std::string message);
    static KokoroAneError acousticFramesExceedCap(std::int64_t have, std::int64_t cap);
    // `underlying` is described by its what() (an unknown exception as "unknown error").
    static KokoroAneError predictionFailed(std::string stage, std::exception_ptr underlying);
    static KokoroAneError unexpectedOutputShape(std::string stage, std::string expected, std::string got);
    static KokoroAneError nonFiniteModelOutput(std::string stage, std::string output);
    static KokoroAneError audioConversionFailed(std::string message);

    Code code() const noexcept { return code_; }
    std::string errorDescription() const { return what(); }
    // The case's text payload (name, message, reason, voice or stage); empty for the other cases.
    const std::string& text() const noexcept { return text_; }
    // The file location of vocabMissing, vocabParseFailed and voicePackMissing.
    const std::filesystem::path& location() const noexcept { return location_; }
    // phonemeSequenceTooLong's count, acousticFramesExceedCap's `have`.
    std::int64_t count() const noexcept { return count_; }
    std::int64_t cap() const noexcept { return cap_; }
    KokoroAneVariant variant() const noexcept { return variant_; }
    const std::vector<std::string>& available() const noexcept { return available_; }
    // unexpectedOutputShape's `expected` and `got`, nonFiniteModelOutput's `output` (in `detail`).
    const std::string& expected() const noexcept { return expected_; }
    const std::string& detail() const noexcept { return detail_; }
    const std::exception_ptr& underlying() const noexcept { return underlying_; }

private:
    KokoroAneError(Code code, const std::string& description);

    Code code_;
    std::string text_;
    std::filesystem::path location_;
    std::int64_t count_ = 0;
    std::int64_t cap_ = 0;
    KokoroAneVariant variant_ = KokoroAneVariant::english;
    std::vector<std::string> available_;
    std::string expected_;
    std::string detail_;
    std::exception_ptr underlying_;
};

}  // namespace murmel
