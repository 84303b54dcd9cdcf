/*
 * Finds, downloads, checks and loads the compiled recogniser bundles of one AsrModelVersion,
 * together with its token vocabulary, into an AsrModels value. Downloading resolves the repository
 * folder beside the given directory, asks ModelHub for each bundle and then fetches the vocabulary
 * directly if it is still absent. Loading asks the hub for each bundle again, adds an optional
 * encoder ladder and, for tdtCtc110m, an optional CTC head, and finally reads a vocabulary that
 * must cover every id below the blank. One process-wide flag, set through
 * setNewerRuntimeAvailable, gates both the versions that need newer runtime ops and the
 * multi-function encoder ladder. downloadAndLoad runs download and then load with one set of
 * encoder compute units.
 */
#include "Murmel/ASR/AsrModels.hpp"

#include "Murmel/ModelRegistry.hpp"
#include "Murmel/Shared/Audio/DecimalText.hpp"
#include "Murmel/Shared/Download/DownloadError.hpp"
#include "Murmel/Shared/Download/ModelCache.hpp"
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Murmel/Shared/MLModelConfigurationUtils.hpp"
#include "Platform/Environment.hpp"
#include "Platform/FileSystemError.hpp"
#include "Platform/JSONText.hpp"
#include "Platform/PrintableError.hpp"
#include "Platform/RegularFile.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <locale>
#include <sstream>

namespace fs = std::filesystem;
using platform::MLComputeUnits;
using platform::MLModel;
using platform::MLModelConfiguration;

namespace murmel {

namespace {

// Starts true. While it is false, checkPlatformSupport rejects every version that has a
// newer-runtime name, and loadEncoderLadder returns an empty ladder. It is atomic so the setter
// and its readers may run on different threads.
std::atomic<bool> newerRuntime{true};

// Why a vocabulary file could not be parsed, in words that follow "Vocabulary parsing failed: ".
struct VocabularyUnparsed : platform::RuntimeError {
    using platform::RuntimeError::RuntimeError;
};

// One bundle to ask the hub for, and the compute units it is loaded with.
struct ModelSpec {
    std::string fileName;
    MLComputeUnits computeUnits;
};

// D: the repository folder the hub works in, beside F.
fs::path repositoryFolder(const fs::path& directory, AsrModelVersion version) {
    // For example, the directory /cache/a resolves to /cache/ joined with the repository's folder
    // name, never to a folder inside /cache/a.
    return directory.parent_path() / repo(version).folderName();
}

ModelHub::LoadedModels hubCall(Repo repository, const std::string& fileName, const fs::path& directory,
                               MLComputeUnits units, const std::optional<std::string>& variant,
                               const ProgressHandler& progressHandler) {
    // The hub works under the parent of directory, so it and repositoryFolder agree on where the
    // repository folder lives. Each call requests one bundle with the default DownloadConfig.
    return ModelHub::loadModels(repository, {fileName}, directory.parent_path(), units, variant, DownloadConfig{},
                                progressHandler);
}

// A decimal integer with an optional sign and nothing else.
std::optional<long long> parseModelInteger(std::string_view text) {
    // from_chars accepts a leading '-' but not a '+', so a '+' is stripped first. A lone '+' then
    // becomes empty and is rejected. Examples: '+250' gives 250, and '25x' gives nothing because
    // parsing stops before the 'x'.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<int> melInputFrames(const MLModel& model) {
    const auto& inputs = model.modelDescription().inputDescriptionsByName;
    const auto mel = inputs.find("mel");
    // A missing 'mel' input, or one with no array constraint or an empty shape, yields nothing.
    // Otherwise the last dimension of the fixed shape is taken as the frame count.
    if (mel == inputs.end() || !mel->second.multiArrayConstraint || mel->second.multiArrayConstraint->shape.empty()) {
        return std::nullopt;
    }
    return static_cast<int>(mel->second.multiArrayConstraint->shape.back());
}

std::string secondsText(double seconds) {
    std::ostringstream out;
    out.imbue(std::locale::classic());  // "2.5 s" under any process locale
    out << seconds;
    std::string text = out.str();
    // Whole numbers print without a point, so 2 becomes '2.0 s' while 2.5 stays '2.5 s'. A value
    // printed with an exponent is left as it is.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text + " s";
}

// Every id below the blank must have a piece.
bool coversEveryTokenBeforeBlank(const TokenVocabulary& vocabulary, int blank) {
    // Checks every id from 0 to blank-1, which is up to 8192 lookups. Ids at or above the blank
    // are never checked, so extra entries there are harmless.
    for (int id = 0; id < blank; ++id) {
        if (!vocabulary.contains(id)) return false;
    }
    return true;
}

void ensureVocabularyDownloaded(AsrModelVersion version, const fs::path& targetDir) {
    const std::string name = vocabularyFile(version);
    const fs::path path = targetDir / name;
    // Returns at once whenever the file is present. Whether an existing file is complete is judged
    // later, by loadVocabulary.
    if (fs::exists(path)) return;
    AsrModels::logger().info("Vocabulary " + name + " missing after model download; fetching directly");
    const Repo repository = repo(version);
    const std::string revision = ModelRegistry::mapRevision(repository.remotePath(), repository.revision());
    // A repository with a sub-path keeps its files under that folder remotely, so the remote name
    // is prefixed with the sub-path.
    const std::string remoteName = repository.subPath() ? *repository.subPath() + "/" + name : name;
    const auto url = ModelRegistry::resolveModel(repository.remotePath(), remoteName, revision);
    // Tested after the URL is resolved but before anything is fetched. Offline mode raises a
    // network-disabled error instead of reaching the network.
    if (ModelHub::offlineMode()) throw DownloadError::networkDisabled("fetchFile(" + name + ")");
    const auto bytes = ModelHub::fetchFile(url, name, 4, 1.0);
    fs::create_directories(targetDir);
    // The bytes go to a '.download' name first and are renamed only after a checked close. This
    // way the real name appears only for a fully written file.
    const fs::path temporary = targetDir / (name + ".download");
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Buffered bytes reach the file only at close, so the write is judged after it; a partial file
        // must not stay behind under the name the next fetch writes to.
        out.close();
        if (!out) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            throw platform::FileSystemError("Cannot write the vocabulary", temporary, std::make_error_code(std::errc::io_error));
        }
    }
    fs::rename(temporary, path);
    // The size is reported in whole kilobytes, rounded down, so 1500 bytes is logged as 1 KB.
    AsrModels::logger().info("Downloaded vocabulary " + name + " (" + std::to_string(bytes.size() / 1024) + " KB)");
}

