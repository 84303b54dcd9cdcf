// Elementwise operators: arithmetic with broadcasting, comparisons, logic, activations, the
// trigonometric functions of time embeddings, rotary angles and phases (Sin, Cos, Atan), IsNaN, IsInf,
// Cast, CastLike, Clip, Where. Each kernel is one plain loop the compiler can vectorise; the
// transcendental activations use the branch-free functions of VectorMath, and large tensors are spread
// over the engine's threads.
#include "Platform/ML/Onnx/Operators/KernelSupport.hpp"
#include "Platform/ML/Onnx/Operators/OperatorSets.hpp"
#include "Platform/ML/Onnx/Operators/VectorMath.hpp"
#include "Platform/ML/Onnx/ThreadPool.hpp"

#include "Platform/ML/Float16.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace platform::onnxengine {
namespace {

// Elementwise work below this many elements stays on one thread.
constexpr std::int64_t elementGrain = 32768;

// Implements elementwise operators as Operator subclasses, each made by a factory that
// addElementwiseOperators registers under its operator name. Binary arithmetic and comparisons
// broadcast their operands to one output shape. Float32 arithmetic runs through floatArithmetic:
// parallelRanges spreads it over the pool for large operands that are whole or a single value, and
// otherwise it runs per broadcast run under parallelSlices. Other types use broadcastBinary.
// Float32 unary kinds call VectorMath array functions over ranges. Cast and CastLike share
// castTensor, and Where selects per run of a BroadcastWalk.
enum class Arithmetic { add, sub, mul, div, pow };

// out[i] = a[i] op b[i], or with a single b (`bStride` 0) or a single a (`aStride` 0): one pass the
// compiler vectorises for each width, for the large Float32 operands that are spread over the threads.
QUILLO_VECTOR_CLONES void floatArithmetic(Arithmetic kind, const float* a, std::int64_t aStride, const float* b,
                                          std::int64_t bStride, float* out, std::int64_t count) {
    // Both operands step together here. The bStride 0 branch holds b fixed, and every other stride
    // pair falls to the last branch, which holds a fixed.
    if (aStride == 1 && bStride == 1) {
        switch (kind) {
            case Arithmetic::add: for (std::int64_t i = 0; i < count; ++i) out[i] = a[i] + b[i]; break;
            case Arithmetic::sub: for (std::int64_t i = 0; i < count; ++i) out[i] = a[i] - b[i]; break;
            case Arithmetic::mul: for (std::int64_t i = 0; i < count; ++i) out[i] = a[i] * b[i]; break;
            case Arithmetic::div: for (std::int64_t i = 0; i < count; ++i) out[i] = a[i] / b[i]; break;
            case Arithmetic::pow: break;
        }
        return;
    }
    if (bStride == 0) {
        const float y = b[0];
        switch (kind) {
            case Arithmetic::add: for (std::int64_t i = 0; i < count; ++i) out[i] = a[i] + y; break;
            case Arithmetic::sub: for (std::int64_t i = 0; i < count; ++i) out[i] = a[i] - y; break;
            case Arithmetic::mul: for (std::int64_t i = 0; i < count; ++i) out[i] = a[i] * y; break;
            case Arithmetic::div: for (std::int64_t i = 0; i < count; ++i) out[i] = a[i] / y; break;
            case Arithmetic::pow: break;
        }
        return;
    }
    const float x = a[0];
    switch (kind) {
        case Arithmetic::add: for (std::int64_t i = 0; i < count; ++i) out[i] = x + b[i]; break;
        case Arithmetic::sub: for (std::int64_t i = 0; i < count; ++i) out[i] = x - b[i]; break;
        case Arithmetic::mul: for (std::int64_t i = 0; i < count; ++i) out[i] = x * b[i]; break;
        case Arithmetic::div: for (std::int64_t i = 0; i < count; ++i) out[i] = x / b[i]; break;
        case Arithmetic::pow: break;
    }
}

class ArithmeticOperator final : public Operator {
public:
    ArithmeticOperator(const NodeAttributes&, Arithmetic kind) : kind_(kind) {}
    bool computesInFloat() const override { return true; }
    // Reports that either operand may share storage with the output and that no other index may.
    bool mayWriteOver(int input) const override { return input == 0 || input == 1; }

