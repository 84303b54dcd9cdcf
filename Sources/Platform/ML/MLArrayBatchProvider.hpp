#pragma once
// A batch over a list of feature providers; what batch predictions take and return.
#include "Platform/ML/MLBatchProvider.hpp"

#include <vector>

namespace platform {

class MLArrayBatchProvider : public MLBatchProvider {
public:
    explicit MLArrayBatchProvider(std::vector<std::shared_ptr<MLFeatureProvider>> array);

    std::int64_t count() const override { return static_cast<std::int64_t>(array_.size()); }
    std::shared_ptr<MLFeatureProvider> features(std::int64_t index) const override;

    const std::vector<std::shared_ptr<MLFeatureProvider>>& array() const noexcept { return array_; }

private:
    std::vector<std::shared_ptr<MLFeatureProvider>> array_;
};

}  // namespace platform
