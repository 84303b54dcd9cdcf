/*
 * Keeps one process-wide optional version override behind a mutex. version() returns the override
 * or linuxStandInVersion. ScopedVersion saves the override in force and restores it on
 * destruction, so nested scopes unwind in reverse order.
 */
#include "Platform/OperatingSystem.hpp"

#include <mutex>

namespace platform {
namespace {

std::mutex& operatingSystemVersionMutex() {
    static std::mutex mutex;
    return mutex;
}

// Being a function-local static, it is built on first use, which makes it reachable from other
// static initializers.
std::optional<OperatingSystemVersion>& operatingSystemVersionOverride() {
    static std::optional<OperatingSystemVersion> value;
    return value;
}

}  // namespace

OperatingSystemVersion OperatingSystem::version() {
    std::lock_guard lock(operatingSystemVersionMutex());
    return operatingSystemVersionOverride().value_or(linuxStandInVersion);
}

void OperatingSystem::setVersionOverride(std::optional<OperatingSystemVersion> version) {
    std::lock_guard lock(operatingSystemVersionMutex());
    operatingSystemVersionOverride() = version;
}

OperatingSystem::ScopedVersion::ScopedVersion(OperatingSystemVersion version) {
    std::lock_guard lock(operatingSystemVersionMutex());
    previous_ = operatingSystemVersionOverride();
    operatingSystemVersionOverride() = version;
}

OperatingSystem::ScopedVersion::~ScopedVersion() { setVersionOverride(previous_); }

}  // namespace platform
