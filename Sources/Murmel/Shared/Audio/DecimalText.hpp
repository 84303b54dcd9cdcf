#pragma once
// Numbers in log lines: a double in its shortest round-tripping decimal form, with ".0" kept on whole
// numbers ("16000.0", "0.36281179138321995").
#include <string>

namespace murmel {

std::string shortestDecimal(double value);

}  // namespace murmel
