/*
 * Keeps a key/value cache in the model's state and moves it in and out as 16-bit words per layer.
 * Each buffer is copied with one memcpy when its layout is row-major, or through a
 * four-dimensional strided walk otherwise. reset, resetToZero and captureSnapshot move every layer
 * together with the host-side position. prefill feeds conditioning rows in windows and advances
 * that position. generateFrame writes into input arrays that are reused across calls and runs one
 * "generate" prediction. The position is passed to each model call, so it must stay in step with
 * the buffers. Public operations take the mutex, and the private buffer helpers run under it.
 */
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsStateEngine.hpp"

#include "Murmel/TTS/PocketTts/PocketTTSError.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsArrayReading.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsSynthesizer.hpp"
#include "Platform/ML/Float16.hpp"
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLState.hpp"
#include "Platform/PrintableError.hpp"

#include <algorithm>
#include <cstring>

namespace murmel {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

PocketTtsStateEngine::StateError::StateError(Code code, std::string name, std::int64_t expected, std::int64_t actual, const std::string& description)
    : platform::RuntimeError(description), code_(code), name_(std::move(name)), expected_(expected), actual_(actual) {}

// Both counts are kept for callers; the text reads like "stateBufferMismatch(name: k_cache0,
// expected: 10, actual: 8)".
PocketTtsStateEngine::StateError PocketTtsStateEngine::StateError::stateBufferMismatch(std::string name, std::int64_t expected, std::int64_t actual) {
    const std::string text = "stateBufferMismatch(name: " + name + ", expected: " + std::to_string(expected) +
                             ", actual: " + std::to_string(actual) + ")";
    return PocketTtsStateEngine::StateError(Code::stateBufferMismatch, std::move(name), expected, actual, text);
}

// These errors carry no counts, so expected and actual stay 0.
PocketTtsStateEngine::StateError PocketTtsStateEngine::StateError::unsupportedStateLayout(std::string name) {
    const std::string text = "unsupportedStateLayout(name: " + name + ")";
    return PocketTtsStateEngine::StateError(Code::unsupportedStateLayout, std::move(name), 0, 0, text);
}

PocketTtsStateEngine::StateError PocketTtsStateEngine::StateError::missingOutput(std::string name) {
    const std::string text = "missingOutput(" + name + ")";
    return PocketTtsStateEngine::StateError(Code::missingOutput, std::move(name), 0, 0, text);
}

namespace {

// One cache row per position holds this many values; prefill windows and fp16Snapshot halves are
// sized in rows of it.
constexpr std::int64_t stateEngineWidth = PocketTtsConstants::transformerDim;
constexpr int stateEngineLatent = PocketTtsConstants::latentDim;

// These names must match the model's state names; layer 3 gives "k_cache3" and "v_cache3".
std::string stateEngineKeyName(int layer) { return "k_cache" + std::to_string(layer); }
std::string stateEngineValueName(int layer) { return "v_cache" + std::to_string(layer); }

// One-element float32 array, used for the position and valid_len scalars.
std::shared_ptr<MLMultiArray> stateEngineScalar(float value) {
    auto array = MLMultiArray::make({1}, MLMultiArrayDataType::float32);
    array->data<float>()[0] = value;
    return array;
}

}  // namespace

// Throws modelNotFound unless both functions exist. The one state object, made from "generate", is
// also passed to every "prefill" prediction, so both functions work on the same cache. The inputs
// are created once and bound into generateInputs_, so each frame only rewrites their contents.
PocketTtsStateEngine::PocketTtsStateEngine(PocketTtsStateModels models, int layers)
    : models_(std::move(models)), layers_(layers) {
    if (!models_.prefill || !models_.generate) throw PocketTTSError::modelNotFound("pocket_state.mlmodelc");
    mlState_ = models_.generate->makeState();
    sequenceInput_ = MLMultiArray::make({1, 1, stateEngineLatent}, MLMultiArrayDataType::float32);
    noiseInput_ = MLMultiArray::make({1, stateEngineLatent}, MLMultiArrayDataType::float32);
    positionInput_ = stateEngineScalar(0);
    generateInputs_ = std::make_shared<platform::MLDictionaryFeatureProvider>(
        platform::MLFeatureDictionary{{"sequence", sequenceInput_}, {"latent_init", noiseInput_}, {"position", positionInput_}});
}

PocketTtsStateEngine::~PocketTtsStateEngine() = default;

float PocketTtsStateEngine::position() const {
    std::lock_guard lock(mutex_);
    return position_;
}

void PocketTtsStateEngine::setPosition(float position) {
    std::lock_guard lock(mutex_);
    position_ = position;
}

// The data type is checked before the count, so a wrong type reports unsupportedStateLayout even
// when the count also differs.
void PocketTtsStateEngine::validateBuffer(const MLMultiArray& state, const std::string& name, std::int64_t expectedCount) {
    if (state.dataType() != MLMultiArrayDataType::float16) throw PocketTtsStateEngine::StateError::unsupportedStateLayout(name);
    if (state.count() != expectedCount) throw PocketTtsStateEngine::StateError::stateBufferMismatch(name, expectedCount, state.count());
}

// Walks from the innermost dimension, where each stride must equal the product of the later sizes.
// Shape {2,3,4} needs strides {12,4,1}, and {12,4,2} fails at the last dimension. An empty shape
// is accepted, and a rank mismatch is rejected.
bool PocketTtsStateEngine::isContiguous(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& strides) {
    if (shape.size() != strides.size()) return false;
    std::int64_t expected = 1;
    for (std::size_t i = shape.size(); i-- > 0;) {
        if (strides[i] != expected) return false;
        expected *= shape[i];
    }
    return true;
}

// `buffer` is in row-major order and must hold exactly the state's element count, or
// validateBuffer throws before anything is written.
void PocketTtsStateEngine::writeStateBuffer(const std::vector<std::uint16_t>& buffer, const std::string& name) {
    mlState_->withMultiArray(name, [&](MLMultiArray& state) {
        validateBuffer(state, name, static_cast<std::int64_t>(buffer.size()));
        if (isContiguous(state.shape(), state.strides())) {
            std::memcpy(state.dataPointer(), buffer.data(), buffer.size() * sizeof(std::uint16_t));
            return;
        }
        // Only four-dimensional strided buffers are walked; anything else is a layout this copy cannot place.
        if (state.shape().size() != 4) throw PocketTtsStateEngine::StateError::unsupportedStateLayout(name);
        auto* target = state.data<std::uint16_t>();
        // k indexes the row-major buffer and offset addresses the strided storage, so the buffer
        // order is the same whatever the layout.
        stridedVisit(state.shape(), state.strides(), [&](std::int64_t k, std::int64_t offset) {
            target[offset] = buffer[static_cast<std::size_t>(k)];
        });
    });
}

std::vector<std::uint16_t> PocketTtsStateEngine::readStateBuffer(const std::string& name) {
    std::vector<std::uint16_t> buffer;
    mlState_->withMultiArray(name, [&](MLMultiArray& state) {
        // The expected count is the state's own count, so only a non-16-bit type can fail here.
        validateBuffer(state, name, state.count());
        buffer.assign(static_cast<std::size_t>(state.count()), 0);
        if (isContiguous(state.shape(), state.strides())) {
            std::memcpy(buffer.data(), state.dataPointer(), buffer.size() * sizeof(std::uint16_t));
            return;
        }
        if (state.shape().size() != 4) throw PocketTtsStateEngine::StateError::unsupportedStateLayout(name);
        const auto* source = state.data<std::uint16_t>();
        stridedVisit(state.shape(), state.strides(), [&](std::int64_t k, std::int64_t offset) {
            buffer[static_cast<std::size_t>(k)] = source[offset];
        });
    });
    return buffer;
}

// Checks the layer counts before writing anything. Extra layers in the snapshot are ignored. The
// position changes only after every buffer is written.
void PocketTtsStateEngine::reset(const Fp16Snapshot& snapshot) {
    std::lock_guard lock(mutex_);
    // A snapshot of fewer layers would leave layers of the previous voice behind.
    if (snapshot.kBuffers.size() < static_cast<std::size_t>(layers_) || snapshot.vBuffers.size() < static_cast<std::size_t>(layers_)) {
        throw PocketTTSError::processingFailed("PocketTTS state snapshot has " +
                                               std::to_string(std::min(snapshot.kBuffers.size(), snapshot.vBuffers.size())) +
                                               " layers, the model has " + std::to_string(layers_));
    }
    for (int i = 0; i < layers_; ++i) {
        writeStateBuffer(snapshot.kBuffers[static_cast<std::size_t>(i)], stateEngineKeyName(i));
        writeStateBuffer(snapshot.vBuffers[static_cast<std::size_t>(i)], stateEngineValueName(i));
    }
    position_ = snapshot.position;
}

void PocketTtsStateEngine::resetToZero() {
    std::lock_guard lock(mutex_);
    // Each zero buffer has stateBufferElements words, so a state of another size fails with
    // stateBufferMismatch.
    const std::vector<std::uint16_t> zeros(static_cast<std::size_t>(stateBufferElements), 0);
    for (int i = 0; i < layers_; ++i) {
        writeStateBuffer(zeros, stateEngineKeyName(i));
        writeStateBuffer(zeros, stateEngineValueName(i));
    }
    position_ = 0;
}

PocketTtsStateEngine::Fp16Snapshot PocketTtsStateEngine::captureSnapshot() {
    std::lock_guard lock(mutex_);
    Fp16Snapshot snapshot;
    for (int i = 0; i < layers_; ++i) {
        snapshot.kBuffers.push_back(readStateBuffer(stateEngineKeyName(i)));
        snapshot.vBuffers.push_back(readStateBuffer(stateEngineValueName(i)));
    }
    snapshot.position = position_;
    return snapshot;
}

// Capacity is checked once for all tokens before any prediction, so a refused prefill leaves the
// state and position untouched. Rows go in windows of condPrefillMaxTokens: 300 tokens with a
// window of 256 make calls of 256 and 44 rows. Each call gets a full-window array, and valid_len
// says how many rows are used.
void PocketTtsStateEngine::prefill(const std::vector<float>& flatConditioning, std::int64_t tokenCount) {
    std::lock_guard lock(mutex_);
    if (tokenCount < 1) return;
    PocketTtsSynthesizer::validateKVCacheCapacity(static_cast<std::int64_t>(position_), tokenCount);
    constexpr std::int64_t window = PocketTtsConstants::condPrefillMaxTokens;
    for (std::int64_t row = 0; row < tokenCount; row += window) {
        const std::int64_t rows = std::min(window, tokenCount - row);
        auto conditioning = MLMultiArray::make({1, window, stateEngineWidth}, MLMultiArrayDataType::float32);
        // Start and count are clamped to the flat buffer's size, so a buffer shorter than
        // tokenCount rows copies only the floats it holds.
        const auto start = static_cast<std::size_t>(
            std::min<std::int64_t>(row * stateEngineWidth, static_cast<std::int64_t>(flatConditioning.size())));
        const auto available = std::min(static_cast<std::size_t>(rows * stateEngineWidth), flatConditioning.size() - start);
        std::copy_n(flatConditioning.begin() + static_cast<std::ptrdiff_t>(start), available, conditioning->data<float>());
        const platform::MLDictionaryFeatureProvider inputs(platform::MLFeatureDictionary{
            {"conditioning", conditioning}, {"valid_len", stateEngineScalar(static_cast<float>(rows))}, {"position", stateEngineScalar(position_)}});
        const auto outputs = models_.prefill->prediction(inputs, *mlState_);
        const auto next = outputs->featureValue("new_position");
        // The model's reported new_position is preferred; without it the position advances by the
        // rows sent.
        if (next && next->multiArrayValue()) {
            position_ = PocketTtsArrayReading::firstValue(*next->multiArrayValue(), "prefill new_position");
        } else {
            position_ += static_cast<float>(rows);
        }
    }
}

PocketTtsStateEngine::Frame PocketTtsStateEngine::generateFrame(const std::vector<float>& sequence, const std::vector<float>& noise) {
    return generateFrame(sequence.data(), sequence.size(), noise.data(), noise.size());
}

PocketTtsStateEngine::Frame PocketTtsStateEngine::generateFrame(const float* sequence, std::size_t sequenceCount, const float* noise,
                                                                std::size_t noiseCount) {
    std::lock_guard lock(mutex_);
    return generateFrameLocked(sequence, sequenceCount, noise, noiseCount);
}

PocketTtsStateEngine::Frame PocketTtsStateEngine::generateFrameLocked(const float* sequence, std::size_t sequenceCount,
                                                                      const float* noise, std::size_t noiseCount) {
    // Each frame takes one cache slot, checked before any input is touched.
    PocketTtsSynthesizer::validateKVCacheCapacity(static_cast<std::int64_t>(position_), 1);
    // Zeroing first means a shorter input leaves the remaining entries at 0; a longer one is cut
    // to latentDim.
    std::fill_n(sequenceInput_->data<float>(), stateEngineLatent, 0.0f);
    std::fill_n(noiseInput_->data<float>(), stateEngineLatent, 0.0f);
    std::copy_n(sequence, std::min<std::size_t>(stateEngineLatent, sequenceCount), sequenceInput_->data<float>());
    std::copy_n(noise, std::min<std::size_t>(stateEngineLatent, noiseCount), noiseInput_->data<float>());
    // generateInputs_ already refers to these arrays, so writing their data is enough to set the
    // prediction's inputs.
    positionInput_->data<float>()[0] = position_;
    const auto outputs = models_.generate->prediction(*generateInputs_, *mlState_);
    const auto latent = outputs->featureValue("latent_final");
    if (!latent || !latent->multiArrayValue()) throw PocketTtsStateEngine::StateError::missingOutput("latent_final");
    const auto eos = outputs->featureValue("is_eos");
    if (!eos || !eos->multiArrayValue()) throw PocketTtsStateEngine::StateError::missingOutput("is_eos");
    // Advanced only after both outputs are present; a missing output throws with the position
    // unchanged.
    position_ += 1;
    Frame frame;
    PocketTtsArrayReading::readFloats(*latent->multiArrayValue(), frame.latent.size(), frame.latent.data(), "generate latent_final");
    frame.eosLogit = PocketTtsArrayReading::firstValue(*eos->multiArrayValue(), "generate is_eos");
    return frame;
}

// Each layer's cache holds keys for cacheSeqLen positions followed by values for the same count.
// Each half is converted to half precision at the front of a full-size buffer, and the remaining
// words stay 0. With cacheSeqLen 10, the cache must hold 20 rows of stateEngineWidth floats.
PocketTtsStateEngine::Fp16Snapshot PocketTtsStateEngine::fp16Snapshot(const PocketTtsVoiceCacheSnapshot& snapshot, int layers) {
    if (static_cast<std::int64_t>(snapshot.layers.size()) != layers) {
        throw PocketTTSError::processingFailed("voice snapshot layer count " + std::to_string(snapshot.layers.size()) +
                                               " != model layer count " + std::to_string(layers));
    }
    constexpr std::int64_t capacity = PocketTtsConstants::kvCacheMaxLen;
    const std::int64_t s = snapshot.cacheSeqLen;
    if (s > capacity) {
        throw PocketTTSError::processingFailed("voice snapshot seqLen " + std::to_string(s) + " exceeds capacity " + std::to_string(capacity));
    }
    if (s < 0) throw PocketTTSError::processingFailed("voice snapshot seqLen " + std::to_string(s) + " is negative");
    const std::int64_t half = s * stateEngineWidth;
    Fp16Snapshot result;
    for (int i = 0; i < layers; ++i) {
        const auto& cache = snapshot.layers[static_cast<std::size_t>(i)].cache;
        if (static_cast<std::int64_t>(cache.size()) != 2 * half) {
            throw PocketTTSError::processingFailed("voice snapshot layer " + std::to_string(i) + " has " + std::to_string(cache.size()) +
                                                   " floats, expected " + std::to_string(2 * half));
        }
        std::vector<std::uint16_t> keys(static_cast<std::size_t>(stateBufferElements), 0);
        std::vector<std::uint16_t> values(static_cast<std::size_t>(stateBufferElements), 0);
        platform::Float16::fromFloats(cache.data(), keys.data(), static_cast<std::size_t>(half));
        platform::Float16::fromFloats(cache.data() + half, values.data(), static_cast<std::size_t>(half));
        result.kBuffers.push_back(std::move(keys));
        result.vBuffers.push_back(std::move(values));
    }
    // The position is taken from the first layer's offset only, and other layers' offsets are not
    // compared; with no layers it is 0.
    result.position = layers > 0 ? static_cast<float>(snapshot.layers.front().offset) : 0.0f;
    return result;
}

}  // namespace murmel
