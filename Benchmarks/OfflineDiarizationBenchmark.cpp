// Speed of the offline diarization clustering and pipeline. Clustering of 2,000 speaker embeddings of 256
// values (8 speakers): centroid-linkage agglomerative clustering with the threshold cut, 20 VBx
// iterations on their 128-value rho features, and k-means with 10 initialisations of at most 100
// iterations, beside their peers in the same run (Benchmarks/clustering_peer.py: fastcluster, NumPy,
// scikit-learn from the same initial centroids), one thread each (OpenBLAS and OpenMP pinned to one).
// Rounds alternate ours and theirs so the machine's load falls on both; CPU seconds, medians of 5
// rounds, and the ratio ours / theirs (goal: 1.0 or below). Then k-means alone on 2,000 and 10,000
// embeddings, from the same start and with 10 starts, beside scikit-learn. Then the real-time factor of the whole
// pipeline (segmentation, embeddings, clustering, reconstruction) on the small ONNX models of the tests
// over their 3-speaker recording. A plain program; skips with a message when a tool is missing.
#include "BenchmarkFigures.hpp"
#include "Murmel/Diarizer/Offline/AHCClustering.hpp"
#include "Murmel/Diarizer/Offline/KMeansClustering.hpp"
#include "Murmel/Diarizer/Offline/OfflineDiarizerManager.hpp"
#include "Murmel/Diarizer/Offline/VBxClustering.hpp"
#include "Murmel/Diarizer/OfflineDiarizationSupport.hpp"
#include "Platform/Environment.hpp"
#include "Support/RunCommand.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <cblas.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <tuple>

namespace {

namespace fs = std::filesystem;
namespace support = offline_diarization_support;
using Matrix = std::vector<std::vector<double>>;

constexpr int rounds = 5;
constexpr std::size_t count = 2000;
constexpr int speakers = 8;

double cpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template <class T>
void writeRaw(const fs::path& path, const std::vector<T>& values) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(T)));
}

}  // namespace