// The vocabulary of D, complete up to the blank. A cached file that cannot be parsed or misses ids is
// damaged (an interrupted write, a bad fetch): it is fetched once more before the load gives up.
TokenVocabulary loadVocabulary(const fs::path& targetDir, AsrModelVersion version) {
    const fs::path path = targetDir / vocabularyFile(version);
    // Parses the file and then checks it for completeness. A file that parses but misses an id
    // raises loadingFailed, so it takes the same retry path as one that does not parse.
    const auto readComplete = [&] {
        auto vocabulary = AsrModels::parseVocabulary(path);
        if (!coversEveryTokenBeforeBlank(vocabulary, blankId(version))) {
            throw AsrModelsError::loadingFailed("Vocabulary must contain every token before the blank ID");
        }
        return vocabulary;
    };
    try {
        return readComplete();
    } catch (const AsrModelsError& error) {
        // Only loadingFailed counts as damage. modelNotFound and any other code propagate without
        // a refetch.
        if (error.code() != AsrModelsError::Code::loadingFailed) throw;
        AsrModels::logger().warning("Vocabulary at " + path.string() + " is damaged (" + error.reason() +
                                    "); fetching it again");
        // Kept so that a failed refetch reports the original damage rather than the refetch's own
        // error, which is only logged.
        const auto original = std::current_exception();
        try {
            // The damaged file must be removed first because ensureVocabularyDownloaded returns at
            // once whenever the file exists.
            fs::remove(path);
            ensureVocabularyDownloaded(version, targetDir);
        } catch (...) {
            AsrModels::logger().warning("Vocabulary could not be fetched again: " + describeException(std::current_exception()));
            std::rethrow_exception(original);
        }
        // A second failure here is not caught, so the fetch is retried at most once per load.
        return readComplete();
    }
}

}  // namespace

const AppLogger& AsrModels::logger() {
    // A function-local static, so one logger is built on first use and shared by every call.
    static const AppLogger instance("AsrModels");
    return instance;
}

