#pragma once
// What the model sets of the Paraformer and SenseVoice recognisers (and of the FSMN voice activity
// detector and the CAM++ embedder) share when reading their folder: a model by name, compiled
// (".mlmodelc") or as a package (".mlpackage", compiled at every load and leaving nothing behind), and
// the token vocabulary "vocab.json".
#include "Murmel/ASR/TokenVocabulary.hpp"
#include "Murmel/Repo.hpp"
#include "Murmel/Shared/Download/ProgressReporter.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace platform {
class MLModel;
struct MLModelConfiguration;
}  // namespace platform

namespace murmel {
class AppLogger;
}  // namespace murmel

namespace murmel::RecognizerModelFiles {

inline constexpr const char* vocabularyFile = "vocab.json";

// `folder`/`name`.mlmodelc when something exists there, else `folder`/`name`.mlpackage compiled.
// Throws ASRError::processingFailed (`family` + " model not found: " + name) when neither exists, and
// the runtime's load and compile errors unchanged.
std::shared_ptr<platform::MLModel> loadModel(const std::string& family, const std::string& name,
                                             const std::filesystem::path& folder,
                                             const platform::MLModelConfiguration& configuration);

// The vocabulary of `folder`/vocab.json. A file that cannot be read throws std::filesystem::filesystem_error;
// one in neither JSON form ASRError::processingFailed ("Failed to parse vocab.json (expected array or dict)").
TokenVocabulary loadVocabulary(const std::filesystem::path& folder);

// The repository folder of `repo` below the models root, downloaded (with the catalogue's files for
// `variant` and the vocabulary) when `force` or when one of `requiredFiles` is incomplete; logs
// "<family> models already present at: <folder>", `downloadingMessage` (by default "Downloading <family>
// models from HuggingFace...") and "Successfully downloaded <family> models". A forced download fills a
// staging folder beside the models first and replaces the repository folder only once every required
// file is complete, so a failed or interrupted download never costs the working models. Throws the
// hub's errors, and DownloadError::modelMissing when the download leaves a required file incomplete.
std::filesystem::path downloadRepository(Repo repo, const std::optional<std::string>& variant,
                                         const std::set<std::string>& requiredFiles, bool force,
                                         ProgressHandler progressHandler, const std::string& family, const AppLogger& logger,
                                         const std::string& downloadingMessage = "");

}  // namespace murmel::RecognizerModelFiles
