/*
 * Runs the enhancement model block by block and carries its recurrent state from one call to the
 * next. enhance appends input to pending buffers, runs one prediction per full block of
 * samplesPerCall samples, and feeds each out_ state tensor back as the matching in_ input. flush
 * pads the rest with zeros so the delayed tail comes out, then ends the clip, and emit drops the
 * leading samples the model's delay produces so output lines up with input. enhance, flush and
 * reset run one at a time under a first-come operation lock, and any failure inside them clears
 * the clip so the next call starts from fresh state.
 */
#include "Murmel/Enhancement/LocalVqeStream.hpp"

#include "Murmel/Enhancement/LocalVqeError.hpp"
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"

#include <algorithm>
#include <cstring>

namespace murmel {

namespace {

// The model's output lags its input by this many samples.
constexpr std::int64_t outputDelay = 256;
// State tensors pair by name: input in_X takes the previous call's output out_X.
const std::string stateInputPrefix = "in_";
const std::string stateOutputPrefix = "out_";

// An empty shape yields 1, the element count of a scalar.
std::int64_t elementCount(const platform::MLMultiArray::Shape& shape) {
    std::int64_t count = 1;
    for (const auto dimension : shape) count *= dimension;
    return count;
}

}  // namespace

LocalVqeStream::LocalVqeStream(std::shared_ptr<platform::MLModel> model, int samplesPerCall)
    : model_(std::move(model)), samplesPerCall_(samplesPerCall) {
    // A null model fails the same way as a model without inputs.
    if (!model_) throw LocalVqeError::modelLoadingFailed("model lacks 'mic'/'ref' inputs");
    const auto& inputs = model_->modelDescription().inputDescriptionsByName;
    const auto& outputs = model_->modelDescription().outputDescriptionsByName;
    const auto mic = inputs.find("mic");
    const auto ref = inputs.find("ref");
    if (mic == inputs.end() || ref == inputs.end() || !mic->second.multiArrayConstraint ||
        !ref->second.multiArrayConstraint) {
        throw LocalVqeError::modelLoadingFailed("model lacks 'mic'/'ref' inputs");
    }
    const auto& micShape = mic->second.multiArrayConstraint->shape;
    const std::int64_t n = elementCount(micShape);
    // Each call must take exactly samplesPerCall samples, with ref shaped like mic; for example, a
    // mic shape [1, 256] passes only when samplesPerCall is 256.
    if (n != samplesPerCall_ || ref->second.multiArrayConstraint->shape != micShape) {
        throw LocalVqeError::modelLoadingFailed("model consumes " + std::to_string(n) + " samples per call, expected " +
                                                std::to_string(samplesPerCall_));
    }
    // A scalar "mic" (an empty shape) holds one sample.
    const platform::MLMultiArray::Shape arrayShape = micShape.empty() ? platform::MLMultiArray::Shape{1} : micShape;
    micInput_ = platform::MLMultiArray::make(arrayShape, platform::MLMultiArrayDataType::float32);
    refInput_ = platform::MLMultiArray::make(arrayShape, platform::MLMultiArrayDataType::float32);

    // Collects every in_ multi-array input whose out_ counterpart exists; a missing counterpart
    // fails the load.
    for (const auto& [inputName, description] : inputs) {
        if (inputName.rfind(stateInputPrefix, 0) != 0 || !description.multiArrayConstraint) continue;
        const std::string name = inputName.substr(stateInputPrefix.size());
        if (!outputs.contains(stateOutputPrefix + name)) {
            throw LocalVqeError::modelLoadingFailed("state '" + name + "' has no matching output");
        }
        stateNames_.push_back(name);
        stateShapes_[name] = description.multiArrayConstraint->shape;
    }
    if (stateNames_.empty()) throw LocalVqeError::modelLoadingFailed("model exposes no in_*/out_* state tensors");
    // Sorted into a fixed name order, which is used both to build the features and to read the
    // outputs.
    std::sort(stateNames_.begin(), stateNames_.end());
    states_ = zeroStates(stateNames_, stateShapes_);
}

LocalVqeStream::~LocalVqeStream() = default;

std::int64_t LocalVqeStream::operationCount() const {
    std::lock_guard lock(mutex_);
    // The holder counts as one, and each queued waiter adds one more.
    return (operationInProgress_ ? 1 : 0) + static_cast<std::int64_t>(operationWaiters_.size());
}

std::int64_t LocalVqeStream::predictionCount() const {
    std::lock_guard lock(mutex_);
    return predictions_;
}

std::int64_t LocalVqeStream::samplesIn() const {
    std::lock_guard lock(mutex_);
    return samplesIn_;
}

std::int64_t LocalVqeStream::samplesOut() const {
    std::lock_guard lock(mutex_);
    return samplesOut_;
}

std::int64_t LocalVqeStream::pendingCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::int64_t>(pendingMic_.size());
}

