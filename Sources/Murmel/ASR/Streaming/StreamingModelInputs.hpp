#pragma once
// The inputs of one streaming model call under a fixed table of names, made on the stack for the call:
// the decoder steps of a stream are tiny, and a dictionary provider built for each of them (a map of
// fresh nodes and name strings) cost as much as a third of a step. The names outlive the provider (each
// recogniser keeps its tables); the arrays are held for the call only, so an array made once and
// rewritten step by step is, between calls, held by its owner alone.
#include "Platform/ML/MLFeatureProvider.hpp"
#include "Platform/ML/MLMultiArray.hpp"

#include <array>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>

namespace murmel {

class StreamingModelInputs final : public platform::MLFeatureProvider {
public:
    static constexpr std::size_t capacity = 8;
    // `arrays[i]` under `names[i]`; a null array is an absent input. Throws std::invalid_argument when
    // the counts differ or exceed `capacity`.
    StreamingModelInputs(std::span<const std::string> names, std::initializer_list<std::shared_ptr<platform::MLMultiArray>> arrays);

    std::set<std::string> featureNames() const override;
    std::optional<platform::MLFeatureValue> featureValue(const std::string& name) const override;

private:
    std::span<const std::string> names_;
    std::array<std::shared_ptr<platform::MLMultiArray>, capacity> arrays_;
};

// `slot` when it is a `type` array of `shape` that nobody else holds (the model calls that read it are
// over), else a new one put in `slot`; the caller writes every element. The per-step arrays of a stream
// are written again instead of made again.
platform::MLMultiArray& reusableArray(std::shared_ptr<platform::MLMultiArray>& slot, const platform::MLMultiArray::Shape& shape,
                                      platform::MLMultiArrayDataType type);

}  // namespace murmel
