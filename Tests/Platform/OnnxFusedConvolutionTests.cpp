// A first convolution fused with the depthwise convolution of its result computes a few filters at a
// time, as many as suit the thread count, and writes each filter's plane straight into the
// depthwise's even/odd column layout. A plane put in the wrong phase or the wrong column shows as a
// difference from the two convolutions summed in double precision here; a filter whose sums depended
// on the filters it was taken with shows as different bits on one thread and on several.
#include "Platform/ML/Onnx/Fusion.hpp"
#include "Platform/ML/Onnx/Program.hpp"
#include "Platform/ML/Onnx/ThreadPool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using namespace platform::onnxengine;

std::vector<float> fusedRandom(std::size_t count, std::uint32_t seed) {
    std::vector<float> values(count);
    for (float& value : values) {
        seed = seed * 1664525u + 1013904223u;
        value = static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) * 2.0f - 1.0f;
    }
    return values;
}

OwnedTensor fusedTensor(const Dims& shape, const std::vector<float>& values) {
    OwnedTensor owned = OwnedTensor::make(ElementType::float32, shape);
    std::copy(values.begin(), values.end(), owned.tensor.as<float>());
    return owned;
}

// A 3 x 3 convolution of stride 2 and padding 1 of `planes` planes of h x w, each through the filters of
// its group (`perPlane` filters per input plane, `inputs` planes summed per filter), in double precision.
std::vector<double> convolve3x3(const std::vector<double>& x, int inputs, int filters, int h, int w, const std::vector<float>& weights,
                                const std::vector<float>& bias, bool depthwise, int& outH, int& outW) {
    outH = (h + 2 - 3) / 2 + 1;
    outW = (w + 2 - 3) / 2 + 1;
    std::vector<double> y(static_cast<std::size_t>(filters) * outH * outW);
    for (int f = 0; f < filters; ++f) {
        for (int oh = 0; oh < outH; ++oh) {
            for (int ow = 0; ow < outW; ++ow) {
                double sum = bias[f];
                for (int c = 0; c < (depthwise ? 1 : inputs); ++c) {
                    const int plane = depthwise ? f : c;
                    for (int i = 0; i < 3; ++i) {
                        for (int j = 0; j < 3; ++j) {
                            const int ih = oh * 2 - 1 + i, iw = ow * 2 - 1 + j;
                            if (ih < 0 || ih >= h || iw < 0 || iw >= w) continue;
                            sum += x[(static_cast<std::size_t>(plane) * h + ih) * w + iw] * weights[((f * (depthwise ? 1 : inputs) + c) * 3 + i) * 3 + j];
                        }
                    }
                }
                y[(static_cast<std::size_t>(f) * outH + oh) * outW + ow] = sum;
            }
        }
    }
    return y;
}

