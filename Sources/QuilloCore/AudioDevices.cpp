/*
 * Lists the capture backend's devices that can record and finds one by UID. device() rescans
 * through inputDevices() on every call, so a UID is always matched against the devices present
 * right now.
 */
#include "QuilloCore/AudioDevices.hpp"

#include "Platform/AudioCapture/AudioCapture.hpp"

namespace quillo {

std::vector<AudioInputDevice> AudioDevices::inputDevices() {
    std::vector<AudioInputDevice> out;
    for (const platform::AudioCaptureDevice& device : platform::AudioCapture::backend()->devices()) {
        // Skipping devices with no input channel, no readable UID or name, or id 0 means every
        // returned id is nonzero.
        if (device.inputChannels < 1 || !device.uid || !device.name || device.id == 0) continue;
        out.push_back({device.id, *device.uid, *device.name});
    }
    return out;
}

std::optional<std::uint32_t> AudioDevices::device(const std::string& uid) {
    for (const AudioInputDevice& device : inputDevices()) {
        if (device.uid == uid) return device.id;
    }
    return std::nullopt;
}

}  // namespace quillo
