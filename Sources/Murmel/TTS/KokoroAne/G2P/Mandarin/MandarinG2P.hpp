#pragma once
// Mandarin text to the phoneme string of the Kokoro Mandarin voices: numbers written out, punctuation
// normalised, the text segmented (custom lexicon, then phrase dictionary, then the jieba HMM for the runs
// in between), polyphones optionally decided by g2pW, then erhua, tone sandhi and the bopomofo map per
// stretch between punctuation. Text it cannot read passes through in place.
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinCustomLexicon.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinJiebaHmm.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinDict.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinNormalizer.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmel {

class MandarinG2pwModel;

class MandarinG2P {
public:
    // One piece of the segmented sentence.
    struct Segment {
        enum class Kind { pinyin, syllables, punctuation, literal, disambiguated };
        Kind kind = Kind::literal;
        std::vector<std::string> readings;                         // pinyin: one reading per character of `text`
        std::vector<MandarinPinyinNormalizer::Syllable> syllables;  // syllables; disambiguated: one syllable
        // pinyin: the word; punctuation, literal: the text; disambiguated: the character; syllables: the
        // characters they were read from, one per syllable, or empty when that is not known.
        std::string text;
        bool operator==(const Segment&) const = default;
    };
    struct PolyphoneTarget {
        std::ptrdiff_t segmentIdx = 0;  // the one-character pinyin segment holding the dictionary pick
        std::ptrdiff_t charPos = 0;     // the character's index in the sentence
        bool operator==(const PolyphoneTarget&) const = default;
    };
    struct SegmentResult {
        std::vector<Segment> segments;
        std::vector<PolyphoneTarget> targets;
    };

    MandarinG2P(MandarinPinyinDict dict, std::optional<MandarinJiebaHmm> jiebaHmm,
                std::shared_ptr<const MandarinG2pwModel> g2pw);
    // A dictionary-only pipeline: no segmenter, no g2pW.
    MandarinG2P(MandarinPinyinDict dict, MandarinCustomLexicon customLexicon);
    // A copy takes the tables and the lexicon in force at the time; later replacements reach only the one
    // they are made on.
    MandarinG2P(const MandarinG2P& other);
    MandarinG2P& operator=(const MandarinG2P& other);

    // The phoneme string of `text`. Throws KokoroAneError (inputProcessingFailed) with "(empty input)"
    // when nothing but whitespace remains, and with "Mandarin G2P produced no phonemes for input '…'"
    // when the output is empty. A g2pW failure only logs a warning and keeps the dictionary readings.
    std::string phonemize(std::string_view text) const;
    // True when a scalar of `text` is a CJK ideograph (the unified blocks, their extensions, the
    // compatibility block) or 〇.
    static bool looksLikeHanzi(std::string_view text);

    // Full-width punctuation to ASCII, 「」『』 to curly quotes, whitespace runs to one space, trimmed.
    static std::string normalizeText(std::string_view text);
    // The segments and polyphone targets of a normalised sentence's characters.
    SegmentResult segment(const std::vector<std::string>& chars) const;

    // The lexicon in force. Replacing it is safe while other threads phonemise: a call already running
    // finishes with the lexicon it started with.
    MandarinCustomLexicon customLexicon() const;
    void setCustomLexicon(MandarinCustomLexicon lexicon);
    const MandarinPinyinDict& dict() const noexcept { return dict_; }
    const std::optional<MandarinJiebaHmm>& jiebaHmm() const noexcept { return jiebaHmm_; }
    const std::shared_ptr<const MandarinG2pwModel>& g2pw() const noexcept { return g2pw_; }

private:
    std::shared_ptr<const MandarinCustomLexicon> lexiconInForce() const;
    static void emitLexiconHit(const std::vector<MandarinCustomLexicon::Token>& tokens, const std::string& key,
                               std::vector<Segment>& segments);

    MandarinPinyinDict dict_;
    std::optional<MandarinJiebaHmm> jiebaHmm_;
    std::shared_ptr<const MandarinG2pwModel> g2pw_;
    mutable std::mutex customLexiconMutex_;  // guards the pointer, not the lexicon it points to
    std::shared_ptr<const MandarinCustomLexicon> customLexicon_;
};

}  // namespace murmel
