#pragma once
// Puts the files of the StyleTTS2 engine in place before anything loads them, fetching from the model hub
// what is missing: the eight default models and, on demand, a token bucket's BERT and sampler (hub
// repository "Tidewell/StyleTTS-2-coreml", folder "styletts2"), and the shared English front-end files in
// "kokoro": the neural G2P model ("Tidewell/kokoro-82m-coreml", variant "g2p-only") and the American
// lexicon "us_lexicon_cache.json" (from that repository's root at "main"). Static operations; they keep
// no state, so they may run from several threads at once.
//
// A compiled model counts as present when its folder is complete (manifest in place, no partial file);
// the lexicon when it looks like a whole JSON object, and a fetched lexicon is kept only when it parses
// with its two tables. Cancellation errors always reach the caller as they are.
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Download/ProgressReporter.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <filesystem>
#include <optional>

namespace murmel {

class StyleTTS2ResourceDownloader {
public:
    StyleTTS2ResourceDownloader() = delete;

    static constexpr const char* lexiconFileName = "us_lexicon_cache.json";

    // "StyleTTS2ResourceDownloader".
    static const AppLogger& logger();

    // `directory`, or the synthesis cache root + "Models", created when missing. Throws the file
    // system's error.
    static std::filesystem::path modelsRoot(const std::optional<std::filesystem::path>& directory);

    // root/"styletts2", after downloading the repository's default set when one of its eight models is
    // missing or incomplete. Throws StyleTTS2Error::downloadFailed(hub error), the root's file error,
    // platform::CancellationError.
    static std::filesystem::path ensureDefaultModels(const std::optional<std::filesystem::path>& directory,
                                                     ProgressHandler progressHandler = {},
                                                     const platform::CancellationToken& cancellation = {});

    // Makes the two models of bucket `forT` (64, 128 or 256) present in `folder` (the folder
    // ensureDefaultModels returned), downloading the bucket's set (variant "t<forT>") when one is missing
    // or incomplete. Throws StyleTTS2Error::noBucketAvailable(forT) for another size, without any
    // request; StyleTTS2Error::downloadFailed("bucket T=<forT> — <hub error>"); platform::CancellationError.
    static void ensureBucket(int forT, const std::filesystem::path& folder,
                             const platform::CancellationToken& cancellation = {});

    // Makes "G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc" and "g2p_vocab.json" present in root/"kokoro".
    // Throws StyleTTS2Error::downloadFailed("kokoro G2P assets: <hub error>"), the root's file error,
    // platform::CancellationError.
    static void ensureG2PAssets(const std::optional<std::filesystem::path>& directory,
                                ProgressHandler progressHandler = {},
                                const platform::CancellationToken& cancellation = {});

    // root/"kokoro" (created when missing) holding a usable "us_lexicon_cache.json": a present file that
    // is empty or cut short is fetched again, and a fetched file replaces it only after it parsed.
    // Throws StyleTTS2Error::downloadFailed("us_lexicon_cache.json: <error>") and the folder's file error.
    static std::filesystem::path ensureLexiconCache(const std::optional<std::filesystem::path>& directory);
};

}  // namespace murmel
