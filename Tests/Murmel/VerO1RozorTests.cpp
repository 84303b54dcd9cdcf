// The VER-O1-ROZOR option scorer: the error texts; the byte encoding of contexts and options and the
// checks of the model's outputs as tables; the model contract on scripted descriptions; scoring with the
// tiny ONNX model of Tests/Fixtures/asr/tiny_option_scorer.py against its NumPy reference; and loading
// from packages (symbolic links, cycles, what stays behind), compiled folders, URLs and the hub.
#include "Murmel/Decision/VerO1RozorError.hpp"
#include "Murmel/Decision/VerO1RozorInput.hpp"
#include "Murmel/Decision/VerO1RozorManager.hpp"
#include "Murmel/Decision/VerO1RozorOutput.hpp"
#include "Murmel/Decision/VerO1RozorPackage.hpp"
#include "Murmel/HubTestEnvironment.hpp"
#include "Murmel/Repo.hpp"
#include "Murmel/TinyRecognizers.hpp"
#include "Platform/JSONText.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLModelManifest.hpp"
#include "Platform/ML/MLMultiArray.hpp"
#include "Platform/Net/CancellationToken.hpp"
#include "Support/ScriptedModel.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestHub.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <limits>

namespace rozor_tests {

namespace fs = std::filesystem;
using murmel::VerO1RozorError;
using murmel::VerO1RozorInput;
using murmel::VerO1RozorManager;
using murmel::VerO1RozorOutput;
using murmel::VerO1RozorPackage;
using platform::MLFeatureDescription;
using platform::MLFeatureDictionary;
using platform::MLFeatureProvider;
using platform::MLModelDescription;
using platform::MLMultiArray;
// Short names for the data types used in the model contracts and arrays below.
constexpr auto f32 = platform::MLMultiArrayDataType::float32;
constexpr auto f16 = platform::MLMultiArrayDataType::float16;
constexpr auto i32 = platform::MLMultiArrayDataType::int32;

// Runs call and returns the VerO1RozorError it throws, or nullopt when it returns normally. Any
// other exception passes through to the test.
template <typename Call>
std::optional<VerO1RozorError> rozorFailure(Call&& call) {
    try {
        call();
    } catch (const VerO1RozorError& error) {
        return error;
    }
    return std::nullopt;
}

// Errors compare equal only when both kind and argument match. The same index with a different
// kind, or the same kind with another index, are unequal.
TEST(VerO1RozorError, DescriptionsAndEquality) {
    EXPECT_STREQ(VerO1RozorError::invalidOptionCount(1).what(), "VER-O1-ROZOR requires 2\u201332 options; received 1.");
    EXPECT_STREQ(VerO1RozorError::emptyOption(0).what(), "VER-O1-ROZOR option 0 is empty.");
    EXPECT_STREQ(VerO1RozorError::invalidModel("x").what(), "Invalid VER-O1-ROZOR model: x");
    EXPECT_STREQ(VerO1RozorError::invalidOutput("y").what(), "Invalid VER-O1-ROZOR output: y");
    EXPECT_STREQ(VerO1RozorError::emptyContext().what(), "VER-O1-ROZOR requires a nonempty context.");
    EXPECT_EQ(VerO1RozorError::emptyOption(3), VerO1RozorError::emptyOption(3));
    EXPECT_FALSE(VerO1RozorError::emptyOption(3) == VerO1RozorError::emptyOption(4));
    EXPECT_FALSE(VerO1RozorError::emptyOption(3) == VerO1RozorError::invalidOptionCount(3));
}

// Each byte becomes its value plus one, leaving 0 for padding. "abc" gives 98, 99 and 100, then
// 221 zeros fill the 224 context slots.
TEST(VerO1RozorInput, BytesBecomeTokensAndCutsAreNoted) {
    const VerO1RozorInput abc("abc", {"x", "y"});
    EXPECT_EQ(std::vector<std::int32_t>(abc.contextIds.begin(), abc.contextIds.begin() + 4), (std::vector<std::int32_t>{98, 99, 100, 0}));
    EXPECT_EQ(std::count(abc.contextIds.begin(), abc.contextIds.end(), 0), 221);
    // Options lie in a flat array of 96-token slots, so option 1 begins at index 96: 'x' (120)
    // becomes 121 and 'y' (121) becomes 122.
    EXPECT_EQ(abc.optionIds[0], 121);
    EXPECT_EQ(abc.optionIds[96], 122);
    // The mask marks only the options given, one entry per option slot.
    EXPECT_EQ(std::count(abc.optionMask.begin(), abc.optionMask.end(), 1), 2);
    EXPECT_EQ(abc.optionMask[1], 1);
    EXPECT_EQ(abc.optionMask[2], 0);
    // Text is encoded as UTF-8 bytes: é is 0xC3 0xA9, so its tokens are 196 and 170.
    EXPECT_EQ(VerO1RozorInput("\u00e9", {"a", "b"}).contextIds[1], 170);
    EXPECT_EQ(VerO1RozorInput("\u00e9", {"a", "b"}).contextIds[0], 196);
    EXPECT_EQ(VerO1RozorInput("  ", {" ", "b"}).optionIds[0], 33);  // spaces are text

    // 224 bytes fill the context exactly and do not count as a cut; one more byte does.
    EXPECT_FALSE(VerO1RozorInput(std::string(224, 'c'), {"a", "b"}).contextWasTruncated);
    const VerO1RozorInput longContext(std::string(224, 'c') + "d", {"a", "b"});
    EXPECT_TRUE(longContext.contextWasTruncated);
    // The start is kept: the last slot still holds 'c', and the trailing 'd' is dropped.
    EXPECT_EQ(longContext.contextIds.back(), 'c' + 1);
    const VerO1RozorInput longOption("c", {std::string(96, 'o'), std::string(97, 'p'), "q", std::string(300, 'r')});
    // 96 bytes fit; 97 and 300 do not, so options 1 and 3 are reported.
    EXPECT_EQ(longOption.truncatedOptionIndices, (std::vector<int>{1, 3}));
    // The last slot of option 1 holds its 96th byte, and the next slot begins option 2.
    EXPECT_EQ(longOption.optionIds[2 * 96 - 1], 'p' + 1);
    EXPECT_EQ(longOption.optionIds[2 * 96], 'q' + 1);

    // The empty context is reported even though a single option is also too few, so the context is
    // checked first.
    EXPECT_EQ(rozorFailure([] { VerO1RozorInput("", {"a"}); }), VerO1RozorError::emptyContext());
    // Only the first empty option is named.
    EXPECT_EQ(rozorFailure([] { VerO1RozorInput("c", {"a", "", ""}); }), VerO1RozorError::emptyOption(1));
    // Counts from 2 to 32 are accepted; 33 and 1 are not.
    EXPECT_EQ(rozorFailure([] { VerO1RozorInput("c", std::vector<std::string>(33, "a")); }), VerO1RozorError::invalidOptionCount(33));
    EXPECT_EQ(rozorFailure([] { VerO1RozorInput("c", {"a"}); }), VerO1RozorError::invalidOptionCount(1));
    EXPECT_NO_THROW(VerO1RozorInput("c", std::vector<std::string>(32, "a")));
}

TEST(VerO1RozorOutput, OutputsAreCheckedAndTheChoiceComesFromTheLiveLogits) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Pads the live values to the 32 slots with the given value.
    const auto slots = [](std::vector<float> live, float padding = 0.0f) {
        live.resize(32, padding);
        return live;
    };
    struct Case {
        const char* name;
        std::vector<float> logits, raw;
        int count;
        std::string failure;
    };
    // Each case must fail with its reason. A count of one is a size error even with 32 logits, and
    // both arrays must hold 32 values. A nonfinite value fails anywhere, padded slots included.
    // Probabilities must lie in [0, 1], and padded slots may carry none.
    const std::vector<Case> cases = {
        {"one option", slots({1, 2}), slots({0.5f, 0.5f}), 1, "Unexpected output size"},
        {"31 logits", std::vector<float>(31, 0.0f), slots({0.5f, 0.5f}), 2, "Unexpected output size"},
        {"NaN logit", slots({1, nan}), slots({0.5f, 0.5f}), 2, "Model outputs contain a nonfinite value"},
        {"infinite padded logit", slots({1, 2}, inf), slots({0.5f, 0.5f}), 2, "Model outputs contain a nonfinite value"},
        {"NaN probability", slots({1, 2}), slots({0.5f, nan}), 2, "Model outputs contain a nonfinite value"},
        {"probability above one", slots({1, 2}), slots({1.5f, 0.0f}), 2, "Probabilities must be between zero and one"},
        {"negative probability", slots({1, 2}), slots({-0.1f, 0.5f}), 2, "Probabilities must be between zero and one"},
        {"mass on a padded slot", slots({1, 2, 3}), [] { std::vector<float> p(32, 0.0f); p[0] = 0.5f; p[5] = 0.001f; return p; }(), 3,
         "Padded options received probability mass"},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.name);
        EXPECT_EQ(rozorFailure([&] { VerO1RozorOutput(example.logits, example.raw, example.count); }),
                  VerO1RozorError::invalidOutput(example.failure));
    }
    // Negative zero is no mass; large finite padded logits change nothing; ties go to the lowest index.
    const VerO1RozorOutput tie(slots({2, 2, 1}, 1000.0f), slots({0.2f, 0.7f, 0.1f}, -0.0f), 3);
    EXPECT_EQ(tie.selectedIndex, 0);
    EXPECT_EQ(tie.probabilities[0], tie.probabilities[1]);
    EXPECT_NEAR(tie.probabilities[0], 0.4223188f, 1e-6);
    EXPECT_NEAR(tie.probabilities[2], 0.1553624f, 1e-6);
    // Raw probabilities are cut to the live options. Option 1 has the highest raw value, yet
    // option 0 is chosen.
    EXPECT_EQ(tie.rawProbabilities, (std::vector<float>{0.2f, 0.7f, 0.1f}));  // passed on, never used to choose
    EXPECT_EQ(tie.logits, (std::vector<float>{2, 2, 1}));
    // Logit 80 beats 79.5 even though the raw probabilities put all mass on option 0, and logits
    // this large must still give a choice.
    EXPECT_EQ(VerO1RozorOutput(slots({-50, 80, 79.5f}), slots({1, 0, 0}), 3).selectedIndex, 1);
}

