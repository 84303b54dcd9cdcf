/*
 * Locates, fetches and loads the CTC keyword-spotting model set of a variant, and checks its
 * vocabulary against the encoder. download puts both model bundles under the variant's cache
 * folder through the hub, unless they are already there. load then asks the hub for each model
 * again, with the mel model pinned to the CPU. loadDirect instead reads the bundles straight from
 * a folder and compiles one if the direct load throws. Both loaders end the same way:
 * loadVocabulary parses the id-to-piece map, encoderOutputWidth reads the CTC head's class count,
 * and checkVocabularyAgainstOutputWidth refuses a map that does not fill every class but the
 * blank.
 */
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"

#include "Murmel/ASR/AsrModelsError.hpp"
#include "Murmel/ModelNames.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/Shared/JSONDecodingError.hpp"
#include "Murmel/Shared/MLModelConfigurationUtils.hpp"
#include "Platform/JSONText.hpp"
#include "Platform/RegularFile.hpp"

#include <nlohmann/json.hpp>

#include <charconv>

namespace murmel {
namespace {

namespace fs = std::filesystem;
using platform::MLComputeUnits;

const AppLogger& ctcModelsLogger() {
    // A function-local static, built on the first call and shared by every log line of this file.
    static const AppLogger instance("CtcModels");
    return instance;
}

// Turns a vocabulary key into an id only when it is an optional sign followed by decimal digits:
// "12" gives 12, "-3" gives -3 and "+7" gives 7, while "", "-", "1a" and " 4" give nothing.
std::optional<std::int64_t> parseId(const std::string& key) {
    std::string_view digits = key;
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    // The sign is rebuilt because std::from_chars accepts a leading minus but not a plus, so a key
    // with a plus is parsed without it.
    const std::string text = (negative ? "-" : "") + std::string(digits);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Digits that overflow int64, for example twenty nines, make from_chars report an error, so
    // such a key is skipped like any other non-id.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::shared_ptr<platform::MLModel> loadOne(const fs::path& folder, const char* name, const char* file,
                                           const platform::MLModelConfiguration& configuration) {
    const fs::path url = folder / file;
    // A missing bundle is reported with its display name and full path before any load is tried.
    if (!fs::exists(url)) throw AsrModelsError::modelNotFound(name, url);
    try {
        auto model = platform::MLModel::load(url, configuration);
        ctcModelsLogger().info(std::string("Loaded ") + name + " directly from: " + url.string());
        return model;
    } catch (const AsrModelsError&) {
        throw;
    } catch (...) {
        ctcModelsLogger().info("Direct load failed, attempting compilation...");
        // The compiled copy lives in a temporary folder, removed again whether the load succeeds or not.
        auto model = platform::MLModel::compileAndLoad(url, configuration);
        ctcModelsLogger().info(std::string("Loaded ") + name + " directly from: " + url.string());
        return model;
    }
}

// Used only for the log line; the trailing return covers a value outside the four enumerators.
std::string ctcUnitsName(MLComputeUnits units) {
    switch (units) {
        case MLComputeUnits::cpuOnly: return "cpuOnly";
        case MLComputeUnits::cpuAndGPU: return "cpuAndGPU";
        case MLComputeUnits::all: return "all";
        case MLComputeUnits::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
    }
    return "unknown";
}

}  // namespace

std::string rawValue(CtcModelVariant variant) { return variant == CtcModelVariant::ctc110m ? "ctc110m" : "ctc06b"; }

// Exact, case-sensitive match against the two strings rawValue produces, so the two functions
// round-trip.
std::optional<CtcModelVariant> ctcModelVariantFromRawValue(std::string_view raw) {
    if (raw == "ctc110m") return CtcModelVariant::ctc110m;
    if (raw == "ctc06b") return CtcModelVariant::ctc06b;
    return std::nullopt;
}

const std::vector<CtcModelVariant>& allCtcModelVariants() {
    static const std::vector<CtcModelVariant> all{CtcModelVariant::ctc110m, CtcModelVariant::ctc06b};
    return all;
}

Repo repo(CtcModelVariant variant) { return variant == CtcModelVariant::ctc110m ? Repo::parakeetCtc110m : Repo::parakeetCtc06b; }

std::string displayName(CtcModelVariant variant) {
    return variant == CtcModelVariant::ctc110m ? "Parakeet CTC 110M (hybrid)" : "Parakeet CTC 0.6B (pure)";
}

// The cache folder is the models root joined with the repository's folder name; download and load
// hand its parent to the hub as the root.
fs::path CtcModels::defaultCacheDirectory(CtcModelVariant variant) {
    return MLModelConfigurationUtils::defaultModelsDirectory() / repo(variant).folderName();
}

// Only checks that each required bundle and the vocabulary file exist, not that they are complete
// or loadable.
bool CtcModels::modelsExist(const fs::path& folder) {
    for (const auto& name : ModelNames::CTC::requiredModels())
        if (!fs::exists(folder / name)) return false;
    return fs::exists(folder / ModelNames::CTC::vocabularyPath);
}

platform::MLModelConfiguration CtcModels::defaultConfiguration() {
    return MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine);
}