// The same set that requiredModelFiles gives for v2, whatever version is in use.
const ModelNameSet& AsrModels::requiredModelNames() { return ModelNames::ASR::requiredModels(); }

MLModelConfiguration AsrModels::defaultConfiguration() {
    MLModelConfiguration configuration;
    configuration.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    return configuration;
}

MLModelConfiguration AsrModels::optimizedConfiguration(bool enableFP16) {
    MLModelConfiguration configuration;
    // If the CI environment variable is set at all, whatever its value, the models run on the CPU
    // only. Otherwise they run on the CPU and the Neural Engine.
    configuration.computeUnits =
        platform::Environment::get("CI").has_value() ? MLComputeUnits::cpuOnly : MLComputeUnits::cpuAndNeuralEngine;
    configuration.allowLowPrecisionAccumulationOnGPU = enableFP16;
    return configuration;
}

platform::MLPredictionOptions AsrModels::optimizedPredictionOptions() { return {}; }

bool AsrModels::newerRuntimeAvailable() { return newerRuntime.load(); }
void AsrModels::setNewerRuntimeAvailable(bool available) { newerRuntime.store(available); }

void AsrModels::checkPlatformSupport(AsrModelVersion version) {
    const auto name = requiresNewerRuntimeName(version);
    // Passes when the version needs no newer runtime or when the flag says one is available.
    // Otherwise the error text starts with the version's name.
    if (!name || newerRuntimeAvailable()) return;
    throw AsrModelsError::loadingFailed(
        *name + " requires iOS 18 / macOS 15 (its compressed encoder uses iOS 18 Core ML ops). " +
        "Use AsrModelVersion.ultra on iOS 17 / macOS 14.");
}

MLComputeUnits AsrModels::resolvedEncoderComputeUnits(AsrModelVersion version, MLComputeUnits configuration,
                                                      std::optional<MLComputeUnits> requested) {
    // For every version except ruradu25, the requested units win over the configuration's units.
    // For ruradu25 the default is cpuOnly when the configuration is cpuOnly and cpuAndGPU
    // otherwise, and any explicit request other than those two throws. Example: a
    // cpuAndNeuralEngine configuration with no request gives cpuAndGPU, while a request for
    // cpuAndNeuralEngine throws.
    if (version != AsrModelVersion::ruradu25) return requested.value_or(configuration);
    const MLComputeUnits units = requested.value_or(
        configuration == MLComputeUnits::cpuOnly ? MLComputeUnits::cpuOnly : MLComputeUnits::cpuAndGPU);
    if (units != MLComputeUnits::cpuOnly && units != MLComputeUnits::cpuAndGPU) {
        throw AsrModelsError::loadingFailed(
            "Ruradu-2.5 supports the GPU encoder or CPU-only diagnostics; ANE encoder parity is not validated. "
            "Use encoderComputeUnits: .cpuAndGPU.");
    }
    return units;
}

std::optional<AsrModelVersion> AsrModels::inferredVersion(const fs::path& directory) {
    using V = AsrModelVersion;
    // Both passes walk this order and stop at the first match. deze3Clean comes before deze3 so
    // that a path containing 'deze-3.0-clean' is not taken as deze3, whose key 'deze-3.0' it also
    // contains.
    static constexpr V order[] = {V::tdtCtc110m, V::v2,      V::v3,         V::redux, V::ultra,
                                  V::ruradu25,   V::ruradu2, V::deze3Clean, V::deze3, V::tdtJa};
    const auto lower = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
        return text;
    };
    fs::path trimmed = directory;
    // A path ending in a separator has an empty filename, so its parent is used instead. For
    // example, '/cache/x/' compares 'x'.
    if (!trimmed.has_filename() && trimmed.has_parent_path()) trimmed = trimmed.parent_path();
    const std::string last = lower(trimmed.filename().string());
    // First pass: the last path component must equal a repository folder name, ignoring case.
    for (V version : order) {
        if (lower(repo(version).folderName()) == last) return version;
    }
    // Second pass: each version's key is looked for anywhere in the whole lower-cased path.
    const std::string whole = lower(directory.string());
    for (V version : order) {
        std::string key;
        switch (version) {
            case V::tdtCtc110m: key = "parakeet-tdt-ctc-110m"; break;
            case V::deze3: key = "deze-3.0"; break;
            case V::deze3Clean: key = "deze-3.0-clean"; break;
            case V::tdtJa: key = "parakeet-ja"; break;
            default: {
                key = repo(version).name();
                // Every '-coreml' is removed from the repository name before matching, 7 being the
                // length of that text.
                for (auto at = key.find("-coreml"); at != std::string::npos; at = key.find("-coreml")) key.erase(at, 7);
                key = lower(key);
            }
        }
        if (whole.find(key) != std::string::npos) return version;
    }
    return std::nullopt;
}

