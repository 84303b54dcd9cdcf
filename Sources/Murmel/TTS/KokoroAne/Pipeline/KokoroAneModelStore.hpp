#pragma once
// Everything one Kokoro engine loads from disk: the seven stage models of the chain or the bucketed
// pipeline, the phoneme vocabulary, voice packs by name, and the language front ends of its variant
// (Mandarin, Japanese and French pipelines, the Spanish exception lexicon). Nothing is read when the store
// is made; the models load once, on the first loadIfNeeded(), and every caller that arrives meanwhile
// waits for that one load. All operations may be called from any thread.
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinCustomLexicon.hpp"
#include "Murmel/TTS/KokoroAne/KokoroAneVariant.hpp"
#include "Murmel/TTS/KokoroAne/Pipeline/KokoroAneComputeUnits.hpp"
#include "Murmel/TTS/KokoroAne/Pipeline/KokoroAneStageModelProvider.hpp"
#include "Murmel/TTS/KokoroAne/Pipeline/KokoroAneSynthesisResult.hpp"
#include "Murmel/TTS/KokoroAne/Pipeline/KokoroAneVoicePack.hpp"
#include "Murmel/TTS/KokoroAne/V3/KokoroAneV3Backend.hpp"
#include "Murmel/TTS/KokoroAne/V3/KokoroAneVersion.hpp"
#include "Murmel/TTS/Shared/TtsSharedLoad.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace murmel {

class FrenchG2P;
class JapaneseG2P;
class MandarinG2P;
class MandarinG2pwModel;
struct KokoroAneLexicon;
struct KokoroAneVocab;

class KokoroAneModelStore : public KokoroAneStageModelProvider {
public:
    // `directory`: the models directory (none: the synthesis cache's "Models"); `computeUnits`: where
    // each stage model runs; `version`: the seven-model chain (legacy) or the bucketed pipeline (v3);
    // `v3Backend`: how the bucketed generation is reached (none: KokoroAneV3Backend::standard()).
    // Performs no I/O and cannot fail.
    explicit KokoroAneModelStore(std::optional<std::filesystem::path> directory = std::nullopt,
                                 KokoroAneComputeUnits computeUnits = KokoroAneComputeUnits::defaultUnits(),
                                 KokoroAneVariant variant = KokoroAneVariant::english,
                                 KokoroAneVersion version = KokoroAneVersion::legacy,
                                 std::shared_ptr<KokoroAneV3Backend> v3Backend = nullptr);
    // Cancels a load in progress and waits for it to end.
    ~KokoroAneModelStore() override;
    KokoroAneModelStore(const KokoroAneModelStore&) = delete;
    KokoroAneModelStore& operator=(const KokoroAneModelStore&) = delete;

    // legacy: all seven stage models and the vocabulary are loaded; v3: the pipeline and the vocabulary.
    bool isLoaded() const;

    // Makes the store loaded. The first caller starts the one load (TtsSharedLoad: on a thread of its own,
    // so that it goes on for the others when a caller gives up); every caller until it ends waits for it
    // and gets its outcome. legacy: the variant's model set is made present
    // (KokoroAneResourceDownloader::ensureModels), the seven stages load with their compute units (a stage
    // that fails to load is mended as TtsCachedModelLoader mends cached files),
    // then the vocabulary, then, once committed, the default voice's pack. v3: the checks (operating
    // system 15 or later, english/japanese/mandarin, the default or aneTailGpu compute units), the asset
    // set, the vocabulary, the default voice and the pipeline. Throws what the load threw:
    // KokoroAneError (modelNotLoaded for a stage folder missing after the download, and still missing
    // once another repair of the folder that had it aside has ended (TtsCachedModelLoader::present),
    // inputProcessingFailed for the v3 checks), the downloader's and the model loader's errors, and
    // platform::CancellationError when cleanup() cancelled the load or `cancellation` was set while
    // waiting (the load then goes on).
    void loadIfNeeded(const platform::CancellationToken& cancellation = {});

    // The loaded model of a legacy stage; throws KokoroAneError::modelNotLoaded with the stage's folder
    // name when it is not loaded (always in a v3 store).
    std::shared_ptr<platform::MLModel> model(KokoroAneStage stage) override;
    // The loaded vocabulary; throws KokoroAneError::modelNotLoaded("vocab.json") before a load.
    std::shared_ptr<const KokoroAneVocab> vocabulary() const;
    // The voice's pack, cached by name once read. Throws KokoroAneError::modelNotLoaded("voice pack
    // (repo not initialized)") before a load, and the downloader's errors (voiceNotFound, downloadFailed)
    // and the pack's (invalidVoicePack after one fresh fetch of a file that did not read), and
    // platform::CancellationError when `cancellation` stops its fetch.
    KokoroAneVoicePack voicePack(const std::string& voice, const platform::CancellationToken& cancellation = {});
    // One run of the bucketed pipeline: the style row is `styleTimbre` then `styleS` (128 floats each).
    // The result is at 24000 Hz with encoderTokens and inputIds from `inputIds`, timings by stage
    // (an absent stage counts 0; "Albert"/"Albert_…" summed into albert, "Decoder_…" into decoder),
    // normalizedText absent and phonemes empty. Throws KokoroAneError::modelNotLoaded("ANE-v3") without
    // a loaded pipeline, and the pipeline's errors.
    KokoroAneSynthesisResult synthesizeV3(std::span<const std::int32_t> inputIds, std::span<const float> styleS,
                                          std::span<const float> styleTimbre, float speed,
                                          const platform::CancellationToken& cancellation = {});
    // Releases the models, the vocabulary, the voice packs and the front ends, and forgets the Spanish
    // retry time; the Mandarin custom lexicon stays. A load in progress is cancelled and left to end on
    // its own: the next loadIfNeeded() starts a fresh one.
    void cleanup();

