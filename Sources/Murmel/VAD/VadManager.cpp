/*
 * Runs a streaming voice-activity model over audio, one window of chunkSize samples at a time.
 * Each call feeds the model the window together with the context samples and the hidden and cell
 * states carried from the previous window. It returns a probability and the state for the next
 * call. processAudioSamples threads that state through a whole recording. The model inputs are
 * pooled buffers filled under a lock, so concurrent calls use them one at a time. Constructors
 * either load the model through the model hub, take a ready one, or skip loading.
 */
#include "Murmel/VAD/VadManager.hpp"

#include "Murmel/ModelNames.hpp"
#include "Murmel/Shared/Audio/DecimalText.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLMultiArray.hpp"
#include "Platform/Paths.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace murmel {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* audioKey = "vad_audio_input";
constexpr const char* hiddenKey = "vad_hidden_state";
constexpr const char* cellKey = "vad_cell_state";
// The model's audio input is contextLength samples kept from the previous window, followed by
// chunkSize new ones.
constexpr std::int64_t audioInputLength = VadState::contextLength + VadManager::chunkSize;

double vadSecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string lowercasedName(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Copies at most `limit` values of `source` to the start of the array's memory, after zeroing `count`
// of its elements.
void fillFloats(platform::MLMultiArray& array, std::int64_t offset, std::span<const float> source, std::int64_t limit) {
    float* data = array.data<float>();
    // Copies the smallest of three counts, starting at offset: the source size, the limit, and the
    // elements from offset to the end. Elements not written keep their old contents, which is why
    // the callers zero each array first.
    const auto count = std::min<std::int64_t>({static_cast<std::int64_t>(source.size()), limit, array.count() - offset});
    if (count > 0) std::memcpy(data + offset, source.data(), static_cast<std::size_t>(count) * sizeof(float));
}

}  // namespace

VadManager::VadManager(VadConfig config, ProgressHandler progressHandler) : config_(config) {
    const auto start = Clock::now();
    loadUnifiedModel(std::nullopt, std::move(progressHandler));
    // The logged time covers the whole hub step, including any download as well as loading.
    const std::string elapsed = fixedDecimal(vadSecondsSince(start), 2);
    logger_.info(std::string("VAD system initialized in ") + elapsed + "s");
}

VadManager::VadManager(VadConfig config, std::filesystem::path modelDirectory, ProgressHandler progressHandler)
    : config_(config) {
    const auto start = Clock::now();
    loadUnifiedModel(std::move(modelDirectory), std::move(progressHandler));
    const std::string elapsed = fixedDecimal(vadSecondsSince(start), 2);
    logger_.info(std::string("VAD system initialized in ") + elapsed + "s");
}

// Takes the model as given, with no download or check. A null model only shows up when
// processChunk throws notInitialized.
VadManager::VadManager(VadConfig config, std::shared_ptr<platform::MLModel> vadModel)
    : config_(config), vadModel_(std::move(vadModel)) {
    logger_.info("VAD initialized with provided model");
}

// Leaves the model null, so every processChunk call throws VadError::notInitialized.
VadManager::VadManager(SkipModelLoading, VadConfig config) : config_(config) {}

std::filesystem::path VadManager::getDefaultBaseDirectory() {
    return platform::Paths::applicationSupportDirectory() / "Murmel";
}

void VadManager::loadUnifiedModel(const std::optional<std::filesystem::path>& baseDirectory,
                                  ProgressHandler progressHandler) {
    // Models live in <base>/Models, where the base is application support / "Murmel" unless a
    // directory is given.
    const auto modelsDirectory = baseDirectory.value_or(getDefaultBaseDirectory()) / "Models";
    const auto required = ModelNames::getRequiredModelNames(Repo::vad, std::nullopt);
    const std::vector<std::string> names(required.begin(), required.end());
    auto models = ModelHub::loadModels(Repo::vad, names, modelsDirectory, config_.computeUnits, std::nullopt,
                                       DownloadConfig::defaultConfig(), std::move(progressHandler));
    // Of the models the hub returns, only the one under sileroVadFile is kept. A missing or null
    // entry makes the constructor throw.
    const auto found = models.find(ModelNames::VAD::sileroVadFile);
    if (found == models.end() || !found->second) {
        logger_.error("Failed to load VAD model from downloaded models");
        throw VadError::modelLoadingFailed();
    }
    vadModel_ = found->second;
    logger_.info("VAD model loaded successfully");
}

