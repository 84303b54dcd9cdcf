// A Split of a large input copies ranges of its rows on the pool's threads. Every part must get each of
// its rows from the right place of the input, whatever the threads, with parts of unequal widths and a
// part nobody asked for left out.
#include "Platform/ML/Onnx/Program.hpp"
#include "Platform/ML/Onnx/ThreadPool.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace platform::onnxengine;

TEST(OnnxSplit, LargeInputsGiveEveryPartItsRowsOnAnyThreads) {
    // 1536 splits as 3 × 512 and also as 100 + 900 + 536, so both cases cover the whole last axis.
    constexpr std::int64_t rows = 301, width = 1536;
    struct Case {
        const char* what;
        std::vector<std::int64_t> sizes;  // empty: three equal parts
        std::vector<std::string> outputs;
    };
    const Case cases[] = {
        {"three equal parts", {}, {"a", "b", "c"}},
        {"unequal parts, the middle one unused", {100, 900, 536}, {"a", "", "c"}},
    };
    std::vector<float> x(static_cast<std::size_t>(rows * width));
    // Each element equals its flat index, so a wrong value shows exactly where it was copied from.
    for (std::size_t index = 0; index < x.size(); ++index) x[index] = static_cast<float>(index);
    ThreadPool three(3), four(4);
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.what);
        ModelDef model;
        model.opsets[""] = 17;
        model.graph.inputs.push_back(ValueDef{"x", 1, false, {}});
        NodeDef split;
        split.opType = "Split";
        split.inputs = {"x"};
        split.outputs = entry.outputs;
        split.attributes["axis"].kind = AttributeDef::Kind::intValue;
        // An axis of -1 is the last axis, of length `width`.
        split.attributes["axis"].i = -1;
        const std::vector<std::int64_t> sizes = entry.sizes.empty() ? std::vector<std::int64_t>{512, 512, 512} : entry.sizes;
        // Explicit sizes arrive as a second int64 input held in an initializer. Without them the
        // three outputs share the axis equally.
        if (!entry.sizes.empty()) {
            OwnedTensor given = OwnedTensor::make(ElementType::int64, Dims{3});
            std::copy(sizes.begin(), sizes.end(), given.tensor.as<std::int64_t>());
            model.graph.initializers.emplace("sizes", std::move(given));
            split.inputs.push_back("sizes");
        }
        model.graph.nodes = {split};
        // Only the named parts become graph outputs, so program.outputs() lists them in order and
        // skips the unused one.
        std::vector<std::string> wanted;
        for (const auto& name : entry.outputs) {
            if (name.empty()) continue;
            model.graph.outputs.push_back(ValueDef{name, 1, false, {}});
            wanted.push_back(name);
        }
        const Program program(model, wanted, "split");
        // A null pool runs the program without threads, and the trace shows it as 1.
        for (ThreadPool* pool : {static_cast<ThreadPool*>(nullptr), &three, &four}) {
            SCOPED_TRACE(pool == nullptr ? 1 : pool->size());
            auto workspace = program.makeWorkspace();
            workspace->scratch.pool = pool;
            workspace->values[program.inputs()[0].value] = Tensor{ElementType::float32, Dims{1, rows, width}, x.data()};
            program.run(*workspace);
            // `first` is the starting column of the current part. `output` indexes only the
            // requested parts.
            std::int64_t first = 0;
            std::size_t output = 0;
            for (std::size_t part = 0; part < entry.outputs.size(); ++part) {
                if (!entry.outputs[part].empty()) {
                    const Tensor& value = workspace->values[program.outputs()[output++].value];
                    ASSERT_EQ(value.shape, (Dims{1, rows, sizes[part]}));
                    const float* got = value.as<const float>();
                    for (std::int64_t row = 0; row < rows; ++row) {
                        for (std::int64_t column = 0; column < sizes[part]; ++column) {
                            // For example, in the unequal case part 2 starts at column 1000, so
                            // row 2, column 0 must equal x[2·1536 + 1000] = 4072.
                            ASSERT_EQ(got[row * sizes[part] + column], x[static_cast<std::size_t>(row * width + first + column)])
                                << "part " << part << " row " << row << " column " << column;
                        }
                    }
                }
                // This is advanced for skipped parts too, so that later parts start at the correct
                // column.
                first += sizes[part];
            }
        }
    }
}

}  // namespace
