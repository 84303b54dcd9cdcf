/*
 * Converts single words from graphemes to phonemes with a vocabulary file and an encoder and a
 * decoder model from the kokoro folder. shared() hands out one live instance per models root
 * through a registry of weak references. Each instance loads its vocabulary and both models the
 * first time they are needed, under mutex_, and keeps them. phonemize turns a word into one id per
 * character between the begin and end ids and runs the encoder once. It then asks the decoder for
 * one id at a time, feeding back the whole sequence so far, and maps the result to phoneme
 * strings.
 */
#include "Murmel/TTS/G2P/G2PModel.hpp"

#include "Murmel/TTS/G2P/G2PDecoding.hpp"
#include "Murmel/TTS/KokoroAne/G2P/G2PText.hpp"
#include "Murmel/ModelNames.hpp"
#include "Murmel/Shared/Download/DownloadError.hpp"
#include "Murmel/TTS/Shared/TtsCachedModelLoader.hpp"
#include "Platform/Environment.hpp"
#include "Platform/JSONText.hpp"
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/PrintableError.hpp"
#include "Platform/RegularFile.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <limits>

namespace murmel {

namespace {

using Error = G2PModel::G2PModelError;

// A function-local static: one registry per process, built on first use.
g2pdecoding::Registry<G2PModel>& g2pRegistry() {
    static g2pdecoding::Registry<G2PModel> instance;
    return instance;
}

bool g2pFitsInt32(std::int64_t value) {
    return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

// A JSON integer as a 64-bit signed value; nothing for other values (and unsigned ones beyond the range).
std::optional<std::int64_t> integerValue(const nlohmann::json& value) {
    // Checked first because nlohmann also reports unsigned numbers as integers, and an unsigned
    // value above INT64_MAX would not fit. Floats, strings and other values give nothing.
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

// A decimal integer with an optional sign, as the whole text.
std::optional<std::int64_t> parseG2PDecimal(std::string_view text) {
    // from_chars accepts a leading '-' but not '+', so '+' is dropped by hand. "+7" gives 7, while
    // "7a", "", "+" and an overflowing number give nothing.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

// The detail is kept apart from the description so the loader's unmended handler can rebuild an
// error of the same code with a note appended.
G2PModel::G2PModelError::G2PModelError(Code code, std::string detail, const std::string& description)
    : platform::RuntimeError(description), code_(code), detail_(std::move(detail)) {}

G2PModel::G2PModelError G2PModel::G2PModelError::vocabLoadFailed(std::string detail) {
    const std::string description = "Failed to load G2P g2p_vocab.json: " + detail;
    return {Code::vocabLoadFailed, std::move(detail), description};
}

G2PModel::G2PModelError G2PModel::G2PModelError::modelLoadFailed(std::string detail) {
    const std::string description = "Failed to load G2P CoreML model: " + detail;
    return {Code::modelLoadFailed, std::move(detail), description};
}

G2PModel::G2PModelError G2PModel::G2PModelError::encoderPredictionFailed() {
    return {Code::encoderPredictionFailed, "", "G2P encoder prediction failed."};
}

G2PModel::G2PModelError G2PModel::G2PModelError::decoderPredictionFailed() {
    return {Code::decoderPredictionFailed, "", "G2P decoder prediction failed."};
}

G2PModel::G2PModel(std::optional<std::filesystem::path> directory)
    : logger_("com.murmel.tts", "G2PModel"), modelsDirectory_(std::move(directory)) {}

// The key is normalised, but the new instance keeps `directory` as given. The factory runs inside
// instance() while the registry lock is held, so capturing `directory` by reference is enough.
// Once every holder releases an instance, the next call builds a fresh one that loads again.
std::shared_ptr<G2PModel> G2PModel::shared(const std::optional<std::filesystem::path>& directory) {
    return g2pRegistry().instance(g2pdecoding::registryKey(directory),
                               [&directory] { return std::make_shared<G2PModel>(directory); });
}

std::shared_ptr<G2PModel> G2PModel::shared() { return shared(std::nullopt); }

std::filesystem::path G2PModel::kokoroDirectory() const { return g2pdecoding::kokoroDirectory(modelsDirectory_); }

std::int64_t G2PModel::bosTokenId() const {
    std::lock_guard lock(mutex_);
    return bosTokenId_;
}
std::int64_t G2PModel::eosTokenId() const {
    std::lock_guard lock(mutex_);
    return eosTokenId_;
}
std::int64_t G2PModel::unkTokenId() const {
    std::lock_guard lock(mutex_);
    return unkTokenId_;
}
bool G2PModel::isLoaded() const {
    std::lock_guard lock(mutex_);
    // idToPhoneme_ is not part of this test; loadIfNeededLocked sets it together with
    // graphemeToId_.
    return graphemeToId_ && encoder_ && decoder_;
}

void G2PModel::loadIfNeeded() {
    std::lock_guard lock(mutex_);
    loadIfNeededLocked();
}

void G2PModel::loadIfNeeded(const std::function<void(const platform::CancellationToken& cancellation)>& refetch,
                            const platform::CancellationToken& cancellation) {
    std::lock_guard lock(mutex_);
    // Returns before any loader setup when everything is already in memory.
    if (graphemeToId_ && encoder_ && decoder_) return;
    TtsCachedModelLoader::Options options;
    // Given a failure and a note from the loader, builds a G2PModelError with the note appended to
    // its detail. Vocabulary errors keep the vocabulary code; any other failure, foreign
    // exceptions included, becomes a model load failure.
    options.unmended = [](std::exception_ptr failure, const std::string& note) {
        try {
            std::rethrow_exception(failure);
        } catch (const Error& error) {
            const std::string detail = error.detail() + "; " + note;
            return std::make_exception_ptr(error.code() == Error::Code::vocabLoadFailed ? Error::vocabLoadFailed(detail)
                                                                                     : Error::modelLoadFailed(detail));
        } catch (...) {
            return std::make_exception_ptr(Error::modelLoadFailed(describeException(failure) + "; " + note));
        }
    };
    // The load closure calls loadIfNeededLocked directly because this method already holds mutex_.
    TtsCachedModelLoader::loadRepairing(
        {kokoroDirectory(), {ModelNames::G2P::vocabularyFile, ModelNames::G2P::encoderFile, ModelNames::G2P::decoderFile}},
        logger_, [this] { loadIfNeededLocked(); }, refetch, cancellation, options);
}

void G2PModel::ensureModelsAvailable() { loadIfNeeded(); }

void G2PModel::loadIfNeededLocked() {
    // Same test as isLoaded(). If the vocabulary loaded but a model failed on an earlier call, the
    // vocabulary is read again.
    if (graphemeToId_ && encoder_ && decoder_) return;
    const auto dir = kokoroDirectory();
    const auto vocabPath = dir / ModelNames::G2P::vocabularyFile;
    std::error_code fileError;
    // An error from exists() counts as a missing file.
    if (!std::filesystem::exists(vocabPath, fileError)) {
        throw Error::vocabLoadFailed(std::string(ModelNames::G2P::vocabularyFile) + " not found at " + vocabPath.string());
    }
    // Opened once and never waited on: a FIFO or a device in the file's place is refused at once (and
    // mended as a damaged file).
    const auto document = platform::parseJSON(platform::RegularFile::read(vocabPath, platform::RegularFile::unbounded, "cannot read the vocabulary"));

    // Any missing or mistyped part of the document is reported alike as an invalid structure.
    const auto invalid = [] { return Error::vocabLoadFailed("invalid JSON structure"); };
    if (!document.is_object()) throw invalid();
    const auto graphemes = document.find("grapheme_to_id");
    const auto phonemes = document.find("id_to_phoneme");
    if (graphemes == document.end() || !graphemes->is_object()) throw invalid();
    if (phonemes == document.end() || !phonemes->is_object()) throw invalid();
    std::unordered_map<std::string, std::int64_t> graphemeToId;
    // Every id must be an integer, even for keys skipped below. Only keys that decode to exactly
    // one character are kept, so empty or multi-character keys are dropped without error. Only
    // kept ids must fit int32, because they are sent in the encoder's int32 input.
    for (const auto& [key, value] : graphemes->items()) {
        const auto id = integerValue(value);
        if (!id) throw invalid();
        if (key.empty() || g2ptext::characterCount(g2ptext::decode(key)) != 1) continue;
        if (!g2pFitsInt32(*id)) throw Error::vocabLoadFailed("token id out of range");
        graphemeToId[key] = *id;
    }
    std::unordered_map<std::int64_t, std::string> idToPhoneme;
    for (const auto& [key, value] : phonemes->items()) {
        if (!value.is_string()) throw invalid();
        // Keys that are not whole decimal numbers are skipped, but every value must be a string.
        if (const auto id = parseG2PDecimal(key)) idToPhoneme[*id] = value.get<std::string>();
    }
    // Starts from the current ids, so a missing or non-integer entry keeps the previous value.
    // Only a present integer outside int32 is an error.
    std::int64_t ids[3] = {bosTokenId_, eosTokenId_, unkTokenId_};
    const char* names[3] = {"bos_token_id", "eos_token_id", "unk_token_id"};
    for (int k = 0; k < 3; ++k) {
        if (const auto found = document.find(names[k]); found != document.end()) {
            if (const auto id = integerValue(*found)) {
                if (!g2pFitsInt32(*id)) throw Error::vocabLoadFailed("token id out of range");
                ids[k] = *id;
            }
        }
    }
    // Nothing is stored until the whole vocabulary has been checked, so a bad file leaves the
    // instance as it was. The vocabulary is stored before the models load, so a missing model
    // still leaves it set.
    graphemeToId_ = std::move(graphemeToId);
    idToPhoneme_ = std::move(idToPhoneme);
    bosTokenId_ = ids[0];
    eosTokenId_ = ids[1];
    unkTokenId_ = ids[2];
    logger_.info("Loaded G2P vocab (" + std::to_string(graphemeToId_->size()) + " graphemes, " +
                 std::to_string(idToPhoneme_->size()) + " phonemes)");

    // Both bundles are checked before either loads, so a missing decoder never leaves the encoder
    // loaded alone.
    for (const char* bundle : {ModelNames::G2P::encoderFile, ModelNames::G2P::decoderFile}) {
        if (!std::filesystem::exists(dir / bundle, fileError)) {
            throw Error::modelLoadFailed(std::string(bundle) + " not found at " + (dir / bundle).string());
        }
    }
    encoder_ = g2pdecoding::loadCPUOnly(dir / ModelNames::G2P::encoderFile);
    decoder_ = g2pdecoding::loadCPUOnly(dir / ModelNames::G2P::decoderFile);
    logger_.info("Loaded G2P CoreML models");
}

std::optional<std::vector<std::string>> G2PModel::phonemize(const std::string& word) {
    std::lock_guard lock(mutex_);
    try {
        loadIfNeededLocked();
    } catch (...) {
        // A load failure becomes "no result" only when the CI variable is present; otherwise it is
        // rethrown to the caller.
        if (platform::Environment::get("CI")) {
            logger_.warning("G2P unavailable in CI, returning nil for word: " + word);
            return std::nullopt;
        }
        throw;
    }
    if (!graphemeToId_ || !idToPhoneme_ || !encoder_ || !decoder_) return std::nullopt;

    // Encoder input is the begin id, one id per character (unknown characters get unkTokenId_),
    // then the end id. With ids c=5, a=3, t=9, "cat" gives [bos, 5, 3, 9, eos], and an empty word
    // gives [bos, eos].
    std::vector<std::int32_t> inputIds{static_cast<std::int32_t>(bosTokenId_)};
    const auto scalars = g2ptext::decode(word);
    const auto bounds = g2ptext::characterBoundaries(scalars);
    for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
        const auto character = g2ptext::encode(std::u32string_view(scalars).substr(bounds[k], bounds[k + 1] - bounds[k]));
        const auto found = graphemeToId_->find(character);
        inputIds.push_back(static_cast<std::int32_t>(found != graphemeToId_->end() ? found->second : unkTokenId_));
    }
    inputIds.push_back(static_cast<std::int32_t>(eosTokenId_));

    const platform::MLDictionaryFeatureProvider encoderInput({{"input_ids", g2pdecoding::int32Row(inputIds)}});
    std::shared_ptr<platform::MLMultiArray> hidden;
    // Any exception from the encoder, a missing output or a non-array output all end as
    // encoderPredictionFailed.
    try {
        const auto out = encoder_->prediction(encoderInput);
        if (const auto value = out->featureValue("encoder_hidden_states")) hidden = value->multiArrayValue();
    } catch (...) {
    }
    if (!hidden) throw Error::encoderPredictionFailed();

    std::vector<std::int32_t> decoderIds{static_cast<std::int32_t>(bosTokenId_)};
    // Greedy decoding starts from the begin id and runs at most maxDecodeSteps steps. Each step
    // feeds back the whole sequence, so the inputs grow by one row each time.
    for (int step = 0; step < maxDecodeSteps; ++step) {
        const auto n = static_cast<std::int64_t>(decoderIds.size());
        std::vector<std::int32_t> positions(decoderIds.size());
        // Positions are offset by 2: a sequence of 3 ids gets [2, 3, 4].
        for (std::size_t k = 0; k < positions.size(); ++k) positions[k] = static_cast<std::int32_t>(k + 2);
        auto mask = platform::MLMultiArray::make({1, n, n}, platform::MLMultiArrayDataType::float32);
        auto* m = mask->data<float>();
        // Causal mask: row r gets 0 for columns 0..r and −10000 for later columns. For n = 2 it is
        // [[0, −10000], [0, 0]].
        for (std::int64_t row = 0; row < n; ++row) {
            for (std::int64_t column = 0; column < n; ++column) m[row * n + column] = column <= row ? 0.0f : -10000.0f;
        }
        const platform::MLDictionaryFeatureProvider decoderInput({{"decoder_input_ids", g2pdecoding::int32Row(decoderIds)},
                                                                  {"encoder_hidden_states", hidden},
                                                                  {"position_ids", g2pdecoding::int32Row(positions)},
                                                                  {"causal_mask", mask}});
        std::optional<std::int64_t> next;
        try {
            const auto out = decoder_->prediction(decoderInput);
            const auto logits = out->featureValue("logits");
            // greedyNext reads row n − 1, the newest position. A decoder exception or a missing
            // logits array leaves `next` empty.
            if (logits && logits->multiArrayValue()) next = g2pdecoding::greedyNext(*logits->multiArrayValue(), n);
        } catch (...) {
        }
        if (!next) throw Error::decoderPredictionFailed();
        // The end id stops the loop and is not appended. When the steps run out, the sequence ends
        // without it.
        if (*next == eosTokenId_) break;
        decoderIds.push_back(static_cast<std::int32_t>(*next));
    }

    std::vector<std::string> tokens;
    for (const std::int32_t id : decoderIds) {
        // Drops id 0 and the special ids, then any id with no phoneme entry. A word that yields no
        // phonemes returns nothing.
        if (id == 0 || id == bosTokenId_ || id == eosTokenId_ || id == unkTokenId_) continue;
        if (const auto found = idToPhoneme_->find(id); found != idToPhoneme_->end()) tokens.push_back(found->second);
    }
    if (tokens.empty()) return std::nullopt;
    return tokens;
}

}  // namespace murmel
