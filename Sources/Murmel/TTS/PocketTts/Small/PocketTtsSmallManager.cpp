/*
 * Manages one small PocketTTS pack and the sessions that speak with it. Initialization finds or
 * downloads the pack, then loads its constants and models through a repairing loader and publishes
 * them together under the mutex, clearing the voice cache and bumping a generation counter.
 * makeSession copies that published state, builds an engine and conditions the chosen voice,
 * either from a stored KV snapshot or by prefilling its conditioning rows, then caches the
 * resulting half-precision snapshot by voice name. The synthesize calls drive such a session
 * (enqueue, finish, drain frames) and turn its samples into filtered audio, WAV bytes or a file.
 */
#include "Murmel/TTS/PocketTts/Small/PocketTtsSmallManager.hpp"

#include "Murmel/TTS/Shared/TtsCachedModelLoader.hpp"

#include "Murmel/Shared/Audio/AudioPostProcessor.hpp"
#include "Murmel/Shared/Audio/AudioWAV.hpp"
#include "Murmel/Shared/Audio/DecimalText.hpp"
#include "Murmel/TTS/PocketTts/PocketTTSError.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsSynthesizer.hpp"
#include "Murmel/TTS/PocketTts/RuraduTextNormalizer.hpp"
#include "Murmel/TTS/PocketTts/Small/PocketTtsSmallDownloader.hpp"
#include "Murmel/TTS/Shared/SynthesisAudioFile.hpp"

#include <algorithm>
#include <chrono>

