// The graph engine's peak memory beside ONNX Runtime's, on models whose weights are small beside what
// they compute (made by make_memory_models.py: HiFi-GAN-like vocoders V1, V2 and V3 on 2,000 and 3,000 mel
// frames, Resize and ConvTranspose upsamplers at 64-256 channels, self-attention layers at T = 1,500-5,000,
// a conv-subsampling encoder on 10 minutes of features, a Conformer block whose relative-position scores
// are shifted into place by Concat, Reshape and Slice at T = 5,000, a DFT of 2^24 points, Tile, Range and
// Expand sized by an input value on 10 minutes of 16 kHz samples).
//
// Every row runs each engine in a process of its own: this program runs itself again in a child mode,
// which loads the model, makes one prediction and writes its outputs to a file. ONNX Runtime is the
// libonnxruntime.so of the npm package onnxruntime-node (OnnxRuntimePeer.hpp, with the session options
// OnnxSpeechModelsBenchmark uses: sequential execution, all graph optimisations, N intra-op threads; it
// allocates the outputs itself); ours loads a compiled folder (written once per model by this process)
// through MLModel with a default MLModelConfiguration but for its thread count. Both read the same input
// bytes. The peak is the kernel's: the child's largest resident size (VmHWM, read by the child as it ends;
// ru_maxrss of wait4 for a child that ends without reporting, which also counts what the child held as a
// fork of this process before it ran the program again), loading and prediction together; the child also
// reports its peak after loading. The outputs of the two are
// compared as the engine's other comparisons with ONNX Runtime do: the largest difference relative to the
// largest magnitude of ONNX Runtime's output, within 1e-4.
//
// ONNX Runtime's outputs and figures are kept beside the models (ROW.onnxruntime.<version>.out and
// ROW.onnxruntime-T<threads>.<version>.json), so that a run of ours alone (--engine ours) is still compared
// with them; they go when make_memory_models.py makes the models anew.
//
// Figures per row (ROW/THREADS/...): ours_peak_mb and onnxruntime_peak_mb (MB of 10^6 bytes),
// ours_over_onnxruntime_peak (when ours ran), ours_runs_alike (1 when ours ran with outputs within the
// tolerance of ONNX Runtime's, or ONNX Runtime did not run the row; else 0), max_difference,
// ours_seconds and onnxruntime_seconds (the prediction's wall time).
//
//   OnnxMemoryBenchmark [--models FOLDER] [--threads N] [--only ROW[,ROW...]] [--engine ours|ort|both]
//                       [--as-limit BYTES] [--timeout SECONDS] [--list]
//       --threads   intra-op threads of both engines (default 4)
//       --only      the rows named (see --list)
//       --engine    one engine only; ours alone is compared with ONNX Runtime's kept outputs, when there are
//       --as-limit  each child runs under this address-space limit (setrlimit RLIMIT_AS)
//       --timeout   a child still running after this is killed (default 1800 s)
//
// FOLDER defaults to ~/.cache/quillo-memory-models; the models are made there (and made anew when
// make_memory_models.py has changed) by /usr/bin/python3 Benchmarks/make_memory_models.py.
#include "BenchmarkFigures.hpp"
#include "OnnxRuntimePeer.hpp"
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLModelError.hpp"
#include "Platform/ML/MLMultiArray.hpp"
#include "Platform/ML/Onnx/OnnxModelKind.hpp"
#include "Support/NpmPackageCache.hpp"
#include "Support/RunCommand.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <new>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The tolerance of the engine's agreement with ONNX Runtime (OnnxSpeechModelTests): relative to the
// largest magnitude of ONNX Runtime's output.
constexpr double agreementTolerance = 1e-4;
// Peaks are given in MB of 10^6 bytes.
constexpr double megabyte = 1e6;

// --- rows, inputs and outputs --------------------------------------------------------------------

struct Row {
    std::string name;
    fs::path model;
    fs::path inputs;
    std::vector<std::string> outputs;
    std::string what;
};

struct Manifest {
    std::string version;  // the first 12 characters of the script's hash: the kept outputs' tag
    std::vector<Row> rows;
};

