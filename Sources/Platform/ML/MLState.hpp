#pragma once
// The memory a stateful model keeps between predictions: one buffer (a multi-array) per declared state,
// made by MLModel::makeState() and handed to every stateful prediction. Functions of one multi-function
// folder that declare the same states can share one state object. One prediction uses a state at a
// time: predictions and withMultiArray serialise on the state's lock.
#include "Platform/ML/MLMultiArray.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

class MLState {
public:
    explicit MLState(std::map<std::string, std::shared_ptr<MLMultiArray>> buffers);
    MLState(const MLState&) = delete;
    MLState& operator=(const MLState&) = delete;

    std::vector<std::string> stateNames() const;

    // Runs `body` with the buffer of `stateName` while holding the state's lock; the buffer may be read
    // and written in place. Throws MLModelError (featureType) when there is no such state.
    void withMultiArray(const std::string& stateName, const std::function<void(MLMultiArray&)>& body);

    // The buffer of `stateName` for a model kind during a prediction, which holds the lock; null when
    // there is none.
    std::shared_ptr<MLMultiArray> multiArrayLocked(const std::string& stateName) const;
    // Makes `buffer` the buffer of `stateName`, for a model kind during a prediction (the lock held)
    // that computed the new state in memory of its own and hands that over rather than copying it. The
    // buffer must have the old one's shape and element type. Throws MLModelError (featureType) when
    // there is no such state.
    void replaceLocked(const std::string& stateName, std::shared_ptr<MLMultiArray> buffer);

    // The lock a prediction holds while it uses the state.
    std::mutex& mutex() noexcept { return mutex_; }

private:
    std::map<std::string, std::shared_ptr<MLMultiArray>> buffers_;
    std::mutex mutex_;
};

}  // namespace platform
