/*
 * Loads and keeps everything one Kokoro engine needs for its variant and version. For the legacy
 * version that is the seven stage models; for v3 it is one backend pipeline. Both also need the
 * vocabulary, voice packs and the language front ends. A full load builds a Loaded value without
 * holding mutex_, and commit() publishes it in one step under the lock. Lazily built pieces (voice
 * packs, G2P pipelines, the Spanish lexicon) copy generation_ under the lock, build outside it,
 * and store their result only if generation_ is unchanged, so work begun before cleanup() still
 * reaches its caller but is never cached after it. Cached files that fail to load go through
 * TtsCachedModelLoader::loadRepairing with a callback that fetches them again.
 */
#include "Murmel/TTS/KokoroAne/Pipeline/KokoroAneModelStore.hpp"

#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Audio/DecimalText.hpp"
#include "Murmel/TTS/G2P/MultilingualG2PModel.hpp"
#include "Murmel/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"
#include "Murmel/TTS/KokoroAne/Assets/KokoroAneVocab.hpp"
#include "Murmel/TTS/KokoroAne/G2P/French/FrenchG2P.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Japanese/JapaneseG2P.hpp"
#include "Murmel/TTS/KokoroAne/G2P/KokoroAneLexicon.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinBertTokenizer.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinG2pwModel.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinJiebaHmmTables.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinDict.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"
#include "Murmel/TTS/KokoroAne/KokoroAneConstants.hpp"
#include "Murmel/TTS/KokoroAne/KokoroAneError.hpp"
#include "Murmel/TTS/Shared/TtsCacheDirectory.hpp"
#include "Murmel/TTS/Shared/TtsCachedModelLoader.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLModelConfiguration.hpp"
#include "Platform/Net/Clock.hpp"
#include "Platform/OperatingSystem.hpp"
#include "Platform/PrintableError.hpp"
#include "Platform/RegularFile.hpp"

#include <condition_variable>