// MARK: - The model contract

MLModelDescription contract() {
    // The contract the manager checks at construction: three int32 inputs for context, options and
    // mask, and two float32 outputs of shape [1, 32].
    return MLModelDescription{}
        .addInput(MLFeatureDescription::multiArray("context_ids", {1, 224}, i32))
        .addInput(MLFeatureDescription::multiArray("option_ids", {1, 32, 96}, i32))
        .addInput(MLFeatureDescription::multiArray("option_mask", {1, 32}, i32))
        .addOutput(MLFeatureDescription::multiArray("logits", {1, 32}, f32))
        .addOutput(MLFeatureDescription::multiArray("probabilities", {1, 32}, f32));
}

TEST(VerO1RozorContract, ModelsAreValidatedAgainstTheirInputsAndOutputs) {
    testsupport::TemporaryDirectory directory;
    struct Case {
        const char* name;
        // change edits a fresh copy of the contract; an empty failure means construction must
        // succeed.
        std::function<void(MLModelDescription&)> change;
        std::string failure;  // empty: accepted
    };
    // Returns a reference to an input's constraint, so a case can change its shape or type in
    // place.
    const auto input = [](MLModelDescription& d, const char* name) -> platform::MLMultiArrayConstraint& {
        return *d.inputDescriptionsByName.at(name).multiArrayConstraint;
    };
    // Extra or renamed inputs fail on their names, before any shape is examined. A wrong type or
    // shape, or a missing logits output, fails on that feature. An extra output is allowed.
    const std::vector<Case> cases = {
        {"fourth input", [](auto& d) { d.addInput(MLFeatureDescription::multiArray("extra", {1}, i32)); }, "Unexpected input names"},
        {"renamed mask", [](auto& d) {
             d.inputDescriptionsByName.erase("option_mask");
             d.addInput(MLFeatureDescription::multiArray("mask", {1, 224}, f32));
         }, "Unexpected input names"},
        {"float input", [&](auto& d) { input(d, "option_ids").dataType = f32; }, "Unexpected shape or type for option_ids"},
        {"context [224]", [&](auto& d) { input(d, "context_ids").shape = {224}; }, "Unexpected shape or type for context_ids"},
        {"context [1, 225]", [&](auto& d) { input(d, "context_ids").shape = {1, 225}; }, "Unexpected shape or type for context_ids"},
        {"probabilities [32]", [](auto& d) { d.outputDescriptionsByName.at("probabilities").multiArrayConstraint->shape = {32}; },
         "Unexpected shape or type for probabilities"},
        {"half probabilities", [](auto& d) { d.outputDescriptionsByName.at("probabilities").multiArrayConstraint->dataType = f16; },
         "Unexpected shape or type for probabilities"},
        {"no logits", [](auto& d) { d.outputDescriptionsByName.erase("logits"); }, "Unexpected shape or type for logits"},
        {"extra output", [](auto& d) { d.addOutput(MLFeatureDescription::multiArray("hidden", {1, 8}, f32)); }, ""},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.name);
        auto description = contract();
        example.change(description);
        // The prediction is never called here: construction alone must accept or reject the
        // description.
        testsupport::ScriptedModel model(description, [](const MLFeatureProvider&, platform::MLState*) { return MLFeatureDictionary{}; });
        // Each case gets its own compiled folder named after it, so no case loads another case's
        // model.
        const auto loaded = model.load(directory.path(), std::string(example.name) + ".mlmodelc");
        // Constructing the manager is where the description is validated.
        const auto failure = rozorFailure([&] { VerO1RozorManager manager(loaded); });
        if (example.failure.empty()) {
            EXPECT_EQ(failure, std::nullopt);
        } else {
            EXPECT_EQ(failure, VerO1RozorError::invalidModel(example.failure));
        }
    }
}

