#pragma once
// One decoded token of the long-audio path, as windows, merging, duplicate collapse and seam-gap repair
// pass it along.
namespace murmel {

struct TimedToken {
    int token = 0;            // vocabulary id
    int timestamp = 0;        // global encoder frame (0.08 s) of emission
    float confidence = 0;     // 0...1
    int duration = 0;         // frames
    bool operator==(const TimedToken&) const = default;
};

}  // namespace murmel
