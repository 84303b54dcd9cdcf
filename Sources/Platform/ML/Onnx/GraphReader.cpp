#include "Platform/ML/Onnx/GraphReader.hpp"

#include "Platform/ML/MLModelError.hpp"
#include "Platform/ML/Onnx/KernelFailure.hpp"

#include <onnx/onnx_pb.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

namespace platform::onnxengine {
namespace {

namespace fs = std::filesystem;

struct ReadContext {
    fs::path file;
    fs::path folder;

    [[noreturn]] void fail(const std::string& text) const {
        throw MLModelError(MLModelError::Code::customModel, "Cannot read ONNX model " + file.string() + ": " + text);
    }
    [[noreturn]] void failIO(const std::string& text) const {
        throw MLModelError(MLModelError::Code::io, "Cannot read ONNX model " + file.string() + ": " + text);
    }
};

std::string readWholeFile(const fs::path& path, const ReadContext& context) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) context.failIO("cannot open " + path.string());
    std::ostringstream content;
    content << stream.rdbuf();
    if (!stream.good() && !stream.eof()) context.failIO("cannot read " + path.string());
    return std::move(content).str();
}

// The bytes of an external tensor, checked to stay inside the model's folder and its data file.
std::string externalBytes(const onnx::TensorProto& proto, std::size_t expected, const ReadContext& context) {
    std::string location;
    std::int64_t offset = 0;
    std::int64_t length = -1;
    for (const auto& entry : proto.external_data()) {
        try {
            if (entry.key() == "location") location = entry.value();
            else if (entry.key() == "offset") offset = std::stoll(entry.value());
            else if (entry.key() == "length") length = std::stoll(entry.value());
        } catch (const std::exception&) {
            context.fail("tensor '" + proto.name() + "' has a malformed external data entry '" + entry.key() + "'");
        }
    }
    const fs::path relative(location);
    if (location.empty() || relative.is_absolute()) {
        context.fail("tensor '" + proto.name() + "' needs a relative external data location, got '" + location + "'");
    }
    for (const auto& part : relative) {
        if (part == "..") context.fail("external data of tensor '" + proto.name() + "' may not leave the model's folder");
    }
    const fs::path path = context.folder / relative;
    std::ifstream stream(path, std::ios::binary);
    if (!stream) context.failIO("cannot open external data " + path.string() + " of tensor '" + proto.name() + "'");
    stream.seekg(0, std::ios::end);
    const std::int64_t size = static_cast<std::int64_t>(stream.tellg());
    if (length < 0) length = static_cast<std::int64_t>(expected);
    if (offset < 0 || length != static_cast<std::int64_t>(expected) || offset > size || length > size - offset) {
        context.fail("external data of tensor '" + proto.name() + "' does not fit " + path.filename().string() +
                     " (offset " + std::to_string(offset) + ", length " + std::to_string(length) + ", file " +
                     std::to_string(size) + " bytes, tensor " + std::to_string(expected) + " bytes)");
    }
    std::string bytes(static_cast<std::size_t>(length), '\0');
    stream.seekg(offset);
    stream.read(bytes.data(), length);
    if (!stream) context.failIO("cannot read external data " + path.string());
    return bytes;
}

