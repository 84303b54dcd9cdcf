#include "QuilloCore/QuilloError.hpp"
#include "QuilloCore/SpeechServices.hpp"
#include "QuilloCore/Transcriber.hpp"

#include "Murmel/HubTestEnvironment.hpp"
#include "Murmel/Repo.hpp"
#include "Murmel/ScriptedAsrSet.hpp"
#include "Murmel/Shared/Audio/AudioWAV.hpp"
#include "Platform/Environment.hpp"
#include "Support/RunCommand.hpp"
#include "Support/ScopedUserDefaults.hpp"
#include "Support/StaticHttpServer.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <mutex>
#include <sstream>

using platform::Environment;
using quillo::DictationLanguage;
using quillo::Transcriber;

namespace {

const std::map<int, int> kTimeline{{10, 100}, {20, 101}, {35, 102}, {45, 103}, {47, 104}};
const std::map<int, std::string> kPieces{{100, "\u2581hello"}, {101, "\u2581world"}, {102, "\u2581from"},
                                         {103, "\u2581mur"},    {104, "mel"}};

std::vector<float> recording(std::size_t count = 96000) {
    std::vector<float> samples(count, 0.0f);
    for (const auto& [frame, token] : kTimeline) asrtest::addBurst(samples, frame);
    return samples;
}

// A model cache of its own, English interface, a scripted model set published on a local hub.
class TranscriberTest : public ::testing::Test {
protected:
    testsupport::TemporaryDirectory directory;
    testsupport::ScopedUserDefaults defaults;
    Environment::Scoped dataHome{"XDG_DATA_HOME", directory.path().string()};
    Environment::Scoped language{"LANGUAGE", "en"};
    Environment::Scoped ci{"CI", std::nullopt};
    testsupport::TestHub hub;
    testsupport::HubTestEnvironment environment{&hub};

    // The scripted model kinds live as long as the set, so the test keeps it.
    asrtest::ScriptedAsrSet set{{.blank = 8192, .timeline = kTimeline, .pieces = kPieces}};

    void publishModels() {
        set.publish(hub, murmel::Repo(murmel::Repo::parakeetUltra).remotePath(), directory / "published");
    }
};

}  // namespace

TEST_F(TranscriberTest, PreparesFromTheHubThenTranscribesWithPaddingAndTrimming) {
    publishModels();
    Transcriber transcriber;
    EXPECT_FALSE(transcriber.isReady());
    EXPECT_FALSE(Transcriber::isModelDownloaded());
    EXPECT_EQ(Transcriber::modelDirectory().parent_path(), directory / "Murmel" / "Models");

    std::mutex mutex;
    std::vector<std::pair<double, std::string>> reports;
    transcriber.prepare([&](double fraction, const std::string& message) {
        std::lock_guard lock(mutex);
        reports.emplace_back(fraction, message);
    });
    ASSERT_TRUE(transcriber.isReady());
    EXPECT_TRUE(Transcriber::isModelDownloaded());
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front().second, "Preparing…");
    bool sawDownloading = false;
    for (const auto& [fraction, message] : reports) {
        EXPECT_GE(fraction, 0.0);
        EXPECT_LE(fraction, 1.0);
        sawDownloading = sawDownloading || message.rfind("Downloading model ", 0) == 0;
    }
    EXPECT_TRUE(sawDownloading);

    // A second preparation returns at once, without a report.
    const auto count = reports.size();
    transcriber.prepare([&](double, const std::string&) { reports.emplace_back(-1, "again"); });
    EXPECT_EQ(reports.size(), count);

    const auto samples = recording();
    const auto output = transcriber.transcribe(std::span<const float>(samples), DictationLanguage::en);
    EXPECT_EQ(output.text, "hello world from murmel");
    EXPECT_DOUBLE_EQ(output.audioSeconds, 6.0);
    EXPECT_GE(output.processingSeconds, 0.0);

    // Short input is padded to one second; the reported length stays the caller's.
    for (const auto& [n, seconds] : std::vector<std::pair<std::size_t, double>>{{0, 0.0}, {15999, 15999.0 / 16000}, {24000, 1.5}}) {
        const std::vector<float> silence(n, 0.0f);
        const auto quiet = transcriber.transcribe(std::span<const float>(silence), DictationLanguage::automatic);
        EXPECT_EQ(quiet.text, "");
        EXPECT_DOUBLE_EQ(quiet.audioSeconds, seconds) << n;
    }

    // A file goes through the audio converter first.
    const auto wav = murmel::AudioWAV::data(samples, 16000, false);
    std::ofstream(directory / "dictation.wav", std::ios::binary)
        .write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
    EXPECT_EQ(transcriber.transcribe(directory / "dictation.wav", DictationLanguage::en).text, "hello world from murmel");
}