bool AsrModels::modelsExist(const fs::path& directory, AsrModelVersion version, ParakeetEncoderPrecision precision) {
    auto required = requiredModelFiles(version, precision);
    // The vocabulary file joins the required bundles. The check runs in the repository folder
    // beside directory, not in directory itself.
    required.insert(vocabularyFile(version));
    return ModelCache::incompleteFiles(repositoryFolder(directory, version), required).empty();
}

bool AsrModels::modelsExist(const fs::path& directory) {
    // When the path names no recognisable version, v3 at int8 is assumed.
    return modelsExist(directory, inferredVersion(directory).value_or(AsrModelVersion::v3),
                       ParakeetEncoderPrecision::int8);
}

bool AsrModels::isModelValid(AsrModelVersion version, ParakeetEncoderPrecision precision) {
    // After the presence check, each bundle of the set is test-loaded on the CPU only. The fused
    // version has no encoder entry. The first bundle that fails to load is logged with its label
    // and makes the whole check false.
    const fs::path folder = defaultCacheDirectory(version);
    if (!modelsExist(folder, version, precision)) {
        logger().info("Model validation failed: model files not found");
        return false;
    }
    const fs::path target = repositoryFolder(folder, version);
    std::vector<std::pair<std::string, std::string>> files{{"Preprocessor", ModelNames::ASR::preprocessorFile}};
    if (!hasFusedEncoder(version)) files.emplace_back("Encoder", encoderFile(version, precision));
    files.emplace_back("Decoder", decoderFile(version));
    files.emplace_back("Joint", jointFile(version));
    for (const auto& [label, file] : files) {
        try {
            MLModelConfiguration configuration;
            configuration.computeUnits = MLComputeUnits::cpuOnly;
            (void)MLModel::load(target / file, configuration);
        } catch (...) {
            logger().error("Model validation failed: " + label + " - " + describeException(std::current_exception()));
            return false;
        }
    }
    return true;
}

fs::path AsrModels::download(const std::optional<fs::path>& to, bool force, AsrModelVersion version,
                             ParakeetEncoderPrecision precision, std::optional<MLComputeUnits> encoderComputeUnits,
                             ProgressHandler progressHandler) {
    checkPlatformSupport(version);
    const fs::path folder = to.value_or(defaultCacheDirectory(version));
    logger().info("Downloading ASR models to: " + folder.string());
    const Repo repository = repo(version);
    const fs::path target = repositoryFolder(folder, version);
    const std::string expectedRevision = ModelRegistry::mapRevision(repository.remotePath(), repository.revision());
    // Used only when force is false. A matching revision marker plus every required file lets the
    // call return without any hub request.
    const bool revisionMatches = ModelCache::markerMatches(target, expectedRevision);

    if (force) {
        // Only the folder the hub fills is cleared, and an unmarked one only of the set's own entries:
        // a folder the caller named elsewhere, or files the download would not bring back, stay.
        auto names = requiredModelFiles(version, precision);
        names.insert(vocabularyFile(version));
        if (fs::exists(target)) ModelCache::removeForForcedDownload(target, names);
    } else if (revisionMatches && modelsExist(folder, version, precision)) {
        logger().info("ASR models already present at: " + folder.string());
        return folder;
    }

    const MLModelConfiguration configuration = defaultConfiguration();
    // Resolved before any fetch, so an invalid ruradu25 request fails before anything is
    // downloaded.
    const MLComputeUnits encoderUnits =
        resolvedEncoderComputeUnits(version, configuration.computeUnits, encoderComputeUnits);
    std::vector<ModelSpec> specs;
    // The fused version has no separate encoder bundle and fetches its preprocessor for the Neural
    // Engine. A split set fetches its preprocessor for the CPU only and its encoder with the
    // resolved units.
    if (hasFusedEncoder(version)) {
        specs = {{ModelNames::ASR::preprocessorFile, MLComputeUnits::cpuAndNeuralEngine},
                 {decoderFile(version), MLComputeUnits::cpuAndNeuralEngine},
                 {jointFile(version), MLComputeUnits::cpuAndNeuralEngine}};
    } else {
        specs = {{ModelNames::ASR::preprocessorFile, MLComputeUnits::cpuOnly},
                 {encoderFile(version, precision), encoderUnits},
                 {decoderFile(version), MLComputeUnits::cpuAndNeuralEngine},
                 {jointFile(version), MLComputeUnits::cpuAndNeuralEngine}};
    }
    const auto variant = hubVariant(version, precision);
    // Each bundle is a separate hub request with the same variant. The returned models are
    // discarded, because this path only fills the folder.
    for (const auto& spec : specs) (void)hubCall(repository, spec.fileName, folder, spec.computeUnits, variant, progressHandler);
    // Runs after the bundles, so a vocabulary the hub already placed in the folder is not fetched
    // again.
    ensureVocabularyDownloaded(version, target);
    logger().info("Successfully downloaded ASR models");
    // Returns the folder that was passed in or defaulted, not the repository folder beside it.
    // load takes the folder in this same form.
    return folder;
}