std::int64_t LocalVqeStream::leadingSamplesToDrop() const {
    std::lock_guard lock(mutex_);
    return leadingSamplesToDrop_;
}

// MARK: - Operation lock

void LocalVqeStream::acquireOperation(const platform::CancellationToken& cancellation) {
    std::unique_lock lock(mutex_);
    // A cancelled token fails before the caller takes or queues for the lock.
    if (cancellation.isCancelled()) throw platform::CancellationError();
    if (!operationInProgress_) {
        operationInProgress_ = true;
        return;
    }
    // Waiters queue in arrival order, and releaseOperation grants the front one.
    auto waiter = std::make_shared<OperationWaiter>();
    waiter->id = nextWaiterId_++;
    operationWaiters_.push_back(waiter);
    // The cancel handler takes mutex_, so mutex_ must not be held while the handler is registered.
    lock.unlock();

    // A cancelled waiter leaves the queue; one already granted the lock is no longer found there.
    auto registration = cancellation.onCancel([this, id = waiter->id] {
        std::lock_guard guard(mutex_);
        const auto found = std::find_if(operationWaiters_.begin(), operationWaiters_.end(),
                                        [id](const auto& candidate) { return candidate->id == id; });
        if (found == operationWaiters_.end()) return;
        (*found)->cancelled = true;
        operationWaiters_.erase(found);
        waiterSignal_.notify_all();
    });
    lock.lock();
    // Woken either by releaseOperation setting granted or by the cancel handler setting cancelled
    // and leaving the queue.
    waiterSignal_.wait(lock, [&waiter] { return waiter->granted || waiter->cancelled; });
    const bool cancelled = waiter->cancelled;
    lock.unlock();
    registration.reset();  // without the mutex: it may wait for a handler that takes it
    // A waiter granted before the token fired is not cancelled here; the caller's own check after
    // acquiring catches that case and passes the lock on.
    if (cancelled) throw platform::CancellationError();
}

void LocalVqeStream::releaseOperation() {
    std::lock_guard lock(mutex_);
    if (!operationWaiters_.empty()) {
        // The lock passes straight to the first waiter and stays in progress.
        operationWaiters_.front()->granted = true;
        operationWaiters_.pop_front();
        waiterSignal_.notify_all();
        return;
    }
    // The lock becomes free for the fast path only when no waiter is left.
    operationInProgress_ = false;
}

// MARK: - Operations

std::vector<float> LocalVqeStream::enhance(std::span<const float> mic, std::span<const float> reference,
                                           const platform::CancellationToken& cancellation) {
    // Checked before the lock, so a mismatch leaves the clip untouched.
    if (mic.size() != reference.size()) {
        throw LocalVqeError::lengthMismatch(static_cast<std::int64_t>(mic.size()),
                                            static_cast<std::int64_t>(reference.size()));
    }
    acquireOperation(cancellation);
    // The wait may have outlasted a cancellation, so the lock is passed on before throwing.
    if (cancellation.isCancelled()) {
        releaseOperation();
        throw platform::CancellationError();
    }
    try {
        auto output = enhanceExclusive(mic, reference, cancellation);
        releaseOperation();
        return output;
    } catch (...) {
        // Whatever the run had advanced is discarded, so the next call starts a new clip from
        // fresh state.
        clearClip();
        releaseOperation();
        throw;
    }
}

std::vector<float> LocalVqeStream::flush(const platform::CancellationToken& cancellation) {
    acquireOperation(cancellation);
    if (cancellation.isCancelled()) {
        releaseOperation();
        throw platform::CancellationError();
    }
    try {
        auto output = flushExclusive(cancellation);
        releaseOperation();
        return output;
    } catch (...) {
        clearClip();
        releaseOperation();
        throw;
    }
}

