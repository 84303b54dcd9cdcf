/*
 * Implements the helpers shared by the operator kernels. A 16 x 16 tile of four-byte values is
 * transposed in vector registers by four rounds of half swaps. Axis, element-type and count checks
 * throw KernelFailure on bad input, and small integer lists and single scalars are read out of
 * tensors. For broadcasting, broadcastShapes computes the output shape and BroadcastWalk turns it
 * into merged dimensions with strides for each input, which forEachRun walks. broadcastCopy fills
 * an output from that walk, and broadcastSlice cuts a broadcast input down to a row range so
 * parallelSlices can give each thread its own part.
 */
#include "Platform/ML/Onnx/Operators/KernelSupport.hpp"

#include "Platform/ML/Float16.hpp"

#include "Platform/ML/Onnx/Operators/VectorMath.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace platform::onnxengine {

namespace {

// One tile row: sixteen floats in a 64-byte vector, with its alignment given as 4 bytes, a
// float's.
typedef float TileRow __attribute__((vector_size(64), aligned(4)));

// One step of turning a 16 x 16 tile around: rows i and i + s (bit s of i clear) trade the halves
// where the column's bit s differs from the row's, so element (i, j) and (j, i) meet after the steps
// for s = 8, 4, 2, 1.
template <int s, std::size_t... J>
[[gnu::always_inline]] inline void tradeHalves(TileRow* rows, std::index_sequence<J...>) {
    // Example for s = 8: row 0 becomes the first eight values of row 0 followed by the first eight
    // of row 8. Row 8 becomes the last eight of row 0 followed by the last eight of row 8. A
    // shuffle index of 16 + k picks b[k].
    for (int i = 0; i < 16; ++i) {
        if (i & s) continue;
        const TileRow a = rows[i], b = rows[i + s];
        rows[i] = __builtin_shufflevector(a, b, ((J & s) ? 16 + J - s : J)...);
        rows[i + s] = __builtin_shufflevector(a, b, ((J & s) ? 16 + J : J + s)...);
    }
}

}  // namespace

// Row c of the tile is loaded from source + c * sourceStride. After the four rounds, row r holds
// the former column r and is stored at target + r * targetStride. memcpy moves only bytes, so any
// four-byte pattern passes through unchanged.
QUILLO_VECTOR_CLONES void transposeTile16(const float* source, std::int64_t sourceStride, float* target, std::int64_t targetStride) {
    TileRow rows[16];
    for (int c = 0; c < 16; ++c) std::memcpy(&rows[c], source + c * sourceStride, sizeof(TileRow));
    tradeHalves<8>(rows, std::make_index_sequence<16>{});
    tradeHalves<4>(rows, std::make_index_sequence<16>{});
    tradeHalves<2>(rows, std::make_index_sequence<16>{});
    tradeHalves<1>(rows, std::make_index_sequence<16>{});
    for (int r = 0; r < 16; ++r) std::memcpy(target + r * targetStride, &rows[r], sizeof(TileRow));
}

// For rank 4, axes -4 to 3 are accepted and -1 becomes 3.
int normalizeAxis(std::int64_t axis, int rank) {
    if (axis < -rank || axis >= rank || (rank == 0 && axis != 0)) {
        throw KernelFailure("axis " + std::to_string(axis) + " is out of range for rank " + std::to_string(rank));
    }
    return static_cast<int>(axis < 0 ? axis + rank : axis);
}

void requireType(const Tensor& tensor, ElementType type, const char* what) {
    if (tensor.type != type) {
        throw KernelFailure(std::string(what) + " must be " + std::string(elementTypeName(type)) + ", got " +
                            std::string(elementTypeName(tensor.type)));
    }
}

// Accepts Float32 and Float16; every other element type throws.
void requireFloat(const Tensor& tensor, const char* what) {
    if (tensor.type != ElementType::float32 && tensor.type != ElementType::float16) {
        throw KernelFailure(std::string(what) + " must be Float32 or Float16, got " +
                            std::string(elementTypeName(tensor.type)));
    }
}

void requireSameType(const Tensor& a, const Tensor& b, const char* what) {
    if (a.type != b.type) {
        throw KernelFailure(std::string(what) + " must share one element type, got " + std::string(elementTypeName(a.type)) +
                            " and " + std::string(elementTypeName(b.type)));
    }
}

// The count is checked before anything is copied, so a tensor of more than 32 values throws
// without reading them. Int32 values are widened to int64 as they are copied, and an empty tensor
// gives a count of 0.
SmallInts readInts(const Tensor& tensor, const char* what) {
    SmallInts ints;
    const std::int64_t count = tensor.count();
    if (count > SmallInts::capacity) {
        throw KernelFailure(std::string(what) + " holds " + std::to_string(count) + " values, more than 32");
    }
    ints.count = static_cast<int>(count);
    if (tensor.type == ElementType::int64) {
        std::copy_n(tensor.as<const std::int64_t>(), count, ints.values);
    } else if (tensor.type == ElementType::int32) {
        std::copy_n(tensor.as<const std::int32_t>(), count, ints.values);
    } else {
        throw KernelFailure(std::string(what) + " must be Int64 or Int32, got " + std::string(elementTypeName(tensor.type)));
    }
    return ints;
}

