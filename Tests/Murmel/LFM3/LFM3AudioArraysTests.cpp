// Model arrays, the swappable feature provider, raw tables, and the prompt rows written from them.
#include "Murmel/LFM3Audio/LFM3AudioArrays.hpp"
#include "Murmel/LFM3Audio/LFM3AudioError.hpp"
#include "Murmel/LFM3Audio/LFM3AudioInputs.hpp"
#include "Murmel/LFM3Audio/LFM3AudioRows.hpp"
#include "Murmel/LFM3Audio/LFM3AudioTables.hpp"
#include "Platform/ML/Float16.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <cstring>
#include <functional>

namespace lfm3_arrays_tests {

using namespace murmel;
using platform::MLFeatureDescription;
using platform::MLMultiArrayDataType;

// Runs body and passes only if it throws an LFM3AudioError whose what() equals message exactly.
// Returning normally records a failure, and an exception of any other type escapes to gtest.
void expectError(const std::function<void()>& body, const std::string& message) {
    try {
        body();
        ADD_FAILURE() << "no error: " << message;
    } catch (const LFM3AudioError& error) {
        EXPECT_EQ(std::string(error.what()), message);
    }
}

TEST(LFM3AudioArraysTest, FilledArraysAndOneArrayPerMultiArrayFeature) {
    // int32 and float16 build arrays of the given shape filled with a single value. Shape {2, 3}
    // holds 6 elements, and all of them read back as 7.
    const auto ints = LFM3AudioArrays::int32({2, 3}, 7);
    EXPECT_EQ(ints->dataType(), MLMultiArrayDataType::int32);
    for (std::int64_t i = 0; i < 6; ++i) EXPECT_EQ(ints->value(i), 7);
    const auto halves = LFM3AudioArrays::float16({4}, 0.5f);
    EXPECT_EQ(halves->dataType(), MLMultiArrayDataType::float16);
    // 0.5 is exact in half precision, so the float16 values compare equal without a tolerance.
    for (std::int64_t i = 0; i < 4; ++i) EXPECT_EQ(halves->value(i), 0.5);

    platform::MLModelDescription description;
    description.addInput(MLFeatureDescription::multiArray("x", {1, 3}, MLMultiArrayDataType::float32));
    description.addInput(MLFeatureDescription::multiArray("pos", {1}, MLMultiArrayDataType::int32));
    description.addInput(MLFeatureDescription::int64("scalar"));
    description.addOutput(MLFeatureDescription::multiArray("y", {2, 2}, MLMultiArrayDataType::float32));
    description.addOutput(MLFeatureDescription::multiArray("ids", {5}, MLMultiArrayDataType::int32));
    description.addOutput(MLFeatureDescription::string("label"));
    // Only multi-array features get an array. The int64 scalar input and the string label output
    // are skipped, so each map holds 2 of the 3 declared features.
    const auto inputs = LFM3AudioArrays::zeroInputs(description);
    ASSERT_EQ(inputs.size(), 2u);
    // A float32 feature comes back as a float16 array of the same shape, while int32 features keep
    // int32.
    EXPECT_EQ(inputs.at("x")->dataType(), MLMultiArrayDataType::float16);
    EXPECT_EQ(inputs.at("x")->shape(), (platform::MLMultiArray::Shape{1, 3}));
    EXPECT_EQ(inputs.at("pos")->dataType(), MLMultiArrayDataType::int32);
    const auto outputs = LFM3AudioArrays::outputBackings(description);
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs.at("y")->dataType(), MLMultiArrayDataType::float16);
    EXPECT_EQ(outputs.at("ids")->dataType(), MLMultiArrayDataType::int32);

    platform::MLModelDescription unshaped;
    // An output whose shape is empty gives no size to allocate, so outputBackings throws and names
    // the feature.
    unshaped.addOutput(MLFeatureDescription::multiArray("out", {}, MLMultiArrayDataType::float32));
    expectError([&] { LFM3AudioArrays::outputBackings(unshaped); }, "Invalid LFM3-Audio model: output out has no static shape");
}