TEST(VerO1RozorContract, OutputsThatBreakTheContractFailTheCall) {
    testsupport::TemporaryDirectory directory;
    // Shared with the scripted prediction, which returns whatever these hold at call time, so the
    // test can change the outputs between scores.
    std::shared_ptr<MLMultiArray> logits, probabilities;
    testsupport::ScriptedModel model(contract(), [&](const MLFeatureProvider&, platform::MLState*) {
        MLFeatureDictionary out;
        if (logits) out["logits"] = logits;
        if (probabilities) out["probabilities"] = probabilities;
        return out;
    });
    VerO1RozorManager manager(model.load(directory.path(), "Scorer.mlmodelc"));
    std::vector<double> good(32, 0.0);
    good[0] = 0.25;
    good[1] = 0.75;
    probabilities = MLMultiArray::make({1, 32}, f32, good);
    // A [32, 1] logits array has the right count but the wrong shape, so it is rejected.
    logits = MLMultiArray::make({32, 1}, f32);
    EXPECT_EQ(rozorFailure([&] { manager.score("c", {"a", "b"}); }), VerO1RozorError::invalidOutput("logits must be float32 [1, 32]"));
    logits = MLMultiArray::make({1, 32}, f32, std::vector<double>(32, 1.0));
    const auto result = manager.score("c", {"a", "b"});
    EXPECT_EQ(result.rawProbabilities, (std::vector<float>{0.25f, 0.75f}));
    EXPECT_EQ(result.selectedIndex, 0);  // equal logits: the first; the raw probabilities never choose
    // Softmax of two equal logits gives 0.5 each, whatever the raw 0.25 and 0.75 say.
    EXPECT_EQ(result.probabilities, (std::vector<float>{0.5f, 0.5f}));
    // 1/32 in every slot puts mass on the 30 padded slots.
    probabilities = MLMultiArray::make({1, 32}, f32, std::vector<double>(32, 0.03125));
    EXPECT_EQ(rozorFailure([&] { manager.score("c", {"a", "b"}); }), VerO1RozorError::invalidOutput("Padded options received probability mass"));

    // A token cancelled before the call makes score throw CancellationError without running a
    // prediction, as the unchanged count shows.
    platform::CancellationToken cancelled;
    cancelled.cancel();
    const long before = model.predictionCount();
    EXPECT_THROW(manager.score("c", {"a", "b"}, cancelled), platform::CancellationError);
    EXPECT_EQ(model.predictionCount(), before);
}

