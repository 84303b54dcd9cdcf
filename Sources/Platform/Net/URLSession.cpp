/*
 * Runs HTTP(S) requests through libcurl's multi interface on the calling thread. A Transfer sets
 * up one easy handle and polls it until it is done. It parses every response head itself to find
 * the final one, and it gathers body bytes before handing them on. DataTask runs a Transfer on its
 * own thread and passes the head, the body chunks and the completion to a delegate, while
 * URLSession::data runs a Transfer synchronously and collects the body in memory. Cancelling sets
 * an atomic flag and wakes the poll, and the libcurl callbacks then return 0 so that libcurl
 * aborts.
 */
#include "Platform/Net/URLSession.hpp"

#include "Platform/Net/URLError.hpp"

#include "Platform/Net/CurlLibrary.hpp"
#include "Platform/PrintableError.hpp"

#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <vector>

namespace platform {
namespace {

// Folds libcurl result codes into URLError codes. Any code not listed becomes `unknown`.
URLError::Code urlCodeFor(CURLcode code) {
    switch (code) {
        case CURLE_UNSUPPORTED_PROTOCOL: return URLError::unsupportedURL;
        case CURLE_URL_MALFORMAT: return URLError::badURL;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST: return URLError::cannotFindHost;
        case CURLE_COULDNT_CONNECT: return URLError::cannotConnectToHost;
        case CURLE_OPERATION_TIMEDOUT: return URLError::timedOut;
        case CURLE_TOO_MANY_REDIRECTS: return URLError::httpTooManyRedirects;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_USE_SSL_FAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED: return URLError::secureConnectionFailed;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS: return URLError::serverCertificateUntrusted;
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_HTTP3:
        case CURLE_QUIC_CONNECT_ERROR: return URLError::networkConnectionLost;
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_HTTP_RETURNED_ERROR: return URLError::badServerResponse;
        case CURLE_WRITE_ERROR: return URLError::cannotWriteToFile;
        case CURLE_ABORTED_BY_CALLBACK: return URLError::cancelled;
        default: return URLError::unknown;
    }
}

// Strips spaces, tabs, CR and LF from both ends, and all-blank input gives an empty string. For
// example, "  Host: a \r\n" becomes "Host: a".
std::string trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(first, last - first + 1));
}

// Owns the libcurl header list for the length of perform and frees it on scope exit.
struct CurlList {
    const curl::Library& curl;
    curl_slist* list = nullptr;
    ~CurlList() { curl.slist_free_all(list); }
    void append(const std::string& line) {
        // When libcurl returns null the old list is kept and bad_alloc is thrown, so the
        // destructor still frees what was built.
        if (auto* grown = curl.slist_append(list, line.c_str())) list = grown;
        else throw std::bad_alloc();
    }
};

}  // namespace

// One request run by libcurl on the calling thread, cancellable from any other.
class Transfer {
public:
    using ResponseHandler = std::function<bool(const HTTPResponse&)>;  // false: cancel before the body
    using DataHandler = std::function<void(std::span<const std::byte>)>;

    // Both fields can be set, because a head may have arrived before an error ended the transfer.
    struct Outcome {
        std::optional<HTTPResponse> response;
        std::exception_ptr error;
    };

    Transfer(HTTPRequest request, URLSessionConfiguration configuration)
        : request_(std::move(request)), configuration_(std::move(configuration)) {}

    // Callable from any thread. The flag is set first, then the poll in perform is woken under
    // multiMutex_ if the multi handle exists. Before that handle exists, the flag alone stops the
    // transfer at its next check.
    void cancel() {
        cancelled_ = true;
        std::lock_guard lock(multiMutex_);
        if (multi_ != nullptr) curl_->multi_wakeup(multi_);
    }

    // Copies under the lock because endOfHead writes response_ on the transfer thread while
    // another thread may read it.
    std::optional<HTTPResponse> response() const {
        std::lock_guard lock(responseMutex_);
        return response_;
    }

