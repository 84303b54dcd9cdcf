/*
 * Turns an ONNX protobuf file into the engine's ModelDef. read opens and sizes the file, parses
 * the whole ModelProto from its descriptor, then hands the graph to readGraph, which reads
 * initialisers, inputs, outputs and nodes; readAttribute calls back into readGraph for subgraph
 * attributes and into readTensor for tensor attributes. readTensor checks type and shape, then
 * takes the data from an external file through mapExternal, from raw_data by taking over the
 * parser's string, or from the typed repeated fields by copying. Every failure is thrown through
 * ReadContext as MLModelError naming the model file. Protos are passed mutable because raw data is
 * moved out of them, so each proto is read once.
 */
#include "Platform/ML/Onnx/GraphReader.hpp"

#include "Platform/ML/MLModelError.hpp"
#include "Platform/ML/Onnx/KernelFailure.hpp"
#include "Platform/RegularFile.hpp"

#include <google/protobuf/io/zero_copy_stream_impl.h>
#include <onnx/onnx_pb.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>

namespace platform::onnxengine {
namespace {

namespace fs = std::filesystem;

// Carried through every reader: the model path for messages and the folder that external data
// locations are resolved against. fail throws with the customModel code, failIO with the io code.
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

// A read-only mapping of part of a file, unmapped when the last tensor viewing it goes.
struct Mapping {
    // MAP_FAILED marks "nothing mapped", so the destructor unmaps only a mapping that succeeded; a
    // zero-length tensor never maps anything.
    void* address = MAP_FAILED;
    std::size_t length = 0;
    ~Mapping() {
        if (address != MAP_FAILED) munmap(address, length);
    }
};

// The bytes [offset, offset + length) of an external data file, mapped rather than copied: the file's
// pages are read on demand and shared with the page cache. Checked to stay inside the model's folder
// and inside the file before anything is mapped.
std::shared_ptr<const void> mapExternal(const onnx::TensorProto& proto, std::size_t expected, const ReadContext& context,
                                        const unsigned char*& data) {
    std::string location;
    std::int64_t offset = 0;
    // -1 means the file gave no length; it becomes the tensor's expected size below.
    std::int64_t length = -1;
    // Keys other than location, offset and length are ignored, and a repeated key overwrites the
    // earlier one. std::stoll throws invalid_argument or out_of_range, and both become a model
    // error.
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
    // Any ".." component is refused, even one that would lead back into the folder, e.g.
    // "w/../data.bin".
    for (const auto& part : relative) {
        if (part == "..") context.fail("external data of tensor '" + proto.name() + "' may not leave the model's folder");
    }
    const fs::path path = context.folder / relative;
    // Opened once, without waiting on whatever stands there, and checked on the open descriptor.
    std::optional<RegularFile> file;
    std::int64_t size = -1;
    try {
        file.emplace(RegularFile::openForReadingAs(path, "Cannot read the external data"));
        size = static_cast<std::int64_t>(file->size());
    } catch (const fs::filesystem_error& error) {
        context.failIO("cannot open external data " + path.string() + " of tensor '" + proto.name() + "': " + RegularFile::reasonOf(error));
    }
    // The stated length must equal the shape's byte size. The test uses size - offset, not offset
    // + length, so it cannot overflow: offset 100, length 400 against a 450-byte file gives 400 >
    // 350 and fails.
    if (length < 0) length = static_cast<std::int64_t>(expected);
    if (offset < 0 || length != static_cast<std::int64_t>(expected) || offset > size || length > size - offset) {
        context.fail("external data of tensor '" + proto.name() + "' does not fit " + path.filename().string() +
                     " (offset " + std::to_string(offset) + ", length " + std::to_string(length) + ", file " +
                     std::to_string(size) + " bytes, tensor " + std::to_string(expected) + " bytes)");
    }
    // mmap needs a page-aligned file offset. With offset 5000 and 4096-byte pages, start is 4096,
    // the mapping is 904 + length bytes, and the data begins 904 bytes into it.
    static const std::int64_t page = sysconf(_SC_PAGESIZE);
    const std::int64_t start = offset / page * page;
    auto mapping = std::make_shared<Mapping>();
    mapping->length = static_cast<std::size_t>(offset - start + length);
    // For length 0 nothing is mapped and data stays null; readTensor then takes its bytes == 0
    // branch and gets memory of its own.
    if (length > 0) {
        mapping->address = mmap(nullptr, mapping->length, PROT_READ, MAP_PRIVATE, file->descriptor(), start);
    }
    if (length > 0 && mapping->address == MAP_FAILED) context.failIO("cannot map external data " + path.string());
    data = length > 0 ? static_cast<const unsigned char*>(mapping->address) + (offset - start) : nullptr;
    return mapping;
}

// The size in bytes of `count` elements of `size` bytes for `shape`, or nothing when it does not fit
// in memory's address range.
std::optional<std::size_t> checkedBytes(const Dims& shape, std::size_t size) {
    // Starts from the element size, so the result is size times every dimension; any zero
    // dimension gives 0 bytes.
    std::size_t total = size;
    for (int axis = 0; axis < shape.rank; ++axis) {
        if (__builtin_mul_overflow(total, static_cast<std::size_t>(shape[axis]), &total)) return std::nullopt;
    }
    // Capped at PTRDIFF_MAX so that pointer differences over the tensor stay defined.
    if (total > static_cast<std::size_t>(PTRDIFF_MAX)) return std::nullopt;
    return total;
}

// Reads a stored tensor. The data the file holds is measured against the declared shape before any
// memory is taken for it, and raw data is kept in the string the parser already made (no second copy).
OwnedTensor readTensor(onnx::TensorProto& proto, const ReadContext& context) {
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
    const auto checked = checkedBytes(shape, elementSize(*type));
    if (!checked) context.fail("tensor '" + proto.name() + "' of shape " + shape.description() + " is too large: larger than the engine allows");
    const std::size_t bytes = *checked;
    // Exact, since bytes is a multiple of the element size.
    const std::size_t count = bytes / elementSize(*type);
    auto mismatch = [&](std::size_t got) {
        context.fail("tensor '" + proto.name() + "' holds " + std::to_string(got) + " values for shape " +
                     shape.description());
    };
    OwnedTensor owned;
    owned.tensor.type = *type;
    owned.tensor.shape = shape;

    if (proto.data_location() == onnx::TensorProto_DataLocation_EXTERNAL) {
        const unsigned char* data = nullptr;
        auto mapping = mapExternal(proto, bytes, context, data);
        // The mapping starts on a page, so only an offset that is not a multiple of the element
        // size leaves the data misaligned.
        const bool aligned = reinterpret_cast<std::uintptr_t>(data) % elementSize(*type) == 0;
        // The mapping is PROT_READ, so bool data, which is rewritten at the end of this function,
        // must be copied out of it.
        if (*type == ElementType::boolean || !aligned || bytes == 0) {
            // Bool values are normalised in place and misaligned values moved: those need a copy.
            owned = OwnedTensor::uninitialized(*type, shape);
            if (bytes > 0) std::memcpy(owned.tensor.data, data, bytes);
        } else {
            owned.tensor.data = const_cast<unsigned char*>(data);  // kernels never write constants
            // The tensor holds the Mapping, so the pages stay mapped for as long as any copy of
            // the tensor lives.
            owned.storage = std::move(mapping);
            owned.fileMapped = true;
        }
    } else if (proto.has_raw_data()) {
        // The reported count is the whole number of values the bytes hold: 10 bytes against float
        // shape [3] reports 2.
        if (proto.raw_data().size() != bytes) mismatch(proto.raw_data().size() / elementSize(*type));
        // Ownership of the parser's string moves to the shared_ptr and the proto no longer holds
        // it, which is why the proto must not be read again.
        auto raw = std::shared_ptr<std::string>(proto.release_raw_data());
        // The string's buffer is used as is only when it meets the strictest fundamental
        // alignment; otherwise the bytes go into the tensor's own memory.
        if (raw->empty() || reinterpret_cast<std::uintptr_t>(raw->data()) % alignof(std::max_align_t) != 0) {
            owned = OwnedTensor::uninitialized(*type, shape);
            if (bytes > 0) std::memcpy(owned.tensor.data, raw->data(), bytes);
        } else {
            owned.tensor.data = raw->data();
            owned.storage = std::move(raw);
        }
    } else {
        // float and int64 are copied in bulk from their fields. int32, float16 and bool each come
        // one value per int32_data entry, float16 as its bits in the low 16.
        switch (*type) {
            case ElementType::float32:
                if (static_cast<std::size_t>(proto.float_data_size()) != count) mismatch(proto.float_data_size());
                owned = OwnedTensor::uninitialized(*type, shape);
                if (bytes > 0) std::memcpy(owned.tensor.data, proto.float_data().data(), bytes);
                break;
            case ElementType::int64:
                if (static_cast<std::size_t>(proto.int64_data_size()) != count) mismatch(proto.int64_data_size());
                owned = OwnedTensor::uninitialized(*type, shape);
                if (bytes > 0) std::memcpy(owned.tensor.data, proto.int64_data().data(), bytes);
                break;
            case ElementType::int32:
            case ElementType::float16:
            case ElementType::boolean: {
                if (static_cast<std::size_t>(proto.int32_data_size()) != count) mismatch(proto.int32_data_size());
                owned = OwnedTensor::uninitialized(*type, shape);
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
    // Every bool source ends up as 0 or 1, e.g. a stored byte 7 becomes 1; the typed branch has
    // done this already and the loop is harmless there.
    if (*type == ElementType::boolean) {
        auto* destination = static_cast<unsigned char*>(owned.tensor.data);
        for (std::size_t index = 0; index < count; ++index) destination[index] = destination[index] != 0;
    }
    return owned;
}

// Only tensor types are read. Any other type leaves code 0 and hasShape false. A dimension without
// dim_value (symbolic or missing) becomes nullopt.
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

// Declared ahead because readAttribute reads subgraphs and readGraph reads attributes.
GraphDef readGraph(onnx::GraphProto& proto, const ReadContext& context);

AttributeDef readAttribute(onnx::AttributeProto& proto, const ReadContext& context) {
    AttributeDef attribute;
    using Kind = AttributeDef::Kind;
    auto type = proto.type();
    // Inferred from the first field that is set, in this order; an attribute with none of them
    // stays UNDEFINED and becomes other.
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
    // Types not listed here, such as sparse tensors, become other and carry no value.
    switch (type) {
        case onnx::AttributeProto_AttributeType_FLOAT: attribute.kind = Kind::floatValue; attribute.f = proto.f(); break;
        case onnx::AttributeProto_AttributeType_INT: attribute.kind = Kind::intValue; attribute.i = proto.i(); break;
        case onnx::AttributeProto_AttributeType_STRING: attribute.kind = Kind::stringValue; attribute.s = proto.s(); break;
        case onnx::AttributeProto_AttributeType_TENSOR:
            attribute.kind = Kind::tensor;
            attribute.t = readTensor(*proto.mutable_t(), context);
            break;
        case onnx::AttributeProto_AttributeType_GRAPH:
            attribute.kind = Kind::graph;
            // Held by shared_ptr since AttributeDef only sees GraphDef declared; the subgraph is
            // read with the same context, so its external data resolves against the same folder.
            attribute.g = std::make_shared<GraphDef>(readGraph(*proto.mutable_g(), context));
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

GraphDef readGraph(onnx::GraphProto& proto, const ReadContext& context) {
    GraphDef graph;
    graph.name = proto.name();
    // Initialisers are read before the inputs so that the inputs can be sorted by them. A repeated
    // name keeps the last one.
    for (auto& initializer : *proto.mutable_initializer()) {
        graph.initializers.insert_or_assign(initializer.name(), readTensor(initializer, context));
    }
    if (proto.sparse_initializer_size() > 0) context.fail("sparse initialisers are not supported");
    for (const auto& input : proto.input()) {
        ValueDef value = readValue(input);
        // e.g. an input "w" that is also an initialiser leaves graph.inputs and goes only to
        // overridableInitializers.
        if (graph.initializers.count(value.name) > 0) {
            graph.overridableInitializers.insert_or_assign(value.name, std::move(value));
        } else {
            graph.inputs.push_back(std::move(value));
        }
    }
    for (const auto& output : proto.output()) graph.outputs.push_back(readValue(output));
    for (auto& nodeProto : *proto.mutable_node()) {
        NodeDef node;
        node.name = nodeProto.name();
        node.opType = nodeProto.op_type();
        // "ai.onnx" becomes "", as the opset keys do in read, so a node's domain looks up its
        // opset directly.
        node.domain = nodeProto.domain() == "ai.onnx" ? "" : nodeProto.domain();
        node.inputs.assign(nodeProto.input().begin(), nodeProto.input().end());
        node.outputs.assign(nodeProto.output().begin(), nodeProto.output().end());
        for (auto& attribute : *nodeProto.mutable_attribute()) {
            // A repeated attribute name keeps the last one.
            node.attributes.insert_or_assign(attribute.name(), readAttribute(attribute, context));
        }
        graph.nodes.push_back(std::move(node));
    }
    return graph;
}

}  // namespace

ModelDef GraphReader::read(const fs::path& file) {
    // A bare file name has an empty parent, and external locations then resolve against the
    // working directory.
    ReadContext context{file, file.parent_path()};
    // Opened once, without waiting on whatever stands there (a FIFO, a device), and checked to be a
    // regular file on the open descriptor: what is read is what was checked.
    std::optional<RegularFile> opened;
    std::uintmax_t size = 0;
    try {
        opened.emplace(RegularFile::openForReadingAs(file, "Cannot read ONNX model"));
        size = opened->size();
    } catch (const fs::filesystem_error& error) {
        context.failIO(RegularFile::reasonOf(error));
    }
    // Parsed straight from the file in pieces: the only copy of embedded weights is the one the parser
    // makes, which the tensors then keep.
    onnx::ModelProto proto;
    bool parsed = false;
    // A file larger than INT32_MAX bytes is not parsed and is reported as not being an ONNX model.
    if (size <= INT32_MAX) {
        google::protobuf::io::FileInputStream stream(opened->descriptor());
        // A read error ends the stream early, and it counts as a failed parse even when what was
        // read happens to parse.
        parsed = proto.ParseFromZeroCopyStream(&stream) && stream.GetErrno() == 0;
    }
    // Closed before the graph is converted; the external data files are opened on their own in
    // mapExternal.
    opened.reset();
    if (!parsed) context.fail("the file is not an ONNX model");
    if (!proto.has_graph()) context.fail("the file holds no graph");
    if (proto.functions_size() > 0) context.fail("model-local functions are not supported");
    ModelDef model;
    model.irVersion = proto.ir_version();
    for (const auto& opset : proto.opset_import()) {
        const std::string domain = opset.domain() == "ai.onnx" ? "" : opset.domain();
        // A domain imported twice keeps its last version.
        model.opsets[domain] = opset.version();
    }
    // Files before opset imports existed run the first default opset.
    if (proto.opset_import_size() == 0) model.opsets[""] = 1;
    // readGraph may also throw MLModelError straight through ReadContext; only KernelFailure needs
    // converting here.
    try {
        model.graph = readGraph(*proto.mutable_graph(), context);
    } catch (const KernelFailure& failure) {
        context.fail(failure.what());  // a stored tensor whose shape is out of bounds
    }
    return model;
}

// Falls back to the operator type when the node has neither a name nor outputs.
std::string NodeDef::label() const {
    if (!name.empty()) return name;
    if (!outputs.empty()) return outputs.front();
    return opType;
}

}  // namespace platform::onnxengine
