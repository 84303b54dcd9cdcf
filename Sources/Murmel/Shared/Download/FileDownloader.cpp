#include "Murmel/Shared/Download/FileDownloader.hpp"

#include "Murmel/Shared/Download/HFClient.hpp"

#include <future>

namespace murmel {

const AppLogger& FileDownloader::logger() { return StreamingDownloadDelegate::logger(); }

platform::HTTPResponse FileDownloader::streamDownload(
    const platform::HTTPRequest& request, const std::filesystem::path& partialFile, std::int64_t resumeOffset,
    const std::string& path, std::int64_t minStallBytes, double stallWindow,
    const std::optional<platform::URLSessionConfiguration>& configuration, BytesCallback onProgress,
    ResponseCallback onResponse, const platform::CancellationToken& cancellation) {
    auto delegate = std::make_shared<StreamingDownloadDelegate>(partialFile, resumeOffset, path, minStallBytes,
                                                                stallWindow, std::move(onProgress),
                                                                std::move(onResponse));
    platform::URLSession session(configuration.value_or(HFClient::session()->configuration()), delegate);

    std::promise<platform::HTTPResponse> continuation;
    auto outcome = continuation.get_future();
    {
        auto registration = cancellation.onCancel([delegate] { delegate->cancelByCaller(); });
        auto task = session.dataTask(request);
        delegate->attach(std::move(continuation), task);
        task->resume();
        outcome.wait();
    }
    session.finishTasksAndInvalidate();
    return outcome.get();
}

}  // namespace murmel
