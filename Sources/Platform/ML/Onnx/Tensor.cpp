#include "Platform/ML/Onnx/Tensor.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

namespace platform::onnxengine {

void Buffer::Free::operator()(void* pointer) const { std::free(pointer); }

void* Buffer::reserve(std::size_t bytes) {
    if (bytes <= capacity_ && memory_) return memory_.get();
    constexpr std::size_t alignment = 64;
    // Room for one more vector beyond the end, so vector loops may read a little past their data.
    const std::size_t rounded = ((bytes + alignment - 1) / alignment + 1) * alignment;
    void* memory = std::aligned_alloc(alignment, rounded);
    if (memory == nullptr) throw std::bad_alloc();
    memory_.reset(memory);
    capacity_ = rounded;
    return memory;
}

OwnedTensor OwnedTensor::make(ElementType type, const Dims& shape) {
    OwnedTensor owned;
    owned.storage = std::make_shared<Buffer>();
    owned.tensor.type = type;
    owned.tensor.shape = shape;
    const std::size_t bytes = owned.tensor.byteSize();
    owned.tensor.data = owned.storage->reserve(bytes);
    std::memset(owned.tensor.data, 0, bytes);
    return owned;
}

}  // namespace platform::onnxengine