    // The handlers are stored so that the static libcurl callbacks can reach them. Both the error
    // perform returns and any exception it throws (such as bad_alloc) end up in outcome.error, and
    // whatever head arrived is returned with it.
    Outcome run(ResponseHandler onResponse, DataHandler onData) {
        onResponse_ = std::move(onResponse);
        onData_ = std::move(onData);
        Outcome outcome;
        try {
            outcome.error = perform();
        } catch (...) {
            outcome.error = std::current_exception();
        }
        outcome.response = response();
        return outcome;
    }

private:
    // Returns the error to report, or null on success, ranked in this order: a handler's
    // exception, then cancellation, then the idle timeout, then libcurl's own result.
    std::exception_ptr perform() {
        // A cancel that comes before the run ends the transfer without touching libcurl.
        if (cancelled_) return std::make_exception_ptr(URLError(URLError::cancelled));
        const auto& scheme = request_.url.scheme();
        // Any scheme other than http or https fails with unsupportedURL, with the URL as the
        // detail.
        if (scheme != "http" && scheme != "https") {
            return std::make_exception_ptr(URLError(URLError::unsupportedURL, request_.url.absoluteString()));
        }
        const curl::Library& curl = curl::library();
        curl_ = &curl;

        // Destroyed after MultiCleanup, which is declared later, so the easy handle is removed
        // from the multi handle before it is freed.
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl.easy_init(), curl.easy_cleanup);
        if (!easy) throw std::bad_alloc();
        CURL* e = easy.get();
        // libcurl writes its failure message here. The buffer is a local of perform, so it
        // outlives every use of the handle.
        char errorBuffer[CURL_ERROR_SIZE] = {};
        curl.easy_setopt(e, CURLOPT_ERRORBUFFER, errorBuffer);
        curl.easy_setopt(e, CURLOPT_URL, request_.url.absoluteString().c_str());
        curl.easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        // Applies to every redirect target as well, so a redirect cannot lead outside http/https.
        curl.easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl.easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl.easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
        // A negative maximumRedirects is clamped to 0. endOfHead reads the same setting to decide
        // whether a 3xx head is the final one.
        curl.easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(std::max(0, configuration_.maximumRedirects)));
        curl.easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl.easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024L);
        // HEAD sets NOBODY so that libcurl does not wait for a body. Other non-GET methods are
        // passed as a custom method word.
        if (request_.httpMethod == "HEAD") {
            curl.easy_setopt(e, CURLOPT_NOBODY, 1L);
        } else if (request_.httpMethod != "GET") {
            curl.easy_setopt(e, CURLOPT_CUSTOMREQUEST, request_.httpMethod.c_str());
        }

        // Proxies come from the configuration only; an empty proxy keeps libcurl from reading the
        // process environment on its own.
        std::string proxy;
        if (configuration_.connectionProxies) {
            const auto& p = scheme == "https" ? configuration_.connectionProxies->https
                                              : configuration_.connectionProxies->http;
            if (p) proxy = "http://" + (p->host.find(':') != std::string::npos ? "[" + p->host + "]" : p->host) +
                           ":" + std::to_string(p->port);
        }
        curl.easy_setopt(e, CURLOPT_PROXY, proxy.c_str());

        CurlList headers{curl};
        for (const auto& [name, value] : request_.headers.fields()) {
            // An empty value is written as "Name;", libcurl's form for sending a header with no
            // value.
            headers.append(value.empty() ? name + ";" : name + ": " + value);
        }
        curl.easy_setopt(e, CURLOPT_HTTPHEADER, headers.list);

        // Zero means no idle limit. It stays zero for non-finite, non-positive or huge intervals,
        // and the 9e9 s bound keeps timeout * 1e9 within int64 nanoseconds.
        idleLimit_ = std::chrono::nanoseconds::zero();
        const double timeout = request_.timeoutInterval;
        if (std::isfinite(timeout) && timeout > 0 && timeout < 9.0e9) {
            idleLimit_ = std::chrono::nanoseconds(static_cast<std::int64_t>(timeout * 1e9));
            // The connect timeout is rounded up to whole milliseconds: 2.5 s gives 2500 ms and
            // 0.0004 s gives 1 ms. The same interval also becomes the idle limit enforced by the
            // loop below.
            curl.easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max(1.0, std::ceil(timeout * 1000))));
        }

        // The callbacks get `this`, so the Transfer must stay alive and in place while the handle
        // runs.
        curl.easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::headerCallback);
        curl.easy_setopt(e, CURLOPT_HEADERDATA, this);
        curl.easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::writeCallback);
        curl.easy_setopt(e, CURLOPT_WRITEDATA, this);
        // Kept so that endOfHead can ask for the effective URL.
        easy_ = e;

        {
            // Created under multiMutex_ so that a concurrent cancel sees either null or a live
            // handle.
            std::lock_guard lock(multiMutex_);
            multi_ = curl.multi_init();
            if (multi_ == nullptr) throw std::bad_alloc();
        }
        // On every exit, exceptions included, removes the easy handle, frees the multi handle and
        // nulls multi_ under the mutex, so a later cancel never wakes a freed handle.
        struct MultiCleanup {
            Transfer& t;
            CURL* e;
            ~MultiCleanup() {
                std::lock_guard lock(t.multiMutex_);
                t.curl_->multi_remove_handle(t.multi_, e);
                t.curl_->multi_cleanup(t.multi_);
                t.multi_ = nullptr;
            }
        } cleanup{*this, e};
        curl.multi_add_handle(multi_, e);

        // Each header and write callback resets this, so the idle limit measures the time since
        // data last arrived, not the total time.
        lastActivity_ = std::chrono::steady_clock::now();
        bool timedOut = false;
        int running = 1;
        // Each pass lets libcurl work and hands on the gathered body bytes. It stops on a handler
        // failure, a multi error, a cancel or completion. Otherwise it waits in multi_poll for
        // socket activity, a cancel wakeup or the wait time.
        while (running > 0) {
            const bool performed = curl.multi_perform(multi_, &running) == CURLM_OK;
            if (!deliverPending() || !performed) break;
            if (cancelled_) break;
            if (running == 0) break;
            // The wait is at most 1 s, or less when the idle limit is nearer. With a 2.5 s limit
            // and 2.2 s idle it waits ceil(300 ms) = 300 ms, and it never waits less than 1 ms.
            int waitMs = 1000;
            if (idleLimit_.count() > 0) {
                const auto idle = std::chrono::steady_clock::now() - lastActivity_;
                if (idle >= idleLimit_) {
                    timedOut = true;
                    break;
                }
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(idleLimit_ - idle).count();
                waitMs = static_cast<int>(std::min<std::int64_t>(waitMs, std::max<std::int64_t>(1, left)));
            }
            curl.multi_poll(multi_, nullptr, 0, waitMs, nullptr);
        }

        // Hands on the bytes gathered in the final pass; after a cancel they are dropped instead.
        deliverPending();
        if (callbackError_) return callbackError_;
        if (cancelled_) return std::make_exception_ptr(URLError(URLError::cancelled));
        if (timedOut) return std::make_exception_ptr(URLError(URLError::timedOut));
        CURLcode result = CURLE_OK;
        int queued = 0;
        // Drains libcurl's message queue. With one easy handle, its DONE message carries the
        // transfer's result.
        while (CURLMsg* message = curl.multi_info_read(multi_, &queued)) {
            if (message->msg == CURLMSG_DONE) result = message->data.result;
        }
        // RECV_ERROR maps through urlCodeFor to networkConnectionLost.
        if (running > 0 && result == CURLE_OK) result = CURLE_RECV_ERROR;  // the multi interface failed
        if (result == CURLE_OK && !delivered_) {
            // libcurl ends a transfer whose connection closed inside the response head without an error,
            // and no head was ever complete: the connection was lost, and another attempt may well
            // get the whole answer.
            return std::make_exception_ptr(
                URLError(URLError::networkConnectionLost, "the connection closed before the response head was complete"));
        }
        if (result == CURLE_OK) return nullptr;
        if (result == CURLE_OUT_OF_MEMORY && !delivered_) {
            // libcurl refuses a head line longer than it buffers with this code, before the line reaches
            // the header callback: a server's fault, which the same server repeats.
            return std::make_exception_ptr(URLError(URLError::badServerResponse,
                                                    "a line of the response head is longer than the " +
                                                        std::to_string(CURL_MAX_HTTP_HEADER) + " bytes allowed"));
        }
        // The error buffer is preferred when filled, and libcurl's generic text for the code is
        // the fallback.
        const std::string detail = errorBuffer[0] != '\0' ? std::string(errorBuffer) : curl.easy_strerror(result);
        return std::make_exception_ptr(URLError(urlCodeFor(result), detail));
    }

    // libcurl calls this once per head line, for the heads of redirects and 1xx answers too.
    // Returning 0 makes libcurl abort. It builds up the current block's status and fields, and on
    // the blank line endOfHead decides whether that block is the final head.
    static std::size_t headerCallback(char* data, std::size_t size, std::size_t count, void* user) {
        auto& self = *static_cast<Transfer*>(user);
        const std::size_t length = size * count;
        self.lastActivity_ = std::chrono::steady_clock::now();
        if (self.cancelled_) return 0;
        // Counts across every block of the transfer and is never reset.
        self.headBytes_ += length;
        if (self.headBytes_ > maximumHeadBytes) {
            // Refused here, below libcurl's own bound, which would end the transfer as if the connection
            // had been lost (and so have it tried again).
            self.callbackError_ = std::make_exception_ptr(URLError(
                URLError::badServerResponse,
                "the response head is larger than the " + std::to_string(maximumHeadBytes) + " bytes allowed"));
            return 0;
        }
        const std::string_view line(data, length);
        // Reads the digits after the first space, so "HTTP/1.1 301 Moved" gives 301. A line with
        // no space or no digits leaves 0. The fields then start afresh for the new block.
        if (line.rfind("HTTP/", 0) == 0) {  // the status line of a new answer (a redirect's or the final one)
            const auto space = line.find(' ');
            self.blockStatus_ = 0;
            if (space != std::string_view::npos) {
                for (std::size_t i = space + 1; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i) {
                    self.blockStatus_ = self.blockStatus_ * 10 + (line[i] - '0');
                }
            }
            self.blockHeaders_ = HTTPHeaders();
            self.lastHeaderName_.clear();
            return length;
        }
        const std::string text = trim(line);
        // A blank line, whose CRLF trim removed, ends the block.
        if (text.empty()) return self.endOfHead() ? length : 0;
        // A fold that comes before any field of the block is dropped.
        if (line.front() == ' ' || line.front() == '\t') {  // a folded continuation of the previous field
            if (!self.lastHeaderName_.empty()) {
                auto value = self.blockHeaders_.value(self.lastHeaderName_).value_or("");
                self.blockHeaders_.set(self.lastHeaderName_, value + " " + text);
            }
            return length;
        }
        const auto colon = text.find(':');
        // A line without a colon is skipped rather than failing the transfer.
        if (colon == std::string::npos) return length;
        self.lastHeaderName_ = text.substr(0, colon);
        // The value is trimmed, so "Content-Type:  text/html \r\n" gives "text/html".
        self.blockHeaders_.add(self.lastHeaderName_, trim(std::string_view(text).substr(colon + 1)));
        return length;
    }

    // The blank line after a head: hands the final head to the response handler. Returns false to abort.
    bool endOfHead() {
        // A 3xx other than 304 that has a Location is passed over only while redirects are
        // followed. Any other block, including a 3xx without Location, is the final head.
        if (blockStatus_ >= 100 && blockStatus_ < 200) return true;  // an interim answer
        const bool redirect = blockStatus_ >= 300 && blockStatus_ < 400 && blockStatus_ != 304 &&
                              blockHeaders_.value("Location").has_value();
        if (redirect && configuration_.maximumRedirects > 0) return true;  // libcurl follows it
        char* effective = nullptr;
        // The effective URL is where the last redirect led. When libcurl gives none or it does not
        // parse, the request URL is used.
        curl_->easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &effective);
        auto url = effective != nullptr ? URL::parse(effective) : std::nullopt;
        HTTPResponse head{url.value_or(request_.url), blockStatus_, blockHeaders_};
        {
            std::lock_guard lock(responseMutex_);
            response_ = head;
        }
        // From here on writeCallback hands on body bytes, and perform can tell a success from a
        // connection that closed before any head.
        delivered_ = true;
        try {
            // A null handler (the synchronous path) accepts every head. A refusal becomes a
            // cancellation. A thrown exception is kept and is reported ahead of cancellation.
            if (onResponse_ && !onResponse_(head)) {
                cancelled_ = true;
                return false;
            }
        } catch (...) {
            callbackError_ = std::current_exception();
            return false;
        }
        return true;
    }

    // libcurl hands the body over in pieces of at most 16 KiB, however much one read from the socket
    // brought. The pieces of one pass are gathered and handed on together after it (or once
    // deliveryBytes have gathered): a file written 16 KiB at a time took a system call per piece, three
    // times the time of writes of a megabyte.
    static std::size_t writeCallback(char* data, std::size_t size, std::size_t count, void* user) {
        auto& self = *static_cast<Transfer*>(user);
        const std::size_t length = size * count;
        self.lastActivity_ = std::chrono::steady_clock::now();
        if (self.cancelled_) return 0;
        // With no data handler the body is read and thrown away.
        if (!self.delivered_ || !self.onData_) return length;  // the body of an answer that is not the final one
        const auto* bytes = reinterpret_cast<const std::byte*>(data);
        // With deliveryBytes at 1 MiB, 64 pieces of 16 KiB fill pending_ exactly and flush
        // mid-pass. Any smaller remainder waits for the flush after multi_perform.
        self.pending_.insert(self.pending_.end(), bytes, bytes + length);
        if (self.pending_.size() >= deliveryBytes && !self.deliverPending()) return 0;
        // A cancel made during the delivery aborts at once.
        return self.cancelled_ ? 0 : length;
    }

    // Hands the gathered body bytes to the data handler; false when it failed (the transfer stops with
    // its error). Bytes gathered before a cancellation are not handed on after it.
    bool deliverPending() {
        if (pending_.empty()) return true;
        if (cancelled_) {
            pending_.clear();
            return true;
        }
        try {
            // The span points into pending_, so it is valid only during the call.
            onData_(std::span<const std::byte>(pending_));
        } catch (...) {
            callbackError_ = std::current_exception();
            // Cleared so that the failed bytes are never handed on again.
            pending_.clear();
            return false;
        }
        pending_.clear();
        return true;
    }

    // 1 << 20 is 1,048,576 bytes.
    static constexpr std::size_t deliveryBytes = std::size_t{1} << 20;

    HTTPRequest request_;
    URLSessionConfiguration configuration_;
    ResponseHandler onResponse_;
    DataHandler onData_;

    // Written by cancel from any thread and by endOfHead, and read by the callbacks and the loop.
    std::atomic<bool> cancelled_{false};
    // Guards multi_ against a cancel racing with its creation and cleanup.
    std::mutex multiMutex_;
    const curl::Library* curl_ = nullptr;  // set before multi_
    CURLM* multi_ = nullptr;
    CURL* easy_ = nullptr;

    // The bytes all response heads of one transfer (redirects and interim answers included) may take.
    static constexpr std::size_t maximumHeadBytes = 256 * 1024;
    std::size_t headBytes_ = 0;
    // Zero means no idle limit.
    std::chrono::nanoseconds idleLimit_{0};
    std::chrono::steady_clock::time_point lastActivity_;
    // The status of the head block being read, reset at each status line.
    int blockStatus_ = 0;
    HTTPHeaders blockHeaders_;
    std::string lastHeaderName_;
    bool delivered_ = false;
    std::vector<std::byte> pending_;  // body bytes received and not yet handed to the data handler
    // The first exception from a handler or from the head limit, reported ahead of every other
    // outcome.
    std::exception_ptr callbackError_;

    mutable std::mutex responseMutex_;
    std::optional<HTTPResponse> response_;
};

