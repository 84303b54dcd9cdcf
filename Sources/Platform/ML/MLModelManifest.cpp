/*
 * Reads and writes the JSON manifest of a model folder. `fromJSON` parses the text, checks the
 * format version, kind and parameters, then reads either a list of functions or a single
 * description. Every check below it fails by throwing `ManifestDefect`, which `fromJSON` turns
 * into one `MLModelError` naming the folder and file. `readFile` first checks that the folder is a
 * directory and reads the file through `RegularFile`, then hands the text to `fromJSON`. `toJSON`
 * builds the same layout back from the fields, and `write` stores that text as "coremldata.bin".
 */
#include "Platform/ML/MLModelManifest.hpp"

#include "Platform/ML/MLModelError.hpp"
#include "Platform/JSONText.hpp"
#include "Platform/RegularFile.hpp"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <fstream>
#include <limits>
#include <set>

namespace platform {
namespace {

using nlohmann::json;

// A defect in the manifest's content; turned into MLModelError with the folder's name.
struct ManifestDefect {
    std::string text;
};

// Marked noreturn, so a caller can test and then go on to use the value. For example,
// `requireString` dereferences `value` right after a failed null check would have thrown.
[[noreturn]] void defect(const std::string& text) { throw ManifestDefect{text}; }

// A pointer into `object`, or null when the key is absent; it stays valid only as long as `object`
// does.
const json* member(const json& object, const char* key) {
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// An absent key and a key of another type fail alike. For example, `{"name": 3}` under where "an
// entry of \"inputs\"" gives: an entry of "inputs" needs a string "name".
std::string requireString(const json& object, const char* key, const std::string& where) {
    const json* value = member(object, key);
    if (value == nullptr || !value->is_string()) defect(where + " needs a string \"" + key + "\"");
    return value->get<std::string>();
}

// An absent key returns "", so callers cannot tell it from an explicit empty string.
// `defaultFunctionName` and the metadata fields rely on this: empty means not set.
std::string optionalString(const json& object, const char* key, const std::string& where) {
    const json* value = member(object, key);
    if (value == nullptr) return {};
    if (!value->is_string()) defect(where + ": \"" + key + "\" must be a string");
    return value->get<std::string>();
}

// Accepts any integers, negative ones and an empty list included. Only the range branch of
// `shapeConstraintFrom` checks the values.
std::vector<std::int64_t> shapeFrom(const json& value, const std::string& where) {
    if (!value.is_array()) defect(where + " must be a list of integers");
    std::vector<std::int64_t> shape;
    for (const auto& entry : value) {
        if (!entry.is_number_integer()) defect(where + " must be a list of integers");
        shape.push_back(entry.get<std::int64_t>());
    }
    return shape;
}

// Names are mapped by `dataTypeFromDescription`, the reverse of the `description()` that
// `featureJSON` writes, so a written type reads back the same.
MLMultiArrayDataType dataTypeFrom(const json& object, const std::string& where) {
    const std::string name = requireString(object, "dataType", where);
    auto type = dataTypeFromDescription(name);
    if (!type) defect(where + " has an unknown data type \"" + name + "\"");
    return *type;
}

// "unspecified" leaves both lists empty. "enumerated" needs at least one shape. "range" needs only
// a list, which may be empty, with one [lower, upper] pair per dimension; for example [[1, 4], [3,
// 3]] gives sizes 1 to 4 and exactly 3.
MLMultiArrayShapeConstraint shapeConstraintFrom(const json& value, const std::string& where) {
    if (!value.is_object()) defect(where + ": \"shapeConstraint\" must be an object");
    MLMultiArrayShapeConstraint constraint;
    const std::string type = requireString(value, "type", where + " shape constraint");
    if (type == "unspecified") {
        constraint.type = MLMultiArrayShapeConstraintType::unspecified;
    } else if (type == "enumerated") {
        constraint.type = MLMultiArrayShapeConstraintType::enumerated;
        const json* shapes = member(value, "shapes");
        if (shapes == nullptr || !shapes->is_array() || shapes->empty()) {
            defect(where + ": an enumerated shape constraint needs a non-empty \"shapes\" list");
        }
        for (const auto& shape : *shapes) constraint.enumeratedShapes.push_back(shapeFrom(shape, where + " enumerated shape"));
    } else if (type == "range") {
        constraint.type = MLMultiArrayShapeConstraintType::range;
        const json* ranges = member(value, "ranges");
        if (ranges == nullptr || !ranges->is_array()) defect(where + ": a range shape constraint needs a \"ranges\" list");
        for (const auto& range : *ranges) {
            auto bounds = shapeFrom(range, where + " range");
            // A range is kept as its lower bound and length (upper - lower + 1), which the largest
            // 64-bit upper bound would overflow.
            if (bounds.size() != 2 || bounds[0] < 0 || bounds[1] < bounds[0] ||
                bounds[1] == std::numeric_limits<std::int64_t>::max()) {
                defect(where + ": every range must be [lower, upper] with 0 <= lower <= upper < 9223372036854775807");
            }
            constraint.sizeRangeForDimension.push_back(MLSizeRange::between(bounds[0], bounds[1]));
        }
    } else {
        defect(where + " has an unknown shape constraint type \"" + type + "\"");
    }
    return constraint;
}

// `group` decides the rules. Under "states" the type is optional, must be "state" if given, and a
// shape and data type are required. Other groups need one of "multiArray", "int64", "double" or
// "string", and only a multi-array reads a shape and data type. The name is read before the empty
// check so the check can use it in its message.
MLFeatureDescription featureFrom(const json& value, const std::string& group) {
    if (!value.is_object()) defect("every entry of \"" + group + "\" must be an object");
    MLFeatureDescription feature;
    feature.name = requireString(value, "name", "an entry of \"" + group + "\"");
    const std::string where = "feature \"" + feature.name + "\"";
    if (feature.name.empty()) defect("an entry of \"" + group + "\" has an empty name");
    const std::string type = group == "states" ? optionalString(value, "type", where) : requireString(value, "type", where);
    if (const json* optional = member(value, "optional")) {
        if (!optional->is_boolean()) defect(where + ": \"optional\" must be true or false");
        feature.isOptional = optional->get<bool>();
    }
    const json* shape = member(value, "shape");
    if (group == "states") {
        if (!type.empty() && type != "state") defect(where + ": a state must have type \"state\"");
        feature.type = MLFeatureType::state;
        // Unlike a multi-array, whose shape may be left out and then stays an empty list.
        if (shape == nullptr) defect(where + " needs a \"shape\"");
        feature.stateConstraint = MLStateConstraint{shapeFrom(*shape, where + " shape"), dataTypeFrom(value, where)};
    } else if (type == "multiArray") {
        feature.type = MLFeatureType::multiArray;
        MLMultiArrayConstraint constraint;
        if (shape != nullptr) constraint.shape = shapeFrom(*shape, where + " shape");
        constraint.dataType = dataTypeFrom(value, where);
        if (const json* shapeConstraint = member(value, "shapeConstraint")) {
            constraint.shapeConstraint = shapeConstraintFrom(*shapeConstraint, where);
        }
        feature.multiArrayConstraint = std::move(constraint);
    } else if (type == "int64") {
        feature.type = MLFeatureType::int64;
    } else if (type == "double") {
        feature.type = MLFeatureType::double_;
    } else if (type == "string") {
        feature.type = MLFeatureType::string;
    } else {
        defect(where + " has an unknown type \"" + type + "\"");
    }
    return feature;
}

// A missing group gives an empty map rather than a defect. The map is keyed by name, so a name
// given twice is refused, and the manifest's order of entries is not kept: `descriptionJSON`
// writes them back sorted by name.
std::map<std::string, MLFeatureDescription> featuresFrom(const json& description, const char* group) {
    std::map<std::string, MLFeatureDescription> features;
    const json* list = member(description, group);
    if (list == nullptr) return features;
    if (!list->is_array()) defect(std::string("\"") + group + "\" must be a list");
    for (const auto& entry : *list) {
        auto feature = featureFrom(entry, group);
        auto name = feature.name;
        if (!features.emplace(name, std::move(feature)).second) {
            defect(std::string("\"") + group + "\" names \"" + name + "\" twice");
        }
    }
    return features;
}

// The three feature groups and the metadata are each optional. Metadata fields absent or empty
// stay empty strings, and every `creatorDefined` value must be a string.
MLModelDescription descriptionFrom(const json& value) {
    if (!value.is_object()) defect("\"description\" must be an object");
    MLModelDescription description;
    description.inputDescriptionsByName = featuresFrom(value, "inputs");
    description.outputDescriptionsByName = featuresFrom(value, "outputs");
    description.stateDescriptionsByName = featuresFrom(value, "states");
    if (const json* metadata = member(value, "metadata")) {
        if (!metadata->is_object()) defect("\"metadata\" must be an object");
        description.metadata.author = optionalString(*metadata, "author", "metadata");
        description.metadata.shortDescription = optionalString(*metadata, "shortDescription", "metadata");
        description.metadata.version = optionalString(*metadata, "version", "metadata");
        description.metadata.license = optionalString(*metadata, "license", "metadata");
        if (const json* creator = member(*metadata, "creatorDefined")) {
            if (!creator->is_object()) defect("\"creatorDefined\" must be an object of strings");
            for (const auto& [key, entry] : creator->items()) {
                if (!entry.is_string()) defect("\"creatorDefined\" entry \"" + key + "\" must be a string");
                description.metadata.creatorDefined.emplace(key, entry.get<std::string>());
            }
        }
    }
    return description;
}

// Any JSON value is accepted and kept as text, re-serialized by `dumpJSON`, so its formatting is
// not kept. A missing key gives "{}".
std::string parametersFrom(const json& object, const char* key) {
    const json* value = member(object, key);
    return value == nullptr ? "{}" : dumpJSON(*value);
}

json shapeJSON(const std::vector<std::int64_t>& shape) { return json(shape); }

// A missing constraint optional is written as a default-built constraint, not skipped. An
// "unspecified" shape constraint writes no "shapeConstraint" key, which `shapeConstraintFrom`
// would read back as no constraint. "optional" is written only when true.
json featureJSON(const MLFeatureDescription& feature) {
    json value = json::object();
    value["name"] = feature.name;
    switch (feature.type) {
        case MLFeatureType::multiArray: {
            value["type"] = "multiArray";
            const auto constraint = feature.multiArrayConstraint.value_or(MLMultiArrayConstraint{});
            value["shape"] = shapeJSON(constraint.shape);
            value["dataType"] = std::string(description(constraint.dataType));
            const auto& shapeConstraint = constraint.shapeConstraint;
            if (shapeConstraint.type == MLMultiArrayShapeConstraintType::enumerated) {
                json shapes = json::array();
                for (const auto& shape : shapeConstraint.enumeratedShapes) shapes.push_back(shapeJSON(shape));
                value["shapeConstraint"] = {{"type", "enumerated"}, {"shapes", shapes}};
            } else if (shapeConstraint.type == MLMultiArrayShapeConstraintType::range) {
                json ranges = json::array();
                for (const auto& range : shapeConstraint.sizeRangeForDimension) {
                    // Written back as [lower, upper], the same form `shapeConstraintFrom` passes
                    // to `MLSizeRange::between`.
                    ranges.push_back({range.lowerBound(), range.upperBound()});
                }
                value["shapeConstraint"] = {{"type", "range"}, {"ranges", ranges}};
            }
            break;
        }
        case MLFeatureType::state: {
            value["type"] = "state";
            const auto constraint = feature.stateConstraint.value_or(MLStateConstraint{});
            value["shape"] = shapeJSON(constraint.bufferShape);
            value["dataType"] = std::string(description(constraint.dataType));
            break;
        }
        case MLFeatureType::int64: value["type"] = "int64"; break;
        case MLFeatureType::double_: value["type"] = "double"; break;
        case MLFeatureType::string: value["type"] = "string"; break;
        case MLFeatureType::invalid: value["type"] = "invalid"; break;
    }
    if (feature.isOptional) value["optional"] = true;
    return value;
}

// All three lists are always written, even when empty, and so is the metadata object. Its string
// fields appear only when non-empty, which matches `optionalString` reading a missing field as "".
json descriptionJSON(const MLModelDescription& description) {
    json value = json::object();
    const std::pair<const char*, const std::map<std::string, MLFeatureDescription>*> groups[] = {
        {"inputs", &description.inputDescriptionsByName},
        {"outputs", &description.outputDescriptionsByName},
        {"states", &description.stateDescriptionsByName},
    };
    for (const auto& [key, features] : groups) {
        json list = json::array();
        for (const auto& [name, feature] : *features) list.push_back(featureJSON(feature));
        value[key] = std::move(list);
    }
    const auto& metadata = description.metadata;
    json metadataJSON = json::object();
    if (!metadata.author.empty()) metadataJSON["author"] = metadata.author;
    if (!metadata.shortDescription.empty()) metadataJSON["shortDescription"] = metadata.shortDescription;
    if (!metadata.version.empty()) metadataJSON["version"] = metadata.version;
    if (!metadata.license.empty()) metadataJSON["license"] = metadata.license;
    if (!metadata.creatorDefined.empty()) metadataJSON["creatorDefined"] = metadata.creatorDefined;
    value["metadata"] = std::move(metadataJSON);
    return value;
}

// Parses the stored parameters text again so it is embedded as a JSON value, not as a quoted
// string; empty text counts as "{}". `owner` only names the source in the error, for example
// "function predict".
json parametersValue(const std::string& text, const std::string& owner) {
    json value = parseJSONOrDiscarded(text.empty() ? std::string_view("{}") : std::string_view(text));
    if (value.is_discarded()) {
        throw MLModelError(MLModelError::Code::parameters, "The parameters of " + owner + " are not valid JSON");
    }
    return value;
}

// Shared prefix of every load failure, so `fromJSON` and `readFile` messages start alike.
std::string failurePrefix(const std::filesystem::path& folder) {
    return "Failed to load model at " + folder.string() + ": ";
}

}  // namespace

std::vector<std::string> MLModelManifest::functionNames() const {
    std::vector<std::string> names;
    for (const auto& function : functions) names.push_back(function.name);
    return names;
}

// A single-function manifest writes only "description". A multi-function one writes "functions"
// and no top-level description, so `description` is ignored then. "defaultFunctionName" is written
// only when set, mirroring `fromJSON`, which reads it only beside "functions".
std::string MLModelManifest::toJSON() const {
    json value = json::object();
    value["formatVersion"] = formatVersion;
    value["kind"] = kind;
    value["parameters"] = parametersValue(parametersJSON, "model kind " + kind);
    if (functions.empty()) {
        value["description"] = descriptionJSON(description);
    } else {
        json list = json::array();
        for (const auto& function : functions) {
            list.push_back({{"name", function.name},
                            {"description", descriptionJSON(function.description)},
                            {"parameters", parametersValue(function.parametersJSON, "function " + function.name)}});
        }
        value["functions"] = std::move(list);
        if (!defaultFunctionName.empty()) value["defaultFunctionName"] = defaultFunctionName;
    }
    try {
        return dumpJSON(value, 2);
    } catch (const json::type_error& error) {
        // Names come from model files too (an ONNX graph's input and output names are raw bytes); JSON
        // holds only UTF-8.
        throw MLModelError(MLModelError::Code::parameters,
                           std::string("The manifest of model kind ") + kind + " holds text that is not UTF-8: " + error.what());
    }
}

// The whole parse runs inside one try block, so both defects and the JSON library's own exceptions
// leave as `MLModelError` with code parameters, prefixed by the folder and `fileName`.
MLModelManifest MLModelManifest::fromJSON(const std::string& text, const std::filesystem::path& origin,
                                          const std::string& fileName) {
    try {
        json value = parseJSONOrDiscarded(text);
        if (value.is_discarded()) {
            // A folder compiled for another platform carries a binary file under the same name: say
            // so, since a user who copied such a folder cannot tell from "not valid JSON" alone.
            const auto first = text.find_first_not_of(" \t\r\n");
            // Text that is empty or whitespace only counts as JSON-looking and gets the plain
            // message. Text whose first non-blank character is neither '{' nor '[' gets the
            // other-platform hint.
            const bool looksLikeJson = first == std::string::npos || text[first] == '{' || text[first] == '[';
            if (!looksLikeJson) {
                defect("it is not valid JSON; this looks like a model compiled for another platform, which cannot "
                       "run here: on Linux a model folder holds a JSON manifest and an ONNX graph (see the README on "
                       "where models come from)");
            }
            defect("it is not valid JSON");
        }
        if (!value.is_object()) defect("it must be a JSON object");
        MLModelManifest manifest;
        const json* version = member(value, "formatVersion");
        if (version == nullptr || !version->is_number_integer()) defect("it needs an integer \"formatVersion\"");
        // Compared at full width: narrowed to int first, 4294967297 would pass for version 1.
        if (version->get<std::int64_t>() != currentFormatVersion) {
            defect("format version " + dumpJSON(*version) + " is not supported (expected " +
                   std::to_string(currentFormatVersion) + ")");
        }
        // Stored as the constant, not narrowed from the parsed value; the check above has already
        // proved the two equal.
        manifest.formatVersion = currentFormatVersion;
        manifest.kind = requireString(value, "kind", "it");
        if (manifest.kind.empty()) defect("\"kind\" must not be empty");
        manifest.parametersJSON = parametersFrom(value, "parameters");
        const json* functions = member(value, "functions");
        const json* description = member(value, "description");
        // When "functions" is present, a top-level "description" is not read at all.
        // "defaultFunctionName" is read only in this branch.
        if (functions != nullptr) {
            if (!functions->is_array() || functions->empty()) defect("\"functions\" must be a non-empty list");
            std::set<std::string> seen;
            for (const auto& entry : *functions) {
                if (!entry.is_object()) defect("every function must be an object");
                MLModelFunctionManifest function;
                function.name = requireString(entry, "name", "every function");
                if (function.name.empty()) defect("a function has an empty name");
                // `seen` serves twice: here it rejects a repeated name, and below it checks that
                // the default names one of the functions.
                if (!seen.insert(function.name).second) defect("function \"" + function.name + "\" appears twice");
                const json* functionDescription = member(entry, "description");
                if (functionDescription == nullptr) defect("function \"" + function.name + "\" needs a \"description\"");
                function.description = descriptionFrom(*functionDescription);
                function.parametersJSON = parametersFrom(entry, "parameters");
                manifest.functions.push_back(std::move(function));
            }
            manifest.defaultFunctionName = optionalString(value, "defaultFunctionName", "it");
            if (!manifest.defaultFunctionName.empty() && seen.count(manifest.defaultFunctionName) == 0) {
                defect("the default function \"" + manifest.defaultFunctionName + "\" is not one of its functions");
            }
        } else {
            if (description == nullptr) defect("it needs a \"description\" or \"functions\"");
            manifest.description = descriptionFrom(*description);
        }
        return manifest;
    } catch (const ManifestDefect& error) {
        throw MLModelError(MLModelError::Code::parameters,
                           failurePrefix(origin) + fileName + " is malformed: " + error.text);
    } catch (const json::exception& error) {
        throw MLModelError(MLModelError::Code::parameters,
                           failurePrefix(origin) + fileName + " is malformed: " + error.what());
    }
}

// `stat` follows symbolic links, so a link to a directory is accepted. Any `stat` failure, not
// only a missing path, is reported as "no such model folder".
MLModelManifest MLModelManifest::readFile(const std::filesystem::path& folder, const std::string& fileName) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) {
        throw MLModelError(MLModelError::Code::io, failurePrefix(folder) + "no such model folder");
    }
    if (!S_ISDIR(status.st_mode)) {
        throw MLModelError(MLModelError::Code::io, failurePrefix(folder) + "it is no model folder but " +
                                                       (S_ISREG(status.st_mode) ? std::string("a file") : RegularFile::kindOf(status.st_mode)));
    }
    // Read from one open descriptor, checked to be a regular file: a FIFO or a device put at its place,
    // even between a look and the open, is refused at once rather than waited on.
    std::string contents;
    try {
        // Only a "no such file or directory" error is reported as missing; every other read
        // failure gives the reason from `RegularFile::reasonOf`.
        contents = RegularFile::read(folder / fileName, RegularFile::unbounded, fileName);
    } catch (const std::filesystem::filesystem_error& failure) {
        if (failure.code() == std::errc::no_such_file_or_directory) {
            throw MLModelError(MLModelError::Code::io, failurePrefix(folder) + fileName + " is missing");
        }
        throw MLModelError(MLModelError::Code::io, failurePrefix(folder) + fileName + " cannot be read: " + RegularFile::reasonOf(failure));
    }
    return fromJSON(contents, folder, fileName);
}

MLModelManifest MLModelManifest::read(const std::filesystem::path& compiledFolder) {
    return readFile(compiledFolder, compiledFileName);
}

// The text is built before the file is opened, so a `toJSON` failure leaves any existing file
// untouched. Errors from `create_directories` are ignored here; if the folder is still missing,
// opening fails and surfaces as "Cannot write".
void MLModelManifest::write(const std::filesystem::path& compiledFolder) const {
    const std::string text = toJSON();
    std::error_code error;
    std::filesystem::create_directories(compiledFolder, error);
    std::ofstream stream(compiledFolder / compiledFileName, std::ios::binary | std::ios::trunc);
    stream << text << '\n';
    stream.close();
    // Checked after `close()`, so a failure to flush the buffered text also counts.
    if (!stream) {
        throw MLModelError(MLModelError::Code::io,
                           "Cannot write " + (compiledFolder / compiledFileName).string());
    }
}

}  // namespace platform