    void run(KernelContext& context) const override {
        const Tensor& a = context.in(0);
        const Tensor& b = context.in(1);
        const Dims shape = broadcastShapes(a.shape, b.shape);
        // Pow's exponent may be any numeric type while its base must pass requireFloat. The output
        // is therefore made Float32 without requireSameType.
        if (kind_ == Arithmetic::pow) {
            requireFloat(a, "the base");
            Tensor& out = context.output(0, ElementType::float32, shape);
            parallelSlices(context.pool(), elementGrain, out, [](const Tensor& x, const Tensor& e, Tensor& y) { runPow(x, e, y); }, a, b);
            return;
        }
        requireSameType(a, b, "both operands");
        Tensor& out = context.output(0, a.type, shape);
        const std::int64_t count = out.count();
        // The fast path needs at least 2 × elementGrain elements. A [1024, 128] Float32 tensor
        // plus a one-element b qualifies, with bStride 0 so every range reads pb[0].
        if (a.type == ElementType::float32 && count >= 2 * elementGrain) {
            // Large operands of one shape, or one of them a single value: spread over the threads.
            const bool same = a.shape == b.shape;
            // a.count() == count keeps out the case where a itself would be broadcast, which this
            // path cannot walk.
            const bool singleB = b.count() == 1 && a.count() == count;
            const bool singleA = a.count() == 1 && b.count() == count;
            if (same || singleA || singleB) {
                const float* pa = a.as<const float>();
                const float* pb = b.as<const float>();
                float* po = out.as<float>();
                // When the shapes match, both strides stay 1 even if the tensors hold one element
                // each.
                const std::int64_t aStride = singleA && !same ? 0 : 1;
                const std::int64_t bStride = singleB && !same ? 0 : 1;
                parallelRanges(context.pool(), count, elementGrain, [&](std::int64_t begin, std::int64_t end) {
                    floatArithmetic(kind_, pa + begin * aStride, aStride, pb + begin * bStride, bStride, po + begin, end - begin);
                });
                return;
            }
        }
        // Mixed shapes and non-Float32 types go through runBroadcast on the slices parallelSlices
        // hands out.
        parallelSlices(context.pool(), elementGrain, out, [&](const Tensor& x, const Tensor& y, Tensor& z) { runBroadcast(x, y, z); }, a, b);
    }

private:
    void runBroadcast(const Tensor& a, const Tensor& b, Tensor& out) const {
        if (a.type == ElementType::float32) {
            // Float32 runs through the vector builds of floatArithmetic (the statistics' x - mean and
            // the excitation's y * s, rows against one value each): the same arithmetic, element by element.
            const float* pa = a.as<const float>();
            const float* pb = b.as<const float>();
            float* po = out.as<float>();
            const Dims* shapes[2] = {&a.shape, &b.shape};
            BroadcastWalk walk(out.shape, shapes, 2);
            walk.forEachRun([&](std::int64_t o, const std::int64_t* offsets, std::int64_t length, const std::int64_t* strides) {
                // A run where neither operand moves has a single result, which is computed once
                // and repeated length times.
                if (strides[0] == 0 && strides[1] == 0) {
                    float value = 0.0f;
                    floatArithmetic(kind_, pa + offsets[0], 1, pb + offsets[1], 1, &value, 1);
                    std::fill_n(po + o, length, value);
                } else {
                    floatArithmetic(kind_, pa + offsets[0], strides[0], pb + offsets[1], strides[1], po + o, length);
                }
            });
            return;
        }
        dispatchNumeric(a.type, "the operands", [&](auto element) {
            using T = decltype(element);
            switch (kind_) {
                case Arithmetic::add: broadcastBinary<T, T, T>(a, b, out, [](T x, T y) { return T(x + y); }); break;
                case Arithmetic::sub: broadcastBinary<T, T, T>(a, b, out, [](T x, T y) { return T(x - y); }); break;
                case Arithmetic::mul: broadcastBinary<T, T, T>(a, b, out, [](T x, T y) { return T(x * y); }); break;
                case Arithmetic::div:
                    // Every divisor in b is checked before anything is written, so an integer zero
                    // fails the whole operator rather than leaving partial output.
                    if constexpr (std::is_integral_v<T>) {
                        const T* divisors = b.as<const T>();
                        for (std::int64_t i = 0; i < b.count(); ++i) {
                            if (divisors[i] == 0) throw KernelFailure("integer division by zero");
                        }
                    }
                    broadcastBinary<T, T, T>(a, b, out, [](T x, T y) { return T(x / y); });
                    break;
                case Arithmetic::pow: break;
            }
        });
    }