TEST(LFM3AudioArraysTest, InputsSwapArraysButKeepTheirNames) {
    auto a = LFM3AudioArrays::float16({2}, 1.0f);
    auto b = LFM3AudioArrays::float16({2}, 1.0f);
    // The names are fixed when the provider is constructed; set only swaps the array held under a
    // name.
    LFM3AudioInputs inputs({{"x", a}});
    EXPECT_EQ(inputs.featureNames(), (std::set<std::string>{"x"}));
    inputs.set(a, "x");
    EXPECT_EQ(inputs.featureValue("x")->multiArrayValue(), a);
    inputs.set(b, "x");  // equal contents, another array: replaced
    EXPECT_EQ(inputs.featureValue("x")->multiArrayValue(), b);
    // Setting an unknown name makes featureValue return that array, yet featureNames still lists
    // only x.
    inputs.set(a, "extra");
    EXPECT_EQ(inputs.featureValue("extra")->multiArrayValue(), a);
    EXPECT_EQ(inputs.featureNames(), (std::set<std::string>{"x"}));
    // A name that was never set yields an empty result rather than an exception.
    EXPECT_FALSE(inputs.featureValue("missing"));
}

TEST(LFM3AudioArraysTest, TablesAreExactlySized) {
    testsupport::TemporaryDirectory directory;
    const float values[] = {1.5f, -2.0f, 3.25f, 4.0f};
    // 12 bytes hold three floats and 16 bytes hold four, so with a requested count of 3 one file
    // fits exactly and the other is too long.
    std::ofstream(directory / "three.f32", std::ios::binary).write(reinterpret_cast<const char*>(values), 12);
    std::ofstream(directory / "four.f32", std::ios::binary).write(reinterpret_cast<const char*>(values), 16);
    // float32 requires the file size to be exactly count * 4 bytes; the 16-byte file is rejected
    // rather than truncated to 3 values.
    EXPECT_EQ(LFM3AudioTables::float32(directory / "three.f32", 3), (std::vector<float>{1.5f, -2.0f, 3.25f}));
    expectError([&] { LFM3AudioTables::float32(directory / "four.f32", 3); },
                "Invalid LFM3-Audio model: four.f32 is 16 bytes, expected 12");
    // A missing file is reported as not found, naming only the file name; that file is never
    // written in this test.
    expectError([&] { LFM3AudioTables::mapped(directory / "codebook_embedding.f16.bin", 10); },
                "LFM3-Audio model not found: codebook_embedding.f16.bin");
    // mapped takes a size in bytes, not values: 16 maps the whole four-float file, and 17 asks for
    // one byte more than the file holds.
    const auto mapped = LFM3AudioTables::mapped(directory / "four.f32", 16);
    ASSERT_EQ(mapped.size(), 16u);
    float read[4];
    // memcpy copies the mapped bytes into a float array instead of casting the mapped pointer.
    std::memcpy(read, mapped.data(), 16);
    EXPECT_EQ(read[3], 4.0f);
    expectError([&] { LFM3AudioTables::mapped(directory / "four.f32", 17); },
                "Invalid LFM3-Audio model: four.f32 is 16 bytes, expected 17");
}

// A table of 4 rows of 3 values: row t holds t, t + 0.25, t + 0.5.
LFM3AudioEmbeddingTable table() {
    // 4 rows × 3 values × 2 bytes = 24 bytes, row-major, so value j of row t starts at byte (t * 3
    // + j) * 2.
    std::vector<std::uint8_t> bytes(4 * 3 * 2);
    for (int t = 0; t < 4; ++t) {
        for (int j = 0; j < 3; ++j) {
            // Every value is a multiple of 0.25 below 4, so each is exact in half precision and
            // the tests can compare floats exactly.
            const std::uint16_t bits = platform::Float16::fromFloat(static_cast<float>(t) + 0.25f * j);
            std::memcpy(bytes.data() + (t * 3 + j) * 2, &bits, 2);
        }
    }
    return {4, 3, LFM3AudioBytes(std::move(bytes))};
}

std::vector<float> floats(const std::vector<std::uint16_t>& halves) {
    std::vector<float> values;
    for (const auto bits : halves) values.push_back(platform::Float16::toFloat(bits));
    return values;
}

