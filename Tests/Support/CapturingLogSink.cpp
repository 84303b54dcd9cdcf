/*
 * Keeps every emitted entry in a vector guarded by a mutex, which readers get as copies from any
 * thread. ScopedLogCapture installs such a sink as the system log's sink and puts back, on
 * destruction, the sink that setSink handed back.
 */
#include "Support/CapturingLogSink.hpp"

namespace testsupport {

void CapturingLogSink::emit(std::string_view subsystem, std::string_view category, platform::SystemLogType type,
                            std::string_view message) {
    std::lock_guard lock(mutex_);
    entries_.push_back({std::string(subsystem), std::string(category), type, std::string(message)});
}

std::vector<CapturingLogSink::Entry> CapturingLogSink::entries() const {
    std::lock_guard lock(mutex_);
    // A copy lets the caller iterate while other threads keep emitting.
    return entries_;
}

std::vector<std::string> CapturingLogSink::messages(const std::string& category) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : entries_) {
        if (e.category == category) out.push_back(e.message);
    }
    return out;
}

void CapturingLogSink::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

ScopedLogCapture::ScopedLogCapture() : sink_(std::make_shared<CapturingLogSink>()) {
    previous_ = platform::SystemLog::setSink(sink_);
}

ScopedLogCapture::~ScopedLogCapture() { platform::SystemLog::setSink(previous_); }

}  // namespace testsupport
