/*
 * Turns one word into phoneme characters with a byte-level encoder–decoder. phonemize puts the
 * language prefix before the word and shifts each UTF-8 byte into a token id. It runs the encoder
 * once, then calls the decoder again and again, feeding back its growing output until the end
 * token or the step limit. The generated ids are shifted back to bytes, checked as UTF-8 and split
 * into characters. Both models are loaded lazily under mutex_, which also serialises every
 * phonemize call on an instance, and shared() hands out instances through a process-wide registry.
 */
#include "Murmel/TTS/G2P/MultilingualG2PModel.hpp"

#include "Murmel/ModelNames.hpp"
#include "Murmel/TTS/G2P/G2PDecoding.hpp"
#include "Murmel/TTS/KokoroAne/G2P/G2PText.hpp"
#include "Platform/Environment.hpp"
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/PrintableError.hpp"
#include "Platform/Text/UTF8.hpp"

namespace murmel {

namespace {

// A function-local static, so the registry is built on first use and every shared() call goes
// through the same one.
g2pdecoding::Registry<MultilingualG2PModel>& multilingualG2PRegistry() {
    static g2pdecoding::Registry<MultilingualG2PModel> instance;
    return instance;
}

}  // namespace

std::string_view charsiuCode(MultilingualG2PLanguage language) {
    switch (language) {
        case MultilingualG2PLanguage::americanEnglish: return "eng-us";
        case MultilingualG2PLanguage::britishEnglish: return "eng-uk";
        case MultilingualG2PLanguage::spanish: return "spa";
        case MultilingualG2PLanguage::french: return "fra";
        case MultilingualG2PLanguage::hindi: return "hin";
        case MultilingualG2PLanguage::italian: return "ita";
        case MultilingualG2PLanguage::japanese: return "jpn";
        case MultilingualG2PLanguage::brazilianPortuguese: return "por-bz";
        case MultilingualG2PLanguage::mandarinChinese: return "cmn";
    }
    // Reached only for a value outside the nine enumerators, which falls back to the American
    // English code.
    return "eng-us";
}

// French, for example, gives "<fra>: ", which phonemize puts directly before the word.
std::string prefix(MultilingualG2PLanguage language) { return "<" + std::string(charsiuCode(language)) + ">: "; }

std::optional<MultilingualG2PLanguage> multilingualG2PLanguageFromRawValue(std::string_view value) {
    for (const auto language : allMultilingualG2PLanguages) {
        if (charsiuCode(language) == value) return language;
    }
    return std::nullopt;
}

std::optional<MultilingualG2PLanguage> multilingualG2PLanguageFromKokoroVoice(std::string_view voice) {
    if (voice.size() < 2) return std::nullopt;
    static constexpr std::pair<char, MultilingualG2PLanguage> languages[] = {
        {'a', MultilingualG2PLanguage::americanEnglish}, {'b', MultilingualG2PLanguage::britishEnglish},
        {'e', MultilingualG2PLanguage::spanish},         {'f', MultilingualG2PLanguage::french},
        {'h', MultilingualG2PLanguage::hindi},           {'i', MultilingualG2PLanguage::italian},
        {'j', MultilingualG2PLanguage::japanese},        {'p', MultilingualG2PLanguage::brazilianPortuguese},
        {'z', MultilingualG2PLanguage::mandarinChinese}};
    // The second character must be 'f' or 'm' before the first is looked up, so "bm" gives British
    // English while "bx" or "qf" give nothing.
    if (voice[1] != 'f' && voice[1] != 'm') return std::nullopt;
    for (const auto& [letter, language] : languages) {
        if (voice[0] == letter) return language;
    }
    return std::nullopt;
}

MultilingualG2PError::MultilingualG2PError(Code code, std::string detail, const std::string& description)
    : platform::RuntimeError(description), code_(code), detail_(std::move(detail)) {}

MultilingualG2PError MultilingualG2PError::modelLoadFailed(std::string detail) {
    const std::string description = "Failed to load multilingual G2P CoreML model: " + detail;
    return {Code::modelLoadFailed, std::move(detail), description};
}
MultilingualG2PError MultilingualG2PError::encoderPredictionFailed() {
    return {Code::encoderPredictionFailed, "", "Multilingual G2P encoder prediction failed."};
}
MultilingualG2PError MultilingualG2PError::decoderPredictionFailed() {
    return {Code::decoderPredictionFailed, "", "Multilingual G2P decoder prediction failed."};
}

MultilingualG2PModel::MultilingualG2PModel(std::optional<std::filesystem::path> directory)
    : modelsDirectory_(std::move(directory)), logger_("com.murmel.tts", "MultilingualG2PModel") {}

std::shared_ptr<MultilingualG2PModel> MultilingualG2PModel::shared(const std::optional<std::filesystem::path>& directory) {
    return multilingualG2PRegistry().instance(g2pdecoding::registryKey(directory),
                               [&directory] { return std::make_shared<MultilingualG2PModel>(directory); });
}

std::shared_ptr<MultilingualG2PModel> MultilingualG2PModel::shared() { return shared(std::nullopt); }

std::filesystem::path MultilingualG2PModel::kokoroDirectory() const { return g2pdecoding::kokoroDirectory(modelsDirectory_); }

bool MultilingualG2PModel::isLoaded() const {
    std::lock_guard lock(mutex_);
    return encoder_ && decoder_;
}

void MultilingualG2PModel::ensureModelsAvailable() {
    std::lock_guard lock(mutex_);
    loadIfNeededLocked();
}

// The caller must hold mutex_. Both bundles are checked for existence before either is loaded, so
// a missing file is reported by name. An error from exists is absorbed into `error` and reads as
// not found. If the decoder load throws after the encoder has loaded, encoder_ stays set, and the
// next call loads both again because the early return needs both.
void MultilingualG2PModel::loadIfNeededLocked() {
    if (encoder_ && decoder_) return;
    const auto dir = kokoroDirectory();
    std::error_code error;
    for (const char* bundle : {ModelNames::MultilingualG2P::encoderFile, ModelNames::MultilingualG2P::decoderFile}) {
        if (!std::filesystem::exists(dir / bundle, error)) {
            throw MultilingualG2PError::modelLoadFailed(std::string(bundle) + " not found at " + (dir / bundle).string());
        }
    }
    encoder_ = g2pdecoding::loadCPUOnly(dir / ModelNames::MultilingualG2P::encoderFile);
    decoder_ = g2pdecoding::loadCPUOnly(dir / ModelNames::MultilingualG2P::decoderFile);
    logger_.info("Loaded multilingual G2P CoreML models from " + dir.string());
}

std::optional<std::vector<std::string>> MultilingualG2PModel::phonemize(const std::string& word,
                                                                        MultilingualG2PLanguage language) {
    // The lock covers loading and the whole decode, so concurrent calls on one instance run one
    // after another.
    std::lock_guard lock(mutex_);
    try {
        loadIfNeededLocked();
    } catch (...) {
        // Only when CI is set does a load failure become nothing; otherwise the original exception
        // is rethrown unchanged.
        if (platform::Environment::get("CI")) {
            logger_.warning("Multilingual G2P unavailable in CI, returning nil for word: " + word);
            return std::nullopt;
        }
        throw;
    }
    if (!encoder_ || !decoder_) return std::nullopt;

    // Each byte of prefix plus word becomes byte + byteOffset_ (3), so '<' (60) becomes 63 and 'a'
    // (97) becomes 100. A non-ASCII letter becomes several ids, one per UTF-8 byte. The attention
    // mask is all ones, with the same length.
    const std::string input = prefix(language) + word;
    std::vector<std::int32_t> ids;
    ids.reserve(input.size());
    for (const char byte : input) ids.push_back(static_cast<std::int32_t>(static_cast<unsigned char>(byte)) + byteOffset_);
    const auto inputIds = g2pdecoding::int32Row(ids);
    const auto attentionMask = g2pdecoding::int32Row(std::vector<std::int32_t>(ids.size(), 1));

    std::shared_ptr<platform::MLMultiArray> hidden;
    try {
        // An exception from the run and a missing last_hidden_state output both end as
        // encoderPredictionFailed, whose detail is empty.
        const auto out = encoder_->prediction(
            platform::MLDictionaryFeatureProvider({{"input_ids", inputIds}, {"attention_mask", attentionMask}}));
        if (const auto value = out->featureValue("last_hidden_state")) hidden = value->multiArrayValue();
    } catch (...) {
    }
    if (!hidden) throw MultilingualG2PError::encoderPredictionFailed();

    std::vector<std::int32_t> generated;
    // Decoding starts from padTokenId_ (0) alone, and each step appends the chosen id, so the
    // decoder always sees the whole output so far; greedyNext is given its current length n.
    std::vector<std::int32_t> decoderInput{padTokenId_};
    for (std::int64_t step = 0; step < maxDecodeSteps_; ++step) {
        const auto n = static_cast<std::int64_t>(decoderInput.size());
        std::optional<std::int64_t> best;
        try {
            const auto out = decoder_->prediction(platform::MLDictionaryFeatureProvider(
                {{"decoder_input_ids", g2pdecoding::int32Row(decoderInput)},
                 {"encoder_hidden_states", hidden},
                 {"encoder_attention_mask", attentionMask}}));
            const auto logits = out->featureValue("logits");
            if (logits && logits->multiArrayValue()) best = g2pdecoding::greedyNext(*logits->multiArrayValue(), n);
        } catch (...) {
        }
        if (!best) throw MultilingualG2PError::decoderPredictionFailed();
        // The end token stops decoding and is not kept. Without it, decoding ends after
        // maxDecodeSteps_ (128) ids and whatever was generated is used.
        if (*best == eosTokenId_) break;
        generated.push_back(static_cast<std::int32_t>(*best));
        decoderInput.push_back(static_cast<std::int32_t>(*best));
    }

    std::string bytes;
    for (const std::int32_t id : generated) {
        // Only ids 3 to 258 map back to bytes (100 gives 'a'). Pad, end and any other id outside
        // that range are dropped.
        if (id >= byteOffset_ && id <= 255 + byteOffset_) bytes.push_back(static_cast<char>(id - byteOffset_));
    }
    // Empty output, or bytes that are not valid UTF-8 (such as a multibyte sequence cut short),
    // yield nothing rather than an error.
    if (bytes.empty() || !platform::utf8::isValid(bytes)) return std::nullopt;
    const auto scalars = g2ptext::decode(bytes);
    const auto bounds = g2ptext::characterBoundaries(scalars);
    std::vector<std::string> tokens;
    // bounds holds each character's start plus the final end, so n characters give n+1 entries and
    // the loop stops one short.
    for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
        const auto character = std::u32string_view(scalars).substr(bounds[k], bounds[k + 1] - bounds[k]);
        // Space separators and tab are left out.
        if (character.size() == 1 && platform::utf8::isHorizontalSpace(character[0])) continue;
        tokens.push_back(g2ptext::encode(character));
    }
    return tokens;
}

}  // namespace murmel
