#pragma once
// Helpers the operator families share: axis checks, type checks, small integer lists read from
// tensors without allocating, and the broadcast walk of elementwise kernels.
#include "Platform/ML/Onnx/Operator.hpp"
#include "Platform/ML/Onnx/ThreadPool.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace platform::onnxengine {

// `axis` (negative counts from the end) as 0 to rank - 1; throws KernelFailure outside.
int normalizeAxis(std::int64_t axis, int rank);

// Throws KernelFailure "<what> must be <type>, got <type>" when the tensor is of another type.
void requireType(const Tensor& tensor, ElementType type, const char* what);
// Throws unless the tensor is Float32 (kernels that compute in Float32 see Float16 widened already).
void requireFloat(const Tensor& tensor, const char* what);
// Throws unless both tensors have the same element type.
void requireSameType(const Tensor& a, const Tensor& b, const char* what);

// Up to 32 integers read from an Int64 or Int32 tensor, held inline.
struct SmallInts {
    static constexpr int capacity = 32;
    int count = 0;
    std::int64_t values[capacity] = {};
    std::int64_t operator[](int index) const { return values[index]; }
};
// The values of an integer tensor (Int64 or Int32) of at most 32 elements; throws KernelFailure else.
SmallInts readInts(const Tensor& tensor, const char* what);
// The single value of a one-element tensor as a double (any element type).
double readScalar(const Tensor& tensor, const char* what);

// The broadcast of two shapes (multidirectional, as NumPy); throws KernelFailure when incompatible.
Dims broadcastShapes(const Dims& a, const Dims& b);

// How up to three inputs walk along an output of broadcast shape: dimensions of size 1 dropped, runs
// that stay contiguous (or stay broadcast) merged, so the innermost loop is as long as it can be.
struct BroadcastWalk {
    int inputCount = 0;
    int rank = 0;  // after merging; the last dimension is the inner loop
    std::int64_t sizes[Dims::maxRank] = {};
    std::int64_t strides[3][Dims::maxRank] = {};  // in elements of each input; 0 where broadcast

    BroadcastWalk(const Dims& output, const Dims* const* inputs, int count);

    // Calls run(outputOffset, inputOffsets, length, innerStrides) once per inner run; inner strides
    // are 0 (a repeated element) or 1.
    template <class Run>
    void forEachRun(Run run) const {
        const std::int64_t inner = rank == 0 ? 1 : sizes[rank - 1];
        std::int64_t innerStrides[3] = {0, 0, 0};
        for (int k = 0; k < inputCount; ++k) innerStrides[k] = rank == 0 ? 0 : strides[k][rank - 1];
        std::int64_t outer = 1;
        for (int axis = 0; axis + 1 < rank; ++axis) outer *= sizes[axis];
        std::int64_t index[Dims::maxRank] = {};
        std::int64_t offsets[3] = {0, 0, 0};
        for (std::int64_t o = 0; o < outer; ++o) {
            run(o * inner, offsets, inner, innerStrides);
            for (int axis = rank - 2; axis >= 0; --axis) {
                for (int k = 0; k < inputCount; ++k) offsets[k] += strides[k][axis];
                if (++index[axis] < sizes[axis]) break;
                for (int k = 0; k < inputCount; ++k) offsets[k] -= strides[k][axis] * sizes[axis];
                index[axis] = 0;
            }
        }
    }
};

// out[i] = f(a[i], b[i]) with broadcasting; A, B are the input element types, R the result's.
// target[r * targetStride + c] = source[r + c * sourceStride] for r, c < 16: one whole tile of
// four-byte values (read and written as bytes, never as numbers), turned around in vector registers.
void transposeTile16(const float* source, std::int64_t sourceStride, float* target, std::int64_t targetStride);

// target[r * targetStride + c] = source[r + c * sourceStride] for r < rows, c < columns, tile by tile;
// targetStride is `columns` unless given.
template <class T>
void transposeTiles(const T* source, T* target, std::int64_t rows, std::int64_t columns, std::int64_t sourceStride,
                    std::int64_t targetStride = -1) {
    if (targetStride < 0) targetStride = columns;
    constexpr std::int64_t tile = 16;
    for (std::int64_t r0 = 0; r0 < rows; r0 += tile) {
        const std::int64_t r1 = std::min(rows, r0 + tile);
        for (std::int64_t c0 = 0; c0 < columns; c0 += tile) {
            const std::int64_t c1 = std::min(columns, c0 + tile);
            if constexpr (sizeof(T) == sizeof(float) && std::is_trivially_copyable_v<T>) {
                // Any four-byte elements: the tile only moves their bits.
                if (r1 - r0 == tile && c1 - c0 == tile) {
                    transposeTile16(reinterpret_cast<const float*>(source + r0 + c0 * sourceStride), sourceStride,
                                    reinterpret_cast<float*>(target + r0 * targetStride + c0), targetStride);
                    continue;
                }
            }
            for (std::int64_t r = r0; r < r1; ++r) {
                for (std::int64_t c = c0; c < c1; ++c) target[r * targetStride + c] = source[r + c * sourceStride];
            }
        }
    }
}