std::vector<EncoderLadderFunction> AsrModels::loadEncoderLadder(const fs::path& bundle, MLComputeUnits computeUnits,
                                                                const std::shared_ptr<MLModel>& defaultEncoder) {
    std::vector<EncoderLadderFunction> ladder;
    // The ladder is empty without the newer runtime, and also when the bundle's function names
    // cannot be listed.
    if (!newerRuntimeAvailable()) return ladder;
    std::vector<std::string> names;
    try {
        names = MLModel::functionNames(bundle);
    } catch (...) {
        return ladder;
    }
    // -1 when the default encoder's frame count cannot be read.
    const int defaultFrames = defaultEncoder ? melInputFrames(*defaultEncoder).value_or(-1) : -1;
    for (const auto& name : names) {
        // Only names shaped like enc_<number>ms count. Requiring more than 6 characters leaves at
        // least one character between the 4-character prefix and the 2-character suffix.
        if (name.size() <= 6 || !name.starts_with("enc_") || !name.ends_with("ms")) continue;
        // Example: 'enc_2500ms' gives the text '2500', which is 2.5 seconds, 250 when scaled and
        // 251 expected frames.
        const auto milliseconds = parseModelInteger(std::string_view(name).substr(4, name.size() - 6));
        if (!milliseconds) continue;
        const double seconds = static_cast<double>(*milliseconds) / 1000.0;
        const double scaled = seconds * 100.0;
        // Counts the frame arithmetic cannot hold are as malformed as any other name.
        if (!(scaled > -2e9 && scaled < 2e9)) continue;
        // The frame count is 100 frames per second plus one.
        const int expectedFrames = static_cast<int>(scaled) + 1;
        // When the default encoder already has this frame count, it is reused rather than loading
        // the same function a second time.
        if (defaultFrames == expectedFrames) {
            ladder.push_back({seconds, defaultFrames, defaultEncoder});
            continue;
        }
        MLModelConfiguration configuration;
        configuration.computeUnits = computeUnits;
        configuration.allowLowPrecisionAccumulationOnGPU = true;
        configuration.functionName = name;
        const auto started = std::chrono::steady_clock::now();
        try {
            auto model = MLModel::load(bundle, configuration);
            // A loaded function whose frame count cannot be read keeps the count derived from its
            // name.
            const int frames = melInputFrames(*model).value_or(expectedFrames);
            ladder.push_back({seconds, frames, model});
            const double elapsed =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
            const std::string text = fixedDecimal(elapsed, 0);
            logger().info("Loaded encoder function " + name + " in " + text + " ms");
        } catch (...) {
            // A function that fails to load is logged and left out, and the remaining functions
            // still join the ladder.
            logger().warning("Encoder function " + name + " failed to load: " + describeException(std::current_exception()));
        }
    }
    // Sorted from the shortest duration to the longest. The sort is stable, so entries of equal
    // duration keep the bundle's listing order.
    std::stable_sort(ladder.begin(), ladder.end(),
                     [](const EncoderLadderFunction& a, const EncoderLadderFunction& b) { return a.seconds < b.seconds; });
    return ladder;
}

