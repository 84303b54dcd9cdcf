/*
 * Runs a small pack's compiled models one audio frame at a time. A prefill model writes
 * conditioning rows into a KV cache held in one MLState. Each frame then extends that cache by one
 * position, either through the fused generateDecode model or through generate followed by the
 * separate mimi_decoder. The constructor checks every size the pack's descriptors give against
 * what the compiled models declare, then makes the input arrays and providers once; later calls
 * overwrite their contents in place. reset or resetToZero place the cache, prefill advances
 * position_ by the conditioning rows, beginUtterance restarts decoder state and mimiFrame_, and
 * each frame advances both counters, all under mutex_.
 */
#include "Murmel/TTS/PocketTts/Small/PocketTtsSmallEngine.hpp"

#include "Murmel/TTS/PocketTts/PocketTTSError.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsArrayReading.hpp"
#include "Platform/ML/Float16.hpp"
#include "Platform/ML/MLFeatureProvider.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLState.hpp"
#include "Platform/PrintableError.hpp"

#include <algorithm>
#include <cstring>

namespace murmel {

using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using SmallEngineError = PocketTtsSmallEngine::EngineError;

// Each factory pairs a Code with a message naming the feature and the counts involved.
SmallEngineError SmallEngineError::missingOutput(const std::string& name) {
    return SmallEngineError(Code::missingOutput, "PocketTTS small: model output '" + name + "' missing");
}

SmallEngineError SmallEngineError::stateBufferMismatch(const std::string& name, std::int64_t expected, std::int64_t actual) {
    return SmallEngineError(Code::stateBufferMismatch, "PocketTTS small: state buffer '" + name + "' has " + std::to_string(actual) +
                                                           " elements, expected " + std::to_string(expected));
}

SmallEngineError SmallEngineError::unsupportedStateLayout(const std::string& name) {
    return SmallEngineError(Code::unsupportedStateLayout, "PocketTTS small: state buffer '" + name + "' is not fp16");
}

// The message names the precision through the catalog's case name.
SmallEngineError SmallEngineError::perFrameModelMissing(PocketTtsSmallMimiPrecision precision) {
    return SmallEngineError(Code::perFrameModelMissing, "PocketTTS small: the per-frame models for mimiPrecision ." +
                                                            PocketTtsSmallCatalog::caseName(precision) + " are not loaded");
}

SmallEngineError SmallEngineError::unexpectedInput(const std::string& name) {
    return SmallEngineError(Code::unexpectedInput, "PocketTTS small: mimi_decoder input '" + name + "' is not a multi-array");
}

SmallEngineError SmallEngineError::outputShapeMismatch(const std::string& name, std::int64_t expected, std::int64_t actual) {
    return SmallEngineError(Code::outputShapeMismatch, "PocketTTS small: output '" + name + "' has " + std::to_string(actual) +
                                                           " elements, expected " + std::to_string(expected));
}

// The message states the accepted phases as the half-open range [0, phases).
SmallEngineError SmallEngineError::phaseOutOfRange(std::int64_t phase, std::int64_t phases) {
    return SmallEngineError(Code::phaseOutOfRange, "PocketTTS small: Mimi phase " + std::to_string(phase) + " outside [0, " +
                                                       std::to_string(phases) + ")");
}

namespace {

// The model inputs of one call by name; the engine replaces values in place between calls, so a frame
// builds no dictionary of its own.
class SmallEngineProvider final : public platform::MLFeatureProvider {
public:
    // Feature values keyed by name. featureNames rebuilds its set from these keys on each call.
    platform::MLFeatureDictionary values;

