#pragma once
// The result of one transcription of dictated audio.
#include <string>

namespace quillo {

struct TranscriptionOutput {
    std::string text;              // the recognised text, trimmed of white space and line breaks at both ends
    double audioSeconds = 0;       // length of the samples passed in, before any padding: count ÷ 16000
    double processingSeconds = 0;  // wall-clock seconds spent recognising, after padding

    friend bool operator==(const TranscriptionOutput&, const TranscriptionOutput&) = default;
};

}  // namespace quillo
