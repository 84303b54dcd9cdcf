#pragma once
// Builds a function for AVX-512, AVX2 + FMA and plain x86-64, the widest the processor runs chosen
// when the program starts; for hot loops (the code is built for plain x86-64). Under the address and
// thread sanitizers the plain build alone: the loader picks among the builds before their runtimes are
// up, and an instrumented chooser crashes the program at start.
//
// The wider builds may fuse a product and a sum into one rounding; a loop whose every result must be
// the plain build's, bit for bit, also asks for `optimize("fp-contract=off")`.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUILLO_VECTOR_CLONES
#else
#define QUILLO_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#endif