int main() {
    openblas_set_num_threads(1);
    if (const std::string why = support::missingReferences(); !why.empty()) {
        std::printf("skipped: %s\n", why.c_str());
        return 0;
    }
    // Speakers as random directions, embeddings scattered around them.
    std::mt19937 generator(2000);
    std::normal_distribution<double> normal(0.0, 1.0);
    Matrix centres(speakers, std::vector<double>(256)), embeddings, rho;
    for (auto& centre : centres) {
        for (double& value : centre) value = normal(generator);
    }
    std::vector<double> flatEmbeddings, flatRho, psi(128);
    for (std::size_t i = 0; i < count; ++i) {
        auto embedding = centres[i % speakers];
        for (double& value : embedding) value += 0.6 * normal(generator);
        std::vector<double> projected(embedding.begin(), embedding.begin() + 128);
        for (double& value : projected) value *= 3.0;
        flatEmbeddings.insert(flatEmbeddings.end(), embedding.begin(), embedding.end());
        flatRho.insert(flatRho.end(), projected.begin(), projected.end());
        embeddings.push_back(std::move(embedding));
        rho.push_back(std::move(projected));
    }
    for (double& value : psi) value = 0.5 + std::fabs(normal(generator));
    const murmel::AHCClustering ahc;
    const auto labels = ahc.cluster(embeddings, 0.6);

    testsupport::TemporaryDirectory directory;
    writeRaw(directory / "embeddings.f64", flatEmbeddings);
    writeRaw(directory / "rho.f64", flatRho);
    writeRaw(directory / "labels.i32", std::vector<std::int32_t>(labels.begin(), labels.end()));
    writeRaw(directory / "psi.f64", psi);
    const fs::path peer = support::fixtures().parent_path().parent_path().parent_path() / "Benchmarks" / "clustering_peer.py";

    // The warm start as VBx begins it: one-hot rows of the labels (the smoothing follows inside).
    const auto clusterCount = static_cast<std::int64_t>(1 + *std::max_element(labels.begin(), labels.end()));
    std::vector<double> warmStart(count * static_cast<std::size_t>(clusterCount), 0.0);
    for (std::size_t i = 0; i < count; ++i) warmStart[i * static_cast<std::size_t>(clusterCount) + static_cast<std::size_t>(labels[i])] = 1.0;

    std::vector<double> oursAhc, oursVbx, oursKmeans, theirsAhc, theirsVbx, theirsKmeans;
    int clusters = 0, vbxIterations = 0;
    for (int round = 0; round < rounds; ++round) {
        double start = cpuSeconds();
        clusters = static_cast<int>(clusterCount);
        (void)ahc.cluster(embeddings, 0.6);
        oursAhc.push_back(cpuSeconds() - start);
        start = cpuSeconds();
        // A tolerance of 0 runs all 20 iterations, as the peer does.
        vbxIterations = static_cast<int>(murmel::VBxClustering::runVBx(flatRho, static_cast<std::int64_t>(count), 128, psi, warmStart,
                                                                       clusterCount, 20, 0.0, 0.07, 0.8, 7.0)
                                             .elbos.size());
        oursVbx.push_back(cpuSeconds() - start);
        start = cpuSeconds();
        (void)murmel::KMeansClustering::clusterWithCentroidsNInit(embeddings, speakers, 100, 10, 0);
        oursKmeans.push_back(cpuSeconds() - start);

        const auto result = testsupport::runCommand(
            {"env", "OPENBLAS_NUM_THREADS=1", "OMP_NUM_THREADS=1", "/usr/bin/python3", peer.string(),
             (directory / "embeddings.f64").string(), (directory / "rho.f64").string(), (directory / "labels.i32").string(),
             (directory / "psi.f64").string(), std::to_string(speakers)});
        std::istringstream line(result.output);
        std::string name;
        double a = -1, v = -1, k = -1;
        line >> name >> a >> name >> v >> name >> k;
        if (result.status != 0 || a < 0) {
            std::printf("skipped: the peer failed\n");
            return 0;
        }
        theirsAhc.push_back(a);
        theirsVbx.push_back(v);
        theirsKmeans.push_back(k);
    }
    std::printf("Offline clustering, %zu embeddings of 256 (%d speakers; warm start %d clusters, VBx %d iterations),"
                " CPU seconds, median of %d rounds, one thread\n",
                count, speakers, clusters, vbxIterations, rounds);
    std::printf("%-10s %12s %12s %10s\n", "stage", "ours", "peer", "ours/peer");
    for (const auto& [name, ours, theirs] : {std::tuple{"AHC", oursAhc, theirsAhc}, std::tuple{"VBx", oursVbx, theirsVbx},
                                             std::tuple{"k-means", oursKmeans, theirsKmeans}}) {
        std::printf("%-10s %12.4f %12.4f %10.2f\n", name, median(ours), median(theirs), median(ours) / median(theirs));
    }
    benchfigures::record("ahc_ours_over_peer", "", benchfigures::ratios(oursAhc, theirsAhc));
    benchfigures::record("vbx_ours_over_peer", "", benchfigures::ratios(oursVbx, theirsVbx));
    benchfigures::record("kmeans_ours_over_peer", "", benchfigures::ratios(oursKmeans, theirsKmeans));

    // k-means alone, beside scikit-learn from the same start (seed 0) and with the 10 starts of seeds 0…9,
    // on 2,000 and 10,000 embeddings; the single run's labels are compared with the peer's.
    std::printf("\nk-means, %d clusters, embeddings of 256 values, CPU seconds, median of %d rounds (ratio range"
                " over the rounds), one thread\n",
                speakers, rounds);
    std::printf("%-8s %-7s %10s %10s %10s %14s %s\n", "n", "starts", "ours", "peer", "ours/peer", "range", "labels");
    for (const std::size_t n : {std::size_t{2000}, std::size_t{10000}}) {
        std::mt19937 kmeansGenerator(static_cast<unsigned>(n));
        Matrix points;
        std::vector<double> flatPoints;
        for (std::size_t i = 0; i < n; ++i) {
            auto point = centres[i % speakers];
            for (double& value : point) value += 0.6 * normal(kmeansGenerator);
            flatPoints.insert(flatPoints.end(), point.begin(), point.end());
            points.push_back(std::move(point));
        }
        writeRaw(directory / "kmeans.f64", flatPoints);
        std::vector<double> oursOne, oursTen, peerOne, peerTen;
        bool sameLabels = true;
        for (int round = 0; round < rounds; ++round) {
            // Starting the peer forks this process, which leaves its memory copy-on-write until written
            // again: an untimed run first, as the peer times its runs after an untimed one of its own.
            (void)murmel::KMeansClustering::clusterWithCentroids(points, speakers, 100, 0);
            double start = cpuSeconds();
            const auto one = murmel::KMeansClustering::clusterWithCentroids(points, speakers, 100, 0);
            oursOne.push_back(cpuSeconds() - start);
            start = cpuSeconds();
            (void)murmel::KMeansClustering::clusterWithCentroidsNInit(points, speakers, 100, 10, 0);
            oursTen.push_back(cpuSeconds() - start);
            const auto result = testsupport::runCommand({"env", "OPENBLAS_NUM_THREADS=1", "OMP_NUM_THREADS=1", "/usr/bin/python3",
                                                         peer.string(), "kmeans", (directory / "kmeans.f64").string(),
                                                         std::to_string(speakers), (directory / "kmeans-labels.i32").string()});
            std::istringstream line(result.output);
            std::string name;
            double single = -1, ten = -1;
            line >> name >> single >> name >> ten;
            if (result.status != 0 || single < 0) {
                std::printf("k-means skipped: the peer failed\n");
                return 0;
            }
            peerOne.push_back(single);
            peerTen.push_back(ten);
            std::ifstream labelsFile(directory / "kmeans-labels.i32", std::ios::binary);
            std::vector<std::int32_t> labels(n);
            labelsFile.read(reinterpret_cast<char*>(labels.data()), static_cast<std::streamsize>(n * sizeof(std::int32_t)));
            sameLabels = sameLabels && std::equal(labels.begin(), labels.end(), one.clusters.begin(), one.clusters.end());
        }
        for (const auto& [starts, ours, theirs] : {std::tuple{1, oursOne, peerOne}, std::tuple{10, oursTen, peerTen}}) {
            std::vector<double> ratios;
            for (std::size_t r = 0; r < ours.size(); ++r) ratios.push_back(ours[r] / theirs[r]);
            std::printf("%-8zu %-7d %10.4f %10.4f %10.2f %6.2f-%-7.2f %s\n", n, starts, median(ours), median(theirs),
                        median(ours) / median(theirs), *std::min_element(ratios.begin(), ratios.end()),
                        *std::max_element(ratios.begin(), ratios.end()), starts == 1 ? (sameLabels ? "equal" : "differ") : "");
            benchfigures::record("kmeans_" + std::to_string(n) + "_starts" + std::to_string(starts) + "_ours_over_peer", "",
                                 ratios);
        }
    }
    std::printf("labels: the single run's against the peer's; they differ where a cluster empties, since ours refills it"
                " from the seeded generator and scikit-learn with the farthest embedding\n");

    // The pipeline on the small models of the tests.
    if (const std::string why = support::missingModelTools(); !why.empty()) {
        std::printf("pipeline skipped: %s\n", why.c_str());
        return 0;
    }
    const auto models = support::loadTinyModels(directory / "models");
    const auto audio = support::readFloats(support::tinyFile("recording3.f32", "recording 3"));
    murmel::OfflineDiarizerManager manager;
    manager.initialize(models);
    std::vector<double> wall, cpu;
    for (int round = 0; round < rounds; ++round) {
        const double cpuStart = cpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        (void)manager.process(audio);
        wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        cpu.push_back(cpuSeconds() - cpuStart);
    }
    const double seconds = static_cast<double>(audio.size()) / 16000.0;
    std::printf("Pipeline on the small models, %.1f s of 3-speaker audio: wall %.3f s (RTF %.4f), CPU %.3f s (RTF %.4f),"
                " median of %d\n",
                seconds, median(wall), median(wall) / seconds, median(cpu), median(cpu) / seconds, rounds);
    benchfigures::record("pipeline_rtf_cpu", "", benchfigures::each(cpu, [&](double v) { return v / seconds; }));
    return 0;
}
