#include "QuilloCore/RecordingStore.hpp"

#include "Platform/AudioIO/AVAudioPCMBuffer.hpp"
#include "Platform/AudioIO/AacFileWriter.hpp"
#include "Platform/Paths.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <system_error>
#include <vector>

namespace quillo {
namespace {

// Names that stay inside the folder: stored history items name their recordings, and such a name must
// never reach a file elsewhere.
bool isPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Encodes the samples (16 kHz, mono) as AAC at 32000 bit/s in an MPEG-4 container at `target`, in one
// piece. The writer builds the file under a temporary name, so a failure leaves nothing at `target`.
bool writeAac(const std::filesystem::path& target, std::span<const float> samples) {
    const auto source = platform::AVAudioFormat::standard(16000, 1);
    if (!source) return false;
    const auto frames = static_cast<std::uint32_t>(samples.size());
    auto buffer = platform::AVAudioPCMBuffer::make(*source, frames);
    if (!buffer) return false;
    buffer->setFrameLength(frames);
    std::copy(samples.begin(), samples.end(), buffer->floatChannelData()[0]);
    try {
        platform::AacFileWriter file(target, {.sampleRate = 16000, .channelCount = 1, .bitRate = 32000});
        file.write(*buffer);
        file.close();
        return true;
    } catch (const platform::AudioFileError&) {
        return false;
    }
}

}  // namespace

std::filesystem::path RecordingStore::directory() {
    const auto folder = platform::Paths::applicationSupportDirectory() / "Quillo" / "Recordings";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return folder;
}

std::filesystem::path RecordingStore::url(const std::string& fileName) { return directory() / fileName; }

std::string RecordingStore::fileName(const Uuid& id) { return id.uuidString() + ".m4a"; }

std::optional<std::string> RecordingStore::save(std::span<const float> samples, const Uuid& id) {
    if (samples.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    const std::string name = fileName(id);
    const auto target = url(name);
    if (writeAac(target, samples)) return name;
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
    std::vector<std::filesystem::path> orphans;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (!keeping.contains(it->path().filename().string())) orphans.push_back(it->path());
    }
    for (const auto& orphan : orphans) std::filesystem::remove_all(orphan, ec);
}

}  // namespace quillo
