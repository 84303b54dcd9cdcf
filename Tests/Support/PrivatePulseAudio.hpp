#pragma once
// A PulseAudio server of the test's own, on a socket in a private folder, with a null sink to play into and
// a null source to record from. It logs the clients it accepts, so that a test can count connections.
#include "Support/ChildProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <memory>
#include <string>

namespace testsupport {

class PrivatePulseAudio {
public:
    // Starts the server; when it cannot, server() is empty and failure() says why.
    PrivatePulseAudio();
    ~PrivatePulseAudio();
    PrivatePulseAudio(const PrivatePulseAudio&) = delete;
    PrivatePulseAudio& operator=(const PrivatePulseAudio&) = delete;

    // For PULSE_SERVER ("unix:<socket>"); empty when no server runs.
    const std::string& server() const { return server_; }
    const std::string& failure() const { return failure_; }
    // How many client connections the server has accepted since it (last) started.
    int clientsAccepted() const;
    // Ends the server and starts a new one on the same socket (its clients lose their connections).
    bool restart();

private:
    bool start();
    TemporaryDirectory folder_;
    std::unique_ptr<ChildProcess> process_;
    std::string server_;
    std::string failure_;
};

}  // namespace testsupport
