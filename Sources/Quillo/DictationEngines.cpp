#include "Quillo/DictationEngines.hpp"

#include "QuilloCore/Localization.hpp"

#include <stdexcept>

namespace quillo {
namespace {

// Stand-ins until the microphone recorder and the transcriber are linked in: every dictation fails with
// the message the user would see for a missing microphone or model, and nothing is pretended.
class UnavailableRecorder : public AudioRecording {
public:
    std::optional<std::string> inputDeviceUID() const override { return uid_; }
    void setInputDeviceUID(std::optional<std::string> uid) override { uid_ = std::move(uid); }
    void setOnLevel(std::function<void(float)>) override {}
    bool isRecording() const override { return false; }
    void start() override { throw std::runtime_error(L("Микрофон недоступен", "Microphone unavailable")); }
    std::vector<float> stop() override { return {}; }
    std::vector<float> currentSamples(std::optional<double>) const override { return {}; }
    std::size_t collectedSampleCount() const override { return 0; }

private:
    std::optional<std::string> uid_;
};

class UnavailableTranscriber : public Transcribing {
public:
    bool isReady() const override { return false; }
    void prepare(Progress) override { throw std::runtime_error(notLoaded()); }
    TranscriptionOutput transcribe(std::span<const float>, DictationLanguage) override {
        throw std::runtime_error(notLoaded());
    }

private:
    static std::string notLoaded() {
        return L("Модель распознавания ещё не загружена", "The speech model isn't loaded yet");
    }
};

}  // namespace

DictationEngines DictationEngines::standard() {
    return {std::make_shared<UnavailableRecorder>(), std::make_shared<UnavailableTranscriber>(), [] { return false; }};
}

}  // namespace quillo
