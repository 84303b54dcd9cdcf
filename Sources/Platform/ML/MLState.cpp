/*
 * Keeps the named state buffers in a map whose names are fixed at construction. withMultiArray
 * takes the lock itself, while the Locked methods leave it to a caller that holds mutex() during a
 * prediction.
 */
#include "Platform/ML/MLState.hpp"

#include "Platform/ML/MLModelError.hpp"

namespace platform {

MLState::MLState(std::map<std::string, std::shared_ptr<MLMultiArray>> buffers) : buffers_(std::move(buffers)) {}

// Names come out in the map's sorted key order.
std::vector<std::string> MLState::stateNames() const {
    std::vector<std::string> names;
    for (const auto& [name, buffer] : buffers_) names.push_back(name);
    return names;
}

void MLState::withMultiArray(const std::string& stateName, const std::function<void(MLMultiArray&)>& body) {
    std::lock_guard lock(mutex_);
    auto found = buffers_.find(stateName);
    // A name mapped to a null buffer is refused in the same way as a missing name.
    if (found == buffers_.end() || !found->second) {
        throw MLModelError(MLModelError::Code::featureType, "The state has no buffer named '" + stateName + "'");
    }
    body(*found->second);
}

void MLState::replaceLocked(const std::string& stateName, std::shared_ptr<MLMultiArray> buffer) {
    auto found = buffers_.find(stateName);
    // A null buffer is refused with the unknown-name message. Only existing entries are replaced,
    // so the set of names never grows.
    if (found == buffers_.end() || !buffer) {
        throw MLModelError(MLModelError::Code::featureType, "The state has no buffer named '" + stateName + "'");
    }
    found->second = std::move(buffer);
}

std::shared_ptr<MLMultiArray> MLState::multiArrayLocked(const std::string& stateName) const {
    auto found = buffers_.find(stateName);
    return found == buffers_.end() ? nullptr : found->second;
}

}  // namespace platform
