#pragma once
// What the dictation history needs of the recordings on disk. The settings store reaches the recordings
// through this interface, so that tests can stand in for the folder and the encoder.
#include "QuilloCore/Uuid.hpp"

#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>

namespace quillo {

class RecordingStorage {
public:
    virtual ~RecordingStorage() = default;

    // Writes the recording of item `id` (16 kHz mono samples); the file name, or nothing when none was written.
    virtual std::optional<std::string> save(std::span<const float> samples, const Uuid& id) = 0;
    // Removes the named recording; nothing for no name; failures are ignored.
    virtual void remove(const std::optional<std::string>& fileName) = 0;
    // Removes every recording whose name is not in `keeping`.
    virtual void removeOrphans(const std::set<std::string>& keeping) = 0;

    // The recordings folder of RecordingStore.
    static std::shared_ptr<RecordingStorage> standard();
};

}  // namespace quillo