// 20 filters: groups of six on one thread (6, 6, 6, 2), of three in pieces of 10 on two threads
// (3, 3, 3, 1), pieces of 7, 7 and 6 on three. The widths after the first convolution: 75 (one whole
// block of 64 columns split into even and odd in registers, and a ragged one; depthwise rows of 38,
// the narrow-row loops), 40 (one block of 48 that reaches past the row; rows of 20), 150 (whole and
// ragged blocks; depthwise rows of 75, wider than the narrow-row loops take, ending in a part block).
void expectFusedMatchesOnAnyThreads(int w) {
    constexpr int filters = 20, h = 9;
    const std::vector<float> x = fusedRandom(h * w, 31);
    const std::vector<float> w1 = fusedRandom(filters * 9, 32), b1 = fusedRandom(filters, 33);
    const std::vector<float> w2 = fusedRandom(filters * 9, 34), b2 = fusedRandom(filters, 35);

    ModelDef model;
    model.opsets[""] = 17;
    model.graph.inputs.push_back(ValueDef{"x", 1, false, {}});
    model.graph.initializers.emplace("w1", fusedTensor(Dims{filters, 1, 3, 3}, w1));
    model.graph.initializers.emplace("b1", fusedTensor(Dims{filters}, b1));
    model.graph.initializers.emplace("w2", fusedTensor(Dims{filters, 1, 3, 3}, w2));
    model.graph.initializers.emplace("b2", fusedTensor(Dims{filters}, b2));
    auto conv = [](std::vector<std::string> inputs, std::string output, std::int64_t group) {
        NodeDef node;
        node.opType = "Conv";
        node.inputs = std::move(inputs);
        node.outputs = {std::move(output)};
        node.attributes["strides"].kind = AttributeDef::Kind::ints;
        node.attributes["strides"].ints = {2, 2};
        node.attributes["pads"].kind = AttributeDef::Kind::ints;
        node.attributes["pads"].ints = {1, 1, 1, 1};
        node.attributes["group"].kind = AttributeDef::Kind::intValue;
        node.attributes["group"].i = group;
        return node;
    };
    NodeDef relu;
    relu.opType = "Relu";
    relu.inputs = {"c"};
    relu.outputs = {"r"};
    model.graph.nodes = {conv({"x", "w1", "b1"}, "c", 1), relu, conv({"r", "w2", "b2"}, "y", filters)};
    model.graph.outputs.push_back(ValueDef{"y", 1, false, {}});
    fuseGraph(model.graph);
    ASSERT_EQ(model.graph.nodes.size(), 1u);
    ASSERT_EQ(model.graph.nodes[0].opType, convThenDepthwiseType);

    int middleH = 0, middleW = 0, outH = 0, outW = 0;
    std::vector<double> middle = convolve3x3(std::vector<double>(x.begin(), x.end()), 1, filters, h, w, w1, b1, false, middleH, middleW);
    for (double& value : middle) value = std::max(value, 0.0);
    const std::vector<double> expected = convolve3x3(middle, filters, filters, middleH, middleW, w2, b2, true, outH, outW);
    ASSERT_EQ(middleW, w / 2);

    const Program program(model, {"y"}, "fused");
    ThreadPool two(2), three(3);
    std::vector<std::vector<float>> results;
    for (ThreadPool* pool : {static_cast<ThreadPool*>(nullptr), &two, &three}) {
        auto workspace = program.makeWorkspace();
        workspace->scratch.pool = pool;
        std::vector<float> input = x;
        workspace->values[program.inputs()[0].value] = Tensor{ElementType::float32, Dims{1, 1, h, w}, input.data()};
        program.run(*workspace);
        const Tensor& y = workspace->values[program.outputs()[0].value];
        results.emplace_back(y.as<const float>(), y.as<const float>() + y.count());
    }
    ASSERT_EQ(results[0].size(), expected.size());
    double scale = 0, worst = 0;
    for (std::size_t index = 0; index < expected.size(); ++index) {
        scale = std::max(scale, std::fabs(expected[index]));
        worst = std::max(worst, std::fabs(results[0][index] - expected[index]));
    }
    EXPECT_GT(scale, 1.0);
    EXPECT_LE(worst, 1e-5 * scale);
    EXPECT_EQ(results[1], results[0]) << "two threads";
    EXPECT_EQ(results[2], results[0]) << "three threads";
}

TEST(OnnxFusedConvolution, FirstConvolutionThenStridedDepthwiseGivesTheSameBitsOnAnyThreads) {
    for (int width : {150, 80, 300}) {
        SCOPED_TRACE(width);
        expectFusedMatchesOnAnyThreads(width);
    }
}

