// The NumPy and torch references that tests start run on one thread unless a test says otherwise. CTest
// already runs a test per core; a BLAS or OpenMP pool of every core in each reference spends the machine
// on spinning (one decoding reference took 15 s of processor time for 3 s of work, and five times as long
// on a loaded machine). Set at start so that every child inherits it; this process's own libraries have
// read their settings already, and the engine keeps BLAS on one thread by itself.
#include <cstdlib>

namespace {

const bool referencesOnOneThread = [] {
    for (const char* name : {"OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"}) setenv(name, "1", 0);
    return true;
}();

}  // namespace
