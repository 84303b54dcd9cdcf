#pragma once
// What the application controller needs of the transcriber: prepare the speech model once, then turn
// 16 kHz mono samples into text. Both calls block their caller, so the controller makes them off the main
// thread; they may run concurrently (the live preview beside the final transcription). The transcriber
// implements it; tests drive the controller with a fake.
#include "QuilloCore/DictationLanguage.hpp"
#include "QuilloCore/TranscriptionOutput.hpp"

#include <functional>
#include <span>
#include <string>

namespace quillo {

class Transcribing {
public:
    // Receives the completed fraction (0 to 1) and a user-facing message; called from any thread.
    using Progress = std::function<void(double fraction, const std::string& message)>;

    virtual ~Transcribing() = default;

    // True once the speech model is loaded and transcription can run.
    virtual bool isReady() const = 0;
    // Downloads what is missing and loads the model; returns at once when already ready (no progress then).
    // Throws the library's download or loading error unchanged; nothing is kept after a failure.
    virtual void prepare(Progress progress) = 0;
    // Transcribes 16 kHz mono samples (any count; short audio is padded) in `language`. Throws when the
    // model is not loaded or recognition fails; the error's what() is the user-facing description.
    virtual TranscriptionOutput transcribe(std::span<const float> samples, DictationLanguage language) = 0;
};

}  // namespace quillo