    static void runPow(const Tensor& a, const Tensor& b, Tensor& out) {
        if (b.type == ElementType::float32) {
            if (b.count() == 1) {
                const float exponent = b.as<const float>()[0];
                const float* x = a.as<const float>();
                float* y = out.as<float>();
                const std::int64_t count = out.count();
                // An exponent of 2 becomes x * x through the multiply loop. a.count() == count
                // makes sure x spans the output, since that loop does no broadcasting.
                if (exponent == 2.0f && a.count() == count) {
                    floatArithmetic(Arithmetic::mul, x, 1, x, 1, y, count);
                    return;
                }
                // An exponent of 0.5 becomes std::sqrt, and other single exponents use std::pow
                // with broadcasting.
                if (exponent == 0.5f) {
                    for (std::int64_t i = 0; i < count; ++i) y[i] = std::sqrt(x[i]);
                    return;
                }
            }
            broadcastBinary<float, float, float>(a, b, out, [](float x, float e) { return std::pow(x, e); });
            return;
        }
        dispatchNumeric(b.type, "the exponent", [&](auto element) {
            using E = decltype(element);
            // Integer exponents are converted to float before std::pow, so the result stays
            // Float32.
            broadcastBinary<float, E, float>(a, b, out, [](float x, E e) { return static_cast<float>(std::pow(x, static_cast<float>(e))); });
        });
    }

    Arithmetic kind_;
};

enum class Comparison { equal, less, greater, greaterOrEqual, lessOrEqual };

class ComparisonOperator final : public Operator {
public:
    ComparisonOperator(const NodeAttributes&, Comparison kind) : kind_(kind) {}
    bool computesInFloat() const override { return true; }

    void run(KernelContext& context) const override {
        const Tensor& a = context.in(0);
        const Tensor& b = context.in(1);
        requireSameType(a, b, "both operands");
        Tensor& out = context.output(0, ElementType::boolean, broadcastShapes(a.shape, b.shape));
        // Bool values are stored as bytes, and only equality has a meaning for them; any other
        // comparison throws.
        if (a.type == ElementType::boolean) {
            if (kind_ != Comparison::equal) throw KernelFailure("Bool operands can only be compared for equality");
            broadcastBinary<std::uint8_t, std::uint8_t, std::uint8_t>(a, b, out, [](std::uint8_t x, std::uint8_t y) {
                return std::uint8_t(x == y);
            });
            return;
        }
        dispatchNumeric(a.type, "the operands", [&](auto element) {
            using T = decltype(element);
            using U = std::uint8_t;
            switch (kind_) {
                // Each comparison writes a byte of 0 or 1, which is the engine's Bool layout.
                case Comparison::equal: broadcastBinary<T, T, U>(a, b, out, [](T x, T y) { return U(x == y); }); break;
                case Comparison::less: broadcastBinary<T, T, U>(a, b, out, [](T x, T y) { return U(x < y); }); break;
                case Comparison::greater: broadcastBinary<T, T, U>(a, b, out, [](T x, T y) { return U(x > y); }); break;
                case Comparison::greaterOrEqual: broadcastBinary<T, T, U>(a, b, out, [](T x, T y) { return U(x >= y); }); break;
                case Comparison::lessOrEqual: broadcastBinary<T, T, U>(a, b, out, [](T x, T y) { return U(x <= y); }); break;
            }
        });
    }

private:
    Comparison kind_;
};

class AndOperator final : public Operator {
public:
    explicit AndOperator(const NodeAttributes&) {}
    void run(KernelContext& context) const override {
        const Tensor& a = context.in(0);
        const Tensor& b = context.in(1);
        requireType(a, ElementType::boolean, "the first operand");
        requireType(b, ElementType::boolean, "the second operand");
        Tensor& out = context.output(0, ElementType::boolean, broadcastShapes(a.shape, b.shape));
        broadcastBinary<std::uint8_t, std::uint8_t, std::uint8_t>(a, b, out, [](std::uint8_t x, std::uint8_t y) {
            // Both operands are Bool bytes, so a bitwise and gives the logical and.
            return std::uint8_t(x & y);
        });
    }
};

class NotOperator final : public Operator {
public:
    explicit NotOperator(const NodeAttributes&) {}
    void run(KernelContext& context) const override {
        const Tensor& x = context.in(0);
        requireType(x, ElementType::boolean, "the input");
        Tensor& out = context.output(0, ElementType::boolean, x.shape);
        const std::uint8_t* source = x.as<const std::uint8_t>();
        std::uint8_t* target = out.as<std::uint8_t>();
        // XOR with 1 flips the low bit, so a byte 0 becomes 1 and 1 becomes 0.
        for (std::int64_t i = 0; i < x.count(); ++i) target[i] = source[i] ^ 1u;
    }
};

enum class Unary { sqrt, exp, log, sigmoid, tanh, erf, relu, neg, abs, swish, sin, cos, atan };

class UnaryOperator final : public Operator {
public:
    // alpha comes from the attribute only for Swish (default 1), and roundsLikeItsNodes_ is set
    // only for a Swish whose node was fused.
    UnaryOperator(const NodeAttributes& attributes, Unary kind)
        : kind_(kind), alpha_(kind == Unary::swish ? attributes.getFloat("alpha", 1.0f) : 1.0f),
          roundsLikeItsNodes_(kind == Unary::swish && attributes.node.fused) {}
    bool computesInFloat() const override { return true; }
    bool mayWriteOver(int input) const override { return input == 0; }

