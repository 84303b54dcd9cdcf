// The ONNX reader on hostile files: a stored tensor's declared size is checked against the data the
// file holds before any memory is taken for it. The files are a few dozen bytes of protobuf written
// here field by field, the smallest models that show each fault.
#include "Platform/ML/MLModelError.hpp"
#include "Platform/ML/Onnx/GraphReader.hpp"
#include "Platform/Text/UTF8.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using platform::MLModelError;
using platform::onnxengine::GraphReader;

// Protobuf wire format: varints, and length-delimited fields.
std::string varint(std::uint64_t value) {
    std::string bytes;
    do {
        std::uint8_t byte = value & 0x7f;
        value >>= 7;
        if (value != 0) byte |= 0x80;
        bytes.push_back(static_cast<char>(byte));
    } while (value != 0);
    return bytes;
}
std::string intField(int field, std::uint64_t value) { return varint(static_cast<std::uint64_t>(field) << 3) + varint(value); }
std::string bytesField(int field, const std::string& value) {
    return varint((static_cast<std::uint64_t>(field) << 3) | 2) + varint(value.size()) + value;
}

// A model whose graph has one Float32 initialiser "w" of `dims` holding `raw` bytes, and outputs it.
std::string modelWithInitializer(const std::vector<std::uint64_t>& dims, const std::string& raw) {
    std::string tensor;
    for (auto dim : dims) tensor += intField(1, dim);
    tensor += intField(2, 1) + bytesField(8, "w") + bytesField(9, raw);  // FLOAT, name, raw_data
    const std::string output = bytesField(1, "w");                       // ValueInfoProto name
    const std::string graph = bytesField(5, tensor) + bytesField(12, output);
    return intField(1, 8) + bytesField(7, graph) + bytesField(8, intField(2, 17));  // ir_version, graph, opset
}

fs::path write(const fs::path& folder, const std::string& bytes) {
    const fs::path file = folder / "model.onnx";
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
}

TEST(OnnxGraphReader, DeclaredSizeBeyondTheStoredDataIsRefusedBeforeAllocating) {
    testsupport::TemporaryDirectory directory;
    struct Case {
        const char* what;
        std::vector<std::uint64_t> dims;
        std::string message;
    };
    const std::vector<Case> cases = {
        // 16 GiB declared, 8 bytes stored: refused without taking the 16 GiB.
        {"huge shape, little data", {std::uint64_t(1) << 20, std::uint64_t(1) << 12}, "holds 2 values"},
        // The byte count overflows 64 bits: refused as too large, not wrapped to a small size.
        {"overflowing shape", {std::uint64_t(1) << 40, std::uint64_t(1) << 40}, "too large"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.what);
        const std::string bytes = modelWithInitializer(entry.dims, std::string(8, '\0'));
        EXPECT_LT(bytes.size(), 64u);
        try {
            GraphReader::read(write(directory.path(), bytes));
            ADD_FAILURE() << "accepted";
        } catch (const MLModelError& error) {
            EXPECT_EQ(error.code(), MLModelError::Code::customModel);
            EXPECT_NE(std::string(error.what()).find(entry.message), std::string::npos) << error.what();
        }
    }
}

// The reader quotes the file's path and the names the file gives (a tensor's, raw bytes in the format):
// neither need be UTF-8, and the message is text all the same.
TEST(OnnxGraphReader, FailuresQuoteThePathAndTheFilesNamesPrintably) {
    testsupport::TemporaryDirectory directory;
    const fs::path folder = directory / "odd\xFE\x01";
    fs::create_directories(folder);
    const std::string tensor = bytesField(8, "w\xFF\x1B") + intField(1, 4) + intField(2, 1) + bytesField(9, std::string(8, '\0'));
    const std::string graph = bytesField(5, tensor) + bytesField(12, bytesField(1, "w\xFF\x1B"));
    const struct {
        const char* what;
        std::string bytes;
        std::string reason;
    } cases[] = {
        {"not a model", "no protobuf here", "the file is not an ONNX model"},
        {"a tensor name that is no UTF-8", intField(1, 8) + bytesField(7, graph) + bytesField(8, intField(2, 17)), "tensor 'w\\xff\\x1b' holds 2 values"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.what);
        try {
            GraphReader::read(write(folder, entry.bytes));
            ADD_FAILURE() << "accepted";
        } catch (const MLModelError& error) {
            const std::string text = error.what();
            EXPECT_EQ(text, platform::utf8::printable(text)) << platform::utf8::printable(text);
            EXPECT_EQ(text.rfind("Cannot read ONNX model " + (directory / "odd\\xfe\\x01" / "model.onnx").string() + ": ", 0), 0u)
                << platform::utf8::printable(text);
            EXPECT_NE(text.find(entry.reason), std::string::npos) << platform::utf8::printable(text);
        }
    }
}

TEST(OnnxGraphReader, StoredTensorKeepsItsBytes) {
    testsupport::TemporaryDirectory directory;
    const float values[3] = {1.5f, -2.0f, 3.25f};
    const auto model = GraphReader::read(write(directory.path(), modelWithInitializer({3}, std::string(reinterpret_cast<const char*>(values), 12))));
    const auto& tensor = model.graph.initializers.at("w").tensor;
    ASSERT_EQ(tensor.count(), 3);
    EXPECT_EQ(tensor.as<const float>()[0], 1.5f);
    EXPECT_EQ(tensor.as<const float>()[1], -2.0f);
    EXPECT_EQ(tensor.as<const float>()[2], 3.25f);
}

}  // namespace