namespace murmel {

namespace fs = std::filesystem;

// Everything one load produces, gathered without the lock and moved into the store by commit().
// The legacy path fills models; v3 fills v3Pipeline and voice, the default voice's pack.
struct KokoroAneModelStore::Loaded {
    std::map<KokoroAneStage, std::shared_ptr<platform::MLModel>> models;
    std::shared_ptr<KokoroAneV3Backend::Pipeline> v3Pipeline;
    std::shared_ptr<const KokoroAneVocab> vocab;
    std::optional<std::pair<std::string, KokoroAneVoicePack>> voice;
    fs::path repoDirectory;
};

namespace {

const AppLogger& kokoroStoreLogger() {
    static const AppLogger logger("KokoroAneModelStore");
    return logger;
}

// A cached table, opened once and never waited on: a FIFO or a device in its place is refused at once (and
// mended as a damaged file).
std::string kokoroStoreReadFile(const fs::path& path) {
    // Reads the whole file without a size limit; a failure carries the message prefix "Cannot read
    // file".
    return platform::RegularFile::read(path, platform::RegularFile::unbounded, "Cannot read file");
}

platform::MLComputeUnits kokoroStageUnits(const KokoroAneComputeUnits& units, KokoroAneStage stage) {
    switch (stage) {
        case KokoroAneStage::albert: return units.albert;
        case KokoroAneStage::postAlbert: return units.postAlbert;
        case KokoroAneStage::alignment: return units.alignment;
        case KokoroAneStage::prosody: return units.prosody;
        case KokoroAneStage::noise: return units.noise;
        case KokoroAneStage::vocoder: return units.vocoder;
        case KokoroAneStage::tail: return units.tail;
    }
    // Fallback for a stage value outside the enumerators.
    return units.albert;
}

// Elapsed wall time in milliseconds as a double; 1.5 s gives 1500.0.
double kokoroMillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Reads a lexicon cache; a cached file that does not read is mended as TtsCachedModelLoader mends cached
// files, since it would otherwise be refused by every later build. Every fetch is the caller's to stop.
KokoroAneLexicon kokoroLoadLexiconRefetching(const std::string& fileName, const std::optional<fs::path>& directory,
                                             const platform::CancellationToken& cancellation) {
    // The file is fetched first, so that the parse in the lambda below has something to read. The
    // refetch lambda repeats the same fetch with whatever token loadRepairing hands it.
    const fs::path file = KokoroAneResourceDownloader::ensureLexiconCache(fileName, directory, cancellation);
    TtsCachedModelLoader::Options options;
    options.unmended = KokoroAneResourceDownloader::unmended;
    return TtsCachedModelLoader::loadRepairing(
        {file.parent_path(), {fileName}}, kokoroStoreLogger(), [&] { return KokoroAneLexicon(file); },
        [&](const platform::CancellationToken& token) {
            KokoroAneResourceDownloader::ensureLexiconCache(fileName, directory, token);
        },
        cancellation, options);
}

}  // namespace

// A null backend is replaced by KokoroAneV3Backend::standard(), so v3Backend_ is never null
// afterwards.
KokoroAneModelStore::KokoroAneModelStore(std::optional<fs::path> directory, KokoroAneComputeUnits computeUnits,
                                         KokoroAneVariant variant, KokoroAneVersion version,
                                         std::shared_ptr<KokoroAneV3Backend> v3Backend)
    : directory_(std::move(directory)),
      computeUnits_(computeUnits),
      variant_(variant),
      version_(version),
      v3Backend_(v3Backend ? std::move(v3Backend) : KokoroAneV3Backend::standard()),
      v3RunMutex_(std::make_shared<std::mutex>()) {}

KokoroAneModelStore::~KokoroAneModelStore() = default;

bool KokoroAneModelStore::isLoadedLocked() const {
    // Caller holds mutex_. A v3 store counts as loaded with a pipeline and a vocabulary; a legacy
    // store needs a model for every stage in allKokoroAneStages, plus the vocabulary. Voice packs
    // are not part of the test.
    if (version_ == KokoroAneVersion::v3) return v3Pipeline_ && vocab_;
    return models_.size() == allKokoroAneStages.size() && vocab_;
}

bool KokoroAneModelStore::isLoaded() const {
    std::lock_guard lock(mutex_);
    return isLoadedLocked();
}

std::optional<fs::path> KokoroAneModelStore::repoDirectory() const {
    std::lock_guard lock(mutex_);
    return repoDirectory_;
}

std::uint64_t KokoroAneModelStore::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

void KokoroAneModelStore::loadIfNeeded(const platform::CancellationToken& cancellation) {
    // Fast path: when already loaded, loading_ is not entered at all.
    if (isLoaded()) return;
    loading_.run(
        [this](const platform::CancellationToken& token) {
            // Checked again because a load may have finished between the check above and this run
            // starting.
            if (isLoaded()) return;
            loadModels(token);
        },
        cancellation);
}

void KokoroAneModelStore::loadModels(const platform::CancellationToken& cancellation) {
    if (version_ == KokoroAneVersion::v3) {
        loadV3(cancellation);
    } else {
        loadLegacy(cancellation);
    }
}

void KokoroAneModelStore::loadLegacy(const platform::CancellationToken& cancellation) {
    // Returns the repository folder, fetching whatever is missing, before any model is opened.
    fs::path repo = KokoroAneResourceDownloader::ensureModels(variant_, directory_, {}, cancellation);
    kokoroStoreLogger().info("Loading 7 KokoroAne CoreML models from " + repo.string() + "...");
    const auto start = std::chrono::steady_clock::now();
    Loaded loaded;
    const auto refetch = [this](const platform::CancellationToken& token) {
        KokoroAneResourceDownloader::ensureModels(variant_, directory_, {}, token);
    };
    for (const auto stage : allKokoroAneStages) {
        // Checked before each stage, so a cancelled load stops before the next model instead of
        // after all seven.
        cancellation.throwIfCancelled();
        const std::string bundle(bundleName(stage));
        const auto stageStart = std::chrono::steady_clock::now();
        platform::MLModelConfiguration configuration;
        configuration.computeUnits = kokoroStageUnits(computeUnits_, stage);
        configuration.allowLowPrecisionAccumulationOnGPU = true;
        // Missing only while another manager's repair keeps it aside: looked for again once that ends.
        if (!TtsCachedModelLoader::present(repo, bundle, cancellation)) throw KokoroAneError::modelNotLoaded(bundle);
        // A cached bundle whose graph was cut off passes every check short of loading it: it is mended
        // rather than failing every load from now on.
        TtsCachedModelLoader::Options options;
        options.unmended = KokoroAneResourceDownloader::unmended;
        options.refetchNotice = [&bundle](const std::string& failure) {
            kokoroStoreLogger().warning("Cached " + bundle + " failed to load (" + failure + "); fetching it again");
        };
        // Each model goes into the local Loaded, so the store shows no stage until commit()
        // publishes all of them together.
        loaded.models[stage] = TtsCachedModelLoader::loadRepairing(
            {repo, {bundle}}, kokoroStoreLogger(), [&] { return platform::MLModel::load(repo / bundle, configuration); },
            refetch, cancellation, options);
        kokoroStoreLogger().info("  loaded " + bundle + " in " + fixedDecimal(kokoroMillisecondsSince(stageStart), 0) + " ms");
    }
    kokoroStoreLogger().info("All 7 KokoroAne models loaded in " +
                             fixedDecimal(kokoroMillisecondsSince(start) / 1000.0, 2) + "s");
    TtsCachedModelLoader::Options options;
    options.unmended = KokoroAneResourceDownloader::unmended;
    // The vocabulary comes from the same repository with the same refetch, and is loaded only
    // after all seven models have succeeded.
    auto vocab = TtsCachedModelLoader::loadRepairing(
        {repo, {"vocab.json"}}, kokoroStoreLogger(),
        [&] { return std::make_shared<const KokoroAneVocab>(KokoroAneVocab::load(repo / "vocab.json")); }, refetch, cancellation,
        options);
    kokoroStoreLogger().info("Loaded vocab (" + std::to_string(vocab->map.size()) + " entries)");
    loaded.vocab = std::move(vocab);
    loaded.repoDirectory = repo;
    // commit() must come first: voicePack() reads repoDirectory_ and throws modelNotLoaded while
    // it is empty. The call then caches the variant's default voice.
    commit(cancellation, std::move(loaded));
    voicePack(kokoro_ane_variant::defaultVoice(variant_), cancellation);
}

void KokoroAneModelStore::loadV3(const platform::CancellationToken& cancellation) {
    // These three checks run before any asset is fetched; an operating system with a major version
    // below 15 is refused.
    if (platform::OperatingSystem::version().majorVersion < 15) {
        throw KokoroAneError::inputProcessingFailed("ANE-v3 requires macOS 15 / iOS 18 or newer");
    }
    // Only english, japanese and mandarin pass; spanish and french are refused here.
    if (variant_ != KokoroAneVariant::english && variant_ != KokoroAneVariant::japanese &&
        variant_ != KokoroAneVariant::mandarin) {
        throw KokoroAneError::inputProcessingFailed("ANE-v3 currently supports English, Japanese and Mandarin");
    }
    // Compared with operator== on all seven fields. From major version 27 on, defaultUnits() is
    // aneTailCpu, so aneTailGpu and aneTailCpu both pass there, while allAne, cpuAndGpu and
    // cpuOnly never do.
    if (computeUnits_ != KokoroAneComputeUnits::defaultUnits() && computeUnits_ != KokoroAneComputeUnits::aneTailGpu()) {
        throw KokoroAneError::inputProcessingFailed(
            "ANE-v3 uses its validated hybrid ANE/GPU routing; use default compute units");
    }
    const fs::path root = v3Backend_->ensureAssets(variant_, directory_, cancellation);
    Loaded loaded;
    // Loaded directly, without the repairing wrapper the legacy path uses: a vocab.json that does
    // not parse fails this load.
    loaded.vocab = std::make_shared<const KokoroAneVocab>(KokoroAneVocab::load(root / "vocab.json"));
    const std::string& voice = kokoro_ane_variant::defaultVoice(variant_);
    // The default voice is fetched and parsed as part of the load and carried in Loaded, so
    // commit() caches it together with the pipeline.
    loaded.voice.emplace(voice, KokoroAneVoicePack::load(v3Backend_->ensureVoice(voice, variant_, root, cancellation)));
    // The pipeline is opened from the base, fast and decoder sub-folders of the asset root.
    loaded.v3Pipeline = v3Backend_->openPipeline(root / "base", root / "fast", root / "decoder");
    loaded.repoDirectory = root;
    commit(cancellation, std::move(loaded));
}

void KokoroAneModelStore::commit(const platform::CancellationToken& cancellation, Loaded loaded) {
    std::lock_guard lock(mutex_);
    // Checked under the lock that cleanup() takes: a load it cancelled never lands after it.
    cancellation.throwIfCancelled();
    // Only the field of this store's version is replaced; the other stays as it was.
    if (version_ == KokoroAneVersion::v3) {
        v3Pipeline_ = std::move(loaded.v3Pipeline);
    } else {
        models_ = std::move(loaded.models);
    }
    vocab_ = std::move(loaded.vocab);
    // insert_or_assign replaces a pack already cached under the same voice name.
    if (loaded.voice) voicePacks_.insert_or_assign(loaded.voice->first, std::move(loaded.voice->second));
    repoDirectory_ = std::move(loaded.repoDirectory);
}

// Serves the legacy models only; a v3 store's models_ stays empty, so every stage throws
// modelNotLoaded there.
std::shared_ptr<platform::MLModel> KokoroAneModelStore::model(KokoroAneStage stage) {
    std::lock_guard lock(mutex_);
    const auto found = models_.find(stage);
    if (found == models_.end()) throw KokoroAneError::modelNotLoaded(std::string(bundleName(stage)));
    return found->second;
}

std::shared_ptr<const KokoroAneVocab> KokoroAneModelStore::vocabulary() const {
    std::lock_guard lock(mutex_);
    if (!vocab_) throw KokoroAneError::modelNotLoaded("vocab.json");
    return vocab_;
}

// A cache hit returns under the lock. Otherwise the repository and generation are copied, and the
// file is fetched and parsed without the lock. Two concurrent callers asking for the same uncached
// voice may both load it, and the later insert wins.
KokoroAneVoicePack KokoroAneModelStore::voicePack(const std::string& voice, const platform::CancellationToken& cancellation) {
    fs::path repo;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (const auto cached = voicePacks_.find(voice); cached != voicePacks_.end()) return cached->second;
        // Before any load has committed, repoDirectory_ is empty and no voice can be located.
        if (!repoDirectory_) throw KokoroAneError::modelNotLoaded("voice pack (repo not initialized)");
        repo = *repoDirectory_;
        generation = generation_;
    }
    const auto locate = [&](const platform::CancellationToken& token) {
        // v3 voices are located through the backend; legacy voices through the resource
        // downloader, which also takes the variant.
        return version_ == KokoroAneVersion::v3 ? v3Backend_->ensureVoice(voice, variant_, repo, token)
                                                : KokoroAneResourceDownloader::ensureVoicePack(voice, repo, variant_, token);
    };
    const fs::path file = locate(cancellation);
    // A cached pack of the right size with values that cannot serve (not a number, infinite) is mended
    // instead of refusing this voice from now on.
    TtsCachedModelLoader::Options options;
    options.unmended = KokoroAneResourceDownloader::unmended;
    options.refetchNotice = [&voice](const std::string& failure) {
        kokoroStoreLogger().warning("Cached voice pack '" + voice + "' cannot be used (" + failure + "); fetching it again");
    };
    std::optional<KokoroAneVoicePack> pack;
    // The repair is scoped to this one file, given relative to the repository with forward
    // slashes: repo/voices/x becomes "voices/x".
    pack.emplace(TtsCachedModelLoader::loadRepairing(
        {repo, {file.lexically_relative(repo).generic_string()}}, kokoroStoreLogger(), [&] { return KokoroAneVoicePack::load(file); },
        [&](const platform::CancellationToken& token) { locate(token); }, cancellation, options));
    {
        std::lock_guard lock(mutex_);
        // A cleanup() since the copy above bumped generation_; the pack is then returned below but
        // not cached.
        if (generation == generation_) voicePacks_.insert_or_assign(voice, *pack);
    }
    kokoroStoreLogger().info("Loaded voice pack '" + voice + "'");
    return *pack;
}

