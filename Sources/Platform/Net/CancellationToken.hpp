#pragma once
// Cooperative cancellation: the caller keeps a token, hands copies to long operations, and cancels it
// from any thread. Operations poll isCancelled() or register a handler that wakes them up.
#include "Platform/PrintableError.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

namespace platform {

// The failure of an operation that stopped because its token was cancelled before it could begin or
// while it waited.
class CancellationError : public RuntimeError {
public:
    CancellationError() : RuntimeError("The operation was cancelled.") {}
};

class CancellationToken {
public:
    // A fresh token that is not cancelled. Copies share one state.
    CancellationToken();

    // Cancels the token once; handlers registered so far run on the calling thread. Idempotent.
    void cancel() const;
    bool isCancelled() const noexcept;
    // Throws CancellationError when cancelled.
    void throwIfCancelled() const;

    // Keeps a handler registered while it lives; destroying it unregisters the handler and waits for a
    // run of it on another thread to end.
    class Registration {
    public:
        Registration() = default;
        ~Registration();
        Registration(Registration&& other) noexcept;
        Registration& operator=(Registration&& other) noexcept;
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
        void reset();

    private:
        friend class CancellationToken;
        struct State;
        Registration(std::shared_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
        std::shared_ptr<State> state_;
        std::uint64_t id_ = 0;
    };

    // Runs `handler` once when the token is cancelled; at once, on this thread, when it already is.
    [[nodiscard]] Registration onCancel(std::function<void()> handler) const;

private:
    std::shared_ptr<Registration::State> state_;
};

}  // namespace platform
