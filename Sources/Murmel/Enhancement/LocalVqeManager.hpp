#pragma once
// The speech-enhancement model manager: obtains the model (through the model hub, from a folder, or
// handed in) and enhances whole recordings or hands out streaming sessions. Each model consumes a
// microphone signal and a reference (loudspeaker) signal of the same length at 16 kHz and returns the
// enhanced microphone signal.
//
// Thread safety: the manager is immutable after construction; process calls from several threads run
// at once, each with a stream of its own.
#include "Murmel/Enhancement/LocalVqeConfig.hpp"
#include "Murmel/Enhancement/LocalVqeStream.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Audio/AudioConverter.hpp"
#include "Murmel/Shared/Download/ProgressReporter.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace murmel {

class LocalVqeManager {
public:
    static constexpr int sampleRate = 16000;
    static constexpr int hopSize = 256;
    // The model's output lags its input by this many samples; the stream compensates for it.
    static constexpr int outputDelaySamples = 256;

    // Makes sure the configured model is in the models folder (application support / "Murmel" /
    // "Models" / the repository's folder), downloading it when missing, and loads it. Throws the model
    // hub's errors unchanged, and LocalVqeError::modelLoadingFailed when the file is still missing.
    explicit LocalVqeManager(LocalVqeConfig config = LocalVqeConfig::defaultConfig(),
                             ProgressHandler progressHandler = {});
    // Loads the configured model file from `modelDirectory` without any download. Throws
    // LocalVqeError::modelLoadingFailed naming the file's path and the loader's reason.
    LocalVqeManager(LocalVqeConfig config, const std::filesystem::path& modelDirectory);
    // Adopts an already-loaded model (null: no model, every call fails with notInitialized).
    LocalVqeManager(LocalVqeConfig config, std::shared_ptr<platform::MLModel> model);

    const LocalVqeConfig& config() const noexcept { return config_; }
    bool isAvailable() const noexcept { return model_ != nullptr; }
    const AudioConverter& audioConverter() const noexcept { return audioConverter_; }

    // Enhances a whole recording: 16 kHz samples of equal count in, exactly as many enhanced samples
    // out, aligned with the input. Throws LocalVqeError (notInitialized, lengthMismatch, an unsuitable
    // model's modelLoadingFailed, modelProcessingFailed) and platform::CancellationError.
    std::vector<float> process(std::span<const float> mic, std::span<const float> reference,
                               const platform::CancellationToken& cancellation = {}) const;
    // The same with a reference of zeros (no loudspeaker signal).
    std::vector<float> process(std::span<const float> mic, const platform::CancellationToken& cancellation = {}) const;
    // Audio files of any format; a missing reference means zeros, and the reference is cut or padded
    // with zeros to the microphone's length. Throws the converter's errors and those of process.
    std::vector<float> process(const std::filesystem::path& micURL,
                               const std::optional<std::filesystem::path>& referenceURL,
                               const platform::CancellationToken& cancellation = {}) const;

    // A new stream for the loaded model with the configured chunk's samples per call. Throws
    // LocalVqeError::notInitialized without a model, and the stream's construction errors.
    std::unique_ptr<LocalVqeStream> makeStream() const;

private:
    AppLogger logger_{"LocalVqeManager"};
    LocalVqeConfig config_;
    // 16000 Hz, one channel, 32-bit float, non-interleaved; debugging off.
    AudioConverter audioConverter_{16000.0, false};
    std::shared_ptr<platform::MLModel> model_;
};

}  // namespace murmel
