// The implementation of SpeechServices: linked into the speech module, and into the binaries that link
// QuilloSpeechLinked. Everything here pulls in the heavy libraries, so the program itself never
// references this file.
#include "QuilloCore/SpeechServices.hpp"

#include "QuilloCore/Transcriber.hpp"

#include "Platform/AudioIO/AVAudioFile.hpp"
#include "Platform/AudioIO/AVAudioPCMBuffer.hpp"
#include "Platform/AudioIO/AacFileWriter.hpp"

#include <algorithm>
#include <cstdint>

namespace quillo {
namespace {

class LinkedSpeechServices final : public SpeechServices {
public:
    // Each call creates a new transcriber, with ownership shared with the caller.
    std::shared_ptr<Transcribing> makeTranscriber() override { return std::make_shared<Transcriber>(); }

    bool modelFilesComplete() override { return Transcriber::modelFilesComplete(); }

    bool writeAac(const std::filesystem::path& target, std::span<const float> samples) override {
        const auto source = platform::AVAudioFormat::standard(16000, 1);
        // Frame counts are 32-bit, so a longer sample run is rejected rather than truncated.
        if (!source || samples.size() > UINT32_MAX) return false;
        const auto frames = static_cast<std::uint32_t>(samples.size());
        auto buffer = platform::AVAudioPCMBuffer::make(*source, frames);
        if (!buffer) return false;
        buffer->setFrameLength(frames);
        // The samples fill channel 0 of a mono 16 kHz buffer whose frame length equals the sample
        // count.
        std::copy(samples.begin(), samples.end(), buffer->floatChannelData()[0]);
        try {
            // close() sits inside the try, so a failure while finishing the file also yields
            // false. Exceptions other than AudioFileError propagate.
            platform::AacFileWriter file(target, {.sampleRate = 16000, .channelCount = 1, .bitRate = 32000});
            file.write(*buffer);
            file.close();
            return true;
        } catch (const platform::AudioFileError&) {
            return false;
        }
    }

    // Duration is frames ÷ sample rate, e.g. 48000 frames at 16000 Hz gives 3.0 s. Any exception,
    // or a non-positive rate, gives nothing.
    std::optional<double> audioFileDuration(const std::filesystem::path& url) override {
        try {
            platform::AVAudioFile file(url);
            const double rate = file.processingFormat().sampleRate();
            if (rate <= 0) return std::nullopt;
            return static_cast<double>(file.length()) / rate;
        } catch (...) {
            return std::nullopt;
        }
    }
};

}  // namespace
}  // namespace quillo

// Exported with C linkage so a loader can find it by name. It returns a static object, created on
// first call, that the caller does not own.
extern "C" __attribute__((visibility("default"))) quillo::SpeechServices* quilloSpeechServices() {
    static quillo::LinkedSpeechServices services;
    return &services;
}
