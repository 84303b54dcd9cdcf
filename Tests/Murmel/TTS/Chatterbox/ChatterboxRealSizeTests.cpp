// Opt-in (QUILLO_CHATTERBOX_REAL_SIZES=1, about 1.5 GB of memory): the shipped sizes, which the other
// tests shrink. Tables of 1024 columns at their minimum rows pass the default checks and feed the prefill
// embeddings; 30 layers of 2 x 16 x 1024 x 64 values are seeded into decode states slice by slice.
#include "Murmel/TTS/Chatterbox/Assets/ChatterboxTables.hpp"
#include "Murmel/TTS/Chatterbox/ChatterboxError.hpp"
#include "Murmel/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.hpp"
#include "Platform/Environment.hpp"
#include "Platform/ML/Float16.hpp"

#include <gtest/gtest.h>

namespace chatterbox_real_size_tests {

using namespace murmel;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

// Skipped unless the variable is exactly "1".
TEST(ChatterboxRealSizes, TablesAndStateSeeding) {
    if (platform::Environment::get("QUILLO_CHATTERBOX_REAL_SIZES") != std::optional<std::string>("1")) {
        GTEST_SKIP() << "set QUILLO_CHATTERBOX_REAL_SIZES=1 to run the shipped sizes";
    }
    // The default-constructed dimensions are the shipped ones.
    const ChatterboxModelDimensions shipped;
    // Builds a table of `rows` × `cols` values, all set to 0.5.
    const auto table = [](int rows, int cols) { return ChatterboxTable{rows, cols, std::vector<float>(static_cast<std::size_t>(rows) * cols, 0.5f)}; };
    ChatterboxTables tables{table(2454, 1024), table(8194, 1024), table(256, 1024), table(1024, 1024)};
    ChatterboxTables::Voice voice{table(34, 1024), std::vector<std::int32_t>(250, 7), table(500, 80), std::vector<float>(192, 1.0f)};
    EXPECT_NO_THROW(ChatterboxTables::validate(tables, voice));
    tables.speechEmb = table(8193, 1024);
    EXPECT_THROW(ChatterboxTables::validate(tables, voice), ChatterboxError);

    // Each layer holds 2 × 16 × 1024 × 64 = 2097152 values.
    const std::int64_t elements = shipped.layerElements();
    ASSERT_EQ(elements, 2097152);
    // The caches are contiguous with the layer outermost, so layer l's slice starts at l ×
    // elements.
    const MLMultiArray::Shape cacheShape{shipped.layerCount, 2, shipped.kvHeads, 1024, shipped.headDim};
    auto kvK = MLMultiArray::make(cacheShape, MLMultiArrayDataType::float16);
    auto kvV = MLMultiArray::make(cacheShape, MLMultiArrayDataType::float16);
    for (int l = 0; l < shipped.layerCount; ++l) {
        // Each layer's first key and last value are tagged with its number, so any shift in a
        // slice's offset shows up as a wrong tag.
        kvK->data<std::uint16_t>()[l * elements] = platform::Float16::fromFloat(static_cast<float>(l));
        kvV->data<std::uint16_t>()[(l + 1) * elements - 1] = platform::Float16::fromFloat(static_cast<float>(-l));
    }
    std::map<std::string, std::shared_ptr<MLMultiArray>> buffers;
    for (int l = 0; l < shipped.layerCount; ++l) {
        for (const char* kind : {"kv_k_", "kv_v_"}) {
            // Each state array has the shape of a single layer, so one slice fills it exactly.
            buffers[kind + std::to_string(l)] = MLMultiArray::make({2, shipped.kvHeads, 1024, shipped.headDim}, MLMultiArrayDataType::float16);
        }
    }
    platform::MLState state(buffers);
    ChatterboxMLSupport::seedState(state, *kvK, *kvV, shipped.layerCount, elements);
    // Checks the first layer, a middle one and the last one.
    for (const int l : {0, 17, 29}) {
        state.withMultiArray("kv_k_" + std::to_string(l), [&](MLMultiArray& array) {
            EXPECT_EQ(platform::Float16::toFloat(array.data<std::uint16_t>()[0]), static_cast<float>(l));
        });
        state.withMultiArray("kv_v_" + std::to_string(l), [&](MLMultiArray& array) {
            EXPECT_EQ(platform::Float16::toFloat(array.data<std::uint16_t>()[elements - 1]), static_cast<float>(-l));
        });
    }
}

}  // namespace chatterbox_real_size_tests
