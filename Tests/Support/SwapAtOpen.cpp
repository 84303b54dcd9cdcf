#include "Support/SwapAtOpen.hpp"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <future>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

#if defined(__x86_64__)
constexpr unsigned swapAtOpenArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned swapAtOpenArch = AUDIT_ARCH_AARCH64;
#else
constexpr unsigned swapAtOpenArch = 0;
#endif

// Installs, on the calling thread only, a filter that hands every openat (and open, where it exists) to a
// listener; returns the listener's descriptor, or -1 with `whyNot`.
int swapAtOpenListen(std::string& whyNot) {
    if (swapAtOpenArch == 0) {
        whyNot = "no seccomp filter for this processor";
        return -1;
    }
    std::vector<sock_filter> program{
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, swapAtOpenArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
#ifdef __NR_open
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_open, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
#endif
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    // Per thread: the other threads of the process keep their privileges and are not filtered.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        whyNot = std::string("no_new_privs: ") + std::strerror(errno);
        return -1;
    }
    const long listener = ::syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &filter);
    if (listener < 0) {
        whyNot = std::string("seccomp user notifications: ") + std::strerror(errno);
        return -1;
    }
    return static_cast<int>(listener);
}

// Whether the text at `address` (in this process) is `watched`, read by the kernel rather than by this
// thread.
bool swapAtOpenNames(std::uint64_t address, const std::string& watched) {
    if (address == 0) return false;
    std::string text(watched.size() + 1, '\0');
    iovec local{text.data(), text.size()};
    iovec remote{reinterpret_cast<void*>(address), text.size()};
    const ssize_t read = ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0);
    return read == static_cast<ssize_t>(text.size()) && text.compare(0, watched.size(), watched) == 0 && text.back() == '\0';
}

// Answers every open the filtered thread makes, running `swap` before the first open of `watched`, until
// `done`. Each open goes on as it was asked.
void swapAtOpenWatch(int listener, const std::string& watched, const std::function<void()>& swap, std::atomic<bool>& swapped,
                     const std::atomic<bool>& done) {
    while (!done) {
        pollfd ready{listener, POLLIN, 0};
        if (::poll(&ready, 1, 20) <= 0 || !(ready.revents & POLLIN)) continue;
        seccomp_notif request{};
        if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) continue;
        // The thread is stopped in the call: its path argument is read as it stands, through the kernel
        // (the read is ordered after the thread's writes by the call itself, which a race detector that
        // watches memory accesses cannot see).
        const auto address = request.data.nr == __NR_openat ? request.data.args[1] : request.data.args[0];
        if (!swapped && swapAtOpenNames(address, watched)) {
            swap();
            swapped = true;
        }
        seccomp_notif_resp response{};
        response.id = request.id;
        response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
    }
}

}  // namespace

std::optional<SwapAtOpenOutcome> swapAtOpen(const fs::path& watched, const std::function<void()>& swap,
                                           const std::function<void()>& call, const std::function<void()>& release,
                                           std::string& whyNot, std::chrono::seconds bound) {
    std::promise<int> listening;
    auto listenerFuture = listening.get_future();
    std::promise<std::string> returned;
    auto returnedFuture = returned.get_future();
    std::string reason;
    std::thread caller([&] {
        const int listener = swapAtOpenListen(reason);
        listening.set_value(listener);
        if (listener < 0) return;
        std::string failure;
        try {
            call();
        } catch (const std::exception& error) {
            failure = error.what();
            if (failure.empty()) failure = "(an error without text)";
        }
        returned.set_value(failure);
    });
    const int listener = listenerFuture.get();
    if (listener < 0) {
        caller.join();
        whyNot = reason;
        return std::nullopt;
    }
    std::atomic<bool> swapped{false};
    std::atomic<bool> done{false};
    std::thread watcher([&] { swapAtOpenWatch(listener, watched.string(), swap, swapped, done); });

    SwapAtOpenOutcome outcome;
    if (returnedFuture.wait_for(bound) != std::future_status::ready) {
        outcome.hung = true;
        release();
    }
    outcome.failure = returnedFuture.get();
    // The filtered thread may still open files on its way out (a sanitizer's runtime does): answered until
    // it has ended.
    caller.join();
    done = true;
    watcher.join();
    ::close(listener);
    outcome.swapped = swapped;
    return outcome;
}

}  // namespace testsupport