// MARK: - Delegate defaults

DataTaskDelegate::ResponseDisposition DataTaskDelegate::didReceiveResponse(DataTask&, const HTTPResponse&) {
    return ResponseDisposition::allow;
}
void DataTaskDelegate::didReceiveData(DataTask&, std::span<const std::byte>) {}
void DataTaskDelegate::didComplete(DataTask&, std::exception_ptr) {}

// MARK: - DataTask

DataTask::DataTask(HTTPRequest request, const URLSessionConfiguration& configuration,
                   std::shared_ptr<DataTaskDelegate> delegate)
    : request_(request), delegate_(std::move(delegate)),
      transfer_(std::make_shared<Transfer>(std::move(request), configuration)) {}

// When the last reference is dropped on the task's own thread, join detaches instead of joining
// itself.
DataTask::~DataTask() { join(); }

void DataTask::resume() {
    std::lock_guard lock(mutex_);
    if (started_) return;
    started_ = true;
    // The thread holds a shared_ptr to the task, so the task lives until run returns even if every
    // caller dropped theirs.
    thread_ = std::thread([self = shared_from_this()] { self->run(); });
}

// The lambdas capture `this`, which the thread's shared_ptr keeps alive. A `cancel` disposition
// becomes false. didComplete follows every run, with the error or null.
void DataTask::run() {
    auto outcome = transfer_->run(
        [this](const HTTPResponse& head) {
            return delegate_->didReceiveResponse(*this, head) == DataTaskDelegate::ResponseDisposition::allow;
        },
        [this](std::span<const std::byte> bytes) { delegate_->didReceiveData(*this, bytes); });
    delegate_->didComplete(*this, outcome.error);
}

