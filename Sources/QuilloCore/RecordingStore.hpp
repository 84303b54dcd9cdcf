#pragma once
// The dictations' recordings on disk: one AAC file in an MPEG-4 container per history item that kept its
// audio, named "<UUID>.m4a", in the folder "Quillo/Recordings" of the application-support folder. No
// operation reports an error: a recording that cannot be written is simply missing.
#include "QuilloCore/Uuid.hpp"

#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>

namespace quillo {

class RecordingStore {
public:
    // The recordings folder, created (with missing parents) on every call; a failure to create it is ignored.
    static std::filesystem::path directory();
    // The location of `fileName` inside the folder; does not check that the file exists.
    static std::filesystem::path url(const std::string& fileName);
    // "<UUID>.m4a" with the identifier in upper-case text form.
    static std::string fileName(const Uuid& id);
    // Whether `name` stays inside the folder: not "", ".", "..", and holding neither "/" nor NUL. Stored
    // history items name their recordings, and such a name must never reach a file elsewhere.
    static bool isPlainFileName(const std::string& name);

    // Writes 16 kHz mono samples as the recording of item `id`; returns the file name written, or nothing
    // when no file could be written (no partial file is left). At most 4294967295 samples.
    static std::optional<std::string> save(std::span<const float> samples, const Uuid& id);
    // Removes the named recording. Nothing happens for no name, a missing file, or a name that is not a
    // plain file name of the folder ("", ".", "..", or one holding "/"); errors are ignored.
    static void remove(const std::optional<std::string>& fileName);
    // Removes every entry of the folder (hidden ones and sub-folders included) whose name is not in `keeping`.
    static void removeOrphans(const std::set<std::string>& keeping);
};

}  // namespace quillo
