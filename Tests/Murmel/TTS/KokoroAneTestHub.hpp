#pragma once
// The Kokoro engine's files on a test hub, as the hub repository lays them out: the tiny seven-model chain
// of each variant's folder ("ANE", "ANE-zh", "ANE-ja") with a vocabulary and voices, the neural G2P files
// and the lexicon caches at the repository's top, and the language front ends' files. Also a phoneme
// vocabulary written for given phoneme strings, and the ids they encode to, worked out here from the
// vocabulary file (independently of the engine's encoder).
#include "Murmel/TTS/KokoroAne/KokoroAneVariant.hpp"
#include "Murmel/TTS/TinyG2P.hpp"
#include "Murmel/TTS/TinyKokoro.hpp"
#include "Support/FileContents.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestHub.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kokorotesthub {

namespace fs = std::filesystem;

inline constexpr const char* remoteRepo = "Tidewell/kokoro-82m-coreml";

// Every file below `folder` on the hub under `prefix` (".onnx" graphs as LFS files).
inline void publishFolder(testsupport::TestHub& hub, const fs::path& folder, const std::string& prefix) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        hub.addFile(remoteRepo, prefix + fs::relative(entry.path(), folder).generic_string(), testsupport::readFile(entry.path()),
                    entry.path().extension() == ".onnx");
    }
}

// The remote folder of a variant's model set, with its trailing slash.
inline std::string variantPrefix(murmel::KokoroAneVariant variant) {
    switch (variant) {
        case murmel::KokoroAneVariant::mandarin: return "ANE-zh/";
        case murmel::KokoroAneVariant::japanese: return "ANE-ja/";
        default: return "ANE/";
    }
}

// A voice on the hub where the variant's voices lie ("ANE/af_heart.bin", "ANE-zh/voices/zf_001.bin").
inline void publishVoice(testsupport::TestHub& hub, murmel::KokoroAneVariant variant, const std::string& voice,
                         std::string bytes) {
    const bool subfolder = variant == murmel::KokoroAneVariant::mandarin || variant == murmel::KokoroAneVariant::japanese;
    hub.addFile(remoteRepo, variantPrefix(variant) + (subfolder ? "voices/" : "") + voice + ".bin", std::move(bytes), true);
}

// The variant's model set: the seven tiny bundles, `vocabJSON` and the default voice (the tiny chain's
// voice.bin). The mandarin set also needs its g2pW bundle, published apart.
inline void publishChain(testsupport::TestHub& hub, const fs::path& tiny, murmel::KokoroAneVariant variant,
                         const std::string& vocabJSON) {
    testsupport::TemporaryDirectory staging;
    tinykokoro::writeBundles(tiny, staging.path());
    publishFolder(hub, staging.path(), variantPrefix(variant));
    hub.addFile(remoteRepo, variantPrefix(variant) + "vocab.json", vocabJSON);
    publishVoice(hub, variant, murmel::kokoro_ane_variant::defaultVoice(variant), testsupport::readFile(tiny / "voice.bin"));
}

// The neural English G2P files ("G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "g2p_vocab.json") and/or
// the multilingual ones at the repository's top, from the tiny G2P graphs in `graphs`.
inline void publishG2P(testsupport::TestHub& hub, const fs::path& graphs, bool english, bool multilingual) {
    testsupport::TemporaryDirectory staging;
    tinyg2p::install(graphs, staging.path(), english, multilingual);
    publishFolder(hub, staging.path(), "");
}

// A vocabulary for the scalars of `phonemes` (the space, a phoneme of its own, among them): ids 1 … 47 in
// order of first appearance, starting again at 1 after 47, since the tiny chain's embedding has 48 rows.
inline std::string vocabularyFor(const std::vector<std::string>& phonemes) {
    nlohmann::json vocab = nlohmann::json::object();
    int next = 1;
    for (const auto& text : phonemes) {
        for (std::size_t at = 0; at < text.size();) {
            std::size_t length = 1;
            const auto lead = static_cast<unsigned char>(text[at]);
            if (lead >= 0xF0) length = 4; else if (lead >= 0xE0) length = 3; else if (lead >= 0xC0) length = 2;
            const std::string scalar = text.substr(at, length);
            at += length;
            if (vocab.contains(scalar)) continue;
            vocab[scalar] = next;
            next = next == 47 ? 1 : next + 1;
        }
    }
    return vocab.dump();
}

// The ids of `phonemes` under `vocabJSON`: 0, the id of each UTF-8 scalar the vocabulary holds, 0.
inline std::vector<std::int32_t> idsOf(const std::string& phonemes, const std::string& vocabJSON) {
    const auto vocab = nlohmann::json::parse(vocabJSON);
    std::vector<std::int32_t> ids{0};
    for (std::size_t at = 0; at < phonemes.size();) {
        std::size_t length = 1;
        const auto lead = static_cast<unsigned char>(phonemes[at]);
        if (lead >= 0xF0) length = 4; else if (lead >= 0xE0) length = 3; else if (lead >= 0xC0) length = 2;
        const std::string scalar = phonemes.substr(at, length);
        at += length;
        if (vocab.contains(scalar)) ids.push_back(vocab[scalar].get<std::int32_t>());
    }
    ids.push_back(0);
    return ids;
}

// The number of UTF-8 scalars of `text`.
inline std::int64_t scalarCount(const std::string& text) {
    std::int64_t count = 0;
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

}  // namespace kokorotesthub
