/*
 * Turns a recording into a PocketTts voice prompt and stores it. loadAudio resamples a file to
 * mono floats at sampleRate. cloneVoice checks that the samples are finite and at least
 * minDurationSeconds long, places them in a silence-padded window of encoderInputSamples and runs
 * the encoder once. It keeps the leading conditioning frames that cover real audio through
 * extractConditioning, optionally maps them through reproject, then checks finiteness again.
 * saveVoice and loadVoice carry such a prompt as raw little-endian float bytes in frames of
 * embeddingDim values, and loadVoice judges the file size before reading. Every member is static;
 * the only shared state is the lazily built logger.
 */
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsVoiceCloner.hpp"

#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Audio/AudioConverter.hpp"
#include "Murmel/Shared/Audio/DecimalText.hpp"
#include "Murmel/TTS/Shared/FiniteValues.hpp"
#include "Murmel/TTS/PocketTts/PocketTTSError.hpp"
#include "Murmel/TTS/Shared/SynthesisAudioFile.hpp"
#include "Platform/AudioIO/AVAudioFormat.hpp"
#include "Platform/FileSystemError.hpp"
#include "Platform/ML/Float16.hpp"
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Platform/ML/MLFeatureValue.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLMultiArray.hpp"
#include "Platform/RegularFile.hpp"

#include <cblas.h>

#include <algorithm>
#include <cstring>