namespace murmel {

namespace fs = std::filesystem;

namespace {

// The one error every entry point throws when asked to work before a pack has been loaded.
PocketTTSError smallManagerNotInitialized() { return PocketTTSError::notInitialized("PocketTTS small model not initialized"); }

}  // namespace

// With no voice given, the catalog's default voice for this model is used.
PocketTtsSmallManager::PocketTtsSmallManager(PocketTtsSmallModel model, std::optional<std::string> defaultVoice,
                                             platform::MLComputeUnits computeUnits, PocketTtsSmallMimiPrecision mimiPrecision)
    : model_(model),
      computeUnits_(computeUnits),
      mimiPrecision_(mimiPrecision),
      defaultVoice_(defaultVoice.value_or(PocketTtsSmallCatalog::defaultVoice(model))) {}

std::string PocketTtsSmallManager::defaultVoice() const {
    std::lock_guard lock(mutex_);
    return defaultVoice_;
}

std::shared_ptr<const PocketTtsSmallConstants> PocketTtsSmallManager::constants() const {
    std::lock_guard lock(mutex_);
    return constants_;
}

std::shared_ptr<const PocketTtsSmallModels> PocketTtsSmallManager::models() const {
    std::lock_guard lock(mutex_);
    return models_;
}

std::optional<fs::path> PocketTtsSmallManager::packDirectory() const {
    std::lock_guard lock(mutex_);
    return packDirectory_;
}

std::map<std::string, PocketTtsSmallEngine::Fp16Snapshot> PocketTtsSmallManager::voiceCache() const {
    std::lock_guard lock(mutex_);
    return voiceCache_;
}

bool PocketTtsSmallManager::isInitialized() const {
    std::lock_guard lock(mutex_);
    return models_ != nullptr;
}

std::optional<PocketTtsSmallArch> PocketTtsSmallManager::arch() const {
    std::lock_guard lock(mutex_);
    if (!constants_) return std::nullopt;
    return constants_->arch;
}

void PocketTtsSmallManager::initialize(const std::optional<fs::path>& directory, ProgressHandler progressHandler,
                                       const platform::CancellationToken& cancellation) {
    loading_.run(
        [this, directory, progressHandler](const platform::CancellationToken& token) {
            // The folder that ensurePack returns decides whether a load is needed at all.
            const auto folder = PocketTtsSmallDownloader::ensurePack(model_, directory, progressHandler, token);
            token.throwIfCancelled();
            {
                // One load per pack: callers that shared a load of the same folder find it done.
                std::lock_guard lock(mutex_);
                // Returning here skips the reload when the same folder is already loaded; a
                // different folder still loads and replaces the current models.
                if (models_ && packDirectory_ == folder) return;
            }
            // The pack's models and files are mended together as TtsCachedModelLoader mends cached files.
            std::vector<std::string> entries;
            for (const auto& file : PocketTtsSmallDownloader::requiredFiles(model_)) {
                const auto slash = file.find('/');
                // A file inside a compiled-model directory collapses to that directory, so
                // "x.mlmodelc/weights/w.bin" becomes "x.mlmodelc". Any other path stays whole,
                // even if it contains a slash.
                std::string entry = slash != std::string::npos && file.substr(0, slash).ends_with(".mlmodelc") ? file.substr(0, slash) : file;
                // Each entry is kept once, in first-seen order, because many files share one model
                // directory.
                if (std::find(entries.begin(), entries.end(), entry) == entries.end()) entries.push_back(std::move(entry));
            }
            // Without a cleanup(), only a new process fetches again what the hub served and did not load:
            // the notes say so.
            TtsCachedModelLoader::Options options;
            options.hasCleanup = false;
            // The loader calls load(folder), and on failure can fetch the pack again through
            // ensurePack, with no progress handler and its own token.
            TtsCachedModelLoader::loadRepairing(
                {folder, entries}, logger_, [&] { load(folder); },
                [&](const platform::CancellationToken& again) { PocketTtsSmallDownloader::ensurePack(model_, directory, {}, again); },
                token, options);
        },
        cancellation);
}

void PocketTtsSmallManager::load(const fs::path& folder) {
    // Constants are read before the clock starts, so the logged time covers only the model load.
    // All of this runs outside the lock, so readers keep the old pack until the swap.
    auto constants = std::make_shared<const PocketTtsSmallConstants>(PocketTtsSmallConstants::load(folder));
    const auto start = std::chrono::steady_clock::now();
    auto models = std::make_shared<const PocketTtsSmallModels>(folder, computeUnits_, mimiPrecision_);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    {
        std::lock_guard lock(mutex_);
        // All four fields change under one lock, so readers never see models paired with another
        // pack's constants. The cache is cleared because its snapshots belong to the old models.
        models_ = std::move(models);
        constants_ = constants;
        packDirectory_ = folder;
        voiceCache_.clear();
        ++generation_;
    }
    logger_.info("Loaded PocketTTS " + PocketTtsSmallCatalog::rawValue(model_) + " (" + std::to_string(constants->arch.dModel) + "-d, " +
                 std::to_string(constants->arch.numLayers) + "L, mimi " + PocketTtsSmallCatalog::rawValue(mimiPrecision_) + ") in " +
                 fixedDecimal(seconds, 2) + "s");
}

void PocketTtsSmallManager::setDefaultVoice(std::string voice) {
    std::lock_guard lock(mutex_);
    defaultVoice_ = std::move(voice);
}

std::vector<std::string> PocketTtsSmallManager::availableVoices() const {
    // Goes through constants() so the lock is held only for the copy; voice names come from the
    // loaded pack, not from the catalog.
    const auto loaded = constants();
    if (!loaded) throw smallManagerNotInitialized();
    return loaded->voiceNames();
}

std::shared_ptr<PocketTtsSmallSession> PocketTtsSmallManager::makeSession(const std::optional<std::string>& voice,
                                                                          std::optional<float> temperature,
                                                                          std::optional<std::uint64_t> seed) {
    std::shared_ptr<const PocketTtsSmallConstants> constants;
    std::shared_ptr<const PocketTtsSmallModels> models;
    std::string name;
    std::optional<PocketTtsSmallEngine::Fp16Snapshot> cached;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        // Checking the load and the temperature here, with the arch's default temperature when
        // none is given, makes a bad request fail before any model call.
        if (!models_ || !constants_) throw smallManagerNotInitialized();
        // Before the voice is conditioned or anything runs.
        PocketTtsSynthesizer::validateTemperature(temperature.value_or(constants_->arch.temperature));
        constants = constants_;
        models = models_;
        name = voice.value_or(defaultVoice_);
        if (const auto found = voiceCache_.find(name); found != voiceCache_.end()) cached = found->second;
        generation = generation_;
    }
    // The engine and the voice conditioning run outside the lock on copied pointers, so a
    // concurrent load cannot pull the models out from under them.
    auto engine = std::make_unique<PocketTtsSmallEngine>(*models, constants);
    if (!cached) {
        // A stored KV snapshot is only converted to fp16. Otherwise the conditioning rows are
        // prefilled into a zeroed cache.
        if (constants->hasKVSnapshot(name)) {
            cached = engine->fp16Snapshot(constants->loadVoice(name));
        } else {
            const auto [rows, count] = constants->loadVoiceConditioning(name);
            // Zeroing first makes the captured snapshot start at position 0 and hold nothing but
            // this voice.
            engine->resetToZero();
            engine->prefill(rows, count);
            cached = engine->captureSnapshot();
        }
        std::lock_guard lock(mutex_);
        // If a load happened in the meantime, the snapshot came from the old pack and is not
        // cached; this session still uses it.
        if (generation == generation_) voiceCache_.emplace(name, *cached);
    }
    PocketTtsSmallSession::TextNormalizer normalizer;
    // Only the ruradu31m model gets a normalizer; for the others it stays empty.
    if (model_ == PocketTtsSmallModel::ruradu31m) {
        normalizer = [](const std::string& text) { return RuraduTextNormalizer::normalize(text); };
    }
    auto session = std::make_shared<PocketTtsSmallSession>(std::move(engine), constants, std::move(*cached), temperature,
                                                           seed.value_or(PocketTtsSynthesizer::randomSeed()), std::move(normalizer));
    // A fresh random seed is drawn when none is given, so unseeded runs differ.
    session->start();
    return session;
}