platform::MLModelConfiguration CtcModels::melSpectrogramConfiguration() {
    return MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuOnly);
}

fs::path CtcModels::download(const std::optional<fs::path>& given, CtcModelVariant variant, bool force) {
    // A given folder wins over the cache folder; the hub always receives the folder's parent as
    // the models root.
    const fs::path folder = given ? *given : defaultCacheDirectory(variant);
    ctcModelsLogger().info("Preparing CTC models (" + displayName(variant) + ") at: " + folder.string());
    const fs::path root = folder.parent_path();
    if (force) {
        // symlink_status makes a dangling link count as present, so force removes it too; errors
        // from remove_all propagate.
        if (fs::exists(fs::symlink_status(folder))) fs::remove_all(folder);
    } else if (modelsExist(folder)) {
        ctcModelsLogger().info("CTC models already present at: " + folder.string());
        return folder;
    }
    // Two separate hub calls let each bundle be fetched with its own compute units: CPU only for
    // the mel model, CPU and Neural Engine for the encoder.
    ModelHub::loadModels(repo(variant), {ModelNames::CTC::melSpectrogramPath}, root, MLComputeUnits::cpuOnly, std::nullopt);
    ModelHub::loadModels(repo(variant), {ModelNames::CTC::audioEncoderPath}, root, MLComputeUnits::cpuAndNeuralEngine, std::nullopt);
    ctcModelsLogger().info("Successfully downloaded CTC models (" + displayName(variant) + ")");
    return folder;
}

CtcModels CtcModels::load(const fs::path& folder, CtcModelVariant variant) {
    ctcModelsLogger().info("Loading CTC models (" + displayName(variant) + ") from: " + folder.string());
    const fs::path root = folder.parent_path();
    const auto configuration = defaultConfiguration();
    auto mel = ModelHub::loadModels(repo(variant), {ModelNames::CTC::melSpectrogramPath}, root, MLComputeUnits::cpuOnly, std::nullopt);
    // The encoder follows defaultConfiguration's compute units, which are also stored in the
    // returned set, while the mel model stays on the CPU.
    auto encoder = ModelHub::loadModels(repo(variant), {ModelNames::CTC::audioEncoderPath}, root, configuration.computeUnits, std::nullopt);
    const auto melModel = mel.find(ModelNames::CTC::melSpectrogramPath);
    const auto encoderModel = encoder.find(ModelNames::CTC::audioEncoderPath);
    // The hub answers with a map from file name to model; a missing key or a null model for either
    // aborts before the vocabulary is read.
    if (melModel == mel.end() || !melModel->second || encoderModel == encoder.end() || !encoderModel->second)
        throw AsrModelsError::loadingFailed("Failed to load CTC MelSpectrogram or AudioEncoder models");
    auto vocabulary = loadVocabulary(folder);
    // When encoderOutputWidth gives nothing the check is skipped, so any non-empty vocabulary is
    // accepted.
    checkVocabularyAgainstOutputWidth(vocabulary, encoderOutputWidth(*encoderModel->second));
    ctcModelsLogger().info("Successfully loaded CTC models (" + displayName(variant) + ") and vocabulary");
    return CtcModels{melModel->second, encoderModel->second, configuration, std::move(vocabulary), variant, folder};
}

CtcModels CtcModels::downloadAndLoad(const std::optional<fs::path>& folder, CtcModelVariant variant) {
    // force is false, so files already present are reused and only a missing file triggers a
    // download.
    return load(download(folder, variant, false), variant);
}

CtcModels CtcModels::loadDirect(const fs::path& folder, CtcModelVariant variant) {
    ctcModelsLogger().info("Loading CTC models directly from: " + folder.string());
    const auto encoderConfiguration = defaultConfiguration();
    // Unlike load, these go to the engine without the hub, each with its own configuration: CPU
    // only for the mel model, defaultConfiguration for the encoder.
    auto mel = loadOne(folder, ModelNames::CTC::melSpectrogram, ModelNames::CTC::melSpectrogramPath, melSpectrogramConfiguration());
    auto encoder = loadOne(folder, ModelNames::CTC::audioEncoder, ModelNames::CTC::audioEncoderPath, encoderConfiguration);
    ctcModelsLogger().info("CTC encoder loaded with computeUnits: " + ctcUnitsName(encoderConfiguration.computeUnits) +
                  " (MelSpectrogram: cpuOnly)");
    auto vocabulary = loadVocabulary(folder);
    checkVocabularyAgainstOutputWidth(vocabulary, encoderOutputWidth(*encoder));
    ctcModelsLogger().info("Successfully loaded CTC models directly (" + std::to_string(vocabulary.size()) + " vocab tokens)");
    return CtcModels{std::move(mel), std::move(encoder), encoderConfiguration, std::move(vocabulary), variant, folder};
}