KokoroAneSynthesisResult KokoroAneModelStore::synthesizeV3(std::span<const std::int32_t> inputIds,
                                                           std::span<const float> styleS,
                                                           std::span<const float> styleTimbre, float speed,
                                                           const platform::CancellationToken& cancellation) {
    std::shared_ptr<KokoroAneV3Backend::Pipeline> pipeline;
    {
        std::lock_guard lock(mutex_);
        // Copied under the lock: if cleanup() resets v3Pipeline_ meanwhile, this local shared_ptr
        // keeps the pipeline alive for the run.
        pipeline = v3Pipeline_;
    }
    if (!pipeline) throw KokoroAneError::modelNotLoaded("ANE-v3");
    // Timbre values first, then S. With n timbre and m S values the style holds n + m values, with
    // timbre at indices [0, n).
    std::vector<float> style(styleTimbre.begin(), styleTimbre.end());
    style.insert(style.end(), styleS.begin(), styleS.end());
    KokoroAneV3Backend::Output output;
    {
        // One synthesis at a time through the v3 pipeline. mutex_ is not held here, so other store
        // calls are not blocked during a run.
        std::lock_guard run(*v3RunMutex_);
        output = pipeline->synthesize(inputIds, style, speed, cancellation);
    }
    KokoroAneStageTimings timings;
    // A stage missing from the backend's timings counts as 0 ms.
    const auto stage = [&](const std::string& key) {
        const auto found = output.timings.find(key);
        return found == output.timings.end() ? 0.0 : found->second;
    };
    for (const auto& [key, milliseconds] : output.timings) {
        // albert sums "Albert" and every "Albert_"-prefixed key, and decoder sums every
        // "Decoder_"-prefixed key. For example, Albert_0 = 2.0 and Albert_1 = 3.0 give 5.0.
        if (key == "Albert" || key.starts_with("Albert_")) timings.albert += milliseconds;
        if (key.starts_with("Decoder_")) timings.decoder += milliseconds;
    }
    timings.postAlbert = stage("PostAlbert");
    timings.alignment = stage("Alignment");
    timings.prosody = stage("Prosody");
    timings.noise = stage("Noise");
    timings.vocoder = stage("Vocoder");
    timings.tail = stage("Tail");
    timings.nativeSource = stage("NativeSource");
    timings.generator = stage("SourceGenerator");
    KokoroAneSynthesisResult result;
    result.samples = std::move(output.samples);
    result.sampleRate = KokoroAneConstants::sampleRate;
    // The encoder token count is the number of input ids given, not a figure reported by the
    // backend.
    result.encoderTokens = static_cast<std::int64_t>(inputIds.size());
    result.acousticFrames = output.acousticFrames;
    result.inputIds.assign(inputIds.begin(), inputIds.end());
    result.predictedDurations = std::move(output.predictedDurations);
    result.timings = timings;
    result.usedFastVocoder = output.usedFastVocoder;
    return result;
}

