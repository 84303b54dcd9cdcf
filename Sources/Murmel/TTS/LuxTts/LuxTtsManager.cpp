/*
 * Turns text, phonemes or token ids, plus a prompt recording and its transcript, into LuxTTS
 * speech. initialize() runs one shared load and publishes the store and synthesizer under mutex_.
 * Each synthesize call copies those pointers at its start, then works without the lock.
 * synthesizeCore loads the prompt's first seconds and decides between one pass and balanced spans.
 * It runs each span through synthesizeSpan, which re-draws with later seeds while a pass has more
 * pauses than allowed; spans are trimmed, crossfaded into one buffer, and each span's audio
 * prompts the next. cleanup() detaches the models, so initialize() must run again before
 * synthesis.
 */
#include "Murmel/TTS/LuxTts/LuxTtsManager.hpp"

#include "Murmel/TTS/Shared/TtsCacheDirectory.hpp"
#include "Murmel/TTS/Shared/TtsCachedModelLoader.hpp"

#include <algorithm>
#include <cmath>

#include "Murmel/Shared/Audio/AudioConverter.hpp"
#include "Murmel/Shared/Audio/DecimalText.hpp"
#include "Murmel/Shared/Audio/PcmWavLayout.hpp"
#include "Murmel/TTS/LuxTts/LuxTtsConstants.hpp"
#include "Murmel/TTS/LuxTts/LuxTtsError.hpp"
#include "Murmel/TTS/LuxTts/LuxTtsMelExtractor.hpp"
#include "Murmel/TTS/Shared/SynthesisSetting.hpp"
#include "Platform/AudioIO/MappedFile.hpp"
#include "Platform/Text/UTF8.hpp"
#include "Platform/Text/UnicodeScalar.hpp"

namespace murmel {

namespace {

namespace lux = LuxTtsConstants;

// Formats seconds and ratios for log and error text with one digit after the point.
std::string luxManagerOneDecimal(double value) { return fixedDecimal(value, 1); }

// Every length is derived from the speed; a NaN, infinite or non-positive one has no meaning.
void luxManagerRequireSpeed(float speed) {
    // A non-null reason from whyNot means the speed fails the positive rule. The error is reported
    // as invalidPromptAudio, since the error type has no code for a bad speed.
    if (SynthesisSetting::whyNot(speed, SynthesisSetting::positive())) {
        throw LuxTtsError::invalidPromptAudio("speed must be finite and > 0 (got " + LuxTtsError::floatDescription(speed) + ")");
    }
}

// The part of the prompt recording that conditions the model, its first 5 s as 24 kHz mono samples, and
// the whole recording's length in seconds: nothing past the part used is converted or kept, so an hour of
// prompt costs what five seconds do. A mono 16-bit PCM WAV at 24 kHz is read in place, with the values the
// decoder gives it (sample / 32768): for a prompt of a few seconds the decoder library's probing of the
// file cost several times the rest of a pass outside the models. Anything else (or a WAV that is cut
// short, which the decoder decides about) goes through the decoder and the rate converter.
struct LuxManagerPrompt {
    std::vector<float> samples;
    double seconds = 0;
};

// A failed mapping is swallowed so the decoder path below reports the file's problem itself;
// mapping and parsing only pick the faster route.
LuxManagerPrompt luxManagerPromptSamples(const std::filesystem::path& url) {
    std::shared_ptr<const platform::MappedFile> bytes;
    try {
        bytes = platform::MappedFile::map(url);
    } catch (const std::exception&) {
        // The decoder reports an unreadable file in its own words.
    }
    if (bytes) {
        if (const auto layout = PcmWavLayout::parse(bytes->bytes(), lux::melSampleRate)) {
            // Only the first maxPromptSamples are converted. The duration below still uses the
            // full sampleCount, so synthesizeCore can warn about a long clip.
            const auto used = std::min<std::int64_t>(layout->sampleCount, lux::maxPromptSamples);
            LuxManagerPrompt prompt;
            prompt.samples.resize(static_cast<std::size_t>(used));
            const std::uint8_t* pcm = bytes->data() + layout->dataOffset;
            for (std::size_t i = 0; i < prompt.samples.size(); ++i) {
                // Little-endian signed 16-bit: bytes 0x00 0x80 give -32768, which scales to -1.0,
                // and 0xFF 0x7F gives 32767, just under 1.0.
                const auto value = static_cast<std::int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8));
                prompt.samples[i] = static_cast<float>(value) * (1.0f / 32768.0f);
            }
            prompt.seconds = static_cast<double>(layout->sampleCount) / lux::melSampleRate;
            return prompt;
        }
    }
    // Asks the converter for only the head, maxPromptSamples / melSampleRate seconds at 24 kHz
    // mono. It also returns the whole file's length.
    auto head = AudioConverter(static_cast<double>(lux::melSampleRate), false)
                    .resampleAudioFileHead(url, static_cast<double>(lux::maxPromptSamples) / lux::melSampleRate);
    return {std::move(head.samples), head.fileSeconds};
}

