/*
 * Builds the tag candidates (name and token id) from the vocabulary once, then scores logit rows
 * against them. scores sends rows 0, 1 and 2 to score with the language, emotion and event lists.
 * combined merges several pieces' scores for the same candidates into one length-weighted average
 * per list. Each result list is sorted by descending probability, with ties kept in candidate
 * order.
 */
#include "Murmel/ASR/SenseVoice/SenseVoiceTagScoring.hpp"

#include <algorithm>
#include <cmath>
#include <map>

namespace murmel {

// All three lists are empty. scores returns this when fewer than three rows are given.
const SenseVoiceTagScores SenseVoiceTagScores::empty{};

const std::array<const char*, 9> SenseVoiceTagScoring::emotionTags = {
    "HAPPY", "SAD", "ANGRY", "NEUTRAL", "FEARFUL", "DISGUSTED", "SURPRISED", "OTHER", "EMO_UNKNOWN"};
const std::array<const char*, 11> SenseVoiceTagScoring::eventTags = {
    "Speech", "BGM", "Laughter", "Applause", "Cry", "Sneeze", "Breath", "Cough", "Sing", "Speech_Noise", "Event_UNK"};

namespace {

// ASCII lower case: tag names are ASCII, and a name that is not stays unequal to it.
std::string lowerCasedTag(std::string text) {
    // Only A to Z change, so a name containing any other character keeps it.
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

SenseVoiceTagScoring::Candidates::Candidates(const TokenVocabulary& vocabulary) {
    std::map<std::string, int> ids;
    for (const auto& [id, piece] : vocabulary) {
        // A piece must begin with "<|" and end with "|>" and hold at least one character between
        // them. "<|a|>" passes, while "<||>" (four characters) is skipped.
        if (piece.size() < 5 || piece.rfind("<|", 0) != 0 || piece.compare(piece.size() - 2, 2, "|>") != 0) continue;
        // Drops two characters at each end: "<|HAPPY|>" gives "HAPPY".
        const std::string name = piece.substr(2, piece.size() - 4);
        const auto found = ids.find(name);
        // For a duplicate name the lowest id wins, whatever order the vocabulary is iterated in.
        if (found == ids.end() || id < found->second) ids[name] = id;
    }
    for (const auto& [name, id] : ids) {
        // Any all-lower-case name without "itn" counts as a language. "zh" and "nospeech" pass,
        // while "HAPPY", "Speech" and "withitn" do not.
        if (name == lowerCasedTag(name) && name.find("itn") == std::string::npos) language.push_back({id, name});
    }
    // The map yields names alphabetically, so languages are re-sorted by token id.
    std::sort(language.begin(), language.end(), [](const Candidate& a, const Candidate& b) { return a.id < b.id; });
    // Emotions and events follow the order of the fixed name lists. Names absent from the
    // vocabulary are left out.
    for (const char* name : emotionTags) {
        if (const auto found = ids.find(name); found != ids.end()) emotion.push_back({found->second, name});
    }
    for (const char* name : eventTags) {
        if (const auto found = ids.find(name); found != ids.end()) event.push_back({found->second, name});
    }
}

std::vector<SenseVoiceTagScore> SenseVoiceTagScoring::score(const std::vector<float>& row, const std::vector<Candidate>& candidates) {
    std::vector<const Candidate*> kept;
    for (const auto& candidate : candidates) {
        // Out-of-row ids and non-finite logits are dropped before the softmax, so one NaN or
        // infinity cannot spoil the sum.
        if (candidate.id < 0 || static_cast<std::size_t>(candidate.id) >= row.size()) continue;
        if (!std::isfinite(row[static_cast<std::size_t>(candidate.id)])) continue;
        kept.push_back(&candidate);
    }
    if (kept.empty()) return {};
    // Subtracting the largest logit keeps every exponent at most 1. For logits 2 and 1 this gives
    // 1 and 0.368, sum 1.368, so probabilities 0.731 and 0.269.
    float largest = row[static_cast<std::size_t>(kept.front()->id)];
    for (const auto* candidate : kept) largest = std::max(largest, row[static_cast<std::size_t>(candidate->id)]);
    std::vector<float> exponentials;
    float sum = 0.0f;
    for (const auto* candidate : kept) {
        exponentials.push_back(std::exp(row[static_cast<std::size_t>(candidate->id)] - largest));
        sum += exponentials.back();
    }
    if (!(sum > 0.0f)) return {};
    std::vector<SenseVoiceTagScore> result;
    for (std::size_t i = 0; i < kept.size(); ++i) result.push_back({kept[i]->tag, exponentials[i] / sum});
    // Stable, so equal probabilities stay in candidate order.
    std::stable_sort(result.begin(), result.end(),
                     [](const SenseVoiceTagScore& a, const SenseVoiceTagScore& b) { return a.probability > b.probability; });
    return result;
}

SenseVoiceTagScores SenseVoiceTagScoring::scores(const std::vector<std::vector<float>>& rows, const Candidates& candidates) {
    if (rows.size() < 3) return SenseVoiceTagScores::empty;
    return {score(rows[0], candidates.language), score(rows[1], candidates.emotion), score(rows[2], candidates.event)};
}

namespace {

std::vector<SenseVoiceTagScore> senseVoiceCombinedList(const std::vector<const std::vector<SenseVoiceTagScore>*>& lists,
                                                       const std::vector<double>& weights,
                                                       const std::vector<SenseVoiceTagScoring::Candidate>& candidates) {
    std::vector<double> sums(candidates.size(), 0.0);
    double total = 0.0;
    for (std::size_t piece = 0; piece < lists.size(); ++piece) {
        // A piece with an empty list adds neither weight nor sums. With weights 3 and 1 and HAPPY
        // at 0.8 and 0.4, the result is (2.4+0.4)/4 = 0.7; if the second piece's list is empty, it
        // is 0.8.
        if (lists[piece]->empty()) continue;
        total += weights[piece];
        for (const auto& scored : *lists[piece]) {
            for (std::size_t c = 0; c < candidates.size(); ++c) {
                // A scored tag matching no candidate adds nothing.
                if (candidates[c].tag == scored.tag) {
                    sums[c] += weights[piece] * scored.probability;
                    break;
                }
            }
        }
    }
    // The total is zero only when every piece's list is empty, giving an empty list.
    if (!(total > 0.0)) return {};
    std::vector<SenseVoiceTagScore> result;
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        bool scoredSomewhere = false;
        for (const auto* list : lists) {
            for (const auto& scored : *list) scoredSomewhere = scoredSomewhere || scored.tag == candidates[c].tag;
        }
        // A candidate never scored in any piece is left out rather than given probability 0.
        if (scoredSomewhere) result.push_back({candidates[c].tag, static_cast<float>(sums[c] / total)});
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const SenseVoiceTagScore& a, const SenseVoiceTagScore& b) { return a.probability > b.probability; });
    return result;
}

}  // namespace

SenseVoiceTagScores SenseVoiceTagScoring::combined(const std::vector<SenseVoiceTagScores>& pieces, const std::vector<double>& weights,
                                                   const Candidates& candidates) {
    // Holds pointers into `pieces`, which stays alive for the whole call.
    std::vector<const std::vector<SenseVoiceTagScore>*> language, emotion, event;
    for (const auto& piece : pieces) {
        language.push_back(&piece.language);
        emotion.push_back(&piece.emotion);
        event.push_back(&piece.event);
    }
    return {senseVoiceCombinedList(language, weights, candidates.language), senseVoiceCombinedList(emotion, weights, candidates.emotion),
            senseVoiceCombinedList(event, weights, candidates.event)};
}

}  // namespace murmel