TokenVocabulary AsrModels::parseVocabulary(const fs::path& file) {
    // A missing file is reported as modelNotFound, which loadVocabulary does not treat as damage,
    // so it is not refetched.
    if (!fs::exists(file)) {
        logger().warning("Vocabulary file not found at " + file.string() +
                         ". Please ensure the vocab file is downloaded with the models.");
        throw AsrModelsError::modelNotFound(file.filename().string(), file);
    }
    try {
        std::string bytes;
        try {
            bytes = platform::RegularFile::read(file, platform::RegularFile::unbounded);
        } catch (const fs::filesystem_error& error) {
            throw VocabularyUnparsed("the file cannot be read: " + platform::RegularFile::reasonOf(error));
        }
        nlohmann::json json;
        try {
            json = platform::parseJSON(bytes);
        } catch (const nlohmann::json::exception& error) {
            throw VocabularyUnparsed(std::string("the text is not JSON (") + error.what() + ")");
        }
        // Reading without options takes only an array or an object at the top level.
        if (!json.is_array() && !json.is_object()) throw VocabularyUnparsed("the top level is not an array or object");
        TokenVocabulary vocabulary;
        const auto allStrings = [](const nlohmann::json& container) {
            return std::all_of(container.begin(), container.end(), [](const auto& v) { return v.is_string(); });
        };
        // In an array, the position is the id, so ['a','b'] gives 0 to a and 1 to b. A single
        // non-string element sends the whole file to the unexpected-format error.
        if (json.is_array() && allStrings(json)) {
            for (std::size_t i = 0; i < json.size(); ++i) vocabulary[static_cast<int>(i)] = json[i].get<std::string>();
        } else if (json.is_object() && allStrings(json)) {
            // In an object, the keys are ids. A key that is not a plain decimal integer, or that
            // does not fit in an int, is skipped silently. For example,
            // {'7':'x','+8':'y','id':'z'} gives 7 to x and 8 to y.
            for (const auto& [key, value] : json.items()) {
                const auto id = parseModelInteger(key);
                if (!id || *id < std::numeric_limits<int>::min() || *id > std::numeric_limits<int>::max()) continue;
                vocabulary[static_cast<int>(*id)] = value.get<std::string>();
            }
        } else {
            // Thrown as AsrModelsError, so the handler below passes it on unchanged instead of
            // adding the parsing-failed prefix.
            throw AsrModelsError::loadingFailed("Vocabulary file has unexpected format");
        }
        logger().info("Loaded vocabulary with " + std::to_string(vocabulary.size()) + " tokens from " + file.string());
        return vocabulary;
    } catch (const AsrModelsError&) {
        throw;
    } catch (const std::exception& error) {
        logger().error("Failed to load or parse vocabulary file at " + file.string() + ": " + error.what());
        throw AsrModelsError::loadingFailed(std::string("Vocabulary parsing failed: ") + error.what());
    }
}

