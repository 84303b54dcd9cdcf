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

namespace {

// The checks floatBuffer makes before reading, in its order: the innermost stride, then the element type.
void chatterboxSupportCheckReadable(const platform::MLMultiArray& array) {
    const auto& strides = array.strides();
    if (strides.empty() || strides.back() != 1) {
        throw ChatterboxError::processingFailed("innermost stride " + platform::shapeDescription(strides) + " unsupported");
    }
    const auto type = array.dataType();
    if (type != platform::MLMultiArrayDataType::float16 && type != platform::MLMultiArrayDataType::float32) {
        throw ChatterboxError::processingFailed("unexpected MLMultiArray dataType " + std::to_string(platform::rawValue(type)));
    }
}

// Element offset in `array` of the first value of dense row `row` (rows of the last dimension).
std::int64_t chatterboxSupportRowOffset(const platform::MLMultiArray& array, std::int64_t row) {
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    std::int64_t offset = 0;
    for (std::size_t d = shape.size() - 1; d-- > 0;) {
        offset += (row % shape[d]) * strides[d];
        row /= shape[d];
    }
    return offset;
}

// Writes dense values [from, from + count) of `source` (checked readable) as half precision to `destination`:
// half-precision rows as they are (widening and narrowing again would give the same bits), single-precision
// rows converted.
void chatterboxSupportCopyHalves(const platform::MLMultiArray& source, std::int64_t from, std::int64_t count, std::uint16_t* destination) {
    const std::int64_t inner = std::max<std::int64_t>(source.shape().back(), 1);
    const bool half = source.dataType() == platform::MLMultiArrayDataType::float16;
    std::int64_t position = from;
    const std::int64_t end = from + count;
    while (position < end) {
        const std::int64_t row = position / inner;
        const std::int64_t within = position % inner;
        const std::int64_t take = std::min(inner - within, end - position);
        const std::int64_t offset = chatterboxSupportRowOffset(source, row) + within;
        if (half) {
            std::memcpy(destination, source.data<std::uint16_t>() + offset, static_cast<std::size_t>(take) * sizeof(std::uint16_t));
        } else {
            platform::Float16::fromFloats(source.data<float>() + offset, destination, static_cast<std::size_t>(take));
        }
        destination += take;
        position += take;
    }
}

}  // namespace

void ChatterboxMLSupport::floatBuffer(const platform::MLMultiArray& array, std::vector<float>& out) {
    const auto& shape = array.shape();
    std::int64_t count = 1;
    for (const auto dimension : shape) count *= dimension;
    const std::int64_t inner = shape.empty() ? 1 : shape.back();
    chatterboxSupportCheckReadable(array);
    const auto type = array.dataType();
    // Every value is written below: no need to clear what the vector held.
    out.resize(static_cast<std::size_t>(count));
    const std::int64_t rows = count / std::max<std::int64_t>(inner, 1);
    for (std::int64_t r = 0; r < rows; ++r) {
        const std::int64_t offset = chatterboxSupportRowOffset(array, r);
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
    // The caches are checked as floatBuffer would read them, and then copied slice by slice straight into
    // the states: no dense float copy of the whole caches is made.
    chatterboxSupportCheckReadable(kvK);
    chatterboxSupportCheckReadable(kvV);
    if (layerCount <= 0) return;
    // Every size is checked before the first write, so a mismatch leaves the state as it was.
    const long long needed = static_cast<long long>(layerCount) * layerElements;
    for (const auto& [cache, label] : {std::pair{&kvK, "key"}, std::pair{&kvV, "value"}}) {
        if (layerElements < 0 || cache->count() < needed) {
            throw ChatterboxError::processingFailed(std::string(label) + " cache holds " + std::to_string(cache->count()) +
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
        const std::int64_t from = static_cast<std::int64_t>(i) * layerElements;
        state.withMultiArray("kv_k_" + std::to_string(i), [&](platform::MLMultiArray& array) {
            chatterboxSupportCopyHalves(kvK, from, layerElements, array.data<std::uint16_t>());
        });
        state.withMultiArray("kv_v_" + std::to_string(i), [&](platform::MLMultiArray& array) {
            chatterboxSupportCopyHalves(kvV, from, layerElements, array.data<std::uint16_t>());
        });
    }
}

}  // namespace murmel
