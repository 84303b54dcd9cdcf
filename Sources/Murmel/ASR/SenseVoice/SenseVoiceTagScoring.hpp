#pragma once
// Probabilities for the language, emotion and audio-event tags of a SenseVoice transcription: frame 0 of
// the encoder's output carries the language, frame 1 the emotion, frame 2 the event. Each frame's logits
// are turned into a softmax over that frame's candidate tags only (their ids read from the vocabulary).
#include "Murmel/ASR/TokenVocabulary.hpp"

#include <array>
#include <string>
#include <vector>

namespace murmel {

struct SenseVoiceTagScore {
    std::string tag;          // the name without "<|" and "|>", e.g. "HAPPY"
    float probability = 0.0f;  // 0 … 1
    bool operator==(const SenseVoiceTagScore&) const = default;
};

struct SenseVoiceTagScores {
    std::vector<SenseVoiceTagScore> language;  // each by descending probability, summing to 1 unless empty
    std::vector<SenseVoiceTagScore> emotion;
    std::vector<SenseVoiceTagScore> event;
    static const SenseVoiceTagScores empty;
    bool operator==(const SenseVoiceTagScores&) const = default;
};

struct SenseVoiceTagScoring {
    SenseVoiceTagScoring() = delete;

    static const std::array<const char*, 9> emotionTags;
    static const std::array<const char*, 11> eventTags;

    struct Candidate {
        int id = 0;
        std::string tag;
        bool operator==(const Candidate&) const = default;
    };

    struct Candidates {
        // From the vocabulary's tag pieces ("<|name|>", at least five characters): languages are the
        // all-lower-case names without "itn", by ascending id; emotions and events in the order of the
        // name lists, those the vocabulary lacks left out. A name held by several ids keeps the lowest.
        explicit Candidates(const TokenVocabulary& vocabulary);
        Candidates() = default;

        std::vector<Candidate> language;
        std::vector<Candidate> emotion;
        std::vector<Candidate> event;
    };

    // The softmax of `row` over the candidates whose id lies in the row and whose logit is finite, by
    // descending probability (stable); empty when none is left or the sum is not positive.
    static std::vector<SenseVoiceTagScore> score(const std::vector<float>& row, const std::vector<Candidate>& candidates);
    // Rows 0, 1, 2 against language, emotion, event; `empty` with fewer than three rows.
    static SenseVoiceTagScores scores(const std::vector<std::vector<float>>& rows, const Candidates& candidates);
    // The scores of a recording decoded in several pieces: per list, each candidate's probability
    // averaged over the pieces whose list is not empty, weighted by `weights` (the pieces' lengths; the
    // same count as `pieces`, each positive), by descending probability, equal ones in candidate order.
    static SenseVoiceTagScores combined(const std::vector<SenseVoiceTagScores>& pieces, const std::vector<double>& weights,
                                        const Candidates& candidates);
};

}  // namespace murmel
