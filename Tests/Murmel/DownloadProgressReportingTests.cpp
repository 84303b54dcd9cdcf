/*
 * Checks how download progress becomes fractions. ProgressReporter scales listing, file counts and
 * byte counts into its phase weight. ConcurrentProgress sums the live byte callbacks and completed
 * files of several files into one reporter. Each test gives a Recorder's handler and reads back
 * the DownloadProgress values it got. The cases pin the fallbacks for no byte total and no files,
 * capping, saturation near the 64-bit maximum, and a fraction that never drops, even across
 * threads.
 */
#include "Murmel/Shared/Download/ConcurrentProgress.hpp"
#include "Murmel/Shared/Download/ProgressReporter.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <thread>

using murmel::ConcurrentProgress;
using murmel::DownloadPhase;
using murmel::DownloadProgress;
using murmel::ProgressReporter;

namespace {

// Keeps every report in order. The handler captures this, so the Recorder must outlive any
// reporter holding it.
struct Recorder {
    std::vector<DownloadProgress> reports;
    murmel::ProgressHandler handler() {
        return [this](const DownloadProgress& p) { reports.push_back(p); };
    }
};

}  // namespace

TEST(ProgressReporter, SequentialDownloadFractions) {
    Recorder r;
    // The second argument scales every fraction: with 0.5, the download phase spans 0 to 0.5.
    const ProgressReporter reporter{r.handler(), 0.5};
    reporter.reportListing();
    reporter.reportDownload(2, 3, 200, 300);  // two thirds of the bytes
    reporter.reportDownload(1, 2, 0, 0);      // no byte total: file counts
    reporter.reportDownload(0, 0, 0, 0);      // no files: the whole phase
    ASSERT_EQ(r.reports.size(), 4u);
    EXPECT_EQ(r.reports[0], (DownloadProgress{0.0, DownloadPhase::listing()}));
    // 200 of 300 bytes is two thirds, and two thirds times 0.5 is 1/3. The counts 2 and 3 go only
    // into the phase.
    EXPECT_NEAR(r.reports[1].fractionCompleted, 1.0 / 3.0, 1e-12);
    EXPECT_EQ(r.reports[1].phase, DownloadPhase::downloading(2, 3));
    // With no byte total, 1 of 2 files counts: 0.5 × 0.5 = 0.25. With no files at all, the whole
    // weight counts.
    EXPECT_EQ(r.reports[2].fractionCompleted, 0.25);
    EXPECT_EQ(r.reports[3].fractionCompleted, 0.5);
}

TEST(ProgressReporter, LiveBytesOfOneFile) {
    Recorder r;
    const ProgressReporter reporter{r.handler(), 0.5};
    // As the results show, 100 bytes are already done of 400, and file 1 of 3 is in progress. The
    // callback adds its own bytes to the 100.
    auto callback = reporter.liveBytesCallback(100, 400, 1, 3);
    ASSERT_TRUE(callback);
    callback(100, 12345);  // the expected size plays no part
    callback(1000, -1);    // more than listed: capped at the phase's share
    ASSERT_EQ(r.reports.size(), 2u);
    // (100 + 100) / 400 × 0.5 = 0.25. The second call gives 1100 / 400, capped at the weight 0.5.
    EXPECT_EQ(r.reports[0], (DownloadProgress{0.25, DownloadPhase::downloading(1, 3)}));
    EXPECT_EQ(r.reports[1].fractionCompleted, 0.5);

    reporter.liveBytesCallback(0, 0, 0, 2)(50, 50);  // no byte total: nothing
    EXPECT_EQ(r.reports.size(), 2u);
    // A default reporter has no handler, so it hands out an empty callback.
    EXPECT_FALSE(ProgressReporter{}.liveBytesCallback(0, 10, 0, 1));
    ProgressReporter{}.reportListing();  // without a handler nothing happens
}

