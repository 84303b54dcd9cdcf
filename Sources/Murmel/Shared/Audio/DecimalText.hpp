#pragma once
// Numbers in log lines: a double in its shortest round-tripping decimal form, with ".0" kept on whole
// numbers ("16000.0", "0.36281179138321995").
#include <string>

namespace murmel {

std::string shortestDecimal(double value);
// A single-precision value in the shortest form that reads back to the same float ("0.84", "2.0").
std::string shortestFloatDecimal(float value);

}  // namespace murmel
