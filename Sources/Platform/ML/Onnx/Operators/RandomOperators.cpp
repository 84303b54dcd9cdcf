// RandomNormal, RandomNormalLike, RandomUniform and RandomUniformLike: the noise that synthesis graphs
// draw in the graph (a flow's prior sampled around its mean, a sine source's phases). Each node has its
// own generator, made when the model loads: from the node's seed when it has one, so that a model
// loaded anew draws the same sequence, else from the system's entropy. Every prediction draws the next
// values of the sequence (calls under a lock, so concurrent predictions each get values of their own).
// The generator is the standard's 32-bit Mersenne Twister, whose sequence the standard fixes; uniform
// values take 24 of its bits, normal ones pair uniform values by Box and Muller's transform in double
// precision, so a seed gives the same draws with any standard library.
#include "Platform/ML/Onnx/Operators/KernelSupport.hpp"
#include "Platform/ML/Onnx/Operators/OperatorSets.hpp"

#include "Platform/ML/Float16.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <random>

namespace platform::onnxengine {
namespace {

enum class Distribution { normal, uniform };

class RandomOperator final : public Operator {
public:
    RandomOperator(const NodeAttributes& attributes, Distribution distribution, bool like)
        : distribution_(distribution), like_(like) {
        if (distribution == Distribution::normal) {
            first_ = attributes.getFloat("mean", 0.0f);
            second_ = attributes.getFloat("scale", 1.0f);
        } else {
            first_ = attributes.getFloat("low", 0.0f);
            second_ = attributes.getFloat("high", 1.0f);
            if (!(second_ >= first_)) throw KernelFailure("high must not be below low");
        }
        if (attributes.has("dtype")) {
            const auto code = static_cast<std::int32_t>(attributes.getInt("dtype", 1));
            const auto type = elementTypeFromOnnx(code);
            if (!type || (*type != ElementType::float32 && *type != ElementType::float16)) {
                throw KernelFailure("random values of type " + onnxTypeCodeName(code) + " are not supported (Float32 or Float16)");
            }
            type_ = *type;
            typeGiven_ = true;
        }
        if (!like) {
            const auto shape = attributes.getInts("shape");
            if (!attributes.has("shape")) throw KernelFailure("the attribute shape is required");
            if (shape.size() > static_cast<std::size_t>(Dims::maxRank)) throw KernelFailure("the shape has more than 8 dimensions");
            shape_ = Dims::of(shape.data(), static_cast<int>(shape.size()));
            shape_.count();  // refuses a negative size or more elements than the engine allows, naming the shape
        }
        if (attributes.has("seed")) {
            // The seed is a float in the file; its value (not its bits) seeds the generator.
            generator_.seed(static_cast<std::uint32_t>(static_cast<std::int64_t>(attributes.getFloat("seed", 0.0f))));
        } else {
            std::random_device entropy;
            generator_.seed(entropy());
        }
    }
    // Never evaluated at load: each prediction draws values of its own.
    bool foldable() const override { return false; }

    void run(KernelContext& context) const override {
        Dims shape = shape_;
        ElementType type = type_;
        if (like_) {
            const Tensor& x = context.in(0);
            shape = x.shape;
            if (!typeGiven_) {
                if (x.type != ElementType::float32 && x.type != ElementType::float16) {
                    throw KernelFailure("the input is " + std::string(elementTypeName(x.type)) +
                                        ": random values need a floating-point type (give dtype)");
                }
                type = x.type;
            }
        } else {
            // Its size comes from the file: held to what a prediction may produce, as a filled constant.
        }
        Tensor& out = context.output(0, type, shape);
        const std::int64_t count = out.count();
        std::lock_guard lock(mutex_);
        if (type == ElementType::float32) {
            fill(out.as<float>(), count);
            return;
        }
        std::uint16_t* target = out.as<std::uint16_t>();
        float values[256];
        for (std::int64_t begin = 0; begin < count; begin += 256) {
            const std::int64_t length = std::min<std::int64_t>(256, count - begin);
            fill(values, length);
            Float16::fromFloats(values, target + begin, static_cast<std::size_t>(length));
        }
    }

private:
    // A uniform value in [0, 1) from the top 24 bits of one draw.
    double unit() const { return static_cast<double>(generator_() >> 8) * (1.0 / 16777216.0); }

    void fill(float* target, std::int64_t count) const {
        if (distribution_ == Distribution::uniform) {
            const double low = first_, width = static_cast<double>(second_) - first_;
            for (std::int64_t i = 0; i < count; ++i) {
                // Rounding to Float32 could reach high itself: the values stay below it.
                auto value = static_cast<float>(low + width * unit());
                if (value >= second_ && second_ > first_) value = std::nextafter(second_, first_);
                target[i] = value;
            }
            return;
        }
        constexpr double twoPi = 6.283185307179586476925286766559;
        for (std::int64_t i = 0; i < count; i += 2) {
            const double radius = std::sqrt(-2.0 * std::log(1.0 - unit()));  // 1 - u is in (0, 1]
            const double angle = twoPi * unit();
            target[i] = static_cast<float>(first_ + second_ * radius * std::cos(angle));
            if (i + 1 < count) target[i + 1] = static_cast<float>(first_ + second_ * radius * std::sin(angle));
        }
    }

    Distribution distribution_;
    bool like_;
    float first_ = 0.0f;   // mean, or low
    float second_ = 1.0f;  // scale, or high
    ElementType type_ = ElementType::float32;
    bool typeGiven_ = false;
    Dims shape_;
    mutable std::mutex mutex_;
    mutable std::mt19937 generator_;
};

OperatorFactory randomFactory(Distribution distribution, bool like) {
    return [distribution, like](const NodeAttributes& attributes) -> std::unique_ptr<Operator> {
        return std::make_unique<RandomOperator>(attributes, distribution, like);
    };
}

}  // namespace

void addRandomOperators(OperatorTable& table) {
    table.add("RandomNormal", randomFactory(Distribution::normal, false));
    table.add("RandomNormalLike", randomFactory(Distribution::normal, true));
    table.add("RandomUniform", randomFactory(Distribution::uniform, false));
    table.add("RandomUniformLike", randomFactory(Distribution::uniform, true));
}

}  // namespace platform::onnxengine
