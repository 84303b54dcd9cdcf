#pragma once
// Everything of a small pack that is not a compiled model: both descriptors, the constant tables
// ("constants_bin": raw little-endian float32 without header), the tokenizer and the two voice folders
// (KV-cache snapshots in "constants_bin", conditioning rows in "voices"). Loaded once per pack and
// copied into every session; a copy shares the tokenizer.
#include "Murmel/Shared/SentencePieceTokenizer.hpp"
#include "Murmel/TTS/PocketTts/Small/PocketTtsSmallArch.hpp"
#include "Murmel/TTS/PocketTts/Small/PocketTtsSmallStateInfo.hpp"
#include "Murmel/TTS/PocketTts/Small/PocketTtsSmallVoice.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace murmel {

struct PocketTtsSmallConstants {
    PocketTtsSmallArch arch;
    PocketTtsSmallStateInfo state;
    std::vector<float> bosEmbedding;       // arch.ldim values: the first latent of every chunk
    std::vector<float> textEmbedTable;     // arch.textVocab rows of arch.dModel values
    std::shared_ptr<const SentencePieceTokenizer> tokenizer;
    std::vector<float> bosBeforeVoice;     // arch.dModel values, or empty without the file
    std::vector<float> speakerProjWeight;  // whole rows of arch.dModel values, or empty without the file
    std::filesystem::path constantsBinDirectory;
    std::filesystem::path voicesDirectory;

    // Reads the pack folder. Errors of the descriptors, PocketTtsConstantsLoader::LoadError for a
    // missing or mis-sized table or a missing tokenizer, SentencePieceProto::ParseError for a tokenizer that
    // cannot be parsed, and the file system's errors. Nothing is kept from a failed load.
    static PocketTtsSmallConstants load(const std::filesystem::path& packFolder);

    // The voices of both folders, sorted, each once. Never fails.
    std::vector<std::string> voiceNames() const;
    // True when "constants_bin"/<name without "/">.safetensors exists.
    bool hasKVSnapshot(const std::string& name) const;
    // The voice's KV-cache snapshot ("transformer.layers.<i>.self_attn/cache" F32 [2, 1, n, H, D] and
    // ".../offset" I64 = n per layer). LoadError (fileNotFound, malformed, invalidSize) as it finds them.
    PocketTtsSmallVoice loadVoice(const std::string& name) const;
    // The voice's conditioning rows from "voices": the "emb" tensor (or the only one), F32 [..., dModel];
    // returns the floats and the row count.
    std::pair<std::vector<float>, std::int64_t> loadVoiceConditioning(const std::string& name) const;
    // The rows of `ids` end to end; ids outside the table are clamped to its first or last row.
    std::vector<float> embed(const std::vector<int>& ids) const;
    // Appends the rows of `ids` to `destination` (same clamping), reusing its memory.
    void embedInto(const std::vector<int>& ids, std::vector<float>& destination) const;

    // A voice name as a file name: every "/" removed.
    static std::string cleanVoiceName(const std::string& name);
};

}  // namespace murmel