// MARK: - The tiny ONNX model

class VerO1RozorOnnxTest : public ::testing::Test {
protected:
    // Skipped when Python is missing. Otherwise the fixture script generates the tiny graph, and
    // the graph path is kept for the helpers.
    void SetUp() override {
        if (const auto why = tinyrecognizers::missingPython(); !why.empty()) GTEST_SKIP() << why;
        const auto made = tinyrecognizers::generated("tiny_option_scorer.py", "OptionScorer.onnx");
        ASSERT_TRUE(made) << "the tiny option scorer generator failed";
        graph_ = *made / "OptionScorer.onnx";
    }

    // Writes the graph as a compiled folder named <name>.mlmodelc. The default name is the one the
    // hub test publishes under.
    fs::path compiled(const fs::path& folder, const std::string& name = "ver_o1_rozor_fp16_options32") const {
        fs::create_directories(folder);
        tinyrecognizers::writeOnnxModel(graph_, folder, name);
        return folder / (name + ".mlmodelc");
    }

    // A package folder: the manifest and the graph.
    fs::path package(const fs::path& folder, const std::string& name = "Scorer.mlpackage") const {
        // Each call rebuilds the compiled folder under for-package, then writes its manifest as
        // JSON and copies its graph into the package.
        const auto source = compiled(directory_ / "for-package");
        const auto path = folder / name;
        fs::create_directories(path);
        std::ofstream(path / "Manifest.json") << platform::MLModelManifest::read(source).toJSON();
        fs::copy_file(source / "model.onnx", path / "model.onnx", fs::copy_options::overwrite_existing);
        return path;
    }

