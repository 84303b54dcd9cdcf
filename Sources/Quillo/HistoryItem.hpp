#pragma once
// One dictation of the history: its cleaned text, when it was made and, when audio was kept, its recording.
#include "Quillo/Date.hpp"
#include "QuilloCore/Uuid.hpp"

#include <functional>
#include <optional>
#include <string>

namespace quillo {

struct HistoryItem {
    Uuid id;                               // identity in lists
    Date date;                             // when the item was made
    std::string text;                      // the cleaned text (UTF-8)
    std::optional<std::string> audioFile;  // the recording's file name in the recordings folder
    std::optional<double> duration;        // the dictated audio's length in seconds (samples ÷ 16000)

    friend bool operator==(const HistoryItem&, const HistoryItem&) = default;
};

}  // namespace quillo

template <>
struct std::hash<quillo::HistoryItem> {
    std::size_t operator()(const quillo::HistoryItem& item) const noexcept {
        std::size_t h = std::hash<quillo::Uuid>{}(item.id);
        h = h * 31 + std::hash<double>{}(item.date.secondsSinceReferenceDate);
        h = h * 31 + std::hash<std::string>{}(item.text);
        h = h * 31 + std::hash<std::optional<std::string>>{}(item.audioFile);
        return h * 31 + std::hash<std::optional<double>>{}(item.duration);
    }
};
