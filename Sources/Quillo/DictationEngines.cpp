#include "Quillo/DictationEngines.hpp"

#include "QuilloCore/AudioRecorder.hpp"
#include "QuilloCore/Transcriber.hpp"

namespace quillo {

DictationEngines DictationEngines::standard() {
    return {std::make_shared<AudioRecorder>(), std::make_shared<Transcriber>(), [] { return Transcriber::isModelDownloaded(); }};
}

}  // namespace quillo