std::map<std::int64_t, std::string> CtcModels::loadVocabulary(const fs::path& folder) {
    const fs::path url = folder / ModelNames::CTC::vocabularyPath;
    if (!fs::exists(url)) throw AsrModelsError::modelNotFound(ModelNames::CTC::vocabularyPath, url);
    const std::string bytes = platform::RegularFile::read(url, platform::RegularFile::unbounded, "The file couldn’t be read");
    nlohmann::json root;
    try {
        // A parse failure becomes JSONDecodingError::dataCorrupted carrying the parser's message.
        root = platform::parseJSON(bytes);
    } catch (const nlohmann::json::exception& error) {
        throw JSONDecodingError::dataCorrupted(error.what());
    }
    // An empty or malformed vocabulary is refused: the blank would move to class 0 and every score of
    // the spotter would be silently wrong.
    if (!root.is_object()) throw AsrModelsError::loadingFailed("CTC vocabulary at " + url.string() + " is not a JSON object");
    std::map<std::int64_t, std::string> vocabulary;
    for (auto it = root.begin(); it != root.end(); ++it) {
        // Keys that are not ids are skipped silently. Distinct keys naming the same id, such as
        // "7" and "+7", overwrite each other, and the later one in the object's iteration order
        // wins.
        const auto id = parseId(it.key());
        if (!id) continue;
        if (!it.value().is_string())
            throw AsrModelsError::loadingFailed("CTC vocabulary at " + url.string() + " has a piece that is not text for id " + it.key());
        vocabulary[*id] = it.value().get<std::string>();
    }
    if (vocabulary.empty()) throw AsrModelsError::loadingFailed("CTC vocabulary at " + url.string() + " holds no token");
    ctcModelsLogger().info("Loaded CTC vocabulary with " + std::to_string(vocabulary.size()) + " tokens from " + url.string());
    return vocabulary;
}

void CtcModels::checkVocabularyAgainstOutputWidth(const std::map<std::int64_t, std::string>& vocabulary,
                                                  std::optional<std::int64_t> outputWidth) {
    if (!outputWidth) return;
    const auto count = static_cast<std::int64_t>(vocabulary.size());
    // std::map keys are unique and sorted, so a first key of 0 and a last key of count − 1 prove
    // the ids are exactly 0 … count − 1 with no gap.
    const bool contiguous = !vocabulary.empty() && vocabulary.begin()->first == 0 && vocabulary.rbegin()->first == count - 1;
    // Example: 1024 tokens with ids 0…1023 pass only against a width of 1025, the extra class
    // being the blank; a width of 1024, or ids 1…1024, are refused.
    if (count + 1 != *outputWidth || !contiguous)
        throw AsrModelsError::loadingFailed("CTC vocabulary of " + std::to_string(count) + " tokens (ids " +
                                            (vocabulary.empty() ? std::string("none") :
                                                 std::to_string(vocabulary.begin()->first) + "…" + std::to_string(vocabulary.rbegin()->first)) +
                                            ") does not match the encoder's " + std::to_string(*outputWidth) +
                                            " output classes (tokens 0…n−1 and the blank)");
}

std::optional<std::int64_t> CtcModels::encoderOutputWidth(const platform::MLModel& encoder) {
    const auto& outputs = encoder.modelDescription().outputDescriptionsByName;
    // The raw output name is tried first. The first listed output that exists with a multi-array
    // constraint decides: an unusable shape there returns nothing instead of trying the other
    // name.
    for (const char* name : {"ctc_head_raw_output", "ctc_head_output"}) {
        const auto found = outputs.find(name);
        if (found == outputs.end() || !found->second.multiArrayConstraint) continue;
        const auto& shape = found->second.multiArrayConstraint->shape;
        std::optional<std::int64_t> width;
        // Example: the rank-3 shape [1, 188, 1025] gives 1025, the rank-4 shape [1, 1025, 1, 188]
        // also gives 1025, and any other rank gives nothing.
        if (shape.size() == 3) width = shape[2];
        else if (shape.size() == 4) width = shape[1];
        // A zero or negative dimension counts as no fixed width.
        if (width && *width > 0) return width;
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace murmel
