/*
 * Answers the permission questions from the desktop itself: any listed audio input device counts
 * as microphone access, and synthetic input being possible counts as accessibility.
 */
#include "Quillo/SystemPermissions.hpp"

#include "Platform/Input/SyntheticInput.hpp"
#include "QuilloCore/AudioDevices.hpp"

namespace quillo {

bool SystemPermissions::microphoneAuthorized() { return !AudioDevices::inputDevices().empty(); }

bool SystemPermissions::accessibilityTrusted() {
    // Only a true answer is kept; a false one asks the display again on every call.
    if (!trusted_) trusted_ = platform::SyntheticInput::isTrusted();
    return trusted_;
}

void SystemPermissions::requestMicrophone(std::function<void()> answered) {
    if (answered) answered();
}

}  // namespace quillo
