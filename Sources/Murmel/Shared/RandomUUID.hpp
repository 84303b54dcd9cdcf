#pragma once
// Fresh random identifiers in their usual text form.
#include <string>

namespace murmel {

// A random version-4 UUID as 36 characters: 8-4-4-4-12 upper-case hexadecimal digits and hyphens.
std::string randomUUIDString();

}  // namespace murmel
