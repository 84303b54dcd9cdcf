/*
 * Loads, describes and writes folders of the "onnx" model kind. load merges the folder's
 * parameters with a function's own, checks that the named graph file stays inside the folder, and
 * builds an OnnxModel from it. describe turns the declared inputs and outputs of a graph file into
 * feature descriptions. writeCompiledFolder copies a graph file, and the external data files it
 * names, into a folder as model.onnx, then writes a manifest whose parameters name that file and
 * the state bindings, the same parameters load reads back.
 */
#include "Platform/ML/Onnx/OnnxModelKind.hpp"

#include "Platform/ML/MLModelError.hpp"
#include "Platform/ML/MLModelManifest.hpp"
#include "Platform/ML/Onnx/GraphReader.hpp"
#include "Platform/ML/Onnx/OnnxModel.hpp"
#include "Platform/JSONText.hpp"
#include "Platform/RegularFile.hpp"

#include <google/protobuf/io/zero_copy_stream_impl.h>

#include <nlohmann/json.hpp>
#include <onnx/onnx_pb.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace platform {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// An empty `file` means the parameters read did not name one; load relies on this to tell whether
// a function's own parameters override the file.
struct KindParameters {
    std::string file;
    std::map<std::string, OnnxStateBinding> states;
};

// Always throws, so callers need no code after it; the text is prefixed with the model's label.
[[noreturn]] void parameterError(const std::string& label, const std::string& text) {
    throw MLModelError(MLModelError::Code::parameters, label + ": " + text);
}

// Reads "file" and "states" of one parameters object into `parameters` (entries present override).
void readParameters(const std::string& text, const std::string& label, KindParameters& parameters) {
    // Errors from parseJSON become parameter errors, so callers see one error kind for malformed
    // parameters.
    json value;
    try {
        value = parseJSON(text);
    } catch (const json::exception&) {
        parameterError(label, "the parameters are not JSON");
    }
    // A null value sets nothing, leaving whatever `parameters` already held.
    if (value.is_null()) return;
    if (!value.is_object()) parameterError(label, "the parameters must be a JSON object");
    if (auto file = value.find("file"); file != value.end()) {
        if (!file->is_string() || file->get<std::string>().empty()) parameterError(label, "\"file\" must be a file name");
        parameters.file = file->get<std::string>();
    }
    if (auto states = value.find("states"); states != value.end()) {
        if (!states->is_object()) parameterError(label, "\"states\" must be an object");
        // A present "states" replaces the earlier bindings as a whole rather than merging name by
        // name.
        parameters.states.clear();
        for (const auto& [name, binding] : states->items()) {
            // find is called only on objects; for anything else both iterators are end(), which
            // the check below then refuses.
            auto input = binding.is_object() ? binding.find("input") : binding.end();
            auto output = binding.is_object() ? binding.find("output") : binding.end();
            if (!binding.is_object() || input == binding.end() || output == binding.end() || !input->is_string() ||
                !output->is_string()) {
                parameterError(label, "state '" + name + "' needs string \"input\" and \"output\" names");
            }
            parameters.states[name] = OnnxStateBinding{input->get<std::string>(), output->get<std::string>()};
        }
    }
}

// Element type codes map as written: 10 to float16, 7, 6 and 9 to int32, and every other code to
// float32.
MLMultiArrayDataType arrayTypeFor(std::int32_t code) {
    switch (code) {
        case 10: return MLMultiArrayDataType::float16;
        case 7:
        case 6:
        case 9: return MLMultiArrayDataType::int32;
        default: return MLMultiArrayDataType::float32;
    }
}

