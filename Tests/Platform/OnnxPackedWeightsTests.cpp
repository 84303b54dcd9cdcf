// Constant weights of matrix products are packed once at load for the product kernel. A wrong packing
// (a panel misplaced, a transposed matrix read the wrong way, a ragged last panel) shows as results that
// differ from the same graph with the weights given as an input, which are multiplied unpacked; both are
// also held against a product summed in double precision here. Several threads running one program at
// once must each get exactly the results of a run alone (run under QUILLO_TSAN: the compiled kernels
// are made and shared between threads).
#include "Platform/ML/Onnx/Operators/Sgemm.hpp"
#include "Platform/ML/Onnx/Program.hpp"
#include "Platform/ML/Onnx/ThreadPool.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

namespace {

using namespace platform::onnxengine;

struct PackedCase {
    const char* what;
    const char* op;             // "MatMul" or "Gemm"
    std::vector<std::int64_t> a;  // the shape of A
    std::int64_t k, n;
    bool transB = false;
    float alpha = 1.0f, beta = 1.0f;
    bool withC = false;  // Gemm's C: a bias of n values
};

std::vector<float> packedRandom(std::size_t count, std::uint32_t seed) {
    std::vector<float> values(count);
    for (float& value : values) {
        seed = seed * 1664525u + 1013904223u;
        value = static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) * 2.0f - 1.0f;
    }
    return values;
}

NodeDef packedNode(const PackedCase& entry) {
    NodeDef node;
    node.opType = entry.op;
    node.inputs = {"a", "w"};
    if (entry.withC) node.inputs.push_back("c");
    node.outputs = {"y"};
    if (std::string(entry.op) == "Gemm") {
        auto set = [&](const char* name, AttributeDef::Kind kind, float f, std::int64_t i) {
            node.attributes[name].kind = kind;
            node.attributes[name].f = f;
            node.attributes[name].i = i;
        };
        set("transB", AttributeDef::Kind::intValue, 0, entry.transB ? 1 : 0);
        set("alpha", AttributeDef::Kind::floatValue, entry.alpha, 0);
        set("beta", AttributeDef::Kind::floatValue, entry.beta, 0);
    }
    return node;
}

OwnedTensor packedTensor(const Dims& shape, const std::vector<float>& values) {
    OwnedTensor owned = OwnedTensor::make(ElementType::float32, shape);
    std::copy(values.begin(), values.end(), owned.tensor.as<float>());
    return owned;
}

ValueDef packedValue(const std::string& name) { return ValueDef{name, 1, false, {}}; }

// The graph of `entry` with W (and C) as initialisers, or with W as a graph input.
ModelDef packedModel(const PackedCase& entry, bool weightsConstant, const std::vector<float>& w, const std::vector<float>& c) {
    ModelDef model;
    model.opsets[""] = 17;
    model.graph.inputs.push_back(packedValue("a"));
    const Dims wShape = entry.transB ? Dims{entry.n, entry.k} : Dims{entry.k, entry.n};
    if (weightsConstant) {
        model.graph.initializers.emplace("w", packedTensor(wShape, w));
    } else {
        model.graph.inputs.push_back(packedValue("w"));
    }
    if (entry.withC) model.graph.initializers.emplace("c", packedTensor(Dims{entry.n}, c));
    model.graph.nodes.push_back(packedNode(entry));
    model.graph.outputs.push_back(packedValue("y"));
    return model;
}

// Runs `program` on A (and W when it is an input) and returns Y.
std::vector<float> packedRun(const Program& program, Workspace& workspace, const Dims& aShape, std::vector<float>& a,
                             const Dims& wShape, std::vector<float>& w) {
    for (const auto& input : program.inputs()) {
        if (input.name == "a") workspace.values[input.value] = Tensor{ElementType::float32, aShape, a.data()};
        if (input.name == "w") workspace.values[input.value] = Tensor{ElementType::float32, wShape, w.data()};
    }
    program.run(workspace);
    const Tensor& y = workspace.values[program.outputs()[0].value];
    return std::vector<float>(y.as<const float>(), y.as<const float>() + y.count());
}

bool packingAvailable() {
    const std::vector<float> w(64 * 64, 1.0f);
    return PackedMatrix::pack(w.data(), 64, 64, false, 64) != nullptr;
}

