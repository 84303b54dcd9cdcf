#include "Platform/ML/Float16.hpp"

#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace platform {

std::uint16_t Float16::fromFloat(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const std::uint32_t sign = (bits >> 16) & 0x8000u;
    const std::uint32_t magnitude = bits & 0x7fffffffu;

    if (magnitude >= 0x7f800000u) {  // infinity or NaN
        if (magnitude == 0x7f800000u) return static_cast<std::uint16_t>(sign | 0x7c00u);
        // Keep the top of the payload and make sure the result stays a (quiet) NaN.
        return static_cast<std::uint16_t>(sign | 0x7e00u | ((magnitude >> 13) & 0x3ffu));
    }
    // 65520 and above round to infinity (65504 is the largest finite half).
    if (magnitude >= 0x477ff000u) return static_cast<std::uint16_t>(sign | 0x7c00u);

    if (magnitude < 0x38800000u) {  // below 2^-14: a subnormal half or zero
        // 2^-25 and less round to zero (2^-25 itself is the tie, and zero is even).
        if (magnitude <= 0x33000000u) return static_cast<std::uint16_t>(sign);
        const std::uint32_t exponent = magnitude >> 23;
        const std::uint32_t mantissa = (magnitude & 0x7fffffu) | 0x800000u;
        const std::uint32_t shift = 126u - exponent;  // into units of 2^-24
        std::uint32_t half = mantissa >> shift;
        const std::uint32_t remainder = mantissa & ((1u << shift) - 1u);
        const std::uint32_t halfway = 1u << (shift - 1u);
        if (remainder > halfway || (remainder == halfway && (half & 1u))) ++half;
        return static_cast<std::uint16_t>(sign | half);
    }

    // A normal half: rebias the exponent (127 - 15) and round away the 13 low mantissa bits. A carry out
    // of the mantissa correctly bumps the exponent.
    std::uint32_t half = (magnitude - 0x38000000u) >> 13;
    const std::uint32_t remainder = magnitude & 0x1fffu;
    if (remainder > 0x1000u || (remainder == 0x1000u && (half & 1u))) ++half;
    return static_cast<std::uint16_t>(sign | half);
}

float Float16::toFloat(std::uint16_t half) {
    const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000u) << 16;
    std::uint32_t exponent = (half >> 10) & 0x1fu;
    std::uint32_t mantissa = half & 0x3ffu;
    std::uint32_t bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else {  // subnormal: normalise it, every half subnormal is a normal float
            exponent = 113;
            while ((mantissa & 0x400u) == 0) {
                mantissa <<= 1;
                --exponent;
            }
            mantissa &= 0x3ffu;
            bits = sign | (exponent << 23) | (mantissa << 13);
        }
    } else if (exponent == 31) {
        bits = sign | 0x7f800000u | (mantissa << 13);
    } else {
        bits = sign | ((exponent + 112u) << 23) | (mantissa << 13);
    }
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

#if defined(__x86_64__)
namespace {

// The processor's own conversion instructions, eight values at a time. They round to nearest even and
// keep NaN payloads exactly as fromFloat does; widening differs from toFloat only for signalling NaN
// halves (the instruction quiets them), which toFloatsF16C leaves to the scalar code.
bool hasF16C() {
    // The F16C bit is read from CPUID itself: only GCC's __builtin_cpu_supports knows the name "f16c".
    static const bool available = [] {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        return __builtin_cpu_supports("avx") && __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_F16C) != 0;
    }();
    return available;
}

__attribute__((target("avx,f16c"))) std::size_t fromFloatsF16C(const float* source, std::uint16_t* destination,
                                                               std::size_t count) {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256 values = _mm256_loadu_ps(source + i);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), _mm256_cvtps_ph(values, _MM_FROUND_TO_NEAREST_INT));
    }
    return i;
}

__attribute__((target("avx,f16c"))) std::size_t toFloatsF16C(const std::uint16_t* source, float* destination,
                                                             std::size_t count) {
    std::size_t i = 0;
    // A signalling NaN (all exponent bits, the quiet bit clear, some other mantissa bit set) would come out
    // quieted from the instruction; blocks holding one take the scalar path, which keeps its bits. The test
    // is made on all eight halves at once: a per-half test cost as much as the conversion itself.
    const __m128i exponentAndQuiet = _mm_set1_epi16(0x7e00);
    const __m128i signallingExponent = _mm_set1_epi16(0x7c00);
    const __m128i payload = _mm_set1_epi16(0x01ff);
    const __m128i zero = _mm_setzero_si128();
    for (; i + 8 <= count; i += 8) {
        const __m128i halves = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        const __m128i nanWithoutQuietBit = _mm_cmpeq_epi16(_mm_and_si128(halves, exponentAndQuiet), signallingExponent);
        const __m128i emptyPayload = _mm_cmpeq_epi16(_mm_and_si128(halves, payload), zero);
        if (_mm_movemask_epi8(_mm_andnot_si128(emptyPayload, nanWithoutQuietBit)) != 0) {
            for (std::size_t k = 0; k < 8; ++k) destination[i + k] = Float16::toFloat(source[i + k]);
            continue;
        }
        _mm256_storeu_ps(destination + i, _mm256_cvtph_ps(halves));
    }
    return i;
}

}  // namespace
#endif

void Float16::fromFloats(const float* source, std::uint16_t* destination, std::size_t count) {
    std::size_t i = 0;
#if defined(__x86_64__)
    if (hasF16C()) i = fromFloatsF16C(source, destination, count);
#endif
    for (; i < count; ++i) destination[i] = fromFloat(source[i]);
}

void Float16::toFloats(const std::uint16_t* source, float* destination, std::size_t count) {
    std::size_t i = 0;
#if defined(__x86_64__)
    if (hasF16C()) i = toFloatsF16C(source, destination, count);
#endif
    for (; i < count; ++i) destination[i] = toFloat(source[i]);
}

}  // namespace platform