Manifest readManifest(const fs::path& folder) {
    std::ifstream stream(folder / "rows.json");
    if (!stream) throw std::runtime_error("no rows.json in " + folder.string());
    const json described = json::parse(stream);
    Manifest manifest;
    manifest.version = described.at("source").get<std::string>().substr(0, 12);
    for (const auto& entry : described.at("rows")) {
        Row row;
        row.name = entry.at("name");
        row.model = folder / entry.at("model").get<std::string>();
        row.inputs = folder / entry.at("inputs").get<std::string>();
        row.outputs = entry.at("outputs").get<std::vector<std::string>>();
        row.what = entry.at("what");
        manifest.rows.push_back(std::move(row));
    }
    return manifest;
}

// An input, its values as the file gives them (float32 or int64).
struct Input {
    std::string name;
    bool int64 = false;
    std::vector<std::int64_t> shape;
    std::vector<float> floats;
    std::vector<std::int64_t> ints;

    std::size_t count() const {
        std::size_t n = 1;
        for (auto d : shape) n *= static_cast<std::size_t>(d);
        return n;
    }
};

std::vector<Input> readInputs(const fs::path& file) {
    std::ifstream stream(file);
    if (!stream) throw std::runtime_error("cannot read " + file.string());
    const json described = json::parse(stream);
    std::vector<Input> inputs;
    for (const auto& entry : described.at("inputs")) {
        Input input;
        input.name = entry.at("name");
        input.int64 = entry.at("type") == "int64";
        input.shape = entry.at("shape").get<std::vector<std::int64_t>>();
        if (input.int64) input.ints.resize(input.count());
        else input.floats.resize(input.count());
        if (entry.contains("file")) {
            std::ifstream raw(file.parent_path() / entry.at("file").get<std::string>(), std::ios::binary);
            char* data = input.int64 ? reinterpret_cast<char*>(input.ints.data()) : reinterpret_cast<char*>(input.floats.data());
            raw.read(data, static_cast<std::streamsize>(input.count() * (input.int64 ? 8 : 4)));
            if (!raw) throw std::runtime_error("cannot read the values of input " + input.name + " beside " + file.string());
        } else {
            const auto& values = entry.at("data");
            if (values.size() != input.count()) throw std::runtime_error("input " + input.name + " has the wrong number of values");
            for (std::size_t i = 0; i < values.size(); ++i) {
                if (input.int64) input.ints[i] = values[i].get<std::int64_t>();
                else input.floats[i] = values[i].get<float>();
            }
        }
        inputs.push_back(std::move(input));
    }
    return inputs;
}

// Outputs as a child writes them, one after another: the rank (int64), the dimensions (int64 each), the
// values (float32, row-major).
struct Output {
    std::vector<std::int64_t> shape;
    std::vector<float> values;
};

void writeOutput(std::FILE* file, const std::vector<std::int64_t>& shape, const float* values, std::size_t count) {
    const std::int64_t rank = static_cast<std::int64_t>(shape.size());
    bool written = std::fwrite(&rank, sizeof rank, 1, file) == 1;
    written = written && std::fwrite(shape.data(), sizeof(std::int64_t), shape.size(), file) == shape.size();
    written = written && std::fwrite(values, sizeof(float), count, file) == count;
    if (!written) throw std::runtime_error("cannot write the outputs");
}

std::vector<Output> readOutputs(const fs::path& path, std::size_t outputs) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) throw std::runtime_error("no outputs in " + path.string());
    std::vector<Output> read(outputs);
    for (auto& output : read) {
        std::int64_t rank = 0;
        stream.read(reinterpret_cast<char*>(&rank), sizeof rank);
        if (!stream || rank < 0 || rank > 16) throw std::runtime_error("malformed outputs in " + path.string());
        output.shape.resize(static_cast<std::size_t>(rank));
        stream.read(reinterpret_cast<char*>(output.shape.data()), static_cast<std::streamsize>(rank * 8));
        std::size_t count = 1;
        for (auto d : output.shape) count *= static_cast<std::size_t>(d);
        output.values.resize(count);
        stream.read(reinterpret_cast<char*>(output.values.data()), static_cast<std::streamsize>(count * 4));
        if (!stream) throw std::runtime_error("outputs cut short in " + path.string());
    }
    return read;
}