TEST(OnnxPackedWeights, ConstantWeightsGiveTheResultsOfWeightsGivenAsAnInput) {
    // Sizes padded to whole panels by at most a quarter (more is not packed), most of them ragged.
    const std::vector<PackedCase> cases = {
        {"one row, ragged last panel", "MatMul", {1, 75}, 75, 300},
        {"a vector times a matrix", "MatMul", {62}, 62, 250},
        {"four rows in a batch of two", "MatMul", {2, 2, 48}, 48, 300},
        {"columns cut into pieces", "MatMul", {125, 250}, 250, 1100},
        {"batches stacked as rows, in blocks of rows", "MatMul", {3, 150, 96}, 96, 250},
        {"one column: not packed", "MatMul", {40, 160}, 160, 1},
        {"transposed weights, alpha and a bias", "Gemm", {40, 63}, 63, 250, true, 0.5f, 2.0f, true},
        {"plain weights, few rows", "Gemm", {2, 127}, 127, 250, false, 1.0f, 1.0f, true},
        {"plain weights without C", "Gemm", {300, 30}, 30, 513, false, 1.5f, 1.0f, false},
        // Few rows with enough work for two pieces per thread, laid out thread by thread.
        {"one row, two pieces per thread", "MatMul", {1, 640}, 640, 2560},
        {"two rows, ragged pieces", "MatMul", {2, 300}, 300, 1100},
    };
    ThreadPool pool(3);
    std::uint32_t seed = 7;
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.what);
        Dims aShape;
        for (auto size : entry.a) aShape.push(size);
        const Dims wShape = entry.transB ? Dims{entry.n, entry.k} : Dims{entry.k, entry.n};
        std::vector<float> a = packedRandom(static_cast<std::size_t>(aShape.count()), ++seed);
        std::vector<float> w = packedRandom(static_cast<std::size_t>(entry.k * entry.n), ++seed);
        const std::vector<float> c = packedRandom(static_cast<std::size_t>(entry.n), ++seed);
        // The case exercises what it names: packed weights (where this processor packs any).
        const bool packs = PackedMatrix::pack(w.data(), entry.k, entry.n, entry.transB, wShape[1]) != nullptr;
        EXPECT_EQ(packs, entry.n > 1 && packingAvailable());

        std::vector<std::vector<float>> results;
        for (bool constant : {true, false}) {
            Program program(packedModel(entry, constant, w, c), {"y"}, entry.what);
            for (ThreadPool* threads : {static_cast<ThreadPool*>(nullptr), &pool}) {
                auto workspace = program.makeWorkspace();
                workspace->scratch.pool = threads;
                results.push_back(packedRun(program, *workspace, aShape, a, wShape, w));
            }
        }
        // Packed: the same bits on one thread and three; and as the unpacked product within rounding.
        ASSERT_EQ(results[0], results[1]);
        ASSERT_EQ(results[2], results[3]);
        const std::int64_t m = aShape.count() / entry.k;
        ASSERT_EQ(results[0].size(), static_cast<std::size_t>(m * entry.n));
        double scale = 0, worst = 0, worstUnpacked = 0;
        for (std::int64_t row = 0; row < m; ++row) {
            for (std::int64_t column = 0; column < entry.n; ++column) {
                double sum = 0;
                for (std::int64_t i = 0; i < entry.k; ++i) {
                    const double weight = entry.transB ? w[column * entry.k + i] : w[i * entry.n + column];
                    sum += static_cast<double>(a[row * entry.k + i]) * weight;
                }
                double expected = entry.alpha * sum + (entry.withC ? entry.beta * c[column] : 0.0);
                const std::size_t index = static_cast<std::size_t>(row * entry.n + column);
                scale = std::max(scale, std::fabs(expected));
                worst = std::max(worst, std::fabs(results[0][index] - expected));
                worstUnpacked = std::max<double>(worstUnpacked, std::fabs(results[0][index] - results[2][index]));
            }
        }
        EXPECT_LE(worst, 1e-5 * scale);
        EXPECT_LE(worstUnpacked, 1e-5 * scale);
        // A product of a few rows sums each element over k in order, packed or not: the same bits.
        if (std::string(entry.op) == "MatMul" && m <= 4) {
            EXPECT_EQ(results[0], results[2]);
        }
    }
}