void KokoroAneModelStore::cleanup() {
    // The load in progress is cancelled and forgotten: a request after cleanup() starts a fresh load
    // instead of joining this one and failing with its cancellation.
    loading_.cancel();
    TtsCachedModelLoader::forgetFetches(TtsCacheDirectory::modelsLocation(directory_));
    {
        std::lock_guard lock(mutex_);
        // Bumping generation_ stops any voice pack, G2P pipeline or lexicon still being built from
        // being cached once it finishes.
        ++generation_;
        v3Pipeline_.reset();
        models_.clear();
        voicePacks_.clear();
        vocab_.reset();
        repoDirectory_.reset();
        // mandarinCustomLexicon_ is not reset: it survives cleanup() and is applied to the next
        // Mandarin pipeline built.
        mandarinG2P_.reset();
        japaneseG2P_.reset();
        frenchG2P_.reset();
        spanishLexiconCache_.reset();
        spanishLexiconRetryAfter_.reset();
    }
}

// MARK: - Language front ends

std::shared_ptr<MandarinG2P> KokoroAneModelStore::mandarinG2PPipeline(const platform::CancellationToken& cancellation) {
    // Same pattern as voicePack(): the cached pipeline is returned under the lock, or repository
    // and generation are copied and the pipeline is built without the lock.
    fs::path repo;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (mandarinG2P_) return mandarinG2P_;
        if (variant_ != KokoroAneVariant::mandarin) {
            throw KokoroAneError::inputProcessingFailed("Mandarin G2P requested on a non-mandarin store");
        }
        if (!repoDirectory_) throw KokoroAneError::modelNotLoaded("Mandarin G2P (repo not initialized)");
        repo = *repoDirectory_;
        generation = generation_;
    }

    // Returns the folder holding the pinyin dictionaries, fetching them if needed.
    const fs::path dictionaryFolder = KokoroAneResourceDownloader::ensureMandarinG2P(repo, {}, cancellation);
    // A cached dictionary that does not parse is mended as TtsCachedModelLoader mends cached files.
    const auto parsed = [&](const char* name, const auto& parse) {
        return TtsCachedModelLoader::loadRepairing(
            {dictionaryFolder, {name}}, kokoroStoreLogger(), [&] { return parse(kokoroStoreReadFile(dictionaryFolder / name)); },
            [&](const platform::CancellationToken& token) { KokoroAneResourceDownloader::ensureMandarinG2P(repo, {}, token); },
            cancellation);
    };
    auto singles = parsed(KokoroAneConstants::g2pPinyinSingleFile,
                          [](const std::string& bytes) { return MandarinPinyinDict::parseSingles(bytes); });
    auto phrases = parsed(KokoroAneConstants::g2pPinyinPhrasesFile,
                          [](const std::string& bytes) { return MandarinPinyinDict::parsePhrases(bytes); });
    MandarinPinyinDict dictionary(std::move(phrases), std::move(singles));

    std::optional<MandarinJiebaHmm> hmm;
    // An empty result means no HMM tables are available; segmentation then runs without HMM, and
    // no warning is logged.
    if (const auto hmmFolder = KokoroAneResourceDownloader::ensureMandarinJiebaHmm(repo, cancellation)) {
        try {
            // Tables that do not parse are mended as any cached file; what cannot be mended leaves the
            // pipeline without HMM segmentation, and the files as they are.
            auto tables = TtsCachedModelLoader::loadRepairing(
                {*hmmFolder, {KokoroAneConstants::jiebaHmmStartFile, KokoroAneConstants::jiebaHmmTransFile,
                              KokoroAneConstants::jiebaHmmEmitFile}},
                kokoroStoreLogger(),
                [&] {
                    return MandarinJiebaHmmTables(kokoroStoreReadFile(*hmmFolder / KokoroAneConstants::jiebaHmmStartFile),
                                                  kokoroStoreReadFile(*hmmFolder / KokoroAneConstants::jiebaHmmTransFile),
                                                  kokoroStoreReadFile(*hmmFolder / KokoroAneConstants::jiebaHmmEmitFile));
                },
                [&](const platform::CancellationToken& token) {
                    if (!KokoroAneResourceDownloader::ensureMandarinJiebaHmm(repo, token)) {
                        // Throwing from the refetch lets loadRepairing fail; the catch below then
                        // turns that failure into a disabled HMM rather than a failed pipeline.
                        throw platform::RuntimeError("the jieba HMM tables cannot be fetched");
                    }
                },
                cancellation);
            // Counted before the tables are moved into hmm.
            const auto emissions = tables.emit().size();
            hmm.emplace(std::move(tables));
            kokoroStoreLogger().info("Loaded jieba HMM tables (emit chars=" + std::to_string(emissions) + ")");
        } catch (const std::exception& error) {
            // Cancellation is rethrown; any other failure is only logged, and the pipeline is
            // built without HMM.
            TtsCachedModelLoader::throwIfCancellation(std::current_exception(), cancellation);
            kokoroStoreLogger().warning(std::string("Jieba HMM tables failed to parse (") + error.what() +
                                        "); HMM segmentation disabled.");
        }
    }
    // May be null; the pipeline then runs on the dictionaries alone.
    const auto g2pw = loadG2pwIfAvailable(repo, cancellation);
    const bool withJieba = hmm.has_value();
    const auto phraseCount = dictionary.phrases().size();
    const auto singleCount = dictionary.singles().size();
    auto pipeline = std::make_shared<MandarinG2P>(std::move(dictionary), std::move(hmm), g2pw);
    {
        std::lock_guard lock(mutex_);
        // The lexicon in force now, so that one set while the pipeline was being built is not lost.
        pipeline->setCustomLexicon(mandarinCustomLexicon_);
        if (generation == generation_) mandarinG2P_ = pipeline;
    }
    kokoroStoreLogger().info("Loaded Mandarin G2P (phrases=" + std::to_string(phraseCount) + ", singles=" +
                             std::to_string(singleCount) + ", jieba=" + (withJieba ? "true" : "false") +
                             ", g2pw=" + (g2pw ? "on" : "off") + ")");
    return pipeline;
}