    void run(KernelContext& context) const override {
        const Tensor& x = context.in(0);
        Tensor& out = context.output(0, x.type, x.shape);
        const std::int64_t count = x.count();
        if (x.type != ElementType::float32) {
            // Neg, Abs and Relu accept any numeric type; every other kind must pass requireFloat.
            if (kind_ != Unary::neg && kind_ != Unary::abs && kind_ != Unary::relu) requireFloat(x, "the input");
            dispatchNumeric(x.type, "the input", [&](auto element) {
                using T = decltype(element);
                const T* source = x.as<const T>();
                T* target = out.as<T>();
                for (std::int64_t i = 0; i < count; ++i) {
                    const T v = source[i];
                    // Neg and Abs pick their own expressions, and the last branch clamps negatives
                    // to zero as Relu does.
                    target[i] = kind_ == Unary::neg ? T(-v) : kind_ == Unary::abs ? T(v < 0 ? -v : v) : T(v < 0 ? 0 : v);
                }
            });
            return;
        }
        const float* source = x.as<const float>();
        float* target = out.as<float>();
        // A Swish that graph fusion made of Sigmoid and Mul, on Float16 values: the sigmoid rounded to
        // Float16 as the Sigmoid node's result was, then the product (rounded by the engine after).
        const bool halfSigmoid = roundsLikeItsNodes_ && context.value(context.step().inputs[0]).type == ElementType::float16;
        parallelRanges(context.pool(), count, elementGrain, [&](std::int64_t begin, std::int64_t end) {
            if (halfSigmoid) {
                sigmoidInHalfTimes(source + begin, target + begin, end - begin);
            } else {
                runFloat(source + begin, target + begin, end - begin);
            }
        });
    }

private:
    static void sigmoidInHalfTimes(const float* source, float* target, std::int64_t count) {
        // Works in chunks of 256 so the Float16 copy fits a stack buffer; a count of 600 runs as
        // 256, 256 and 88.
        constexpr std::int64_t stretch = 256;
        std::uint16_t half[stretch];
        for (std::int64_t start = 0; start < count; start += stretch) {
            const std::int64_t n = std::min(stretch, count - start);
            vectormath::sigmoidArray(source + start, target + start, n);
            // The sigmoid is rounded through Float16 and back in place, so the product uses the
            // rounded value.
            Float16::fromFloats(target + start, half, static_cast<std::size_t>(n));
            Float16::toFloats(half, target + start, static_cast<std::size_t>(n));
            for (std::int64_t i = start; i < start + n; ++i) target[i] = source[i] * target[i];
        }
    }

