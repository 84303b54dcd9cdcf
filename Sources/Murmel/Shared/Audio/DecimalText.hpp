#pragma once
// Numbers in log lines and messages, written the same whatever the process locale says (a program that
// sets the user's locale, as a Qt program does, would otherwise get "2,00" from printf and streams): a
// double in its shortest round-tripping decimal form, with ".0" kept on whole numbers ("16000.0",
// "0.36281179138321995"), or with a fixed number of decimals ("2.00").
#include <string>

namespace murmel {

std::string shortestDecimal(double value);
// A single-precision value in the shortest form that reads back to the same float ("0.84", "2.0").
std::string shortestFloatDecimal(float value);
// `value` rounded to `decimals` digits after the point ("24.8" for 24.81 with 1), "nan", "inf" or "-inf".
std::string fixedDecimal(double value, int decimals);

}  // namespace murmel