OwnedTensor readTensor(const onnx::TensorProto& proto, const ReadContext& context) {
    auto type = elementTypeFromOnnx(proto.data_type());
    if (!type) {
        context.fail("tensor '" + proto.name() + "' has element type " + onnxTypeCodeName(proto.data_type()) +
                     ", which the engine does not support");
    }
    if (proto.dims_size() > Dims::maxRank) context.fail("tensor '" + proto.name() + "' has more than 8 dimensions");
    Dims shape;
    for (auto dim : proto.dims()) {
        if (dim < 0) context.fail("tensor '" + proto.name() + "' has a negative dimension");
        shape.push(dim);
    }
    OwnedTensor owned = OwnedTensor::make(*type, shape);
    const std::size_t count = static_cast<std::size_t>(shape.count());
    const std::size_t bytes = owned.tensor.byteSize();
    auto* destination = static_cast<unsigned char*>(owned.tensor.data);
    auto mismatch = [&](std::size_t got) {
        context.fail("tensor '" + proto.name() + "' holds " + std::to_string(got) + " values for shape " +
                     shape.description());
    };

    if (proto.data_location() == onnx::TensorProto_DataLocation_EXTERNAL) {
        const std::string raw = externalBytes(proto, bytes, context);
        if (bytes > 0) std::memcpy(destination, raw.data(), bytes);
    } else if (proto.has_raw_data()) {
        if (proto.raw_data().size() != bytes) mismatch(proto.raw_data().size() / elementSize(*type));
        if (bytes > 0) std::memcpy(destination, proto.raw_data().data(), bytes);
    } else {
        switch (*type) {
            case ElementType::float32:
                if (static_cast<std::size_t>(proto.float_data_size()) != count) mismatch(proto.float_data_size());
                if (bytes > 0) std::memcpy(destination, proto.float_data().data(), bytes);  // empty fields have no memory
                break;
            case ElementType::int64:
                if (static_cast<std::size_t>(proto.int64_data_size()) != count) mismatch(proto.int64_data_size());
                if (bytes > 0) std::memcpy(destination, proto.int64_data().data(), bytes);
                break;
            case ElementType::int32:
            case ElementType::float16:
            case ElementType::boolean: {
                if (static_cast<std::size_t>(proto.int32_data_size()) != count) mismatch(proto.int32_data_size());
                for (std::size_t index = 0; index < count; ++index) {
                    const std::int32_t value = proto.int32_data(static_cast<int>(index));
                    if (*type == ElementType::int32) {
                        owned.tensor.as<std::int32_t>()[index] = value;
                    } else if (*type == ElementType::float16) {
                        owned.tensor.as<std::uint16_t>()[index] = static_cast<std::uint16_t>(value);
                    } else {
                        owned.tensor.as<std::uint8_t>()[index] = value != 0;
                    }
                }
                break;
            }
        }
    }
    if (*type == ElementType::boolean) {
        for (std::size_t index = 0; index < count; ++index) destination[index] = destination[index] != 0;
    }
    return owned;
}

ValueDef readValue(const onnx::ValueInfoProto& proto) {
    ValueDef value;
    value.name = proto.name();
    if (proto.has_type() && proto.type().has_tensor_type()) {
        const auto& tensorType = proto.type().tensor_type();
        value.elementTypeCode = tensorType.elem_type();
        if (tensorType.has_shape()) {
            value.hasShape = true;
            for (const auto& dim : tensorType.shape().dim()) {
                if (dim.has_dim_value()) value.dims.emplace_back(dim.dim_value());
                else value.dims.emplace_back(std::nullopt);
            }
        }
    }
    return value;
}

GraphDef readGraph(const onnx::GraphProto& proto, const ReadContext& context);