// `phonemes` of a text that is not blank when a sound is among them, not only stress and length marks or
// punctuation: letters the G2P cannot say are left out, and with none left the call would otherwise
// speak a bare mark or a pause and report it as speech. Blank text is the synthesizer's to refuse.
const std::string& luxManagerSayable(const std::string& phonemes, const std::string& text, const std::string& what) {
    // Whitespace-only text returns its phonemes unchecked; an empty text counts as blank too,
    // because all_of holds on no characters.
    std::u32string scalars;
    platform::utf8::decode(text, false, scalars);
    if (std::all_of(scalars.begin(), scalars.end(), [](char32_t c) { return platform::unicode::isWhitespaceOrNewline(c); })) {
        return phonemes;
    }
    scalars.clear();
    platform::utf8::decode(phonemes, false, scalars);
    // The stress marks U+02C8 and U+02CC and the length mark U+02D0 are modifier letters, so
    // isLetter accepts them; they are excluded so a string of marks alone is not taken as sound.
    const bool sayable = std::any_of(scalars.begin(), scalars.end(), [](char32_t c) {
        return platform::unicode::isLetter(c) && c != U'\u02C8' && c != U'\u02CC' && c != U'\u02D0';
    });
    if (!sayable) throw LuxTtsError::tokenizerFailed("nothing in the " + what + " can be said: it holds no English letter or word");
    return phonemes;
}

}  // namespace

LuxTtsManager::LuxTtsManager(std::optional<std::filesystem::path> directory, std::string variant,
                             std::optional<platform::MLComputeUnits> computeUnitsOverride)
    : directory_(std::move(directory)), variant_(std::move(variant)), computeUnitsOverride_(computeUnitsOverride) {}

std::unique_ptr<LuxTtsManager> LuxTtsManager::downloadAndCreate(std::optional<std::filesystem::path> cacheDirectory, std::string variant,
                                                                std::optional<platform::MLComputeUnits> computeUnitsOverride) {
    auto manager = std::make_unique<LuxTtsManager>(std::move(cacheDirectory), std::move(variant), computeUnitsOverride);
    manager->initialize();
    return manager;
}

bool LuxTtsManager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return synthesizer_ != nullptr;
}

void LuxTtsManager::initialize(ProgressHandler progressHandler, const platform::CancellationToken& cancellation) {
    // Fast path without entering the shared load.
    if (isAvailable()) return;
    // Concurrent first callers share the one load instead of each loading the models.
    loading_.run(
        [this, progressHandler](const platform::CancellationToken& token) {
            // Checked again inside the shared load: another caller's load may have finished
            // between the first check and this one.
            if (isAvailable()) return;
            // The store is built and loaded outside mutex_, so isAvailable and other calls are not
            // blocked during a download.
            auto store = std::make_shared<LuxTtsModelStore>(directory_, variant_, computeUnitsOverride_);
            store->loadIfNeeded(progressHandler, token);
            {
                std::lock_guard lock(mutex_);
                // Checked under the lock cleanup() takes: a load it cancelled never lands after it.
                token.throwIfCancelled();
                store_ = store;
                synthesizer_ = std::make_shared<const LuxTtsSynthesizer>(AppLogger("LuxTtsSynthesizer"), store);
            }
            logger_.info("LuxTTS ready (variant: " + variant_ + ")");
        },
        cancellation);
}