template <class A, class B, class R, class F>
void broadcastBinary(const Tensor& a, const Tensor& b, Tensor& out, F f) {
    const A* pa = a.as<const A>();
    const B* pb = b.as<const B>();
    R* po = out.as<R>();
    const std::int64_t countA = a.count();
    const std::int64_t countB = b.count();
    const std::int64_t count = out.count();
    if (countA == count && countB == count && a.shape == b.shape) {
        for (std::int64_t i = 0; i < count; ++i) po[i] = f(pa[i], pb[i]);
        return;
    }
    if (countB == 1 && countA == count) {
        const B value = pb[0];
        for (std::int64_t i = 0; i < count; ++i) po[i] = f(pa[i], value);
        return;
    }
    if (countA == 1 && countB == count) {
        const A value = pa[0];
        for (std::int64_t i = 0; i < count; ++i) po[i] = f(value, pb[i]);
        return;
    }
    const Dims* shapes[2] = {&a.shape, &b.shape};
    BroadcastWalk walk(out.shape, shapes, 2);
    walk.forEachRun([&](std::int64_t o, const std::int64_t* offsets, std::int64_t length, const std::int64_t* strides) {
        const A* ra = pa + offsets[0];
        const B* rb = pb + offsets[1];
        R* ro = po + o;
        if (strides[0] == 1 && strides[1] == 1) {
            for (std::int64_t i = 0; i < length; ++i) ro[i] = f(ra[i], rb[i]);
        } else if (strides[0] == 1) {
            const B value = rb[0];
            for (std::int64_t i = 0; i < length; ++i) ro[i] = f(ra[i], value);
        } else if (strides[1] == 1) {
            const A value = ra[0];
            for (std::int64_t i = 0; i < length; ++i) ro[i] = f(value, rb[i]);
        } else {
            const R value = f(ra[0], rb[0]);
            for (std::int64_t i = 0; i < length; ++i) ro[i] = value;
        }
    });
}

// Copies `input` broadcast to `out`'s shape, element by element of `size` bytes.
void broadcastCopy(const Tensor& input, Tensor& out);

// Rows [begin, end) along axis `axis` of an output of rank `outRank` (all its axes before `axis` of
// size 1), seen in `whole`, an input broadcast to that output: the whole input where it is broadcast
// along the axis (or lacks it), otherwise its slice.
Tensor broadcastSlice(const Tensor& whole, int outRank, int axis, std::int64_t begin, std::int64_t end);

// Runs body(inputs' slices..., output's slice) over slices of `out` along its first axis longer than 1,
// spread over the threads when `out` holds at least two grains of values (otherwise body(inputs...,
// out) once, on the caller). For kernels of broadcasting inputs whose every output element depends on
// its own position alone, so results do not depend on the slices.
template <class Body, class... Inputs>
void parallelSlices(ThreadPool* pool, std::int64_t grain, Tensor& out, Body body, const Inputs&... inputs) {
    const int rank = out.shape.rank;
    int axis = 0;
    while (axis < rank && out.shape[axis] == 1) ++axis;
    const std::int64_t count = out.count();
    if (pool == nullptr || pool->size() == 1 || axis == rank || count < 2 * grain) {
        body(inputs..., out);
        return;
    }
    const std::int64_t extent = out.shape[axis];
    const std::int64_t rowGrain = std::max<std::int64_t>(1, grain / (count / extent));
    parallelRanges(pool, extent, rowGrain, [&](std::int64_t begin, std::int64_t end) {
        Tensor part = broadcastSlice(out, rank, axis, begin, end);
        body(broadcastSlice(inputs, rank, axis, begin, end)..., part);
    });
}

// Calls f(T{}) with T the C++ type of a numeric element type (float, std::int64_t, std::int32_t);
// throws KernelFailure for Float16 and Bool.
template <class F>
decltype(auto) dispatchNumeric(ElementType type, const char* what, F f) {
    switch (type) {
        case ElementType::float32: return f(float{});
        case ElementType::int64: return f(std::int64_t{});
        case ElementType::int32: return f(std::int32_t{});
        default: break;
    }
    throw KernelFailure(std::string(what) + " must be Float32, Int64 or Int32, got " + std::string(elementTypeName(type)));
}

// Calls f(T{}) with an unsigned integer type of the element's size, for kernels that only move data.
template <class F>
decltype(auto) dispatchBySize(ElementType type, F f) {
    switch (elementSize(type)) {
        case 1: return f(std::uint8_t{});
        case 2: return f(std::uint16_t{});
        case 8: return f(std::uint64_t{});
        default: return f(std::uint32_t{});
    }
}

}  // namespace platform::onnxengine