    void runFloat(const float* source, float* target, std::int64_t count) const {
        switch (kind_) {
            case Unary::sqrt: for (std::int64_t i = 0; i < count; ++i) target[i] = std::sqrt(source[i]); break;
            case Unary::exp: vectormath::expArray(source, target, count); break;
            case Unary::log: for (std::int64_t i = 0; i < count; ++i) target[i] = std::log(source[i]); break;
            case Unary::sigmoid: vectormath::sigmoidArray(source, target, count); break;
            case Unary::tanh: vectormath::tanhArray(source, target, count); break;
            case Unary::erf: vectormath::erfArray(source, target, count); break;
            case Unary::relu: vectormath::reluArray(source, target, count); break;
            case Unary::neg: for (std::int64_t i = 0; i < count; ++i) target[i] = -source[i]; break;
            case Unary::abs: for (std::int64_t i = 0; i < count; ++i) target[i] = std::fabs(source[i]); break;
            case Unary::sin: for (std::int64_t i = 0; i < count; ++i) target[i] = std::sin(source[i]); break;
            case Unary::cos: for (std::int64_t i = 0; i < count; ++i) target[i] = std::cos(source[i]); break;
            case Unary::atan: for (std::int64_t i = 0; i < count; ++i) target[i] = std::atan(source[i]); break;
            case Unary::swish:
                // An alpha of 1 is plain SiLU and uses the array form; any other alpha calls the
                // scalar sigmoid per element.
                if (alpha_ == 1.0f) {
                    vectormath::siluArray(source, target, count);
                } else {
                    for (std::int64_t i = 0; i < count; ++i) target[i] = source[i] * vectormath::sigmoid(alpha_ * source[i]);
                }
                break;
        }
    }

private:
    Unary kind_;
    float alpha_;
    bool roundsLikeItsNodes_;  // a Swish made of a Sigmoid and a Mul
};

// IsNaN, and IsInf with its choice of signs: a Bool per element of a floating-point input.
class NonFiniteTestOperator final : public Operator {
public:
    // Only IsInf reads detect_negative and detect_positive (each default 1); IsNaN leaves both
    // flags false.
    NonFiniteTestOperator(const NodeAttributes& attributes, bool infinity)
        : infinity_(infinity),
          negative_(infinity && attributes.getInt("detect_negative", 1) != 0),
          positive_(infinity && attributes.getInt("detect_positive", 1) != 0) {}
    bool computesInFloat() const override { return true; }

    void run(KernelContext& context) const override {
        const Tensor& x = context.in(0);
        requireFloat(x, "the input");
        Tensor& out = context.output(0, ElementType::boolean, x.shape);
        const float* source = x.as<const float>();
        std::uint8_t* target = out.as<std::uint8_t>();
        const float inf = std::numeric_limits<float>::infinity();
        for (std::int64_t i = 0; i < x.count(); ++i) {
            const float v = source[i];
            // IsNaN uses v != v, which holds only for NaN. IsInf matches exactly negative or
            // positive infinity as its flags allow.
            target[i] = infinity_ ? std::uint8_t((negative_ && v == -inf) || (positive_ && v == inf)) : std::uint8_t(v != v);
        }
    }

private:
    bool infinity_;
    bool negative_;
    bool positive_;
};

// Views the input under the same shape: no copy.
class IdentityOperator final : public Operator {
public:
    explicit IdentityOperator(const NodeAttributes&) {}
    // Declares that the output shares the input's storage, and run sets a view over x.data instead
    // of writing.
    bool aliasesInput() const override { return true; }
    void run(KernelContext& context) const override {
        const Tensor& x = context.in(0);
        context.setView(0, x.type, x.shape, x.data);
    }
};

template <class S, class D>
void convertValues(const S* source, D* target, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) {
        // A byte target is treated as Bool: any non-zero source, NaN included, becomes 1.
        if constexpr (std::is_same_v<D, std::uint8_t>) {
            target[i] = source[i] != S(0);
        } else if constexpr (std::is_floating_point_v<S> && std::is_integral_v<D>) {
            // Out-of-range and NaN values have no integer; keep them defined.
            const S value = source[i];
            // NaN fails value == value and becomes 0.
            if (!(value == value)) target[i] = 0;
            else if (value >= static_cast<S>(std::numeric_limits<D>::max())) target[i] = std::numeric_limits<D>::max();
            else if (value <= static_cast<S>(std::numeric_limits<D>::min())) target[i] = std::numeric_limits<D>::min();
            else target[i] = static_cast<D>(value);
        } else {
            target[i] = static_cast<D>(source[i]);
        }
    }
}

