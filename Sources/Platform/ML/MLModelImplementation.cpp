/*
 * Builds the default state of a model: one new buffer per state the description declares, keyed by
 * that state's name.
 */
#include "Platform/ML/MLModelImplementation.hpp"

namespace platform {

std::shared_ptr<MLState> MLModelImplementation::makeState() const {
    std::map<std::string, std::shared_ptr<MLMultiArray>> buffers;
    for (const auto& [name, description] : modelDescription().stateDescriptionsByName) {
        // A state declared without a constraint uses a default one, and an empty buffer shape
        // becomes {1}, a single element.
        const MLStateConstraint constraint = description.stateConstraint.value_or(MLStateConstraint{});
        auto shape = constraint.bufferShape.empty() ? std::vector<std::int64_t>{1} : constraint.bufferShape;
        buffers.emplace(name, MLMultiArray::make(std::move(shape), constraint.dataType));
    }
    return std::make_shared<MLState>(std::move(buffers));
}

}  // namespace platform
