#include "QuilloCore/Transcriber.hpp"

#include "QuilloCore/QuilloError.hpp"

#include "Murmel/ASR/AsrManager.hpp"
#include "Murmel/ASR/AsrModels.hpp"
#include "Murmel/ASR/TDT/TdtDecoderState.hpp"
#include "Murmel/ModelNames.hpp"
#include "Murmel/Shared/Audio/AudioConverter.hpp"

#include <chrono>
#include <vector>

namespace quillo {
namespace {

// White space and line breaks at both ends, as the recogniser may leave them.
std::string trimmedTranscript(const std::string& text) {
    constexpr const char* blanks = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

}  // namespace

bool Transcriber::modelFilesComplete() {
    return murmel::AsrModels::modelsExist(modelDirectory(), modelVersion, murmel::ParakeetEncoderPrecision::int8);
}

bool Transcriber::isReady() const { return currentManager() != nullptr; }

std::shared_ptr<murmel::AsrManager> Transcriber::currentManager() const {
    std::lock_guard lock(mutex_);
    return manager_;
}

std::optional<murmel::Language> Transcriber::recognizerLanguage(DictationLanguage language) {
    if (language == DictationLanguage::automatic) return std::nullopt;
    return murmel::languageFromRawValue(language.rawValue());
}

void Transcriber::prepare(Progress progress) {
    if (isReady()) return;
    // The lock is not held across the download and load: transcriptions and another preparation may run
    // meanwhile, and the preparation that finishes last leaves its recogniser in place.
    murmel::ProgressHandler handler = [progress](const murmel::DownloadProgress& report) {
        if (progress) progress(report.fractionCompleted, progressMessage(report.phase));
    };
    const murmel::AsrModels models = murmel::AsrModels::downloadAndLoad(
        std::nullopt, std::nullopt, modelVersion, murmel::ParakeetEncoderPrecision::int8, std::nullopt, handler);
    auto manager = std::make_shared<murmel::AsrManager>(murmel::ASRConfig::defaultConfig());
    manager->loadModels(models);
    std::lock_guard lock(mutex_);
    manager_ = std::move(manager);
}

TranscriptionOutput Transcriber::transcribe(std::span<const float> samples, DictationLanguage language) {
    // A transcription keeps the recogniser it found at its start until it ends.
    const auto manager = currentManager();
    if (!manager) throw QuilloError::modelNotLoaded();

    const std::size_t count = samples.size();
    std::vector<float> padded(samples.begin(), samples.end());
    const auto minimum = static_cast<std::size_t>(sampleRate);
    if (padded.size() < minimum) padded.resize(minimum, 0.0f);

    const auto start = std::chrono::steady_clock::now();
    // Every call decodes with a state of its own: nothing carries over between dictations.
    auto state = murmel::TdtDecoderState::make(manager->decoderLayerCount());
    const auto result = manager->transcribe(padded, state, recognizerLanguage(language));

    TranscriptionOutput output;
    output.text = trimmedTranscript(result.text);
    output.audioSeconds = static_cast<double>(count) / sampleRate;
    output.processingSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return output;
}

TranscriptionOutput Transcriber::transcribe(const std::filesystem::path& fileURL, DictationLanguage language) {
    const murmel::AudioConverter converter(std::nullopt, false);
    const std::vector<float> samples = converter.resampleAudioFile(fileURL);
    return transcribe(std::span<const float>(samples), language);
}

}  // namespace quillo