std::vector<VadResult> VadManager::process(std::span<const float> samples) const { return processAudioSamples(samples); }

std::vector<VadResult> VadManager::process(const std::filesystem::path& audioFile) const {
    const auto samples = audioConverter_.resampleAudioFile(audioFile);
    return processAudioSamples(samples);
}

std::vector<VadResult> VadManager::process(const platform::AVAudioPCMBuffer& buffer) const {
    const auto samples = audioConverter_.resampleBuffer(buffer);
    return processAudioSamples(samples);
}

std::vector<VadResult> VadManager::processAudioSamples(std::span<const float> samples) const {
    std::vector<VadResult> results;
    if (samples.empty()) return results;
    // One result per chunkSize samples, with the last result covering the remainder: ceil(N /
    // chunkSize) results for N samples.
    results.reserve((samples.size() + chunkSize - 1) / chunkSize);
    // Each recording starts from the initial state, and every chunk's output state feeds the next,
    // so the chunks must run in order.
    VadState state = VadState::initial();
    for (std::size_t start = 0; start < samples.size(); start += chunkSize) {
        const auto length = std::min<std::size_t>(chunkSize, samples.size() - start);
        results.push_back(processChunk(samples.subspan(start, length), state));
        state = results.back().outputState;
    }
    return results;
}

VadResult VadManager::processChunk(std::span<const float> chunk, const std::optional<VadState>& inputState) const {
    if (!vadModel_) throw VadError::notInitialized();
    const auto start = Clock::now();
    // Without an input state, the initial state is used, as for the first chunk of a recording.
    const VadState& state = inputState ? *inputState : VadState::initial();

    // The model always takes a whole window: cut a longer chunk, extend a shorter one with its last
    // sample (zeros when empty).
    std::vector<float> extended;
    std::span<const float> window = chunk.first(std::min<std::size_t>(chunk.size(), chunkSize));
    if (window.size() < static_cast<std::size_t>(chunkSize)) {
        extended.assign(window.begin(), window.end());
        extended.resize(chunkSize, window.empty() ? 0.0f : window.back());
        window = extended;
    }
    // The last contextLength samples of the full window become the next call's context. This needs
    // contextLength to be at most chunkSize.
    std::vector<float> context(window.end() - VadState::contextLength, window.end());

    auto output = processUnifiedModel(window, state, *vadModel_);
    VadResult result;
    result.probability = output.probability;
    result.isVoiceActive = output.probability >= config_.defaultThreshold;  // false for NaN
    // The time covers padding, the model call and copying the outputs.
    result.processingTime = vadSecondsSince(start);
    result.outputState = VadState{std::move(output.hiddenState), std::move(output.cellState), std::move(context)};
    return result;
}