std::shared_ptr<const MandarinG2pwModel> KokoroAneModelStore::loadG2pwIfAvailable(const fs::path& repoDirectory,
                                                                                 const platform::CancellationToken& cancellation) {
    // An empty folder result returns nullptr without logging a warning.
    const auto folder = KokoroAneResourceDownloader::ensureMandarinG2pw(repoDirectory, cancellation);
    if (!folder) return nullptr;
    try {
        auto tokenizer = MandarinBertTokenizer::load(*folder / KokoroAneConstants::g2pwVocabFile);
        auto catalog = MandarinPolyphoneCatalog::load(*folder / KokoroAneConstants::g2pwPolyphonicCharsFile);
        platform::MLModelConfiguration configuration;
        // g2pW always runs CPU-only, whatever computeUnits_ holds.
        configuration.computeUnits = platform::MLComputeUnits::cpuOnly;
        std::shared_ptr<const platform::MLModel> model =
            platform::MLModel::load(*folder / KokoroAneConstants::g2pwModelBundle, configuration);
        return std::make_shared<const MandarinG2pwModel>(std::move(model), std::move(tokenizer), std::move(catalog), 512);
    } catch (const std::exception& error) {
        kokoroStoreLogger().warning(std::string("g2pW load failed (") + error.what() + ") — Mandarin G2P will run dict-only");
        return nullptr;
    }
}

