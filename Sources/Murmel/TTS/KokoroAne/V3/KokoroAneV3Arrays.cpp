/*
 * Wraps KokoroAneArrays for the v3 pipeline. Each array builder first requires the values, or the
 * source array's element count, to match the shape. It does so under the name "Kokoro v3 array",
 * so the error shows which pipeline failed, and then delegates unchanged. readFloats and
 * isContiguous delegate with no check.
 */
#include "Murmel/TTS/KokoroAne/V3/KokoroAneV3Arrays.hpp"

#include "Murmel/TTS/KokoroAne/Pipeline/KokoroAneArrays.hpp"

#include <string_view>

namespace murmel {
namespace {

using platform::MLMultiArray;

// What a wrong element count is called in the error, so that it tells the two pipelines apart.
constexpr std::string_view kokoroV3ArrayName = "Kokoro v3 array";

}  // namespace

KokoroAneV3Arrays::Pointer KokoroAneV3Arrays::int32Array(const Shape& shape, std::span<const std::int32_t> values) {
    KokoroAneArrays::requireCount(shape, values.size(), kokoroV3ArrayName);
    return KokoroAneArrays::int32Array(shape, values);
}

KokoroAneV3Arrays::Pointer KokoroAneV3Arrays::float32Array(const Shape& shape, std::span<const float> values) {
    KokoroAneArrays::requireCount(shape, values.size(), kokoroV3ArrayName);
    return KokoroAneArrays::float32Array(shape, values);
}

KokoroAneV3Arrays::Pointer KokoroAneV3Arrays::float16Array(const Shape& shape, std::span<const float> values) {
    KokoroAneArrays::requireCount(shape, values.size(), kokoroV3ArrayName);
    return KokoroAneArrays::float16Array(shape, values);
}

KokoroAneV3Arrays::Pointer KokoroAneV3Arrays::float32Array(const Shape& shape, const MLMultiArray& source) {
    // The source's element count is compared, not its shape, so a source may be given a new shape
    // as long as its element count stays the same.
    KokoroAneArrays::requireCount(shape, static_cast<std::size_t>(source.count()), kokoroV3ArrayName);
    return KokoroAneArrays::float32Array(shape, source);
}

KokoroAneV3Arrays::Pointer KokoroAneV3Arrays::float16Array(const Shape& shape, const MLMultiArray& source) {
    KokoroAneArrays::requireCount(shape, static_cast<std::size_t>(source.count()), kokoroV3ArrayName);
    return KokoroAneArrays::float16Array(shape, source);
}

// No count check here, because there is no target shape to check against.
std::vector<float> KokoroAneV3Arrays::readFloats(const MLMultiArray& array) { return KokoroAneArrays::readFloats(array); }

bool KokoroAneV3Arrays::isContiguous(const MLMultiArray& array) { return KokoroAneArrays::isContiguous(array); }

}  // namespace murmel
