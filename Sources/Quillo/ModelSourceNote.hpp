#pragma once
// What a failed model load adds to the hub's own error: where speech models come from and how to point
// Quillo at models it can run. The public hub's folders are built for another platform, so on Linux a
// failed download or load is most often answered by REGISTRY_URL; the error alone ("hostname could not
// be found…") does not say so. Where REGISTRY_URL (or MODEL_REGISTRY_URL) is set already, the note names
// the hub that was tried and what it lacked instead. Shown by the onboarding's model step and the
// settings window's model row.
#include <optional>
#include <string>

namespace quillo {

struct ModelSourceNote {
    // The hub REGISTRY_URL names, else MODEL_REGISTRY_URL (each only when set and not empty), as the hub
    // client reads them; nothing when neither is set (the public hub is used).
    static std::optional<std::string> configuredHub();
    // The URLs a hub at `hub` must answer for the application's model: its file list (of the top, or of
    // `folder` in it) and the address of one of its files (`path`, relative to the repository).
    static std::string listingURL(const std::string& hub, const std::string& folder = {});
    static std::string fileURL(const std::string& hub, const std::string& path);

    // The sentences under the load's `failure` (its message), in the interface language.
    static std::string text(const std::string& failure);
    // A shorter text, for the settings window's model row, where room is scarce.
    static std::string shortText(const std::string& failure);
};

}  // namespace quillo