void KokoroAneModelStore::setMandarinCustomLexicon(MandarinCustomLexicon lexicon) {
    std::lock_guard lock(mutex_);
    mandarinCustomLexicon_ = std::move(lexicon);
    // Applied to the cached pipeline at once. A pipeline still being built picks the new lexicon
    // up in mandarinG2PPipeline() when it is published.
    if (mandarinG2P_) mandarinG2P_->setCustomLexicon(mandarinCustomLexicon_);
}

MandarinCustomLexicon KokoroAneModelStore::mandarinCustomLexicon() const {
    std::lock_guard lock(mutex_);
    return mandarinCustomLexicon_;
}

std::shared_ptr<JapaneseG2P> KokoroAneModelStore::japaneseG2PPipeline(const platform::CancellationToken& cancellation) {
    std::optional<fs::path> repo;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (japaneseG2P_) return japaneseG2P_;
        if (variant_ != KokoroAneVariant::japanese) {
            throw KokoroAneError::inputProcessingFailed("Japanese G2P requested on a non-japanese store");
        }
        repo = repoDirectory_;
        generation = generation_;
    }
    // When no load has committed yet, the Japanese repository folder is derived from directory_.
    // This pipeline can therefore be built before the models are loaded.
    if (!repo) repo = KokoroAneResourceDownloader::repositoryDirectory(KokoroAneVariant::japanese, directory_);
    auto pipeline = std::make_shared<JapaneseG2P>(KokoroAneResourceDownloader::ensureJapaneseG2P(*repo, cancellation));
    {
        std::lock_guard lock(mutex_);
        if (generation == generation_) japaneseG2P_ = pipeline;
    }
    kokoroStoreLogger().info("Loaded Japanese G2P (MeCab + Cutlet)");
    return pipeline;
}

