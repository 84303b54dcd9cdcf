// The synthesis entry points: the batch and streaming synthesis of a whole text, and the set-up of the
// incremental sessions on either model path. They read the bound model store, hand everything the
// generation needs to a generator or a session, and leave the store alone afterwards.
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsSynthesizer.hpp"

#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Audio/AudioPostProcessor.hpp"
#include "Murmel/Shared/Audio/AudioWAV.hpp"
#include "Murmel/Shared/Audio/DecimalText.hpp"
#include "Murmel/TTS/PocketTts/PocketTTSError.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsGenerationThread.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsModelStore.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsSession.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsStreamingGenerator.hpp"
#include "Murmel/TTS/Shared/SynthesisSetting.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/Net/Clock.hpp"
#include "Platform/OperatingSystem.hpp"

#include <cmath>
#include <random>

namespace murmel {

namespace {

// Each public entry point resolves and validates its temperature before touching the store, then
// reads the model store that Context binds per thread. The explicit-cache path collects the models
// and keys from the store into an EntryExplicitPipeline and copies them into a generator
// Configuration or a PocketTtsSession. A generator runs on its own thread inside an
// EntryStreamingRun, and the returned PocketTtsFrameStream owns that run. On the aneState
// placement the work goes to a state session instead. Batch synthesis reads a stream to its end
// and then post-processes and encodes the joined samples.
const AppLogger& entryLogger() {
    static const AppLogger logger("PocketTtsSynthesizer");
    return logger;
}

// One binding per thread, so a binding on one thread is never seen by another; a thread that never
// binds, such as a generation thread, reads null.
thread_local std::shared_ptr<PocketTtsModelStore> entryBoundStore;

// Returns its own shared_ptr, so the store stays alive for the caller even if the binding ends
// while the call is still running.
std::shared_ptr<PocketTtsModelStore> entryRequireStore() {
    auto store = PocketTtsSynthesizer::Context::modelStore();
    if (!store) throw PocketTTSError::processingFailed("PocketTtsSynthesizer requires a model store context.");
    return store;
}

std::string entryTwoDecimals(double value) { return fixedDecimal(value, 2); }

// The language default applies only when no temperature is given; english with none resolves to
// 0.3. Both overloads that take a voice name call this only to fail early and then pass the
// original optional on, so the inner overload resolves and checks it again.
float entryTemperature(std::optional<float> temperature, PocketTtsLanguage language) {
    const float resolved = temperature.value_or(PocketTtsLanguages::defaultTemperature(language));
    PocketTtsSynthesizer::validateTemperature(resolved);
    return resolved;
}

// What the explicit-cache paths take from the store, checked in the order the errors are reported.
struct EntryExplicitPipeline {
    std::shared_ptr<const PocketTtsConstantsBundle> constants;
    // Shared model handles; copying them into a configuration or session shares the loaded models
    // rather than reloading them.
    PocketTtsModelStore::Model condModel, condPrefillModel, stepModel, flowModel, mimiModel;
    bool useCondPrefill = false;
    PocketTtsLayerKeys condLayerKeys;
    std::optional<PocketTtsLayerKeys> condPrefillLayerKeys;
    PocketTtsLayerKeys flowlmLayerKeys;
    PocketTtsMimiKeys mimiKeys;
    // The directory under which loadMimiInitialState looks for the decoder's initial state files.
    std::filesystem::path languageRoot;
};

// Returns a reference into `contents`, so the caller must keep that Contents value alive; both
// callers here hold a local copy.
const std::shared_ptr<const PocketTtsConstantsBundle>& entryConstants(const PocketTtsModelStore::Contents& contents) {
    if (!contents.constantsBundle) throw PocketTTSError::modelNotFound("PocketTTS constants not loaded");
    return contents.constantsBundle;
}

// Reports the first thing missing, in this order: constants, the cond_step, flowlm_step,
// flow_decoder and mimi_decoder models, the cond_step keys, the flowlm_step keys, the Mimi keys,
// and the language root. The prefill model and its keys are optional.
EntryExplicitPipeline entryExplicitPipeline(const PocketTtsModelStore::Contents& contents) {
    EntryExplicitPipeline pipeline;
    pipeline.constants = entryConstants(contents);
    // Returns a copy of the shared_ptr, so the pipeline holds its own reference to each model.
    const auto require = [](const PocketTtsModelStore::Model& model, const char* message) {
        if (!model) throw PocketTTSError::modelNotFound(message);
        return model;
    };
    pipeline.condModel = require(contents.condStepModel, "PocketTTS cond_step model not loaded");
    pipeline.stepModel = require(contents.flowlmStepModel, "PocketTTS flowlm_step model not loaded");
    pipeline.flowModel = require(contents.flowDecoderModel, "PocketTTS flow_decoder model not loaded");
    pipeline.mimiModel = require(contents.mimiDecoderModel, "PocketTTS mimi_decoder model not loaded");
    if (!contents.condLayerKeys) throw PocketTTSError::modelNotFound("PocketTTS cond_step layer keys not discovered");
    pipeline.condLayerKeys = *contents.condLayerKeys;
    // The batched prefill model when the store has it with its keys, else the step model row by row.
    if (contents.condPrefillModel && contents.condPrefillLayerKeys) {
        pipeline.condPrefillModel = contents.condPrefillModel;
        pipeline.condPrefillLayerKeys = contents.condPrefillLayerKeys;
        pipeline.useCondPrefill = true;
    } else {
        // The prefill keys are still copied when only they exist, so useCondPrefill staying false
        // is what chooses the row-by-row cond_step path.
        pipeline.condPrefillModel = pipeline.condModel;
        pipeline.condPrefillLayerKeys = contents.condPrefillLayerKeys;
    }
    if (!contents.flowlmLayerKeys) throw PocketTTSError::modelNotFound("PocketTTS flowlm_step layer keys not discovered");
    pipeline.flowlmLayerKeys = *contents.flowlmLayerKeys;
    if (!contents.mimiDecoderKeysCache) throw PocketTTSError::modelNotFound("PocketTTS mimi_decoder keys not discovered");
    pipeline.mimiKeys = *contents.mimiDecoderKeysCache;
    if (!contents.languageRootDirectory) throw PocketTTSError::modelNotFound("PocketTTS repository not loaded");
    pipeline.languageRoot = *contents.languageRootDirectory;
    return pipeline;
}

// One streaming synthesis in flight: its generator, its frames and the thread that makes them. Reading
// ends (the stream's termination) cancel the generation; destroying the run waits for the thread, except
// on that thread itself (its reader there let go of the run), which then ends after the frame in progress.
class EntryStreamingRun {
public:
    // channel_ is declared after cancellation_, so the token already exists when makeChannel
    // captures it; reordering these members would capture a token that is not yet constructed.
    explicit EntryStreamingRun(std::unique_ptr<PocketTtsStreamingGenerator> generator)
        : generator_(std::move(generator)), channel_(makeChannel(cancellation_)) {}
    // Cancelling first makes the generator stop after its frame in progress, so the join does not
    // wait for the rest of the text.
    ~EntryStreamingRun() {
        cancellation_.cancel();
        thread_.join();
    }
    EntryStreamingRun(const EntryStreamingRun&) = delete;
    EntryStreamingRun& operator=(const EntryStreamingRun&) = delete;

