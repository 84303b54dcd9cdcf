// Models under the limits a user's session or service sets on memory: an address-space limit (`ulimit -v`,
// `prlimit --as`), a data limit, a control group's memory limit (where the machine names a group the test may
// make its own in, QUILLO_TEST_MEMORY_CGROUP), and the model configuration's own. Each row
// of the table runs in a child process that sweeps its limit from far below what the model's longer input
// needs to well above it, a freshly loaded model at each step: every prediction either gives the torch
// reference's outputs or is refused with the model's error whose figures are the ones it compares; the
// child is never killed; and an input that ran once at a limit runs again there.
#include "OnnxTestSupport.hpp"

#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Platform/ML/MLModelConfiguration.hpp"
#include "Platform/ML/MLModelError.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/FileContents.hpp"
#include "Support/GeneratedFixture.hpp"
#include "Support/ProcessStatus.hpp"
#include "Support/RunCommand.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr const char* memoryLimitsChildVariable = "QUILLO_MEMORY_LIMITS_CHILD";      // "<limit> <model>"
constexpr const char* memoryLimitsFolderVariable = "QUILLO_MEMORY_LIMITS_MODELS";    // the generated folder
constexpr const char* memoryLimitsGroupVariable = "QUILLO_MEMORY_LIMITS_GROUP";      // the child's control group
// The folder of memory control groups a test may make a group of its own in; the control group rows
// run only where it is set (a machine's own groups are its service manager's, not a test's to change).
constexpr const char* memoryLimitsGroupParentVariable = "QUILLO_TEST_MEMORY_CGROUP";

fs::path memoryLimitsRepositoryRoot() { return fs::path(__FILE__).parent_path().parent_path().parent_path(); }

