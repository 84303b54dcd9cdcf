#pragma once

// ICU's four Unicode normalisers, each looked up once for every thread. nullptr where the library's data is
// unavailable. Call these rather than icu::Normalizer2::get...Instance(): the library sets its tables up on
// the first lookup behind a guard of its own, and the thread checker cannot see that guard inside the
// uninstrumented library, so a thread that read the tables another thread set up was reported as a race.
// One static of ours for all four gives every lookup a guard the checker sees.
#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class Normalizer2;
U_NAMESPACE_END

namespace platform::unicode {

const icu::Normalizer2* nfcNormalizer();
const icu::Normalizer2* nfdNormalizer();
const icu::Normalizer2* nfkcNormalizer();
const icu::Normalizer2* nfkdNormalizer();

}  // namespace platform::unicode
