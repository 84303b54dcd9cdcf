/*
 * Converts a timed word to and from JSON, and derives a result's joined text, speaker turns and
 * real-time factor from its word list. fromJSON checks each key's presence and type in turn. It
 * throws a separate JSONDecodingError for text that does not parse, for a value that is not an
 * object, for a missing key and for a wrongly typed value. turns groups consecutive words that
 * have the same speaker.
 */
#include "Murmel/ASR/NemotronTranscribeLite/NemotronTranscribeLiteConfig.hpp"

#include "Murmel/Shared/JSONDecodingError.hpp"
#include "Platform/JSONText.hpp"

#include <nlohmann/json.hpp>

namespace murmel {

namespace {

// Words are joined with single spaces and no space at either end; no words give an empty string.
std::string joinedWordTexts(const std::vector<NemotronTranscribeLiteWord>& words) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) text += (i ? " " : "") + words[i].text;
    return text;
}

}  // namespace

std::string NemotronTranscribeLiteWord::toJSON() const {
    nlohmann::json json = {{"text", text}, {"start", start}};
    // The key is left out when the speaker is empty, so fromJSON reads the word back with no
    // speaker.
    if (speaker) json["speaker"] = *speaker;
    return platform::dumpJSON(json);
}

NemotronTranscribeLiteWord NemotronTranscribeLiteWord::fromJSON(std::string_view text) {
    const auto json = platform::parseJSONOrDiscarded(text);
    // A parse failure comes back as a discarded value, not as an exception.
    if (json.is_discarded()) throw JSONDecodingError::dataCorrupted("the word is not JSON");
    if (!json.is_object()) throw JSONDecodingError::typeMismatch("", "an object");
    NemotronTranscribeLiteWord word;
    const auto textValue = json.find("text");
    if (textValue == json.end()) throw JSONDecodingError::keyNotFound("text");
    if (!textValue->is_string()) throw JSONDecodingError::typeMismatch("text", "a string");
    word.text = textValue->get<std::string>();
    const auto startValue = json.find("start");
    if (startValue == json.end()) throw JSONDecodingError::keyNotFound("start");
    if (!startValue->is_number()) throw JSONDecodingError::typeMismatch("start", "a number");
    // An integer start such as 3 is accepted as a number and read as 3.0.
    word.start = startValue->get<double>();
    const auto speakerValue = json.find("speaker");
    // A null speaker is treated like a missing one.
    if (speakerValue != json.end() && !speakerValue->is_null()) {
        // A fractional value such as 2.5 is rejected.
        if (!speakerValue->is_number_integer()) throw JSONDecodingError::typeMismatch("speaker", "an integer");
        word.speaker = speakerValue->get<int>();
    }
    return word;
}

std::string NemotronTranscribeLiteResult::Turn::text() const { return joinedWordTexts(words); }

std::string NemotronTranscribeLiteResult::text() const { return joinedWordTexts(words); }

std::vector<NemotronTranscribeLiteResult::Turn> NemotronTranscribeLiteResult::turns() const {
    std::vector<Turn> turns;
    std::vector<NemotronTranscribeLiteWord> current;
    // The braced list is evaluated left to right, so front() is read before current is moved from.
    // The clear() afterwards leaves the moved-from vector empty for the next run.
    const auto close = [&] {
        if (current.empty()) return;
        turns.push_back({current.front().speaker, current.front().start, std::move(current)});
        current.clear();
    };
    for (const auto& word : words) {
        // Speakers 0, 0, 1, 0 give three turns. Words with no speaker compare equal to each other
        // and form runs of their own.
        if (!current.empty() && word.speaker != current.front().speaker) close();
        current.push_back(word);
    }
    // Closes the last run. No words give no turns.
    close();
    return turns;
}

// For example, 60 s of audio processed in 2 s gives 30.
double NemotronTranscribeLiteResult::rtfx() const { return timings.totalSeconds > 0 ? durationSeconds / timings.totalSeconds : 0.0; }

}  // namespace murmel
