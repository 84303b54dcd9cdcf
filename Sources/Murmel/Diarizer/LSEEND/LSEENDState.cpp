/*
 * Allocates, zeroes, copies and flattens the six recurrent-memory arrays of an LS-EEND state. The
 * metadata constructor sizes each array from the layer, head, speaker and unit counts. reset and
 * the two-argument copy write into storage that already exists, while copy() first allocates fresh
 * arrays shaped like the current ones. Every loop goes through arrays(), so its field order
 * decides which source array pairs with which target array.
 */
#include "Murmel/Diarizer/LSEEND/LSEENDState.hpp"

#include "Murmel/Shared/ANEMemoryUtils.hpp"

#include <cstring>

namespace murmel {

namespace {

// Every fresh array comes from the aligned allocator, so its storage can hold more floats than its
// shape's element count.
std::shared_ptr<platform::MLMultiArray> zeros(const platform::MLMultiArray::Shape& shape) {
    return ANEMemoryUtils::createAlignedArray(shape, platform::MLMultiArrayDataType::float32, true);
}

std::shared_ptr<platform::MLMultiArray> stateZerosLike(const platform::MLMultiArray& array) { return zeros(array.shape()); }

// Zeroes storageElementCount floats rather than the logical element count, so the padding after
// each row is cleared as well.
void clear(platform::MLMultiArray& array) {
    std::memset(array.dataPointer(), 0,
                static_cast<std::size_t>(array.storageElementCount()) * sizeof(float));
}

}  // namespace

LSEENDState::LSEENDState(const LSEENDMetadata& m)
    : encRetKv(zeros({m.encNLayers, 1, m.nHeads, m.headDim(), m.headDim()})),
      encRetScale(zeros({m.encNLayers, 1})),
      encConvCache(zeros({m.encNLayers, 1, m.convKernelSize, m.nUnits})),
      cnnWindow(zeros({1, m.nUnits, 2 * m.convDelay})),
      decRetKv(zeros({m.decNLayers, m.maxNspks, m.nHeads, m.headDim(), m.headDim()})),
      decRetScale(zeros({m.decNLayers, 1})) {}

LSEENDState::LSEENDState(std::shared_ptr<platform::MLMultiArray> encRetKv_,
                         std::shared_ptr<platform::MLMultiArray> encRetScale_,
                         std::shared_ptr<platform::MLMultiArray> encConvCache_,
                         std::shared_ptr<platform::MLMultiArray> cnnWindow_,
                         std::shared_ptr<platform::MLMultiArray> decRetKv_,
                         std::shared_ptr<platform::MLMultiArray> decRetScale_)
    : encRetKv(std::move(encRetKv_)),
      encRetScale(std::move(encRetScale_)),
      encConvCache(std::move(encConvCache_)),
      cnnWindow(std::move(cnnWindow_)),
      decRetKv(std::move(decRetKv_)),
      decRetScale(std::move(decRetScale_)) {}

std::array<std::shared_ptr<platform::MLMultiArray>, 6> LSEENDState::arrays() const {
    return {encRetKv, encRetScale, encConvCache, cnnWindow, decRetKv, decRetScale};
}

void LSEENDState::reset() {
    for (const auto& array : arrays()) clear(*array);
}

// Copying the struct itself only copies the six shared pointers, so both copies share the same
// arrays; this allocates new arrays of the same shapes and then fills them through copy(other).
LSEENDState LSEENDState::copy() const {
    LSEENDState result(stateZerosLike(*encRetKv), stateZerosLike(*encRetScale), stateZerosLike(*encConvCache), stateZerosLike(*cnnWindow),
                       stateZerosLike(*decRetKv), stateZerosLike(*decRetScale));
    copy(result);
    return result;
}

// Writes this state's values into other's arrays, which other's const does not prevent because
// they are reached through pointers. Arrays are paired by their position in arrays(), so both
// states must have matching shapes.
void LSEENDState::copy(const LSEENDState& other) const {
    const auto from = arrays();
    const auto to = other.arrays();
    for (std::size_t i = 0; i < from.size(); ++i) ANEMemoryUtils::strideAwareCopy(*from[i], *to[i]);
}

// The result's length is the sum of the six arrays' element counts, laid out in the same field
// order as arrays().
std::vector<float> LSEENDState::values() const {
    std::vector<float> all;
    for (const auto& array : arrays()) {
        const auto v = array->floatValues();
        all.insert(all.end(), v.begin(), v.end());
    }
    return all;
}

}  // namespace murmel
