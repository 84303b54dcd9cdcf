// The ONNX model reader and planner, and one prediction on small inputs.
//
// Property: a file either loads or is refused with MLModelError; a loaded graph, given inputs of its
// declared shapes (symbolic sizes as 1) when they are small, either predicts or fails with MLModelError,
// and a second prediction on the same inputs, on the workspace the first one left, gives the same bits
// for every declared output: nothing of one run may leak into the next. Padding, tiling and expanding
// may produce 4 MiB a prediction (besides what the inputs and weights allow): the default's 64 MiB
// would only spend the fuzzer's time filling memory.
#include "FuzzSupport.hpp"

#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLModelError.hpp"
#include "Platform/ML/MLMultiArray.hpp"
#include "Platform/ML/Onnx/OnnxModelKind.hpp"

#include <cstring>
#include <limits>

using namespace platform;

namespace {

constexpr std::int64_t kLargestInput = 4096;  // elements of one input; larger graphs are only planned

// Inputs of the declared shapes, or nothing when an input is too large or of a type not fed here.
std::optional<MLFeatureDictionary> smallInputs(const MLModelDescription& description) {
    MLFeatureDictionary inputs;
    for (const auto& [name, feature] : description.inputDescriptionsByName) {
        switch (feature.type) {
            case MLFeatureType::int64: inputs.emplace(name, MLFeatureValue::withInt64(1)); break;
            case MLFeatureType::double_: inputs.emplace(name, MLFeatureValue::withDouble(0.5)); break;
            case MLFeatureType::multiArray: {
                if (!feature.multiArrayConstraint) return std::nullopt;
                MLMultiArray::Shape shape = feature.multiArrayConstraint->shape;
                if (shape.empty()) shape = {1};
                std::int64_t count = 1;
                for (const auto size : shape) {
                    if (size < 0 || (size > 0 && count > kLargestInput / size)) return std::nullopt;
                    count *= size;
                }
                if (count == 0) return std::nullopt;  // arrays have at least one element
                std::vector<double> values(static_cast<std::size_t>(count));
                for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>((i * 7 + 3) % 11) * 0.25 - 1;
                inputs.emplace(name, MLMultiArray::make(shape, feature.multiArrayConstraint->dataType, values));
                break;
            }
            default: return std::nullopt;
        }
    }
    return inputs;
}

// The bits of every multi-array output, in name order, for comparing two runs.
std::string outputBits(const MLFeatureProvider& outputs, const MLModelDescription& description) {
    std::string bits;
    for (const auto& [name, feature] : description.outputDescriptionsByName) {
        const auto value = outputs.featureValue(name);
        FUZZ_EXPECT(value.has_value(), "the prediction lacks declared output '" + name + "'");
        bits += name;
        bits += '\0';
        if (value->type() != MLFeatureType::multiArray) {
            bits += std::to_string(value->int64Value()) + "/" + std::to_string(value->doubleValue());
            continue;
        }
        const auto& array = value->multiArrayValue();
        FUZZ_EXPECT(array != nullptr, "output '" + name + "' is a multi-array without an array");
        for (const auto size : array->shape()) bits += std::to_string(size) + ",";
        for (const float element : array->floatValues()) {
            char raw[sizeof element];
            std::memcpy(raw, &element, sizeof element);
            bits.append(raw, sizeof raw);
        }
    }
    return bits;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto folder = fuzz::freshFolder("onnx");
    const auto graph = folder / "graph.onnx";
    fuzz::writeFile(graph, std::string_view(reinterpret_cast<const char*>(data), size));

    std::shared_ptr<MLModel> model;
    try {
        const MLModelDescription description = OnnxModelKind::describe(graph);
        MLModelConfiguration configuration;
        configuration.memoryLimitBytes = std::int64_t{64} << 20;
        model = MLModel::load(OnnxModelKind::writeCompiledFolder(folder / "Fuzz.mlmodelc", graph, description), configuration);
    } catch (const MLModelError&) {
        return 0;  // refused with the documented error
    }

    const auto inputs = smallInputs(model->modelDescription());
    if (!inputs) return 0;
    const MLDictionaryFeatureProvider provider(*inputs);
    std::string first;
    try {
        first = outputBits(*model->prediction(provider), model->modelDescription());
    } catch (const MLModelError&) {
        return 0;
    }
    std::string second;
    try {
        second = outputBits(*model->prediction(provider), model->modelDescription());
    } catch (const MLModelError& error) {
        fuzz::fail(std::string("the second prediction failed where the first succeeded: ") + error.what());
    }
    FUZZ_EXPECT(first == second, "two predictions on the same inputs differ");
    return 0;
}