    // Asks the fixture script, run with /usr/bin/python3 in reference mode, for the NumPy logits,
    // raw and softmax probabilities, selected index and margin of a request written to
    // request.json.
    nlohmann::json reference(const std::string& context, const std::vector<std::string>& options) const {
        const auto request = directory_ / "request.json";
        std::ofstream(request) << platform::dumpJSON(nlohmann::json({{"context", context}, {"options", options}}));
        const auto result = testsupport::runCommand({"/usr/bin/python3", tinyrecognizers::fixture("tiny_option_scorer.py").string(), "reference", request.string()});
        // EXPECT rather than ASSERT, because this helper returns a value.
        EXPECT_EQ(result.status, 0);
        return platform::parseJSON(result.output);
    }

    void expectReference(VerO1RozorManager& manager, const std::string& context, const std::vector<std::string>& options) const {
        const auto expected = reference(context, options);
        const auto got = manager.score(context, options);
        ASSERT_EQ(got.logits.size(), options.size());
        for (std::size_t i = 0; i < options.size(); ++i) {
            // Float32 sums of up to 224 byte embeddings: the tolerance grows with the logit.
            const double logit = expected["logits"][i].get<double>();
            // For example, a reference logit of 250 allows an error of 0.025, while logits near
            // zero allow 1e-4.
            EXPECT_NEAR(got.logits[i], logit, 1e-4 * std::max(1.0, std::abs(logit))) << i;
            EXPECT_NEAR(got.rawProbabilities[i], expected["raw"][i].get<double>(), 1e-5) << i;
            EXPECT_NEAR(got.probabilities[i], expected["probabilities"][i].get<double>(), 1e-5) << i;
        }
        // When the reference margin is 1e-4 or less, tiny float differences could change the
        // winner, so the index is compared only with a clear margin.
        if (expected["margin"].get<double>() > 1e-4) {
            EXPECT_EQ(got.selectedIndex, expected["selected"].get<int>());
        }
        // The selected option is the caller's original text, whole even when it was cut for the
        // model.
        EXPECT_EQ(got.selectedOption, options[static_cast<std::size_t>(got.selectedIndex)]);
    }

