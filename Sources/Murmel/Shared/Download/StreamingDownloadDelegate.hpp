#pragma once
// The receiving end of one file transfer: opens the partial file once a 2xx head arrives (appending for
// 206, truncating for other 2xx), writes every body chunk straight to it, reports the byte count, and runs
// the stall watchdog, which cancels a transfer that delivers fewer than `minStallBytes` within one
// `stallWindow`. A partial answer is kept only when it continues the partial file: a Range was asked
// for, it starts at the resume offset and it is of the version named in "If-Range". A file that would
// grow past `maximumBytes` (the size the listing gives) is stopped before a byte beyond it is written.
// The outcome is handed once to the continuation given by attach().
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Download/ProgressReporter.hpp"
#include "Murmel/Shared/Download/StallWatchdog.hpp"
#include "Platform/FileSystemError.hpp"
#include "Platform/Net/HTTPResponse.hpp"
#include "Platform/Net/TimerQueue.hpp"
#include "Platform/Net/URLSession.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace murmel {

// Called once with the response head, before any body byte is written; for a 2xx answer only once the
// partial file is ready for its body (emptied for a whole answer), and not for a partial answer refused.
using ResponseCallback = std::function<void(const platform::HTTPResponse&)>;

// Create it with std::make_shared: the watchdog holds it weakly.
class StreamingDownloadDelegate : public platform::DataTaskDelegate,
                                  public std::enable_shared_from_this<StreamingDownloadDelegate> {
public:
    // `destination`: the partial file; `resumeOffset`: bytes already in it when the request was made;
    // `path`: the repository path, for messages; `minStallBytes` (below 1: no watchdog) and `stallWindow`
    // (seconds; 0 or less: no watchdog); `onProgress` gets (bytes in the file, expected total or -1);
    // `maximumBytes`: the most the file may hold (below 0: no bound).
    StreamingDownloadDelegate(std::filesystem::path destination, std::int64_t resumeOffset, std::string path,
                              std::int64_t minStallBytes, double stallWindow, BytesCallback onProgress,
                              ResponseCallback onResponse, std::int64_t maximumBytes = -1);
    ~StreamingDownloadDelegate() override;

    // Hands over the continuation to resume and the task to watch, and starts the watchdog (its first
    // window counts the resumed bytes, whenever the response head arrives). When the
    // caller already cancelled, cancels the task and resumes with platform::CancellationError.
    void attach(std::promise<platform::HTTPResponse> continuation, std::shared_ptr<platform::DataTask> task);
    // One watchdog tick.
    void checkStall();
    // The caller's cancellation: marks the transfer cancelled and stops its task.
    void cancelByCaller();

    ResponseDisposition didReceiveResponse(platform::DataTask& task, const platform::HTTPResponse& response) override;
    void didReceiveData(platform::DataTask& task, std::span<const std::byte> data) override;
    void didComplete(platform::DataTask& task, std::exception_ptr error) override;

    // The serial queue "com.murmel.download.stall-watchdog" shared by the watchdogs of all transfers.
    static platform::TimerQueue& watchdogQueue();
    // The total of a "Content-Range" value ("bytes 0-99/1000" gives 1000); nothing for "*" or garbage.
    static std::optional<std::int64_t> totalFromContentRange(const std::string& value);
    // Whether the folder that holds `file` is gone: removed, with what the download had written into
    // it, by another process (say one that cleared the model cache) or by the user.
    static bool folderWasRemoved(const std::filesystem::path& file);
    // The error that says so for the download of `path` into `file`'s folder: a filesystem_error with
    // ENOENT naming the folder. Not retried: another attempt would have nowhere to write either.
    static platform::FileSystemError folderRemovedError(const std::filesystem::path& file, const std::string& path);
    // While it lives, a write of the calling thread past the process's file-size limit (RLIMIT_FSIZE:
    // "ulimit -f", a service's LimitFSIZE=) fails with EFBIG, which a download reports as a lack of room,
    // instead of ending the process: SIGXFSZ, whose default action kills it without a word, is blocked in
    // this thread alone, and the one such a write raised is taken back before the thread's mask is
    // restored. The process's disposition is never changed, so a program started by any thread, during a
    // transfer or after it, gets the disposition the process has (the default unless the program chose
    // another). A program that handles or ignores the signal itself is left to do so. Every write of a
    // downloaded body runs inside one.
    class FileSizeLimitScope {
    public:
        FileSizeLimitScope();
        ~FileSizeLimitScope();
        FileSizeLimitScope(const FileSizeLimitScope&) = delete;
        FileSizeLimitScope& operator=(const FileSizeLimitScope&) = delete;

    private:
        bool blocked_ = false;  // this scope blocked the signal in its thread and unblocks it at the end
    };
    static const AppLogger& logger();

    const std::filesystem::path destination;
    const std::int64_t resumeOffset;
    const std::string path;
    const std::int64_t minStallBytes;
    const double stallWindow;
    const BytesCallback onProgress;
    const ResponseCallback onResponse;
    const std::int64_t maximumBytes;

private:
    struct State {
        std::optional<std::promise<platform::HTTPResponse>> continuation;
        std::shared_ptr<platform::DataTask> task;
        int handle = -1;  // the partial file, open for writing once a 2xx head arrived
        std::int64_t bytesWritten = 0;  // set to resumeOffset at construction: those bytes are on disk
        std::int64_t expectedTotal = -1;
        std::exception_ptr writeError;
        bool finished = false;
        std::shared_ptr<StallWatchdog> watchdog;
        bool cancelled = false;
    };

    std::mutex mutex_;
    State state_;
};

}  // namespace murmel