std::shared_ptr<const LuxTtsG2p> LuxTtsManager::englishG2p() {
    // g2pMutex_ lets only one caller build the G2P. mutex_ is held just to read or publish g2p_,
    // so calls that only need the store do not wait on the build.
    std::lock_guard building(g2pMutex_);
    {
        std::lock_guard lock(mutex_);
        if (g2p_) return g2p_;
    }
    auto g2p = std::make_shared<const LuxTtsG2p>();
    std::lock_guard lock(mutex_);
    g2p_ = g2p;
    return g2p_;
}

// Takes the store under the lock and returns a copy of its tokenizer. A cleanup() between the two
// checks leaves this call with the old store it already holds.
LuxTtsTokenizer LuxTtsManager::requireTokenizer() {
    std::shared_ptr<LuxTtsModelStore> store;
    {
        std::lock_guard lock(mutex_);
        store = store_;
    }
    if (!store) throw LuxTtsError::notInitialized();
    auto tokenizer = store->loadedTokenizer();
    if (!tokenizer) throw LuxTtsError::notInitialized();
    return *tokenizer;
}

LuxTtsSynthesisResult LuxTtsManager::synthesize(const std::string& text, const std::filesystem::path& promptAudio,
                                                const std::string& promptText, float speed, std::uint64_t seed, int maxRedraws,
                                                const platform::CancellationToken& cancellation) {
    {
        std::lock_guard lock(mutex_);
        // Checked before the G2P runs, so an uninitialized manager fails before phonemization does
        // any work.
        if (!store_) throw LuxTtsError::notInitialized();
    }
    // Before the front end spends its time on a request that cannot succeed.
    luxManagerRequireSpeed(speed);
    const auto g2p = englishG2p();
    const auto tokenizer = requireTokenizer();
    // Pause positions come from the original text, not the phonemes, so punctuation the G2P drops
    // still counts toward the allowed pauses.
    const auto textIds = tokenizer.tokenIds(luxManagerSayable(g2p->phonemize(text), text, "text"));
    const auto promptIds = tokenizer.tokenIds(luxManagerSayable(g2p->phonemize(promptText), promptText, "prompt text"));
    return synthesizeCore(textIds, promptAudio, promptIds, speed, seed, maxRedraws, LuxTtsContinuation::textPausePositions(text),
                          cancellation);
}

LuxTtsSynthesisResult LuxTtsManager::synthesize(const std::string& phonemes, const std::filesystem::path& promptAudio,
                                                const std::string& promptPhonemes, float speed, std::uint64_t seed, int maxRedraws,
                                                int extraPauseAllowance, const platform::CancellationToken& cancellation) {
    // No sayability check here: the phonemes pass to the tokenizer as given.
    const auto tokenizer = requireTokenizer();
    return synthesize(tokenizer.tokenIds(std::string_view(phonemes)), promptAudio, tokenizer.tokenIds(std::string_view(promptPhonemes)),
                      speed, seed, maxRedraws, extraPauseAllowance, cancellation);
}

LuxTtsSynthesisResult LuxTtsManager::synthesize(const std::vector<std::int64_t>& tokenIds, const std::filesystem::path& promptAudio,
                                                const std::vector<std::int64_t>& promptTokenIds, float speed, std::uint64_t seed,
                                                int maxRedraws, int extraPauseAllowance, const platform::CancellationToken& cancellation) {
    std::vector<double> positions;
    // Spreads the allowance evenly: with 2 extra pauses the positions are 0.25 and 0.75 of the
    // text; zero or a negative allowance gives none.
    for (int i = 0; i < extraPauseAllowance; ++i) positions.push_back((i + 0.5) / extraPauseAllowance);
    return synthesizeCore(tokenIds, promptAudio, promptTokenIds, speed, seed, maxRedraws, positions, cancellation);
}

