#pragma once
#include "Quillo/Permissions.hpp"

namespace quillo {

// What this desktop offers: an input device in the sound server's list, and the display's XTest extension.
class SystemPermissions : public Permissions {
public:
    bool microphoneAuthorized() override;
    // The display's extensions do not change while it runs: once XTest is found, the display is not asked
    // again (each asking is a connection of its own).
    bool accessibilityTrusted() override;
    // There is no access prompt on this desktop: answers at once.
    void requestMicrophone(std::function<void()> answered) override;

private:
    bool trusted_ = false;
};

}  // namespace quillo
