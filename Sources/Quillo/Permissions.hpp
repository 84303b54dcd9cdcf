#pragma once
// The two permissions dictation needs: the microphone (here: a usable input device exists) and
// Accessibility (here: synthetic keyboard input is possible on this display, so a paste can be sent).
#include <functional>

namespace quillo {

class Permissions {
public:
    virtual ~Permissions() = default;
    virtual bool microphoneAuthorized() = 0;
    // Read without prompting.
    virtual bool accessibilityTrusted() = 0;
    // Asks for microphone access; `answered` is called once the system answered, on any thread.
    virtual void requestMicrophone(std::function<void()> answered) = 0;
};

}  // namespace quillo