// The models, inputs and torch references of make_limit_models.py, made once per version of it and of
// the benchmark's maker it builds on.
std::optional<fs::path> memoryLimitModels(std::string& whyNot) {
    const fs::path script = memoryLimitsRepositoryRoot() / "Tests" / "Fixtures" / "onnx" / "make_limit_models.py";
    const fs::path maker = memoryLimitsRepositoryRoot() / "Benchmarks" / "make_memory_models.py";
    const std::string version = testsupport::readFile(script) + testsupport::readFile(maker);
    const fs::path folder = fs::temp_directory_path() / ("quillo-memory-limits-" + std::to_string(std::hash<std::string>{}(version)));
    if (fs::exists(folder / "models.json")) return folder;
    if (testsupport::runCommand({"/usr/bin/python3", "-c", "import onnx, numpy, torch"}).status != 0) {
        whyNot = "Debian's /usr/bin/python3 with python3-onnx, python3-numpy and python3-torch is needed to make the models";
        return std::nullopt;
    }
    const bool made = testsupport::makeFolderOnce(folder, [&](const fs::path& staging) {
        return testsupport::runCommand({"/usr/bin/python3", script.string(), staging.string()}).status == 0;
    });
    if (!made || !fs::exists(folder / "models.json")) {
        whyNot = "make_limit_models.py failed";
        return std::nullopt;
    }
    return folder;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool memoryLimitsUnderSanitizer = true;
#else
constexpr bool memoryLimitsUnderSanitizer = false;
#endif

// A control group of the test's own below `parent` (a version 1 memory hierarchy's group or a version 2
// group whose children have the memory controller): made at construction, removed at the end.
class MemoryLimitsGroup {
public:
    MemoryLimitsGroup(const fs::path& parent, std::string& whyNot) {
        const fs::path path = parent / ("quillo-memory-limits-" + std::to_string(::getpid()));
        std::error_code error;
        if (!fs::create_directory(path, error)) {
            whyNot = "cannot make a control group in " + parent.string() + ": " + error.message();
            return;
        }
        path_ = path;
        if (!fs::exists(path / "memory.max") && !fs::exists(path / "memory.limit_in_bytes")) {
            whyNot = parent.string() + " gives its groups no memory controller";
            return;
        }
        made_ = true;
    }
    ~MemoryLimitsGroup() {
        if (path_.empty()) return;
        // The child has exited: its group is empty (its pages may take a moment to be uncharged).
        for (int attempt = 0; attempt < 50 && ::rmdir(path_.c_str()) != 0; ++attempt) ::usleep(100000);
    }
    bool made() const { return made_; }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
    bool made_ = false;
};

enum class MemoryLimitKind { addressSpace, data, controlGroup, configured };

struct MemoryLimitsRow {
    MemoryLimitKind kind;
    const char* limit;
    const char* model;
};

const MemoryLimitsRow memoryLimitsRows[] = {
    {MemoryLimitKind::addressSpace, "addressSpace", "vocoder"}, {MemoryLimitKind::addressSpace, "addressSpace", "attention"},
    {MemoryLimitKind::data, "data", "vocoder"},                 {MemoryLimitKind::data, "data", "attention"},
    {MemoryLimitKind::controlGroup, "controlGroup", "vocoder"}, {MemoryLimitKind::controlGroup, "controlGroup", "attention"},
    {MemoryLimitKind::configured, "configured", "vocoder"},     {MemoryLimitKind::configured, "configured", "attention"},
};

void PrintTo(const MemoryLimitsRow& row, std::ostream* stream) { *stream << row.limit << " " << row.model; }

class OnnxMemoryLimits : public ::testing::TestWithParam<MemoryLimitsRow> {};

TEST_P(OnnxMemoryLimits, EveryPredictionRunsOrIsRefusedAndWhatRanOnceRunsAgain) {
    const MemoryLimitsRow& row = GetParam();
    if (memoryLimitsUnderSanitizer && row.kind != MemoryLimitKind::configured) {
        GTEST_SKIP() << "a sanitizer's shadow memory takes more address space than any limit here";
    }
    std::string whyNot;
    const auto folder = memoryLimitModels(whyNot);
    if (!folder) GTEST_SKIP() << whyNot;
    std::map<std::string, std::string> environment{{memoryLimitsChildVariable, std::string(row.limit) + " " + row.model},
                                                   {memoryLimitsFolderVariable, folder->string()},
                                                   {"TMPDIR", fs::temp_directory_path().string()}};
    std::optional<MemoryLimitsGroup> group;
    if (row.kind == MemoryLimitKind::controlGroup) {
        const char* parent = std::getenv(memoryLimitsGroupParentVariable);
        if (parent == nullptr || *parent == '\0') {
            GTEST_SKIP() << "set " << memoryLimitsGroupParentVariable
                         << " to a memory control group this test may make a group in (version 1: a folder of the memory "
                            "hierarchy; version 2: a group whose cgroup.subtree_control has memory)";
        }
        group.emplace(parent, whyNot);
        if (!group->made()) GTEST_SKIP() << whyNot;
        environment[memoryLimitsGroupVariable] = group->path().string();
    }
    testsupport::ChildProcess child({fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=OnnxMemoryLimitsChild.*"}, environment, true);
    ASSERT_TRUE(child.started());
    // A bound on a hang only.
    const auto status = child.wait(std::chrono::minutes(10));
    if (!status) child.kill();
    EXPECT_EQ(status, std::optional<int>(0)) << (status == std::optional<int>(-1) ? "killed\n" : "") << child.output();
    std::printf("%s", status == std::optional<int>(0) ? child.output().c_str() : "");
}

INSTANTIATE_TEST_SUITE_P(Table, OnnxMemoryLimits, ::testing::ValuesIn(memoryLimitsRows),
                         [](const ::testing::TestParamInfo<MemoryLimitsRow>& info) {
                             return std::string(info.param.limit) + "_" + info.param.model;
                         });

// --- the child ---

struct LimitModel {
    fs::path file;
    std::string input, output;
    std::vector<std::int64_t> lengths;
    std::vector<std::vector<std::int64_t>> inputShapes, outputShapes;
    std::vector<std::vector<float>> inputs, references;
};

std::vector<float> readFloats(const fs::path& path) {
    const std::string bytes = testsupport::readFile(path);
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

LimitModel limitModelNamed(const fs::path& folder, const std::string& name) {
    const auto described = nlohmann::json::parse(testsupport::readFile(folder / "models.json"));
    for (const auto& entry : described.at("models")) {
        if (entry.at("name") != name) continue;
        LimitModel model;
        model.file = folder / entry.at("file").get<std::string>();
        model.input = entry.at("input");
        model.output = entry.at("output");
        model.lengths = entry.at("lengths").get<std::vector<std::int64_t>>();
        model.inputShapes = entry.at("inputShapes").get<std::vector<std::vector<std::int64_t>>>();
        model.outputShapes = entry.at("outputShapes").get<std::vector<std::vector<std::int64_t>>>();
        for (std::int64_t length : model.lengths) {
            model.inputs.push_back(readFloats(folder / (name + "." + std::to_string(length) + ".input")));
            model.references.push_back(readFloats(folder / (name + "." + std::to_string(length) + ".output")));
        }
        return model;
    }
    throw std::runtime_error("no model " + name);
}

// What one prediction did: ran with the reference's outputs, or was refused (`text` the error's).
struct LimitOutcome {
    bool ran = false;
    std::string text;
};

LimitOutcome predictWithin(platform::MLModel& model, const LimitModel& described, std::size_t which) {
    auto input = platform::MLMultiArray::make(described.inputShapes[which], platform::MLMultiArrayDataType::float32);
    std::memcpy(input->dataPointer(), described.inputs[which].data(), described.inputs[which].size() * sizeof(float));
    LimitOutcome outcome;
    std::shared_ptr<platform::MLFeatureProvider> outputs;
    try {
        outputs = model.prediction(platform::MLDictionaryFeatureProvider({{described.input, platform::MLFeatureValue(input)}}));
    } catch (const platform::MLModelError& error) {
        outcome.text = error.what();
        return outcome;
    }
    outcome.ran = true;
    const auto array = outputs->featureValue(described.output)->multiArrayValue();
    EXPECT_EQ(array->shape(), described.outputShapes[which]);
    const std::vector<float>& want = described.references[which];
    if (array->count() != static_cast<std::int64_t>(want.size())) {
        ADD_FAILURE() << "output of " << array->count() << " values for " << want.size();
        return outcome;
    }
    const float* got = static_cast<const float*>(array->dataPointer());
    double worst = 0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
        const double error = std::fabs(static_cast<double>(got[i]) - want[i]) / (1.0 + std::fabs(want[i]));
        if (!(error <= worst)) {
            worst = error;
            at = i;
        }
    }
    EXPECT_LE(worst, 2e-4) << "element " << at << ": " << got[at] << " against the reference's " << want[at];
    return outcome;
}

// The figures of a refusal agree with each other: "... of [shape] (B bytes) would bring what the run
// holds at once to T bytes, more than this model may hold at once (L bytes, set by S)": B the shape's
// bytes where an output is named, T more than L; or "the system gave no memory for ... (B bytes) while
// the run held H bytes". `limitText` is the limit the source must name.
void expectRefusalAgrees(const std::string& text, const std::string& limitText) {
    static const std::regex bound(R"(: (an output of \[([0-9, ]*)\]|working memory) \(([0-9]+) bytes\) would bring what the run )"
                                  R"(holds at once to ([0-9]+) bytes, more than this model may hold at once \(([0-9]+) bytes, set by (.*)\)$)");
    static const std::regex system(R"(: the system gave no memory for (an output of \[[0-9, ]*\]|working memory|the node's work) )"
                                   R"(\(?([0-9]*)( bytes\))? ?while the run held ([0-9]+) bytes$)");
    std::smatch match;
    if (std::regex_search(text, match, bound)) {
        const std::int64_t bytes = std::stoll(match[3]), total = std::stoll(match[4]), most = std::stoll(match[5]);
        if (match[2].matched) {
            std::int64_t count = 4;
            std::stringstream dims(match[2].str());
            std::string dim;
            while (std::getline(dims, dim, ',')) count *= std::stoll(dim);
            EXPECT_EQ(bytes, count) << "the output's bytes: " << text;
        }
        EXPECT_GT(total, most) << text;
        EXPECT_GE(total, bytes) << text;
        EXPECT_NE(match[6].str().find(limitText), std::string::npos) << text;
        return;
    }
    EXPECT_TRUE(std::regex_search(text, match, system)) << "not a refusal with figures: " << text;
}

// The group's usage now, less its inactive file cache (what the kernel takes back before anything else).
std::int64_t groupUsage(const fs::path& group) {
    const bool version2 = fs::exists(group / "memory.max");
    std::int64_t usage = std::stoll(testsupport::readFile(group / (version2 ? "memory.current" : "memory.usage_in_bytes")));
    std::istringstream stat(testsupport::readFile(group / "memory.stat"));
    std::string key;
    std::int64_t value = 0;
    while (stat >> key >> value) {
        if (key == (version2 ? "inactive_file" : "total_inactive_file")) usage -= value;
    }
    return usage;
}

void setGroupLimit(const fs::path& group, const std::string& value) {
    const bool version2 = fs::exists(group / "memory.max");
    std::ofstream(group / (version2 ? "memory.max" : "memory.limit_in_bytes")) << value;
}

// Runs in the child only.
TEST(OnnxMemoryLimitsChild, SweepsItsLimit) {
    const char* row = std::getenv(memoryLimitsChildVariable);
    if (row == nullptr) GTEST_SKIP() << "runs in the child of the memory-limit table";
    std::istringstream words(row);
    std::string limit, name;
    words >> limit >> name;
    const LimitModel described = limitModelNamed(std::getenv(memoryLimitsFolderVariable), name);
    const char* groupPath = std::getenv(memoryLimitsGroupVariable);
    const fs::path group = groupPath != nullptr ? fs::path(groupPath) : fs::path();
    if (!group.empty()) std::ofstream(group / "cgroup.procs") << ::getpid();
    testsupport::TemporaryDirectory directory;
    platform::MLModelConfiguration configuration;
    configuration.intraOpThreadCount = 2;
    const std::size_t shortInput = 0, longInput = 1;

    // What predictions take, unlimited: the most the process's resident memory grew over a shorter and
    // a longer input after the model loaded (its threads, their heaps and the pages made ahead are made
    // by then, before the limits are set).
    std::int64_t need = 0;
    {
        const auto model = onnxtests::loadGraph(directory.path(), "measured", described.file, configuration);
        std::ofstream("/proc/self/clear_refs") << "5";
        const std::int64_t resident = testsupport::processStatusBytes("VmRSS");
        ASSERT_TRUE(predictWithin(*model, described, shortInput).ran);
        ASSERT_TRUE(predictWithin(*model, described, longInput).ran);
        need = testsupport::processStatusBytes("VmHWM") - resident;
    }
    rlimit saved{};
    const int resource = limit == "data" ? RLIMIT_DATA : RLIMIT_AS;
    ASSERT_EQ(getrlimit(resource, &saved), 0);

    const double levels[] = {0.25, 0.5, 0.75, 0.9, 1.0, 1.1, 1.25, 1.5, 2.0, 3.0};
    const std::size_t sequence[] = {longInput, longInput, shortInput, longInput};
    for (double level : levels) {
        const auto room = static_cast<std::int64_t>(level * static_cast<double>(need));
        platform::MLModelConfiguration limited = configuration;
        if (limit == "configured") limited.memoryLimitBytes = room;
        auto model = onnxtests::loadGraph(directory.path(), "limited", described.file, limited);
        std::string limitText;
        if (limit == "addressSpace" || limit == "data") {
            const std::int64_t bytes = testsupport::processStatusBytes(limit == "data" ? "VmData" : "VmSize") + room;
            rlimit lowered = saved;
            lowered.rlim_cur = static_cast<rlim_t>(bytes);
            ASSERT_EQ(setrlimit(resource, &lowered), 0);
            limitText = std::string(limit == "data" ? "the data limit" : "the address-space limit") + " of " + std::to_string(bytes) + " bytes";
        } else if (limit == "controlGroup") {
            const std::int64_t bytes = groupUsage(group) + room;
            setGroupLimit(group, std::to_string(bytes));
            limitText = "the control group's memory limit of ";
        } else {
            limitText = "MLModelConfiguration::memoryLimitBytes";
        }
        std::string line;
        bool ran[2] = {false, false};
        for (std::size_t which : sequence) {
            const LimitOutcome outcome = predictWithin(*model, described, which);
            line += outcome.ran ? (which == longInput ? " L" : " s") : (which == longInput ? " -" : " _");
            if (outcome.ran) {
                ran[which] = true;
                continue;
            }
            expectRefusalAgrees(outcome.text, limitText);
            EXPECT_FALSE(ran[which]) << "at " << level << " x the need, an input that ran was refused afterwards: " << outcome.text;
            if (level >= 2.0) ADD_FAILURE() << "at " << level << " x the need (" << need << " bytes): " << outcome.text;
        }
        if (limit == "addressSpace" || limit == "data") {
            ASSERT_EQ(setrlimit(resource, &saved), 0);
        }
        if (limit == "controlGroup") setGroupLimit(group, fs::exists(group / "memory.max") ? "max" : "-1");
        model.reset();
        std::printf("%s %s: %.2f x %lld bytes:%s\n", limit.c_str(), name.c_str(), level, static_cast<long long>(need), line.c_str());
        if (level == levels[0]) {
            EXPECT_FALSE(ran[longInput]) << "a quarter of what the longer input needs did not refuse it";
        }
    }
    // The libraries' exit handlers are not run: a BLAS whose threads' buffers a limit refused waits for
    // them for ever at exit.
    std::fflush(nullptr);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
}

}  // namespace