// A product's last block of rows runs the kernel made for the next whole class of rows, on a copy of
// its rows padded with zeros, so that each new input length does not make a kernel of its own. The
// padding must change nothing: every length gives its rows the bits the longest input gives them, on
// one thread and on three, and the sums of a double-precision product.
TEST(OnnxPackedWeights, EveryInputLengthGivesItsRowsTheSameBits) {
    if (!packingAvailable()) GTEST_SKIP() << "this processor's product kernels read no packed layout";
    const std::int64_t k = 96, n = 300, longest = 161;
    const std::vector<float> w = packedRandom(static_cast<std::size_t>(k * n), 11);
    const std::vector<float> a = packedRandom(static_cast<std::size_t>(longest * k), 12);
    const auto packed = PackedMatrix::pack(w.data(), k, n, false, n);
    ASSERT_NE(packed, nullptr);
    ThreadPool pool(3);
    std::vector<float> reference(static_cast<std::size_t>(longest * n));
    sgemm(longest, 1.0f, a.data(), k, *packed, 0.0f, reference.data(), n);
    for (std::int64_t row = 0; row < longest; row += 7) {
        for (std::int64_t column = 0; column < n; column += 13) {
            double sum = 0;
            for (std::int64_t i = 0; i < k; ++i) sum += static_cast<double>(a[row * k + i]) * w[i * n + column];
            ASSERT_NEAR(reference[row * n + column], sum, 1e-5 * std::max(1.0, std::fabs(sum)));
        }
    }
    for (std::int64_t m : {5, 8, 9, 19, 32, 33, 47, 126, 128, 131, 150}) {
        for (ThreadPool* threads : {static_cast<ThreadPool*>(nullptr), &pool}) {
            SCOPED_TRACE(std::to_string(m) + (threads != nullptr ? " rows on three threads" : " rows on one thread"));
            std::vector<float> c(static_cast<std::size_t>(m * n), -1.0f);
            sgemm(m, 1.0f, a.data(), k, *packed, 0.0f, c.data(), n, threads);
            ASSERT_TRUE(std::equal(c.begin(), c.end(), reference.begin()));
        }
    }
}

// On several threads a product is cut by columns as well as rows, so that each thread's share comes out
// even (200 rows on four threads: both blocks of rows, 128 and 72, of one quarter of the columns each,
// in whole panels narrower than the usual column block). Whatever the cut, every element must be
// written once and get the bits one thread gives it.
TEST(OnnxPackedWeights, ProductsCutEvenlyOverTheThreadsGiveTheBitsOfOneThread) {
    if (!packingAvailable()) GTEST_SKIP() << "this processor's product kernels read no packed layout";
    struct Shape {
        std::int64_t m, k, n;
    };
    const Shape shapes[] = {{200, 64, 512}, {200, 48, 1536}, {200, 96, 300}, {300, 64, 520}, {72, 64, 2048}, {1000, 32, 512}, {130, 40, 1000}};
    ThreadPool two(2), three(3), four(4);
    for (const Shape& shape : shapes) {
        const std::vector<float> w = packedRandom(static_cast<std::size_t>(shape.k * shape.n), 21);
        const std::vector<float> a = packedRandom(static_cast<std::size_t>(shape.m * shape.k), 22);
        const auto packed = PackedMatrix::pack(w.data(), shape.k, shape.n, false, shape.n);
        ASSERT_NE(packed, nullptr);
        std::vector<float> reference(static_cast<std::size_t>(shape.m * shape.n));
        sgemm(shape.m, 1.0f, a.data(), shape.k, *packed, 0.0f, reference.data(), shape.n);
        for (std::int64_t row = 0; row < shape.m; row += 11) {
            for (std::int64_t column = 0; column < shape.n; column += 17) {
                double sum = 0;
                for (std::int64_t i = 0; i < shape.k; ++i) sum += static_cast<double>(a[row * shape.k + i]) * w[i * shape.n + column];
                ASSERT_NEAR(reference[row * shape.n + column], sum, 1e-5 * std::max(1.0, std::fabs(sum)));
            }
        }
        for (ThreadPool* pool : {&two, &three, &four}) {
            SCOPED_TRACE(std::to_string(shape.m) + " x " + std::to_string(shape.k) + " by " + std::to_string(shape.n) + " on " +
                         std::to_string(pool->size()) + " threads");
            std::vector<float> c(reference.size(), std::nanf(""));
            sgemm(shape.m, 1.0f, a.data(), shape.k, *packed, 0.0f, c.data(), shape.n, pool);
            ASSERT_EQ(0, std::memcmp(c.data(), reference.data(), c.size() * sizeof(float)));
        }
    }
}