std::shared_ptr<FrenchG2P> KokoroAneModelStore::frenchG2PPipeline(const platform::CancellationToken& cancellation) {
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (frenchG2P_) return frenchG2P_;
        if (variant_ != KokoroAneVariant::french) {
            throw KokoroAneError::inputProcessingFailed("French G2P requested on a non-french store");
        }
        generation = generation_;
    }
    // Needs no repository folder: the lexicon cache is resolved from directory_ alone.
    auto lexicon = kokoroLoadLexiconRefetching(KokoroAneConstants::frenchLexiconCacheFile, directory_, cancellation);
    const auto entries = lexicon.lower.size();
    const auto model = MultilingualG2PModel::shared(directory_);
    // Holds no reference to the store: the pipeline may outlive it. The model's files are fetched with
    // the token of the request that needs them first.
    FrenchG2P::CancellableFallback fallback = [directory = directory_, model](
                                                  const std::string& word,
                                                  const platform::CancellationToken& token) -> std::optional<std::string> {
        // Runs on every fallback word, so the model's assets are fetched by the first request that
        // needs them and come under that request's token.
        KokoroAneResourceDownloader::ensureMultilingualG2PAssets(directory, {}, token);
        const auto tokens = model->phonemize(word, MultilingualG2PLanguage::french);
        if (!tokens) return std::nullopt;
        std::string joined;
        // Tokens are joined without separators: ["a", "b"] gives "ab".
        for (const auto& token : *tokens) joined += token;
        return joined;
    };
    auto pipeline = std::make_shared<FrenchG2P>(std::move(lexicon), std::move(fallback));
    {
        std::lock_guard lock(mutex_);
        if (generation == generation_) frenchG2P_ = pipeline;
    }
    kokoroStoreLogger().info("Loaded French G2P (" + std::to_string(entries) + " lexicon entries)");
    return pipeline;
}

