#pragma once
// Reads a PocketTts language pack's tables ("constants_bin": raw little-endian float32 files without
// header, the SentencePiece model) and its built-in voices (safetensors key/value cache snapshots).
// Stateless; every operation may run on any thread. File-system errors of a file that exists but cannot
// be read pass through unchanged (std::filesystem::filesystem_error); every other failure is a LoadError.
#include "Murmel/TTS/PocketTts/PocketTtsConstantsBundle.hpp"
#include "Murmel/TTS/PocketTts/PocketTtsVoiceData.hpp"
#include "Murmel/TTS/Shared/TtsAnnotatableError.hpp"
#include "Platform/PrintableError.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace murmel {

class PocketTtsConstantsLoader {
public:
    class LoadError : public platform::RuntimeError, public TtsAnnotatableError {
    public:
        enum class Code { fileNotFound, invalidSize, malformed, tokenizerLoadFailed };

        static LoadError fileNotFound(std::string name);
        static LoadError invalidSize(std::string name, std::int64_t expected, std::int64_t actual);
        static LoadError malformed(std::string message);
        static LoadError tokenizerLoadFailed(std::string description);

        Code code() const noexcept { return code_; }
        // The name or message the case carries.
        const std::string& text() const noexcept { return text_; }
        // invalidSize only.
        std::int64_t expected() const noexcept { return expected_; }
        std::int64_t actual() const noexcept { return actual_; }
        // The same case and payload, described with "; " + `note` after the case's own description.
        std::exception_ptr annotated(const std::string& note) const override;

    private:
        LoadError(Code code, std::string text, std::int64_t expected, std::int64_t actual, const std::string& note = {});
        Code code_;
        std::string text_;
        std::int64_t expected_ = 0;
        std::int64_t actual_ = 0;
        std::string note_;
    };

    struct SafetensorsTensor {
        std::string dtype;               // as written, not validated
        std::vector<std::int64_t> shape;
        std::int64_t byteOffset = 0;     // from the start of the file
        std::int64_t byteCount = 0;
    };

    // The pack's tables from `directory` / "constants_bin": "bos_emb.bin" (32 floats), "text_embed_table.bin"
    // (rows of 1024 floats), "tokenizer.model", and "bos_before_voice.bin" (1024 floats) when present.
    static PocketTtsConstantsBundle load(const std::filesystem::path& directory);
    // The floats of a raw file (byte count / 4, trailing bytes ignored); fileNotFound(name) when missing,
    // invalidSize(name, expectedCount, actual) when the count differs.
    static std::vector<float> loadFloatArray(const std::filesystem::path& file, std::int64_t expectedCount,
                                             const std::string& name);
    // The same for a table of rows: at least one float and a multiple of `rowSize`, else
    // invalidSize(name, rowSize, actual).
    static std::vector<float> loadFloatArrayMultipleOf(const std::filesystem::path& file, std::int64_t rowSize,
                                                       const std::string& name);
    // "bos_before_voice.bin" of the "constants_bin" folder, or nothing (logged at debug) when missing.
    static std::optional<std::vector<float>> loadBosBeforeVoiceIfPresent(const std::filesystem::path& constantsBin);

    // Indexes a whole safetensors file; every message starts with `fileLabel` + ".safetensors: ". Every
    // returned byte range lies inside `bytes`.
    static std::map<std::string, SafetensorsTensor> parseSafetensors(std::string_view bytes, const std::string& fileLabel);
    // A voice's cache snapshot ("transformer.layers.<i>.self_attn/cache" F32 [2, 1, S, 16, 64] and
    // ".../offset" I64 [1] per layer), `voiceName` labelling the messages.
    static PocketTtsVoiceCacheSnapshot loadVoiceSnapshot(const std::filesystem::path& file, const std::string& voiceName);
    // The characters of `voiceName` that are letters, numbers (Unicode categories L and N) or "_", in order.
    static std::string safeVoiceName(const std::string& voiceName);
    // The built-in voice `voiceName` (letters, numbers and "_" kept) from
    // `directory` / "constants_bin" / <name>.safetensors.
    static PocketTtsVoiceData loadVoice(const std::string& voiceName, const std::filesystem::path& directory);
};

}  // namespace murmel
