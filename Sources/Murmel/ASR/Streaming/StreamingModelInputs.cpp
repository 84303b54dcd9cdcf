/*
 * Exposes one streaming model call's input arrays to the model under a borrowed table of names,
 * and hands out per-step arrays that are kept and rewritten while no model call still holds them.
 * A null array stands for an absent input: it is neither listed nor returned, even though its name
 * stays in the table.
 */
#include "Murmel/ASR/Streaming/StreamingModelInputs.hpp"

#include "Platform/ML/MLFeatureValue.hpp"
#include "Platform/PrintableError.hpp"

#include <stdexcept>

namespace murmel {

StreamingModelInputs::StreamingModelInputs(std::span<const std::string> names,
                                           std::initializer_list<std::shared_ptr<platform::MLMultiArray>> arrays)
    : names_(names) {
    // The arrays are stored in a fixed array of `capacity` slots, so a ninth name would overflow
    // it; the count check also keeps every name paired with exactly one slot.
    if (names.size() != arrays.size() || names.size() > capacity) {
        throw platform::InvalidArgument("Streaming model inputs need one array per name, at most " + std::to_string(capacity));
    }
    std::size_t index = 0;
    for (const auto& array : arrays) arrays_[index++] = array;
}

std::set<std::string> StreamingModelInputs::featureNames() const {
    std::set<std::string> names;
    for (std::size_t i = 0; i < names_.size(); ++i) {
        if (arrays_[i]) names.insert(names_[i]);
    }
    return names;
}

std::optional<platform::MLFeatureValue> StreamingModelInputs::featureValue(const std::string& name) const {
    for (std::size_t i = 0; i < names_.size(); ++i) {
        if (names_[i] == name) {
            if (!arrays_[i]) return std::nullopt;
            return platform::MLFeatureValue(arrays_[i]);
        }
    }
    return std::nullopt;
}

platform::MLMultiArray& reusableArray(std::shared_ptr<platform::MLMultiArray>& slot, const platform::MLMultiArray::Shape& shape,
                                      platform::MLMultiArrayDataType type) {
    // Any other holder (use_count above 1) means the array may still be read, so a fresh one
    // replaces the slot; a dtype or shape change does the same.
    if (!slot || slot.use_count() != 1 || slot->dataType() != type || slot->shape() != shape) {
        slot = platform::MLMultiArray::make(shape, type);
    }
    return *slot;
}

}  // namespace murmel