// Converts between any two element types of the engine.
void castTensor(const Tensor& x, Tensor& out) {
    const std::int64_t count = x.count();
    // A matching type is a plain byte copy.
    if (x.type == out.type) {
        std::memcpy(out.data, x.data, x.byteSize());
        return;
    }
    if (x.type == ElementType::float16 && out.type == ElementType::float32) {
        Float16::toFloats(x.as<const std::uint16_t>(), out.as<float>(), static_cast<std::size_t>(count));
        return;
    }
    if (out.type == ElementType::float16 && x.type == ElementType::float32) {
        Float16::fromFloats(x.as<const float>(), out.as<std::uint16_t>(), static_cast<std::size_t>(count));
        return;
    }
    // Float16 to an integer or Bool converts each element to a Float32 scalar tensor, then
    // recurses into castTensor for the clamping above.
    if (x.type == ElementType::float16) {  // to an integer or Bool, through Float32
        for (std::int64_t i = 0; i < count; ++i) {
            const float value = Float16::toFloat(x.as<const std::uint16_t>()[i]);
            Tensor one{ElementType::float32, Dims{}, const_cast<float*>(&value)};
            Tensor target{out.type, Dims{}, static_cast<char*>(out.data) + i * elementSize(out.type)};
            castTensor(one, target);
        }
        return;
    }
    // Conversions to Float16 go the other way: each element is cast to a Float32 scalar, then
    // packed.
    if (out.type == ElementType::float16) {
        for (std::int64_t i = 0; i < count; ++i) {
            float value = 0;
            Tensor one{x.type, Dims{}, static_cast<char*>(x.data) + i * elementSize(x.type)};
            Tensor target{ElementType::float32, Dims{}, &value};
            castTensor(one, target);
            out.as<std::uint16_t>()[i] = Float16::fromFloat(value);
        }
        return;
    }
    // Maps Float32, Int64 and Int32 to their C++ types. Every other type is treated as bytes,
    // which is how Bool is stored.
    auto withType = [](ElementType type, auto f) {
        switch (type) {
            case ElementType::float32: return f(float{});
            case ElementType::int64: return f(std::int64_t{});
            case ElementType::int32: return f(std::int32_t{});
            default: return f(std::uint8_t{});
        }
    };
    withType(x.type, [&](auto sourceElement) {
        using S = decltype(sourceElement);
        withType(out.type, [&](auto targetElement) {
            using D = decltype(targetElement);
            convertValues(x.as<const S>(), out.as<D>(), count);
        });
    });
}

class CastOperator final : public Operator {
public:
    explicit CastOperator(const NodeAttributes& attributes) {
        // to is an ONNX type code. Codes the engine cannot hold fail when the operator is built,
        // before any run.
        const auto code = static_cast<std::int32_t>(attributes.getInt("to", 0));
        auto type = elementTypeFromOnnx(code);
        if (!type) throw KernelFailure("casting to " + onnxTypeCodeName(code) + " is not supported");
        to_ = *type;
    }
    void run(KernelContext& context) const override {
        const Tensor& x = context.in(0);
        castTensor(x, context.output(0, to_, x.shape));
    }

private:
    ElementType to_;
};

// Cast to the type of the second input (its values are not read).
class CastLikeOperator final : public Operator {
public:
    explicit CastLikeOperator(const NodeAttributes&) {}
    void run(KernelContext& context) const override {
        // Only input 1's type is read; its data and shape play no part.
        const Tensor& x = context.in(0);
        castTensor(x, context.output(0, context.in(1).type, x.shape));
    }
};