// The largest difference of `ours` from `reference` relative to the reference's largest magnitude,
// over every output; infinity when a shape differs or a value is not finite.
double relativeDifference(const std::vector<Output>& ours, const std::vector<Output>& reference) {
    double worst = 0;
    for (std::size_t index = 0; index < reference.size(); ++index) {
        const auto& a = ours[index];
        const auto& b = reference[index];
        if (a.shape != b.shape) return INFINITY;
        double scale = 1e-30, difference = 0;
        for (std::size_t i = 0; i < b.values.size(); ++i) {
            if (!std::isfinite(a.values[i]) || !std::isfinite(b.values[i])) return INFINITY;
            scale = std::max(scale, std::fabs(static_cast<double>(b.values[i])));
            difference = std::max(difference, std::fabs(static_cast<double>(a.values[i]) - static_cast<double>(b.values[i])));
        }
        worst = std::max(worst, difference / scale);
    }
    return worst;
}

// --- the child: one engine, one load, one prediction ---------------------------------------------

double peakResidentKilobytes() {
    std::ifstream stream("/proc/self/status");
    std::string line;
    while (std::getline(stream, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6));
    }
    return NAN;
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct ChildOptions {
    std::string engine;
    fs::path models;
    std::string row;
    int threads = 4;
    fs::path result;
    fs::path outputs;
    fs::path compiled;
    fs::path modules;
    std::int64_t asLimit = 0;
};

// What a child reports: "status" ran, refused (the engine's own error) or failed (anything else),
// "message", "load_seconds", "run_seconds", "load_peak_kb" (VmHWM after loading).
void runOurs(const ChildOptions& options, const Row& row, json& report) {
    const std::vector<Input> inputs = readInputs(row.inputs);
    platform::MLModelConfiguration configuration;
    configuration.intraOpThreadCount = options.threads;
    const auto loadStart = Clock::now();
    const auto model = platform::MLModel::load(options.compiled, configuration);
    report["load_seconds"] = secondsSince(loadStart);
    report["load_peak_kb"] = peakResidentKilobytes();
    // Float inputs lent to the arrays, not copied: both engines read the same buffers.
    const auto& description = model->modelDescription().inputDescriptionsByName;
    platform::MLFeatureDictionary features;
    for (const auto& input : inputs) {
        if (description.at(input.name).type == platform::MLFeatureType::int64) {
            features.emplace(input.name, platform::MLFeatureValue::withInt64(input.ints.at(0)));
        } else if (input.int64) {
            const std::vector<double> values(input.ints.begin(), input.ints.end());
            features.emplace(input.name, platform::MLFeatureValue(platform::MLMultiArray::make(
                input.shape.empty() ? std::vector<std::int64_t>{1} : input.shape, platform::MLMultiArrayDataType::int32, values)));
        } else {
            features.emplace(input.name, platform::MLFeatureValue(platform::MLMultiArray::make(
                const_cast<float*>(input.floats.data()), input.shape, platform::MLMultiArrayDataType::float32,
                platform::MLMultiArray::contiguousStrides(input.shape))));
        }
    }
    const platform::MLDictionaryFeatureProvider provider(std::move(features));
    const auto runStart = Clock::now();
    const auto result = model->prediction(provider);
    report["run_seconds"] = secondsSince(runStart);
    std::FILE* file = std::fopen(options.outputs.c_str(), "wb");
    if (file == nullptr) throw std::runtime_error("cannot write " + options.outputs.string());
    for (const auto& name : row.outputs) {
        const auto value = result->featureValue(name);
        if (!value || !value->multiArrayValue()) throw std::runtime_error("no output " + name);
        const auto& array = *value->multiArrayValue();
        const auto count = static_cast<std::size_t>(array.count());
        if (array.dataType() == platform::MLMultiArrayDataType::float32 && array.isContiguous()) {
            writeOutput(file, array.shape(), array.data<float>(), count);
        } else {
            const std::vector<float> values = array.floatValues();
            writeOutput(file, array.shape(), values.data(), count);
        }
    }
    std::fclose(file);
}