// A Max of two 3 x 3 convolutions of one input (padding 1), then (pooled) a halving MaxPool, in
// double precision: each bank's sum, the larger of the two, the larger of each 2 x 2 window.
std::vector<double> pairReference(const std::vector<float>& x, int channels, int filters, int h, int w, const std::vector<float>* weights,
                                  const std::vector<float>* bias, bool pooled) {
    std::vector<double> larger(static_cast<std::size_t>(filters) * h * w);
    for (int f = 0; f < filters; ++f) {
        for (int oh = 0; oh < h; ++oh) {
            for (int ow = 0; ow < w; ++ow) {
                double sums[2];
                for (int bank = 0; bank < 2; ++bank) {
                    double sum = bias[bank][f];
                    for (int c = 0; c < channels; ++c) {
                        for (int i = 0; i < 3; ++i) {
                            for (int j = 0; j < 3; ++j) {
                                const int ih = oh - 1 + i, iw = ow - 1 + j;
                                if (ih < 0 || ih >= h || iw < 0 || iw >= w) continue;
                                sum += double(x[(static_cast<std::size_t>(c) * h + ih) * w + iw]) * weights[bank][((f * channels + c) * 3 + i) * 3 + j];
                            }
                        }
                    }
                    sums[bank] = sum;
                }
                larger[(static_cast<std::size_t>(f) * h + oh) * w + ow] = std::max(sums[0], sums[1]);
            }
        }
    }
    if (!pooled) return larger;
    std::vector<double> result;
    for (int f = 0; f < filters; ++f) {
        for (int r = 0; r < h / 2; ++r) {
            for (int q = 0; q < w / 2; ++q) {
                const double* at = larger.data() + (static_cast<std::size_t>(f) * h + 2 * r) * w + 2 * q;
                result.push_back(std::max({at[0], at[1], at[w], at[w + 1]}));
            }
        }
    }
    return result;
}

struct PairCase {
    const char* what;
    int filters, channels, h, w;
    bool pooled;
    bool nan;            // a NaN among the inputs (the sums it reaches are NaN in both banks) and a bias
    bool constantInput;  // the input an initialiser: the node is computed at load, its banks not kept
    bool turned = false; // then a Transpose of the last two axes
};

// The pair's graph: two Convs of x, Max, then (pooled) MaxPool; fused or as the separate nodes.
ModelDef pairModel(const PairCase& entry, const std::vector<float>& x, const std::vector<float>* weights, const std::vector<float>* bias,
                   bool fused) {
    ModelDef model;
    model.opsets[""] = 17;
    const Dims inputShape{1, entry.channels, entry.h, entry.w};
    if (entry.constantInput) model.graph.initializers.emplace("x", fusedTensor(inputShape, x));
    else model.graph.inputs.push_back(ValueDef{"x", 1, false, {}});
    for (int bank = 0; bank < 2; ++bank) {
        const std::string suffix = std::to_string(bank);
        model.graph.initializers.emplace("w" + suffix, fusedTensor(Dims{entry.filters, entry.channels, 3, 3}, weights[bank]));
        model.graph.initializers.emplace("b" + suffix, fusedTensor(Dims{entry.filters}, bias[bank]));
        NodeDef conv;
        conv.opType = "Conv";
        conv.inputs = {"x", "w" + suffix, "b" + suffix};
        conv.outputs = {"c" + suffix};
        conv.attributes["pads"].kind = AttributeDef::Kind::ints;
        conv.attributes["pads"].ints = {1, 1, 1, 1};
        conv.attributes["kernel_shape"].kind = AttributeDef::Kind::ints;
        conv.attributes["kernel_shape"].ints = {3, 3};
        model.graph.nodes.push_back(conv);
    }
    NodeDef max;
    max.opType = "Max";
    max.inputs = {"c0", "c1"};
    max.outputs = {entry.pooled ? "m" : entry.turned ? "p" : "y"};
    model.graph.nodes.push_back(max);
    if (entry.pooled) {
        NodeDef pool;
        pool.opType = "MaxPool";
        pool.inputs = {"m"};
        pool.outputs = {entry.turned ? "p" : "y"};
        for (const char* name : {"kernel_shape", "strides"}) {
            pool.attributes[name].kind = AttributeDef::Kind::ints;
            pool.attributes[name].ints = {2, 2};
        }
        model.graph.nodes.push_back(pool);
    }
    if (entry.turned) {
        NodeDef transpose;
        transpose.opType = "Transpose";
        transpose.inputs = {"p"};
        transpose.outputs = {"y"};
        transpose.attributes["perm"].kind = AttributeDef::Kind::ints;
        transpose.attributes["perm"].ints = {0, 1, 3, 2};
        model.graph.nodes.push_back(transpose);
    }
    model.graph.outputs.push_back(ValueDef{"y", 1, false, {}});
    if (fused) {
        fuseGraph(model.graph);
        EXPECT_EQ(model.graph.nodes.size(), 1u);
        EXPECT_EQ(model.graph.nodes.at(0).opType, convPairMaxType);
        EXPECT_EQ(model.graph.nodes.at(0).attributes.count("max_pool_2x2"), entry.pooled ? 1u : 0u);
        EXPECT_EQ(model.graph.nodes.at(0).attributes.count(pairTransposedAttribute), entry.turned ? 1u : 0u);
    }
    return model;
}