PocketTtsFrameStream PocketTtsSmallManager::synthesizeStreaming(const std::string& text, const std::optional<std::string>& voice,
                                                                std::optional<float> temperature, std::optional<std::uint64_t> seed) {
    auto session = makeSession(voice, temperature, seed);
    session->enqueue(text);
    session->finish();
    // The frames reference is taken before the session is moved into the stream, which then keeps
    // the session alive for as long as the frames are read.
    auto& frames = session->frames();
    return PocketTtsFrameStream(std::move(session), frames);
}

std::vector<float> PocketTtsSmallManager::synthesizeSamples(const std::string& text, const std::optional<std::string>& voice,
                                                            std::optional<float> temperature, std::optional<std::uint64_t> seed,
                                                            bool deEss, const platform::CancellationToken& cancellation) {
    const auto start = std::chrono::steady_clock::now();
    cancellation.throwIfCancelled();
    auto session = makeSession(voice, temperature, seed);
    // A cancellation ends the session after its step in progress; the frames then end early.
    auto registration = cancellation.onCancel([weak = std::weak_ptr<PocketTtsSmallSession>(session)] {
        if (const auto held = weak.lock()) held->cancel();
    });
    session->enqueue(text);
    session->finish();
    std::vector<float> samples;
    std::int64_t frames = 0;
    while (const auto frame = session->frames().next()) {
        samples.insert(samples.end(), frame->samples.begin(), frame->samples.end());
        ++frames;
    }
    // The registration is dropped before the final check, so no cancel callback can fire after the
    // frames are drained. A cancelled run still throws here, and its partial samples are
    // discarded.
    registration.reset();
    cancellation.throwIfCancelled();
    if (deEss) {
        // The rumble filter runs first at 80 Hz, then de-essing at 6000 Hz; both change the
        // samples in place.
        AudioPostProcessor::removeRumble(samples, static_cast<float>(sampleRate), 80.0f);
        AudioPostProcessor::deEss(samples, static_cast<float>(sampleRate), 6000.0f, -3.0f);
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double audioSeconds = static_cast<double>(samples.size()) / sampleRate;
    logger_.info(PocketTtsSmallCatalog::rawValue(model_) + ": " + std::to_string(frames) + " frames, " +
                 fixedDecimal(audioSeconds, 2) + "s audio in " + fixedDecimal(elapsed * 1000, 0) + "ms (RTFx " +
                 fixedDecimal(audioSeconds / std::max(elapsed, 0.000001), 1) + ")");
    return samples;
}

std::vector<std::uint8_t> PocketTtsSmallManager::synthesize(const std::string& text, const std::optional<std::string>& voice,
                                                            std::optional<float> temperature, std::optional<std::uint64_t> seed,
                                                            bool deEss, const platform::CancellationToken& cancellation) {
    const auto samples = synthesizeSamples(text, voice, temperature, seed, deEss, cancellation);
    return AudioWAV::data(samples, sampleRate, true);
}

void PocketTtsSmallManager::synthesizeToFile(const std::string& text, const fs::path& outputURL, const std::optional<std::string>& voice,
                                             std::optional<float> temperature, std::optional<std::uint64_t> seed,
                                             const platform::CancellationToken& cancellation) {
    // Files are always written with rumble filtering and de-essing, and cancellation throws before
    // anything is written.
    const auto audio = synthesize(text, voice, temperature, seed, true, cancellation);
    SynthesisAudioFile::writeAtomically(audio, outputURL);
}

}  // namespace murmel