void runTheirs(const ChildOptions& options, const Row& row, json& report) {
    std::vector<Input> inputs = readInputs(row.inputs);
    const benchpeer::OnnxRuntime runtime(options.modules);
    const auto loadStart = Clock::now();
    benchpeer::OrtSession* session = runtime.open(row.model, options.threads);
    report["load_seconds"] = secondsSince(loadStart);
    report["load_peak_kb"] = peakResidentKilobytes();
    std::vector<const char*> inputNames, outputNames;
    std::vector<benchpeer::OrtValue*> values;
    for (auto& input : inputs) {
        inputNames.push_back(input.name.c_str());
        values.push_back(input.int64 ? runtime.tensor(input.ints.data(), input.ints.size() * 8, input.shape, 7)
                                     : runtime.tensor(input.floats.data(), input.floats.size() * 4, input.shape, 1));
    }
    for (const auto& name : row.outputs) outputNames.push_back(name.c_str());
    std::vector<benchpeer::OrtValue*> outputs(outputNames.size(), nullptr);
    const auto runStart = Clock::now();
    runtime.run(session, inputNames, values, outputNames, outputs);
    report["run_seconds"] = secondsSince(runStart);
    std::FILE* file = std::fopen(options.outputs.c_str(), "wb");
    if (file == nullptr) throw std::runtime_error("cannot write " + options.outputs.string());
    for (benchpeer::OrtValue* output : outputs) {
        const auto tensor = runtime.tensorData(output);
        std::size_t count = 1;
        for (auto d : tensor.shape) count *= static_cast<std::size_t>(d);
        if (tensor.type != 1) throw std::runtime_error("an output of ONNX Runtime is not float32");
        writeOutput(file, tensor.shape, static_cast<const float*>(tensor.data), count);
        runtime.release(output);
    }
    std::fclose(file);
    for (benchpeer::OrtValue* value : values) runtime.release(value);
    runtime.release(session);
}

int runChild(const ChildOptions& options) {
    if (options.asLimit > 0) {
        const rlimit limit{static_cast<rlim_t>(options.asLimit), static_cast<rlim_t>(options.asLimit)};
        if (setrlimit(RLIMIT_AS, &limit) != 0) {
            std::perror("setrlimit");
            return 3;
        }
    }
    json report = {{"engine", options.engine}, {"status", "failed"}, {"message", ""}};
    const auto writeReport = [&] {
        std::ofstream stream(options.result);
        stream << report.dump() << "\n";
    };
    try {
        const Manifest manifest = readManifest(options.models);
        const auto found = std::find_if(manifest.rows.begin(), manifest.rows.end(), [&](const Row& row) { return row.name == options.row; });
        if (found == manifest.rows.end()) throw std::runtime_error("no row " + options.row);
        if (options.engine == "ours") runOurs(options, *found, report);
        else runTheirs(options, *found, report);
        report["status"] = "ran";
    } catch (const platform::MLModelError& error) {
        report["status"] = "refused";
        report["message"] = error.what();
    } catch (const std::bad_alloc&) {
        report["message"] = "out of memory (std::bad_alloc)";
    } catch (const std::exception& error) {
        report["message"] = error.what();
    }
    // The peak of this program image alone: ru_maxrss, as wait4 gives it, also counts the resident size
    // of the parent's copy this process was forked as, before it ran this program again.
    report["peak_kb"] = peakResidentKilobytes();
    writeReport();
    return 0;
}

// --- the parent ----------------------------------------------------------------------------------

struct Options {
    fs::path models;
    int threads = 4;
    std::vector<std::string> only;
    std::string engine = "both";
    std::int64_t asLimit = 0;
    double timeout = 1800;
    bool list = false;
};

// What the parent saw of one child.
struct Outcome {
    bool measured = false;  // run here, or read from ONNX Runtime's kept figures
    bool kept = false;      // read from the kept figures
    std::string status;     // ran, refused, failed, crashed, timed out
    std::string message;
    double peakMb = NAN, loadPeakMb = NAN, loadSeconds = NAN, runSeconds = NAN;

