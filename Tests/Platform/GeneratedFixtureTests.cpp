// The fixture folders that generator scripts make are versioned by what makes them: the script, and the
// project's own modules it imports (the shared graph builder of the tiny-model scripts). A folder kept
// from an older module would hand the tests files that no longer match their references.
#include "Support/FileContents.hpp"
#include "Support/GeneratedFixture.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;

void generatedFixtureTestWrite(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

TEST(GeneratedFixtureTest, AChangedLocalModuleMakesANewFolder) {
    testsupport::TemporaryDirectory directory;
    const fs::path script = directory.path() / "scripts" / "kind" / "make_value.py";
    generatedFixtureTestWrite(script,
                              "import os\n"
                              "import sys\n"
                              "sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))\n"
                              "from shared_value import VALUE  # noqa: E402\n"
                              "os.makedirs(sys.argv[2], exist_ok=True)\n"
                              "open(os.path.join(sys.argv[2], 'value.txt'), 'w').write(str(VALUE))\n");
    const fs::path module = directory.path() / "scripts" / "shared_value.py";
    generatedFixtureTestWrite(module, "VALUE = 1\n");
    const testsupport::FixtureGenerator generator{.script = script,
                                                  .folderName = "quillo-generated-fixture-test-" + directory.path().filename().string(),
                                                  .marker = "value.txt",
                                                  .modules = "os"};
    std::string whyNot;
    const auto first = testsupport::generatedFixture(generator, whyNot);
    if (!first) GTEST_SKIP() << whyNot;
    EXPECT_EQ(testsupport::readFile(*first / "value.txt"), "1");
    EXPECT_EQ(testsupport::generatedFixture(generator, whyNot), first) << "an unchanged module keeps the folder";

    generatedFixtureTestWrite(module, "VALUE = 2\n");
    const auto second = testsupport::generatedFixture(generator, whyNot);
    ASSERT_TRUE(second) << whyNot;
    EXPECT_NE(*second, *first);
    EXPECT_EQ(testsupport::readFile(*second / "value.txt"), "2");
    fs::remove_all(*first);
    fs::remove_all(*second);
}

}  // namespace