    const std::optional<std::filesystem::path>& directory() const noexcept { return directory_; }
    KokoroAneVersion version() const noexcept { return version_; }
    KokoroAneVariant variant() const noexcept { return variant_; }
    const KokoroAneComputeUnits& computeUnits() const noexcept { return computeUnits_; }
    // The repository folder of the loaded models (legacy) or the asset root (v3); none before a load.
    std::optional<std::filesystem::path> repoDirectory() const;
    // Moves on at every cleanup(): a request that saw another value when it began lost its models to one.
    std::uint64_t generation() const;

    // Language front ends, each built on its first request and kept until cleanup(). Two first requests
    // at once both build; the one that ends last is kept. Each fetch of a front end's files is stopped by
    // `cancellation`, which then reaches the caller as platform::CancellationError, also where a failure
    // of the file is otherwise gone on without; nothing of a stopped build is kept.
    //
    // The Mandarin pipeline from the pinyin dictionary (required), the jieba tables and the g2pW model
    // (both optional: without them it segments and reads with less). Throws
    // KokoroAneError::inputProcessingFailed("Mandarin G2P requested on a non-mandarin store") for another
    // variant, modelNotLoaded("Mandarin G2P (repo not initialized)") before a load, and the dictionary's
    // download, read and parse errors (a cached file that does not parse is fetched again once).
    std::shared_ptr<MandarinG2P> mandarinG2PPipeline(const platform::CancellationToken& cancellation = {});
    // The g2pW model of the mandarin repository folder, or nothing (logged) when its files cannot be had
    // or do not load. Throws only platform::CancellationError.
    std::shared_ptr<const MandarinG2pwModel> loadG2pwIfAvailable(const std::filesystem::path& repoDirectory,
                                                                 const platform::CancellationToken& cancellation = {});
    // Keeps `lexicon` for pipelines built later and puts it in force in the one already built.
    void setMandarinCustomLexicon(MandarinCustomLexicon lexicon);
    MandarinCustomLexicon mandarinCustomLexicon() const;
    // The Japanese front end on the japanese repository folder (located from the variant when the store
    // was never loaded). Throws inputProcessingFailed("Japanese G2P requested on a non-japanese store"),
    // the downloader's and the dictionary's errors.
    std::shared_ptr<JapaneseG2P> japaneseG2PPipeline(const platform::CancellationToken& cancellation = {});
    // The French front end on "fr_lexicon_cache.json", with the multilingual G2P model (fetched on the
    // first word outside the lexicon, with the token its phonemize() is given) as its fallback. Throws
    // inputProcessingFailed("French G2P requested on a non-french store"), the download's and the
    // lexicon's errors (a cached lexicon that does not read is fetched again once).
    std::shared_ptr<FrenchG2P> frenchG2PPipeline(const platform::CancellationToken& cancellation = {});
    // The Spanish exception lexicon "es_lexicon_cache.json"; when it cannot be had, the empty lexicon
    // (logged), and no new attempt until 300 s later on platform::Clock. Throws only
    // platform::CancellationError, which sets no such wait: a stopped request is no failed attempt.
    std::shared_ptr<const KokoroAneLexicon> spanishLexicon(const platform::CancellationToken& cancellation = {});

    // Seconds between two attempts at the Spanish lexicon.
    static constexpr double spanishLexiconRetryInterval = 300;

private:
    struct Loaded;

    bool isLoadedLocked() const;
    void loadModels(const platform::CancellationToken& cancellation);
    void loadLegacy(const platform::CancellationToken& cancellation);
    void loadV3(const platform::CancellationToken& cancellation);
    // Commits under the lock unless the load was cancelled (then nothing is kept).
    void commit(const platform::CancellationToken& cancellation, Loaded loaded);

    mutable std::mutex mutex_;
    const std::optional<std::filesystem::path> directory_;
    const KokoroAneComputeUnits computeUnits_;
    const KokoroAneVariant variant_;
    const KokoroAneVersion version_;
    const std::shared_ptr<KokoroAneV3Backend> v3Backend_;

    std::shared_ptr<KokoroAneV3Backend::Pipeline> v3Pipeline_;
    std::shared_ptr<std::mutex> v3RunMutex_;  // the pipeline runs one call at a time
    std::map<KokoroAneStage, std::shared_ptr<platform::MLModel>> models_;
    std::shared_ptr<const KokoroAneVocab> vocab_;
    std::map<std::string, KokoroAneVoicePack> voicePacks_;
    std::optional<std::filesystem::path> repoDirectory_;
    std::shared_ptr<MandarinG2P> mandarinG2P_;
    std::shared_ptr<JapaneseG2P> japaneseG2P_;
    std::shared_ptr<FrenchG2P> frenchG2P_;
    std::shared_ptr<const KokoroAneLexicon> spanishLexiconCache_;
    std::optional<std::chrono::system_clock::time_point> spanishLexiconRetryAfter_;
    MandarinCustomLexicon mandarinCustomLexicon_ = MandarinCustomLexicon::empty();
    // Moves on at every cleanup(): what was being built or loaded before it is not kept after it.
    std::uint64_t generation_ = 0;
    TtsSharedLoad loading_;  // last: its end stops a load before the fields it fills go
};

}  // namespace murmel