namespace murmel {

namespace fs = std::filesystem;

namespace {

// Built on the first call and shared by every later one; C++ guarantees that this first
// initialization runs once, even across threads.
const AppLogger& clonerLogger() {
    static const AppLogger logger("PocketTtsVoiceCloner");
    return logger;
}

std::string clonerOneDecimal(double value) { return fixedDecimal(value, 1); }

// Values in each 1024 x 32 projection matrix (32768); reproject checks both matrices against it.
constexpr std::int64_t clonerProjectionValues = 1024 * 32;

}  // namespace

std::vector<float> PocketTtsVoiceCloner::loadAudio(const fs::path& url) {
    // The converter's target is 32-bit float at sampleRate Hz, one channel, not interleaved; a
    // null format is reported before any file is touched.
    const auto format = platform::AVAudioFormat::make(platform::AVAudioCommonFormat::pcmFormatFloat32, sampleRate, 1, false);
    if (!format) throw PocketTTSError::processingFailed("Failed to create target audio format");
    try {
        AudioConverter converter(*format, false);
        auto samples = converter.resampleAudioFile(url);
        // Thrown inside the try, so the handler below catches it and puts the load message in
        // front of it as well.
        if (samples.empty()) throw PocketTTSError::processingFailed("Audio file contains no samples");
        return samples;
    } catch (const std::exception& error) {
        throw PocketTTSError::processingFailed(std::string("Failed to load audio file: ") + error.what());
    }
}

PocketTtsVoiceData PocketTtsVoiceCloner::cloneVoice(const fs::path& url, const platform::MLModel& encoder,
                                                    const std::optional<SpeakerProjection>& projection) {
    return cloneVoice(loadAudio(url), encoder, projection);
}

PocketTtsVoiceData PocketTtsVoiceCloner::cloneVoice(const std::vector<float>& samples, const platform::MLModel& encoder,
                                                    const std::optional<SpeakerProjection>& projection) {
    // A sample that is not a number would make the whole voice NaN, and every later synthesis silent.
    FiniteValues::requireValues(samples, "samples", [](const std::string& name, const std::string& fault) {
        return PocketTTSError::invalidArgument(name, fault);
    });
    // Seconds of audio: 36000 samples give 1.5 s and pass; 12000 give 0.5 s and are refused.
    const double duration = static_cast<double>(samples.size()) / sampleRate;
    if (duration < minDurationSeconds) {
        throw PocketTTSError::processingFailed("Audio too short for voice cloning: " + clonerOneDecimal(duration) + "s (minimum " +
                                               clonerOneDecimal(minDurationSeconds) + "s required)");
    }
    // Samples actually encoded: 300000 (12.5 s) become 240000 and the rest is dropped; 48000 stay
    // 48000 and are followed by 192000 zeros.
    const auto n = std::min<std::size_t>(samples.size(), encoderInputSamples);
    auto window = platform::MLMultiArray::make({1, 1, encoderInputSamples}, platform::MLMultiArrayDataType::float32);
    float* input = window->data<float>();
    // Zeroing the whole window first makes everything past n silence, whatever the new buffer
    // held.
    std::fill(input, input + encoderInputSamples, 0.0f);
    std::copy(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(n), input);
    clonerLogger().info("Encoding " + std::to_string(n) + " samples (" + clonerOneDecimal(duration) + "s) padded/truncated to " +
                        std::to_string(encoderInputSamples));

    // The feature names "audio" and "conditioning" must match the encoder's own input and output
    // names.
    platform::MLDictionaryFeatureProvider features({{"audio", platform::MLFeatureValue::withMultiArray(window)}});
    const auto output = encoder.prediction(features);
    const auto value = output->featureValue("conditioning");
    // A missing feature and one that is not a multi-array both end as null and are reported the
    // same way.
    const std::shared_ptr<platform::MLMultiArray> conditioning = value ? value->multiArrayValue() : nullptr;
    if (!conditioning) throw PocketTTSError::processingFailed("Failed to get conditioning output from encoder");
    // A malformed model would otherwise be read out of bounds.
    if (conditioning->shape().size() < 3 || conditioning->shape()[0] < 1 || conditioning->shape()[1] < 1 ||
        conditioning->shape()[2] < 1) {
        throw PocketTTSError::processingFailed("Encoder conditioning has shape " + platform::shapeDescription(conditioning->shape()) +
                                               ", expected [batch, frames, dim]");
    }
    const std::int64_t totalFrames = conditioning->shape()[1];
    const std::int64_t dim = conditioning->shape()[2];
    // Ceiling division, one frame per started frameSize samples: n = 48000 gives 25, 48001 gives
    // 26 and the full 240000 gives 125; later frames describe only padding and are dropped.
    const std::int64_t started = (static_cast<std::int64_t>(n) + frameSize - 1) / frameSize;
    // Capped at what the encoder returned, so a shorter output is never read past its end.
    const std::int64_t frames = std::min(started, totalFrames);
    clonerLogger().info("Encoded to " + std::to_string(totalFrames) + " frames, using " + std::to_string(frames));
    // Uses the encoder's own width, not embeddingDim; without a projection, a width other than
    // 1024 passes through here and is only refused by saveVoice.
    auto values = extractConditioning(*conditioning, frames, dim);
    if (static_cast<std::int64_t>(values.size()) != frames * dim) {
        throw PocketTTSError::processingFailed("Conditioning extraction mismatch: got " + std::to_string(values.size()) +
                                               ", expected " + std::to_string(frames * dim));
    }
    // Requires a width of 1024 and returns the same frames x 1024 count, so promptLength stays
    // valid.
    if (projection) values = reproject(values, frames, *projection);
    // Checked after the projection, so non-finite values from either the encoder or the matrices
    // are caught, reported as "voice encoder conditioning" followed by the fault.
    FiniteValues::requireValues(values, "voice encoder", [](const std::string& stage, const std::string& fault) {
        return PocketTTSError::processingFailed(stage + " conditioning " + fault);
    });
    PocketTtsVoiceData voice;
    voice.audioPrompt = std::move(values);
    voice.promptLength = frames;
    return voice;
}

std::vector<float> PocketTtsVoiceCloner::extractConditioning(const platform::MLMultiArray& array, std::int64_t frames,
                                                             std::int64_t embDim) {
    // Only the frame and value strides matter, because batch 0 starts at offset 0 and the batch
    // stride is never needed; without three strides the array is taken as dense rows of embDim.
    const auto& strides = array.strides();
    const std::int64_t frameStride = strides.size() < 3 ? embDim : strides[1];
    const std::int64_t valueStride = strides.size() < 3 ? 1 : strides[2];
    // Dense rows allow one bulk copy: strides [128000, 1024, 1] with embDim 1024 qualify, while a
    // padded frameStride of 1088 forces the element loops.
    const bool contiguous = valueStride == 1 && frameStride == embDim;
    const std::int64_t total = frames * embDim;
    std::vector<float> out(static_cast<std::size_t>(total));
    if (array.dataType() == platform::MLMultiArrayDataType::float16) {
        // Half floats are read as raw 16-bit patterns and widened by Float16.
        const auto* half = static_cast<const std::uint16_t*>(array.dataPointer());
        if (contiguous) {
            platform::Float16::toFloats(half, out.data(), out.size());
        } else {
            for (std::int64_t f = 0; f < frames; ++f) {
                for (std::int64_t d = 0; d < embDim; ++d) {
                    // The output is always packed row after row at f * embDim + d, whatever the
                    // source layout.
                    out[static_cast<std::size_t>(f * embDim + d)] = platform::Float16::toFloat(half[f * frameStride + d * valueStride]);
                }
            }
        }
    } else if (array.dataType() == platform::MLMultiArrayDataType::float32) {
        const auto* single = static_cast<const float*>(array.dataPointer());
        if (contiguous) {
            std::memcpy(out.data(), single, out.size() * sizeof(float));
        } else {
            for (std::int64_t f = 0; f < frames; ++f) {
                for (std::int64_t d = 0; d < embDim; ++d) {
                    out[static_cast<std::size_t>(f * embDim + d)] = single[f * frameStride + d * valueStride];
                }
            }
        }
    } else {
        // Reading doubles or integers as floats would give garbage; convert element by element instead.
        for (std::int64_t f = 0; f < frames; ++f) {
            for (std::int64_t d = 0; d < embDim; ++d) {
                out[static_cast<std::size_t>(f * embDim + d)] = static_cast<float>(array.valueAt({0, f, d}));
            }
        }
    }
    return out;
}

std::vector<float> PocketTtsVoiceCloner::reproject(const std::vector<float>& conditioning, std::int64_t frames,
                                                   const SpeakerProjection& projection) {
    // Refuses any width but 1024, or matrices of another size, before BLAS reads them.
    if (static_cast<std::int64_t>(conditioning.size()) != frames * 1024 ||
        static_cast<std::int64_t>(projection.encoderRecoverPinv.size()) != clonerProjectionValues ||
        static_cast<std::int64_t>(projection.targetProj.size()) != clonerProjectionValues) {
        throw PocketTTSError::processingFailed("Speaker projection needs frames of 1024 values and two 1024 x 32 matrices");
    }
    // BLAS takes int dimensions; cloneVoice passes at most 125 frames.
    const int f = static_cast<int>(frames);
    std::vector<float> latent(static_cast<std::size_t>(frames) * 32);
    // latent (f x 32) = conditioning (f x 1024) times encoderRecoverPinv (1024 x 32), all
    // row-major with leading dimensions 1024, 32 and 32; 25 frames give 800 values.
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, f, 32, 1024, 1.0f, conditioning.data(), 1024,
                projection.encoderRecoverPinv.data(), 32, 0.0f, latent.data(), 32);
    std::vector<float> result(static_cast<std::size_t>(frames) * 1024);
    // result (f x 1024) = latent times transpose(targetProj); CblasTrans reads the 1024 x 32
    // row-major targetProj (leading dimension 32) as 32 x 1024, so 25 frames give 25600 values.
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, f, 1024, 32, 1.0f, latent.data(), 32, projection.targetProj.data(), 32, 0.0f,
                result.data(), 1024);
    return result;
}

