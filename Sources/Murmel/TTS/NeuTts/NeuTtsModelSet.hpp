#pragma once
// Finds, downloads and loads the NeuTTS model set: the three compiled models, "tokenizer.json" and the
// four speaker references, in "<cache root>/neutts-2e".
#include "Murmel/Shared/Download/ProgressReporter.hpp"
#include "Murmel/TTS/NeuTts/NeuTtsPrompt.hpp"
#include "Murmel/TTS/NeuTts/NeuTtsSynthesizer.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace murmel::NeuTtsModelSet {

// The default cache root: the synthesis cache's "Models", created when missing.
std::filesystem::path defaultCacheRoot();

// Loads the set from `directory` (none: the default cache root) + "neutts-2e". When any file is missing
// it logs "Downloading NeuTTS-2E CoreML assets from HuggingFace…", downloads the repository through the
// model hub (with `progressHandler`), then fetches the speaker references still missing; otherwise it
// logs "NeuTTS-2E assets found in cache at <folder>" and touches no network. A cached model or tokenizer
// that does not load is not replaced: the load fails with its own error and the folder is left
// untouched. The speaker references are read when a request names one (speakerReference), so a damaged
// one fails no load and no other speaker. Throws the hub's DownloadError, ModelRegistry errors, the fetch
// and file errors, the models' load errors and the tokenizer's errors; platform::CancellationError when
// cancelled.
NeuTtsModels load(const std::optional<std::filesystem::path>& directory, ProgressHandler progressHandler = {},
                  const platform::CancellationToken& cancellation = {});

// Fetches "samples/<speaker>.json" for every speaker whose file is missing (with `cancellation`); each
// is checked to be a speaker reference before it is written atomically
// (TtsCachedModelLoader::fetchMissingFiles).
void ensureSpeakerReferences(const std::filesystem::path& repoDir, const platform::CancellationToken& cancellation = {});

// The most bytes a speaker file may hold. A reference's codes and transcript go into the prompt, whose
// window holds 768 ids: one that fits takes some tens of kilobytes, and this leaves ample room.
inline constexpr std::uintmax_t speakerReferenceMaxBytes = std::uintmax_t{1} << 20;

// The reference of `speaker` (one of NeuTtsConstants::speakers), read from repoDir/"samples/<speaker>.json"
// (at most speakerReferenceMaxBytes, refused by its size before it is read). A file that is there yet
// does not read as a speaker reference is mended as TtsCachedModelLoader mends a cached file (fetched
// again once, with `cancellation`; offline, or when no good copy can be had, it stays as it was).
// Throws std::filesystem::filesystem_error when the file is missing,
// NeuTtsSynthesizer::SynthesisError::unusableSpeakerFile (the file, its fault and why no fresh copy
// helped) when it cannot be mended, and platform::CancellationError.
NeuTtsPrompt::SpeakerReference speakerReference(const std::filesystem::path& repoDir, const std::string& speaker,
                                                const platform::CancellationToken& cancellation = {});

}  // namespace murmel::NeuTtsModelSet