void LocalVqeStream::reset(const platform::CancellationToken& cancellation) {
    acquireOperation(cancellation);
    if (cancellation.isCancelled()) {
        releaseOperation();
        throw platform::CancellationError();
    }
    // Ends the clip: buffers, counters and state are cleared, and the next clip drops the model's
    // delay again.
    clearClip();
    releaseOperation();
}

// The holder of the operation lock is the only writer of the clip state, so it reads that state without
// the mutex; it writes under the mutex because the accessors read from other threads.

std::vector<float> LocalVqeStream::enhanceExclusive(std::span<const float> mic, std::span<const float> reference,
                                                    const platform::CancellationToken& cancellation) {
    {
        std::lock_guard lock(mutex_);
        // Counted as soon as buffered, so samplesIn − samplesOut is what flush still owes.
        pendingMic_.insert(pendingMic_.end(), mic.begin(), mic.end());
        pendingRef_.insert(pendingRef_.end(), reference.begin(), reference.end());
        samplesIn_ += static_cast<std::int64_t>(mic.size());
    }
    const auto n = static_cast<std::size_t>(samplesPerCall_);
    std::vector<float> output;
    std::size_t p = 0;
    // p never exceeds the size, so the subtraction cannot wrap, and a remainder shorter than one
    // block waits for more input.
    for (; pendingMic_.size() - p >= n; p += n) {
        const auto block = runCall(p, cancellation);
        output.insert(output.end(), block.begin(), block.end());
    }
    {
        std::lock_guard lock(mutex_);
        // Only the consumed prefix is dropped, and only after every call succeeds; on a throw,
        // clearClip empties the buffers anyway.
        pendingMic_.erase(pendingMic_.begin(), pendingMic_.begin() + static_cast<std::ptrdiff_t>(p));
        pendingRef_.erase(pendingRef_.begin(), pendingRef_.begin() + static_cast<std::ptrdiff_t>(p));
    }
    return emit(std::move(output));
}

std::vector<float> LocalVqeStream::flushExclusive(const platform::CancellationToken& cancellation) {
    // When nothing is owed, as in a fresh or just-cleared clip, the clip still ends.
    const std::int64_t remaining = samplesIn_ - samplesOut_;
    if (remaining < 1) {
        clearClip();
        return {};
    }
    const auto n = static_cast<std::size_t>(samplesPerCall_);
    const std::size_t pending = pendingMic_.size();
    // Pads past the delay up to whole blocks; for example, n 256 and 100 pending give (100 + 256 +
    // 255) / 256 × 256 = 512, which is two calls.
    const std::size_t target = (pending + outputDelay + n - 1) / n * n;
    {
        std::lock_guard lock(mutex_);
        pendingMic_.resize(target, 0.0f);
        pendingRef_.resize(target, 0.0f);
    }
    std::vector<float> outputs;
    outputs.reserve(target);
    for (std::size_t p = 0; p + n <= target; p += n) {
        const auto block = runCall(p, cancellation);
        outputs.insert(outputs.end(), block.begin(), block.end());
    }
    auto result = emit(std::move(outputs));
    // Continuing the example for a 100-sample clip: 512 outputs come back, 256 are dropped as
    // delay, and the 256 left are cut to the 100 owed.
    if (static_cast<std::int64_t>(result.size()) > remaining) result.resize(static_cast<std::size_t>(remaining));
    // After a flush, the stream is ready for a new clip.
    clearClip();
    return result;
}

std::vector<float> LocalVqeStream::emit(std::vector<float> output) {
    std::lock_guard lock(mutex_);
    // The drop spans calls: for example, with 256 to drop, a 128-sample output is emptied and 128
    // remain to drop.
    if (leadingSamplesToDrop_ > 0) {
        const auto k = std::min<std::int64_t>(static_cast<std::int64_t>(output.size()), leadingSamplesToDrop_);
        output.erase(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(k));
        leadingSamplesToDrop_ -= k;
    }
    // Counted after the drop, so samplesOut counts only samples handed to the caller.
    samplesOut_ += static_cast<std::int64_t>(output.size());
    return output;
}