void PocketTtsVoiceCloner::saveVoice(const PocketTtsVoiceData& voice, const fs::path& url) {
    // The prompt must hold at least one frame and only whole frames of embeddingDim values, the
    // layout loadVoice expects.
    if (voice.promptLength < 1 || static_cast<std::int64_t>(voice.audioPrompt.size()) != voice.promptLength * embeddingDim) {
        throw PocketTTSError::processingFailed("Cannot save a voice of " + std::to_string(voice.audioPrompt.size()) + " values in " +
                                               std::to_string(voice.promptLength) + " frames: a voice file holds frames of " +
                                               std::to_string(embeddingDim) + " values");
    }
    std::vector<std::uint8_t> bytes(voice.audioPrompt.size() * sizeof(float));
    // Bytes are taken from the bit pattern by shifts, so the file is little-endian on any host:
    // 1.0f (0x3F800000) is written as 00 00 80 3F.
    for (std::size_t i = 0; i < voice.audioPrompt.size(); ++i) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &voice.audioPrompt[i], sizeof bits);
        for (int b = 0; b < 4; ++b) bytes[i * 4 + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(bits >> (8 * b));
    }
    SynthesisAudioFile::writeAtomically(bytes, url);
    // Integer kilobytes: 25 frames are 102400 bytes, logged as 100 KB.
    clonerLogger().info("Saved voice to " + url.filename().string() + " (" + std::to_string(bytes.size() / 1024) + " KB)");
}