std::vector<float> runPair(const ModelDef& model, const PairCase& entry, std::vector<float> x, ThreadPool* pool) {
    const Program program(model, {"y"}, "pair");
    auto workspace = program.makeWorkspace();
    workspace->scratch.pool = pool;
    for (const auto& input : program.inputs()) {
        workspace->values[input.value] = Tensor{ElementType::float32, Dims{1, entry.channels, entry.h, entry.w}, x.data()};
    }
    program.run(*workspace);
    const Tensor& y = workspace->values[program.outputs()[0].value];
    return std::vector<float>(y.as<const float>(), y.as<const float>() + y.count());
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// The fused pair gives the separate nodes' bits (NaN included) on one thread and on several, and
// agrees with the double-precision reference: banks of 8 filters (rounded up to one vector), 32 (a
// keyword net's, one band of two vectors), 40 (a band and a vector); an odd height or width that the
// pooling leaves a row or column of; the node computed at load, its banks left as they are; the result
// written turned for a Transpose of its last two axes.
TEST(OnnxFusedConvolution, MaxOfTwoConvolutionsGivesTheSeparateNodesBits) {
    const PairCase cases[] = {
        {"8 filters over 8 channels, pooled", 8, 8, 10, 12, true, false, false},
        {"a keyword net's pair, pooled, odd height", 32, 32, 9, 20, true, false, false},
        {"40 filters over 4 channels, not pooled", 40, 4, 7, 11, false, false, false},
        {"40 filters, pooled, odd width", 40, 4, 6, 11, true, false, false},
        {"a NaN among the inputs, pooled", 32, 32, 9, 20, true, true, false},
        {"a NaN among the inputs, not pooled", 8, 8, 6, 8, false, true, false},
        {"the input a constant, pooled", 32, 32, 9, 20, true, false, true},
        {"the input a constant, with a NaN", 8, 8, 6, 8, true, true, true},
        {"a keyword net's pair, pooled and turned", 32, 32, 9, 20, true, false, false, true},
        {"turned, not pooled", 40, 4, 7, 11, false, false, false, true},
        {"turned, with a NaN", 32, 32, 9, 20, true, true, false, true},
        {"turned, the input a constant", 8, 8, 10, 12, true, false, true, true},
        {"turned, not pooled, the input a constant", 8, 8, 7, 5, false, false, true, true},
    };
    for (const PairCase& entry : cases) {
        SCOPED_TRACE(entry.what);
        std::vector<float> x = fusedRandom(static_cast<std::size_t>(entry.channels) * entry.h * entry.w, 41);
        if (entry.nan) x[static_cast<std::size_t>(entry.w) * 2 + 3] = std::numeric_limits<float>::quiet_NaN();
        const std::vector<float> weights[2] = {fusedRandom(static_cast<std::size_t>(entry.filters) * entry.channels * 9, 42),
                                               fusedRandom(static_cast<std::size_t>(entry.filters) * entry.channels * 9, 43)};
        std::vector<float> bias[2] = {fusedRandom(entry.filters, 44), fusedRandom(entry.filters, 45)};
        // And a filter of the second bank NaN throughout, where the first's sums are numbers.
        if (entry.nan) bias[1][1] = std::numeric_limits<float>::quiet_NaN();
        const ModelDef separate = pairModel(entry, x, weights, bias, false);
        const ModelDef fused = pairModel(entry, x, weights, bias, true);
        const std::vector<float> expected = runPair(separate, entry, x, nullptr);
        ThreadPool three(3);
        for (ThreadPool* pool : {static_cast<ThreadPool*>(nullptr), &three}) {
            EXPECT_TRUE(sameBits(runPair(fused, entry, x, pool), expected)) << (pool == nullptr ? "one thread" : "three threads");
        }
        if (entry.nan) {
            EXPECT_TRUE(std::any_of(expected.begin(), expected.end(), [](float value) { return std::isnan(value); }));
            continue;
        }
        std::vector<double> reference = pairReference(x, entry.channels, entry.filters, entry.h, entry.w, weights, bias, entry.pooled);
        if (entry.turned) {
            const int rows = entry.pooled ? entry.h / 2 : entry.h, columns = entry.pooled ? entry.w / 2 : entry.w;
            std::vector<double> turned(reference.size());
            for (int f = 0; f < entry.filters; ++f) {
                for (int r = 0; r < rows; ++r) {
                    for (int q = 0; q < columns; ++q) turned[(f * columns + q) * rows + r] = reference[(f * rows + r) * columns + q];
                }
            }
            reference = turned;
        }
        ASSERT_EQ(expected.size(), reference.size());
        double scale = 0, worst = 0;
        for (std::size_t index = 0; index < reference.size(); ++index) {
            scale = std::max(scale, std::fabs(reference[index]));
            worst = std::max(worst, std::fabs(expected[index] - reference[index]));
        }
        EXPECT_GT(scale, 1.0);
        EXPECT_LE(worst, 1e-5 * scale);
    }
}

// A 1-D convolution over many channels on a short row runs channels-last, its bands of filters spread
// over the threads: 40 filters (a band of 32 and one of 16) over 20 channels and 24 frames give the
// same bits on one thread and on three, within rounding of the double-precision sums.
TEST(OnnxFusedConvolution, ShortRowsOfManyChannelsGiveTheSameBitsOnAnyThreads) {
    constexpr int filters = 40, channels = 20, frames = 24, taps = 3;
    const std::vector<float> x = fusedRandom(channels * frames, 51), w = fusedRandom(filters * channels * taps, 52), b = fusedRandom(filters, 53);
    ModelDef model;
    model.opsets[""] = 17;
    model.graph.inputs.push_back(ValueDef{"x", 1, false, {}});
    model.graph.initializers.emplace("w", fusedTensor(Dims{filters, channels, taps}, w));
    model.graph.initializers.emplace("b", fusedTensor(Dims{filters}, b));
    NodeDef conv;
    conv.opType = "Conv";
    conv.inputs = {"x", "w", "b"};
    conv.outputs = {"y"};
    conv.attributes["pads"].kind = AttributeDef::Kind::ints;
    conv.attributes["pads"].ints = {1, 1};
    model.graph.nodes = {conv};
    model.graph.outputs.push_back(ValueDef{"y", 1, false, {}});
    const Program program(model, {"y"}, "short rows");
    ThreadPool three(3);
    std::vector<std::vector<float>> results;
    for (ThreadPool* pool : {static_cast<ThreadPool*>(nullptr), &three}) {
        auto workspace = program.makeWorkspace();
        workspace->scratch.pool = pool;
        std::vector<float> input = x;
        workspace->values[program.inputs()[0].value] = Tensor{ElementType::float32, Dims{1, channels, frames}, input.data()};
        program.run(*workspace);
        const Tensor& y = workspace->values[program.outputs()[0].value];
        results.emplace_back(y.as<const float>(), y.as<const float>() + y.count());
    }
    ASSERT_EQ(results[0].size(), static_cast<std::size_t>(filters * frames));
    double scale = 0, worst = 0;
    for (int f = 0; f < filters; ++f) {
        for (int t = 0; t < frames; ++t) {
            double sum = b[f];
            for (int c = 0; c < channels; ++c) {
                for (int j = 0; j < taps; ++j) {
                    const int at = t - 1 + j;
                    if (at >= 0 && at < frames) sum += double(x[c * frames + at]) * w[(f * channels + c) * taps + j];
                }
            }
            scale = std::max(scale, std::fabs(sum));
            worst = std::max(worst, std::fabs(results[0][f * frames + t] - sum));
        }
    }
    EXPECT_GT(scale, 1.0);
    EXPECT_LE(worst, 1e-5 * scale);
    EXPECT_TRUE(sameBits(results[1], results[0])) << "three threads";
}

}  // namespace