// A file holding `values`, mapped read-only as the graph reader maps external data.
OwnedTensor packedMappedTensor(const std::filesystem::path& file, const Dims& shape, const std::vector<float>& values) {
    {
        std::ofstream stream(file, std::ios::binary);
        stream.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
    }
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const std::size_t bytes = values.size() * sizeof(float);
    void* address = mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE, descriptor, 0);
    ::close(descriptor);
    if (address == MAP_FAILED) throw std::runtime_error("cannot map " + file.string());
    OwnedTensor owned;
    owned.tensor = Tensor{ElementType::float32, shape, address};
    owned.storage = std::shared_ptr<const void>(address, [bytes](const void* pointer) { munmap(const_cast<void*>(pointer), bytes); });
    owned.fileMapped = true;
    return owned;
}

// The plain copy of packed weights is let go unless something else reads it (another node, or the
// graph's output); weights mapped from a file give their pages back once packed, and a node that still
// reads them gets them again from the file.
TEST(OnnxPackedWeights, PlainWeightsAreDroppedOnlyWhenNothingElseReadsThem) {
    if (!packingAvailable()) GTEST_SKIP() << "this processor's product kernels read no packed layout";
    const PackedCase entry{"", "MatMul", {8, 96}, 96, 120};
    // 96 x 120 values span several pages, so the mapped copy has whole pages to give back.
    const std::vector<float> w = packedRandom(96 * 120, 3);
    testsupport::TemporaryDirectory directory;
    struct Reader {
        const char* what;
        bool otherNode, output, mapped;
        bool moved;  // the program takes the model's initialisers
        bool kept;   // the program keeps the plain weights
    };
    const Reader readers[] = {{"product alone", false, false, false, false, false},
                              {"also concatenated", true, false, false, false, true},
                              {"also an output", false, true, false, false, true},
                              {"mapped, product alone", false, false, true, false, false},
                              {"mapped, also concatenated", true, false, true, false, true},
                              {"model moved in, product alone", false, false, false, true, false},
                              {"model moved in, also an output", false, true, false, true, true}};
    for (const Reader& reader : readers) {
        SCOPED_TRACE(reader.what);
        ModelDef model = packedModel(entry, true, w, {});
        if (reader.mapped) model.graph.initializers["w"] = packedMappedTensor(directory.path() / "w.bin", Dims{96, 120}, w);
        std::vector<std::string> outputs = {"y"};
        if (reader.otherNode) {
            // Concatenated with the product's result: read when the graph runs (a node of constants
            // alone would be evaluated at load).
            NodeDef concat;
            concat.opType = "Concat";
            concat.inputs = {"w", "y"};
            concat.outputs = {"joined"};
            concat.attributes["axis"].kind = AttributeDef::Kind::intValue;
            concat.attributes["axis"].i = 0;
            model.graph.nodes.push_back(concat);
            outputs.push_back("joined");
        }
        if (reader.output) outputs.push_back("w");
        const auto held = model.graph.initializers.at("w").storage;
        {
            const auto made = reader.moved ? std::make_unique<Program>(std::move(model), outputs, "packed")
                                           : std::make_unique<Program>(model, outputs, "packed");
            const Program& program = *made;
            EXPECT_EQ(held.use_count(), 1 + (reader.moved ? 0 : 1) + (reader.kept ? 1 : 0));
            auto workspace = program.makeWorkspace();
            Dims aShape{8, 96};
            std::vector<float> a = packedRandom(8 * 96, 5), unused;
            const std::vector<float> y = packedRun(program, *workspace, aShape, a, Dims{}, unused);
            for (int column : {0, 119}) {
                double sum = 0;
                for (int i = 0; i < 96; ++i) sum += static_cast<double>(a[i]) * w[i * 120 + column];
                EXPECT_NEAR(y[column], sum, 1e-4);
            }
            if (reader.output || reader.otherNode) {
                const Tensor& kept = workspace->values[program.outputs()[1].value];
                ASSERT_NE(kept.data, nullptr);
                EXPECT_EQ(std::vector<float>(kept.as<const float>(), kept.as<const float>() + w.size()), w);
            }
        }
    }
}

