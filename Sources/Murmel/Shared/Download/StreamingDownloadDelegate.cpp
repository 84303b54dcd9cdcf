#include "Murmel/Shared/Download/StreamingDownloadDelegate.hpp"

#include "Murmel/Shared/Download/DownloadError.hpp"
#include "Platform/FileSystemError.hpp"
#include "Platform/Net/CancellationToken.hpp"
#include "Platform/PrintableError.hpp"
#include "Platform/Text/UTF8.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <fcntl.h>
#include <limits>
#include <pthread.h>
#include <signal.h>
#include <system_error>
#include <unistd.h>

namespace murmel {
namespace {

std::exception_ptr fileError(const std::string& what, const std::filesystem::path& file, int error) {
    return std::make_exception_ptr(
        platform::FileSystemError(what, file, std::error_code(error, std::generic_category())));
}

std::optional<std::int64_t> parseContentLength(std::string_view text) {
    std::int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

// The first byte of "Content-Range" ("bytes 100-199/1000" gives 100).
std::optional<std::int64_t> startFromContentRange(const std::string& value) {
    std::string_view rest = value;
    const auto space = rest.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(space + 1);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    const auto dash = rest.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    return parseContentLength(rest.substr(0, dash));
}

// Whether a partial answer is of the version that "If-Range" named: an entity tag must come back
// unchanged, a date must match "Last-Modified". An answer that names no validator of that kind cannot
// be told apart and is accepted.
bool continuesValidator(const std::string& sent, const platform::HTTPResponse& response) {
    const bool entityTag = !sent.empty() && (sent.front() == '"' || sent.rfind("W/", 0) == 0);
    const auto answered = response.value(entityTag ? "ETag" : "Last-Modified");
    return !answered || *answered == sent;
}

// The refusal of a body past the size the listing gives. It is final: the server would send the same
// again, so no further attempt is made on it.
std::exception_ptr oversizedBody(const std::string& path, const std::string& what, std::int64_t maximum) {
    return std::make_exception_ptr(DownloadError::downloadFailed(
        path, std::make_exception_ptr(platform::RuntimeError(what + " the " + std::to_string(maximum) +
                                                         " bytes the listing gives; not kept"))));
}

// A write that failed for want of room: the file system is full, or the user's quota or the largest file
// it allows is reached.
bool isLackOfSpace(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

}  // namespace

StreamingDownloadDelegate::StreamingDownloadDelegate(std::filesystem::path destination, std::int64_t resumeOffset,
                                                     std::string path, std::int64_t minStallBytes, double stallWindow,
                                                     BytesCallback onProgress, ResponseCallback onResponse,
                                                     std::int64_t maximumBytes)
    : destination(std::move(destination)), resumeOffset(resumeOffset), path(std::move(path)),
      minStallBytes(minStallBytes), stallWindow(stallWindow), onProgress(std::move(onProgress)),
      onResponse(std::move(onResponse)), maximumBytes(maximumBytes) {
    state_.bytesWritten = this->resumeOffset;
}

StreamingDownloadDelegate::FileSizeLimitScope::FileSizeLimitScope() {
    struct sigaction current {};
    if (::sigaction(SIGXFSZ, nullptr, &current) != 0) return;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) return;
    sigset_t signal;
    sigemptyset(&signal);
    sigaddset(&signal, SIGXFSZ);
    sigset_t before;
    if (::pthread_sigmask(SIG_BLOCK, &signal, &before) != 0) return;
    // Already blocked by the thread's owner: what is pending stays for it to take.
    blocked_ = sigismember(&before, SIGXFSZ) == 0;
}

StreamingDownloadDelegate::FileSizeLimitScope::~FileSizeLimitScope() {
    if (!blocked_) return;
    sigset_t signal;
    sigemptyset(&signal);
    sigaddset(&signal, SIGXFSZ);
    // The kernel sends SIGXFSZ to the thread whose write crossed the limit, beside the EFBIG that the
    // write returned: unblocked, it would still end the process.
    sigset_t pending;
    if (::sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1) {
        const struct timespec now {};
        while (::sigtimedwait(&signal, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_UNBLOCK, &signal, nullptr);
}

StreamingDownloadDelegate::~StreamingDownloadDelegate() {
    if (state_.handle >= 0) ::close(state_.handle);
    if (state_.watchdog) state_.watchdog->stop();
}

platform::TimerQueue& StreamingDownloadDelegate::watchdogQueue() { return StallWatchdog::queue(); }

std::optional<std::int64_t> StreamingDownloadDelegate::totalFromContentRange(const std::string& value) {
    std::string_view rest = value;
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    const auto slash = rest.rfind('/');
    return parseContentLength(slash == std::string_view::npos ? rest : rest.substr(slash + 1));
}

bool StreamingDownloadDelegate::folderWasRemoved(const std::filesystem::path& file) {
    std::error_code ec;
    const auto status = std::filesystem::status(file.parent_path(), ec);
    return ec == std::errc::no_such_file_or_directory || status.type() == std::filesystem::file_type::not_found;
}

std::filesystem::filesystem_error StreamingDownloadDelegate::folderRemovedError(const std::filesystem::path& file,
                                                                               const std::string& path) {
    return platform::FileSystemError(
        "The folder " + platform::utf8::printable(file.parent_path().string()) + " was removed while " +
            platform::utf8::printable(path) +
            " was downloading into it; another process may have cleared the model cache",
        file.parent_path(), std::make_error_code(std::errc::no_such_file_or_directory));
}

const AppLogger& StreamingDownloadDelegate::logger() {
    static const AppLogger log("DownloadUtils");
    return log;
}

void StreamingDownloadDelegate::attach(std::promise<platform::HTTPResponse> continuation,
                                       std::shared_ptr<platform::DataTask> task) {
    std::weak_ptr<StreamingDownloadDelegate> weak = weak_from_this();
    auto watchdog = std::make_shared<StallWatchdog>(path, minStallBytes, stallWindow, [weak] {
        // The watchdog found too little progress: stop the request that is actually running.
        std::shared_ptr<platform::DataTask> running;
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->mutex_);
            if (!self->state_.finished) running = self->state_.task;
        }
        if (running) running->cancel();
    });
    {
        std::unique_lock lock(mutex_);
        if (state_.cancelled) {
            state_.finished = true;
            lock.unlock();
            task->cancel();
            continuation.set_exception(std::make_exception_ptr(platform::CancellationError()));
            return;
        }
        state_.continuation = std::move(continuation);
        state_.task = std::move(task);
        // The first window measures from 0: the resumed bytes count as progress in it, whether the
        // response head arrives before the first tick or after it.
        watchdog->setBytes(state_.bytesWritten);
        state_.watchdog = watchdog;
    }
    watchdog->start();
}

void StreamingDownloadDelegate::checkStall() {
    std::shared_ptr<StallWatchdog> watchdog;
    {
        std::lock_guard lock(mutex_);
        if (state_.finished || !state_.task) return;
        watchdog = state_.watchdog;
    }
    if (watchdog) watchdog->checkStall();
}

void StreamingDownloadDelegate::cancelByCaller() {
    std::shared_ptr<platform::DataTask> task;
    {
        std::lock_guard lock(mutex_);
        state_.cancelled = true;
        task = state_.task;
    }
    if (task) task->cancel();
}

platform::DataTaskDelegate::ResponseDisposition StreamingDownloadDelegate::didReceiveResponse(
    platform::DataTask& task, const platform::HTTPResponse& response) {
    const int status = response.statusCode;
    if (status < 200 || status > 299) {
        if (onResponse) onResponse(response);
        return ResponseDisposition::allow;  // received and dropped
    }

    std::int64_t offset = 0;
    if (status == 206) {
        // A partial answer is only of use when it continues exactly where the partial file ends, with
        // the same version of the file; bytes from anywhere else would corrupt it.
        const auto refuse = [&](const std::string& reason) {
            std::lock_guard lock(mutex_);
            state_.writeError = std::make_exception_ptr(DownloadError::invalidArtifact(path, reason));
            return ResponseDisposition::cancel;
        };
        const auto& sent = task.originalRequest();
        if (!sent.value("Range")) return refuse("server sent part of the file where the whole file was asked for");
        if (const auto validator = sent.value("If-Range"); validator && !continuesValidator(*validator, response)) {
            const auto answered = response.value("ETag").value_or(response.value("Last-Modified").value_or(""));
            return refuse("server resumed another version of the file (" + answered + " instead of " + *validator + ")");
        }
        const auto contentRange = response.value("Content-Range");
        const auto start = contentRange ? startFromContentRange(*contentRange) : std::nullopt;
        if (start != resumeOffset) {
            const std::string where = start ? "byte " + std::to_string(*start) : "an unstated byte";
            return refuse("server resumed at " + where + " instead of byte " + std::to_string(resumeOffset));
        }
        offset = resumeOffset;
        // The total comes from Content-Length when the range gives none ("bytes 100-199/*"): a length that
        // cannot be added to the bytes already on disk is no file this transfer can hold.
        const bool totalGiven = totalFromContentRange(*contentRange).has_value();
        if (const auto length = response.expectedContentLength();
            !totalGiven && length > std::numeric_limits<std::int64_t>::max() - offset) {
            return refuse("server announced " + std::to_string(length) + " bytes after byte " + std::to_string(offset) +
                          ", more than a file can hold");
        }
    }

    std::int64_t total = -1;
    const auto contentRange = response.value("Content-Range");
    if (const auto fromRange = contentRange ? totalFromContentRange(*contentRange) : std::nullopt) {
        total = *fromRange;
    } else if (const auto length = response.expectedContentLength(); length >= 0) {
        total = offset + length;
    }
    if (maximumBytes >= 0 && total > maximumBytes) {
        // Announced beyond what the file is: refused before a byte is written.
        std::lock_guard lock(mutex_);
        state_.writeError = oversizedBody(path, "the server announced " + std::to_string(total) + " bytes, more than", maximumBytes);
        return ResponseDisposition::cancel;
    }

    // Never through a link: the partial file is the cache's own, and a link planted in its place would
    // have the body written wherever it points.
    const int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    std::exception_ptr error;
    if (fd < 0) {
        const int reason = errno;
        if (isLackOfSpace(reason)) {
            error = fileError("Not enough disk space to download " + path, destination, reason);
        } else if (reason == ENOENT && folderWasRemoved(destination)) {
            error = std::make_exception_ptr(folderRemovedError(destination, path));
        } else {
            error = fileError("Cannot open the partial file", destination, reason);
        }
    } else if (status == 206) {
        if (::lseek(fd, 0, SEEK_END) < 0) error = fileError("Cannot seek in the partial file", destination, errno);
    } else if (::ftruncate(fd, 0) != 0) {
        error = fileError("Cannot truncate the partial file", destination, errno);
    }
    if (error) {
        if (fd >= 0) ::close(fd);
        std::lock_guard lock(mutex_);
        state_.writeError = error;
        return ResponseDisposition::cancel;
    }

    // Only now, with a whole answer's file emptied, is the head handed on: the caller records the
    // answer's version as the partial file's validator, which must never stand beside the bytes of
    // another version.
    if (onResponse) onResponse(response);

    std::lock_guard lock(mutex_);
    state_.handle = fd;
    state_.bytesWritten = offset;
    state_.expectedTotal = total;
    if (state_.watchdog) state_.watchdog->setBytes(offset);
    return ResponseDisposition::allow;
}

void StreamingDownloadDelegate::didReceiveData(platform::DataTask&, std::span<const std::byte> data) {
    std::optional<std::pair<std::int64_t, std::int64_t>> progress;
    bool failed = false;
    {
        std::lock_guard lock(mutex_);
        if (state_.handle >= 0 && !state_.writeError && maximumBytes >= 0 &&
            static_cast<std::int64_t>(data.size()) > maximumBytes - state_.bytesWritten) {
            // A body that goes on past the size it should have: nothing of it beyond that is written.
            state_.writeError = oversizedBody(path, "the server sent more than", maximumBytes);
        }
        if (state_.handle >= 0 && !state_.writeError) {
            const FileSizeLimitScope fileSizeLimit;
            const auto* bytes = data.data();
            std::size_t left = data.size();
            while (left > 0) {
                const ssize_t n = ::write(state_.handle, bytes, left);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    const int error = errno;
                    state_.writeError = isLackOfSpace(error)
                                            ? fileError("Not enough disk space to download " + path, destination, error)
                                            : fileError("Cannot write the partial file", destination, error);
                    break;
                }
                bytes += n;
                left -= static_cast<std::size_t>(n);
                state_.bytesWritten += n;
            }
            if (state_.watchdog) state_.watchdog->setBytes(state_.bytesWritten);
            if (!state_.writeError) progress.emplace(state_.bytesWritten, state_.expectedTotal);
        }
        failed = state_.writeError != nullptr;
    }
    if (progress) {
        if (onProgress) onProgress(progress->first, progress->second);
        return;
    }
    if (!failed) return;  // bytes of an answer that is not written (a non-2xx body)
    std::shared_ptr<platform::DataTask> task;
    {
        std::lock_guard lock(mutex_);
        state_.cancelled = true;
        task = state_.task;
    }
    if (task) task->cancel();
}

void StreamingDownloadDelegate::didComplete(platform::DataTask& task, std::exception_ptr error) {
    std::optional<std::promise<platform::HTTPResponse>> continuation;
    std::exception_ptr writeError;
    bool stalled = false;
    {
        std::lock_guard lock(mutex_);
        if (state_.watchdog) stalled = state_.watchdog->stop();
        if (state_.finished || !state_.continuation) return;
        state_.finished = true;
        continuation = std::move(state_.continuation);
        state_.continuation.reset();
        state_.task.reset();
        if (state_.handle >= 0) ::close(state_.handle);
        state_.handle = -1;
        writeError = state_.writeError;
    }
    if (stalled) {
        continuation->set_exception(std::make_exception_ptr(DownloadError::stalled(path, stallWindow)));
    } else if (writeError) {
        continuation->set_exception(writeError);
    } else if (error) {
        continuation->set_exception(error);
    } else if (auto response = task.response()) {
        continuation->set_value(std::move(*response));
    } else {
        continuation->set_exception(std::make_exception_ptr(DownloadError::invalidResponse()));
    }
}

}  // namespace murmel
