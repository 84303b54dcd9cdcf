#include "Platform/Text/Normalizers.hpp"

#include <unicode/normalizer2.h>

namespace platform::unicode {
namespace {

struct Normalizers {
    const icu::Normalizer2* nfc = nullptr;
    const icu::Normalizer2* nfd = nullptr;
    const icu::Normalizer2* nfkc = nullptr;
    const icu::Normalizer2* nfkd = nullptr;
};

const icu::Normalizer2* found(const icu::Normalizer2* instance, UErrorCode status) {
    return U_SUCCESS(status) ? instance : nullptr;
}

// All four at once: the composed and decomposed forms share their tables, so one lookup of each pair under
// one guard leaves no table set up outside it.
const Normalizers& normalizers() {
    static const Normalizers all = [] {
        Normalizers n;
        UErrorCode status = U_ZERO_ERROR;
        n.nfc = found(icu::Normalizer2::getNFCInstance(status), status);
        status = U_ZERO_ERROR;
        n.nfd = found(icu::Normalizer2::getNFDInstance(status), status);
        status = U_ZERO_ERROR;
        n.nfkc = found(icu::Normalizer2::getNFKCInstance(status), status);
        status = U_ZERO_ERROR;
        n.nfkd = found(icu::Normalizer2::getNFKDInstance(status), status);
        return n;
    }();
    return all;
}

}  // namespace

const icu::Normalizer2* nfcNormalizer() { return normalizers().nfc; }
const icu::Normalizer2* nfdNormalizer() { return normalizers().nfd; }
const icu::Normalizer2* nfkcNormalizer() { return normalizers().nfkc; }
const icu::Normalizer2* nfkdNormalizer() { return normalizers().nfkd; }

}  // namespace platform::unicode