    std::set<std::string> featureNames() const override {
        std::set<std::string> names;
        for (const auto& entry : values) names.insert(entry.first);
        return names;
    }
    std::optional<MLFeatureValue> featureValue(const std::string& name) const override {
        const auto found = values.find(name);
        if (found == values.end()) return std::nullopt;
        return found->second;
    }
};

// The element count of a shape (1 for an empty shape), or -1 when it overflows or a dimension is negative.
std::int64_t smallEngineCount(const std::vector<std::int64_t>& shape) {
    // __builtin_mul_overflow stores the product and reports overflow. {1, 250, 1024} gives 256000,
    // {} gives 1, a zero dimension gives 0, and {2, -1} gives -1.
    std::int64_t count = 1;
    for (const auto dim : shape) {
        if (dim < 0 || __builtin_mul_overflow(count, dim, &count)) return -1;
    }
    return count;
}

// The output `name` as a multi-array, or missingOutput.
const std::shared_ptr<MLMultiArray>& smallEngineOutput(const platform::MLFeatureProvider& outputs, const std::string& name,
                                                       std::optional<MLFeatureValue>& holder) {
    // The returned reference comes from holder, so it stays usable only while holder keeps that
    // value; a later call with the same holder replaces it.
    holder = outputs.featureValue(name);
    if (!holder || !holder->multiArrayValue()) throw SmallEngineError::missingOutput(name);
    return holder->multiArrayValue();
}

// A one-element float32 array for scalar inputs such as valid_len and position.
std::shared_ptr<MLMultiArray> smallEngineScalar() { return MLMultiArray::make({1}, MLMultiArrayDataType::float32); }

// The values a model declares for one of its features (`kind` "input", "output" or "state"): the element
// count of its shape, or -1 when it declares no such feature or no usable shape.
std::int64_t smallEngineDeclared(const platform::MLModel& model, const char* kind, const std::string& name) {
    const auto& description = model.modelDescription();
    // Only the first character of `kind` is read: 'i' selects inputs, 'o' outputs, and anything
    // else states. A state constraint's buffer shape is checked before a multi-array shape.
    const auto& features = kind[0] == 'i' ? description.inputDescriptionsByName
                                          : (kind[0] == 'o' ? description.outputDescriptionsByName : description.stateDescriptionsByName);
    const auto found = features.find(name);
    if (found == features.end()) return -1;
    if (found->second.stateConstraint) return smallEngineCount(found->second.stateConstraint->bufferShape);
    if (found->second.multiArrayConstraint) return smallEngineCount(found->second.multiArrayConstraint->shape);
    return -1;
}

// A size a descriptor of the pack gives (`what`: which one, `described` its values) must be what the
// compiled model declares for `name`: the descriptors alone could ask for gigabytes (a kv_cache_len of
// 20,000,000), made before any model call found them not to match.
void smallEngineRequireDeclared(const platform::MLModel& model, const char* kind, const std::string& name, const std::string& what,
                                std::int64_t described) {
    // Both values must be equal and non-negative, so an overflowed description (-1) never matches
    // an undeclared feature (-1).
    const std::int64_t declared = smallEngineDeclared(model, kind, name);
    if (declared == described && declared >= 0) return;
    throw PocketTTSError::processingFailed("PocketTTS small: " + what + " gives " + (described < 0 ? std::string("no usable size") : std::to_string(described) + " values") +
                                           ", but the model's " + kind + " '" + name + "' " +
                                           (declared < 0 ? std::string("is not declared") : "holds " + std::to_string(declared)));
}

}  // namespace

// The arrays are made once in the constructor, and the providers hold feature values wrapping
// them, so writing into an array changes the next prediction's input. holder keeps the
// latent_final output alive while it is read.
struct PocketTtsSmallEngine::Inputs {
    std::shared_ptr<MLMultiArray> conditioning, validLen, prefillPosition;
    std::shared_ptr<MLMultiArray> sequence, latentInit, position, phase, latent;
    SmallEngineProvider prefill, step, mimi;
    // The provider whose values hold the convolution state: the fused step, or the separate decoder.
    SmallEngineProvider* conv = nullptr;
    std::optional<MLFeatureValue> holder;
};

PocketTtsSmallEngine::PocketTtsSmallEngine(PocketTtsSmallModels models, std::shared_ptr<const PocketTtsSmallConstants> constants)
    : models_(std::move(models)), constants_(std::move(constants)), inputs_(std::make_unique<Inputs>()) {
    if (!constants_) throw platform::InvalidArgument("PocketTtsSmallEngine needs the pack's constants");
    const auto& arch = constants_->arch;
    const auto& state = constants_->state;
    if (!models_.prefill) throw PocketTTSError::modelNotFound("pocket_state.mlmodelc");
    std::int64_t elements = 0;
    // Elements per K or V buffer are kvCacheLen x numKvHeads x headDim, with overflow checked. For
    // example, 1000 x 8 x 64 gives 512000 fp16 words. A product of zero or less is rejected;
    // numLayers of zero is allowed.
    if (__builtin_mul_overflow(state.kvCacheLen, arch.numKvHeads, &elements) || __builtin_mul_overflow(elements, arch.headDim, &elements) ||
        elements <= 0 || arch.ldim <= 0 || arch.frameSize <= 0 || arch.dModel <= 0 || arch.numLayers < 0) {
        throw PocketTTSError::processingFailed("PocketTTS small: the pack's sizes give no usable KV cache (" +
                                               std::to_string(state.kvCacheLen) + " x " + std::to_string(arch.numKvHeads) + " x " +
                                               std::to_string(arch.headDim) + ")");
    }
    kvBufferElementCount_ = elements;

    // In fused mode the convolution state layout comes from the descriptor's mimiConvIO and is
    // checked against generateDecode further down. In split mode it is read from mimi_decoder's
    // own inputs.
    if (models_.mimiPrecision == PocketTtsSmallMimiPrecision::fp16Fused) {
        if (!models_.generateDecode) throw SmallEngineError::perFrameModelMissing(models_.mimiPrecision);
        convSpec_ = state.mimiConvIO;
    } else {
        if (!models_.mimiDecoder || !models_.generate) throw SmallEngineError::perFrameModelMissing(models_.mimiPrecision);
        const auto& description = models_.mimiDecoder->modelDescription();
        const auto inputCount = [&](const std::string& name, std::int64_t expected) {
            const auto found = description.inputDescriptionsByName.find(name);
            if (found == description.inputDescriptionsByName.end() || !found->second.multiArrayConstraint) {
                throw SmallEngineError::unexpectedInput(name);
            }
            const auto count = smallEngineCount(found->second.multiArrayConstraint->shape);
            if (count != expected) throw SmallEngineError::outputShapeMismatch(name, expected, count);
        };
        const auto outputCount = [&](const std::string& name) {
            const auto found = description.outputDescriptionsByName.find(name);
            if (found == description.outputDescriptionsByName.end() || !found->second.multiArrayConstraint) {
                throw SmallEngineError::unexpectedInput(name);
            }
            return smallEngineCount(found->second.multiArrayConstraint->shape);
        };
        inputCount("latent", arch.ldim);
        inputCount("phase", state.mimiPhases);
        if (const auto audio = outputCount("audio"); audio != arch.frameSize) {
            throw SmallEngineError::outputShapeMismatch("audio", arch.frameSize, audio);
        }
        // Every decoder input other than latent and phase is treated as convolution state. It
        // needs a "<name>_out" output of the same element count, because each frame feeds that
        // output back in as the next input.
        for (const auto& [name, input] : description.inputDescriptionsByName) {
            if (name == "latent" || name == "phase") continue;
            if (!input.multiArrayConstraint) throw SmallEngineError::unexpectedInput(name);
            const auto& shape = input.multiArrayConstraint->shape;
            const auto expected = smallEngineCount(shape);
            if (const auto produced = outputCount(name + "_out"); produced != expected) {
                throw SmallEngineError::outputShapeMismatch(name + "_out", expected, produced);
            }
            convSpec_[name] = shape;
        }
    }
    // Covers the fused path's descriptor shapes, which are not otherwise counted before this
    // point.
    for (const auto& [name, shape] : convSpec_) {
        if (smallEngineCount(shape) < 0) {
            throw PocketTTSError::processingFailed("PocketTTS small: convolution state '" + name + "' has no valid shape");
        }
    }
    // Every buffer the engine makes from the descriptors is checked against the compiled models first.
    const platform::MLModel& stateModel =
        *(models_.stateSource ? models_.stateSource : (models_.generateDecode ? models_.generateDecode : models_.generate));
    // Each layer i needs states "k_cache<i>" and "v_cache<i>" holding exactly `elements` values.
    for (std::int64_t i = 0; i < arch.numLayers; ++i) {
        for (const char* cache : {"k_cache", "v_cache"}) {
            smallEngineRequireDeclared(stateModel, "state", cache + std::to_string(i),
                                       "kv_cache_len " + std::to_string(state.kvCacheLen) + " x " + std::to_string(arch.numKvHeads) + " heads x " +
                                           std::to_string(arch.headDim),
                                       elements);
        }
    }
    std::int64_t window = 0;
    // An overflowed window becomes -1, which smallEngineRequireDeclared always rejects.
    if (__builtin_mul_overflow(state.condPrefillTMax, arch.dModel, &window)) window = -1;
    smallEngineRequireDeclared(*models_.prefill, "input", "conditioning",
                               "cond_prefill_t_max " + std::to_string(state.condPrefillTMax) + " x d_model " + std::to_string(arch.dModel),
                               window);
    // The split path's decoder sizes were already checked by the lambdas above.
    if (models_.mimiPrecision == PocketTtsSmallMimiPrecision::fp16Fused) {
        const auto& step = *models_.generateDecode;
        smallEngineRequireDeclared(step, "input", "sequence", "ldim", arch.ldim);
        smallEngineRequireDeclared(step, "input", "phase", "mimi_phases", state.mimiPhases);
        smallEngineRequireDeclared(step, "output", "audio", "frame_size", arch.frameSize);
        for (const auto& [name, shape] : convSpec_) smallEngineRequireDeclared(step, "input", name, "mimi_conv_io '" + name + "'", smallEngineCount(shape));
        for (const auto& [name, shape] : state.mimiState) {
            smallEngineRequireDeclared(stateModel, "state", name, "mimi_state '" + name + "'", smallEngineCount(shape));
        }
    }
    mlState_ = models_.stateSource ? models_.stateSource->makeState()
                                   : (models_.generateDecode ? models_.generateDecode : models_.generate)->makeState();
    // The state and output names are formatted once here, so frames only look them up.
    for (std::int64_t i = 0; i < arch.numLayers; ++i) {
        keyNames_.push_back("k_cache" + std::to_string(i));
        valueNames_.push_back("v_cache" + std::to_string(i));
    }
    for (const auto& entry : convSpec_) {
        convNames_.push_back(entry.first);
        convOutputNames_.push_back(entry.first + "_out");
    }

    auto& in = *inputs_;
    // The conditioning window is [1, condPrefillTMax, dModel]; prefill fills it in chunks of at
    // most condPrefillTMax rows.
    in.conditioning = MLMultiArray::make({1, state.condPrefillTMax, arch.dModel}, MLMultiArrayDataType::float32);
    in.validLen = smallEngineScalar();
    in.prefillPosition = smallEngineScalar();
    in.prefill.values = {{"conditioning", MLFeatureValue::withMultiArray(in.conditioning)},
                         {"valid_len", MLFeatureValue::withMultiArray(in.validLen)},
                         {"position", MLFeatureValue::withMultiArray(in.prefillPosition)}};
    in.sequence = MLMultiArray::make({1, 1, arch.ldim}, MLMultiArrayDataType::float32);
    in.latentInit = MLMultiArray::make({1, arch.ldim}, MLMultiArrayDataType::float32);
    in.position = smallEngineScalar();
    // The phase array has at least one column, so its shape stays valid when mimiPhases is 0.
    // setPhase then rejects every phase.
    in.phase = MLMultiArray::make({1, std::max<std::int64_t>(state.mimiPhases, 1)}, MLMultiArrayDataType::float32);
    in.latent = MLMultiArray::make({1, arch.ldim}, MLMultiArrayDataType::float32);
    in.step.values = {{"sequence", MLFeatureValue::withMultiArray(in.sequence)},
                      {"latent_init", MLFeatureValue::withMultiArray(in.latentInit)},
                      {"position", MLFeatureValue::withMultiArray(in.position)}};
    // In fused mode the step model takes the phase and carries the convolution state. In split
    // mode the decoder takes latent and phase and carries the state.
    if (models_.mimiPrecision == PocketTtsSmallMimiPrecision::fp16Fused) {
        in.step.values.emplace("phase", MLFeatureValue::withMultiArray(in.phase));
        in.conv = &in.step;
    } else {
        in.mimi.values = {{"latent", MLFeatureValue::withMultiArray(in.latent)}, {"phase", MLFeatureValue::withMultiArray(in.phase)}};
        in.conv = &in.mimi;
    }
    // This must follow the assignment of in.conv, which zeroConvState writes through.
    zeroConvState();
}

PocketTtsSmallEngine::~PocketTtsSmallEngine() = default;

float PocketTtsSmallEngine::position() const {
    std::lock_guard lock(mutex_);
    return position_;
}

std::int64_t PocketTtsSmallEngine::mimiFrame() const {
    std::lock_guard lock(mutex_);
    return mimiFrame_;
}

// Gives each convolution input a newly made float32 array of its recorded shape, replacing any
// array a previous frame fed back.
void PocketTtsSmallEngine::zeroConvState() {
    for (const auto& [name, shape] : convSpec_) {
        inputs_->conv->values[name] = MLFeatureValue::withMultiArray(MLMultiArray::make(shape, MLMultiArrayDataType::float32));
    }
}

// The buffer must be fp16, hold exactly words.size() elements and be contiguous before the raw
// fp16 bits are copied in.
void PocketTtsSmallEngine::writeStateBuffer(const std::vector<std::uint16_t>& words, const std::string& name) {
    mlState_->withMultiArray(name, [&](MLMultiArray& buffer) {
        if (buffer.dataType() != MLMultiArrayDataType::float16) throw SmallEngineError::unsupportedStateLayout(name);
        if (buffer.count() != static_cast<std::int64_t>(words.size())) {
            throw SmallEngineError::stateBufferMismatch(name, static_cast<std::int64_t>(words.size()), buffer.count());
        }
        // Words are placed in row-major order; a buffer laid out otherwise would scramble them.
        if (!buffer.isContiguous()) throw SmallEngineError::unsupportedStateLayout(name);
        std::memcpy(buffer.dataPointer(), words.data(), words.size() * sizeof(std::uint16_t));
    });
}

// The word count follows the buffer's own count, not kvBufferElementCount_.
std::vector<std::uint16_t> PocketTtsSmallEngine::readStateBuffer(const std::string& name) {
    std::vector<std::uint16_t> words;
    mlState_->withMultiArray(name, [&](MLMultiArray& buffer) {
        if (buffer.dataType() != MLMultiArrayDataType::float16 || !buffer.isContiguous()) {
            throw SmallEngineError::unsupportedStateLayout(name);
        }
        words.resize(static_cast<std::size_t>(buffer.count()));
        std::memcpy(words.data(), buffer.dataPointer(), words.size() * sizeof(std::uint16_t));
    });
    return words;
}

// In fused mode the Mimi state buffers live in the MLState and are overwritten with zero words;
// split mode keeps none there. Both modes renew the convolution inputs and restart mimiFrame_, so
// phases begin again. position_ and the KV cache are left as they are.
void PocketTtsSmallEngine::beginUtterance() {
    std::lock_guard lock(mutex_);
    if (models_.mimiPrecision == PocketTtsSmallMimiPrecision::fp16Fused) {
        for (const auto& [name, shape] : constants_->state.mimiState) {
            const auto count = smallEngineCount(shape);
            if (count < 0) throw PocketTTSError::processingFailed("PocketTTS small: Mimi state '" + name + "' has no valid shape");
            writeStateBuffer(std::vector<std::uint16_t>(static_cast<std::size_t>(count), 0), name);
        }
    }
    zeroConvState();
    mimiFrame_ = 0;
}

// Layers past numLayers in the snapshot are ignored. position_ is set only after every buffer
// write has succeeded.
void PocketTtsSmallEngine::reset(const Fp16Snapshot& snapshot) {
    std::lock_guard lock(mutex_);
    const auto layers = static_cast<std::size_t>(constants_->arch.numLayers);
    // A snapshot of fewer layers would leave the previous voice's cache in the others.
    if (snapshot.kBuffers.size() < layers || snapshot.vBuffers.size() < layers) {
        throw PocketTTSError::processingFailed("PocketTTS small: snapshot has " +
                                               std::to_string(std::min(snapshot.kBuffers.size(), snapshot.vBuffers.size())) +
                                               " layers, model has " + std::to_string(layers));
    }
    for (std::size_t i = 0; i < layers; ++i) {
        writeStateBuffer(snapshot.kBuffers[i], keyNames_[i]);
        writeStateBuffer(snapshot.vBuffers[i], valueNames_[i]);
    }
    position_ = snapshot.position;
}

void PocketTtsSmallEngine::resetToZero() {
    std::lock_guard lock(mutex_);
    // One zero buffer is reused for every layer; the fp16 word 0 is +0.0.
    const std::vector<std::uint16_t> zeros(static_cast<std::size_t>(kvBufferElementCount_), 0);
    for (std::size_t i = 0; i < keyNames_.size(); ++i) {
        writeStateBuffer(zeros, keyNames_[i]);
        writeStateBuffer(zeros, valueNames_[i]);
    }
    position_ = 0;
}

// Together with reset, this restores the cache and position exactly.
PocketTtsSmallEngine::Fp16Snapshot PocketTtsSmallEngine::captureSnapshot() {
    std::lock_guard lock(mutex_);
    Fp16Snapshot snapshot;
    for (std::size_t i = 0; i < keyNames_.size(); ++i) {
        snapshot.kBuffers.push_back(readStateBuffer(keyNames_[i]));
        snapshot.vBuffers.push_back(readStateBuffer(valueNames_[i]));
    }
    snapshot.position = position_;
    return snapshot;
}

void PocketTtsSmallEngine::prefill(const std::vector<float>& flatConditioning, std::int64_t tokenCount) {
    std::lock_guard lock(mutex_);
    // A call with no rows is a no-op and skips the room check.
    if (tokenCount < 1) return;
    const auto& arch = constants_->arch;
    const auto& state = constants_->state;
    // The room check runs before any model call, so conditioning that does not fit changes
    // nothing.
    requirePrefillRoom(static_cast<std::int64_t>(position_), tokenCount, state.kvCacheLen);
    // The rows are read straight from the list; a short list would be read past its end.
    const auto needed = static_cast<std::size_t>(tokenCount) * static_cast<std::size_t>(arch.dModel);
    if (flatConditioning.size() < needed) {
        throw PocketTTSError::processingFailed("PocketTTS small: conditioning holds " + std::to_string(flatConditioning.size()) +
                                               " floats, expected " + std::to_string(tokenCount) + " rows of " +
                                               std::to_string(arch.dModel));
    }
    auto& in = *inputs_;
    const auto window = state.condPrefillTMax;
    const auto width = static_cast<std::size_t>(arch.dModel);
    float* conditioning = in.conditioning->data<float>();
    // Rows go in chunks of at most `window`: 300 rows with a window of 128 make calls of 128, 128
    // and 44. Each chunk zero-fills the rest of the window, sets valid_len to n and sets position
    // to where the chunk starts.
    for (std::int64_t offset = 0; offset < tokenCount;) {
        const std::int64_t n = std::min(tokenCount - offset, window);
        std::fill_n(conditioning, static_cast<std::size_t>(window) * width, 0.0f);
        std::copy_n(flatConditioning.data() + static_cast<std::size_t>(offset) * width, static_cast<std::size_t>(n) * width, conditioning);
        in.validLen->data<float>()[0] = static_cast<float>(n);
        in.prefillPosition->data<float>()[0] = position_;
        const auto outputs = models_.prefill->prediction(in.prefill, *mlState_);
        // The model's new_position is used when it is given; otherwise the position advances by
        // the chunk's row count.
        const auto next = outputs->featureValue("new_position");
        if (next && next->multiArrayValue()) {
            position_ = PocketTtsArrayReading::firstValue(*next->multiArrayValue(), "prefill new_position");
        } else {
            position_ += static_cast<float>(n);
        }
        offset += n;
    }
}

void PocketTtsSmallEngine::requirePrefillRoom(std::int64_t position, std::int64_t tokenCount, std::int64_t kvCacheLen) {
    // Written as kvCacheLen - position so the sum cannot overflow. At position 900, 200 rows
    // against 1000 slots throws (200 > 100), while exactly 100 rows fit.
    if (tokenCount > kvCacheLen - position) {
        throw PocketTTSError::processingFailed("PocketTTS small: conditioning (" + std::to_string(position) + " + " +
                                               std::to_string(tokenCount) + ") exceeds the " + std::to_string(kvCacheLen) + "-slot KV cache");
    }
}

// Builds a one-hot vector: with 4 phases, phase 2 gives [0, 0, 1, 0].
void PocketTtsSmallEngine::setPhase(std::int64_t phase) {
    const auto phases = constants_->state.mimiPhases;
    if (phase < 0 || phase >= phases) throw SmallEngineError::phaseOutOfRange(phase, phases);
    float* values = inputs_->phase->data<float>();
    std::fill_n(values, static_cast<std::size_t>(phases), 0.0f);
    values[phase] = 1.0f;
}

// Wraps the pointer overload and returns a newly made Frame.
PocketTtsSmallEngine::Frame PocketTtsSmallEngine::generateDecodeFrame(const std::vector<float>& sequence, const std::vector<float>& noise) {
    Frame frame;
    generateDecodeFrame(sequence.data(), sequence.size(), noise.data(), noise.size(), frame);
    return frame;
}

void PocketTtsSmallEngine::generateDecodeFrame(const float* sequence, std::size_t sequenceCount, const float* noise,
                                               std::size_t noiseCount, Frame& frame) {
    std::lock_guard lock(mutex_);
    const auto& arch = constants_->arch;
    const auto p = static_cast<std::int64_t>(position_);
    // One free slot is needed. position_ is truncated to an integer for this check.
    if (p + 1 > constants_->state.kvCacheLen) {
        throw PocketTTSError::processingFailed("PocketTTS small: KV cache exhausted at position " + std::to_string(p));
    }
    auto& in = *inputs_;
    const auto ldim = static_cast<std::size_t>(arch.ldim);
    float* seq = in.sequence->data<float>();
    float* init = in.latentInit->data<float>();
    // A shorter sequence or noise is zero-padded to ldim, and a longer one is cut to ldim.
    std::fill_n(seq, ldim, 0.0f);
    std::fill_n(init, ldim, 0.0f);
    std::copy_n(sequence, std::min(ldim, sequenceCount), seq);
    std::copy_n(noise, std::min(ldim, noiseCount), init);
    in.position->data<float>()[0] = position_;
    setPhase(constants_->state.mimiPhase(mimiFrame_));

    // Copies the first ldim values of latent_final into frame.latent and returns the first is_eos
    // value as the end score.
    const auto readLatent = [&](const platform::MLFeatureProvider& outputs) {
        const auto& latent = smallEngineOutput(outputs, "latent_final", in.holder);
        std::optional<MLFeatureValue> eosHolder;
        const auto& eos = smallEngineOutput(outputs, "is_eos", eosHolder);
        if (latent->count() < arch.ldim) throw SmallEngineError::outputShapeMismatch("latent_final", arch.ldim, latent->count());
        frame.latent.resize(ldim);
        PocketTtsArrayReading::readFloats(*latent, ldim, frame.latent.data(), "latent_final");
        return PocketTtsArrayReading::firstValue(*eos, "is_eos");
    };
    // `auto audio` copies the shared pointer, so the audio array outlives audioHolder.
    const auto takeAudioAndState = [&](const platform::MLFeatureProvider& outputs) {
        std::optional<MLFeatureValue> audioHolder;
        auto audio = smallEngineOutput(outputs, "audio", audioHolder);
        for (std::size_t i = 0; i < convNames_.size(); ++i) {
            std::optional<MLFeatureValue> out;
            smallEngineOutput(outputs, convOutputNames_[i], out);
            // The decoder's own array becomes the next step's input, uncopied.
            in.conv->values[convNames_[i]] = std::move(*out);
        }
        return audio;
    };

    float eosScore = 0;
    std::shared_ptr<MLMultiArray> audio;
    // The fused path is chosen by whether generateDecode is present. In the split path the new
    // latent is copied into the decoder's input before the decoder runs.
    if (models_.generateDecode) {
        const auto outputs = models_.generateDecode->prediction(in.step, *mlState_);
        eosScore = readLatent(*outputs);
        audio = takeAudioAndState(*outputs);
    } else {
        if (!models_.generate || !models_.mimiDecoder) throw SmallEngineError::perFrameModelMissing(PocketTtsSmallMimiPrecision::fp32);
        const auto outputs = models_.generate->prediction(in.step, *mlState_);
        eosScore = readLatent(*outputs);
        std::copy_n(frame.latent.data(), ldim, in.latent->data<float>());
        const auto decoded = models_.mimiDecoder->prediction(in.mimi);
        audio = takeAudioAndState(*decoded);
    }
    // Both counters advance only after the model calls have returned.
    position_ += 1;
    mimiFrame_ += 1;
    frame.eosScore = eosScore;
    if (audio->count() < arch.frameSize) throw SmallEngineError::outputShapeMismatch("audio", arch.frameSize, audio->count());
    frame.audio.resize(static_cast<std::size_t>(arch.frameSize));
    PocketTtsArrayReading::readFloats(*audio, frame.audio.size(), frame.audio.data(), "audio");
}

// Each layer's floats become fp16 in a buffer of exactly kvBufferElementCount_ words; a shorter
// layer is zero-padded and a longer one is cut. The snapshot's position is promptLength.
PocketTtsSmallEngine::Fp16Snapshot PocketTtsSmallEngine::fp16Snapshot(const PocketTtsSmallVoice& voice) const {
    const auto layers = constants_->arch.numLayers;
    if (static_cast<std::int64_t>(voice.kLayers.size()) != layers) {
        throw PocketTTSError::processingFailed("voice " + voice.name + " has " + std::to_string(voice.kLayers.size()) + " layers, model has " +
                                               std::to_string(layers));
    }
    // Every layer needs its values as well; a voice short of them would leave layers unwritten.
    if (static_cast<std::int64_t>(voice.vLayers.size()) != layers) {
        throw PocketTTSError::processingFailed("voice " + voice.name + " has " + std::to_string(voice.vLayers.size()) +
                                               " value layers, model has " + std::to_string(layers));
    }
    // A prompt length equal to kvCacheLen passes this check, but it leaves no slot for
    // generateDecodeFrame.
    if (voice.promptLength > constants_->state.kvCacheLen) {
        throw PocketTTSError::processingFailed("voice " + voice.name + " prompt length " + std::to_string(voice.promptLength) +
                                               " exceeds the KV cache");
    }
    Fp16Snapshot snapshot;
    const auto size = static_cast<std::size_t>(kvBufferElementCount_);
    const auto convert = [&](const std::vector<float>& values) {
        std::vector<std::uint16_t> words(size, 0);
        platform::Float16::fromFloats(values.data(), words.data(), std::min(values.size(), size));
        return words;
    };
    for (const auto& keys : voice.kLayers) snapshot.kBuffers.push_back(convert(keys));
    for (const auto& values : voice.vLayers) snapshot.vBuffers.push_back(convert(values));
    snapshot.position = static_cast<float>(voice.promptLength);
    return snapshot;
}

}  // namespace murmel
