#pragma once
// The machine's audio devices that can record, with the stable UID the settings store and the name shown
// to the user.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillo {

struct AudioInputDevice {
    std::uint32_t id = 0;  // the device id used to select it for recording (never 0)
    std::string uid;       // the persistent UID, the value of the "micDeviceUID" setting
    std::string name;      // the name the system gives it

    friend bool operator==(const AudioInputDevice&, const AudioInputDevice&) = default;
};

class AudioDevices {
public:
    // The devices with at least one input channel whose UID and name can be read, in the system's order.
    // Read afresh on every call; empty when there is no sound server. Never throws.
    static std::vector<AudioInputDevice> inputDevices();
    // The id of the first input device whose UID equals `uid` exactly; nothing otherwise.
    static std::optional<std::uint32_t> device(const std::string& uid);
};

}  // namespace quillo

template <>
struct std::hash<quillo::AudioInputDevice> {
    std::size_t operator()(const quillo::AudioInputDevice& device) const noexcept {
        std::size_t h = std::hash<std::uint32_t>{}(device.id);
        h = h * 31 + std::hash<std::string>{}(device.uid);
        return h * 31 + std::hash<std::string>{}(device.name);
    }
};