AttributeDef readAttribute(const onnx::AttributeProto& proto, const ReadContext& context) {
    AttributeDef attribute;
    using Kind = AttributeDef::Kind;
    auto type = proto.type();
    if (type == onnx::AttributeProto_AttributeType_UNDEFINED) {
        // Old files leave the type out; the filled field says it.
        if (proto.has_f()) type = onnx::AttributeProto_AttributeType_FLOAT;
        else if (proto.has_i()) type = onnx::AttributeProto_AttributeType_INT;
        else if (proto.has_s()) type = onnx::AttributeProto_AttributeType_STRING;
        else if (proto.has_t()) type = onnx::AttributeProto_AttributeType_TENSOR;
        else if (proto.has_g()) type = onnx::AttributeProto_AttributeType_GRAPH;
        else if (proto.floats_size() > 0) type = onnx::AttributeProto_AttributeType_FLOATS;
        else if (proto.ints_size() > 0) type = onnx::AttributeProto_AttributeType_INTS;
        else if (proto.strings_size() > 0) type = onnx::AttributeProto_AttributeType_STRINGS;
    }
    switch (type) {
        case onnx::AttributeProto_AttributeType_FLOAT: attribute.kind = Kind::floatValue; attribute.f = proto.f(); break;
        case onnx::AttributeProto_AttributeType_INT: attribute.kind = Kind::intValue; attribute.i = proto.i(); break;
        case onnx::AttributeProto_AttributeType_STRING: attribute.kind = Kind::stringValue; attribute.s = proto.s(); break;
        case onnx::AttributeProto_AttributeType_TENSOR:
            attribute.kind = Kind::tensor;
            attribute.t = readTensor(proto.t(), context);
            break;
        case onnx::AttributeProto_AttributeType_GRAPH:
            attribute.kind = Kind::graph;
            attribute.g = std::make_shared<GraphDef>(readGraph(proto.g(), context));
            break;
        case onnx::AttributeProto_AttributeType_FLOATS:
            attribute.kind = Kind::floats;
            attribute.floats.assign(proto.floats().begin(), proto.floats().end());
            break;
        case onnx::AttributeProto_AttributeType_INTS:
            attribute.kind = Kind::ints;
            attribute.ints.assign(proto.ints().begin(), proto.ints().end());
            break;
        case onnx::AttributeProto_AttributeType_STRINGS:
            attribute.kind = Kind::strings;
            attribute.strings.assign(proto.strings().begin(), proto.strings().end());
            break;
        default: attribute.kind = Kind::other; break;
    }
    return attribute;
}

GraphDef readGraph(const onnx::GraphProto& proto, const ReadContext& context) {
    GraphDef graph;
    graph.name = proto.name();
    for (const auto& initializer : proto.initializer()) {
        graph.initializers.insert_or_assign(initializer.name(), readTensor(initializer, context));
    }
    if (proto.sparse_initializer_size() > 0) context.fail("sparse initialisers are not supported");
    for (const auto& input : proto.input()) {
        ValueDef value = readValue(input);
        if (graph.initializers.count(value.name) > 0) {
            graph.overridableInitializers.insert_or_assign(value.name, std::move(value));
        } else {
            graph.inputs.push_back(std::move(value));
        }
    }
    for (const auto& output : proto.output()) graph.outputs.push_back(readValue(output));
    for (const auto& nodeProto : proto.node()) {
        NodeDef node;
        node.name = nodeProto.name();
        node.opType = nodeProto.op_type();
        node.domain = nodeProto.domain() == "ai.onnx" ? "" : nodeProto.domain();
        node.inputs.assign(nodeProto.input().begin(), nodeProto.input().end());
        node.outputs.assign(nodeProto.output().begin(), nodeProto.output().end());
        for (const auto& attribute : nodeProto.attribute()) {
            node.attributes.insert_or_assign(attribute.name(), readAttribute(attribute, context));
        }
        graph.nodes.push_back(std::move(node));
    }
    return graph;
}

}  // namespace

ModelDef GraphReader::read(const fs::path& file) {
    ReadContext context{file, file.parent_path()};
    std::error_code error;
    if (!fs::is_regular_file(file, error)) context.failIO("no such file");
    const std::string bytes = readWholeFile(file, context);
    onnx::ModelProto proto;
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX) || !proto.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
        context.fail("the file is not an ONNX model");
    }
    if (!proto.has_graph()) context.fail("the file holds no graph");
    if (proto.functions_size() > 0) context.fail("model-local functions are not supported");
    ModelDef model;
    model.irVersion = proto.ir_version();
    for (const auto& opset : proto.opset_import()) {
        const std::string domain = opset.domain() == "ai.onnx" ? "" : opset.domain();
        model.opsets[domain] = opset.version();
    }
    // Files before opset imports existed run the first default opset.
    if (proto.opset_import_size() == 0) model.opsets[""] = 1;
    try {
        model.graph = readGraph(proto.graph(), context);
    } catch (const KernelFailure& failure) {
        context.fail(failure.what());  // a stored tensor whose shape is out of bounds
    }
    return model;
}

std::string NodeDef::label() const {
    if (!name.empty()) return name;
    if (!outputs.empty()) return outputs.front();
    return opType;
}

}  // namespace platform::onnxengine