    fs::path graph_;
    testsupport::TemporaryDirectory directory_;
};

TEST_F(VerO1RozorOnnxTest, ScoresEqualTheNumPyReference) {
    // loadFrom takes a path string; a file URL works too, as the package test shows.
    const auto manager = VerO1RozorManager::loadFrom(compiled(directory_ / "models").string(), platform::MLComputeUnits::cpuOnly);
    expectReference(*manager, "the weather today is", {"sunny and warm", "a banana", "\u00e9t\u00e9"});
    expectReference(*manager, "pick the animal", {"cat", "car", "cart", "dog", "door", "idea", "fish", "fist"});
    std::vector<std::string> many;
    // 32 options, the most accepted, filling every option slot.
    for (int i = 0; i < 32; ++i) many.push_back("option number " + std::to_string(i * 7));
    expectReference(*manager, "which number", many);

    // Cut texts: only their first bytes reach the model, the chosen option comes back whole.
    const std::string context = std::string(230, 'z') + " and then";
    // Options of 124 and 97 bytes exceed the 96-byte slot; the 5-byte one does not.
    const std::vector<std::string> options = {std::string(120, 'a') + "tail", "short", std::string(97, 'b')};
    expectReference(*manager, context, options);
    const auto result = manager->score(context, options);
    EXPECT_TRUE(result.contextWasTruncated);
    EXPECT_EQ(result.truncatedOptionIndices, (std::vector<int>{0, 2}));
    // Exactly 224 bytes is not a cut.
    EXPECT_EQ(manager->score(std::string(224, 'z'), {"a", "b"}).contextWasTruncated, false);
}

TEST_F(VerO1RozorOnnxTest, PackagesAreCompiledInPlaceOrThroughAPrivateCopyAndLeaveNothingBehind) {
    // The private temporary folder is checked after each load to show nothing is left behind in
    // it.
    tinyrecognizers::PrivateTemporaryDirectory temporary(directory_ / "tmp");
    const auto plain = package(directory_ / "plain");
    // A package without links is used where it lies: its canonical path, no temporary folder, and
    // a cleanup that leaves its files alone.
    const auto prepared = VerO1RozorPackage::prepare(plain);
    EXPECT_EQ(prepared.url, fs::canonical(plain));
    EXPECT_EQ(prepared.temporaryDirectory, std::nullopt);
    prepared.cleanup();
    EXPECT_TRUE(fs::exists(plain / "model.onnx"));
    const auto fromPlain = VerO1RozorManager::loadFrom(plain.string(), platform::MLComputeUnits::cpuOnly);
    EXPECT_TRUE(temporary.entries().empty());

    // The weight file as a link to a file elsewhere: copied privately with the link replaced.
    const auto linked = package(directory_ / "linked");
    fs::create_directories(directory_ / "weights");
    // Moves the weight file out and links it back, so the package holds a symbolic link to a file
    // elsewhere.
    fs::rename(linked / "model.onnx", directory_ / "weights" / "model.onnx");
    fs::create_symlink(directory_ / "weights" / "model.onnx", linked / "model.onnx");
    const auto copy = VerO1RozorPackage::prepare(linked);
    ASSERT_TRUE(copy.temporaryDirectory);
    // The copy keeps the package's folder name inside its temporary folder.
    EXPECT_EQ(copy.url, *copy.temporaryDirectory / "Scorer.mlpackage");
    EXPECT_FALSE(fs::is_symlink(copy.url / "model.onnx"));
    EXPECT_EQ(tinyrecognizers::fileText(copy.url / "model.onnx"), tinyrecognizers::fileText(directory_ / "weights" / "model.onnx"));
    copy.cleanup();
    EXPECT_FALSE(fs::exists(*copy.temporaryDirectory));
    // A file URL is accepted as well as a plain path.
    const auto fromLinked = VerO1RozorManager::loadFrom("file://" + linked.string(), platform::MLComputeUnits::cpuOnly);
    EXPECT_TRUE(fs::is_symlink(linked / "model.onnx"));  // the caller's package is untouched
    EXPECT_TRUE(temporary.entries().empty());
    // Both packages hold the same graph bytes, so they must give identical logits.
    EXPECT_EQ(fromLinked->score("abc", {"x", "yz"}).logits, fromPlain->score("abc", {"x", "yz"}).logits);

    // A link back to the package's own root is a cycle, and no private folder stays.
    const auto cyclic = package(directory_ / "cyclic");
    // The link points at the package root, so following it would never end.
    fs::create_directory_symlink(cyclic, cyclic / "loop");
    EXPECT_EQ(rozorFailure([&] { VerO1RozorManager::loadFrom(cyclic.string(), platform::MLComputeUnits::cpuOnly); }),
              VerO1RozorError::invalidModel("Package contains a symbolic-link cycle"));
    EXPECT_TRUE(temporary.entries().empty());

    // A folder reached twice through links that are not its own ancestors is copied twice.
    const auto twice = package(directory_ / "twice");
    // The shared folder is reached through links a and b, neither of which leads back to an
    // ancestor, so there is no cycle and both copies appear.
    fs::create_directories(directory_ / "shared" / "inner");
    std::ofstream(directory_ / "shared" / "inner" / "note.txt") << "x";
    fs::create_directory_symlink(directory_ / "shared", twice / "a");
    fs::create_directory_symlink(directory_ / "shared", twice / "b");
    const auto both = VerO1RozorPackage::prepare(twice);
    EXPECT_TRUE(fs::exists(both.url / "a" / "inner" / "note.txt"));
    EXPECT_TRUE(fs::exists(both.url / "b" / "inner" / "note.txt"));
    // Cleanup removes the private copy made for the links.
    both.cleanup();
}