void LocalVqeStream::clearClip() {
    std::lock_guard lock(mutex_);
    // Emptying states_ makes the next runCall build new state tensors.
    states_.clear();
    pendingMic_.clear();
    pendingRef_.clear();
    samplesIn_ = 0;
    samplesOut_ = 0;
    // The first outputDelay output samples of each new clip are dropped.
    leadingSamplesToDrop_ = outputDelay;
}

std::vector<float> LocalVqeStream::runCall(std::size_t offset, const platform::CancellationToken& cancellation) {
    // Checked before touching state, so a cancelled call runs no prediction.
    cancellation.throwIfCancelled();
    if (states_.empty()) {
        // Built before taking the mutex, since only the lock holder writes states_.
        auto fresh = zeroStates(stateNames_, stateShapes_);  // a new clip starts from zero state
        std::lock_guard lock(mutex_);
        states_ = std::move(fresh);
    }
    const auto n = static_cast<std::size_t>(samplesPerCall_);
    // The constructor tied the inputs' element count to samplesPerCall, so n floats fit.
    std::memcpy(micInput_->dataPointer(), pendingMic_.data() + offset, n * sizeof(float));
    std::memcpy(refInput_->dataPointer(), pendingRef_.data() + offset, n * sizeof(float));

    platform::MLFeatureDictionary features{{"mic", micInput_}, {"ref", refInput_}};
    for (const auto& name : stateNames_) {
        const auto state = states_.find(name);
        if (state != states_.end()) features.emplace(stateInputPrefix + name, state->second);
    }

    std::shared_ptr<platform::MLFeatureProvider> outputs;
    try {
        const platform::MLDictionaryFeatureProvider provider(std::move(features));
        outputs = model_->prediction(provider);
    } catch (const platform::CancellationError&) {
        // Cancellation passes through unchanged.
        throw;
    } catch (const std::exception& error) {
        // A failure during cancellation is reported as the cancellation.
        if (cancellation.isCancelled()) throw platform::CancellationError();
        throw LocalVqeError::modelProcessingFailed(error.what());
    }
    {
        std::lock_guard lock(mutex_);
        ++predictions_;
    }
    // Checked again before the states advance.
    cancellation.throwIfCancelled();

    // Every state must come back; a missing one fails the call.
    for (const auto& name : stateNames_) {
        const auto value = outputs->featureValue(stateOutputPrefix + name);
        if (!value || !value->multiArrayValue()) {
            throw LocalVqeError::modelProcessingFailed("missing state output '" + name + "'");
        }
        std::lock_guard lock(mutex_);
        states_[name] = value->multiArrayValue();  // the output itself becomes the next input
    }
    const auto enhanced = outputs->featureValue("enhanced");
    if (!enhanced || !enhanced->multiArrayValue()) {
        throw LocalVqeError::modelProcessingFailed("missing 'enhanced' output");
    }
    // Padded with zeros or cut to exactly samplesPerCall values.
    return floats(*enhanced->multiArrayValue(), samplesPerCall_);
}

LocalVqeStream::States LocalVqeStream::zeroStates(const std::vector<std::string>& names,
                                                  const std::map<std::string, platform::MLMultiArray::Shape>& shapes) {
    States states;
    for (const auto& name : names) {
        const auto shape = shapes.find(name);
        // Names without a recorded shape get no tensor.
        if (shape == shapes.end()) continue;
        states[name] = platform::MLMultiArray::make(shape->second, platform::MLMultiArrayDataType::float32);
    }
    return states;
}

std::vector<float> LocalVqeStream::floats(const platform::MLMultiArray& array, int count) {
    // Values past the array's count stay 0.
    std::vector<float> values(static_cast<std::size_t>(count), 0.0f);
    const auto available = std::min<std::int64_t>(array.count(), count);
    // Contiguous float32 data is copied in one block; any other layout or type is read element by
    // element through value(i).
    if (array.dataType() == platform::MLMultiArrayDataType::float32 && array.isContiguous()) {
        std::memcpy(values.data(), array.dataPointer(), static_cast<std::size_t>(available) * sizeof(float));
    } else {
        for (std::int64_t i = 0; i < available; ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
    }
    return values;
}

}  // namespace murmel
