#pragma once
// The "[Profiling] " timing lines of the offline pipeline, written to standard error whatever the
// logging settings; a failed write is logged as a warning under `category` and otherwise ignored.
#include <string>

namespace murmel {

void emitProfileLog(const std::string& message, const std::string& category);

}  // namespace murmel
