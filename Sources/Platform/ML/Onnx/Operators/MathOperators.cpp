// Rounding and sign (Floor, Ceil, Round, Sign), Reciprocal, Mod, and the variadic Max and Min with
// broadcasting. torch's floor division on lengths exports to Div, Mod and Sub on integers.
#include "Platform/ML/Onnx/Operators/KernelSupport.hpp"
#include "Platform/ML/Onnx/Operators/OperatorSets.hpp"
#include "Platform/ML/Onnx/Operators/VectorMath.hpp"

#include <cmath>
#include <limits>

namespace platform::onnxengine {
namespace {

enum class Rounding { floor, ceil, round, sign, reciprocal };

class RoundingOperator final : public Operator {
public:
    RoundingOperator(const NodeAttributes&, Rounding kind) : kind_(kind) {}
    bool computesInFloat() const override { return true; }

    void run(KernelContext& context) const override {
        const Tensor& x = context.in(0);
        if (kind_ != Rounding::sign) requireType(x, ElementType::float32, "the input");
        Tensor& out = context.output(0, x.type, x.shape);
        const std::int64_t count = x.count();
        dispatchNumeric(x.type, "the input", [&](auto element) {
            using T = decltype(element);
            const T* source = x.as<const T>();
            T* target = out.as<T>();
            if constexpr (std::is_floating_point_v<T>) {
                switch (kind_) {
                    case Rounding::floor: for (std::int64_t i = 0; i < count; ++i) target[i] = std::floor(source[i]); break;
                    case Rounding::ceil: for (std::int64_t i = 0; i < count; ++i) target[i] = std::ceil(source[i]); break;
                    // Halves go to the even neighbour, as the default floating-point rounding does.
                    case Rounding::round: for (std::int64_t i = 0; i < count; ++i) target[i] = std::nearbyint(source[i]); break;
                    case Rounding::reciprocal: for (std::int64_t i = 0; i < count; ++i) target[i] = 1.0f / source[i]; break;
                    case Rounding::sign:
                        for (std::int64_t i = 0; i < count; ++i) {
                            const T v = source[i];
                            target[i] = v > 0 ? T(1) : v < 0 ? T(-1) : v;  // 0 and NaN stay as they are
                        }
                        break;
                }
            } else {
                for (std::int64_t i = 0; i < count; ++i) target[i] = T(source[i] > 0) - T(source[i] < 0);
            }
        });
    }

private:
    Rounding kind_;
};

// Mod: with fmod = 0 the remainder takes the divisor's sign (as Python's %), with fmod = 1 the
// dividend's (as C's fmod).
class ModOperator final : public Operator {
public:
    explicit ModOperator(const NodeAttributes& attributes) : fmod_(attributes.getInt("fmod", 0) != 0) {}
    bool computesInFloat() const override { return true; }

    void run(KernelContext& context) const override {
        const Tensor& a = context.in(0);
        const Tensor& b = context.in(1);
        requireSameType(a, b, "both operands");
        Tensor& out = context.output(0, a.type, broadcastShapes(a.shape, b.shape));
        if (out.count() == 0) return;
        const bool truncated = fmod_;
        dispatchNumeric(a.type, "the operands", [&](auto element) {
            using T = decltype(element);
            if constexpr (std::is_integral_v<T>) {
                const T* divisors = b.as<const T>();
                const std::int64_t divisorCount = b.count();
                for (std::int64_t i = 0; i < divisorCount; ++i) {
                    if (divisors[i] == 0) throw KernelFailure("integer modulo by zero");
                }
                broadcastBinary<T, T, T>(a, b, out, [truncated](T x, T y) {
                    if (y == -1) return T(0);  // also keeps the smallest value from overflowing
                    T r = static_cast<T>(x % y);
                    if (!truncated && r != 0 && ((r < 0) != (y < 0))) r = static_cast<T>(r + y);
                    return r;
                });
            } else {
                broadcastBinary<T, T, T>(a, b, out, [truncated](T x, T y) {
                    T r = std::fmod(x, y);
                    if (!truncated && r != 0 && ((r < 0) != (y < 0))) r += y;
                    return r;
                });
            }
        });
    }

private:
    bool fmod_;
};

// Max and Min of any number of inputs, broadcast together; a NaN wins, as in NumPy's maximum.
// The larger (or smaller) of two values, NaN when either is NaN.
template <bool Maximum, class T>
[[gnu::always_inline]] inline T extremumOf(T x, T y) {
    const T chosen = Maximum ? (y > x ? y : x) : (y < x ? y : x);
    if constexpr (std::is_floating_point_v<T>) {
        return x != x || y != y ? std::numeric_limits<T>::quiet_NaN() : chosen;
    } else {
        return chosen;
    }
}

// out[i] = extremum(a[i * aStride], b[i * bStride]) with strides of 0 or 1: written without branches,
// so each loop is a few vector compares and blends.
template <bool Maximum>
[[gnu::always_inline]] inline void floatExtremumRun(const float* a, std::int64_t aStride, const float* b, std::int64_t bStride,
                                                    float* out, std::int64_t count) {
    if (aStride == 1 && bStride == 1) {
        for (std::int64_t i = 0; i < count; ++i) out[i] = extremumOf<Maximum>(a[i], b[i]);
    } else if (aStride == 1) {
        const float y = b[0];
        for (std::int64_t i = 0; i < count; ++i) out[i] = extremumOf<Maximum>(a[i], y);
    } else {
        const float x = a[0];
        for (std::int64_t i = 0; i < count; ++i) out[i] = extremumOf<Maximum>(x, b[i]);
    }
}

QUILLO_VECTOR_CLONES void floatExtremum(bool maximum, const float* a, std::int64_t aStride, const float* b, std::int64_t bStride,
                                        float* out, std::int64_t count) {
    if (maximum) floatExtremumRun<true>(a, aStride, b, bStride, out, count);
    else floatExtremumRun<false>(a, aStride, b, bStride, out, count);
}

class ExtremumOperator final : public Operator {
public:
    ExtremumOperator(const NodeAttributes&, bool maximum) : maximum_(maximum) {}
    bool computesInFloat() const override { return true; }