TEST(ProgressReporter, ListedSizesNearTheLargestValueDoNotWrap) {
    // A listing may claim sizes near the largest 64-bit value; their sums stop there instead of wrapping
    // to a negative count (and a negative fraction).
    constexpr auto largest = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(ProgressReporter::byteSum(largest - 10, 100), largest);
    EXPECT_EQ(ProgressReporter::byteSum(largest, largest), largest);
    EXPECT_EQ(ProgressReporter::byteSum(300, 100), 400);

    Recorder r;
    const ProgressReporter reporter{r.handler(), 0.5};
    // (largest − 10) + 100 saturates at largest, so the fraction is largest / largest × 0.5 = 0.5.
    reporter.liveBytesCallback(largest - 10, largest, 1, 2)(100, -1);
    ASSERT_EQ(r.reports.size(), 1u);
    EXPECT_EQ(r.reports[0].fractionCompleted, 0.5);

    Recorder concurrent;
    auto progress = std::make_shared<ConcurrentProgress>(ProgressReporter{concurrent.handler(), 1.0}, largest, 3);
    progress->liveBytesCallback(1)(largest, largest);
    progress->liveBytesCallback(2)(largest, largest);
    EXPECT_EQ(progress->completeFile(0, largest), 1);
    // A wrapped sum would show up here as a negative fraction.
    for (const auto& report : concurrent.reports) EXPECT_GE(report.fractionCompleted, 0.0);
    EXPECT_EQ(concurrent.reports.back().fractionCompleted, 1.0);
}

TEST(ConcurrentProgress, AggregatesFilesAndNeverGoesBack) {
    Recorder r;
    auto progress = std::make_shared<ConcurrentProgress>(ProgressReporter{r.handler(), 1.0}, 400, 2);
    progress->liveBytesCallback(1)(100, 300);
    EXPECT_EQ(r.reports.back(), (DownloadProgress{0.25, DownloadPhase::downloading(0, 2)}));
    // completeFile returns the count of finished files. File 0's 100 bytes plus file 1's 100 live
    // bytes give 200 / 400 = 0.5.
    EXPECT_EQ(progress->completeFile(0, 100), 1);
    EXPECT_EQ(r.reports.back(), (DownloadProgress{0.5, DownloadPhase::downloading(1, 2)}));
    progress->liveBytesCallback(1)(0, 300);  // the second file restarts after a failed attempt
    // The restart would bring the sum down to 100 / 400, but the reported fraction holds at 0.5.
    EXPECT_EQ(r.reports.back(), (DownloadProgress{0.5, DownloadPhase::downloading(1, 2)}));
    progress->liveBytesCallback(1)(5000, 300);
    EXPECT_EQ(r.reports.back().fractionCompleted, 1.0);
    EXPECT_EQ(progress->completeFile(1, 300), 2);
    EXPECT_EQ(r.reports.back(), (DownloadProgress{1.0, DownloadPhase::downloading(2, 2)}));
}

TEST(ConcurrentProgress, WithoutAByteTotalFilesCount) {
    Recorder r;
    auto progress = std::make_shared<ConcurrentProgress>(ProgressReporter{r.handler(), 1.0}, 0, 4);
    progress->liveBytesCallback(0)(10, 10);
    EXPECT_TRUE(r.reports.empty());
    progress->completeFile(0, -1);
    // Without a byte total, 1 of 4 finished files gives 0.25, and the −1 byte count plays no part.
    EXPECT_EQ(r.reports.back(), (DownloadProgress{0.25, DownloadPhase::downloading(1, 4)}));
    EXPECT_FALSE(std::make_shared<ConcurrentProgress>(ProgressReporter{}, 10, 1)->liveBytesCallback(0));
}

TEST(ConcurrentProgress, ConcurrentUpdatesNeverReportLess) {
    std::vector<double> fractions;  // the handler runs under the progress lock
    auto progress = std::make_shared<ConcurrentProgress>(
        ProgressReporter{[&](const DownloadProgress& p) { fractions.push_back(p.fractionCompleted); }, 1.0},
        8 * 100000, 8);
    std::vector<std::thread> workers;
    // Eight threads each stream their own 100000-byte file three times, in steps of 1 to 5000
    // seeded by the file index.
    for (int file = 0; file < 8; ++file) {
        workers.emplace_back([progress, file] {
            auto callback = progress->liveBytesCallback(file);
            std::mt19937 random(static_cast<unsigned>(file));
            for (int attempt = 0; attempt < 3; ++attempt) {  // each restart drops back to byte 0
                for (std::int64_t written = 0; written <= 100000; written += 1 + random() % 5000) callback(written, 100000);
            }
            // The byte loop can stop short of 100000, and completeFile supplies the full size.
            progress->completeFile(file, 100000);
        });
    }
    for (auto& w : workers) w.join();
    ASSERT_FALSE(fractions.empty());
    // Any drop between consecutive reports, even one caused by a restart in another thread, fails
    // here.
    for (std::size_t i = 1; i < fractions.size(); ++i) ASSERT_LE(fractions[i - 1], fractions[i]) << i;
    EXPECT_EQ(fractions.back(), 1.0);
    EXPECT_EQ(progress->maxFraction(), 1.0);
}