std::vector<std::uint16_t> halves(const std::vector<float>& values) {
    std::vector<std::uint16_t> bits;
    for (const float value : values) bits.push_back(platform::Float16::fromFloat(value));
    return bits;
}

TEST(LFM3AudioArraysTest, RowsComeFromTheTableOrTheCallersAudio) {
    const auto embedding = table();
    std::vector<std::uint16_t> out(6);
    std::int64_t cursor = 0;
    // tokens({3, 1}) writes run rows 0 to 1 by gathering table rows 3 and 1. out therefore becomes
    // 3, 3.25, 3.5, then 1, 1.25, 1.5.
    LFM3AudioRows::tokens({3, 1}).write(0, 2, out.data(), embedding, cursor);
    EXPECT_EQ(floats(out), (std::vector<float>{3, 3.25f, 3.5f, 1, 1.25f, 1.5f}));

    // [A, P, P, B] in two slices sharing one cursor: audio row 0 ends the first slice, row 1 starts the second.
    const auto mixed = LFM3AudioRows::mixed({2, 9999, 9999, 0}, halves({10, 11, 12, 20, 21, 22}), 9999);
    // kind is the public tag of a rows object, and mixed is the kind that takes audio rows at
    // placeholder ids.
    LFM3AudioRows::Kind kind = mixed.kind;
    EXPECT_EQ(kind, LFM3AudioRows::Kind::mixed);
    // Rows 0 to 1: token 2 comes from the table, then the first placeholder takes audio row 0 (10,
    // 11, 12), and the cursor moves to 1.
    mixed.write(0, 2, out.data(), embedding, cursor);
    EXPECT_EQ(floats(out), (std::vector<float>{2, 2.25f, 2.5f, 10, 11, 12}));
    // Rows 2 to 3: the second placeholder takes audio row 1 (20, 21, 22) because the cursor
    // carried over from the first write, then token 0 comes from the table. The cursor ends at 2.
    mixed.write(2, 2, out.data(), embedding, cursor);
    EXPECT_EQ(floats(out), (std::vector<float>{20, 21, 22, 0, 0.25f, 0.5f}));
    EXPECT_EQ(cursor, 2);

    // The cursor is reset so the next mixed run starts at audio row 0.
    cursor = 0;
    // This run has two placeholders but only one 3-value audio row, so writing all four rows runs
    // out of audio.
    const auto short_ = LFM3AudioRows::mixed({2, 9999, 9999, 0}, halves({10, 11, 12}), 9999);
    expectError([&] { short_.write(0, 4, std::vector<std::uint16_t>(12).data(), embedding, cursor); },
                "LFM3-Audio processing failed: more placeholders than audio rows");
    // This table has 4 rows, so gather accepts ids 0 to 3; both -1 and 4 fail, and the message
    // names the id.
    expectError([&] { embedding.gather(-1, out.data()); }, "LFM3-Audio processing failed: token id -1 out of range");
    expectError([&] { embedding.gather(4, out.data()); }, "LFM3-Audio processing failed: token id 4 out of range");

    // Raw embeddings are a flat list of halves split into rows of the width passed to count: 9
    // values at width 3 give 3 rows.
    const auto raw = LFM3AudioRows::embeddings(halves({0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(raw.count(3), 3);
    // Writing 2 rows starting at row 1 copies values 3 through 8 unchanged.
    raw.write(1, 2, out.data(), embedding, cursor);
    EXPECT_EQ(floats(out), (std::vector<float>{3, 4, 5, 6, 7, 8}));
    // Starting at row 2 with 2 rows would need row 3 of a 3-row list, so the write overflows.
    expectError([&] { raw.write(2, 2, out.data(), embedding, cursor); }, "LFM3-Audio processing failed: row overflow");
    // Ids are read only inside the run.
    expectError([&] { LFM3AudioRows::tokens({1}).write(0, 2, out.data(), embedding, cursor); },
                "LFM3-Audio processing failed: row overflow");
}

}  // namespace lfm3_arrays_tests