PocketTtsVoiceData PocketTtsVoiceCloner::loadVoice(const fs::path& url) {
    // Opened once, never waiting on what stands there; the size decides before a byte is read: a huge
    // file is refused at no cost.
    const auto file = platform::RegularFile::openForReadingAs(url, "Cannot read the voice file");
    const std::uintmax_t size = file.size();
    // Whole floats in the file; up to three trailing bytes are dropped.
    const auto voiceFileFloats = static_cast<std::uintmax_t>(size / 4);
    // Sizes 0 to 3 give zero floats, which divide evenly, so size < 4 is what refuses them; 102400
    // bytes give 25 frames, and 102403 bytes give the same 25.
    if (size < 4 || voiceFileFloats % embeddingDim != 0) {
        throw PocketTTSError::processingFailed("Invalid voice file size: " + std::to_string(size) +
                                               " bytes (not divisible by embedding dim " + std::to_string(embeddingDim) + ")");
    }
    // At most maxVoiceFrames x embeddingDim = 128000 floats, which is 512000 bytes.
    if (voiceFileFloats > static_cast<std::uintmax_t>(maxVoiceFrames) * embeddingDim) {
        throw PocketTTSError::processingFailed("Voice file too large: " + std::to_string(voiceFileFloats / embeddingDim) + " frames (max " +
                                               std::to_string(maxVoiceFrames) + ")");
    }
    const std::string bytes = file.readUpTo(size);
    // A read that returns fewer bytes than the reported size becomes an I/O error rather than a
    // truncated voice.
    if (bytes.size() != size) {
        throw platform::FileSystemError("Cannot read the voice file", url, std::make_error_code(std::errc::io_error));
    }
    const std::size_t floats = bytes.size() / 4;
    const std::size_t frames = floats / embeddingDim;
    PocketTtsVoiceData voice;
    voice.audioPrompt.resize(floats);
    for (std::size_t i = 0; i < floats; ++i) {
        std::uint32_t bits = 0;
        // Rebuilds each float from four little-endian bytes; the unsigned char cast stops a signed
        // char from sign-extending into the higher bits.
        for (int b = 0; b < 4; ++b) bits |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i * 4 + b])) << (8 * b);
        std::memcpy(&voice.audioPrompt[i], &bits, sizeof bits);
    }
    // Non-finite values are refused with the file's name in the message.
    FiniteValues::requireValues(voice.audioPrompt, url.filename().string(), [](const std::string& file, const std::string& fault) {
        return PocketTTSError::processingFailed("Voice file " + file + " " + fault);
    });
    voice.promptLength = static_cast<std::int64_t>(frames);
    clonerLogger().info("Loaded voice from " + url.filename().string() + ": " + std::to_string(frames) + " frames (" +
                        std::to_string(bytes.size() / 1024) + " KB)");
    return voice;
}

}  // namespace murmel