AsrModels AsrModels::load(const fs::path& directory, const std::optional<MLModelConfiguration>& configurationArgument,
                          AsrModelVersion version, ParakeetEncoderPrecision precision,
                          std::optional<MLComputeUnits> encoderComputeUnits, ProgressHandler progressHandler) {
    checkPlatformSupport(version);
    logger().info("Loading ASR models from: " + directory.string());
    const MLModelConfiguration configuration = configurationArgument.value_or(defaultConfiguration());
    const Repo repository = repo(version);
    const fs::path target = repositoryFolder(directory, version);
    const auto variant = hubVariant(version, precision);

    std::vector<ModelSpec> specs;
    if (hasFusedEncoder(version)) {
        // The fused version fetches only its preprocessor here, with the configuration's units. A
        // split set fetches its preprocessor for the CPU only and its encoder with the resolved
        // units, in that order, so specs[1] is the encoder.
        specs = {{ModelNames::ASR::preprocessorFile, configuration.computeUnits}};
    } else {
        specs = {{ModelNames::ASR::preprocessorFile, MLComputeUnits::cpuOnly},
                 {encoderFile(version, precision),
                  resolvedEncoderComputeUnits(version, configuration.computeUnits, encoderComputeUnits)}};
    }
    std::map<std::string, std::shared_ptr<MLModel>> kept;
    for (const auto& spec : specs) {
        auto loaded = hubCall(repository, spec.fileName, directory, spec.computeUnits, variant, progressHandler);
        // A bundle that is missing from the hub's result, or null, is simply not kept. The checks
        // below turn that into an error.
        if (auto found = loaded.find(spec.fileName); found != loaded.end() && found->second) {
            kept[spec.fileName] = found->second;
            logger().info("Loaded " + spec.fileName + " with compute units: " + platform::computeUnitsName(spec.computeUnits));
        }
    }
    AsrModels models;
    models.version = version;
    models.configuration = configuration;
    // operator[] inserts a null entry when the name was not kept, so the null check below covers
    // both a missing bundle and a null one.
    models.preprocessor = kept[ModelNames::ASR::preprocessorFile];
    if (!models.preprocessor) throw AsrModelsError::loadingFailed("Failed to load preprocessor model");
    if (!hasFusedEncoder(version)) {
        models.encoder = kept[encoderFile(version, precision)];
        if (!models.encoder) throw AsrModelsError::loadingFailed("Failed to load encoder model (required for split frontend)");
        // The ladder is read from directory joined with the encoder file name, using the encoder's
        // resolved units. It reuses the default encoder wherever the frame counts match.
        models.encoderLadder =
            loadEncoderLadder(directory / encoderFile(version, precision), specs[1].computeUnits, models.encoder);
        if (!models.encoderLadder.empty()) {
            std::string text;
            // Joined into text such as '2.5 s, 5.0 s, 10.0 s'.
            for (const auto& entry : models.encoderLadder) text += (text.empty() ? "" : ", ") + secondsText(entry.seconds);
            logger().info("Encoder ladder: " + text);
        }
    }
    {
        const std::string name = decoderFile(version);
        // The decoder and the joint are loaded with the configuration's units. download, by
        // contrast, always uses cpuAndNeuralEngine for them.
        auto loaded = hubCall(repository, name, directory, configuration.computeUnits, variant, progressHandler);
        if (auto found = loaded.find(name); found != loaded.end()) models.decoder = found->second;
        if (!models.decoder) throw AsrModelsError::loadingFailed("Failed to load decoder model");
    }
    {
        const std::string name = jointFile(version);
        auto loaded = hubCall(repository, name, directory, configuration.computeUnits, variant, progressHandler);
        if (auto found = loaded.find(name); found != loaded.end()) models.joint = found->second;
        if (!models.joint) {
            std::string reason = "Failed to load joint model " + name;
            // Members of the v3 family also get the hint to delete the folder and download again.
            if (isV3Family(version)) reason += " (required for v3; delete the models directory to force a fresh download)";
            throw AsrModelsError::loadingFailed(reason);
        }
        logger().info("Loaded " + name);
    }
    // The CTC head is optional. A local copy in the repository folder is tried first, then a hub
    // fetch from its own repository without a variant. Any failure is only logged and leaves
    // ctcHead null.
    if (version == AsrModelVersion::tdtCtc110m) {
        const fs::path local = target / ModelNames::ASR::ctcHeadFile;
        if (fs::exists(local)) {
            try {
                MLModelConfiguration ctcConfiguration;
                ctcConfiguration.computeUnits = configuration.computeUnits;
                models.ctcHead = MLModel::load(local, ctcConfiguration);
                logger().info("[Beta] Loaded CTC head model from local directory");
            } catch (...) {
                logger().warning("CTC head model found but failed to load: " + local.string());
            }
        }
        if (!models.ctcHead) {
            try {
                auto loaded = ModelHub::loadModels(Repo::parakeetCtc110m, {ModelNames::ASR::ctcHeadFile},
                                                   directory.parent_path(), configuration.computeUnits, std::nullopt,
                                                   DownloadConfig{}, progressHandler);
                if (auto found = loaded.find(ModelNames::ASR::ctcHeadFile); found != loaded.end() && found->second) {
                    models.ctcHead = found->second;
                    logger().info("[Beta] Loaded CTC head model from HF repo");
                }
            } catch (...) {
                logger().warning("CTC head model not available: " + describeException(std::current_exception()));
            }
        }
    }
    // Loaded last, so a bundle failure is reported before any vocabulary refetch. A damaged
    // vocabulary is fetched again once.
    models.vocabulary = loadVocabulary(target, version);
    logger().info("Successfully loaded all ASR models with optimized compute units");
    return models;
}

