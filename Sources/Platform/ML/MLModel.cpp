/*
 * Loads compiled model folders through factories registered per model kind, compiles packages into
 * such folders, and runs predictions around the loaded implementation. load reads the manifest,
 * picks one function of a multi-function model and passes a context to the kind's factory. Every
 * prediction goes through predict: it checks output backings, checks inputs and converts them to
 * their declared element types, calls the implementation, then checks and converts its outputs and
 * copies them into the backings. Stateful models must be predicted with a state from makeState,
 * stateless ones without.
 */
#include "Platform/ML/MLModel.hpp"

#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Platform/ML/MLModelError.hpp"
#include "Platform/ML/MLModelKindRegistry.hpp"
#include "Platform/ML/MLModelManifest.hpp"
#include "Platform/Paths.hpp"
#include "Platform/SystemLog.hpp"
#include "Platform/Text/UTF8.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>
#include <stdexcept>

namespace platform {
namespace {

// Joins with ", ": {"a", "b"} gives "a, b", and an empty list gives "".
std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) {
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

// Dereferences multiArrayConstraint without a check; predict calls this only after confirming the
// constraint is present. A range constraint reads like "sizes [1...4, 1...8]".
std::string acceptedShapes(const MLFeatureDescription& description) {
    const auto& constraint = *description.multiArrayConstraint;
    const auto& shapeConstraint = constraint.shapeConstraint;
    switch (shapeConstraint.type) {
        case MLMultiArrayShapeConstraintType::enumerated: {
            std::vector<std::string> shapes;
            for (const auto& shape : shapeConstraint.enumeratedShapes) shapes.push_back(shapeDescription(shape));
            return "one of " + joined(shapes);
        }
        case MLMultiArrayShapeConstraintType::range: {
            std::vector<std::string> ranges;
            for (const auto& range : shapeConstraint.sizeRangeForDimension) {
                ranges.push_back(std::to_string(range.lowerBound()) + "..." + std::to_string(range.upperBound()));
            }
            return "sizes [" + joined(ranges) + "]";
        }
        case MLMultiArrayShapeConstraintType::unspecified: break;
    }
    return shapeDescription(constraint.shape);
}

bool convertible(MLMultiArrayDataType from, MLMultiArrayDataType to) {
    // Any floating-point type converts into any other, but any other type matches only itself. A
    // backing of another floating type than the output's is therefore allowed and filled by
    // conversion.
    return from == to || (isFloatingPoint(from) && isFloatingPoint(to));
}

// A function-local static builds the logger once, on first use, even when several threads load at
// the same time.
const SystemLogger& modelLogger() {
    static const SystemLogger instance("Platform", "MLModel");
    return instance;
}

MLModelError featureError(const std::string& text) { return MLModelError(MLModelError::Code::featureType, text); }

}  // namespace

// description_ is initialised from implementation_, so implementation_ must be declared before
// description_ in the class and must not be null; load refuses a null implementation before
// constructing.
MLModel::MLModel(std::filesystem::path folder, std::string kind, std::string functionName,
                 MLModelConfiguration configuration, std::unique_ptr<MLModelImplementation> implementation)
    : folder_(std::move(folder)),
      kind_(std::move(kind)),
      functionName_(std::move(functionName)),
      configuration_(std::move(configuration)),
      implementation_(std::move(implementation)),
      description_(implementation_->modelDescription()) {}

std::shared_ptr<MLModel> MLModel::load(const std::filesystem::path& compiledFolder,
                                       const MLModelConfiguration& configuration) {
    const MLModelManifest manifest = MLModelManifest::read(compiledFolder);
    const std::string prefix = "Failed to load model at " + compiledFolder.string() + ": ";
    // An unregistered kind is refused before any context is built.
    auto factory = MLModelKindRegistry::factory(manifest.kind);
    if (!factory) {
        throw MLModelError(MLModelError::Code::customModel, prefix + "unknown model kind '" + manifest.kind + "'");
    }

    MLModelKindContext context;
    context.folder = compiledFolder;
    context.parametersJSON = manifest.parametersJSON;
    context.configuration = configuration;
    context.functionNames = manifest.functionNames();
    if (manifest.isMultiFunction()) {
        // The configured name wins, then the manifest's default; when neither is set, the first
        // function is chosen.
        std::string wanted = configuration.functionName.value_or(manifest.defaultFunctionName);
        if (wanted.empty()) wanted = manifest.functions.front().name;
        const MLModelFunctionManifest* chosen = nullptr;
        // The loop does not stop at a match, so if two functions share a name the last one is
        // chosen.
        for (const auto& function : manifest.functions) {
            if (function.name == wanted) chosen = &function;
        }
        if (chosen == nullptr) {
            throw MLModelError(MLModelError::Code::customModel, prefix + "no function named '" + wanted +
                                                                    "' (functions: " + joined(context.functionNames) + ")");
        }
        context.functionName = chosen->name;
        context.functionParametersJSON = chosen->parametersJSON;
        context.description = chosen->description;
    } else {
        // Naming a function for a model that has none is an error rather than being ignored.
        if (configuration.functionName) {
            throw MLModelError(MLModelError::Code::customModel,
                               prefix + "the model has no functions, so function '" + *configuration.functionName +
                                   "' cannot be loaded");
        }
        context.description = manifest.description;
    }

    std::unique_ptr<MLModelImplementation> implementation;
    // Running out of memory inside the factory becomes a customModel error that names the folder;
    // any other exception passes through unchanged.
    try {
        implementation = (*factory)(context);
    } catch (const std::bad_alloc&) {
        throw MLModelError(MLModelError::Code::customModel, prefix + "not enough memory to load the model");
    } catch (const std::length_error&) {
        throw MLModelError(MLModelError::Code::customModel, prefix + "not enough memory to load the model");
    }
    // A factory that returns null is refused here, so the constructor can call modelDescription()
    // without a check.
    if (!implementation) {
        throw MLModelError(MLModelError::Code::customModel, prefix + "model kind '" + manifest.kind + "' made no model");
    }
    auto model = std::make_shared<MLModel>(compiledFolder, manifest.kind, context.functionName, configuration,
                                           std::move(implementation));
    // The message is assembled only when debug logging is on, which saves the string work on every
    // load otherwise.
    if (modelLogger().isEnabled(SystemLogType::debug)) {
        modelLogger().log(SystemLogType::debug, "Loaded " + model->label() + " (kind " + utf8::printable(manifest.kind) +
                                               ") for compute units " + computeUnitsName(configuration.computeUnits) +
                                               "; it runs on the CPU");
    }
    return model;
}

std::future<std::shared_ptr<MLModel>> MLModel::loadAsync(std::filesystem::path compiledFolder,
                                                         MLModelConfiguration configuration) {
    // The task owns its copies of the folder and configuration, so the caller's may be gone before
    // the load runs on its own thread. Exceptions from load come out of the future's get().
    return std::async(std::launch::async, [folder = std::move(compiledFolder), configuration = std::move(configuration)] {
        return load(folder, configuration);
    });
}

std::vector<std::string> MLModel::functionNames(const std::filesystem::path& compiledFolder) {
    return MLModelManifest::read(compiledFolder).functionNames();
}

std::filesystem::path MLModel::compileModel(const std::filesystem::path& package) {
    namespace fs = std::filesystem;
    const std::string prefix = "Failed to compile model package at " + package.string() + ": ";
    std::error_code error;
    // A missing folder, or one whose status cannot be read, is reported as "no such package".
    if (!fs::is_directory(package, error)) throw MLModelError(MLModelError::Code::io, prefix + "no such package");

    MLModelManifest manifest;
    try {
        manifest = MLModelManifest::readFile(package, MLModelManifest::packageFileName);
    } catch (const MLModelError& failure) {
        // Say "compile" rather than "load": the text after the folder is what matters.
        std::string text = failure.what();
        const std::string loadPrefix = "Failed to load model at " + package.string() + ": ";
        // rfind(x, 0) == 0 matches x only at the start of the text. "Failed to load model at P:
        // bad manifest" becomes "Failed to compile model package at P: bad manifest".
        if (text.rfind(loadPrefix, 0) == 0) text = text.substr(loadPrefix.size());
        throw MLModelError(failure.code(), prefix + text);
    }

    // mkdtemp replaces the six X's in place, so the pattern must be a writable string; afterwards
    // it holds the created folder's name.
    std::string pattern = (Paths::temporaryDirectory() / "mlmodel-compiled-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw MLModelError(MLModelError::Code::io, prefix + "cannot create a temporary folder: " + std::strerror(errno));
    }
    // A failure part-way leaves a compiled folder without some of its files: the whole temporary folder
    // goes again, so nobody loads it or has to clear it up.
    struct RemovedOnFailure {
        fs::path folder;
        bool done = false;
        // remove_all takes an error_code so the destructor never throws while another exception is
        // unwinding.
        ~RemovedOnFailure() {
            std::error_code ignored;
            if (!done) fs::remove_all(folder, ignored);
        }
    } temporary{pattern};
    // For "Net.pack" the stem is "Net", giving "<temporary>/Net.mlmodelc". A package path ending
    // in a separator has an empty filename, so the parent's name is used instead.
    std::string stem = package.filename().string();
    if (stem.empty()) stem = package.parent_path().filename().string();
    stem = fs::path(stem).stem().string();
    const fs::path compiled = fs::path(pattern) / (stem + ".mlmodelc");
    fs::create_directories(compiled, error);
    if (error) throw MLModelError(MLModelError::Code::io, prefix + "cannot create " + compiled.string());
    // The package manifest is skipped and every other entry is copied recursively; manifest.write
    // then puts the compiled manifest in place.
    for (const auto& entry : fs::directory_iterator(package, error)) {
        if (entry.path().filename() == MLModelManifest::packageFileName) continue;
        fs::copy(entry.path(), compiled / entry.path().filename(), fs::copy_options::recursive, error);
        if (error) {
            throw MLModelError(MLModelError::Code::io,
                               prefix + "cannot copy " + entry.path().filename().string() + ": " + error.message());
        }
    }
    // An iterator that failed to open yields no entries and leaves error set, so the failure is
    // reported here instead of producing a compiled folder with nothing copied.
    if (error) throw MLModelError(MLModelError::Code::io, prefix + "cannot list the package: " + error.message());
    manifest.write(compiled);
    // From here the folder is kept; the caller owns the temporary folder that is its parent.
    temporary.done = true;
    return compiled;
}

std::shared_ptr<MLModel> MLModel::compileAndLoad(const std::filesystem::path& package,
                                                 const MLModelConfiguration& configuration) {
    const auto compiled = compileModel(package);
    // Removes the whole temporary folder made by compileModel once load returns or throws. The
    // path the returned model records then names a folder that no longer exists.
    struct Cleanup {
        std::filesystem::path folder;
        ~Cleanup() {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    } cleanup{compiled.parent_path()};
    return load(compiled, configuration);
}

std::string MLModel::label() const {
    const std::string folder = utf8::printable(folder_.string());
    // Gives "function 'f' of model <folder>" or "model <folder>", with bytes that are not UTF-8
    // escaped by printable.
    return functionName_.empty() ? "model " + folder : "function '" + utf8::printable(functionName_) + "' of model " + folder;
}

std::shared_ptr<MLFeatureProvider> MLModel::prediction(const MLFeatureProvider& input,
                                                       const MLPredictionOptions& options) const {
    // Refusing stateful models on this overload means their implementation never receives a null
    // state.
    if (!description_.stateDescriptionsByName.empty()) {
        throw MLModelError(MLModelError::Code::generic,
                           "The " + label() + " is stateful: predict with a state made by makeState()");
    }
    return predict(input, nullptr, options);
}

std::shared_ptr<MLFeatureProvider> MLModel::prediction(const MLFeatureProvider& input, MLState& state,
                                                       const MLPredictionOptions& options) const {
    if (description_.stateDescriptionsByName.empty()) {
        throw MLModelError(MLModelError::Code::generic, "The " + label() + " declares no state");
    }
    // The state's mutex is held through both the checks and the prediction. Two predictions
    // sharing one state therefore run one after the other, and the buffers cannot change between
    // check and use.
    std::lock_guard lock(state.mutex());
    for (const auto& [name, description] : description_.stateDescriptionsByName) {
        const auto buffer = state.multiArrayLocked(name);
        const auto constraint = description.stateConstraint.value_or(MLStateConstraint{});
        // A state declared without a buffer shape must hold a one-element buffer of shape {1}. A
        // missing constraint means float32 with that shape.
        const auto expectedShape = constraint.bufferShape.empty() ? std::vector<std::int64_t>{1} : constraint.bufferShape;
        if (!buffer || buffer->shape() != expectedShape || buffer->dataType() != constraint.dataType) {
            throw featureError("The state does not fit the " + label() + ": state '" + name + "' must be " +
                               std::string(platform::description(constraint.dataType)) + " " +
                               shapeDescription(expectedShape));
        }
    }
    return predict(input, &state, options);
}

std::future<std::shared_ptr<MLFeatureProvider>> MLModel::predictionAsync(std::shared_ptr<const MLFeatureProvider> input,
                                                                         MLPredictionOptions options) const {
    // shared_from_this keeps the model alive until the task ends. It needs the model to be owned
    // by a shared_ptr, as load returns it; otherwise it throws std::bad_weak_ptr.
    auto self = shared_from_this();
    return std::async(std::launch::async, [self, input = std::move(input), options = std::move(options)] {
        // The null check runs inside the task, so the error arrives through the future, not from
        // this call.
        if (!input) throw MLModelError(MLModelError::Code::generic, "A prediction needs an input provider");
        return self->prediction(*input, options);
    });
}

std::shared_ptr<MLArrayBatchProvider> MLModel::predictions(const MLBatchProvider& inputs,
                                                           const MLPredictionOptions& options) const {
    // Every entry would copy its outputs into the same backing arrays, so backings are refused for
    // a whole batch.
    if (!options.outputBackings.empty()) {
        throw MLModelError(MLModelError::Code::generic, "Batch predictions of the " + label() +
                                                            " cannot use output backings");
    }
    std::vector<std::shared_ptr<MLFeatureProvider>> results;
    results.reserve(static_cast<std::size_t>(inputs.count()));
    // Entries run one at a time, in order. The first failure throws, and the results gathered so
    // far are discarded.
    for (std::int64_t index = 0; index < inputs.count(); ++index) {
        auto provider = inputs.features(index);
        if (!provider) throw MLModelError(MLModelError::Code::generic, "Batch entry " + std::to_string(index) + " is empty");
        results.push_back(prediction(*provider, options));
    }
    return std::make_shared<MLArrayBatchProvider>(std::move(results));
}

std::shared_ptr<MLState> MLModel::makeState() const {
    if (description_.stateDescriptionsByName.empty()) {
        throw MLModelError(MLModelError::Code::generic, "The " + label() + " declares no state");
    }
    auto state = implementation_->makeState();
    // A null state from the implementation becomes an error, so callers never get one.
    if (!state) throw MLModelError(MLModelError::Code::customModel, "The " + label() + " made no state");
    return state;
}

std::shared_ptr<MLFeatureProvider> MLModel::predict(const MLFeatureProvider& input, MLState* state,
                                                    const MLPredictionOptions& options) const {
    // Backings first: a bad one is refused before the model runs (and before a state advances).
    for (const auto& [name, backing] : options.outputBackings) {
        // Each backing must name a declared output. A backing for a missing name is refused here,
        // before any input is read.
        auto output = description_.outputDescriptionsByName.find(name);
        if (output == description_.outputDescriptionsByName.end()) {
            throw featureError("Output backing '" + name + "' names no output of the " + label());
        }
        // A null backing, or one for a scalar output or an output without a multi-array
        // constraint, is refused.
        if (!backing || output->second.type != MLFeatureType::multiArray || !output->second.multiArrayConstraint) {
            throw featureError("Output backing '" + name + "' of the " + label() + " must be a multi-array for a multi-array output");
        }
        const auto declared = output->second.multiArrayConstraint->dataType;
        if (!convertible(declared, backing->dataType())) {
            throw featureError("Output backing '" + name + "' of the " + label() + " is " +
                               std::string(description(backing->dataType())) + ", but the output is " +
                               std::string(description(declared)));
        }
    }

    // Inputs: present, of the declared type and an accepted shape; other element types converted.
    MLFeatureDictionary converted;
    for (const auto& [name, description] : description_.inputDescriptionsByName) {
        auto value = input.featureValue(name);
        // An absent value and an invalid one count the same: an optional input may be either, a
        // required one neither.
        if (!value || value->type() == MLFeatureType::invalid) {
            if (description.isOptional) continue;
            throw featureError("Required input feature '" + name + "' was not provided to the " + label());
        }
        if (value->type() != description.type) {
            throw featureError("Input '" + name + "' of the " + label() + " must be " +
                               featureTypeDescription(description.type) + ", got " + featureTypeDescription(value->type()));
        }
        // Scalars, and multi-arrays declared without a constraint, need no further check. Features
        // the model does not declare are never checked and are passed on as they are.
        if (description.type != MLFeatureType::multiArray || !description.multiArrayConstraint) continue;
        const auto& array = value->multiArrayValue();
        // array is non-null here: a value of type multiArray never holds a null pointer, because
        // the constructor turns null into an invalid value.
        if (!description.acceptsShape(array->shape())) {
            throw featureError("Input '" + name + "' of the " + label() + " has shape " +
                               shapeDescription(array->shape()) + ", expected " + acceptedShapes(description));
        }
        const auto declared = description.multiArrayConstraint->dataType;
        if (array->dataType() != declared) {
            // A copy of the same shape in the declared element type; copyValues converts each
            // element.
            auto copy = MLMultiArray::make(array->shape(), declared);
            copy->copyValues(*array);
            converted.emplace(name, MLFeatureValue(std::move(copy)));
        }
    }
    std::shared_ptr<MLDictionaryFeatureProvider> replacement;
    if (!converted.empty()) {
        // A new provider is built only when something was converted. It holds the converted arrays
        // plus every other feature of the input, declared or not, so the implementation sees the
        // same names. Without conversions the caller's provider is passed through untouched.
        MLFeatureDictionary all = converted;
        for (const auto& name : input.featureNames()) {
            if (all.count(name) == 0) {
                if (auto value = input.featureValue(name)) all.emplace(name, *value);
            }
        }
        replacement = std::make_shared<MLDictionaryFeatureProvider>(std::move(all));
    }

    MLFeatureDictionary outputs;
    try {
        outputs = implementation_->predict(replacement ? *replacement : input, state);
    } catch (const std::bad_alloc&) {
        // As in load, running out of memory becomes a customModel error naming the model; other
        // exceptions pass through.
        throw MLModelError(MLModelError::Code::customModel, "The " + label() + " ran out of memory while predicting");
    } catch (const std::length_error&) {
        throw MLModelError(MLModelError::Code::customModel, "The " + label() + " ran out of memory while predicting");
    }

    // Both maps are in name order: one walk finds each output's description.
    const auto& declaredOutputs = description_.outputDescriptionsByName;
    auto description = declaredOutputs.begin();
    for (auto& [name, value] : outputs) {
        while (description != declaredOutputs.end() && description->first < name) ++description;
        if (description == declaredOutputs.end() || description->first != name) {
            throw MLModelError(MLModelError::Code::customModel, "The " + label() + " produced undeclared output '" + name + "'");
        }
        if (value.type() != description->second.type) {
            throw MLModelError(MLModelError::Code::customModel,
                               "The " + label() + " produced " + featureTypeDescription(value.type()) + " for output '" +
                                   name + "', declared " + featureTypeDescription(description->second.type));
        }
        // Multi-array outputs are converted in place through the reference to the declared element
        // type, so callers always receive the declared type.
        if (value.type() == MLFeatureType::multiArray && description->second.multiArrayConstraint) {
            const auto declared = description->second.multiArrayConstraint->dataType;
            const auto& array = value.multiArrayValue();
            if (array->dataType() != declared) {
                auto copy = MLMultiArray::make(array->shape(), declared);
                copy->copyValues(*array);
                value = MLFeatureValue(std::move(copy));
            }
        }
    }
    // Every output is declared: as many outputs as declared ones means none is missing.
    if (outputs.size() != declaredOutputs.size()) {
        // Only on a size mismatch is each declared name looked up, to report the one that is
        // missing.
        for (const auto& [name, declared] : declaredOutputs) {
            if (outputs.count(name) == 0) {
                throw MLModelError(MLModelError::Code::customModel, "The " + label() + " produced no value for output '" + name + "'");
            }
        }
    }

    // Check every backing against its output before writing any, so a failure leaves them all as they were.
    for (const auto& [name, backing] : options.outputBackings) {
        // at() cannot throw here: each backing names a declared output, and every declared output
        // is present. The output is also a non-null multi-array, because the first check required
        // a multi-array output and its type was checked above.
        const auto& array = outputs.at(name).multiArrayValue();
        if (array->shape() != backing->shape()) {
            throw featureError("Output backing '" + name + "' of the " + label() + " has shape " +
                               shapeDescription(backing->shape()) + ", but the output has shape " +
                               shapeDescription(array->shape()));
        }
    }
    for (const auto& [name, backing] : options.outputBackings) {
        auto& value = outputs.at(name);
        // The copy is skipped when the implementation returned the backing itself. Otherwise
        // copyValues fills it, converting between floating types where the first check allowed
        // that. The result then holds the caller's backing, not the implementation's array.
        if (value.multiArrayValue() != backing) backing->copyValues(*value.multiArrayValue());
        value = MLFeatureValue(backing);
    }
    return std::make_shared<MLDictionaryFeatureProvider>(std::move(outputs));
}

}  // namespace platform