std::shared_ptr<const KokoroAneLexicon> KokoroAneModelStore::spanishLexicon(const platform::CancellationToken& cancellation) {
    // The shared empty lexicon, owned by nobody.
    static const std::shared_ptr<const KokoroAneLexicon> emptyLexicon(std::shared_ptr<const KokoroAneLexicon>{},
                                                                      &KokoroAneLexicon::empty());
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (spanishLexiconCache_) return spanishLexiconCache_;
        // Within the retry window after a failure, no fetch is attempted and the empty lexicon is
        // returned at once.
        if (spanishLexiconRetryAfter_ && platform::Clock::current()->now() < *spanishLexiconRetryAfter_) return emptyLexicon;
        generation = generation_;
    }
    try {
        auto lexicon = std::make_shared<const KokoroAneLexicon>(
            kokoroLoadLexiconRefetching(KokoroAneConstants::spanishLexiconCacheFile, directory_, cancellation));
        {
            std::lock_guard lock(mutex_);
            // A failed or stale attempt leaves spanishLexiconCache_ empty, so only a successful
            // load in the current generation is kept.
            if (generation == generation_) spanishLexiconCache_ = lexicon;
        }
        kokoroStoreLogger().info("Loaded Spanish lexicon (" + std::to_string(lexicon->lower.size()) + " exceptions)");
        return lexicon;
    } catch (const std::exception& error) {
        // A stopped request is no failed attempt: the next one fetches again at once.
        TtsCachedModelLoader::throwIfCancellation(std::current_exception(), cancellation);
        kokoroStoreLogger().warning(std::string("Spanish lexicon unavailable (") + error.what() + "); using spelling rules only");
        std::lock_guard lock(mutex_);
        if (generation == generation_) {
            // The next attempt is allowed spanishLexiconRetryInterval seconds from now, counted on
            // platform::Clock; an interval of 30.0 would give 30 s.
            spanishLexiconRetryAfter_ =
                platform::Clock::current()->now() +
                std::chrono::duration_cast<std::chrono::system_clock::duration>(
                    std::chrono::duration<double>(spanishLexiconRetryInterval));
        }
        // Callers fall back to spelling rules with the empty lexicon; the failure is recorded only
        // as the retry time above.
        return emptyLexicon;
    }
}

}  // namespace murmel
