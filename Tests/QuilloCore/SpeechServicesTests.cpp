// The speech module: how the program reaches the speech and audio-file stack, and how it fails when the
// module is missing or is not one.
#include "QuilloCore/QuilloError.hpp"
#include "QuilloCore/SpeechServices.hpp"
#include "QuilloCore/Transcriber.hpp"

#include "Platform/Environment.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <fstream>

using quillo::SpeechModuleError;
using quillo::SpeechServices;

namespace {

namespace fs = std::filesystem;

// One second of a 440 Hz tone at 16 kHz.
std::vector<float> tone(std::size_t count = 16000) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) samples[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 440.0 * i / 16000.0));
    return samples;
}

std::string failureOf(const fs::path& module) {
    try {
        SpeechServices::load(module);
    } catch (const SpeechModuleError& error) {
        EXPECT_EQ(error.module(), module);
        return error.what();
    }
    ADD_FAILURE() << "loading " << module << " did not fail";
    return {};
}

}  // namespace

TEST(SpeechServices, AModuleThatCannotBeUsedIsAClearErrorNamingTheFile) {
    testsupport::TemporaryDirectory folder;
    // Missing.
    const auto missing = folder / "libQuilloSpeech.so";
    const std::string absent = failureOf(missing);
    EXPECT_NE(absent.find(missing.string()), std::string::npos) << absent;
    EXPECT_NE(absent.find("no such file"), std::string::npos) << absent;
    EXPECT_NE(absent.find("reinstall Quillo"), std::string::npos) << absent;

    // Not a shared object: the loader's own words.
    const auto text = folder / "text.so";
    std::ofstream(text) << std::string(40, '-') << " not an ELF file, though long enough for a header " << std::string(40, '-') << "\n";
    const std::string notObject = failureOf(text);
    EXPECT_NE(notObject.find(text.string()), std::string::npos) << notObject;
    EXPECT_NE(notObject.find("invalid ELF header"), std::string::npos) << notObject;

    // A shared object without the entry point: the C library this process already runs on.
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&std::fopen), &info), 0);
    const std::string noEntry = failureOf(info.dli_fname);
    EXPECT_NE(noEntry.find("has no quilloSpeechServices"), std::string::npos) << noEntry;
}

TEST(SpeechServices, TheProgramLooksBesideItselfThenInTheInstalledLibraryFolder) {
    const auto candidates = SpeechServices::moduleCandidates();
    ASSERT_EQ(candidates.size(), 2u);
    const fs::path program = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(candidates[0], program.parent_path() / "libQuilloSpeech.so");
    EXPECT_EQ(candidates[1], (program.parent_path() / QUILLO_SPEECH_MODULE_DIR / "libQuilloSpeech.so").lexically_normal());
}

TEST(SpeechServices, ATestBinaryCarriesTheImplementationAndOpensNoModule) {
    EXPECT_TRUE(SpeechServices::linkedIn());
    EXPECT_EQ(&SpeechServices::shared(), quilloSpeechServices());
}

TEST(SpeechServices, TheDeferredTranscriberNeedsNoModuleUntilItIsPrepared) {
    const auto transcriber = SpeechServices::deferredTranscriber();
    EXPECT_FALSE(transcriber->isReady());
    const auto samples = tone();
    try {
        transcriber->transcribe(samples, quillo::DictationLanguage::automatic);
        FAIL() << "transcribed without a model";
    } catch (const quillo::QuilloError& error) {
        EXPECT_EQ(error.code(), quillo::QuilloError::Code::modelNotLoaded);
    }
}

TEST(SpeechServices, WithoutAModelsFolderTheModelIsNotDownloaded) {
    testsupport::TemporaryDirectory folder;
    platform::Environment::Scoped dataHome("XDG_DATA_HOME", (folder / "data").string());
    EXPECT_FALSE(fs::exists(quillo::Transcriber::modelDirectory().parent_path()));
    EXPECT_FALSE(quillo::Transcriber::isModelDownloaded());
    // With the folder there, the full check answers (still nothing downloaded).
    fs::create_directories(quillo::Transcriber::modelDirectory());
    EXPECT_FALSE(quillo::Transcriber::isModelDownloaded());
}

// The module as built: a complete shared object with its entry point, that encodes and reads audio in a
// process that did not link it. (Its own copies of the library code serve it here; in the program it
// binds to the program's.)
TEST(SpeechServices, TheBuiltModuleLoadsAndWritesAndReadsARecording) {
    SpeechServices& module = SpeechServices::load(QUILLO_SPEECH_MODULE);
    EXPECT_NE(&module, &SpeechServices::shared());
    testsupport::TemporaryDirectory folder;
    const auto file = folder / "one-second.m4a";
    const auto samples = tone();
    ASSERT_TRUE(module.writeAac(file, samples));
    const auto duration = module.audioFileDuration(file);
    ASSERT_TRUE(duration.has_value());
    EXPECT_NEAR(*duration, 1.0, 0.1);
    // The linked-in implementation reads the same file alike.
    EXPECT_EQ(SpeechServices::shared().audioFileDuration(file), duration);
    EXPECT_FALSE(module.audioFileDuration(folder / "absent.m4a").has_value());
    EXPECT_FALSE(module.writeAac(folder / "no-such-folder" / "x.m4a", samples));
}
