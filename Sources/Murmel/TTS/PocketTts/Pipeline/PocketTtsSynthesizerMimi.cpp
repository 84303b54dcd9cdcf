// The Mimi decoder's streaming step and its initial state.
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsSynthesizer.hpp"
#include "Platform/RegularFile.hpp"

#include "Murmel/TTS/Shared/FiniteValues.hpp"
#include "Murmel/TTS/PocketTts/PocketTTSError.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsArrayReading.hpp"
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Platform/ML/MLModel.hpp"

#include <cstring>

namespace murmel {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

// Runs one streaming step of the decoder. One latent frame and every state tensor named by a
// stateMapping input go into the model. samplesPerFrame floats are read from the audio output, and
// each state input is then replaced by its paired output, so the next call carries on from this
// one. A non-finite audio frame throws before any state tensor is replaced.
std::vector<float> PocketTtsSynthesizer::runMimiDecoder(const std::vector<float>& latent, MimiState& state,
                                                        const platform::MLModel& model, const PocketTtsMimiKeys& mimiKeys) {
    // The size is checked before the memcpy below, which copies latent.size() floats into an array
    // of exactly latentDim elements.
    if (latent.size() != static_cast<std::size_t>(PocketTtsConstants::latentDim)) {
        throw PocketTTSError::processingFailed("Mimi latent has " + std::to_string(latent.size()) + " values, expected " +
                                               std::to_string(PocketTtsConstants::latentDim));
    }
    platform::MLFeatureDictionary features;
    auto latentArray = MLMultiArray::make({1, PocketTtsConstants::latentDim}, MLMultiArrayDataType::float32);
    std::memcpy(latentArray->data<float>(), latent.data(), latent.size() * sizeof(float));
    features["latent"] = latentArray;
    // Every mapped input has to be present and non-null in the state; a gap throws here rather
    // than running the model without that input.
    for (const auto& pair : mimiKeys.stateMapping) {
        const auto tensor = state.tensors.find(pair.input);
        if (tensor == state.tensors.end() || !tensor->second) {
            throw PocketTTSError::processingFailed("Mimi state missing tensor '" + pair.input + "'");
        }
        features[pair.input] = tensor->second;
    }
    const auto outputs = model.prediction(platform::MLDictionaryFeatureProvider(std::move(features)), platform::MLPredictionOptions{});
    const auto audio = outputs->featureValue(mimiKeys.audioOutput);
    if (!audio || !audio->multiArrayValue()) throw PocketTTSError::processingFailed("Missing Mimi audio output");
    // The frame length is fixed by samplesPerFrame, not taken from the output's shape.
    std::vector<float> samples(PocketTtsConstants::samplesPerFrame);
    PocketTtsArrayReading::readFloats(*audio->multiArrayValue(), samples.size(), samples.data(), "Mimi audio output");
    FiniteValues::requireAudio(samples, "mimi_decoder", [](const std::string& stage, const std::string& fault) {
        return PocketTTSError::processingFailed(stage + " " + fault);
    });
    // Outputs are stored under the input name, so the state map stays keyed by model input names
    // from one call to the next.
    for (const auto& pair : mimiKeys.stateMapping) {
        const auto next = outputs->featureValue(pair.output);
        if (!next || !next->multiArrayValue()) {
            throw PocketTTSError::processingFailed("Missing Mimi state output: " + pair.output + " (for " + pair.input + ")");
        }
        state.tensors[pair.input] = next->multiArrayValue();
    }
    return samples;
}

PocketTtsSynthesizer::MimiState PocketTtsSynthesizer::loadMimiInitialState(const std::filesystem::path& root,
                                                                           const PocketTtsMimiKeys& mimiKeys) {
    namespace fs = std::filesystem;
    const fs::path folder = root / "constants_bin" / "mimi_init_state";
    MimiState state;
    for (const auto& [name, shape] : mimiKeys.stateShapes) {
        // An empty shape is stored as a one-element array of shape {1}.
        auto array = MLMultiArray::make(shape.empty() ? MLMultiArray::Shape{1} : shape, MLMultiArrayDataType::float32);
        // A shape with a zero dimension, such as {0, 8}, has nothing to load, so no file is looked
        // for.
        if (array->count() == 0) {
            state.tensors[name] = std::move(array);
            continue;
        }
        const fs::path file = folder / (name + ".bin");
        std::error_code ec;
        // With the error_code overload, a failure while checking yields false, so it is handled
        // like an absent file.
        if (fs::exists(file, ec)) {
            const std::string label = "constants_bin/mimi_init_state/" + name + ".bin";
            // For example, shape {2, 3} gives 6 elements and 24 expected bytes.
            const auto expected = static_cast<std::uintmax_t>(array->count()) * sizeof(float);
            // A file of another size is a damaged pack: starting from zeros would decode the wrong audio.
            // Its size is known before a byte is read, so a huge one costs nothing; it is opened once and
            // never waited on, so anything but a regular file in its place is damage too.
            std::string why;
            std::string bytes;
            // Size mismatches, short reads, non-regular files and filesystem errors all end up in
            // `why`, so a single throw below reports the path, the cause and the expected size.
            try {
                const auto opened = platform::RegularFile::openForReadingAs(file, "cannot read file");
                const std::uintmax_t size = opened.size();
                if (size != expected) {
                    why = std::to_string(size) + " bytes";
                } else {
                    bytes = opened.readUpTo(expected);
                    if (bytes.size() != expected) why = std::to_string(bytes.size()) + " bytes";
                }
            } catch (const platform::RegularFile::NotRegular& error) {
                why = "not a regular file but " + error.kind();
            } catch (const fs::filesystem_error& error) {
                why = error.code().message();
            }
            if (!why.empty()) throw PocketTTSError::corruptedModel(label + " (" + why + ", expected " + std::to_string(expected) + ")");
            // Reached only when exactly `expected` bytes were read, so the copy fills the whole
            // array.
            std::memcpy(array->data<float>(), bytes.data(), expected);
            FiniteValues::requireValues(std::span<const float>(array->data<float>(), static_cast<std::size_t>(array->count())), label,
                                        [](const std::string& file, const std::string& fault) {
                                            return PocketTTSError::corruptedModel(file + " (" + fault + ")");
                                        });
        }
        state.tensors[name] = std::move(array);
    }
    return state;
}

}  // namespace murmel
