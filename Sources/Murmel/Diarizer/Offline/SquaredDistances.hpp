#pragma once
// Squared Euclidean distances from one vector to many, for the clustering loops.
#include <cstddef>

namespace murmel {

// out[j] = Σ_d (x[d] − ys[j][d])², each summed over the coordinates in index order with fused
// multiply-add. Eight distances run side by side, so their chains of dependent additions overlap while
// each keeps its own order: the results are those of computing them one at a time. Built for AVX-512,
// AVX2 with FMA and plain x86-64, the widest the processor runs chosen at start.
void squaredDistances(const double* x, const double* const* ys, std::size_t count, std::size_t dim, double* out);

// The same distances summed in eight interleaved partial sums, so each is computed with vector
// instructions: faster where the order of the additions is free (it changes the last bits).
void squaredDistancesUnordered(const double* x, const double* const* ys, std::size_t count, std::size_t dim, double* out);

}  // namespace murmel