class ClipOperator final : public Operator {
public:
    explicit ClipOperator(const NodeAttributes& attributes)
        : attributeMin_(attributes.getFloat("min", -std::numeric_limits<float>::infinity())),
          attributeMax_(attributes.getFloat("max", std::numeric_limits<float>::infinity())) {}
    bool computesInFloat() const override { return true; }

    void run(KernelContext& context) const override {
        const Tensor& x = context.in(0);
        Tensor& out = context.output(0, x.type, x.shape);
        const Tensor* minimum = context.input(1);
        const Tensor* maximum = context.input(2);
        dispatchNumeric(x.type, "the input", [&](auto element) {
            using T = decltype(element);
            // Integer types start unbounded. Float types take the attributes, which default to
            // ±infinity.
            T low = std::numeric_limits<T>::lowest();
            T high = std::numeric_limits<T>::max();
            if constexpr (std::is_floating_point_v<T>) {
                low = attributeMin_;
                high = attributeMax_;
            }
            // Optional inputs 1 and 2 override the bounds, must match x's type, and only their
            // first element is read.
            if (minimum != nullptr) {
                requireSameType(*minimum, x, "min and the input");
                low = minimum->as<const T>()[0];
            }
            if (maximum != nullptr) {
                requireSameType(*maximum, x, "max and the input");
                high = maximum->as<const T>()[0];
            }
            const T* source = x.as<const T>();
            T* target = out.as<T>();
            for (std::int64_t i = 0; i < x.count(); ++i) {
                // The low bound is applied first, then the high. With low 5 and high 2, an input
                // of 0 becomes 5, then 2.
                const T v = source[i] < low ? low : source[i];
                target[i] = v > high ? high : v;
            }
        });
    }

private:
    float attributeMin_;
    float attributeMax_;
};

class WhereOperator final : public Operator {
public:
    explicit WhereOperator(const NodeAttributes&) {}
    void run(KernelContext& context) const override {
        const Tensor& condition = context.in(0);
        const Tensor& x = context.in(1);
        const Tensor& y = context.in(2);
        requireType(condition, ElementType::boolean, "the condition");
        requireSameType(x, y, "both branches");
        const Dims shape = broadcastShapes(broadcastShapes(condition.shape, x.shape), y.shape);
        Tensor& out = context.output(0, x.type, shape);
        const Dims* shapes[3] = {&condition.shape, &x.shape, &y.shape};
        BroadcastWalk walk(shape, shapes, 3);
        // Dispatch goes by element size alone, since a selection only copies values.
        dispatchBySize(x.type, [&](auto element) {
            using T = decltype(element);
            const std::uint8_t* c = condition.as<const std::uint8_t>();
            const T* px = x.as<const T>();
            const T* py = y.as<const T>();
            T* target = out.as<T>();
            // Runs whose inputs each step by 0 (broadcast) or 1 get a loop with those steps fixed, which
            // the compiler turns into vector selects (both branches read, then one kept); a mask over
            // attention scores was a scalar loop of strided reads.
            auto fixed = [&](auto cs, auto xs, auto ys, std::int64_t o, const std::int64_t* offsets, std::int64_t length) {
                const std::uint8_t* cc = c + offsets[0];
                const T* xx = px + offsets[1];
                const T* yy = py + offsets[2];
                T* t = target + o;
                for (std::int64_t i = 0; i < length; ++i) {
                    const T a = xx[i * xs];
                    const T b = yy[i * ys];
                    t[i] = cc[i * cs] ? a : b;
                }
            };
            using Zero = std::integral_constant<std::int64_t, 0>;
            using One = std::integral_constant<std::int64_t, 1>;
            walk.forEachRun([&](std::int64_t o, const std::int64_t* offsets, std::int64_t length, const std::int64_t* strides) {
                const auto unit = [](std::int64_t step) { return step == 0 || step == 1; };
                if (unit(strides[0]) && unit(strides[1]) && unit(strides[2])) {
                    // Each stride is 0 or 1, so this packs them into 0 to 7. Condition broadcast,
                    // x stepping and y broadcast give 2, which is fixed(Zero, One, Zero); 7 falls
                    // to default.
                    switch (strides[0] * 4 + strides[1] * 2 + strides[2]) {
                        case 0: fixed(Zero{}, Zero{}, Zero{}, o, offsets, length); return;
                        case 1: fixed(Zero{}, Zero{}, One{}, o, offsets, length); return;
                        case 2: fixed(Zero{}, One{}, Zero{}, o, offsets, length); return;
                        case 3: fixed(Zero{}, One{}, One{}, o, offsets, length); return;
                        case 4: fixed(One{}, Zero{}, Zero{}, o, offsets, length); return;
                        case 5: fixed(One{}, Zero{}, One{}, o, offsets, length); return;
                        case 6: fixed(One{}, One{}, Zero{}, o, offsets, length); return;
                        default: fixed(One{}, One{}, One{}, o, offsets, length); return;
                    }
                }
                // Runs with other strides use this general loop, which reads only the chosen
                // branch.
                for (std::int64_t i = 0; i < length; ++i) {
                    target[o + i] = c[offsets[0] + i * strides[0]] ? px[offsets[1] + i * strides[1]]
                                                                  : py[offsets[2] + i * strides[2]];
                }
            });
        });
    }
};

