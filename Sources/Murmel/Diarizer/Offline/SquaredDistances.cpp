/*
 * Computes squared Euclidean distances from one vector to many in two variants: the first works on
 * eight, then four, then single targets at once while keeping each distance's summation in plain
 * coordinate order, so its results equal a one-at-a-time loop; the second splits every sum into
 * eight lanes so it can be vectorised, at the cost of last-bit differences. Both functions are
 * built for several instruction-set levels and the widest one the processor supports is picked at
 * load time.
 */
#include "Murmel/Diarizer/Offline/SquaredDistances.hpp"

#include <cmath>

// Under the address and thread sanitizers the plain build alone: the loader picks among the builds
// before their runtimes are up.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUILLO_DISTANCE_CLONES
#else
// target_clones makes the compiler emit an x86-64-v4, an x86-64-v3 and a baseline build of each
// function and resolve among them when the program is loaded.
#define QUILLO_DISTANCE_CLONES __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#endif

namespace murmel {

QUILLO_DISTANCE_CLONES
void squaredDistances(const double* x, const double* const* ys, std::size_t count, std::size_t dim, double* out) {
    std::size_t j = 0;
    // Blocks of eight first; what is left falls to the four-wide block and then the single loop.
    // Example: count 13 runs one block of eight, one of four and one single.
    for (; j + 8 <= count; j += 8) {
        const double *y0 = ys[j], *y1 = ys[j + 1], *y2 = ys[j + 2], *y3 = ys[j + 3];
        const double *y4 = ys[j + 4], *y5 = ys[j + 5], *y6 = ys[j + 6], *y7 = ys[j + 7];
        double s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0, s5 = 0, s6 = 0, s7 = 0;
        // Each s accumulator adds its terms in coordinate order, just as the single loop does, so
        // the blocking changes only speed, not any bit of the result.
        for (std::size_t d = 0; d < dim; ++d) {
            const double a = x[d];
            const double d0 = a - y0[d], d1 = a - y1[d], d2 = a - y2[d], d3 = a - y3[d];
            const double d4 = a - y4[d], d5 = a - y5[d], d6 = a - y6[d], d7 = a - y7[d];
            s0 = std::fma(d0, d0, s0);
            s1 = std::fma(d1, d1, s1);
            s2 = std::fma(d2, d2, s2);
            s3 = std::fma(d3, d3, s3);
            s4 = std::fma(d4, d4, s4);
            s5 = std::fma(d5, d5, s5);
            s6 = std::fma(d6, d6, s6);
            s7 = std::fma(d7, d7, s7);
        }
        out[j] = s0;
        out[j + 1] = s1;
        out[j + 2] = s2;
        out[j + 3] = s3;
        out[j + 4] = s4;
        out[j + 5] = s5;
        out[j + 6] = s6;
        out[j + 7] = s7;
    }
    for (; j + 4 <= count; j += 4) {
        const double *y0 = ys[j], *y1 = ys[j + 1], *y2 = ys[j + 2], *y3 = ys[j + 3];
        double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
        for (std::size_t d = 0; d < dim; ++d) {
            const double a = x[d];
            const double d0 = a - y0[d], d1 = a - y1[d], d2 = a - y2[d], d3 = a - y3[d];
            s0 = std::fma(d0, d0, s0);
            s1 = std::fma(d1, d1, s1);
            s2 = std::fma(d2, d2, s2);
            s3 = std::fma(d3, d3, s3);
        }
        out[j] = s0;
        out[j + 1] = s1;
        out[j + 2] = s2;
        out[j + 3] = s3;
    }
    for (; j < count; ++j) {
        const double* y = ys[j];
        double sum = 0;
        for (std::size_t d = 0; d < dim; ++d) {
            const double difference = x[d] - y[d];
            sum = std::fma(difference, difference, sum);
        }
        out[j] = sum;
    }
}

QUILLO_DISTANCE_CLONES
void squaredDistancesUnordered(const double* x, const double* const* ys, std::size_t count, std::size_t dim, double* out) {
    // whole is dim rounded down to a multiple of 8: dim 128 leaves no tail, dim 130 leaves a
    // two-coordinate tail added serially.
    const std::size_t whole = dim - dim % 8;
    for (std::size_t j = 0; j < count; ++j) {
        const double* y = ys[j];
        double partial[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        for (std::size_t d = 0; d < whole; d += 8) {
            for (std::size_t lane = 0; lane < 8; ++lane) {
                const double difference = x[d + lane] - y[d + lane];
                partial[lane] = std::fma(difference, difference, partial[lane]);
            }
        }
        // The eight lane sums are combined pairwise, then the tail is added in order; this differs
        // from the serial order of squaredDistances, hence the possible last-bit changes.
        double sum = ((partial[0] + partial[1]) + (partial[2] + partial[3])) + ((partial[4] + partial[5]) + (partial[6] + partial[7]));
        for (std::size_t d = whole; d < dim; ++d) {
            const double difference = x[d] - y[d];
            sum = std::fma(difference, difference, sum);
        }
        out[j] = sum;
    }
}

}  // namespace murmel