    bool ran() const { return status == "ran"; }
    json toJson() const {
        return {{"status", status}, {"message", message}, {"peak_mb", peakMb}, {"load_peak_mb", loadPeakMb},
                {"load_seconds", loadSeconds}, {"run_seconds", runSeconds}};
    }
    static Outcome fromJson(const json& j) {
        Outcome outcome;
        outcome.measured = true;
        outcome.kept = true;
        outcome.status = j.at("status");
        outcome.message = j.at("message");
        const auto number = [&](const char* key) { return j.at(key).is_number() ? j.at(key).get<double>() : NAN; };
        outcome.peakMb = number("peak_mb");
        outcome.loadPeakMb = number("load_peak_mb");
        outcome.loadSeconds = number("load_seconds");
        outcome.runSeconds = number("run_seconds");
        return outcome;
    }
};

// Runs this program in child mode for `engine` on `row` and waits for it (killing it after the timeout).
Outcome runInChild(const Options& options, const std::string& engine, const Row& row, const fs::path& work,
                   const fs::path& compiled, const fs::path& modules, const fs::path& outputs) {
    const fs::path result = work / (row.name + "." + engine + ".result.json");
    fs::remove(result);
    fs::remove(outputs);
    std::vector<std::string> arguments = {"OnnxMemoryBenchmark", "--child", engine, "--models", options.models.string(), "--row", row.name,
                                          "--threads", std::to_string(options.threads), "--result", result.string(),
                                          "--outputs", outputs.string()};
    if (!compiled.empty()) arguments.insert(arguments.end(), {"--compiled", compiled.string()});
    if (!modules.empty()) arguments.insert(arguments.end(), {"--modules", modules.string()});
    if (options.asLimit > 0) arguments.insert(arguments.end(), {"--as-limit", std::to_string(options.asLimit)});
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (child == 0) {
        execv("/proc/self/exe", argv.data());
        _exit(127);
    }
    Outcome outcome;
    outcome.measured = true;
    int status = 0;
    rusage usage{};
    const auto start = Clock::now();
    bool timedOut = false;
    for (;;) {
        const pid_t done = wait4(child, &status, WNOHANG, &usage);
        if (done == child) break;
        if (done < 0 && errno != EINTR) throw std::runtime_error(std::string("wait4: ") + std::strerror(errno));
        if (!timedOut && secondsSince(start) > options.timeout) {
            kill(child, SIGKILL);
            timedOut = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // ru_maxrss is in kilobytes (KiB): the peak of a child that ended without a report.
    outcome.peakMb = static_cast<double>(usage.ru_maxrss) * 1024.0 / megabyte;
    if (timedOut) {
        outcome.status = "timed out";
        outcome.message = "killed after " + std::to_string(static_cast<int>(options.timeout)) + " s";
    } else if (WIFSIGNALED(status)) {
        outcome.status = "crashed";
        outcome.message = std::string("signal ") + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    } else if (!fs::exists(result)) {
        outcome.status = "failed";
        outcome.message = "exit " + std::to_string(WEXITSTATUS(status)) + " without a report";
    } else {
        std::ifstream stream(result);
        const json report = json::parse(stream);
        outcome.status = report.at("status");
        outcome.message = report.at("message");
        if (report.contains("load_seconds")) outcome.loadSeconds = report["load_seconds"];
        if (report.contains("run_seconds")) outcome.runSeconds = report["run_seconds"];
        if (report.contains("load_peak_kb")) outcome.loadPeakMb = report["load_peak_kb"].get<double>() * 1024.0 / megabyte;
        // The child's own figure where it could give one (see runChild).
        if (report.contains("peak_kb") && report["peak_kb"].is_number()) outcome.peakMb = report["peak_kb"].get<double>() * 1024.0 / megabyte;
    }
    return outcome;
}

fs::path defaultModels() {
    const char* home = std::getenv("HOME");
    return fs::path(home != nullptr ? home : "/tmp") / ".cache" / "quillo-memory-models";
}

void makeModels(const fs::path& folder) {
    const fs::path script = fs::path(__FILE__).parent_path() / "make_memory_models.py";
    const auto result = testsupport::runCommand({"/usr/bin/python3", script.string(), folder.string()});
    if (result.status != 0) {
        throw std::runtime_error("make_memory_models.py failed (python3-onnx and python3-numpy are needed; run /usr/bin/python3 " +
                                 script.string() + " " + folder.string() + " to see why)\n" + result.output);
    }
}

std::string cell(double value, const char* format) {
    if (!std::isfinite(value)) return "-";
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

void printLine(const std::string& row, const std::string& engine, const Outcome& outcome, const std::string& ratio,
               const std::string& difference) {
    std::string result = outcome.status;
    if (!outcome.message.empty()) result += ": " + outcome.message;
    if (outcome.kept) result += " (kept from an earlier run)";
    std::printf("%-26s %-6s %9s %9s %8s %8s %7s %9s  %s\n", row.c_str(), engine.c_str(), cell(outcome.peakMb, "%.0f").c_str(),
                cell(outcome.loadPeakMb, "%.0f").c_str(), cell(outcome.loadSeconds, "%.3f").c_str(),
                cell(outcome.runSeconds, "%.3f").c_str(), ratio.c_str(), difference.c_str(), result.c_str());
    std::fflush(stdout);
}

int runParent(const Options& options) {
    makeModels(options.models);
    const Manifest manifest = readManifest(options.models);
    if (options.list) {
        for (const auto& row : manifest.rows) std::printf("%-26s %s\n", row.name.c_str(), row.what.c_str());
        return 0;
    }
    std::vector<Row> rows;
    for (const auto& row : manifest.rows) {
        if (options.only.empty() || std::find(options.only.begin(), options.only.end(), row.name) != options.only.end()) rows.push_back(row);
    }
    for (const auto& name : options.only) {
        if (std::none_of(rows.begin(), rows.end(), [&](const Row& row) { return row.name == name; })) {
            throw std::runtime_error("no row " + name + " (--list shows them)");
        }
    }
    const bool runOurs = options.engine != "ort";
    const bool runTheirs = options.engine != "ours";
    fs::path modules;
    if (runTheirs) {
        std::string whyNot;
        const auto installed = testsupport::NpmPackageCache::install({benchpeer::onnxRuntimeSpec}, whyNot);
        if (!installed) {
            std::cerr << "skipped: " << whyNot << "\n";
            return 0;
        }
        modules = *installed;
    }
    testsupport::TemporaryDirectory work;
    std::map<fs::path, fs::path> compiled;
    const std::string threads = std::to_string(options.threads);
    std::printf("Peak resident memory of one load and one prediction, each engine in a process of its own, %d threads%s;\n"
                "ONNX Runtime %s (npm); outputs compared with ONNX Runtime's within %.0e of its largest magnitude\n",
                options.threads,
                options.asLimit > 0 ? (", address space limited to " + std::to_string(options.asLimit) + " bytes").c_str() : "",
                benchpeer::onnxRuntimeSpec, agreementTolerance);
    std::printf("%-26s %-6s %9s %9s %8s %8s %7s %9s  %s\n", "row", "engine", "peak MB", "loaded MB", "load s", "run s", "ratio",
                "max diff", "result");
    for (const auto& row : rows) {
        const std::string keptStem = row.name + ".onnxruntime";
        const fs::path keptOutputs = options.models / (keptStem + "." + manifest.version + ".out");
        const fs::path keptFigures = options.models / (keptStem + "-T" + threads + "." + manifest.version + ".json");
        Outcome theirs;
        if (runTheirs) {
            const fs::path outputs = work / (row.name + ".onnxruntime.out");
            theirs = runInChild(options, "ort", row, work.path(), {}, modules, outputs);
            if (options.asLimit == 0) {
                // Kept for runs of ours alone; a run under a limit is not the reference.
                if (theirs.ran()) fs::copy_file(outputs, keptOutputs, fs::copy_options::overwrite_existing);
                else fs::remove(keptOutputs);
                std::ofstream(keptFigures) << theirs.toJson().dump() << "\n";
            }
        } else if (fs::exists(keptFigures)) {
            std::ifstream stream(keptFigures);
            theirs = Outcome::fromJson(json::parse(stream));
        }
        const fs::path theirOutputs = runTheirs ? work / (row.name + ".onnxruntime.out") : keptOutputs;
        Outcome ours;
        if (runOurs) {
            auto& folder = compiled[row.model];
            if (folder.empty()) {
                folder = platform::OnnxModelKind::writeCompiledFolder(work / (row.model.stem().string() + ".mlmodelc"), row.model,
                                                                      platform::OnnxModelKind::describe(row.model));
            }
            ours = runInChild(options, "ours", row, work.path(), folder, {}, work / (row.name + ".ours.out"));
        }
        double difference = NAN;
        if (ours.ran() && theirs.ran() && fs::exists(theirOutputs)) {
            difference = relativeDifference(readOutputs(work / (row.name + ".ours.out"), row.outputs.size()),
                                            readOutputs(theirOutputs, row.outputs.size()));
        }
        const double ratio = ours.ran() && theirs.measured ? ours.peakMb / theirs.peakMb : NAN;
        if (theirs.measured) printLine(row.name, "ort", theirs, "", "");
        if (runOurs) printLine(row.name, "ours", ours, cell(ratio, "%.2f"), cell(difference, "%.1e"));
        const std::string figure = row.name + "/" + threads + "/";
        if (runTheirs) {
            benchfigures::record(figure + "onnxruntime_peak_mb", "MB", theirs.peakMb);
            benchfigures::record(figure + "onnxruntime_seconds", "s", theirs.runSeconds);
        }
        if (runOurs) {
            benchfigures::record(figure + "ours_peak_mb", "MB", ours.peakMb);
            benchfigures::record(figure + "ours_seconds", "s", ours.runSeconds);
            if (theirs.measured) {
                benchfigures::record(figure + "ours_over_onnxruntime_peak", "", ratio);
                benchfigures::record(figure + "max_difference", "", difference);
                // Every model ONNX Runtime runs, ours runs with the same outputs.
                const bool alike = !theirs.ran() || (ours.ran() && difference <= agreementTolerance);
                benchfigures::record(figure + "ours_runs_alike", "", alike ? 1.0 : 0.0);
            }
        }
    }
    return 0;
}

std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> items;
    std::stringstream list(text);
    std::string item;
    while (std::getline(list, item, ',')) {
        if (!item.empty()) items.push_back(item);
    }
    return items;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    options.models = defaultModels();
    ChildOptions child;
    try {
        for (int index = 1; index < argc; ++index) {
            const std::string argument = argv[index];
            auto next = [&]() -> std::string {
                if (index + 1 >= argc) throw std::runtime_error(argument + " needs a value");
                return argv[++index];
            };
            if (argument == "--models") options.models = next();
            else if (argument == "--threads") options.threads = std::stoi(next());
            else if (argument == "--only") options.only = splitList(next());
            else if (argument == "--engine") options.engine = next();
            else if (argument == "--as-limit") options.asLimit = std::stoll(next());
            else if (argument == "--timeout") options.timeout = std::stod(next());
            else if (argument == "--list") options.list = true;
            // The child mode (run by the parent).
            else if (argument == "--child") child.engine = next();
            else if (argument == "--row") child.row = next();
            else if (argument == "--result") child.result = next();
            else if (argument == "--outputs") child.outputs = next();
            else if (argument == "--compiled") child.compiled = next();
            else if (argument == "--modules") child.modules = next();
            else {
                std::cerr << "unknown argument " << argument << "\n";
                return 2;
            }
        }
        if (options.engine == "ort" || options.engine == "onnxruntime") options.engine = "ort";
        if (options.engine != "ours" && options.engine != "ort" && options.engine != "both") {
            std::cerr << "--engine is ours, ort or both\n";
            return 2;
        }
        if (options.threads < 1) throw std::runtime_error("--threads must be at least 1");
        if (options.asLimit < 0) throw std::runtime_error("--as-limit must not be negative");
        if (!child.engine.empty()) {
            if (child.engine != "ours" && child.engine != "ort") throw std::runtime_error("--child is ours or ort");
            child.models = options.models;
            child.threads = options.threads;
            child.asLimit = options.asLimit;
            const int status = runChild(child);
            // Ends without the libraries' exit handlers: under an address-space limit, OpenBLAS's threads
            // wait forever at exit for the 128 MB buffers they each ask for, and the report is written.
            std::fflush(nullptr);
            _exit(status);
        }
        return runParent(options);
    } catch (const std::exception& error) {
        std::cerr << "error: " << error.what() << "\n";
        return 1;
    }
}
