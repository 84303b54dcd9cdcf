#pragma once
// Puts the files of the StyleTTS2 engine in place before anything loads them, fetching from the model hub
// what is missing: the eight default models and, on demand, a token bucket's BERT and sampler (hub
// repository "Tidewell/StyleTTS-2-coreml", folder "styletts2"), and the shared English front-end files in
// "kokoro": the neural G2P model ("Tidewell/kokoro-82m-coreml", variant "g2p-only") and the American
// lexicon "us_lexicon_cache.json" (from that repository's root at "main"). Static operations; they keep
// no state, so they may run from several threads at once.
//
// A compiled model counts as present when its folder is complete (manifest in place, no partial file);
// the lexicon when anything is at its path (LexiconAssetCache::ensureFile: a damaged one then fails to
// load and the engine goes on without it), and a fetched lexicon is kept only when it parses with its two
// tables. What is fetched is noted for TtsCachedModelLoader. Cancellations reach the caller as
// platform::CancellationError.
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

    // TtsCacheDirectory::models(`directory`). Throws the file system's error.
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

    // root/"kokoro" (created when missing) once it holds "us_lexicon_cache.json": returned at once when
    // anything is at the file's path, even an empty or damaged file; a missing file is fetched and kept
    // only after it parsed (LexiconAssetCache::ensureFile). Throws
    // StyleTTS2Error::downloadFailed("us_lexicon_cache.json: <error>"), the folder's file error and
    // platform::CancellationError.
    static std::filesystem::path ensureLexiconCache(const std::optional<std::filesystem::path>& directory,
                                                    const platform::CancellationToken& cancellation = {});
};

}  // namespace murmel