// A scalar input of code 7 or 6 becomes an int64 feature. Otherwise, e.g. dims {1, unknown, 128}
// give shape {1, 1, 128} with ranges [1,1], [0,INT32_MAX], [128,128]. A known scalar gives shape
// {1}, and a value with no shape gives an empty shape.
MLFeatureDescription featureFor(const onnxengine::ValueDef& value, bool input) {
    const bool integer = value.elementTypeCode == 7 || value.elementTypeCode == 6;
    if (input && integer && value.hasShape && value.dims.empty()) return MLFeatureDescription::int64(value.name);
    std::vector<std::int64_t> shape;
    MLMultiArrayShapeConstraint constraint;
    bool flexible = false;
    for (const auto& dim : value.dims) {
        shape.push_back(dim.value_or(1));
        if (!dim) flexible = true;
    }
    if (value.hasShape && value.dims.empty()) shape = {1};
    if (flexible) {
        constraint.type = MLMultiArrayShapeConstraintType::range;
        for (const auto& dim : value.dims) {
            constraint.sizeRangeForDimension.push_back(dim ? MLSizeRange::between(*dim, *dim) : MLSizeRange::between(0, INT32_MAX));
        }
    }
    return MLFeatureDescription::multiArray(value.name, shape, arrayTypeFor(value.elementTypeCode), constraint);
}

// Walks subgraphs held in node attributes as well; the set keeps each location once even when
// several tensors share a file.
void collectExternalFiles(const onnx::GraphProto& graph, std::set<std::string>& files) {
    auto add = [&](const onnx::TensorProto& tensor) {
        if (tensor.data_location() != onnx::TensorProto_DataLocation_EXTERNAL) return;
        for (const auto& entry : tensor.external_data()) {
            if (entry.key() == "location") files.insert(entry.value());
        }
    };
    for (const auto& tensor : graph.initializer()) add(tensor);
    for (const auto& node : graph.node()) {
        for (const auto& attribute : node.attribute()) {
            if (attribute.has_t()) add(attribute.t());
            if (attribute.has_g()) collectExternalFiles(attribute.g(), files);
        }
    }
}

// Writes what `source` holds from where its descriptor stands to the file `to` (made or replaced);
// `fail` is called with the system's words when that cannot be done, and does not return.
void copyFrom(const RegularFile& source, const fs::path& to, const std::function<void(const std::string&)>& fail) {
    // O_TRUNC makes an existing file be replaced rather than partly overwritten; O_NOFOLLOW makes
    // the open fail when the destination is a symbolic link.
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (out < 0) fail(std::strerror(errno));
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t count = ::read(source.descriptor(), buffer.data(), buffer.size());
        // An interrupted read is retried rather than taken as failure.
        if (count < 0 && errno == EINTR) continue;
        // A count of 0 marks end of file: the write loop is skipped, written stays true and the
        // loop ends below.
        bool written = count >= 0;
        for (ssize_t done = 0; written && done < count;) {
            const ssize_t step = ::write(out, buffer.data() + done, static_cast<std::size_t>(count - done));
            if (step < 0 && errno == EINTR) continue;
            // A write of 0 bytes counts as failure, so a stuck descriptor cannot spin this loop.
            written = step > 0;
            if (written) done += step;
        }
        if (!written) {
            // errno is saved first because close may change it.
            const int error = errno;
            ::close(out);
            fail(std::strerror(error));
        }
        if (count == 0) break;
    }
    // The close result is checked because errors of delayed writes can first show up here.
    if (::close(out) != 0) fail(std::strerror(errno));
}

}  // namespace

// Without a function name the default graph file is model.onnx; with one it is "<function>.onnx",
// unless either parameters object names another file.
std::unique_ptr<MLModelImplementation> OnnxModelKind::load(const MLModelKindContext& context) {
    const std::string label = context.functionName.empty()
                                  ? "ONNX model " + context.folder.string()
                                  : "function '" + context.functionName + "' of ONNX model " + context.folder.string();
    KindParameters parameters;
    parameters.file = context.functionName.empty() ? "model.onnx" : context.functionName + ".onnx";
    readParameters(context.parametersJSON, label, parameters);
    // A function's own parameters override only what they set: an empty or missing "states" there
    // keeps the folder-wide bindings.
    if (!context.functionName.empty()) {
        KindParameters own;
        readParameters(context.functionParametersJSON, label, own);
        if (!own.file.empty()) parameters.file = own.file;
        if (!own.states.empty()) parameters.states = own.states;
    }
    const fs::path relative(parameters.file);
    // Refuses absolute paths and any path with a ".." part, even one like "a/../b" that would end
    // up inside.
    bool inside = !relative.is_absolute();
    for (const auto& part : relative) {
        if (part == "..") inside = false;
    }
    if (!inside) parameterError(label, "\"file\" must name a file inside the folder, got '" + parameters.file + "'");
    return std::make_unique<onnxengine::OnnxModel>(context.folder / relative, context.description, parameters.states, label,
                                                   context.configuration.intraOpThreadCount,
                                                   context.configuration.memoryLimitBytes);
}

