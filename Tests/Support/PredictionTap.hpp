#pragma once
// Watches every model prediction and load of the process for the lifetime of the object, whatever the
// model's kind (ONNX graphs, scripted kinds, ...) and wherever its folder came from: each kind registered
// when the tap is made is re-registered with a factory that wraps what the original factory makes. A test
// counts loads and predictions, and runs its own code before or after the n-th prediction (to cancel a
// synthesis midway, or make a model call fail there), or changes what a model returns (one that answers
// with values that are not numbers). Models loaded before the tap are not watched;
// kinds registered after it are not either. Destroy the tap before any scripted model whose kind it
// wrapped.
#include "Platform/ML/MLModelImplementation.hpp"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace testsupport {

class PredictionTap {
public:
    // Runs with the 1-based number of the prediction since the tap was made (or last reset). `before`
    // may throw: the prediction then fails with that error, as a failing model would.
    using Hook = std::function<void(long prediction)>;
    // Runs with the number of the prediction, the model's name (its folder's name, and ":" and the
    // function's name for a function of a multi-function folder) and what the model returned, before
    // `after`; it may replace the returned values.
    using OutputsHook = std::function<void(long prediction, const std::string& model, platform::MLFeatureDictionary& outputs)>;

    PredictionTap();
    ~PredictionTap();
    PredictionTap(const PredictionTap&) = delete;
    PredictionTap& operator=(const PredictionTap&) = delete;

    void setBefore(Hook hook);
    void setAfter(Hook hook);
    void setOutputs(OutputsHook hook);
    // Zeroes both counters.
    void reset();

    long predictions() const noexcept { return state_->predictions.load(); }
    long loads() const noexcept { return state_->loads.load(); }

    struct State {
        std::atomic<long> predictions{0};
        std::atomic<long> loads{0};
        std::mutex mutex;
        Hook before;
        Hook after;
        OutputsHook outputs;
    };

private:
    std::shared_ptr<State> state_;
    std::map<std::string, platform::MLModelKindFactory> originals_;
};

}  // namespace testsupport