// A convolution's large constant weights are packed transposed and its output positions become the
// product's rows, which are cut into pieces by the pool: the same bits on one thread and three, and the
// results of the same weights given as an input (the plain product) within rounding.
TEST(OnnxPackedWeights, ConvolutionWeightsGiveTheResultsOfWeightsGivenAsAnInput) {
    const Dims xShape{1, 64, 300};
    const Dims wShape{256, 64, 5};
    std::vector<float> x = packedRandom(static_cast<std::size_t>(xShape.count()), 21);
    std::vector<float> w = packedRandom(static_cast<std::size_t>(wShape.count()), 22);
    EXPECT_EQ(PackedMatrix::pack(w.data(), 64 * 5, 256, true, 64 * 5) != nullptr, packingAvailable());
    auto model = [&](bool constant) {
        ModelDef made;
        made.opsets[""] = 17;
        made.graph.inputs.push_back(packedValue("a"));
        if (constant) {
            made.graph.initializers.emplace("w", packedTensor(wShape, w));
        } else {
            made.graph.inputs.push_back(packedValue("w"));
        }
        NodeDef conv;
        conv.opType = "Conv";
        conv.inputs = {"a", "w"};
        conv.outputs = {"y"};
        conv.attributes["pads"].kind = AttributeDef::Kind::ints;
        conv.attributes["pads"].ints = {2, 2};
        made.graph.nodes.push_back(conv);
        made.graph.outputs.push_back(packedValue("y"));
        return made;
    };
    ThreadPool pool(3);
    std::vector<std::vector<float>> results;
    for (bool constant : {true, false}) {
        Program program(model(constant), {"y"}, "convolution");
        for (ThreadPool* threads : {static_cast<ThreadPool*>(nullptr), &pool}) {
            auto workspace = program.makeWorkspace();
            workspace->scratch.pool = threads;
            results.push_back(packedRun(program, *workspace, xShape, x, wShape, w));
        }
    }
    ASSERT_EQ(results[0].size(), static_cast<std::size_t>(256 * 300));
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[2], results[3]);
    double scale = 0, worst = 0;
    for (std::size_t index = 0; index < results[0].size(); ++index) {
        scale = std::max<double>(scale, std::fabs(results[2][index]));
        worst = std::max<double>(worst, std::fabs(results[0][index] - results[2][index]));
    }
    EXPECT_GT(scale, 1.0);
    EXPECT_LE(worst, 1e-5 * scale);
}

// Long 1-D inputs go in chunks of positions: with packed weights (256 channels x 8 taps; 128 channels x 5
// dilated taps) and through the general product (4 channels x 9 dilated taps over 30,000 positions; 32
// channels x 11 dilated taps over 3,000; the weights given as an input and as a constant too small to
// pack). Each against a convolution summed in
// double precision here, and the same bits on one thread and three.
TEST(OnnxPackedWeights, LongConvolutionsGoInChunksOfPositions) {
    struct Case {
        const char* what;
        Dims x, w;
        std::int64_t pad, dilation;
    };
    // The dilated case's 450 positions go in pieces of 128 on one thread and of 32 on three (four
    // pieces of 128 would leave two of three threads idle for a round).
    const Case cases[] = {{"packed, time-major", Dims{1, 256, 700}, Dims{32, 256, 8}, 4, 1},
                          {"packed, time-major, dilated, pieces following the threads", Dims{1, 128, 450}, Dims{160, 128, 5}, 4, 2},
                          {"general product", Dims{1, 4, 30000}, Dims{3, 4, 9}, 8, 2},
                          {"general product, 32 filters, pieces of 256", Dims{1, 32, 3000}, Dims{32, 32, 11}, 15, 3}};
    ThreadPool pool(3);
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.what);
        std::vector<float> x = packedRandom(static_cast<std::size_t>(entry.x.count()), 31);
        std::vector<float> w = packedRandom(static_cast<std::size_t>(entry.w.count()), 32);
        const std::int64_t channels = entry.x[1], length = entry.x[2], filters = entry.w[0], taps = entry.w[2];
        const std::int64_t out = length + 2 * entry.pad - (taps - 1) * entry.dilation;
        std::vector<double> expected(static_cast<std::size_t>(filters * out), 0.0);
        for (std::int64_t m = 0; m < filters; ++m) {
            for (std::int64_t o = 0; o < out; ++o) {
                double sum = 0;
                for (std::int64_t c = 0; c < channels; ++c) {
                    for (std::int64_t j = 0; j < taps; ++j) {
                        const std::int64_t t = o + j * entry.dilation - entry.pad;
                        if (t >= 0 && t < length) sum += static_cast<double>(x[c * length + t]) * w[(m * channels + c) * taps + j];
                    }
                }
                expected[static_cast<std::size_t>(m * out + o)] = sum;
            }
        }
        for (bool constant : {true, false}) {
            ModelDef made;
            made.opsets[""] = 17;
            made.graph.inputs.push_back(packedValue("a"));
            if (constant) made.graph.initializers.emplace("w", packedTensor(entry.w, w));
            else made.graph.inputs.push_back(packedValue("w"));
            NodeDef conv;
            conv.opType = "Conv";
            conv.inputs = {"a", "w"};
            conv.outputs = {"y"};
            conv.attributes["pads"].kind = AttributeDef::Kind::ints;
            conv.attributes["pads"].ints = {entry.pad, entry.pad};
            conv.attributes["dilations"].kind = AttributeDef::Kind::ints;
            conv.attributes["dilations"].ints = {entry.dilation};
            made.graph.nodes.push_back(conv);
            made.graph.outputs.push_back(packedValue("y"));
            Program program(std::move(made), {"y"}, "convolution");
            std::vector<std::vector<float>> results;
            for (ThreadPool* threads : {static_cast<ThreadPool*>(nullptr), &pool}) {
                auto workspace = program.makeWorkspace();
                workspace->scratch.pool = threads;
                results.push_back(packedRun(program, *workspace, entry.x, x, entry.w, w));
            }
            ASSERT_EQ(results[0].size(), expected.size());
            EXPECT_EQ(results[0], results[1]);
            double scale = 0, worst = 0;
            for (std::size_t index = 0; index < expected.size(); ++index) {
                scale = std::max(scale, std::fabs(expected[index]));
                worst = std::max(worst, std::fabs(results[0][index] - expected[index]));
            }
            EXPECT_LE(worst, 1e-5 * scale) << (constant ? "constant weights" : "weights as an input");
        }
    }
}

