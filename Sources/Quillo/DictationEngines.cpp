#include "Quillo/DictationEngines.hpp"

#include "QuilloCore/AudioRecorder.hpp"
#include "QuilloCore/SpeechServices.hpp"
#include "QuilloCore/Transcriber.hpp"

namespace quillo {

DictationEngines DictationEngines::standard() {
    // The transcriber opens the speech module when the model is first prepared, not at start.
    return {std::make_shared<AudioRecorder>(), SpeechServices::deferredTranscriber(), [] {
                try {
                    return Transcriber::isModelDownloaded();
                } catch (const SpeechModuleError&) {
                    // Said as present, so that the load is tried and fails with the module's own words
                    // in the status menu instead of offering a download that cannot help.
                    return true;
                }
            }};
}

}  // namespace quillo