MLModelDescription OnnxModelKind::describe(const fs::path& onnxFile) {
    // Reads only the graph's declarations; inputs are described with input=true so that integer
    // scalars become int64 features.
    const onnxengine::ModelDef model = onnxengine::GraphReader::read(onnxFile);
    MLModelDescription description;
    for (const auto& input : model.graph.inputs) description.addInput(featureFor(input, true));
    for (const auto& output : model.graph.outputs) description.addOutput(featureFor(output, false));
    return description;
}

fs::path OnnxModelKind::writeCompiledFolder(const fs::path& folder, const fs::path& onnxFile,
                                            const MLModelDescription& description,
                                            const std::map<std::string, OnnxStateBinding>& states) {
    auto ioError = [&](const std::string& text) {
        throw MLModelError(MLModelError::Code::io, "Cannot write compiled model " + folder.string() + ": " + text);
    };
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) ioError("cannot create the folder: " + error.message());
    // The graph is read and copied from one open descriptor: whatever stands at its path is checked once
    // and never waited on (a FIFO, a device).
    std::optional<RegularFile> source;
    // The filesystem error from opening is turned into the model's io error.
    try {
        source.emplace(RegularFile::openForReadingAs(onnxFile, "Cannot read the ONNX model"));
    } catch (const fs::filesystem_error& failure) {
        ioError("cannot copy " + onnxFile.string() + ": " + RegularFile::reasonOf(failure));
    }
    onnx::ModelProto proto;
    bool parsed = false;
    {
        // The stream lives only in this block, so it is gone before the descriptor is rewound; a
        // read error reported by the stream counts as a failed parse.
        google::protobuf::io::FileInputStream stream(source->descriptor());
        parsed = proto.ParseFromZeroCopyStream(&stream) && stream.GetErrno() == 0;
    }
    // Parsing consumed the descriptor, and copyFrom copies from where the descriptor stands, so it
    // must be rewound to byte 0 first.
    if (::lseek(source->descriptor(), 0, SEEK_SET) != 0) ioError("cannot copy " + onnxFile.string() + ": " + std::strerror(errno));
    copyFrom(*source, folder / "model.onnx", [&](const std::string& why) { ioError("cannot copy " + onnxFile.string() + ": " + why); });

    // External data files keep their places relative to the graph file.
    if (parsed) {
        std::set<std::string> files;
        collectExternalFiles(proto.graph(), files);
        for (const auto& file : files) {
            const fs::path relative(file);
            // References that leave the folder are refused when the model loads; copy none of them.
            bool inside = !relative.is_absolute();
            for (const auto& part : relative) {
                if (part == "..") inside = false;
            }
            if (!inside) continue;
            fs::create_directories((folder / relative).parent_path(), error);
            const auto failed = [&](const std::string& why) { ioError("cannot copy external data " + file + ": " + why); };
            // Each external file is opened relative to the source graph's folder and written to
            // the same relative place in the new folder.
            try {
                copyFrom(RegularFile::openForReadingAs(onnxFile.parent_path() / relative, "Cannot read the external data"),
                         folder / relative, failed);
            } catch (const fs::filesystem_error& failure) {
                failed(RegularFile::reasonOf(failure));
            }
        }
    }

    // The copy is always named model.onnx, whatever the source file was called; "states" is
    // written only when there are bindings.
    json parameters = {{"file", "model.onnx"}};
    if (!states.empty()) {
        json bindings = json::object();
        for (const auto& [name, binding] : states) bindings[name] = {{"input", binding.input}, {"output", binding.output}};
        parameters["states"] = bindings;
    }
    MLModelManifest manifest;
    manifest.kind = kindName;
    manifest.parametersJSON = dumpJSON(parameters);
    manifest.description = description;
    // The manifest is written last, after the graph and its data files are in place.
    manifest.write(folder);
    return folder;
}

}  // namespace platform