// Before resume only the flag is set, and the run then ends at perform's first check.
void DataTask::cancel() { transfer_->cancel(); }

std::optional<HTTPResponse> DataTask::response() const { return transfer_->response(); }

// Moves the thread out under the mutex, so that of two joiners only one gets it and the other
// finds it empty.
void DataTask::join() {
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        thread = std::move(thread_);
    }
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();  // the task's own thread lets go of it; it ends right after
    } else {
        thread.join();
    }
}

// MARK: - URLSession

URLSession::URLSession(URLSessionConfiguration configuration, std::shared_ptr<DataTaskDelegate> delegate)
    : configuration_(std::move(configuration)), delegate_(std::move(delegate)) {}

URLSession::~URLSession() { finishTasksAndInvalidate(); }

URLSession::DataResult URLSession::data(const HTTPRequest& request, const CancellationToken& cancellation) {
    {
        std::lock_guard lock(mutex_);
        if (invalidated_) throw LogicError("URLSession used after it was invalidated");
    }
    Transfer transfer(request, configuration_);
    // The callback refers to the local Transfer, so the registration is reset as soon as the run
    // ends, before the rethrow below.
    auto registration = cancellation.onCancel([&transfer] { transfer.cancel(); });
    std::vector<std::byte> body;
    auto outcome = transfer.run(nullptr, [&body](std::span<const std::byte> bytes) {
        body.insert(body.end(), bytes.begin(), bytes.end());
    });
    registration.reset();
    if (outcome.error) std::rethrow_exception(outcome.error);
    // A run that ended without an error but delivered no head is reported as badServerResponse.
    if (!outcome.response) throw URLError(URLError::badServerResponse);
    return {std::move(body), std::move(*outcome.response)};
}

std::shared_ptr<DataTask> URLSession::dataTask(HTTPRequest request) {
    std::lock_guard lock(mutex_);
    if (invalidated_) throw LogicError("URLSession used after it was invalidated");
    if (!delegate_) throw LogicError("URLSession::dataTask needs a session delegate");
    // Built with `new` because the constructor is private to the friend URLSession. The task stays
    // in tasks_ until finishTasksAndInvalidate joins it.
    auto task = std::shared_ptr<DataTask>(new DataTask(std::move(request), configuration_, delegate_));
    tasks_.push_back(task);
    return task;
}

// Swaps the tasks and the delegate out under the lock and joins outside it, so a delegate callback
// that calls back into the session does not block on mutex_. A second call finds both empty.
void URLSession::finishTasksAndInvalidate() {
    std::vector<std::shared_ptr<DataTask>> tasks;
    std::shared_ptr<DataTaskDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        invalidated_ = true;
        tasks.swap(tasks_);
        delegate.swap(delegate_);
    }
    for (auto& task : tasks) task->join();
}

}  // namespace platform