AsrModels AsrModels::downloadAndLoad(const std::optional<fs::path>& to,
                                     const std::optional<MLModelConfiguration>& configuration, AsrModelVersion version,
                                     ParakeetEncoderPrecision precision,
                                     std::optional<MLComputeUnits> encoderComputeUnits, ProgressHandler progressHandler) {
    checkPlatformSupport(version);
    // Resolved once and passed to both steps as an explicit request, so download and load use the
    // same encoder units. Resolving again inside them changes nothing, because a ruradu25 result
    // is already cpuOnly or cpuAndGPU.
    const MLComputeUnits encoderUnits = resolvedEncoderComputeUnits(
        version, configuration.value_or(defaultConfiguration()).computeUnits, encoderComputeUnits);
    const fs::path folder = download(to, false, version, precision, encoderUnits, progressHandler);
    return load(folder, configuration, version, precision, encoderUnits, progressHandler);
}

AsrModels AsrModels::loadFromCache(const std::optional<MLModelConfiguration>& configuration, AsrModelVersion version,
                                   std::optional<MLComputeUnits> encoderComputeUnits, ProgressHandler progressHandler) {
    // Always int8 precision, read from the version's default cache directory.
    return load(defaultCacheDirectory(version), configuration, version, ParakeetEncoderPrecision::int8,
                encoderComputeUnits, std::move(progressHandler));
}

AsrModels AsrModels::loadWithAutoRecovery(const std::optional<fs::path>& directory,
                                          const std::optional<MLModelConfiguration>& configuration,
                                          std::optional<MLComputeUnits> encoderComputeUnits,
                                          ProgressHandler progressHandler) {
    // Fixed to v3 at int8. The directory defaults to v3's cache directory.
    return load(directory.value_or(defaultCacheDirectory(AsrModelVersion::v3)), configuration, AsrModelVersion::v3,
                ParakeetEncoderPrecision::int8, encoderComputeUnits, std::move(progressHandler));
}

AsrModels AsrModels::loadLocal(const fs::path& directory, AsrModelVersion version,
                               const std::optional<MLModelConfiguration>& configurationArgument,
                               ParakeetEncoderPrecision precision, std::optional<MLComputeUnits> encoderComputeUnits) {
    checkPlatformSupport(version);
    const MLModelConfiguration configuration = configurationArgument.value_or(defaultConfiguration());
    const MLComputeUnits encoderUnits =
        resolvedEncoderComputeUnits(version, configuration.computeUnits, encoderComputeUnits);
    // Works straight in directory, without the hub or the repository-folder step. The vocabulary
    // is parsed and checked for completeness before any bundle is loaded.
    auto vocabulary = parseVocabulary(directory / vocabularyFile(version));
    if (!coversEveryTokenBeforeBlank(vocabulary, blankId(version))) {
        throw AsrModelsError::loadingFailed("Local vocabulary must contain every token before the blank ID");
    }
    const auto component = [&](const std::string& name, MLComputeUnits units) {
        const fs::path path = directory / name;
        // A missing bundle throws modelNotFound. Each bundle gets a fresh configuration that
        // carries only its units and the GPU low-precision flag.
        if (!fs::exists(path)) throw AsrModelsError::modelNotFound(name, path);
        MLModelConfiguration componentConfiguration;
        componentConfiguration.computeUnits = units;
        componentConfiguration.allowLowPrecisionAccumulationOnGPU = configuration.allowLowPrecisionAccumulationOnGPU;
        return MLModel::load(path, componentConfiguration);
    };
    AsrModels models;
    models.version = version;
    models.configuration = configuration;
    if (!hasFusedEncoder(version)) models.encoder = component(encoderFile(version, precision), encoderUnits);
    // The CTC head is loaded for any version whose directory holds it. Unlike in load, a failure
    // to load it propagates.
    if (fs::exists(directory / ModelNames::ASR::ctcHeadFile)) {
        models.ctcHead = component(ModelNames::ASR::ctcHeadFile, configuration.computeUnits);
    }
    models.preprocessor = component(ModelNames::ASR::preprocessorFile,
                                    hasFusedEncoder(version) ? configuration.computeUnits : MLComputeUnits::cpuOnly);
    models.decoder = component(decoderFile(version), configuration.computeUnits);
    models.joint = component(jointFile(version), configuration.computeUnits);
    models.vocabulary = std::move(vocabulary);
    return models;
}

}  // namespace murmel
