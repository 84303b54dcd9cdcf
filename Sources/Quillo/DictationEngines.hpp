#pragma once
// The recorder and the transcriber the application dictates with, and the check whether the speech
// model's files are already on disk. The application controller takes them from here unless it is given
// its own.
#include "QuilloCore/AudioRecording.hpp"
#include "QuilloCore/Transcribing.hpp"

#include <functional>
#include <memory>

namespace quillo {

struct DictationEngines {
    std::shared_ptr<AudioRecording> recorder;
    std::shared_ptr<Transcribing> transcriber;
    std::function<bool()> modelDownloaded;  // true when the model files are complete on disk

    // The application's own engines.
    static DictationEngines standard();
};

}  // namespace quillo