VadManager::ModelOutput VadManager::processUnifiedModel(std::span<const float> chunk, const VadState& inputState,
                                                        const platform::MLModel& model) const {
    try {
        // The three buffers come from one pool under fixed keys. The lock keeps two calls from
        // filling them at the same time before prediction reads them.
        std::lock_guard lock(modelLock_);
        using platform::MLMultiArrayDataType;
        auto audio = memoryOptimizer_.getPooledBuffer(audioKey, {1, audioInputLength}, MLMultiArrayDataType::float32);
        auto hidden = memoryOptimizer_.getPooledBuffer(hiddenKey, {1, VadState::stateSize}, MLMultiArrayDataType::float32);
        auto cell = memoryOptimizer_.getPooledBuffer(cellKey, {1, VadState::stateSize}, MLMultiArrayDataType::float32);

        // Zeroing first makes a shorter context or state look zero-padded, and an empty one all
        // zeros.
        std::fill_n(audio->data<float>(), audio->count(), 0.0f);
        fillFloats(*audio, 0, inputState.context, VadState::contextLength);
        fillFloats(*audio, VadState::contextLength, chunk, chunkSize);
        std::fill_n(hidden->data<float>(), hidden->count(), 0.0f);
        fillFloats(*hidden, 0, inputState.hiddenState, VadState::stateSize);
        std::fill_n(cell->data<float>(), cell->count(), 0.0f);
        fillFloats(*cell, 0, inputState.cellState, VadState::stateSize);

        const platform::MLDictionaryFeatureProvider input({{"audio_input", platform::MLFeatureValue(audio)},
                                                           {"hidden_state", platform::MLFeatureValue(hidden)},
                                                           {"cell_state", platform::MLFeatureValue(cell)}});
        const auto prediction = model.prediction(input);

        // featureValue tries the exact name first, then any output whose name contains it.
        const auto probability = featureValue(*prediction, {"vad_output"});
        if (!probability) {
            logger_.error("No vad output found");
            throw VadError::modelProcessingFailed("No VAD output");
        }
        const auto newHidden = featureValue(*prediction, {"new_hidden_state"});
        if (!newHidden) {
            logger_.error("No new hidden state output found");
            throw VadError::modelProcessingFailed("No new hidden state output");
        }
        const auto newCell = featureValue(*prediction, {"new_cell_state"});
        if (!newCell) {
            logger_.error("No new cell state output found");
            throw VadError::modelProcessingFailed("No new cell state output");
        }
        // Outputs of another element type are read value by value; a state output shorter than 128
        // values is a model fault, not something to read past.
        auto firstValues = [](const platform::MLMultiArray& array, std::int64_t count, const char* what) {
            if (array.count() < count) {
                throw VadError::modelProcessingFailed(std::string(what) + " output holds " + std::to_string(array.count()) +
                                                      " values, expected at least " + std::to_string(count));
            }
            std::vector<float> values(static_cast<std::size_t>(count));
            for (std::int64_t index = 0; index < count; ++index) values[static_cast<std::size_t>(index)] = static_cast<float>(array.value(index));
            return values;
        };
        ModelOutput output;
        // Only the first value of the probability output is used.
        output.probability = firstValues(*probability, 1, "Probability")[0];
        output.hiddenState = firstValues(*newHidden, VadState::stateSize, "Hidden state");
        output.cellState = firstValues(*newCell, VadState::stateSize, "Cell state");
        return output;
    } catch (const std::exception& error) {
        logger_.error(std::string("Model processing failed: ") + error.what());
        throw VadError::modelProcessingFailed(error.what());
    }
}

std::shared_ptr<platform::MLMultiArray> VadManager::featureValue(const platform::MLFeatureProvider& provider,
                                                                 const std::vector<std::string>& matchingSubstrings) {
    // The first pass tries each candidate as an exact name, in order. Outputs that are not
    // multi-arrays are passed over in both passes.
    for (const auto& name : matchingSubstrings) {
        if (auto value = provider.featureValue(name); value && value->multiArrayValue()) return value->multiArrayValue();
    }
    const auto names = provider.featureNames();
    // The second pass tries each candidate in order as a case-insensitive substring of the
    // provider's names, taken in the provider's order. For example, "vad_output" also finds
    // "VAD_Output_1". The result is null when nothing fits.
    for (const auto& candidate : matchingSubstrings) {
        const auto wanted = lowercasedName(candidate);
        for (const auto& name : names) {
            if (lowercasedName(name).find(wanted) == std::string::npos) continue;
            if (auto value = provider.featureValue(name); value && value->multiArrayValue()) return value->multiArrayValue();
        }
    }
    return nullptr;
}

}  // namespace murmel