    void run(KernelContext& context) const override {
        const int count = context.inputCount();
        if (count == 0) throw KernelFailure("needs at least one input");
        const Tensor& first = context.in(0);
        Dims shape = first.shape;
        for (int index = 1; index < count; ++index) {
            requireSameType(context.in(index), first, "all inputs");
            shape = broadcastShapes(shape, context.in(index).shape);
        }
        Tensor& out = context.output(0, first.type, shape);
        if (out.count() == 0) return;
        const bool maximum = maximum_;
        // Float32 operands of the output's shape or of one value (a maxout pair, a length clamped to a
        // floor): one pass per input, spread over the threads when large, the first input read in place.
        const Tensor* accumulated = &first;
        int index = 1;
        if (first.type == ElementType::float32 && (first.shape == shape || first.count() == 1)) {
            const std::int64_t total = out.count();
            for (; index < count; ++index) {
                const Tensor& next = context.in(index);
                if (next.shape != shape && next.count() != 1) break;
                const Tensor& a = *accumulated;
                const std::int64_t aStride = a.count() == total ? 1 : 0, bStride = next.count() == total ? 1 : 0;
                if (aStride == 0 && bStride == 0) break;  // both single values under a larger shape: the general path
                float* target = out.as<float>();
                parallelRanges(context.pool(), total, extremumGrain, [&](std::int64_t begin, std::int64_t end) {
                    floatExtremum(maximum, a.as<const float>() + begin * aStride, aStride, next.as<const float>() + begin * bStride,
                                  bStride, target + begin, end - begin);
                });
                accumulated = &out;
            }
            if (index == count && accumulated == &out) return;
        }
        if (accumulated != &out) broadcastCopy(*accumulated, out);
        dispatchNumeric(first.type, "the inputs", [&](auto element) {
            using T = decltype(element);
            for (int rest = index; rest < count; ++rest) {
                if (maximum) broadcastBinary<T, T, T>(out, context.in(rest), out, [](T x, T y) { return extremumOf<true>(x, y); });
                else broadcastBinary<T, T, T>(out, context.in(rest), out, [](T x, T y) { return extremumOf<false>(x, y); });
            }
        });
    }

private:
    // Values below which a pass runs on the calling thread alone.
    static constexpr std::int64_t extremumGrain = 32768;
    bool maximum_;
};

template <class Op, class Kind>
OperatorFactory mathFactory(Kind kind) {
    return [kind](const NodeAttributes& attributes) -> std::unique_ptr<Operator> { return std::make_unique<Op>(attributes, kind); };
}

}  // namespace

void addMathOperators(OperatorTable& table) {
    table.add("Floor", mathFactory<RoundingOperator>(Rounding::floor));
    table.add("Ceil", mathFactory<RoundingOperator>(Rounding::ceil));
    table.add("Round", mathFactory<RoundingOperator>(Rounding::round));
    table.add("Sign", mathFactory<RoundingOperator>(Rounding::sign));
    table.add("Reciprocal", mathFactory<RoundingOperator>(Rounding::reciprocal));
    table.add("Mod", factoryOf<ModOperator>());
    table.add("Max", mathFactory<ExtremumOperator>(true));
    table.add("Min", mathFactory<ExtremumOperator>(false));
}

}  // namespace platform::onnxengine