LuxTtsSynthesisResult LuxTtsManager::synthesizeCore(const std::vector<std::int64_t>& tokenIds, const std::filesystem::path& promptAudio,
                                                    const std::vector<std::int64_t>& promptTokenIds, float speed, std::uint64_t seed,
                                                    int maxRedraws, const std::vector<double>& extraPausePositions,
                                                    const platform::CancellationToken& cancellation) {
    // Copies of the shared pointers keep this call's models alive even if cleanup() runs while it
    // is synthesizing.
    std::shared_ptr<LuxTtsModelStore> store;
    std::shared_ptr<const LuxTtsSynthesizer> synthesizer;
    {
        std::lock_guard lock(mutex_);
        store = store_;
        synthesizer = synthesizer_;
    }
    if (!store || !synthesizer) throw LuxTtsError::notInitialized();
    // Checked again because the token-id overloads reach this point without passing through the
    // text overload's check.
    luxManagerRequireSpeed(speed);

    const AudioConverter converter(static_cast<double>(lux::melSampleRate), false);
    std::vector<float> prompt;
    double promptSeconds = 0;
    try {
        auto loaded = luxManagerPromptSamples(promptAudio);
        prompt = std::move(loaded.samples);
        promptSeconds = loaded.seconds;
    } catch (const std::exception& error) {
        // Any loader or decoder failure becomes invalidPromptAudio naming the path.
        throw LuxTtsError::invalidPromptAudio("cannot load " + promptAudio.string() + ": " + error.what());
    }
    // Only the first maxPromptSamples condition the model, but the whole transcript is tokenized,
    // so a longer clip skews frames per token.
    if (promptSeconds * lux::melSampleRate > static_cast<double>(lux::maxPromptSamples)) {
        logger_.warning("LuxTTS prompt is " + luxManagerOneDecimal(promptSeconds) +
                        " s; only the first 5.0 s condition the model while the whole transcript sets the duration ratio — "
                        "trim the clip and transcript to match");
    }
    const auto tokenizer = store->loadedTokenizer();
    if (!tokenizer) throw LuxTtsError::notInitialized();
    LuxTtsContinuation::IdSet pauseIds, boundaryIds;
    // Only the punctuation tokens that the vocabulary contains are used. boundaryIds adds the
    // space token, so a span can also end between words.
    for (const char* token : {",", ".", ";", ":", "!", "?", "-"}) {
        if (const auto found = tokenizer->tokenToId().find(token); found != tokenizer->tokenToId().end()) pauseIds.insert(found->second);
    }
    boundaryIds = pauseIds;
    if (const auto space = tokenizer->tokenToId().find(" "); space != tokenizer->tokenToId().end()) boundaryIds.insert(space->second);

    // Prompt frames come from the samples actually kept, capped at maxPromptSamples: a 5 s prompt
    // of 120000 samples gives (120000 + 128) / 256 = 469 frames.
    const std::int64_t promptFrames =
        LuxTtsMelExtractor::frameCount(std::min<std::int64_t>(static_cast<std::int64_t>(prompt.size()), lux::maxPromptSamples));
    const auto textCount = static_cast<std::int64_t>(tokenIds.size());
    const auto promptCount = static_cast<std::int64_t>(promptTokenIds.size());
    std::vector<std::vector<std::int64_t>> spans;
    if (LuxTtsContinuation::fitsSinglePass(textCount, promptFrames, promptCount, speed)) {
        spans.push_back(tokenIds);
    } else {
        const std::int64_t limit = LuxTtsContinuation::maxSpanTokens(promptFrames, promptCount, speed);
        // promptCount is clamped to 1 so an empty transcript divides by one instead of zero. Too
        // many frames per token, or a span limit under the minimum, means the prompt and
        // transcript disagree, so the call fails instead of chunking into tiny spans.
        const double ratio = static_cast<double>(promptFrames) / static_cast<double>(std::max<std::int64_t>(promptCount, 1));
        if (!(ratio <= lux::maxPromptFramesPerToken) || limit < lux::minimumSpanTokens) {
            throw LuxTtsError::inputTooLong("prompt yields " + luxManagerOneDecimal(ratio) + " mel frames per token (plausible ≤ 12) at speed " +
                                            LuxTtsError::floatDescription(speed) + ", leaving spans of " + std::to_string(limit) +
                                            " tokens (minimum 8); trim prompt silence or check that the transcript matches the clip");
        }
        spans = LuxTtsContinuation::chunks(tokenIds, limit, boundaryIds);
        logger_.info("LuxTTS continuation synthesis: " + std::to_string(textCount) + " target tokens in " + std::to_string(spans.size()) +
                     " balanced spans (≤ " + std::to_string(limit) + " tokens each)");
    }
    std::vector<std::int64_t> lengths;
    for (const auto& span : spans) lengths.push_back(static_cast<std::int64_t>(span.size()));
    // Splits the extra pause positions among spans by their token lengths; allowances has one
    // entry per span.
    const auto allowances = LuxTtsContinuation::spanPauseAllowances(lengths, extraPausePositions);

    LuxTtsSynthesisResult joined;
    joined.sampleRate = lux::outputSampleRate;
    LuxTtsSynthesizer::Timing timing;
    // Every return, including the empty case, records this call's summed model time under the
    // lock.
    const auto finish = [&](LuxTtsSynthesisResult result) {
        std::lock_guard lock(mutex_);
        lastModelSeconds_ = timing.modelSeconds;
        return result;
    };
    // No spans (no target tokens) returns empty audio at the output rate.
    if (spans.empty()) return finish(joined);

    const std::size_t k = spans.size();
    std::vector<std::int64_t> spanPromptIds = promptTokenIds;
    std::vector<float> spanPrompt = prompt;
    const auto crossfade = static_cast<std::int64_t>(std::floor(lux::outputSampleRate * lux::continuationCrossfadeSeconds));
    for (std::size_t i = 0; i < k; ++i) {
        const auto& span = spans[i];
        const std::int64_t allowed = allowances[i] + LuxTtsContinuation::expectedPauseCount(span, pauseIds, boundaryIds);
        const std::string label = "span " + std::to_string(i + 1) + "/" + std::to_string(k);
        // The caller's speed applies to the first span only. Later spans use 1.0, with the
        // previous span's own tokens and audio as their prompt.
        const float spanSpeed = i == 0 ? speed : 1.0f;
        // Spans get seeds spaced by continuationSeedStride, computed in unsigned arithmetic, so a
        // large seed wraps around instead of overflowing.
        const std::uint64_t spanSeed = seed + static_cast<std::uint64_t>(i) * lux::continuationSeedStride;  // wraps
        SpanPass pass = synthesizeSpan(*synthesizer, span, spanPromptIds, spanPrompt, spanSpeed, spanSeed, maxRedraws, allowed, label,
                                       cancellation, timing);
        joined.redraws += pass.redraws;
        joined.residualPauses += pass.excessPauses;
        // A single span returns its pass unchanged: no trimming or crossfade, and the
        // synthesizer's own frame counts stand.
        if (k == 1) {
            pass.result.redraws = pass.redraws;
            pass.result.residualPauses = pass.excessPauses;
            return finish(std::move(pass.result));
        }
        joined.generatedFrames += pass.result.generatedFrames;
        if (i == 0) joined.promptFrames = pass.result.promptFrames;
        const bool last = i + 1 == k;
        // The last span counts as ending on punctuation. For the others, the slice is told whether
        // the span ended mid-phrase and whether it is not the first, which decides how its edges
        // are trimmed.
        const bool endsOnPunctuation = last || LuxTtsContinuation::endsWithPausePunctuation(span, pauseIds, boundaryIds);
        const auto range = LuxTtsContinuation::speechSlice(pass.speechRuns, static_cast<std::int64_t>(pass.result.samples.size()),
                                                           pass.result.sampleRate, i > 0, !endsOnPunctuation);
        LuxTtsContinuation::appendWithCrossfade(pass.result.samples.data() + range.first, range.second - range.first, joined.samples,
                                                crossfade);
        if (!last) {
            spanPromptIds = span;
            std::vector<float> next;
            if (!pass.result.samples.empty()) {
                try {
                    // The 48 kHz output is converted back to 24 kHz, because the next span's
                    // prompt is fed to the model at the mel rate.
                    next = converter.resample(pass.result.samples, static_cast<double>(pass.result.sampleRate));
                } catch (const std::exception& error) {
                    throw LuxTtsError::inferenceFailed("continuation prompt resample", error.what());
                }
            }
            // Exactly the generated frames' worth of 24 kHz samples: the next pass's prompt frames then
            // match the tokens that made them.
            const auto wanted = static_cast<std::size_t>(lux::hopLength * std::max<std::int64_t>(pass.result.generatedFrames, 0));
            // Keeps the tail of the audio, then zero-pads any shortfall. With 300 generated frames
            // the next prompt is exactly 300 × hopLength samples, taken from the end, where the
            // generated speech lies.
            if (next.size() > wanted) next.erase(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(next.size() - wanted));
            next.resize(wanted, 0.0f);
            spanPrompt = std::move(next);
        }
    }
    // For multi-span output, promptFrames is the first span's, and generatedFrames sums every
    // span's.
    joined.featuresLength = joined.promptFrames + joined.generatedFrames;
    return finish(std::move(joined));
}

