#pragma once
#include "Platform/SystemLog.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

// Records every system-log entry while installed; restores the previous sink when destroyed.
class CapturingLogSink : public platform::SystemLogSink {
public:
    struct Entry {
        std::string subsystem;
        std::string category;
        platform::SystemLogType type;
        std::string message;
    };

    ~CapturingLogSink() override = default;

    bool isEnabled(std::string_view, std::string_view, platform::SystemLogType) override { return true; }
    void emit(std::string_view subsystem, std::string_view category, platform::SystemLogType type,
              std::string_view message) override;

    std::vector<Entry> entries() const;
    // Messages of one category, in order.
    std::vector<std::string> messages(const std::string& category) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

// Installs a capturing sink for the lifetime of the object.
class ScopedLogCapture {
public:
    ScopedLogCapture();
    ~ScopedLogCapture();
    CapturingLogSink& operator*() const { return *sink_; }
    CapturingLogSink* operator->() const { return sink_.get(); }

private:
    std::shared_ptr<CapturingLogSink> sink_;
    std::shared_ptr<platform::SystemLogSink> previous_;
};

}  // namespace testsupport
