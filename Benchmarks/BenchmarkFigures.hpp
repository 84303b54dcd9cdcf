#pragma once
// The figures of the plain benchmark programs (those without Google Benchmark's main) in a form that
// scripts/bench reads: when QUILLO_BENCH_FIGURES names a file, every figure is appended to it as one JSON
// line, {"name": NAME, "unit": UNIT, "samples": [...]}, with one sample per round (or run, or pass), so
// that the report takes the median and the spread itself. Without the variable nothing is written, and
// the programs print their own tables as before. A value that is not a finite number is written as null.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace benchfigures {

inline std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Appends NAME's samples (in UNIT) to the figures file, when there is one.
inline void record(const std::string& name, const std::string& unit, const std::vector<double>& samples) {
    const char* path = std::getenv("QUILLO_BENCH_FIGURES");
    if (path == nullptr || *path == '\0') return;
    std::string line = "{\"name\": " + quoted(name) + ", \"unit\": " + quoted(unit) + ", \"samples\": [";
    for (std::size_t i = 0; i < samples.size(); ++i) {
        char number[40] = "null";
        if (std::isfinite(samples[i])) std::snprintf(number, sizeof number, "%.17g", samples[i]);
        line += (i ? ", " : "") + std::string(number);
    }
    line += "]}\n";
    if (std::FILE* file = std::fopen(path, "a")) {
        std::fputs(line.c_str(), file);
        std::fclose(file);
    }
}

inline void record(const std::string& name, const std::string& unit, double value) {
    record(name, unit, std::vector<double>{value});
}

// Round by round, a[i] / b[i]: ratios of two engines timed in the same rounds.
inline std::vector<double> ratios(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> out;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) out.push_back(a[i] / b[i]);
    return out;
}

// Every value of `values` transformed, e.g. times into rates.
template <class Function>
std::vector<double> each(const std::vector<double>& values, Function function) {
    std::vector<double> out;
    out.reserve(values.size());
    for (const double value : values) out.push_back(function(value));
    return out;
}

}  // namespace benchfigures