template <class Op, class Kind>
OperatorFactory elementwiseFactory(Kind kind) {
    // The factory captures kind by value and builds a new Op from each node's attributes with it.
    return [kind](const NodeAttributes& attributes) -> std::unique_ptr<Operator> {
        return std::make_unique<Op>(attributes, kind);
    };
}

}  // namespace

void addElementwiseOperators(OperatorTable& table) {
    table.add("Add", elementwiseFactory<ArithmeticOperator>(Arithmetic::add));
    table.add("Sub", elementwiseFactory<ArithmeticOperator>(Arithmetic::sub));
    table.add("Mul", elementwiseFactory<ArithmeticOperator>(Arithmetic::mul));
    table.add("Div", elementwiseFactory<ArithmeticOperator>(Arithmetic::div));
    table.add("Pow", elementwiseFactory<ArithmeticOperator>(Arithmetic::pow));
    table.add("Equal", elementwiseFactory<ComparisonOperator>(Comparison::equal));
    table.add("Less", elementwiseFactory<ComparisonOperator>(Comparison::less));
    table.add("Greater", elementwiseFactory<ComparisonOperator>(Comparison::greater));
    table.add("GreaterOrEqual", elementwiseFactory<ComparisonOperator>(Comparison::greaterOrEqual));
    table.add("LessOrEqual", elementwiseFactory<ComparisonOperator>(Comparison::lessOrEqual));
    table.add("And", factoryOf<AndOperator>());
    table.add("Not", factoryOf<NotOperator>());
    table.add("Sqrt", elementwiseFactory<UnaryOperator>(Unary::sqrt));
    table.add("Exp", elementwiseFactory<UnaryOperator>(Unary::exp));
    table.add("Log", elementwiseFactory<UnaryOperator>(Unary::log));
    table.add("Sigmoid", elementwiseFactory<UnaryOperator>(Unary::sigmoid));
    table.add("Tanh", elementwiseFactory<UnaryOperator>(Unary::tanh));
    table.add("Erf", elementwiseFactory<UnaryOperator>(Unary::erf));
    table.add("Relu", elementwiseFactory<UnaryOperator>(Unary::relu));
    table.add("Neg", elementwiseFactory<UnaryOperator>(Unary::neg));
    table.add("Abs", elementwiseFactory<UnaryOperator>(Unary::abs));
    table.add("Swish", elementwiseFactory<UnaryOperator>(Unary::swish));
    table.add("Sin", elementwiseFactory<UnaryOperator>(Unary::sin));
    table.add("Cos", elementwiseFactory<UnaryOperator>(Unary::cos));
    table.add("Atan", elementwiseFactory<UnaryOperator>(Unary::atan));
    // The same class serves IsNaN (false) and IsInf (true).
    table.add("IsNaN", elementwiseFactory<NonFiniteTestOperator>(false));
    table.add("IsInf", elementwiseFactory<NonFiniteTestOperator>(true));
    table.add("Identity", factoryOf<IdentityOperator>());
    table.add("Cast", factoryOf<CastOperator>());
    table.add("CastLike", factoryOf<CastLikeOperator>());
    table.add("Clip", factoryOf<ClipOperator>());
    table.add("Where", factoryOf<WhereOperator>());
}

}  // namespace platform::onnxengine
