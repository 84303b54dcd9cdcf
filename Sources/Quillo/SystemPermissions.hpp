#pragma once
#include "Quillo/Permissions.hpp"

namespace quillo {

// What this desktop offers: an input device in the sound server's list, and the display's XTest extension.
class SystemPermissions : public Permissions {
public:
    bool microphoneAuthorized() override;
    bool accessibilityTrusted() override;
    // There is no access prompt on this desktop: answers at once.
    void requestMicrophone(std::function<void()> answered) override;
};

}  // namespace quillo
