#pragma once
// The one error of the audio language model, each case with its fixed English description. Only
// lowDiskSpace asks the model hub to keep its cache: a load that failed because the disk ran full is not
// cured by downloading the pack again.
#include "Murmel/Shared/Download/ModelHub.hpp"
#include "Platform/PrintableError.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace murmel {

class LFM3AudioError : public platform::RuntimeError, public ModelCachePreservingError {
public:
    enum class Code {
        unsupportedPlatform,
        modelNotFound,
        invalidModel,
        contextFull,
        processingFailed,
        lowDiskSpace,
        speechNotLoaded,
        liveSessionActive,
        noLiveSession,
    };

    // The message itself.
    static LFM3AudioError unsupportedPlatform(std::string message);
    // "LFM3-Audio model not found: " + detail.
    static LFM3AudioError modelNotFound(std::string detail);
    // "Invalid LFM3-Audio model: " + detail.
    static LFM3AudioError invalidModel(std::string detail);
    // "LFM3-Audio context full: <needed> positions needed, <available> available".
    static LFM3AudioError contextFull(std::int64_t needed, std::int64_t available);
    // "LFM3-Audio processing failed: " + detail.
    static LFM3AudioError processingFailed(std::string detail);
    // "LFM3-Audio failed to load with <freeBytes / 10^9> GB free disk; ... Free at least 30 GB and retry: "
    // + underlying.
    static LFM3AudioError lowDiskSpace(std::int64_t freeBytes, std::string underlying);
    static LFM3AudioError speechNotLoaded();
    static LFM3AudioError liveSessionActive();
    static LFM3AudioError noLiveSession();

    Code code() const noexcept { return code_; }
    std::string errorDescription() const { return what(); }
    // The string payload (message or detail, or the underlying text of lowDiskSpace); empty otherwise.
    const std::string& detail() const noexcept { return detail_; }
    // contextFull's positions; 0 otherwise.
    std::int64_t needed() const noexcept { return needed_; }
    std::int64_t available() const noexcept { return available_; }
    // lowDiskSpace's free bytes; 0 otherwise.
    std::int64_t freeBytes() const noexcept { return freeBytes_; }

    // True for lowDiskSpace only.
    bool preservesModelCache() const override { return code_ == Code::lowDiskSpace; }

private:
    LFM3AudioError(Code code, std::string detail, const std::string& description);

    Code code_;
    std::string detail_;
    std::int64_t needed_ = 0;
    std::int64_t available_ = 0;
    std::int64_t freeBytes_ = 0;
};

}  // namespace murmel