// Float16 is widened through Float16::toFloat and a Bool is read as its stored byte. Int64 values
// above 2^53 in magnitude can lose precision in the conversion to double.
double readScalar(const Tensor& tensor, const char* what) {
    if (tensor.count() != 1) {
        throw KernelFailure(std::string(what) + " must hold one value, got shape " + tensor.shape.description());
    }
    switch (tensor.type) {
        case ElementType::float32: return tensor.as<const float>()[0];
        case ElementType::float16: return Float16::toFloat(tensor.as<const std::uint16_t>()[0]);
        case ElementType::int64: return static_cast<double>(tensor.as<const std::int64_t>()[0]);
        case ElementType::int32: return tensor.as<const std::int32_t>()[0];
        case ElementType::boolean: return tensor.as<const std::uint8_t>()[0];
    }
    return 0;
}

// Shapes are aligned at their last axes. Example: [3, 1, 5] and [4, 5] give [3, 4, 5], with the
// missing leading axis of the second shape counted as 1.
Dims broadcastShapes(const Dims& a, const Dims& b) {
    Dims out;
    out.rank = std::max(a.rank, b.rank);
    for (int axis = 0; axis < out.rank; ++axis) {
        const int ia = axis - (out.rank - a.rank);
        const int ib = axis - (out.rank - b.rank);
        const std::int64_t sa = ia >= 0 ? a[ia] : 1;
        const std::int64_t sb = ib >= 0 ? b[ib] : 1;
        if (sa != sb && sa != 1 && sb != 1) {
            throw KernelFailure("shapes " + a.description() + " and " + b.description() + " cannot be broadcast");
        }
        // A size of 1 yields to the other size, so 0 against 1 gives 0.
        out[axis] = sa == 1 ? sb : sa;
    }
    return out;
}

BroadcastWalk::BroadcastWalk(const Dims& output, const Dims* const* inputs, int count) : inputCount(count) {
    // Full strides of each input along the output's dimensions (0 where it repeats).
    std::int64_t full[3][Dims::maxRank] = {};
    for (int k = 0; k < count; ++k) {
        const Dims& shape = *inputs[k];
        if (shape.rank > output.rank) throw KernelFailure("an input has more dimensions than the output");
        std::int64_t stride = 1;
        // Strides are built from the innermost axis outwards, and a size-1 or missing axis gets 0.
        // Example: output [2, 3, 4] with input [3, 1] gives 0 on axis 2, 1 on axis 1 and 0 on the
        // missing axis 0.
        for (int axis = output.rank - 1; axis >= 0; --axis) {
            const int own = axis - (output.rank - shape.rank);
            const std::int64_t size = own >= 0 ? shape[own] : 1;
            if (size != output[axis] && size != 1) {
                throw KernelFailure("shape " + shape.description() + " cannot be broadcast to " + output.description());
            }
            full[k][axis] = size == 1 ? 0 : stride;
            stride *= size;
        }
    }
    // Drop dimensions of size 1, then merge a dimension into the next inner one when every input
    // steps through both as through one.
    rank = 0;
    for (int axis = 0; axis < output.rank; ++axis) {
        // An output axis of size 1 adds no iterations, so it is dropped whatever the inputs'
        // strides are.
        if (output[axis] == 1) continue;
        if (rank > 0) {
            bool mergeable = true;
            for (int k = 0; k < count; ++k) {
                // Two axes merge when, for every input, the outer stride equals the inner stride
                // times the inner size. Contiguous [2, 3] has strides 3 and 1, and 3 == 1 * 3, so
                // it becomes one axis of 6 with stride 1. Two zero strides also merge, since 0 ==
                // 0 * size.
                if (strides[k][rank - 1] != full[k][axis] * output[axis]) mergeable = false;
            }
            if (mergeable) {
                sizes[rank - 1] *= output[axis];
                // The merged axis keeps the inner axis's stride, because that is the step between
                // its elements.
                for (int k = 0; k < count; ++k) strides[k][rank - 1] = full[k][axis];
                continue;
            }
        }
        sizes[rank] = output[axis];
        for (int k = 0; k < count; ++k) strides[k][rank] = full[k][axis];
        ++rank;
    }
}

Tensor broadcastSlice(const Tensor& whole, int outRank, int axis, std::int64_t begin, std::int64_t end) {
    Tensor part = whole;
    const int own = axis - (outRank - whole.shape.rank);
    // The whole input is returned as it is where it lacks the axis or is broadcast along it, since
    // every row of the output then reads the same values.
    if (own < 0 || whole.shape[own] == 1) return part;
    part.shape[own] = end - begin;
    // part.data points into whole's memory. Example: a Float32 input [4, 6] sliced from row 2
    // starts 2 * 6 * 4 = 48 bytes in.
    part.data = static_cast<unsigned char*>(whole.data) +
                static_cast<std::size_t>(begin * whole.shape.product(own + 1, whole.shape.rank)) * elementSize(whole.type);
    return part;
}

// Moves elements as unsigned integers of the element's width, so the copy works for any element
// type without reading values as numbers.
void broadcastCopy(const Tensor& input, Tensor& out) {
    const Dims* shapes[1] = {&input.shape};
    BroadcastWalk walk(out.shape, shapes, 1);
    dispatchBySize(input.type, [&](auto element) {
        using T = decltype(element);
        const T* source = input.as<const T>();
        T* target = out.as<T>();
        walk.forEachRun([&](std::int64_t o, const std::int64_t* offsets, std::int64_t length, const std::int64_t* strides) {
            // A stride of 1 means the input run is contiguous and copied at once; a stride of 0
            // repeats one input element across the whole run.
            if (strides[0] == 1) {
                std::memcpy(target + o, source + offsets[0], static_cast<std::size_t>(length) * sizeof(T));
            } else {
                std::fill_n(target + o, length, source[offsets[0]]);
            }
        });
    });
}

}  // namespace platform::onnxengine