LuxTtsManager::SpanPass LuxTtsManager::synthesizeSpan(const LuxTtsSynthesizer& synthesizer, const std::vector<std::int64_t>& textTokenIds,
                                                      const std::vector<std::int64_t>& promptTokenIds,
                                                      const std::vector<float>& promptAudio24k, float speed, std::uint64_t seed,
                                                      int maxRedraws, std::int64_t allowedPauses, const std::string& label,
                                                      const platform::CancellationToken& cancellation, LuxTtsSynthesizer::Timing& timing) {
    // Scores a pass: pauses inside the speech beyond the allowed number. Fewer pauses than allowed
    // scores 0, not a negative number.
    const auto measure = [&](LuxTtsSynthesisResult result) {
        SpanPass pass;
        pass.speechRuns = LuxTtsContinuation::speechRuns(result.samples, result.sampleRate);
        pass.excessPauses = std::max<std::int64_t>(LuxTtsContinuation::innerPauseCount(pass.speechRuns, result.sampleRate) - allowedPauses, 0);
        pass.result = std::move(result);
        return pass;
    };
    cancellation.throwIfCancelled();
    SpanPass best = measure(synthesizer.synthesize(promptTokenIds, textTokenIds, promptAudio24k, speed, seed, cancellation, &timing));
    // A pass with no excess pauses, or a call with no redraws permitted, is kept with redraws = 0.
    if (best.excessPauses == 0 || maxRedraws <= 0) return best;
    for (int attempt = 1;; ++attempt) {
        logger_.info("LuxTTS " + label + ": " + std::to_string(best.excessPauses) + " spurious pause(s) beyond the " +
                     std::to_string(allowedPauses) + " the text allows; re-drawing (attempt " + std::to_string(attempt) + ")");
        cancellation.throwIfCancelled();
        // Retries use seed + 1, seed + 2, and so on after the span's seed. Any pass with strictly
        // fewer excess pauses replaces the best, so a tie keeps the earlier pass.
        SpanPass candidate = measure(synthesizer.synthesize(promptTokenIds, textTokenIds, promptAudio24k, speed,
                                                            seed + static_cast<std::uint64_t>(attempt), cancellation, &timing));
        if (candidate.excessPauses < best.excessPauses) best = std::move(candidate);
        if (best.excessPauses == 0) {
            best.redraws = attempt;
            return best;
        }
        // With maxRedraws 3 and pauses never cleared, attempts 1 to 3 run and the cleanest of the
        // four passes is returned with redraws = 3.
        if (attempt == maxRedraws) {
            logger_.warning("LuxTTS " + label + ": " + std::to_string(best.excessPauses) + " spurious pause(s) remain after " +
                            std::to_string(maxRedraws) + " re-draws; keeping the cleanest pass");
            best.redraws = maxRedraws;
            return best;
        }
    }
}

void LuxTtsManager::cleanup() {
    // Cancels first, so a load in flight cannot publish its store after the fields below are
    // cleared.
    loading_.cancel();
    TtsCachedModelLoader::forgetFetches(TtsCacheDirectory::modelsLocation(directory_));
    std::shared_ptr<LuxTtsModelStore> store;
    {
        std::lock_guard lock(mutex_);
        // The store is detached under the lock and unloaded outside it. Calls already running keep
        // their own copies of the pointers.
        store = std::move(store_);
        store_.reset();
        synthesizer_.reset();
    }
    if (store) store->unload();
}

double LuxTtsManager::lastModelSeconds() const {
    std::lock_guard lock(mutex_);
    return lastModelSeconds_;
}

}  // namespace murmel
