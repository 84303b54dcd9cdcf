#pragma once
// The grammar members carried in the library's read-only data (generated at build time).
#include <cstddef>

namespace tp::fst {

struct EmbeddedMember {
    const char* name;  // the file name in the member's gzip header, such as "en_classify.fst"
    const unsigned char* data;
    size_t size;
};

extern const EmbeddedMember kEmbeddedMembers[];
extern const size_t kEmbeddedMemberCount;

}  // namespace tp::fst
