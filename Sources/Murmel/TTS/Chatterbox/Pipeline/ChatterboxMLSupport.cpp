#include "Murmel/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.hpp"

#include "Murmel/TTS/Chatterbox/ChatterboxError.hpp"
#include "Platform/ML/Float16.hpp"

#include <algorithm>
#include <cstring>

namespace murmel {

std::vector<float> ChatterboxMLSupport::floatBuffer(const platform::MLMultiArray& array) {
    std::vector<float> out;
    floatBuffer(array, out);
    return out;
}

void ChatterboxMLSupport::floatBuffer(const platform::MLMultiArray& array, std::vector<float>& out) {
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    std::int64_t count = 1;
    for (const auto dimension : shape) count *= dimension;
    const std::int64_t inner = shape.empty() ? 1 : shape.back();
    if (strides.empty() || strides.back() != 1) {
        throw ChatterboxError::processingFailed("innermost stride " + platform::shapeDescription(strides) + " unsupported");
    }
    const auto type = array.dataType();
    if (type != platform::MLMultiArrayDataType::float16 && type != platform::MLMultiArrayDataType::float32) {
        throw ChatterboxError::processingFailed("unexpected MLMultiArray dataType " + std::to_string(platform::rawValue(type)));
    }
    out.assign(static_cast<std::size_t>(count), 0.0f);
    const std::int64_t rows = count / std::max<std::int64_t>(inner, 1);
    for (std::int64_t r = 0; r < rows; ++r) {
        std::int64_t offset = 0;
        std::int64_t rest = r;
        for (std::size_t d = shape.size() - 1; d-- > 0;) {
            offset += (rest % shape[d]) * strides[d];
            rest /= shape[d];
        }
        float* destination = out.data() + r * inner;
        if (type == platform::MLMultiArrayDataType::float16) {
            platform::Float16::toFloats(array.data<std::uint16_t>() + offset, destination, static_cast<std::size_t>(inner));
        } else {
            std::memcpy(destination, array.data<float>() + offset, static_cast<std::size_t>(inner) * sizeof(float));
        }
    }
}

void ChatterboxMLSupport::seedState(platform::MLState& state, const platform::MLMultiArray& kvK, const platform::MLMultiArray& kvV,
                                    int layerCount, long long layerElements) {
    const std::vector<float> k = floatBuffer(kvK);
    const std::vector<float> v = floatBuffer(kvV);
    if (layerCount <= 0) return;
    // Every size is checked before the first write, so a mismatch leaves the state as it was.
    const long long needed = static_cast<long long>(layerCount) * layerElements;
    for (const auto& [cache, label] : {std::pair{&k, "key"}, std::pair{&v, "value"}}) {
        if (layerElements < 0 || static_cast<long long>(cache->size()) < needed) {
            throw ChatterboxError::processingFailed(std::string(label) + " cache holds " + std::to_string(cache->size()) +
                                                    " values, " + std::to_string(layerCount) + " layers of " +
                                                    std::to_string(layerElements) + " need " + std::to_string(needed));
        }
    }
    const auto names = state.stateNames();
    for (int i = 0; i < layerCount; ++i) {
        for (const std::string& name : {"kv_k_" + std::to_string(i), "kv_v_" + std::to_string(i)}) {
            if (std::find(names.begin(), names.end(), name) == names.end()) {
                throw ChatterboxError::processingFailed("decode state has no array " + name);
            }
            state.withMultiArray(name, [&](platform::MLMultiArray& array) {
                if (array.dataType() != platform::MLMultiArrayDataType::float16 || !array.isContiguous() ||
                    array.count() < layerElements) {
                    throw ChatterboxError::processingFailed(
                        "decode state " + name + " (" + std::string(platform::description(array.dataType())) + " " +
                        platform::shapeDescription(array.shape()) + ", strides " + platform::shapeDescription(array.strides()) +
                        ") cannot take " + std::to_string(layerElements) + " contiguous Float16 values");
                }
            });
        }
    }
    for (int i = 0; i < layerCount; ++i) {
        const std::size_t from = static_cast<std::size_t>(i) * static_cast<std::size_t>(layerElements);
        state.withMultiArray("kv_k_" + std::to_string(i), [&](platform::MLMultiArray& array) {
            platform::Float16::fromFloats(k.data() + from, array.data<std::uint16_t>(), static_cast<std::size_t>(layerElements));
        });
        state.withMultiArray("kv_v_" + std::to_string(i), [&](platform::MLMultiArray& array) {
            platform::Float16::fromFloats(v.data() + from, array.data<std::uint16_t>(), static_cast<std::size_t>(layerElements));
        });
    }
}

}  // namespace murmel
