#pragma once
// HTTP(S) requests over libcurl. A session holds a configuration (proxies, redirects) and runs requests
// either synchronously into memory (data) or as data tasks whose delegate gets the response head (and
// decides to allow or cancel the body before any body byte), the body in chunks as it streams in, and
// the completion with an optional error. Transport failures are URLError values; a cancelled request
// completes with URLError::cancelled.
#include "Platform/Net/CancellationToken.hpp"
#include "Platform/Net/HTTPRequest.hpp"
#include "Platform/Net/HTTPResponse.hpp"
#include "Platform/Net/URLSessionConfiguration.hpp"

#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

namespace platform {

class DataTask;
class Transfer;

// Receives the events of a session's data tasks. The calls for one task come one after another from
// that task's own thread.
class DataTaskDelegate {
public:
    enum class ResponseDisposition { allow, cancel };

    virtual ~DataTaskDelegate() = default;
    // The final response head (after redirects), before any body byte. `cancel` ends the task, which
    // then completes with URLError::cancelled.
    virtual ResponseDisposition didReceiveResponse(DataTask& task, const HTTPResponse& response);
    // A chunk of the body; the bytes are valid only during the call.
    virtual void didReceiveData(DataTask& task, std::span<const std::byte> data);
    // The task ended: `error` is null on success, else a URLError (or what a callback threw).
    virtual void didComplete(DataTask& task, std::exception_ptr error);
};

// One request of a session, run on its own thread once resumed.
class DataTask : public std::enable_shared_from_this<DataTask> {
public:
    ~DataTask();
    DataTask(const DataTask&) = delete;
    DataTask& operator=(const DataTask&) = delete;

    // Starts the request; later calls do nothing.
    void resume();
    // Stops the request from any thread; the delegate's didComplete reports URLError::cancelled (unless
    // the task had already completed). Before resume() the task completes at once when resumed.
    void cancel();
    // The final response head once it arrived.
    std::optional<HTTPResponse> response() const;
    const HTTPRequest& originalRequest() const noexcept { return request_; }

private:
    friend class URLSession;
    DataTask(HTTPRequest request, const URLSessionConfiguration& configuration,
             std::shared_ptr<DataTaskDelegate> delegate);
    void run();
    void join();

    HTTPRequest request_;
    std::shared_ptr<DataTaskDelegate> delegate_;
    std::shared_ptr<Transfer> transfer_;
    mutable std::mutex mutex_;
    std::thread thread_;
    bool started_ = false;
};

class URLSession {
public:
    explicit URLSession(URLSessionConfiguration configuration = URLSessionConfiguration::defaultConfiguration(),
                        std::shared_ptr<DataTaskDelegate> delegate = nullptr);
    // Waits for the session's running tasks.
    ~URLSession();
    URLSession(const URLSession&) = delete;
    URLSession& operator=(const URLSession&) = delete;

    const URLSessionConfiguration& configuration() const noexcept { return configuration_; }

    struct DataResult {
        std::vector<std::byte> body;
        HTTPResponse response;
    };
    // Runs `request` on the calling thread and returns the whole body with the response head. Throws
    // URLError on transport failure (URLError::cancelled when `cancellation` fires), or
    // std::logic_error after finishTasksAndInvalidate().
    DataResult data(const HTTPRequest& request, const CancellationToken& cancellation = {});

    // A new task reporting to the session's delegate; not started. Throws std::logic_error when the
    // session has no delegate or was invalidated.
    std::shared_ptr<DataTask> dataTask(HTTPRequest request);

    // Lets the running tasks finish, waits for them, then drops the delegate; no task may be made later.
    void finishTasksAndInvalidate();

private:
    URLSessionConfiguration configuration_;
    std::shared_ptr<DataTaskDelegate> delegate_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<DataTask>> tasks_;
    bool invalidated_ = false;
};

}  // namespace platform
