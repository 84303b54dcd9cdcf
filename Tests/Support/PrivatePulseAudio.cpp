/*
 * Runs a private pulseaudio server as a child process, with its socket and log in a temporary
 * folder, and reports either its address or why it failed. start() deletes the old socket and log
 * first, so the readiness check and the client count see only the new server. restart() signals
 * the running process and calls start() again. clientsAccepted() counts matching lines in that
 * log.
 */
#include "Support/PrivatePulseAudio.hpp"

#include "Support/RunCommand.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>
#include <vector>

namespace testsupport {
namespace {

namespace fs = std::filesystem;

bool waitForPulse(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Checks every 30 ms and gives up with false once the deadline passes with done still false.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    return true;
}

}  // namespace

PrivatePulseAudio::PrivatePulseAudio() {
    if (!commandExists("pulseaudio")) {
        failure_ = "pulseaudio is not installed (scripts/bootstrap installs it)";
        return;
    }
    start();
}

PrivatePulseAudio::~PrivatePulseAudio() = default;

bool PrivatePulseAudio::start() {
    // Cleared first so that a failed start leaves server() empty.
    server_.clear();
    const std::string socket = (folder_ / "native").string();
    const std::string log = (folder_ / "server.log").string();
    std::error_code ignored;
    // A stale socket from the previous server would pass the readiness check before the new one
    // listens.
    fs::remove(socket, ignored);
    fs::remove(log, ignored);
    // HOME and XDG_RUNTIME_DIR point into the private folder, and PATH is fixed, for the child
    // only.
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                 "--log-target=file:" + log, "--log-level=info",
                                 "--load=module-native-protocol-unix socket=" + socket + " auth-anonymous=1",
                                 "--load=module-null-sink sink_name=quillo_null", "--load=module-null-source source_name=quillo_mic"},
        std::map<std::string, std::string>{{"HOME", folder_.path().string()}, {"XDG_RUNTIME_DIR", folder_.path().string()},
                                           {"PATH", "/usr/bin:/bin"}});
    // Stops waiting once the socket exists or the child has exited; the second running() check
    // tells a started server from one that died.
    if (!waitForPulse([&] { return fs::exists(socket) || !process_->running(); }, std::chrono::seconds(10)) || !process_->running()) {
        failure_ = "the private PulseAudio server did not start";
        return false;
    }
    server_ = "unix:" + socket;
    return true;
}

bool PrivatePulseAudio::restart() {
    // Sends signal 15, SIGTERM, to the old server; start() then replaces process_.
    if (process_) process_->kill(15);
    return start();
}

int PrivatePulseAudio::clientsAccepted() const {
    std::ifstream log(folder_ / "server.log");
    int count = 0;
    std::string line;
    while (std::getline(log, line)) {
        // A line counts only when it holds both substrings; the log is removed on each start, so
        // the count is per start.
        if (line.find("Created ") != std::string::npos && line.find("\"Native client") != std::string::npos) ++count;
    }
    return count;
}

}  // namespace testsupport
