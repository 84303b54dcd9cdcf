#pragma once
// What a failed model load adds to the hub's own error: where speech models come from and how to point
// Quillo at models it can run. The public hub's folders are built for another platform, so on Linux a
// failed download or load is most often answered by REGISTRY_URL; the error alone ("hostname could not
// be found…") does not say so. Shown by the onboarding's model step, the settings window's model row
// and the status menu's status line.
#include <string>

namespace quillo {

struct ModelSourceNote {
    // The sentence, in the interface language.
    static std::string text();
    // A shorter sentence, for the settings window's model row, where room is scarce.
    static std::string shortText();
    // A clause, for one line after the error (the status menu's status line).
    static std::string brief();
};

}  // namespace quillo
