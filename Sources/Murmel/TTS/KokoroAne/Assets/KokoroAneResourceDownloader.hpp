#pragma once
// Makes the files that the Kokoro engine reads present in the synthesis cache: the model set of a
// variant (seven stage bundles, the phoneme vocabulary, the default voice, and for mandarin the g2pW
// bundle), voice packs, and the Japanese G2P assets. Static operations without state.
//
// Cache layout below the models directory (the synthesis cache's "Models" unless a caller names one):
// "kokoro-82m-coreml/ANE" (english, spanish, french: voices at its top as "{voice}.bin"),
// "kokoro-82m-coreml/ANE-zh" and "kokoro-82m-coreml/ANE-ja" (voices in "voices/{voice}.bin"; their "g2p"
// and, for mandarin, "g2pw" sub-folders hold the language's G2P files), and "kokoro" (the lexicon caches
// and the neural G2P models that several engines share). Every file comes from the hub repository
// "Tidewell/kokoro-82m-coreml"; single files at revision "main". In offline mode nothing is fetched: what
// is missing fails with DownloadError::networkDisabled, or is reported missing where an operation
// returns nothing.
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Download/ProgressReporter.hpp"
#include "Murmel/TTS/KokoroAne/KokoroAneVariant.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace murmel {

class G2PModel;
class KokoroAneModelCacheMigrationCoordinator;

class KokoroAneResourceDownloader {
public:
    KokoroAneResourceDownloader() = delete;

    // The models directory's name below the synthesis cache root.
    static constexpr const char* modelsSubdirectory = "Models";

    // Every message of the downloader goes through this logger ("KokoroAneResourceDownloader").
    static const AppLogger& logger();
    // The error of a cached file that could not be mended (TtsCachedModelLoader::Unmended): a
    // KokoroAneError modelNotLoaded, downloadFailed, invalidVoicePack or vocabParseFailed with the note
    // after its text, a
    // model loader's failure with the note (TtsCachedModelLoader::withNote), any other failure as it is.
    static std::exception_ptr unmended(std::exception_ptr loadFailure, const std::string& note);

    // TtsCacheDirectory::models(`directory`), the default's "Models" folder not created here. Throws its
    // errors.
    static std::filesystem::path modelsDirectory(const std::optional<std::filesystem::path>& directory);
    // The models directory + the variant's repository folder; creates nothing but the cache root.
    static std::filesystem::path repositoryDirectory(KokoroAneVariant variant,
                                                     const std::optional<std::filesystem::path>& directory = std::nullopt);
    // The names that must be present in the repository folder: the seven stage bundles, "vocab.json"
    // and the default voice ("af_heart.bin"; "voices/jf_alpha.bin"; "voices/zf_001.bin" and
    // "g2pw/g2pw.mlmodelc" for mandarin).
    static std::set<std::string> requiredModelNames(KokoroAneVariant variant);

    // Makes the variant's model set present and usable, and returns the repository folder. First the
    // folder's stage bundles are repaired (`coordinator`'s repairIfNeeded); a repair that fails (offline,
    // or replacements that still lack the flexible-shape information) has restored the old bundles and
    // is logged as a warning: the cached set goes on serving. Then, when every name is present and
    // usable (a bundle with a readable manifest and no partial files, a voice of 522240 bytes, a
    // vocabulary that is a JSON object) nothing is fetched; otherwise what is missing is downloaded from
    // the model hub (which fetches what is missing and replaces what differs from its listing) and the
    // entries that are present but unusable are mended as TtsCachedModelLoader mends cached files (entries
    // the hub served in this process are not fetched again before cleanup()). Throws the error of the
    // cache root, the download's DownloadError, the check's error of an entry that could not be mended
    // (with why no fresh copy helped), platform::CancellationError (also from the repair).
    static std::filesystem::path ensureModels(KokoroAneVariant variant,
                                              const std::optional<std::filesystem::path>& directory = std::nullopt,
                                              ProgressHandler progressHandler = {},
                                              const platform::CancellationToken& cancellation = {});
    static std::filesystem::path ensureModels(KokoroAneVariant variant, const std::optional<std::filesystem::path>& directory,
                                              ProgressHandler progressHandler, const platform::CancellationToken& cancellation,
                                              KokoroAneModelCacheMigrationCoordinator& coordinator);

    // The voice's raw file in `repoDirectory` (english, spanish, french: "{voice}.bin"; mandarin,
    // japanese: "voices/{voice}.bin"), fetched when missing or not 522240 bytes long. The name is reduced
    // to its Unicode letters, numbers and "_" for paths and messages. The raw file is fetched from the
    // repository's sub-path and kept only when it is a valid pack (exactly 522240 bytes of finite
    // floats); for the shared english/spanish/french repository the JSON form "voices/{voice}.json" is
    // tried next and converted. Every file is written atomically. Throws
    // KokoroAneError::downloadFailed("Invalid voice name: " + voice) when nothing is left of the name,
    // DownloadError::networkDisabled("<voice> voice pack") in offline mode when the file must be fetched,
    // KokoroAneError::invalidVoicePack("the hub's voice pack '<voice>' is damaged: <reason>") when the hub
    // serves a whole raw table with non-finite values and no usable JSON form,
    // KokoroAneError::voiceNotFound(voice, variant, the variant's known voices) when no form of it could
    // be fetched (the fetch and parse errors are not passed on), and the file system's errors of
    // creating the folder or writing the file, and platform::CancellationError when `cancellation` stops a
    // fetch.
    static std::filesystem::path ensureVoicePack(const std::string& voice, const std::filesystem::path& repoDirectory,
                                                 KokoroAneVariant variant,
                                                 const platform::CancellationToken& cancellation = {});