// One program, four callers at once with inputs of their own sizes (each size compiles its kernels on
// first use, so callers meet while kernels are being made), on a shared pool: each gets the bits it gets
// alone.
TEST(OnnxPackedWeights, SeveralThreadsRunOneProgramAtOnce) {
    ModelDef model;
    model.opsets[""] = 17;
    model.graph.inputs.push_back(packedValue("a"));
    model.graph.initializers.emplace("w1", packedTensor(Dims{64, 250}, packedRandom(64 * 250, 11)));
    model.graph.initializers.emplace("w2", packedTensor(Dims{250, 64}, packedRandom(250 * 64, 12)));
    NodeDef first;
    first.opType = "MatMul";
    first.inputs = {"a", "w1"};
    first.outputs = {"h"};
    NodeDef second = first;
    second.inputs = {"h", "w2"};
    second.outputs = {"y"};
    model.graph.nodes = {first, second};
    model.graph.outputs.push_back(packedValue("y"));
    const Program program(model, {"y"}, "shared");
    auto pool = ThreadPool::shared(2);

    constexpr int callers = 4;
    constexpr int rounds = 3;
    std::vector<std::vector<float>> inputs, alone;
    std::vector<Dims> shapes;
    for (int caller = 0; caller < callers; ++caller) {
        const std::int64_t rows = 3 + 47 * caller;  // a few rows, and products cut into pieces
        shapes.push_back(Dims{rows, 64});
        inputs.push_back(packedRandom(static_cast<std::size_t>(rows * 64), 100 + caller));
    }
    std::vector<float> none;
    for (int caller = 0; caller < callers; ++caller) {
        auto workspace = program.makeWorkspace();
        alone.push_back(packedRun(program, *workspace, shapes[caller], inputs[caller], Dims{}, none));
    }
    // Kernels for other sizes, so the callers below compile theirs while running.
    const Program fresh(model, {"y"}, "fresh");
    std::vector<int> mismatches(callers, 0);
    std::vector<std::thread> threads;
    for (int caller = 0; caller < callers; ++caller) {
        threads.emplace_back([&, caller] {
            auto workspace = fresh.makeWorkspace();
            workspace->scratch.pool = pool.get();
            std::vector<float> input = inputs[caller], unused;
            for (int round = 0; round < rounds; ++round) {
                if (packedRun(fresh, *workspace, shapes[caller], input, Dims{}, unused) != alone[caller]) ++mismatches[caller];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int caller = 0; caller < callers; ++caller) EXPECT_EQ(mismatches[caller], 0) << "caller " << caller;
}

}  // namespace