TEST_F(TranscriberTest, TranscribingBeforePreparingFailsWithTheLocalisedError) {
    Transcriber transcriber;
    const std::vector<float> samples(16000, 0.0f);
    try {
        transcriber.transcribe(std::span<const float>(samples), DictationLanguage::en);
        FAIL() << "expected modelNotLoaded";
    } catch (const quillo::QuilloError& e) {
        EXPECT_EQ(e.code(), quillo::QuilloError::Code::modelNotLoaded);
        defaults->set("uiLanguage", "ru");
        EXPECT_EQ(e.localizedDescription(), "Модель распознавания ещё не загружена");
    }
}

TEST_F(TranscriberTest, AFailedPreparationKeepsNothing) {
    // Nothing published: the listing fails and the transcriber stays unprepared.
    Transcriber transcriber;
    EXPECT_ANY_THROW(transcriber.prepare({}));
    EXPECT_FALSE(transcriber.isReady());
}

// What the application dictates with: the deferred transcriber, which reaches the recogniser through the
// speech services (linked in here, the module in the program) once it is prepared.
TEST_F(TranscriberTest, TheApplicationsDeferredTranscriberPreparesAndTranscribesThroughTheServices) {
    const auto transcriber = quillo::SpeechServices::deferredTranscriber();
    EXPECT_FALSE(transcriber->isReady());
    // Nothing published yet: the preparation fails, nothing is kept, and a later one may succeed.
    EXPECT_ANY_THROW(transcriber->prepare({}));
    EXPECT_FALSE(transcriber->isReady());
    publishModels();
    int reports = 0;
    transcriber->prepare([&](double, const std::string&) { ++reports; });
    ASSERT_TRUE(transcriber->isReady());
    EXPECT_GT(reports, 0);
    const auto samples = recording();
    EXPECT_EQ(transcriber->transcribe(std::span<const float>(samples), DictationLanguage::en).text, "hello world from murmel");
}

TEST(TranscriberMessages, ProgressTextsInBothLanguages) {
    using murmel::DownloadPhase;
    struct Case {
        DownloadPhase phase;
        std::string en, ru;
    };
    const std::vector<Case> cases = {
        {DownloadPhase::listing(), "Preparing…", "Подготовка…"},
        {DownloadPhase::downloading(3, 7), "Downloading model 3/7", "Загрузка модели 3/7"},
        {DownloadPhase::compiling("Encoder"), "Preparing the model for this computer…", "Подготовка модели для этого компьютера…"},
    };
    testsupport::ScopedUserDefaults defaults;
    for (const auto& c : cases) {
        defaults->set("uiLanguage", "en");
        EXPECT_EQ(Transcriber::progressMessage(c.phase), c.en);
        defaults->set("uiLanguage", "ru");
        EXPECT_EQ(Transcriber::progressMessage(c.phase), c.ru);
    }
}

TEST(TranscriberMessages, LanguageHints) {
    EXPECT_FALSE(Transcriber::recognizerLanguage(DictationLanguage::automatic).has_value());
    EXPECT_EQ(Transcriber::recognizerLanguage(DictationLanguage::ru), murmel::Language::russian);
    // Every dictation code maps to the recogniser's language with the same code.
    for (DictationLanguage language : DictationLanguage::allCases()) {
        if (language == DictationLanguage::automatic) continue;
        const auto hint = Transcriber::recognizerLanguage(language);
        ASSERT_TRUE(hint.has_value()) << language.rawValue();
        EXPECT_EQ(murmel::rawValue(*hint), language.rawValue());
    }
}

