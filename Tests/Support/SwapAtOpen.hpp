#pragma once
// Puts something else in a file's place at the very moment a call opens it, without timing: the call runs
// on a thread of its own whose opens (openat) the kernel hands to a watcher thread first (a seccomp user
// notification filter on that thread alone); when the call opens the watched path, the watcher runs
// `swap` (which replaces what is there) and then lets the open go on, on what `swap` left. This is what a
// process changing the file between a check of its path and its open does, in the worst order.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace testsupport {

struct SwapAtOpenOutcome {
    bool swapped = false;  // the call opened the watched path, and `swap` ran first
    bool hung = false;     // the call had not returned within the bound and `release` was run
    std::string failure;   // the call's failure text, empty when it returned
};

// Runs `call` as the header says, waiting for it at most `bound`: a call still running then counts as
// hung, and `release` (which must make it return: open a FIFO's other end, say) runs. Nothing, with
// `whyNot` set, when this system cannot watch a thread's opens (no seccomp user notifications).
std::optional<SwapAtOpenOutcome> swapAtOpen(const std::filesystem::path& watched, const std::function<void()>& swap,
                                           const std::function<void()>& call, const std::function<void()>& release,
                                           std::string& whyNot, std::chrono::seconds bound = std::chrono::seconds(20));

}  // namespace testsupport