    // The lambda holds copies of the generator pointer, the continuation and the token; this is
    // why generator_ is a shared_ptr even though it arrives as a unique_ptr.
    void start() {
        // The thread holds what it uses, never the run, which may be destroyed on it.
        thread_.start([generator = generator_, frames = channel_.second, cancellation = cancellation_] {
            generator->generate(frames, cancellation);
        });
    }
    // A reference into channel_, valid only while this run lives; entryMakeStream hands the run to
    // the stream together with it.
    PocketTtsFrameStream::Frames& frames() { return channel_.first; }

private:
    using Channel = std::pair<PocketTtsFrameStream::Frames, PocketTtsFrameStream::Frames::Continuation>;
    // Static because it is called from the member initialiser list; the callback given to make
    // cancels the token when reading ends.
    static Channel makeChannel(const platform::CancellationToken& cancellation) {
        return PocketTtsFrameStream::Frames::make([cancellation] { cancellation.cancel(); });
    }

    std::shared_ptr<PocketTtsStreamingGenerator> generator_;
    platform::CancellationToken cancellation_;
    Channel channel_;
    // Last, so it is destroyed first: it waits for the thread, or detaches it when destroyed on it.
    PocketTtsGenerationThread thread_;
};

// Generation starts before the stream is returned, so frames may already be queued by the first
// read. The frames reference is taken before the shared_ptr is moved, and moving the pointer does
// not move the run, so the reference stays valid inside the stream that owns the run.
PocketTtsFrameStream entryMakeStream(std::unique_ptr<PocketTtsStreamingGenerator> generator) {
    auto run = std::make_shared<EntryStreamingRun>(std::move(generator));
    run->start();
    auto& frames = run->frames();
    return PocketTtsFrameStream(std::move(run), frames);
}

}  // namespace

// Null on any thread that has no live Binding.
std::shared_ptr<PocketTtsModelStore> PocketTtsSynthesizer::Context::modelStore() { return entryBoundStore; }

// Bindings nest: binding A and then B, destroying B restores A, and destroying A restores whatever
// was bound before, such as null.
PocketTtsSynthesizer::Context::Binding::Binding(std::shared_ptr<PocketTtsModelStore> store)
    : previous_(std::exchange(entryBoundStore, std::move(store))) {}

PocketTtsSynthesizer::Context::Binding::~Binding() { entryBoundStore = std::move(previous_); }

// The check runs before any model is loaded or run, so a bad value costs nothing.
void PocketTtsSynthesizer::validateTemperature(float temperature) {
    SynthesisSetting::require("temperature", temperature, SynthesisSetting::atLeast(0), PocketTTSError::invalidArgument);
}

// With 32-bit draws, the first fills the upper half and the second the lower half of the 64-bit
// seed.
std::uint64_t PocketTtsSynthesizer::randomSeed() {
    std::random_device source;
    return (static_cast<std::uint64_t>(source()) << 32) ^ static_cast<std::uint64_t>(source());
}

PocketTtsSynthesizer::SynthesisResult PocketTtsSynthesizer::synthesize(std::string_view text, const std::string& voice,
                                                                       std::optional<float> temperature,
                                                                       std::optional<std::uint64_t> seed, bool deEss,
                                                                       std::int64_t maxTokensPerChunk, PocketTtsLanguage language,
                                                                       const platform::CancellationToken& cancellation) {
    // A bad temperature fails here, before the voice is fetched from the store.
    entryTemperature(temperature, language);
    const auto voiceData = entryRequireStore()->voiceData(voice, cancellation);
    return synthesize(text, voiceData, temperature, seed, deEss, maxTokensPerChunk, language, cancellation);
}

PocketTtsSynthesizer::SynthesisResult PocketTtsSynthesizer::synthesize(std::string_view text, const PocketTtsVoiceData& voiceData,
                                                                       std::optional<float> temperature,
                                                                       std::optional<std::uint64_t> seed, bool deEss,
                                                                       std::int64_t maxTokensPerChunk, PocketTtsLanguage language,
                                                                       const platform::CancellationToken& cancellation) {
    const float resolved = entryTemperature(temperature, language);
    entryLogger().info("PocketTTS synthesizing with custom voice: '" + std::string(text) + "'");
    const auto start = platform::Clock::current()->now();
    // A call that is already cancelled stops before any stream is set up.
    cancellation.throwIfCancelled();
    // The streaming path receives the temperature already resolved, so it does not resolve the
    // language default a second time.
    auto stream = synthesizeStreaming(text, voiceData, resolved, seed, maxTokensPerChunk, language);

    SynthesisResult result;
    {
        // A cancellation stops the generation after its frame in progress and is reported, never
        // mistaken for the end of the text.
        const auto registration = cancellation.onCancel([&stream] { stream.cancel(); });
        // Each frame's samples are appended in order. With 1920-sample frames, 10 frames give
        // 19200 samples, which the duration log reports as 0.80 s at 24000 Hz.
        while (auto frame = stream.next()) {
            result.samples.insert(result.samples.end(), frame->samples.begin(), frame->samples.end());
            ++result.frameCount;
        }
    }
    cancellation.throwIfCancelled();
    const double elapsed = std::chrono::duration<double>(platform::Clock::current()->now() - start).count();
    entryLogger().info("Generated " + std::to_string(result.frameCount) + " frames in " + entryTwoDecimals(elapsed) + "s");
    // Works on result.samples in place, so with deEss set the samples in the result are the
    // processed ones.
    if (deEss) AudioPostProcessor::applyTtsPostProcessing(result.samples, static_cast<float>(PocketTtsConstants::audioSampleRate), -3.0f, false);
    result.audio = AudioWAV::data(result.samples, PocketTtsConstants::audioSampleRate, true);
    entryLogger().info("Audio duration: " +
                       entryTwoDecimals(static_cast<double>(result.samples.size()) / PocketTtsConstants::audioSampleRate) + "s");
    return result;
}

PocketTtsFrameStream PocketTtsSynthesizer::synthesizeStreaming(std::string_view text, const std::string& voice,
                                                               std::optional<float> temperature, std::optional<std::uint64_t> seed,
                                                               std::int64_t maxTokensPerChunk, PocketTtsLanguage language,
                                                               const platform::CancellationToken& cancellation) {
    // Validates early, like the batch overload, and then passes the unresolved optional on.
    entryTemperature(temperature, language);
    const auto voiceData = entryRequireStore()->voiceData(voice, cancellation);
    return synthesizeStreaming(text, voiceData, temperature, seed, maxTokensPerChunk, language);
}

PocketTtsFrameStream PocketTtsSynthesizer::synthesizeStreaming(std::string_view text, const PocketTtsVoiceData& voiceData,
                                                               std::optional<float> temperature, std::optional<std::uint64_t> seed,
                                                               std::int64_t maxTokensPerChunk, PocketTtsLanguage language) {
    const float resolvedTemperature = entryTemperature(temperature, language);
    const auto store = entryRequireStore();
    entryLogger().info("PocketTTS streaming synthesis with custom voice: '" + std::string(text) + "'");
    // The cache has 512 positions. A prompt voice of 125 rows sits at position 126, so a requested
    // budget of 500 is clamped to 512 - 126 - 1 = 385 tokens.
    const std::int64_t cacheLen = PocketTtsConstants::kvCacheMaxLen;
    const std::int64_t position = voiceCachePosition(voiceData);
    const std::int64_t maxTokens = effectiveMaxTokensPerChunk(maxTokensPerChunk, position, cacheLen);

    // The state session does its own chunking with the clamped budget. finish() is called right
    // after the single enqueue, so the stream ends once this text is spoken. The stream holds the
    // session, which keeps its frames alive.
    if (store->placement() == PocketTtsModelPlacement::aneState) {
        auto session = makeStateSession(voiceData, resolvedTemperature, seed, language, maxTokens);
        session->enqueue(std::string(text));
        session->finish();
        auto& frames = session->frames();
        return PocketTtsFrameStream(std::move(session), frames);
    }

    // A copy of the store's contents: the reference from entryConstants points into it, and later
    // changes to the store are not seen by this stream.
    const auto contents = store->contents();
    const auto& constants = *entryConstants(contents);
    // Whole sentences are joined only up to the smaller of the clamped budget and the preferred
    // chunk size.
    auto chunks = chunkTextWithMetadata(text, *constants.tokenizer, maxTokens,
                                        std::min<std::int64_t>(maxTokens, PocketTtsConstants::preferredTokensPerChunk), position,
                                        language, cacheLen);
    // A text with nothing to say gives no frames, as a session skips it; the model would otherwise
    // speak the padding of an empty chunk.
    if (chunks.size() == 1 && chunks.front().text.empty()) chunks.clear();
    // Missing models are reported even for a text that produced no chunks.
    auto pipeline = entryExplicitPipeline(contents);
    PocketTtsStreamingGenerator::Configuration configuration;
    // A fresh decoder state for every stream; the generator carries it on from chunk to chunk.
    configuration.mimiState = loadMimiInitialState(pipeline.languageRoot, pipeline.mimiKeys);
    // The bos embedding is read from pipeline.constants before that pointer is moved into the
    // configuration below; swapping these steps would read through an empty pointer.
    configuration.bosEmb = createBosEmbedding(pipeline.constants->bosEmbedding);
    // A given seed fixes the generator's start state; without one, 64 bits from the system's
    // random source are used.
    configuration.rng = SeededRNG(seed.value_or(randomSeed()));
    configuration.temperature = resolvedTemperature;
    configuration.constants = std::move(pipeline.constants);
    configuration.voiceData = voiceData;
    configuration.chunks = std::move(chunks);
    configuration.condModel = std::move(pipeline.condModel);
    configuration.condPrefillModel = std::move(pipeline.condPrefillModel);
    configuration.useCondPrefill = pipeline.useCondPrefill;
    configuration.stepModel = std::move(pipeline.stepModel);
    configuration.flowModel = std::move(pipeline.flowModel);
    configuration.mimiModel = std::move(pipeline.mimiModel);
    configuration.condLayerKeys = std::move(pipeline.condLayerKeys);
    configuration.condPrefillLayerKeys = std::move(pipeline.condPrefillLayerKeys);
    configuration.flowlmLayerKeys = std::move(pipeline.flowlmLayerKeys);
    configuration.mimiKeys = std::move(pipeline.mimiKeys);
    configuration.language = language;
    // Every model was checked above, so the generator's own check for missing models passes here.
    return entryMakeStream(std::make_unique<PocketTtsStreamingGenerator>(std::move(configuration)));
}

std::shared_ptr<PocketTtsSession> PocketTtsSynthesizer::makeSession(const PocketTtsVoiceData& voiceData,
                                                                    std::optional<float> temperature,
                                                                    std::optional<std::uint64_t> seed, PocketTtsLanguage language) {
    // The aneState path uses the fixed chunk budget, not one clamped against the voice's position.
    const float resolvedTemperature = entryTemperature(temperature, language);
    const auto store = entryRequireStore();
    if (store->placement() == PocketTtsModelPlacement::aneState) {
        return makeStateSession(voiceData, resolvedTemperature, seed, language, PocketTtsConstants::maxTokensPerChunk);
    }
    auto pipeline = entryExplicitPipeline(store->contents());
    auto mimiState = loadMimiInitialState(pipeline.languageRoot, pipeline.mimiKeys);
    auto bosEmb = createBosEmbedding(pipeline.constants->bosEmbedding);
    const std::uint64_t resolvedSeed = seed.value_or(randomSeed());

    // The voice is conditioned once here; the session copies this cache for every chunk.
    const auto layers = static_cast<int>(pipeline.condLayerKeys.cacheKeys.size());
    if (layers < 1) throw PocketTTSError::processingFailed("PocketTTS cond_step model has no cache layers");
    const bool splitKV = pipeline.condLayerKeys.vCacheKeys.has_value();
    KVCacheState voiceState;
    // A snapshot restores the voice's cache without running any model; otherwise the prompt is run
    // through cond_step or the batched prefill.
    if (voiceData.cacheSnapshot) {
        voiceState = kvCacheStateFromSnapshot(*voiceData.cacheSnapshot, layers, splitKV);
    } else {
        voiceState = emptyKVCacheState(layers, splitKV);
        prefillKVCacheVoice(voiceState, voiceData, pipeline.constants->bosBeforeVoice, *pipeline.condModel, pipeline.condLayerKeys,
                            pipeline.condPrefillModel.get(), pipeline.condPrefillLayerKeys ? &*pipeline.condPrefillLayerKeys : nullptr,
                            pipeline.useCondPrefill);
    }
    // Only the first layer's counter is logged. An empty array logs 0 and a non-finite value logs
    // -1; a prompt of 125 rows logs 126.
    const auto positionValues = voiceState.positions.front()->floatValues();
    const float position = positionValues.empty() ? 0.0f : positionValues.front();
    entryLogger().info("Session voice prefill at position " +
                       std::to_string(std::isfinite(position) ? static_cast<long long>(position) : -1));

    // The seed is resolved here, so the session receives a fixed value and not an optional.
    auto session = std::make_shared<PocketTtsSession>(
        std::move(voiceState), std::move(mimiState), std::move(pipeline.constants), pipeline.condModel, pipeline.condPrefillModel,
        pipeline.useCondPrefill, pipeline.stepModel, pipeline.flowModel, pipeline.mimiModel, pipeline.condLayerKeys,
        pipeline.condPrefillLayerKeys, pipeline.flowlmLayerKeys, pipeline.mimiKeys, std::move(bosEmb),
        resolvedTemperature, resolvedSeed, language, PocketTtsConstants::maxTokensPerChunk);
    session->start();
    return session;
}

std::shared_ptr<PocketTtsSession> PocketTtsSynthesizer::makeStateSession(const PocketTtsVoiceData& voiceData,
                                                                         std::optional<float> temperature,
                                                                         std::optional<std::uint64_t> seed, PocketTtsLanguage language,
                                                                         std::int64_t maxTokensPerChunk) {
    const float resolvedTemperature = entryTemperature(temperature, language);
    const auto store = entryRequireStore();
    // Checked before the store's contents are read, so an older system fails without touching any
    // models.
    if (platform::OperatingSystem::version() < platform::OperatingSystemVersion{15, 0, 0}) {
        throw PocketTTSError::processingFailed(
            "PocketTTS `.aneState` placement requires macOS 15+/iOS 18+ (MLState and multifunction CoreML models).");
    }
    // The order of checks decides which error is reported: constants first, then the state models,
    // the Mimi model and keys, and the language root.
    const auto contents = store->contents();
    const auto& constants = entryConstants(contents);
    if (!contents.stateModelsStore) throw PocketTTSError::modelNotFound("PocketTTS state models not loaded");
    if (!contents.mimiDecoderModel) throw PocketTTSError::modelNotFound("PocketTTS mimi_decoder model not loaded");
    if (!contents.mimiDecoderKeysCache) throw PocketTTSError::modelNotFound("PocketTTS mimi_decoder keys not discovered");
    if (!contents.languageRootDirectory) throw PocketTTSError::modelNotFound("PocketTTS repository not loaded");
    auto mimiState = loadMimiInitialState(*contents.languageRootDirectory, *contents.mimiDecoderKeysCache);
    auto bosEmb = createBosEmbedding(constants->bosEmbedding);
    // Unlike makeSession, the voice is not conditioned here; the session receives the voice data
    // and the store's transformer layer count for its state engine.
    auto session = std::make_shared<PocketTtsSession>(*contents.stateModelsStore, voiceData, std::move(mimiState), constants,
                                                      contents.mimiDecoderModel, *contents.mimiDecoderKeysCache, std::move(bosEmb),
                                                      resolvedTemperature, seed.value_or(randomSeed()), language,
                                                      maxTokensPerChunk, store->transformerLayers());
    session->start();
    return session;
}

}  // namespace murmel
