#pragma once
// The operating-system version that version gates read ("from major version 27 on", "on 15 or later").
// Those gates name releases of the platform the models were built for, which Linux has not: here the
// version in force is a stand-in that passes every gate the library asks about, as the newest release
// it knows of would. Tests set the version they need, for the whole process or for a scope.
#include <compare>
#include <optional>

namespace platform {

struct OperatingSystemVersion {
    int majorVersion = 0;
    int minorVersion = 0;
    int patchVersion = 0;

    auto operator<=>(const OperatingSystemVersion&) const = default;
};

class OperatingSystem {
public:
    // What Linux reports when no test set a version: 27.0.0.
    static constexpr OperatingSystemVersion linuxStandInVersion{27, 0, 0};

    // The version in force: the override when one is set, else linuxStandInVersion. Read afresh on
    // every call; safe from any thread.
    static OperatingSystemVersion version();
    // Replaces the version in force (nothing: the stand-in again).
    static void setVersionOverride(std::optional<OperatingSystemVersion> version);

    // Sets the version for the lifetime of the object and restores the previous one afterwards.
    class ScopedVersion {
    public:
        explicit ScopedVersion(OperatingSystemVersion version);
        ~ScopedVersion();
        ScopedVersion(const ScopedVersion&) = delete;
        ScopedVersion& operator=(const ScopedVersion&) = delete;

    private:
        std::optional<OperatingSystemVersion> previous_;
    };
};

}  // namespace platform
