/*
 * Derived figures of the recogniser. Frame and sample counts come from the header's constants, and
 * the sentence-final pieces are matched against a vocabulary to find the ids that carry them.
 */
#include "Murmel/ASR/ASRConstants.hpp"

#include <cmath>

namespace murmel {

const std::set<std::string>& ASRConstants::sentenceFinalPunctuation() {
    static const std::set<std::string> pieces{".", "?", "!", "\u3002", "\uFF1F", "\uFF01"};
    return pieces;
}

int ASRConstants::calculateEncoderFrames(int samples) {
    // The division is done in double before rounding up, so 1281 samples give 1.0008, which
    // becomes 2 frames, and 1280 give exactly 1.
    return static_cast<int>(std::ceil(static_cast<double>(samples) / static_cast<double>(samplesPerEncoderFrame)));
}

// The product is truncated toward zero: 22050 Hz gives 6615, and 44100 Hz gives 13230.
int ASRConstants::minimumRequiredSamples(int sampleRate) {
    return static_cast<int>(static_cast<double>(sampleRate) * minimumAudioDurationSeconds);
}

std::unordered_set<int> ASRConstants::punctuationTokenIds(const TokenVocabulary& vocabulary) {
    std::unordered_set<int> ids;
    for (const auto& [id, piece] : vocabulary) {
        std::string_view text = piece;
        // Only one prefix is removed, so "▁▁." keeps a "▁" and is not counted as punctuation.
        if (text.starts_with(sentencePieceWordBoundary)) text.remove_prefix(sentencePieceWordBoundary.size());
        else if (text.starts_with(' ')) text.remove_prefix(1);
        if (sentenceFinalPunctuation().contains(std::string(text))) ids.insert(id);
    }
    return ids;
}

}  // namespace murmel
