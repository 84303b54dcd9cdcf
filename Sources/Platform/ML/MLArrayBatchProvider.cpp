/*
 * Serves batch entries by index from a vector of providers it owns, checking each index against
 * the count first.
 */
#include "Platform/ML/MLArrayBatchProvider.hpp"

#include "Platform/PrintableError.hpp"

#include <stdexcept>
#include <string>

namespace platform {

MLArrayBatchProvider::MLArrayBatchProvider(std::vector<std::shared_ptr<MLFeatureProvider>> array)
    : array_(std::move(array)) {}

std::shared_ptr<MLFeatureProvider> MLArrayBatchProvider::features(std::int64_t index) const {
    // A negative index is caught here, before the cast to size_t would turn it into a huge
    // position.
    if (index < 0 || index >= count()) {
        throw OutOfRange("Batch index " + std::to_string(index) + " is out of range for " +
                                std::to_string(count()) + " providers");
    }
    return array_[static_cast<std::size_t>(index)];
}

}  // namespace platform