// What the README promises: a folder of one's own, served by a plain static HTTP server, is a hub. It holds
// the model's files under <repository>/resolve/<revision>/, and each file list as "index.html" in the
// folder of its URL (api/models/<repository>/tree/<revision>/, and one below that per model folder): the
// server answers the URL without its trailing slash with a redirect there, which the hub client follows.
// The entries name a type, a path from the repository's top and, for files, a size.
TEST_F(TranscriberTest, AFolderLaidOutAsTheReadmeSaysIsAHubUnderAPlainHttpServer) {
    namespace fs = std::filesystem;
    testsupport::HubTestEnvironment noHub{nullptr};
    const fs::path model = directory / "model";
    set.writeTo(model);
    const fs::path site = directory / "site";
    const std::string repository = Transcriber::modelRepository(), revision = Transcriber::modelRevision();
    ASSERT_EQ(repository, "Tidewell/parakeet-ultra-coreml");
    ASSERT_EQ(revision, "main");
    fs::create_directories(site / repository / "resolve" / revision);
    fs::copy(model, site / repository / "resolve" / revision, fs::copy_options::recursive);
    std::vector<fs::path> folders{model};
    for (const auto& entry : fs::recursive_directory_iterator(model)) {
        if (entry.is_directory()) folders.push_back(entry.path());
    }
    for (const fs::path& folder : folders) {
        const std::string relative = folder == model ? std::string() : fs::relative(folder, model).generic_string();
        std::string list = "[";
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string path = fs::relative(entry.path(), model).generic_string();
            if (list.size() > 1) list += ",";
            list += entry.is_directory() ? R"({"type":"directory","path":")" + path + R"("})"
                                         : R"({"type":"file","path":")" + path + R"(","size":)" +
                                               std::to_string(fs::file_size(entry.path())) + "}";
        }
        list += "]";
        const fs::path listing = site / "api" / "models" / repository / "tree" / revision / relative;
        fs::create_directories(listing);
        std::ofstream(listing / "index.html") << list;
    }
    testsupport::StaticHttpServer server(site);
    if (server.url().empty()) GTEST_SKIP() << server.failure();
    Environment::Scoped hub("REGISTRY_URL", server.url());

    Transcriber transcriber;
    transcriber.prepare({});
    ASSERT_TRUE(transcriber.isReady());
    const auto samples = recording();
    EXPECT_EQ(transcriber.transcribe(std::span<const float>(samples), DictationLanguage::en).text, "hello world from murmel");
    const std::string log = server.log();
    EXPECT_NE(log.find("GET /api/models/" + repository + "/tree/main HTTP"), std::string::npos) << log;
    EXPECT_NE(log.find("GET /" + repository + "/resolve/main/parakeet_vocab.json HTTP"), std::string::npos) << log;
}

// The README's example of a model folder of one's own: the tests' tiny transducer script writes, with
// "site", a folder that a plain static HTTP server serves as a hub; every graph in it (a log-mel
// preprocessor, the encoder, the prediction network with its state, the joint) runs in the graph engine,
// and the recogniser writes words of its vocabulary. Run as the README says.
TEST_F(TranscriberTest, TheTinyModelScriptWritesAHubThatAPlainHttpServerServes) {
    namespace fs = std::filesystem;
    if (testsupport::runCommand({"/usr/bin/python3", "-c", "import onnx, numpy"}).status != 0) {
        GTEST_SKIP() << "Debian's /usr/bin/python3 with python3-onnx and python3-numpy is needed to write the tiny model";
    }
    testsupport::HubTestEnvironment noHub{nullptr};
    const fs::path script = fs::path(__FILE__).parent_path().parent_path() / "Fixtures" / "asr" / "tiny_tdt.py";
    const fs::path site = directory / "site";
    const auto written = testsupport::runCommand({"/usr/bin/python3", script.string(), "site", site.string()});
    ASSERT_EQ(written.status, 0) << written.output;
    testsupport::StaticHttpServer server(site);
    if (server.url().empty()) GTEST_SKIP() << server.failure();
    Environment::Scoped hub("REGISTRY_URL", server.url());

    Transcriber transcriber;
    transcriber.prepare({});
    ASSERT_TRUE(transcriber.isReady());
    EXPECT_TRUE(Transcriber::isModelDownloaded());
    std::vector<float> samples(3 * 16000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.4f * std::sin(0.002f * i * i / 16000.0f * 440.0f);
    const std::string text = transcriber.transcribe(std::span<const float>(samples), DictationLanguage::en).text;
    // Words of the vocabulary ("▁w17" reads "w17"): the random weights give some on this sweep.
    EXPECT_FALSE(text.empty());
    std::istringstream words(text);
    for (std::string word; words >> word;) EXPECT_TRUE(word.size() > 1 && word[0] == 'w' && word.find_first_not_of("0123456789", 1) == std::string::npos) << text;
    const std::string log = server.log();
    for (const char* folder : {"Preprocessor", "Encoder", "Decoder", "JointDecisionv3"}) {
        EXPECT_NE(log.find("GET /" + Transcriber::modelRepository() + "/resolve/main/" + folder + ".mlmodelc/model.onnx HTTP"),
                  std::string::npos)
            << folder << ": " << log;
    }
}
