#pragma once
#include "Platform/UserDefaults.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <memory>

namespace testsupport {

// Points the standard user defaults at a fresh file for the lifetime of the object.
class ScopedUserDefaults {
public:
    ScopedUserDefaults()
        : defaults_(std::make_shared<platform::UserDefaults>(directory_ / "defaults.json")) {
        platform::UserDefaults::setStandard(defaults_);
    }
    ~ScopedUserDefaults() { platform::UserDefaults::setStandard(nullptr); }

    platform::UserDefaults& operator*() const { return *defaults_; }
    platform::UserDefaults* operator->() const { return defaults_.get(); }
    const std::shared_ptr<platform::UserDefaults>& shared() const { return defaults_; }

private:
    TemporaryDirectory directory_;
    std::shared_ptr<platform::UserDefaults> defaults_;
};

}  // namespace testsupport