    // Makes "sys.dic", "unk.dic", "char.bin", "matrix.bin" and "ja_words.txt" present and valid in the
    // folder "g2p" below the japanese repository directory, and returns that folder. A cached file that
    // fails validation is mended as TtsCachedModelLoader mends cached files (it stays until a valid
    // replacement has arrived); a fetched file is validated before it is kept. Nothing is asked of the hub
    // in offline mode. Throws the file system's error when the folder cannot be made, the registry's or
    // the download's error (DownloadError::networkDisabled offline), KokoroAneError::modelNotLoaded
    // when a file is invalid and no valid one could be had (a fetched invalid one is not kept), and
    // platform::CancellationError when `cancellation` stops a fetch.
    static std::filesystem::path ensureJapaneseG2P(const std::filesystem::path& repoDirectory,
                                                   const platform::CancellationToken& cancellation = {});

    // Makes "pinyin_phrases.bin" and "pinyin_single.bin" present in the folder "g2p" below the mandarin
    // repository directory (fetched from "ANE-zh/assets"; a fetched file is kept only when it parses as
    // its dictionary), and returns that folder. A present file is taken as it is. `progressHandler` is
    // accepted and not called. Throws the file system's errors, the registry's and the fetch's errors
    // (AssetDownloader::Error for a status outside 200…299, DownloadError::networkDisabled offline), and
    // MandarinPinyinDict::LoadError for a fetched file that does not parse (it is not kept),
    // platform::CancellationError when `cancellation` stops a fetch; files fetched before a failure stay.
    static std::filesystem::path ensureMandarinG2P(const std::filesystem::path& repoDirectory,
                                                   ProgressHandler progressHandler = {},
                                                   const platform::CancellationToken& cancellation = {});
    // Makes the three jieba HMM tables present in the same "g2p" folder and returns it; nothing, with a
    // warning, when the folder cannot be made or a table cannot be fetched (the tables after it are not
    // tried; those fetched stay). Throws only platform::CancellationError, when `cancellation` stops a
    // fetch.
    static std::optional<std::filesystem::path> ensureMandarinJiebaHmm(const std::filesystem::path& repoDirectory,
                                                                       const platform::CancellationToken& cancellation = {});
    // Makes "vocab.txt" and "POLYPHONIC_CHARS.txt" present in the folder "g2pw" below the mandarin
    // repository directory (fetched from "ANE-zh/g2pw") and returns that folder when the model folder
    // "g2pw.mlmodelc" (part of the mandarin model set) is there too; nothing, with an info message,
    // otherwise. Throws only platform::CancellationError, when `cancellation` stops a fetch.
    static std::optional<std::filesystem::path> ensureMandarinG2pw(const std::filesystem::path& repoDirectory,
                                                                   const platform::CancellationToken& cancellation = {});
    // The lexicon cache `fileName` in the models directory's "kokoro" folder (created when missing),
    // kept by the rule of the shared lexicon files (LexiconAssetCache::ensureFile): a present file is
    // returned as it is, an absent one is fetched from the top of the repository and kept only when it is
    // a JSON object. Throws the cache root's and the file system's errors, the registry's and the download's
    // errors (DownloadError::networkDisabled offline, DownloadError::invalidArtifact for a body that is not
    // a JSON object), and platform::CancellationError when `cancellation` stops the fetch.
    static std::filesystem::path ensureLexiconCache(const std::string& fileName,
                                                    const std::optional<std::filesystem::path>& directory = std::nullopt,
                                                    const platform::CancellationToken& cancellation = {});
    // The "kokoro" folder once it holds the English lexicon cache ("gb_lexicon_cache.json" when
    // `british`, else "us_lexicon_cache.json"), fetched as ensureLexiconCache fetches; nothing, with the
    // warning "English lexicon cache unavailable (<error>) — falling back to BART G2P only", when it
    // cannot be had. Throws only platform::CancellationError, when `cancellation` fires first.
    static std::optional<std::filesystem::path> ensureEnglishLexicon(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                                                     bool british = false,
                                                                     const platform::CancellationToken& cancellation = {});
    // Makes the neural English G2P files ("G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "g2p_vocab.json")
    // present in the models directory's "kokoro" folder: when one is missing or left partial, the hub
    // repository is downloaded with the variant "g2p-only". Throws the cache root's error, the download's
    // DownloadError, platform::CancellationError.
    static void ensureG2PAssets(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                ProgressHandler progressHandler = {}, const platform::CancellationToken& cancellation = {});
    // The English front end's files made present and its G2P model loaded, as the engines that share the
    // "kokoro" folder prepare it: the G2P files (ensureG2PAssets), `g2p` loaded with those files mended
    // through the same fetch, then the American lexicon (ensureEnglishLexicon; its failure is no error).
    // Throws ensureG2PAssets's and the G2P model's errors, platform::CancellationError.
    static void prepareEnglishFrontEnd(const std::optional<std::filesystem::path>& directory, G2PModel& g2p,
                                       const platform::CancellationToken& cancellation);
    // Makes the multilingual G2P model folders ("MultilingualG2PDecoder.mlmodelc", then
    // "MultilingualG2PEncoder.mlmodelc") complete in the "kokoro" folder, downloading the repository's
    // folder of that name when it is not (complete: the manifest reads, the file its kind runs is there
    // and nothing is left partial). Throws as ensureG2PAssets; after a failure the next folder is not tried.
    static void ensureMultilingualG2PAssets(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                            ProgressHandler progressHandler = {},
                                            const platform::CancellationToken& cancellation = {});
    // Whether a multilingual G2P model folder counts as complete (see ensureMultilingualG2PAssets).
    static bool isCompiledModelComplete(const std::filesystem::path& bundle);
};

}  // namespace murmel
