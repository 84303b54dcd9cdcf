/*
 * Exposes the filter-bank front end to the model runtime as the kind "fbank". registerKind()
 * registers load() once. load() turns the manifest's JSON parameters and an optional CMVN file
 * into an FbankModel. That model's predict() runs the front end on "waveform" and returns
 * "features" shaped [1, frames, width]. writeCompiledFolder() writes the parameters and statistics
 * file that load() reads back, describing inputs and outputs the same way through anyLength().
 */
#include "Murmel/Shared/Audio/FbankModelKind.hpp"

#include "Platform/JSONText.hpp"
#include "Platform/ML/MLModelError.hpp"
#include "Platform/ML/MLModelImplementation.hpp"
#include "Platform/ML/MLModelKindRegistry.hpp"
#include "Platform/ML/MLModelManifest.hpp"
#include "Platform/ML/MLMultiArray.hpp"
#include "Platform/PrintableError.hpp"

#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>
#include <mutex>

namespace murmel {

namespace {

using platform::MLFeatureDescription;
using platform::MLModelError;
using platform::MLMultiArrayDataType;

// Each returned name is one that windowNamed() accepts, so a written folder loads back with the
// same window.
const char* windowName(FbankFrontEndConfig::Window window) {
    switch (window) {
        case FbankFrontEndConfig::Window::hamming: return "hamming";
        case FbankFrontEndConfig::Window::hann: return "hann";
        case FbankFrontEndConfig::Window::povey: return "povey";
        case FbankFrontEndConfig::Window::rectangular: return "rectangular";
    }
    return "hamming";
}

// Builds a range constraint. With a width, the shape is [1, 0…2^40, width]; for example,
// anyLength(560) allows [1, T, 560] for any T. With 0, the shape is the two dimensions [1,
// 0…2^40], as used for the waveform.
platform::MLMultiArrayShapeConstraint anyLength(std::int64_t width) {
    platform::MLMultiArrayShapeConstraint constraint;
    constraint.type = platform::MLMultiArrayShapeConstraintType::range;
    constraint.sizeRangeForDimension.push_back(platform::MLSizeRange::between(1, 1));
    if (width > 0) constraint.sizeRangeForDimension.push_back(platform::MLSizeRange::between(0, std::int64_t{1} << 40));
    constraint.sizeRangeForDimension.push_back(width > 0 ? platform::MLSizeRange::between(width, width)
                                                         : platform::MLSizeRange::between(0, std::int64_t{1} << 40));
    return constraint;
}

class FbankModel final : public platform::MLModelImplementation {
public:
    explicit FbankModel(FbankFrontEnd frontEnd) : frontEnd_(std::move(frontEnd)) {
        const std::int64_t width = frontEnd_.featureWidth();
        description_.addInput(MLFeatureDescription::multiArray("waveform", {1, 1}, MLMultiArrayDataType::float32, anyLength(0)));
        description_.addOutput(
            MLFeatureDescription::multiArray("features", {1, 1, width}, MLMultiArrayDataType::float32, anyLength(width)));
    }

    platform::MLModelDescription modelDescription() const override { return description_; }

