#pragma once
// Runs the speech-enhancement model over audio that arrives in pieces of any length: cuts microphone and
// reference samples into blocks of exactly `samplesPerCall`, runs one prediction per block carrying the
// model's recurrent state tensors ("in_<name>" -> "out_<name>") from block to block, removes the model's
// fixed output delay (256 samples) and, on flush, pads the clip so that the enhanced output has exactly
// as many samples as the input, sample-aligned with it.
//
// Thread safety: every member may be called from any thread. enhance, flush and reset take a
// first-come-first-served operation lock for their whole run (predictions included), so operations on
// one stream never interleave; a caller waiting for the lock can be cancelled through its token.
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLMultiArray.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace murmel {

class LocalVqeStream {
public:
    // Checks the model's tensors: "mic" and "ref" multi-array inputs of one shape holding
    // `samplesPerCall` elements, at least one "in_<name>" input with an "out_<name>" output, an
    // "enhanced" output read at prediction time. Throws LocalVqeError::modelLoadingFailed naming what is
    // wrong, or platform::MLModelError when an array cannot be made.
    LocalVqeStream(std::shared_ptr<platform::MLModel> model, int samplesPerCall);
    ~LocalVqeStream();
    LocalVqeStream(const LocalVqeStream&) = delete;
    LocalVqeStream& operator=(const LocalVqeStream&) = delete;

    // Appends 16 kHz samples of equal count to the clip and returns the enhanced samples that became
    // available (possibly none). Throws LocalVqeError::lengthMismatch before anything changes when the
    // counts differ, platform::CancellationError when cancelled, LocalVqeError::modelProcessingFailed
    // when a prediction fails; any failure after the lock is taken discards the clip.
    std::vector<float> enhance(std::span<const float> mic, std::span<const float> reference,
                               const platform::CancellationToken& cancellation = {});
    // Ends the clip and returns the remaining enhanced samples (empty when nothing is outstanding).
    // Failures as enhance (except the length check).
    std::vector<float> flush(const platform::CancellationToken& cancellation = {});
    // Discards the clip. Throws platform::CancellationError only.
    void reset(const platform::CancellationToken& cancellation = {});

    // The number of state tensors the model carries.
    int stateCount() const noexcept { return static_cast<int>(stateNames_.size()); }
    // Operations (enhance, flush, reset) that hold or wait for the operation lock right now.
    std::int64_t operationCount() const;
    // Predictions run by this stream since it was made.
    std::int64_t predictionCount() const;
    int samplesPerCall() const noexcept { return samplesPerCall_; }
    // Clip accounting: samples received, samples returned, samples waiting for a full block, delay
    // samples still to drop.
    std::int64_t samplesIn() const;
    std::int64_t samplesOut() const;
    std::int64_t pendingCount() const;
    std::int64_t leadingSamplesToDrop() const;

private:
    struct OperationWaiter {
        std::uint64_t id = 0;
        bool granted = false;
        bool cancelled = false;
    };
    using States = std::map<std::string, std::shared_ptr<platform::MLMultiArray>>;

    void acquireOperation(const platform::CancellationToken& cancellation);
    void releaseOperation();
    std::vector<float> enhanceExclusive(std::span<const float> mic, std::span<const float> reference,
                                        const platform::CancellationToken& cancellation);
    std::vector<float> flushExclusive(const platform::CancellationToken& cancellation);
    // One prediction over the block at `offset` of the pending arrays.
    std::vector<float> runCall(std::size_t offset, const platform::CancellationToken& cancellation);
    std::vector<float> emit(std::vector<float> output);
    void clearClip();
    static States zeroStates(const std::vector<std::string>& names,
                             const std::map<std::string, platform::MLMultiArray::Shape>& shapes);
    static std::vector<float> floats(const platform::MLMultiArray& array, int count);

    const std::shared_ptr<platform::MLModel> model_;
    const int samplesPerCall_;
    std::shared_ptr<platform::MLMultiArray> micInput_;
    std::shared_ptr<platform::MLMultiArray> refInput_;
    std::vector<std::string> stateNames_;
    std::map<std::string, platform::MLMultiArray::Shape> stateShapes_;

    // Clip state: changed only by the holder of the operation lock, always under mutex_.
    mutable std::mutex mutex_;
    States states_;
    std::vector<float> pendingMic_;
    std::vector<float> pendingRef_;
    std::int64_t leadingSamplesToDrop_ = 256;
    std::int64_t samplesIn_ = 0;
    std::int64_t samplesOut_ = 0;
    std::int64_t predictions_ = 0;

    // The operation lock.
    bool operationInProgress_ = false;
    std::deque<std::shared_ptr<OperationWaiter>> operationWaiters_;
    std::uint64_t nextWaiterId_ = 1;
    std::condition_variable waiterSignal_;
};

}  // namespace murmel
