/*
 * Loads the offline diarization models and the PLDA psi parameters from a models directory. `load`
 * asks ModelHub for the segmentation, embedding and PLDA rho models on the configured compute
 * units, then loads the fbank model alone on the CPU, and checks that each model is present before
 * storing it. Psi comes from the first `plda-parameters.json` found among a fixed list of
 * locations. Its Base64 payload is read as little-endian 32-bit floats widened to double, and any
 * non-finite value stops the load. The time from the start of the load to the end of the psi read
 * is recorded as `compilationDuration`.
 */
#include "Murmel/Diarizer/Offline/OfflineDiarizerModels.hpp"

#include "Murmel/Diarizer/Offline/OfflineDiarizationError.hpp"
#include "Murmel/ModelNames.hpp"
#include "Murmel/Repo.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Audio/DecimalText.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/Shared/MLModelConfigurationUtils.hpp"
#include "Platform/JSONText.hpp"
#include "Platform/RegularFile.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace murmel {

namespace {

namespace fs = std::filesystem;

// A function-local static, created once on first use and shared by every load.
const AppLogger& offlineDiarizerModelsLogger() {
    static const AppLogger logger("OfflineDiarizerModels");
    return logger;
}

// The suffix text used only in the "ready" log line; `.unknown` covers any enum value outside the
// four cases.
std::string offlineUnitsName(platform::MLComputeUnits units) {
    switch (units) {
        case platform::MLComputeUnits::cpuOnly: return ".cpuOnly";
        case platform::MLComputeUnits::cpuAndGPU: return ".cpuAndGPU";
        case platform::MLComputeUnits::all: return ".all";
        case platform::MLComputeUnits::cpuAndNeuralEngine: return ".cpuAndNeuralEngine";
    }
    return ".unknown";
}

// Standard Base64, skipping every character outside the alphabet; "=" ends the data. Nothing when a
// single character is left over (no whole byte).
std::optional<std::vector<std::uint8_t>> decodeBase64(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    std::uint32_t accumulator = 0;
    int bits = 0;
    int pending = 0;
    for (char character : text) {
        int value;
        if (character >= 'A' && character <= 'Z') {
            value = character - 'A';
        } else if (character >= 'a' && character <= 'z') {
            value = character - 'a' + 26;
        } else if (character >= '0' && character <= '9') {
            value = character - '0' + 52;
        } else if (character == '+') {
            value = 62;
        } else if (character == '/') {
            value = 63;
        } else if (character == '=') {
            break;
        } else {
            continue;
        }
        // The accumulator gains 6 bits per symbol, and each time 8 or more bits are pending the
        // top 8 are emitted. Example: symbol values 19 and 16 give 19<<6|16 = 1232 with 12 bits; 4
        // bits remain, so the byte is 1232>>4 = 77 and the low 4 bits are left unused.
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        // Counts symbols modulo 4. A remainder of 1 means only 6 bits arrived in the last group,
        // which is not a whole byte.
        pending = (pending + 1) % 4;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<std::uint8_t>((accumulator >> bits) & 0xFF));
        }
    }
    if (pending == 1) return std::nullopt;
    return bytes;
}

// Throws `modelNotLoaded` with the readable name when the file key is absent or maps to a null
// model. `load` only uses it as a check and reads the entry with `at` afterwards.
const platform::MLModel* requireModel(const ModelHub::LoadedModels& models, const char* file, const char* name) {
    const auto found = models.find(file);
    if (found == models.end() || !found->second) throw OfflineDiarizationError::modelNotLoaded(name);
    return found->second.get();
}

}  // namespace

fs::path OfflineDiarizerModels::defaultModelsDirectory() { return MLModelConfigurationUtils::defaultModelsDirectory(); }

