#include "Quillo/SystemPermissions.hpp"

#include "Platform/Input/SyntheticInput.hpp"
#include "QuilloCore/AudioDevices.hpp"

namespace quillo {

bool SystemPermissions::microphoneAuthorized() { return !AudioDevices::inputDevices().empty(); }

bool SystemPermissions::accessibilityTrusted() { return platform::SyntheticInput::isTrusted(); }

void SystemPermissions::requestMicrophone(std::function<void()> answered) {
    if (answered) answered();
}

}  // namespace quillo
