#pragma once
// Builds a function for AVX-512, AVX2 + FMA and plain x86-64, the widest the processor runs chosen
// when the program starts; for hot loops (the code is built for plain x86-64). Under the address and
// thread sanitizers the plain build alone: the loader picks among the builds before their runtimes are
// up, and an instrumented chooser crashes the program at start.
//
// The wider builds may fuse a product and a sum into one rounding: a loop whose every result must be the
// plain build's, bit for bit, is built with QUILLO_EXACT_VECTOR_LOOP instead.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUILLO_VECTOR_CLONES
#else
#define QUILLO_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#endif

// A hot loop built for each vector width that computes every element with the same operations in the same
// order on any of them (no product fused into a sum), so it gives the same bits on every processor; at
// -O3, with no errno or floating-point trap to keep a loop scalar.
#define QUILLO_EXACT_VECTOR_LOOP \
    QUILLO_VECTOR_CLONES __attribute__((optimize("O3", "no-math-errno", "no-trapping-math", "fp-contract=off")))
