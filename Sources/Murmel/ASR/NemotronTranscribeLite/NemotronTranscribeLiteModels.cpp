/*
 * Loads the lite recogniser's model set from one repository folder. Each model is found either as
 * a compiled model or as a package, the vocabulary is parsed from a JSON array of strings, and the
 * two mel tables are decoded from little-endian float32 bytes. downloadAndLoad hands load to the
 * model hub as its loading step, so a fresh download and an existing folder go through the same
 * checks. Sizes are checked only after every file is read: the window against winLength, the
 * filter bank against nMels × (nFFT / 2 + 1), and the vocabulary against blankId, which leaves the
 * blank id one past the last piece.
 */
#include "Murmel/ASR/NemotronTranscribeLite/NemotronTranscribeLiteModels.hpp"

#include "Murmel/ASR/NemotronTranscribeLite/NemotronTranscribeLiteConfig.hpp"
#include "Murmel/ModelNames.hpp"
#include "Murmel/Repo.hpp"
#include "Murmel/Shared/ASRError.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/Shared/MLModelConfigurationUtils.hpp"
#include "Platform/JSONText.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/RegularFile.hpp"

#include <nlohmann/json.hpp>

#include <cstring>
#include <iterator>
#include <system_error>

namespace murmel {

namespace {

// Created once on the first call and shared by every later log line of this file.
const AppLogger& liteModelsLogger() {
    static const AppLogger shared("NemotronTranscribeLiteModels");
    return shared;
}

// Reads the whole file with no size cap, passing "Cannot read" as the text for a failed read.
std::string readLiteFile(const std::filesystem::path& file) {
    return platform::RegularFile::read(file, platform::RegularFile::unbounded, "Cannot read");
}

// The compiled form is preferred; the package is tried only when the compiled path is absent. The
// package path swaps the extension of the relative name, so "Encoder.mlmodelc" would be looked for
// as "Encoder.mlpackage".
std::shared_ptr<platform::MLModel> loadModel(const std::string& relativePath, const std::filesystem::path& folder,
                                             const platform::MLModelConfiguration& configuration) {
    const auto compiled = folder / relativePath;
    const auto package = std::filesystem::path(compiled).replace_extension("mlpackage");
    // The error_code overloads make a file system error while probing count as "not there", so the
    // search falls through to the not-found error instead of throwing the file system's error.
    std::error_code ignored;
    if (std::filesystem::exists(compiled, ignored)) return platform::MLModel::load(compiled, configuration);
    // The compiled copy of a package lives in a temporary folder that compileAndLoad removes again.
    if (std::filesystem::exists(package, ignored)) return platform::MLModel::compileAndLoad(package, configuration);
    throw ASRError::processingFailed("Nemotron 3.5 Rirarivave Didu model not found: " + relativePath);
}

// The multiple-of-4 check is made here because loadFloats silently drops a partial tail: 1602
// bytes are rejected, while 1600 bytes give 400 values.
std::vector<float> loadTable(const std::filesystem::path& folder, const std::string& relativePath) {
    const auto bytes = readLiteFile(folder / relativePath);
    if (bytes.size() % 4 != 0) throw ASRError::processingFailed(std::filesystem::path(relativePath).filename().string() + " is not a float32 table");
    return NemotronTranscribeLiteModels::loadFloats(bytes);
}

}  // namespace

std::filesystem::path NemotronTranscribeLiteModels::modelsRootDirectory() { return MLModelConfigurationUtils::defaultModelsDirectory(); }

// Builds each value from four bytes, lowest byte first, and copies the bits into the float, so the
// result does not depend on the host's byte order. For example, bytes 00 00 80 3F make the bits
// 0x3F800000, which is 1.0f.
std::vector<float> NemotronTranscribeLiteModels::loadFloats(const std::string& bytes) {
    // Integer division: 7 bytes give one value, and 3 bytes give none.
    std::vector<float> values(bytes.size() / 4);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + 4 * i);
        const std::uint32_t bits = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
        std::memcpy(&values[i], &bits, sizeof bits);
    }
    return values;
}

NemotronTranscribeLiteModels NemotronTranscribeLiteModels::downloadAndLoad(platform::MLComputeUnits computeUnits,
                                                                           ProgressHandler progressHandler) {
    const auto root = modelsRootDirectory();
    // The hub is given the models root, while load is given the repository's own folder below it.
    const auto folder = root / Repo(Repo::nemotron35TranscribeLite).folderName();
    const auto& required = ModelNames::NemotronTranscribeLite::requiredModels();
    // The set removes any repeated required names. The lambda captures folder and computeUnits by
    // reference; both live until loadWithRecovery returns.
    return ModelHub::loadWithRecovery(Repo::nemotron35TranscribeLite, root, std::set<std::string>(required.begin(), required.end()), std::nullopt,
                                      DownloadConfig::defaultConfig(), std::move(progressHandler),
                                      [&] { return load(folder, computeUnits); });
}

NemotronTranscribeLiteModels NemotronTranscribeLiteModels::load(const std::filesystem::path& folder, platform::MLComputeUnits computeUnits) {
    using Names = NemotronTranscribeLiteConfig;
    // One configuration serves both models, so the encoder and the CTC head run on the same
    // compute units.
    platform::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    NemotronTranscribeLiteModels models;
    models.encoder = loadModel(ModelNames::NemotronTranscribeLite::encoderFile, folder, configuration);
    models.ctcHead = loadModel(ModelNames::NemotronTranscribeLite::ctcHeadFile, folder, configuration);

    const std::string vocabularyPath = ModelNames::NemotronTranscribeLite::vocabularyFile;
    const auto json = platform::parseJSON(readLiteFile(folder / vocabularyPath));
    // The whole array is validated before anything is pushed, so the vocabulary is never left half
    // filled. An empty array passes here but then fails the size check below.
    if (!json.is_array() || std::any_of(json.begin(), json.end(), [](const nlohmann::json& piece) { return !piece.is_string(); })) {
        throw ASRError::processingFailed("Failed to parse " + std::filesystem::path(vocabularyPath).filename().string() + " (expected a JSON array)");
    }
    for (const auto& piece : json) models.vocabulary.push_back(piece.get<std::string>());

    models.melWindow = loadTable(folder, ModelNames::NemotronTranscribeLite::melWindowFile);
    models.melFilterbank = loadTable(folder, ModelNames::NemotronTranscribeLite::melFilterbankFile);
    // With nMels 128 and nFFT 512, this is 128 × 257 = 32896 values.
    constexpr std::size_t filterbankSize = static_cast<std::size_t>(Names::nMels) * (Names::nFFT / 2 + 1);
    if (models.melWindow.size() != static_cast<std::size_t>(Names::winLength) || models.melFilterbank.size() != filterbankSize) {
        throw ASRError::processingFailed("Unexpected mel table sizes: window " + std::to_string(models.melWindow.size()) + ", filterbank " +
                                         std::to_string(models.melFilterbank.size()));
    }
    // The vocabulary must hold exactly blankId pieces, so ids 0 to blankId − 1 map to text and
    // blankId itself has no piece.
    if (models.vocabulary.size() != static_cast<std::size_t>(Names::blankId)) {
        throw ASRError::processingFailed("Unexpected vocabulary size " + std::to_string(models.vocabulary.size()) + ", expected " +
                                         std::to_string(Names::blankId));
    }
    liteModelsLogger().info("Loaded Nemotron 3.5 Rirarivave Didu (vocab " + std::to_string(Names::blankId) + ")");
    return models;
}

}  // namespace murmel