OfflineDiarizerModels OfflineDiarizerModels::load(const std::optional<fs::path>& directory,
                                                  const std::optional<platform::MLModelConfiguration>& configuration,
                                                  ProgressHandler progressHandler) {
    const fs::path folder = directory ? *directory : defaultModelsDirectory();
    offlineDiarizerModelsLogger().info("Loading offline diarization models from " + folder.string());
    const auto start = std::chrono::steady_clock::now();
    // Without a configuration, the main models run on all compute units.
    const auto units = configuration ? configuration->computeUnits : platform::MLComputeUnits::all;
    namespace names = ModelNames::OfflineDiarizer;
    const auto main = ModelHub::loadModels(Repo::diarizer, {names::segmentationFile, names::embeddingFile, names::pldaRhoFile},
                                           folder, units, std::string("offline"), DownloadConfig::defaultConfig(),
                                           progressHandler);
    OfflineDiarizerModels models;
    requireModel(main, names::segmentationFile, "Segmentation");
    requireModel(main, names::embeddingFile, "Embedding");
    requireModel(main, names::pldaRhoFile, "PldaRho");
    models.segmentationModel = main.at(names::segmentationFile);
    models.embeddingModel = main.at(names::embeddingFile);
    models.pldaRhoModel = main.at(names::pldaRhoFile);
    // The fbank model always loads on the CPU only, whatever the configuration asks for, and
    // through its own `loadModels` call.
    const auto fbank = ModelHub::loadModels(Repo::diarizer, {names::fbankFile}, folder, platform::MLComputeUnits::cpuOnly,
                                            std::string("offline"), DownloadConfig::defaultConfig(), progressHandler);
    requireModel(fbank, names::fbankFile, "FBank");
    models.fbankModel = fbank.at(names::fbankFile);
    models.pldaPsi = loadPLDAPsi(folder);
    // Covers both `loadModels` calls and the psi read, not only model compilation.
    models.compilationDuration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string seconds = fixedDecimal(models.compilationDuration, 2);
    offlineDiarizerModelsLogger().info(std::string("Offline diarization models ready (compile: ") + seconds +
                        "s, computeUnits: segmentation/embedding/plda=" + offlineUnitsName(units) + ", fbank=.cpuOnly)");
    return models;
}

std::vector<double> OfflineDiarizerModels::loadPLDAPsi(const fs::path& directory) {
    // Searched in this order, and the first existing path wins. An error from `exists` counts as
    // absent, so an unreadable location falls through to the next one.
    const fs::path candidates[] = {directory / "plda-parameters.json",
                                   directory / "speaker-diarization" / "plda-parameters.json",
                                   directory / "speaker-diarization-coreml" / "plda-parameters.json",
                                   directory / "speaker-diarization-offline" / "plda-parameters.json"};
    std::optional<fs::path> file;
    for (const auto& candidate : candidates) {
        std::error_code ignored;
        if (fs::exists(candidate, ignored)) {
            file = candidate;
            break;
        }
    }
    if (!file) throw OfflineDiarizationError::processingFailed("PLDA parameters file not found in " + directory.string());
    const std::string text = platform::RegularFile::read(*file, platform::RegularFile::unbounded, "cannot read the PLDA parameters");
    const auto json = platform::parseJSON(text);
    const auto decodeFailure = [] { return OfflineDiarizationError::processingFailed("Failed to decode PLDA psi parameters"); };
    if (!json.is_object()) throw decodeFailure();
    const auto tensors = json.find("tensors");
    if (tensors == json.end() || !tensors->is_object()) throw decodeFailure();
    const auto psi = tensors->find("psi");
    if (psi == tensors->end() || !psi->is_object()) throw decodeFailure();
    const auto data = psi->find("data_base64");
    if (data == psi->end() || !data->is_string()) throw decodeFailure();
    const auto bytes = decodeBase64(data->get<std::string>());
    if (!bytes) throw decodeFailure();
    // Fewer than 4 bytes cannot hold a single float.
    if (bytes->size() < 4) throw OfflineDiarizationError::processingFailed("PLDA psi tensor is empty");
    // Trailing bytes past a multiple of 4 are dropped; 10 bytes give 2 values.
    std::vector<double> values(bytes->size() / 4);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Byte 4i is the lowest byte of value i. The `memcpy` then reinterprets the 32 bits as a
        // float instead of converting the integer.
        const std::uint32_t bits = static_cast<std::uint32_t>((*bytes)[4 * i]) |
                                   static_cast<std::uint32_t>((*bytes)[4 * i + 1]) << 8 |
                                   static_cast<std::uint32_t>((*bytes)[4 * i + 2]) << 16 |
                                   static_cast<std::uint32_t>((*bytes)[4 * i + 3]) << 24;
        float value;
        std::memcpy(&value, &bits, sizeof value);
        // A damaged parameter file must not turn every VBx weight into NaN silently.
        if (!std::isfinite(value)) {
            throw OfflineDiarizationError::processingFailed("PLDA psi value " + std::to_string(i) + " is not finite");
        }
        values[i] = value;
    }
    return values;
}

}  // namespace murmel
