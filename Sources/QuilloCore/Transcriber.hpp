#pragma once
// The dictation core's only door to the speech library's batch recogniser: prepares the one model version
// the application uses (downloaded on first use, then loaded) and turns 16 kHz mono samples into text.
#include "QuilloCore/DictationLanguage.hpp"
#include "QuilloCore/Transcribing.hpp"
#include "QuilloCore/TranscriptionOutput.hpp"

#include "Murmel/ASR/AsrModelVersion.hpp"
#include "Murmel/ASR/Language.hpp"
#include "Murmel/Shared/Download/DownloadProgress.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace murmel {
class AsrManager;
}

namespace quillo {

class Transcriber final : public Transcribing {
public:
    static constexpr murmel::AsrModelVersion modelVersion = murmel::AsrModelVersion::ultra;
    static constexpr double sampleRate = 16000;  // the rate of every sample array taken here

    // The model folder of the version, under the model cache; not created here.
    static std::filesystem::path modelDirectory();
    // True when the version's model files (int8 encoder) are complete in modelDirectory(). Asked at every
    // start: while the models folder above it is absent it answers without opening the speech module (SpeechServices).
    static bool isModelDownloaded();
    // The same check made in full, with the speech library at hand.
    static bool modelFilesComplete();
    // The hub repository ("owner/name") and revision the version's files are fetched from.
    static std::string modelRepository();
    static std::string modelRevision();

    Transcriber() = default;

    // True once a recogniser is held.
    bool isReady() const override;
    // Downloads what is missing and loads the model set; returns at once when a recogniser is held.
    // Library errors reach the caller unchanged, and nothing is kept after a failure.
    void prepare(Progress progress) override;
    // Pads to at least one second, transcribes with a fresh decoder state and trims the text.
    // Throws QuilloError::modelNotLoaded before a successful prepare(), or the recogniser's error.
    TranscriptionOutput transcribe(std::span<const float> samples, DictationLanguage language) override;
    // Converts any audio file to 16 kHz mono first; the converter's error reaches the caller.
    TranscriptionOutput transcribe(const std::filesystem::path& fileURL, DictationLanguage language);

    // The user-facing message for a progress report, in the interface language of this moment.
    static std::string progressMessage(const murmel::DownloadPhase& phase);
    // The recogniser's hint for a dictation language: none for automatic detection.
    static std::optional<murmel::Language> recognizerLanguage(DictationLanguage language);

private:
    std::shared_ptr<murmel::AsrManager> currentManager() const;

    mutable std::mutex mutex_;
    std::shared_ptr<murmel::AsrManager> manager_;
};

}  // namespace quillo
