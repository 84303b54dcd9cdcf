/*
 * Keeps each history item's audio as a file named from its identifier; save() encodes through the
 * speech module and clears the target on failure, while remove() and removeOrphans() only delete,
 * ignoring every file-system error.
 */
#include "QuilloCore/RecordingStore.hpp"

#include "QuilloCore/SpeechServices.hpp"

#include "Platform/Paths.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <system_error>
#include <vector>

namespace quillo {

bool RecordingStore::isPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::filesystem::path RecordingStore::directory() {
    const auto folder = platform::Paths::applicationSupportDirectory() / "Quillo" / "Recordings";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return folder;
}

std::filesystem::path RecordingStore::url(const std::string& fileName) { return directory() / fileName; }

std::string RecordingStore::fileName(const Uuid& id) { return id.uuidString() + ".m4a"; }

std::optional<std::string> RecordingStore::save(std::span<const float> samples, const Uuid& id) {
    // A count above 4294967295 gives nothing before any file is touched.
    if (samples.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    const std::string name = fileName(id);
    const auto target = url(name);
    // Encoding needs the speech module; without it the recording is not kept, as after any failed write.
    bool written = false;
    try {
        written = SpeechServices::shared().writeAac(target, samples);
    } catch (const SpeechModuleError&) {
        written = false;
    }
    if (written) return name;
    // Clears anything left at the target name; a missing file only sets ec.
    std::error_code ec;
    std::filesystem::remove(target, ec);
    return std::nullopt;
}

void RecordingStore::remove(const std::optional<std::string>& fileName) {
    if (!fileName || !isPlainFileName(*fileName)) return;
    std::error_code ec;
    std::filesystem::remove(url(*fileName), ec);
}

void RecordingStore::removeOrphans(const std::set<std::string>& keeping) {
    std::error_code ec;
    std::filesystem::directory_iterator it(directory(), ec);
    if (ec) return;
    // Paths are gathered first and removed after the walk, because deleting entries while the
    // iterator is open leaves unspecified which entries it still yields.
    std::vector<std::filesystem::path> orphans;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (!keeping.contains(it->path().filename().string())) orphans.push_back(it->path());
    }
    // remove_all also clears sub-folders; a failure on one entry only overwrites ec, and the loop
    // goes on with the rest.
    for (const auto& orphan : orphans) std::filesystem::remove_all(orphan, ec);
}

}  // namespace quillo