TEST_F(VerO1RozorOnnxTest, LocationsAndTheHub) {
    // The suffix check is case sensitive, so .MLPACKAGE is rejected.
    const auto upper = package(directory_ / "upper", "Scorer.MLPACKAGE");
    EXPECT_EQ(rozorFailure([&] { VerO1RozorManager::loadFrom(upper.string(), platform::MLComputeUnits::cpuOnly); }),
              VerO1RozorError::invalidModel("Expected a .mlpackage or .mlmodelc URL"));
    // A remote URL is refused before anything is fetched.
    EXPECT_EQ(rozorFailure([&] { VerO1RozorManager::loadFrom("https://example.invalid/Scorer.mlpackage", platform::MLComputeUnits::cpuOnly); }),
              VerO1RozorError::invalidModel("A local file URL is required"));
    EXPECT_EQ(rozorFailure([&] { VerO1RozorManager::loadFrom((directory_ / "model.onnx").string(), platform::MLComputeUnits::cpuOnly); }),
              VerO1RozorError::invalidModel("Expected a .mlpackage or .mlmodelc URL"));
    // A missing package throws, though not necessarily a VerO1RozorError.
    EXPECT_ANY_THROW(VerO1RozorManager::loadFrom((directory_ / "absent.mlpackage").string(), platform::MLComputeUnits::cpuOnly));

    testsupport::TestHub hub;
    testsupport::HubTestEnvironment environment(&hub);
    const auto published = compiled(directory_ / "published");
    const std::string remote = murmel::Repo(murmel::Repo::verO1Rozor).remotePath();
    // Every regular file of the compiled folder is published below the scorer repository's remote
    // path, prefixed with the compiled folder name.
    for (const auto& entry : fs::recursive_directory_iterator(published)) {
        if (entry.is_regular_file()) {
            hub.addFile(remote, "ver_o1_rozor_fp16_options32.mlmodelc/" + fs::relative(entry.path(), published).generic_string(),
                        tinyrecognizers::fileText(entry.path()));
        }
    }
    // Loading by cache folder downloads into cache/ver-o1-rozor, and the loaded model must then
    // score like the NumPy reference.
    const auto manager = VerO1RozorManager::load(directory_ / "cache", platform::MLComputeUnits::cpuOnly);
    EXPECT_TRUE(fs::exists(directory_ / "cache" / "ver-o1-rozor" / "ver_o1_rozor_fp16_options32.mlmodelc"));
    expectReference(*manager, "hub", {"one", "two"});
}

}  // namespace rozor_tests
