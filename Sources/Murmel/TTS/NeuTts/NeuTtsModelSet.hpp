#pragma once
// Finds, downloads and loads the NeuTTS model set: the three compiled models, "tokenizer.json" and the
// four speaker references, in "<cache root>/neutts-2e".
#include "Murmel/Shared/Download/ProgressReporter.hpp"
#include "Murmel/TTS/NeuTts/NeuTtsSynthesizer.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <filesystem>
#include <optional>

namespace murmel::NeuTtsModelSet {

// The default cache root: the synthesis cache's "Models", created when missing.
std::filesystem::path defaultCacheRoot();

// Loads the set from `directory` (none: the default cache root) + "neutts-2e". When any file is missing
// it logs "Downloading NeuTTS-2E CoreML assets from HuggingFace…", downloads the repository through the
// model hub (with `progressHandler`), then fetches the speaker references still missing; otherwise it
// logs "NeuTTS-2E assets found in cache at <folder>" and touches no network. A cached file that does not
// load (a model, the tokenizer, a speaker reference) is not replaced: the load fails with its own error
// and the folder is left untouched. Throws the hub's DownloadError, ModelRegistry errors, the fetch and
// file errors, the models' load errors and the tokenizer's errors; platform::CancellationError when
// cancelled.
NeuTtsModels load(const std::optional<std::filesystem::path>& directory, ProgressHandler progressHandler = {},
                  const platform::CancellationToken& cancellation = {});

// Fetches "samples/<speaker>.json" for every speaker whose file is missing (with `cancellation`); each
// is checked to be a speaker reference before it is written atomically
// (TtsCachedModelLoader::fetchMissingFiles).
void ensureSpeakerReferences(const std::filesystem::path& repoDir, const platform::CancellationToken& cancellation = {});

}  // namespace murmel::NeuTtsModelSet
