// The ONNX reader on hostile files: a stored tensor's declared size is checked against the data the
// file holds before any memory is taken for it. The files are a few dozen bytes of protobuf written
// here field by field, the smallest models that show each fault.
#include "Platform/AudioIO/MappedFile.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLModelError.hpp"
#include "Platform/ML/Onnx/GraphReader.hpp"
#include "Platform/ML/Onnx/OnnxModelKind.hpp"
#include "Platform/Text/UTF8.hpp"
#include "Support/OddFiles.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iostream>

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

// A model whose Float32 initialiser "w" of `count` values lies in the side file `location` of its folder.
std::string modelWithExternalInitializer(std::uint64_t count, const std::string& location) {
    const auto entry = [](const std::string& key, const std::string& value) { return bytesField(13, bytesField(1, key) + bytesField(2, value)); };
    const std::string tensor = intField(1, count) + intField(2, 1) + bytesField(8, "w") + entry("location", location) +
                               entry("offset", "0") + entry("length", std::to_string(count * 4)) + intField(14, 1);  // EXTERNAL
    const std::string graph = bytesField(5, tensor) + bytesField(12, bytesField(1, "w"));
    return intField(1, 8) + bytesField(7, graph) + bytesField(8, intField(2, 17));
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

// Every file the model loader opens (the compiled folder's manifest, its graph, the graph's side file of
// weights, a file mapped whole, and the graph a description is read from) is opened once, without waiting on
// whatever stands there, and what is not a regular file is refused at once, saying what it is.
TEST(OnnxGraphReader, TheLoadersFilesAreOpenedOnceAndOddFilesNamed) {
    testsupport::TemporaryDirectory directory;
    const fs::path source = directory / "source";
    fs::create_directories(source);
    const float values[3] = {1.5f, -2.0f, 3.25f};
    std::ofstream(source / "weights.bin", std::ios::binary) << std::string(reinterpret_cast<const char*>(values), 12);
    const fs::path onnx = write(source, modelWithExternalInitializer(3, "weights.bin"));
    EXPECT_LT(fs::file_size(onnx), 160u);
    const fs::path compiled = platform::OnnxModelKind::writeCompiledFolder(directory / "Side.mlmodelc", onnx,
                                                                           platform::OnnxModelKind::describe(onnx));
    ASSERT_NE(platform::MLModel::load(compiled), nullptr);
    const auto model = GraphReader::read(compiled / "model.onnx");
    EXPECT_EQ(model.graph.initializers.at("w").tensor.as<const float>()[2], 3.25f);

    struct Place {
        const char* what;
        fs::path file;                        // where the odd file stands
        std::function<void()> open;           // the loader that opens it
        std::string missing;                  // what the error says when nothing stands there
    };
    const std::vector<Place> places{
        {"the manifest", compiled / "coremldata.bin", [&] { platform::MLModel::load(compiled); }, "coremldata.bin is missing"},
        {"the graph", compiled / "model.onnx", [&] { platform::MLModel::load(compiled); }, "model.onnx: no such file"},
        {"the side file of weights", compiled / "weights.bin", [&] { platform::MLModel::load(compiled); },
         "cannot open external data " + (compiled / "weights.bin").string() + " of tensor 'w': no such file"},
        {"the described graph", onnx, [&] { platform::OnnxModelKind::describe(onnx); }, "model.onnx: no such file"},
        {"a file mapped whole", source / "weights.bin", [&] { platform::MappedFile::map(source / "weights.bin"); },
         "could not be read: no such file"},
    };
    std::vector<std::string> kinds = testsupport::oddFileKinds();
    kinds.push_back("nothing");
    for (const auto& place : places) {
        const fs::path kept = directory / "kept";
        fs::rename(place.file, kept);
        for (const auto& kind : kinds) {
            SCOPED_TRACE(std::string(place.what) + " as " + kind);
            std::string whyNot;
            if (kind != "nothing" && !testsupport::makeOddFile(place.file, kind, whyNot)) {
                std::cout << "(" << whyNot << ")\n";
                continue;
            }
            std::string error = "(opened)";
            const bool returned = testsupport::returnsWithoutAWriter(place.file, [&] {
                try {
                    place.open();
                } catch (const std::exception& failure) {
                    error = failure.what();
                }
            });
            EXPECT_TRUE(returned) << "the loader waited on " << kind;
            const std::string expected = kind == "nothing" ? place.missing : "not a regular file but " + kind;
            EXPECT_NE(error.find(expected), std::string::npos) << error;
            fs::remove_all(place.file);
        }
        fs::rename(kept, place.file);
    }
    // What stands in the compiled folder's own place is named too.
    const fs::path fifo = directory / "Fifo.mlmodelc";
    testsupport::replaceWithFifo(fifo);
    try {
        platform::MLModel::load(fifo);
        ADD_FAILURE() << "loaded";
    } catch (const platform::MLModelError& error) {
        EXPECT_NE(std::string(error.what()).find(": it is no model folder but a FIFO"), std::string::npos) << error.what();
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