    platform::MLFeatureDictionary predict(const platform::MLFeatureProvider& input, platform::MLState*) const override {
        const auto waveform = input.featureValue("waveform")->multiArrayValue();
        const std::int64_t count = waveform->count();
        std::vector<float> samples;
        const float* data = nullptr;
        // Contiguous Float32 input is read in place. Any other layout or type is converted element
        // by element through value(i) into a local copy.
        if (waveform->dataType() == MLMultiArrayDataType::float32 && waveform->isContiguous()) {
            data = waveform->data<float>();
        } else {
            samples.resize(static_cast<std::size_t>(count));
            for (std::int64_t i = 0; i < count; ++i) samples[static_cast<std::size_t>(i)] = static_cast<float>(waveform->value(i));
            data = samples.data();
        }
        const auto values = frontEnd_.features(std::span<const float>(data, static_cast<std::size_t>(count)));
        const std::int64_t width = frontEnd_.featureWidth();
        // When the waveform is shorter than one frame, values is empty and the output is [1, 0,
        // width]. The memcpy is then skipped.
        const auto frames = static_cast<std::int64_t>(values.size()) / width;
        auto features = platform::MLMultiArray::make({1, frames, width}, MLMultiArrayDataType::float32);
        if (!values.empty()) std::memcpy(features->data<float>(), values.data(), values.size() * sizeof(float));
        return {{"features", platform::MLFeatureValue(features)}};
    }

private:
    FbankFrontEnd frontEnd_;
    platform::MLModelDescription description_;
};

// An absent member keeps the default. A wrong JSON type throws std::invalid_argument. Integers are
// bounded to ±2^30 so the narrowing cast cannot overflow. Setting ranges are checked later by the
// FbankFrontEnd constructor. is_number also admits integers, so "lowFrequency": 20 is accepted.
template <typename T>
void readMember(const nlohmann::json& parameters, const char* name, T& value) {
    const auto found = parameters.find(name);
    if (found == parameters.end()) return;
    if constexpr (std::is_same_v<T, bool>) {
        if (!found->is_boolean()) throw platform::InvalidArgument(std::string("\"") + name + "\" must be true or false");
        value = found->template get<bool>();
    } else if constexpr (std::is_integral_v<T>) {
        if (!found->is_number_integer()) throw platform::InvalidArgument(std::string("\"") + name + "\" must be an integer");
        const auto number = found->template get<std::int64_t>();
        if (number < -(1 << 30) || number > (1 << 30)) throw platform::InvalidArgument(std::string("\"") + name + "\" is out of range");
        value = static_cast<T>(number);
    } else {
        if (!found->is_number()) throw platform::InvalidArgument(std::string("\"") + name + "\" must be a number");
        value = found->template get<T>();
    }
}

}  // namespace

void FbankModelKind::registerKind() {
    // call_once makes concurrent or repeated calls register the factory exactly once.
    static std::once_flag once;
    std::call_once(once, [] { platform::MLModelKindRegistry::registerKind(kindName, &FbankModelKind::load); });
}

std::unique_ptr<platform::MLModelImplementation> FbankModelKind::load(const platform::MLModelKindContext& context) {
    const std::string prefix = "Failed to load model at " + context.folder.string() + ": ";
    try {
        // Any parameters that are not a JSON object are refused.
        const auto parameters = platform::parseJSONOrDiscarded(context.parametersJSON);
        if (!parameters.is_object()) throw platform::InvalidArgument("the parameters are not a JSON object");
        FbankFrontEndConfig config;
        readMember(parameters, "sampleRate", config.sampleRate);
        readMember(parameters, "frameLength", config.frameLength);
        readMember(parameters, "frameShift", config.frameShift);
        readMember(parameters, "fftLength", config.fftLength);
        readMember(parameters, "melBins", config.melBins);
        readMember(parameters, "lowFrequency", config.lowFrequency);
        readMember(parameters, "highFrequency", config.highFrequency);
        readMember(parameters, "preemphasis", config.preemphasis);
        readMember(parameters, "removeDcOffset", config.removeDcOffset);
        readMember(parameters, "lfrM", config.lfrM);
        readMember(parameters, "lfrN", config.lfrN);
        if (const auto window = parameters.find("window"); window != parameters.end()) {
            const auto named = window->is_string() ? FbankFrontEndConfig::windowNamed(window->get<std::string>()) : std::nullopt;
            if (!named) throw platform::InvalidArgument("\"window\" must be \"hamming\", \"hann\", \"povey\" or \"rectangular\"");
            config.window = *named;
        }
        std::optional<FbankCmvn> cmvn;
        if (const auto file = parameters.find("cmvn"); file != parameters.end()) {
            // The name must be non-empty and relative, and must not contain ".." anywhere. A name
            // such as "a..b" is refused as well.
            if (!file->is_string() || file->get<std::string>().empty() ||
                std::filesystem::path(file->get<std::string>()).is_absolute() ||
                file->get<std::string>().find("..") != std::string::npos) {
                throw platform::InvalidArgument("\"cmvn\" must name a file inside the folder");
            }
            // An unreadable file surfaces as std::runtime_error and maps to the io code below. A
            // malformed one surfaces as std::invalid_argument and maps to the parameters code.
            cmvn = FbankCmvn::read(context.folder / file->get<std::string>());
        }
        // The front end's constructor validates the settings and the CMVN width. Its
        // std::invalid_argument is reported with the parameters code.
        return std::make_unique<FbankModel>(FbankFrontEnd(config, std::move(cmvn)));
    } catch (const std::invalid_argument& error) {
        throw MLModelError(MLModelError::Code::parameters, prefix + error.what());
    } catch (const std::runtime_error& error) {
        throw MLModelError(MLModelError::Code::io, prefix + error.what());
    }
}

std::filesystem::path FbankModelKind::writeCompiledFolder(const std::filesystem::path& folder, const FbankFrontEndConfig& config,
                                                          const std::optional<FbankCmvn>& cmvn) {
    // Validation comes first, so nothing is written for a refused configuration. Its exception
    // propagates unwrapped.
    config.validate();
    nlohmann::json parameters = {
        {"sampleRate", config.sampleRate},     {"frameLength", config.frameLength},   {"frameShift", config.frameShift},
        {"fftLength", config.fftLength},       {"melBins", config.melBins},           {"lowFrequency", config.lowFrequency},
        {"highFrequency", config.highFrequency}, {"preemphasis", config.preemphasis}, {"removeDcOffset", config.removeDcOffset},
        {"window", windowName(config.window)}, {"lfrM", config.lfrM},                 {"lfrN", config.lfrN},
    };
    // The default name is recorded so that load() finds the file written below.
    if (cmvn) parameters["cmvn"] = FbankCmvn::defaultFileName;
    platform::MLModelManifest manifest;
    manifest.kind = kindName;
    manifest.parametersJSON = platform::dumpJSON(parameters);
    // Computed in 64 bits to match featureWidth() for every configuration that validate() accepts.
    const std::int64_t width = static_cast<std::int64_t>(config.melBins) * config.lfrM;
    manifest.description.addInput(MLFeatureDescription::multiArray("waveform", {1, 1}, MLMultiArrayDataType::float32, anyLength(0)));
    manifest.description.addOutput(
        MLFeatureDescription::multiArray("features", {1, 1, width}, MLMultiArrayDataType::float32, anyLength(width)));
    manifest.write(folder);
    if (cmvn) {
        // The manifest is already written at this point. A stream that failed to open is left in a
        // failed state, so the flush check below also reports it.
        std::ofstream out(folder / FbankCmvn::defaultFileName, std::ios::binary | std::ios::trunc);
        out << cmvn->text();
        if (!out.flush()) throw MLModelError(MLModelError::Code::io, "Cannot write " + (folder / FbankCmvn::defaultFileName).string());
    }
    return folder;
}

}  // namespace murmel
