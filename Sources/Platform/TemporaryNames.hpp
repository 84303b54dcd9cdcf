#pragma once
// Names for the temporary and set-aside copies kept beside a file or folder while it is replaced.
#include <string>

namespace platform {

// "<process id>-<n>", with n never given out twice in this process: two writers of the same target,
// whether threads of this process or other processes, never share a temporary name.
std::string uniqueFileSuffix();

}  // namespace platform
